// The Win32 wizard on the sample libraries beside the test, driven from a second thread the way an
// operator drives it: clicks, keys and message-box answers arrive as window messages while the frame's
// modal run goes on in the test's own thread. With HR5_UNIT_PORT (set by the peer test on the Linux
// side, which plays the unit and checks what it received) the whole update runs through all five pages.
#include "ui/win32/WinFrame.h"  // first: it orders the system's headers after the project's

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/RunHistory.h"

namespace hr5::win32::test {
namespace {

using namespace hr5::wizard;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

std::wstring TextOf(HWND hwnd) {
    wchar_t text[1024] = {};
    // WM_GETTEXT with a time-out: the window belongs to the other thread.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &result);
    return text;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// A message box of the frame's thread: its text and buttons.
struct Box {
    HWND hwnd = nullptr;
    std::wstring text;
    bool HasButton(int id) const { return GetDlgItem(hwnd, id) != nullptr; }
    int Agree() const { return HasButton(IDYES) ? IDYES : IDOK; }  // Yes where offered, else OK
};

// The operator on a second thread. Every wait has a generous guard against a hung run; nothing
// depends on how long a step takes.
class Operator {
public:
    Operator(WinFrame& frame, DWORD uiThread) : frame_(frame), uiThread_(uiThread) {}

    HWND Frame() const { return frame_.Window(); }
    HWND Button(int id) const { return GetDlgItem(Frame(), id); }
    HWND PageControl(int page, int id) const { return GetDlgItem(frame_.PageWindow(page), id); }
    bool PageShown(int page) const {
        HWND w = frame_.PageWindow(page);
        return w && IsWindowVisible(w);
    }
    bool Shown(HWND w) const { return w && (GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE); }
    bool Enabled(HWND w) const { return w && IsWindowEnabled(w); }
    bool CloseGrayed() const {
        return (GetMenuState(GetSystemMenu(Frame(), FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0;
    }

    bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds guard = 60s) {
        const auto end = std::chrono::steady_clock::now() + guard;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    void Click(HWND control) { PostMessageW(control, BM_CLICK, 0, 0); }
    void Key(UINT key) {
        HWND target = GetFocusOf();
        PostMessageW(target ? target : Frame(), WM_KEYDOWN, key, 0);
    }
    void Close() { PostMessageW(Frame(), WM_SYSCOMMAND, SC_CLOSE, 0); }
    // Posted after everything before it: once it has run, so have they.
    void Settle() {
        DWORD_PTR result = 0;
        PostMessageW(Frame(), WM_NULL, 0, 0);
        SendMessageTimeoutW(Frame(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
        std::this_thread::sleep_for(20ms);
        SendMessageTimeoutW(Frame(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
    }

    // The message box the frame's thread shows now, if any.
    std::optional<Box> CurrentBox() const {
        struct Search {
            HWND found = nullptr;
        } search;
        EnumThreadWindows(
            uiThread_,
            [](HWND hwnd, LPARAM lParam) -> BOOL {
                auto* s = reinterpret_cast<Search*>(lParam);
                // Every dialog of the thread but the frame (its pages are children, not listed).
                if (IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770" && GetDlgItem(hwnd, ID_NEXT) == nullptr) {
                    s->found = hwnd;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (!search.found) return std::nullopt;
        Box box{search.found, {}};
        // The box's message: the longest static text in it.
        struct Texts {
            std::wstring longest;
        } texts;
        EnumChildWindows(
            search.found,
            [](HWND child, LPARAM lParam) -> BOOL {
                auto* t = reinterpret_cast<Texts*>(lParam);
                if (ClassOf(child) == L"Static") {
                    std::wstring text = TextOf(child);
                    if (text.size() > t->longest.size()) t->longest = std::move(text);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&texts));
        box.text = texts.longest;
        return box;
    }
    std::optional<Box> WaitForBox(std::chrono::seconds guard = 60s) {
        std::optional<Box> box;
        WaitFor([&] { return (box = CurrentBox()).has_value(); }, guard);
        return box;
    }
    void Answer(const Box& box, int id) {
        seenTexts.push_back(box.text);
        PostMessageW(box.hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box.hwnd, id)));
        WaitFor([&] { return !IsWindow(box.hwnd) || !IsWindowVisible(box.hwnd); }, 10s);
    }
    // Answers every box (Yes where offered, else OK) until the condition holds.
    bool AnswerUntil(const std::function<bool()>& condition, std::chrono::seconds guard = 120s) {
        return WaitFor(
            [&] {
                if (condition()) return true;
                if (auto box = CurrentBox()) Answer(*box, box->Agree());
                return false;
            },
            guard);
    }

    void Fail(const std::string& what) {
        std::lock_guard lock(mutex_);
        failures.push_back(what);
    }
    void Check(bool condition, const std::string& what) {
        if (!condition) Fail(what);
    }
    // Ends the frame's run whatever state it is in, after a failure.
    void Abandon() { PostThreadMessageW(uiThread_, WM_QUIT, 0, 0); }

    std::vector<std::string> failures;
    std::vector<std::wstring> seenTexts;

private:
    HWND GetFocusOf() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(uiThread_, &info) ? info.hwndFocus : nullptr;
    }

    WinFrame& frame_;
    DWORD uiThread_;
    std::mutex mutex_;
};

// Runs the frame's modal run here and the operator's script on a second thread; the script's
// findings come back as failures.
struct RunResult {
    int result = 0;
    std::vector<std::string> failures;
    std::vector<std::wstring> boxes;
};

RunResult RunFrame(WinFrame& frame, const std::function<void(Operator&)>& script) {
    Operator op(frame, GetCurrentThreadId());
    std::thread driver([&] {
        if (!op.WaitFor([&] { return op.Frame() && IsWindowVisible(op.Frame()); }, 60s)) {
            op.Fail("the frame was never shown");
        } else {
            script(op);
        }
        if (!frame.Ended()) {
            op.Fail("the script left the frame running");
            op.Abandon();
        }
    });
    RunResult run;
    run.result = frame.DoModal();
    driver.join();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    run.failures = op.failures;
    run.boxes = op.seenTexts;
    return run;
}

std::optional<fs::path> Beside() { return ExeDirectory(); }

WinFrame::Options Options(std::optional<std::u16string> port = std::nullopt) {
    WinFrame::Options options;
    options.libraryDirectory = Beside();
    options.timeScale = 0.01;
    options.findPorts = [port](ControllerPorts& ports) {
        ports = {};
        if (port) ports = {{*port}, {u"ZEL PLC CPU Unit (simulated)"}, {}};
    };
    return options;
}

// The frame's buttons as the page table row of `page` says.
void CheckRow(Operator& op, int page) {
    const PageRow& row = PageRowOf(page);
    const struct {
        int id;
        ButtonState state;
    } buttons[] = {{ID_BACK, row.back}, {ID_NEXT, row.next}, {IDCANCEL, row.cancel}, {ID_RESTART, row.restart}, {IDOK, row.ok}};
    for (const auto& b : buttons) {
        const std::string where = "page " + std::to_string(page) + " button " + std::to_string(b.id);
        op.Check(op.Shown(op.Button(b.id)) == b.state.shown, where + " shown");
        op.Check(op.Enabled(op.Button(b.id)) == b.state.enabled, where + " enabled");
    }
    op.Check(op.CloseGrayed() == !row.cancel.enabled, "page " + std::to_string(page) + ": Close follows Cancel");
    for (int other : {PAGE_PRESETUP, PAGE_CONNECT, PAGE_MODECHK, PAGE_VERUP, PAGE_FINISH}) {
        op.Check(op.PageShown(other) == (other == page), "page " + std::to_string(other) + " shown on " + std::to_string(page));
    }
}

void ExpectNoFailures(const RunResult& run) {
    for (const auto& failure : run.failures) ADD_FAILURE() << failure;
}

TEST(Win32Wizard, StartsOnThePreSetupPageAndFollowsThePageTable) {
    WinFrame frame(0, Options(u"COM250"));  // listed, never opened: the page offers Next
    ASSERT_TRUE(frame.IsCreated());
    const RunResult run = RunFrame(frame, [&](Operator& op) {
        CheckRow(op, PAGE_PRESETUP);
        op.Check(LOWORD(SendMessageW(op.Frame(), DM_GETDEFID, 0, 0)) == ID_NEXT, "Next is the default button");
        // Pages lie 7 pixels right of the first step label, aligned with its top.
        RECT label, page;
        GetWindowRect(op.Button(ID_STEP_LABEL_FIRST), &label);
        GetWindowRect(frame.PageWindow(PAGE_CONNECT), &page);
        op.Check(page.left == label.right + 7 && page.top == label.top, "page origin");
        // The refresh button carries icon 8103; the links are sized to their texts.
        op.Check(SendMessageW(op.PageControl(PAGE_CONNECT, ID_REFRESH), BM_GETIMAGE, IMAGE_ICON, 0) != 0,
                 "refresh icon");
        op.Check(TextOf(op.PageControl(PAGE_PRESETUP, ID_V4_VERSION)).find(L"4.60") != std::wstring::npos,
                 "version text");

        op.Click(op.PageControl(PAGE_PRESETUP, ID_PRESETUP_CONFIRM));
        op.Check(op.WaitFor([&] { return op.Enabled(op.Button(ID_NEXT)); }), "ticking the box enables Next");
        op.Click(op.Button(ID_NEXT));
        op.Check(op.WaitFor([&] { return op.PageShown(PAGE_CONNECT); }), "Next shows the connect page");
        op.Settle();
        CheckRow(op, PAGE_CONNECT);
        op.Click(op.Button(ID_BACK));
        op.Check(op.WaitFor([&] { return op.PageShown(PAGE_PRESETUP); }), "Back shows the first page");
        op.Settle();
        CheckRow(op, PAGE_PRESETUP);
        op.Check(SendMessageW(op.PageControl(PAGE_PRESETUP, ID_PRESETUP_CONFIRM), BM_GETCHECK, 0, 0) == BST_UNCHECKED,
                 "coming back clears the box");
        op.Click(op.Button(IDCANCEL));
        op.WaitFor([&] { return frame.Ended(); });
    });
    ExpectNoFailures(run);
    EXPECT_EQ(run.result, IDCANCEL);
}

TEST(Win32Wizard, EscapeAndCloseAreRefusedWhileCancelIsDisabled) {
    WinFrame frame(0, Options());
    ASSERT_TRUE(frame.IsCreated());
    const RunResult run = RunFrame(frame, [&](Operator& op) {
        // As the pages do while they work: Cancel disabled, Close grayed.
        SendMessageW(op.Frame(), WM_NULL, 0, 0);
        frame.EnableClose(false);
        EnableWindow(op.Button(IDCANCEL), FALSE);
        op.Check(op.CloseGrayed(), "Close grayed");
        op.Key(VK_ESCAPE);
        op.Close();
        op.Settle();
        op.Check(!frame.Ended(), "Escape or Close ended the frame while Cancel was disabled");
        EnableWindow(op.Button(IDCANCEL), TRUE);
        frame.EnableClose(true);
        op.Key(VK_ESCAPE);
        op.Check(op.WaitFor([&] { return frame.Ended(); }), "Escape ends the frame while Cancel is enabled");
    });
    ExpectNoFailures(run);
    EXPECT_EQ(run.result, IDCANCEL);
}

// The language library's message and no frame: none there, or one lacking a text the pages show.
TEST(Win32Wizard, AMissingOrLackingLanguageLibraryShowsItsMessageAndNoFrame) {
    const struct {
        const char* what;
        const char* library;  // copied in as the English library; none when empty
        const char* said;
        int result;  // -1: no frame was made
    } cases[] = {
        {"none", "", "HR5Cpu_V4_Vup Language Resource File not found.", IDCANCEL},
#ifdef HR5_LACKING_LANGUAGE_LIBRARY
        {"lacking texts", HR5_LACKING_LANGUAGE_LIBRARY, "HR5Cpu_V4_VupEnu Resource file cannot be read.", -1},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = fs::temp_directory_path() / ("hr5-nolang-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(folder);
        if (*c.library) fs::copy_file(c.library, folder / "Hr5Cpu_V4_en.dll");
        std::wstring seen;
        bool frameSeen = false;
        const DWORD uiThread = GetCurrentThreadId();
        std::thread driver([&] {
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (std::chrono::steady_clock::now() < end) {
                HWND box = nullptr;
                EnumThreadWindows(
                    uiThread,
                    [](HWND hwnd, LPARAM lParam) -> BOOL {
                        if (IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770") {
                            *reinterpret_cast<HWND*>(lParam) = hwnd;
                            return FALSE;
                        }
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&box));
                if (box) {
                    frameSeen = GetDlgItem(box, ID_NEXT) != nullptr;
                    EnumChildWindows(
                        box,
                        [](HWND child, LPARAM lParam) -> BOOL {
                            auto* text = reinterpret_cast<std::wstring*>(lParam);
                            const std::wstring t = TextOf(child);
                            if (ClassOf(child) == L"Static" && t.size() > text->size()) *text = t;
                            return TRUE;
                        },
                        reinterpret_cast<LPARAM>(&seen));
                    PostMessageW(box, WM_COMMAND, IDOK, 0);
                    return;
                }
                std::this_thread::sleep_for(5ms);
            }
        });
        const int result = RunWizard(folder, nullptr);
        driver.join();
        fs::remove_all(folder);
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(frameSeen);
        EXPECT_EQ(Narrow(seen), c.said);
    }
}

// Log-off and shut-down: a run that has changed its unit asks the session to wait (unless the system
// will not); otherwise the run ends with the session, as with a stop from the console.
TEST(Win32Wizard, TheSessionEndsTheRunUnlessTheRunIsChangingTheUnit) {
    const struct {
        const char* what;
        bool unitChanged;
        LPARAM query;     // the query's flags
        LRESULT allowed;  // the frame's answer
    } cases[] = {
        {"nothing changed", false, 0, TRUE},
        {"unit changed", true, 0, FALSE},
        {"unit changed, the system will not wait", true, ENDSESSION_CRITICAL, TRUE},
        {"unit changed, log-off", true, static_cast<LPARAM>(ENDSESSION_LOGOFF), FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WinFrame frame(0, Options());
        ASSERT_TRUE(frame.IsCreated());
        frame.Logic().unitChanged = c.unitChanged;  // as after the unit was stopped
        const RunResult run = RunFrame(frame, [&](Operator& op) {
            DWORD_PTR answer = 2;
            SendMessageTimeoutW(op.Frame(), WM_QUERYENDSESSION, 0, c.query, SMTO_NORMAL, 5000, &answer);
            op.Check(static_cast<LRESULT>(answer) == c.allowed, "the answer to the query");
            // Another program refused: the session goes on, and so does the run.
            SendMessageTimeoutW(op.Frame(), WM_ENDSESSION, FALSE, c.query, SMTO_NORMAL, 5000, &answer);
            op.Settle();
            op.Check(!frame.Ended(), "a session that goes on ended the run");
            if (c.allowed) {
                SendMessageTimeoutW(op.Frame(), WM_ENDSESSION, TRUE, c.query, SMTO_NORMAL, 5000, &answer);
            } else {
                frame.RequestStop();  // what a console's control event does
            }
            op.Check(op.WaitFor([&] { return frame.Ended(); }), "the run ended");
        });
        ExpectNoFailures(run);
        EXPECT_EQ(run.result, IDCANCEL);
        EXPECT_EQ(frame.Logic().runOutcome(), RunOutcome::Interrupted);
    }
}

// The whole update against the unit on HR5_UNIT_PORT; the peer on the other side of the line checks
// what the unit received.
TEST(Win32WizardWithUnit, RunsThroughAllFivePagesAndRestarts) {
    const char* port = std::getenv("HR5_UNIT_PORT");
    if (!port || !*port) GTEST_SKIP() << "run by the peer test, which plays the unit (HR5_UNIT_PORT)";
    const std::string name(port);
    WinFrame frame(0, Options(std::u16string(name.begin(), name.end())));
    ASSERT_TRUE(frame.IsCreated());
    // Every frame on the line, for the peer test's output when a step fails.
    frame.Logic().link.trace = [](const char* direction, std::string_view bytes, ResultCode rc) {
        std::string shown;
        for (char c : bytes.substr(0, 40)) shown += (c >= 0x20 && c < 0x7F) ? c : '.';
        std::printf("%s %zu %s rc=%d\n", direction, bytes.size(), shown.c_str(), static_cast<int>(rc));
    };

    const RunResult run = RunFrame(frame, [&](Operator& op) {
        op.Click(op.PageControl(PAGE_PRESETUP, ID_PRESETUP_CONFIRM));
        op.WaitFor([&] { return op.Enabled(op.Button(ID_NEXT)); });
        op.Click(op.Button(ID_NEXT));
        if (!op.WaitFor([&] { return op.PageShown(PAGE_CONNECT); })) return op.Fail("no connect page");
        op.Check(op.WaitFor([&] { return SendMessageW(op.PageControl(PAGE_CONNECT, ID_PORT_COMBO), CB_GETCOUNT, 0, 0) == 1; }),
                 "the unit's port is listed");

        // The connect sequence: Cancel and Close are withdrawn until it ends.
        op.Click(op.Button(ID_NEXT));
        auto box = op.WaitForBox();
        if (!box || box->text.find(L"KR-B1E") == std::wstring::npos) {
            return op.Fail("no question about the unit before it is prepared: " + (box ? Narrow(box->text) : ""));
        }
        op.Check(!op.Enabled(op.Button(IDCANCEL)) && op.CloseGrayed(), "Cancel and Close withdrawn while connecting");
        op.Answer(*box, box->Agree());
        if (!op.AnswerUntil([&] { return op.PageShown(PAGE_MODECHK); })) return op.Fail("no mode check page");
        op.Settle();
        CheckRow(op, PAGE_MODECHK);

        op.Click(op.PageControl(PAGE_MODECHK, ID_MODECHK_CONFIRM));
        op.WaitFor([&] { return op.Enabled(op.Button(ID_NEXT)); });
        op.Click(op.Button(ID_NEXT));
        if (!op.WaitFor([&] { return op.PageShown(PAGE_VERUP); })) return op.Fail("no version-up page");
        op.Check(TextOf(op.PageControl(PAGE_VERUP, ID_MODEL_TEXT)) == L"KR-B1E", "model text");

        op.Click(op.Button(ID_NEXT));
        box = op.WaitForBox();
        if (!box) return op.Fail("no question before the update");
        op.Answer(*box, box->Agree());
        // While the run goes on, Escape and Close are refused.
        op.WaitFor([&] { return op.Shown(op.PageControl(PAGE_VERUP, ID_VERUP_PROGRESS)); });
        op.Check(!op.Enabled(op.Button(IDCANCEL)) && op.CloseGrayed(), "Cancel and Close withdrawn while updating");
        op.Key(VK_ESCAPE);
        op.Close();
        if (!op.AnswerUntil([&] { return op.PageShown(PAGE_FINISH) || frame.Ended(); }, 600s)) {
            return op.Fail("the run did not reach the finish page");
        }
        if (frame.Ended()) return op.Fail("the frame ended during the run");
        op.Settle();
        CheckRow(op, PAGE_FINISH);
        op.Check(SendMessageW(op.PageControl(PAGE_VERUP, ID_VERUP_PROGRESS), PBM_GETPOS, 0, 0) == 100, "bar full");
        op.Check(TextOf(op.PageControl(PAGE_FINISH, ID_VERSION_LINE)).find(L"4.60") != std::wstring::npos,
                 "finish version");
        op.Check(LOWORD(SendMessageW(op.Frame(), DM_GETDEFID, 0, 0)) == IDOK, "OK is the default button");
        // Cancel is hidden on the finish page: Escape and Close do nothing; Restart starts again.
        op.Key(VK_ESCAPE);
        op.Close();
        op.Click(op.Button(ID_RESTART));
        op.Check(op.WaitFor([&] { return op.PageShown(PAGE_PRESETUP); }), "Restart shows the first page");
        op.Check(!frame.Ended(), "Escape or Close ended the frame on the finish page");
        op.Settle();
        CheckRow(op, PAGE_PRESETUP);
        op.Check(SendMessageW(op.PageControl(PAGE_PRESETUP, ID_PRESETUP_CONFIRM), BM_GETCHECK, 0, 0) == BST_UNCHECKED,
                 "an unticked box after Restart");
        op.Click(op.Button(IDCANCEL));
        op.WaitFor([&] { return frame.Ended(); });
    });
    ExpectNoFailures(run);
    EXPECT_EQ(run.result, IDCANCEL);
    EXPECT_EQ(frame.Logic().unitStatus.versionText, u"****");  // cleared by Restart
    for (const auto& text : run.boxes) std::printf("box: %s\n", Narrow(text).c_str());
    // Restart ended the run: its line is in the update history under LOCALAPPDATA.
    const auto history = state::HistoryStore().Read();
    EXPECT_TRUE(history.damaged.empty());
    ASSERT_EQ(history.records.size(), 1u) << history.problem;
    EXPECT_EQ(history.records[0].program, "Hr5Cpu_RizedovIdAvez");
    EXPECT_EQ(history.records[0].outcome, "completed");
    EXPECT_EQ(history.records[0].lastStep, "second_image_sent");
    EXPECT_EQ(history.records[0].port, name);
    EXPECT_EQ(history.records[0].images.size(), 2u);
}

}  // namespace
}  // namespace hr5::win32::test
