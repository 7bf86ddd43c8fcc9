/*
 * Drives the wizard logic with native Win32 dialogs: the language library is loaded twice, as
 * parsed text and as a data-only module whose templates, bitmaps, icons and clip build the frame
 * and its five child pages. The logic calls back through the operator interface by window id
 * (frame or page) and control id; the frame and page procedures hand clicks and timer ticks back
 * to it, each time updating the session-end block. DoModal runs the message loop until EndWizard
 * sets ended_. A stop from a console control event crosses threads only through the locked
 * gStoppableFrame, the atomic flag and a posted message; StopIfRequested then acts on the UI
 * thread, answering an open box or interrupting the logic, and polls by timer until the run has
 * ended.
 */
#include "ui/win32/WinFrame.h"

#include <commctrl.h>

#include <cmath>
#include <mutex>

#include "ui/win32/LinkControl.h"
#include "wizard/FrameLayout.h"
#include "wizard/Ids.h"
#include "wizard/StartUp.h"

namespace hr5::win32 {

using namespace hr5::wizard;

namespace {

// The order of the pages_ slots; PageIndex maps a page id to its slot.
constexpr std::array<int, 5> kPageIds{PAGE_PRESETUP, PAGE_CONNECT, PAGE_MODECHK, PAGE_VERUP, PAGE_FINISH};
// The buttons whose default look SetDefaultButton resets.
constexpr std::array<int, 5> kFrameButtons{ID_NEXT, ID_BACK, ID_RESTART, IDCANCEL, IDOK};
constexpr int kPictureCount = 4;
// The frame's own timer, beside the pages' ids 2 to 7: looks for a point to end a stopped run at.
constexpr UINT_PTR kStopTimer = 100;
// Posted by RequestStop so that StopIfRequested runs on the thread that owns the windows.
constexpr UINT kStopMessage = WM_APP + 1;
constexpr UINT kStopPollMs = 200;
constexpr wchar_t kSessionBlockReason[] =
    L"The firmware of the CPU unit is being updated. Ending now can leave the unit unable to start.";

// The frame a console control event stops, while its modal run lasts; one runs at a time. The
// handler runs on a thread of its own: the frame is touched only under the lock.
std::mutex gStoppableLock;
// Set only while DoModal runs its loop.
WinFrame* gStoppableFrame = nullptr;

void SetStoppableFrame(WinFrame* frame) {
    std::lock_guard lock(gStoppableLock);
    gStoppableFrame = frame;
}

// With no frame to stop, FALSE hands the event to the next handler.
BOOL WINAPI OnConsoleControl(DWORD event) {
    {
        std::lock_guard lock(gStoppableLock);
        if (!gStoppableFrame) return FALSE;
        // RequestStop only sets the atomic flag and posts a message, so the lock is held briefly.
        gStoppableFrame->RequestStop();
    }
    // After a close, log-off or shut-down event the process ends when this returns: the run gets the
    // time the system gives to reach its end.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Waits at most 90 times 50 ms, 4.5 seconds, and stops early once DoModal has cleared the
        // frame or the run has ended.
        for (int i = 0; i < 90; ++i) {
            {
                std::lock_guard lock(gStoppableLock);
                if (!gStoppableFrame || gStoppableFrame->Ended()) break;
            }
            Sleep(50);
        }
    }
    return TRUE;
}

// Copies each UTF-16 unit into a wchar_t, which is 16 bits on Windows, so surrogate pairs pass
// through unchanged.
std::wstring W(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// Returns -1 for any id not in kPageIds, such as kFrameWindow.
int PageIndex(int page) {
    for (std::size_t i = 0; i < kPageIds.size(); ++i) {
        if (kPageIds[i] == page) return static_cast<int>(i);
    }
    return -1;
}

// Boxes without a caption of their own carry the program's name, as the framework's boxes do.
std::wstring CaptionOr(std::wstring caption) {
    if (!caption.empty()) return caption;
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A path that does not fit leaves the caption empty.
    if (n == 0 || n >= MAX_PATH) return caption;
    return std::filesystem::path(path).stem().wstring();
}

COLORREF ToColorRef(Rgb c) { return RGB(c.r, c.g, c.b); }

bool IsRadio(HWND control) {
    // BS_TYPEMASK keeps only the button type, so check boxes and push buttons are not radios.
    const auto type = static_cast<UINT>(GetWindowLongPtrW(control, GWL_STYLE)) & BS_TYPEMASK;
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// The step pictures draw image 0 of the step images centred over their own painting.
LRESULT CALLBACK PictureProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    // The default painting runs first; the image is then drawn over it, centred for its 16-pixel
    // size: a 40 by 30 client area puts it at 12, 7.
    const LRESULT r = DefSubclassProc(hwnd, message, wParam, lParam);
    if (message == WM_PAINT) {
        auto images = reinterpret_cast<HIMAGELIST>(data);
        RECT rc;
        GetClientRect(hwnd, &rc);
        // A plain device context, since the default procedure has already validated the paint.
        HDC dc = GetDC(hwnd);
        ImageList_Draw(images, 0, dc, (rc.right - 16) / 2, (rc.bottom - 16) / 2, ILD_NORMAL);
        ReleaseDC(hwnd, dc);
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, PictureProc, 1);
    }
    return r;
}

// A step label's fill lies over the step's text (an earlier sibling): the text is drawn again on top,
// with its transparent background.
LRESULT CALLBACK StepLabelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    const LRESULT r = DefSubclassProc(hwnd, message, wParam, lParam);
    if (message == WM_PAINT) {
        // Finds the step's text by the fixed offset between label and static ids:
        // ID_STEP_LABEL_FIRST + 2 maps to ID_STATIC_FIRST + 2.
        HWND text = GetDlgItem(GetParent(hwnd), GetDlgCtrlID(hwnd) - (ID_STEP_LABEL_FIRST - ID_STATIC_FIRST));
        if (text) RedrawWindow(text, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, StepLabelProc, 2);
    }
    return r;
}

}  // namespace

WinFrame::WinFrame(LanguageIndex languageIndex, Options options) : options_(std::move(options)) {
    // The logic is built before any window, with this frame as its operator interface; its stop
    // check reads the atomic flag set from any thread.
    wizard_ = std::make_unique<Wizard>(*this, languageIndex, FirmwareImages{}, options_.findPorts);
    wizard_->stopRequested = [this] { return stopRequested_.load(); };
    recorder_.Attach(*wizard_);
    auto loaded = LoadWizardLanguage(languageIndex, options_.libraryDirectory ? options_.libraryDirectory
                                                                             : ExeDirectory());
    // The same file for the system's dialogs and icons: loaded as data, no code of it runs.
    std::optional<std::filesystem::path> file;
    // The index is range-checked before it indexes LanguageLibraries.
    if (loaded.library && languageIndex >= 0 && languageIndex < kLanguageNotFound) {
        const auto directory = options_.libraryDirectory ? options_.libraryDirectory : ExeDirectory();
        if (directory) {
            file = FindLibraryFile(*directory, LanguageLibraries[static_cast<std::size_t>(languageIndex)].fileName);
        }
        if (file) {
            libraryModule_ = LoadLibraryExW(file->wstring().c_str(), nullptr,
                                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        }
    }
    // On either failure frame_ stays null, so Start returns false and DoModal returns -1.
    if (!loaded.library || !libraryModule_) {
        if (loaded.library && languageIndex >= 0 && languageIndex < kLanguageNotFound) {
            // With a valid index, the message becomes that language's own failure text.
            loaded.message.literalText =
                std::u16string(LanguageLibraries[static_cast<std::size_t>(languageIndex)].failureText);
        }
        ShowResourceMessage(loaded.message);
        if (!loaded.detail.empty()) wizard_->notice(loaded.detail);
        return;
    }
    library_ = std::move(loaded.library);
    // Registered before the frame's template is created, so templates that name the link class can
    // build it; the result is not checked.
    RegisterLinkClass(GetModuleHandleW(nullptr));

    currentStepBrush_ = CreateSolidBrush(ToColorRef(kCurrentStepRgb));
    finishStepBrush_ = CreateSolidBrush(ToColorRef(kFinishStepRgb));
    // The bitmap is split into 16-pixel-wide images.
    stepImages_ = ImageList_LoadImageW(libraryModule_, MAKEINTRESOURCEW(ID_STEP_BITMAP), 16, 0, CLR_DEFAULT,
                                       IMAGE_BITMAP, LR_CREATEDIBSECTION);
    refreshIcon_ = static_cast<HICON>(
        LoadImageW(libraryModule_, MAKEINTRESOURCEW(ID_REFRESH_ICON), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));

    // FrameProc's WM_INITDIALOG has already stored this and set frame_ by the time this returns.
    HWND frame = CreateDialogParamW(libraryModule_, MAKEINTRESOURCEW(kFrameWindow), options_.owner, FrameProc,
                                    reinterpret_cast<LPARAM>(this));
    if (!frame) return;  // the modal run fails at once, as with a missing template
    frame_ = frame;
    // Five step labels, at consecutive ids.
    for (int id = ID_STEP_LABEL_FIRST; id < ID_STEP_LABEL_FIRST + 5; ++id) {
        if (HWND label = GetDlgItem(frame, id)) SetWindowSubclass(label, StepLabelProc, 2, 0);
    }
    // The pictures are subclassed only when the image list loaded, since PictureProc draws from
    // it.
    if (stepImages_) {
        for (int id = ID_PICTURE_FIRST; id < ID_PICTURE_FIRST + kPictureCount; ++id) {
            if (HWND picture = GetDlgItem(frame, id)) {
                SetWindowSubclass(picture, PictureProc, 1, reinterpret_cast<DWORD_PTR>(stepImages_));
            }
        }
    }
}

WinFrame::~WinFrame() {
    // Windows go first, then the image list, icon and brushes they draw with, and the module their
    // templates came from last.
    DestroyPages();
    if (HWND frame = frame_.exchange(nullptr)) DestroyWindow(frame);
    if (stepImages_) ImageList_Destroy(stepImages_);
    if (refreshIcon_) DestroyIcon(refreshIcon_);
    if (currentStepBrush_) DeleteObject(currentStepBrush_);
    if (finishStepBrush_) DeleteObject(finishStepBrush_);
    if (libraryModule_) FreeLibrary(libraryModule_);
}

HWND WinFrame::PageWindow(int page) const {
    const int index = PageIndex(page);
    // Null for unknown page ids and for pages not yet created or already destroyed.
    return index < 0 ? nullptr : pages_[static_cast<std::size_t>(index)].load();
}

void WinFrame::ShowResourceMessage(const ResourceMessage& message) {
    // Before the frame exists the box belongs to the owner, which may be null.
    HWND owner = frame_ ? frame_.load() : options_.owner;
    if (message.IsLiteral()) {
        MessageBoxW(owner, W(message.literalText).c_str(), CaptionOr({}).c_str(), MB_OK);
        return;
    }
    // A message with no text id shows no box.
    if (message.textId == 0) return;
    MessageBox(kFrameWindow, static_cast<int>(message.textId), static_cast<int>(message.captionId),
               message.style ? message.style : MB_OK | MB_ICONEXCLAMATION, {});
}

bool WinFrame::Start() {
    HWND frame = frame_;
    // Fails when the frame was never built or the run has already ended.
    if (!frame || ended_) return false;
    if (!wizard_->Start(options_.firmware, options_.libraryDirectory,
                        [this](const ResourceMessage& message) { ShowResourceMessage(message); })) {
        return false;
    }
    ShowWindow(frame, SW_SHOW);
    UpdateWindow(frame);
    return true;
}

// Without a frame nothing is registered and -1 is returned. The stop target and console handler
// are set before the loop, and the owner is disabled so the run behaves as modal.
int WinFrame::DoModal() {
    HWND frame = frame_;
    if (!frame) return -1;
    SetStoppableFrame(this);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    if (options_.owner) EnableWindow(options_.owner, FALSE);
    Start();
    MSG msg;
    while (!ended_) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // A return of 0 means WM_QUIT was taken; it is posted again so the outer loop sees it.
            // On -1 the loop just ends.
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        Dispatch(msg);
    }
    // Clearing the target also ends any wait in OnConsoleControl.
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    SetStoppableFrame(nullptr);
    if (options_.owner) EnableWindow(options_.owner, TRUE);
    // Drops the block reason once the logic is no longer changing the unit.
    FollowSessionBlock();
    ShowWindow(frame, SW_HIDE);
    // IDCANCEL when the loop ended by quit or error instead of EndWizard.
    return ended_ ? endResult_ : IDCANCEL;
}

void WinFrame::RequestStop() {
    // Called from the console handler's thread: it only sets the atomic flag and posts to the
    // frame.
    stopRequested_ = true;
    if (HWND frame = frame_) PostMessageW(frame, kStopMessage, 0, 0);
}

// As the Qt wizard's poll: a question open now gets its negative answer, so that the page comes back
// to a point between two exchanges; the run ends once no handler is under way.
void WinFrame::StopIfRequested() {
    HWND frame = frame_;
    if (!stopRequested_ || ended_ || !frame) return;
    // An open box gets its negative answer first; the logic is interrupted on a later poll, once
    // no box is open. During a transfer, polling just goes on.
    if (openBoxes_ > 0) {
        CloseOpenBox();
    } else if (!wizard_->verupPage.transferring) {
        wizard_->Interrupt();
    }
    // The timer repeats the check every 200 ms until the run has ended.
    if (ended_) {
        ::KillTimer(frame, kStopTimer);
    } else {
        ::SetTimer(frame, kStopTimer, kStopPollMs, nullptr);
    }
}

void WinFrame::CloseOpenBox() {
    struct Search {
        HWND frame;
        HWND box = nullptr;
    } search{frame_.load()};
    // Finds the first visible window owned by the frame on this thread, which is the box a handler
    // is waiting in.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            if (hwnd != s->frame && GetWindow(hwnd, GW_OWNER) == s->frame && IsWindowVisible(hwnd)) {
                s->box = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.box) return;
    // Prefers No, then Cancel, then OK: a yes/no box gets No, an OK-only box gets OK.
    for (int answer : {IDNO, IDCANCEL, IDOK}) {
        if (HWND button = GetDlgItem(search.box, answer)) {
            PostMessageW(search.box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            return;
        }
    }
}

// The system is asked to hold the session's end exactly while the run changes the unit.
void WinFrame::FollowSessionBlock() {
    HWND frame = frame_;
    // Blocking needs a frame and a logic that is changing the unit; with no change of state, no
    // call is made.
    const bool block = frame && wizard_->ChangingUnit();
    if (block == blockingSessionEnd_) return;
    if (block) {
        ShutdownBlockReasonCreate(frame, kSessionBlockReason);
    } else if (frame) {
        ShutdownBlockReasonDestroy(frame);
    }
    blockingSessionEnd_ = block;
}

bool WinFrame::Dispatch(MSG& msg) {
    HWND frame = frame_;
    // Gives Tab, Enter and Escape their dialog handling across the frame and its child pages.
    if (frame && IsDialogMessageW(frame, &msg)) return true;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    return true;
}

bool WinFrame::CancelAllowed() const {
    // Escape and Close act only while Cancel does; never under the second image's message pump.
    if (ended_ || wizard_->verupPage.transferring) return false;
    HWND cancel = Control(kFrameWindow, IDCANCEL);
    return cancel && IsWindowEnabled(cancel);
}

// kFrameWindow names the frame, any other value a page; unknown ids give null, so every control
// setter then does nothing.
HWND WinFrame::WindowOf(int window) const { return window == kFrameWindow ? frame_.load() : PageWindow(window); }

HWND WinFrame::Control(int window, int id) const {
    HWND w = WindowOf(window);
    return w ? GetDlgItem(w, id) : nullptr;
}

// --- window procedures ---

INT_PTR CALLBACK WinFrame::FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Messages before WM_INITDIALOG find no pointer and get FALSE.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        auto* self = reinterpret_cast<WinFrame*>(lParam);
        self->frame_ = hwnd;
        if (self->options_.owner) {
            // The frame takes the owner's icons, when the owner has them.
            if (auto big = reinterpret_cast<LPARAM>(SendMessageW(self->options_.owner, WM_GETICON, ICON_BIG, 0))) {
                SendMessageW(hwnd, WM_SETICON, ICON_BIG, big);
            }
            if (auto small = reinterpret_cast<LPARAM>(SendMessageW(self->options_.owner, WM_GETICON, ICON_SMALL, 0))) {
                SendMessageW(hwnd, WM_SETICON, ICON_SMALL, small);
            }
        }
        return TRUE;
    }
    auto* self = reinterpret_cast<WinFrame*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->OnFrameMessage(message, wParam, lParam) : FALSE;
}

INT_PTR WinFrame::OnFrameMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id == IDCANCEL) {
                // IDCANCEL is always consumed; Escape and the Cancel button reach the logic only
                // while CancelAllowed holds.
                if (CancelAllowed()) wizard_->OnCommand(kFrameWindow, IDCANCEL);
                return TRUE;
            }
            // Only clicks reach the logic; other notifications are consumed.
            if (HIWORD(wParam) == BN_CLICKED) {
                recorder_.BeforeFrameCommand(id);
                wizard_->OnCommand(kFrameWindow, id);
                FollowSessionBlock();
            }
            return TRUE;
        }
        case WM_QUERYENDSESSION: {
            // A run that has changed the unit asks the session to wait, unless the system will not
            // wait; one that has not lets the session end, and ends with it.
            FollowSessionBlock();
            // DWLP_MSGRESULT FALSE refuses the end; a critical end is never refused.
            const bool refuse = wizard_->ChangingUnit() && !(lParam & ENDSESSION_CRITICAL);
            SetWindowLongPtrW(frame_, DWLP_MSGRESULT, refuse ? FALSE : TRUE);
            return TRUE;
        }
        case WM_ENDSESSION:
            if (wParam) {
                // The process may be ended once this returns: the run ends now where it can.
                stopRequested_ = true;
                StopIfRequested();
            }
            return TRUE;
        case kStopMessage:
            StopIfRequested();
            return TRUE;
        case WM_TIMER:
            // Any other timer id on the frame is ignored.
            if (wParam == kStopTimer) StopIfRequested();
            return TRUE;
        case WM_CLOSE:
            // The Close item and Alt+F4: the same as Cancel, and only while Close is offered.
            if (CancelAllowed()) {
                // EnableClose grays this item; a grayed Close does nothing.
                const UINT state = GetMenuState(GetSystemMenu(frame_, FALSE), SC_CLOSE, MF_BYCOMMAND);
                if (!(state & MF_GRAYED)) wizard_->OnCommand(kFrameWindow, IDCANCEL);
            }
            return TRUE;
        case WM_USER + 100:
        case WM_USER + 101:
            // Both messages forward wParam as the page's result and report it handled.
            wizard_->OnPageResult(static_cast<int>(wParam));
            SetWindowLongPtrW(frame_, DWLP_MSGRESULT, 1);
            return TRUE;
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            // Plain statics draw transparent with a null brush, so the frame's background shows
            // through.
            if (id >= ID_STATIC_FIRST && id < ID_STEP_LABEL_FIRST) {
                SetBkMode(dc, TRANSPARENT);
                return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
            }
            if (id >= ID_STEP_LABEL_FIRST && id < ID_STEP_LABEL_FIRST + 5) {
                HBRUSH fill = GetSysColorBrush(COLOR_BTNFACE);
                // The fill depends on the label's step and the current page.
                switch (StepLabelFill(id, wizard_->currentPage())) {
                    case StepFill::Current: fill = currentStepBrush_; break;
                    case StepFill::Finish: fill = finishStepBrush_; break;
                    case StepFill::Other: break;
                }
                RECT clip;
                GetClipBox(dc, &clip);
                FillRect(dc, &clip, fill);
            }
            return FALSE;  // the dialog's own brush
        }
        default:
            return FALSE;
    }
}

INT_PTR CALLBACK WinFrame::PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        return TRUE;  // InitPage follows once the window is known by its page
    }
    auto* self = reinterpret_cast<WinFrame*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self) return FALSE;
    // The page id comes from matching the handle to a slot; messages before CreatePages stores the
    // handle get FALSE.
    for (std::size_t i = 0; i < kPageIds.size(); ++i) {
        if (self->pages_[i].load() == hwnd) return self->OnPageMessage(kPageIds[i], hwnd, message, wParam, lParam);
    }
    return FALSE;
}

INT_PTR WinFrame::OnPageMessage(int page, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            // Only clicks reach the logic, but the session-end block is updated after every
            // command.
            if (code == BN_CLICKED) wizard_->OnCommand(page, id);
            FollowSessionBlock();
            return TRUE;
        }
        case WM_TIMER:
            wizard_->OnTimer(page, static_cast<int>(wParam));
            FollowSessionBlock();
            return TRUE;
        case WM_SHOWWINDOW:
            if (page == PAGE_CONNECT || page == PAGE_MODECHK) {
                if (HWND clip = GetDlgItem(hwnd, ID_ANIMATION)) {
                    if (wParam) {
                        // Plays from the first frame to the last, repeating without end.
                        Animate_Play(clip, 0, -1, -1);
                    } else {
                        Animate_Stop(clip);
                    }
                }
            }
            // FALSE leaves the message to the default processing as well.
            return FALSE;
        default:
            (void)lParam;
            return FALSE;
    }
}

void WinFrame::InitPage(int page, HWND hwnd) {
    if (page == PAGE_PRESETUP) {
        // Only sized here; the logic sets the targets later through SetLinkTarget.
        for (int id : {ID_MANUAL_LINK1, ID_MANUAL_LINK2, ID_MANUAL_LINK3}) {
            if (HWND link = GetDlgItem(hwnd, id)) SendMessageW(link, LINK_SIZETOCONTENT, 0, 0);
        }
    }
    if (page == PAGE_CONNECT) {
        if (HWND refresh = GetDlgItem(hwnd, ID_REFRESH)) {
            if (refreshIcon_) {
                // The label is replaced by the icon only when it loaded; otherwise the button
                // keeps its text.
                SetWindowTextW(refresh, L"");
                SetWindowLongPtrW(refresh, GWL_STYLE, GetWindowLongPtrW(refresh, GWL_STYLE) | BS_ICON);
                SendMessageW(refresh, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(refreshIcon_));
            }
            if (!tooltip_) {
                // One tooltip window, created on the first set-up of the connect page and owned by
                // the frame; DestroyPages removes it.
                tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, frame_,
                                           nullptr, GetModuleHandleW(nullptr), nullptr);
            }
            if (tooltip_) {
                std::wstring tip = W(Text(20002));
                TOOLINFOW tool{};
                tool.cbSize = sizeof tool;
                // uId holds the button's handle, and the tooltip watches its mouse messages
                // itself.
                tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
                tool.hwnd = hwnd;
                tool.uId = reinterpret_cast<UINT_PTR>(refresh);
                tool.lpszText = tip.data();
                SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
            }
        }
    }
    if (page == PAGE_CONNECT || page == PAGE_MODECHK) {
        if (HWND clip = GetDlgItem(hwnd, ID_ANIMATION)) {
            // The clip is read from the library module.
            Animate_OpenEx(clip, libraryModule_, MAKEINTRESOURCEW(ID_ANIMATION_CLIP));
        }
    }
}

// --- OperatorInterface ---

int WinFrame::MessageBox(int window, int textId, int captionId, unsigned style,
                         const std::vector<std::u16string>& args) {
    HWND owner = frame_ ? frame_.load() : options_.owner;
    (void)window;  // every box is the frame's: its pages are children
    const std::wstring text = W(Text(textId, args));
    const std::wstring caption = CaptionOr(W(Text(captionId)));
    // The count of open boxes lets StopIfRequested answer a box instead of interrupting while a
    // handler waits in its loop.
    ++openBoxes_;
    const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), style);
    --openBoxes_;
    return answer;
}

std::u16string WinFrame::Text(int id, const std::vector<std::u16string>& a) {
    // Without a library, or for an id of zero or less, the text is empty.
    if (!library_ || id <= 0) return {};
    const auto n = static_cast<std::uint32_t>(id);
    switch (a.size()) {
        case 0: return library_->String(n);
        case 1: return library_->Format(n, {a[0]});
        case 2: return library_->Format(n, {a[0], a[1]});
        case 3: return library_->Format(n, {a[0], a[1], a[2]});
        // Only the first four arguments are used.
        default: return library_->Format(n, {a[0], a[1], a[2], a[3]});
    }
}

void WinFrame::SetText(int window, int id, const std::u16string& text) {
    if (HWND c = Control(window, id)) SetWindowTextW(c, W(text).c_str());
}

void WinFrame::ShowControl(int window, int id, bool show) {
    if (HWND c = Control(window, id)) ShowWindow(c, show ? SW_SHOW : SW_HIDE);
}

void WinFrame::EnableControl(int window, int id, bool enable) {
    if (HWND c = Control(window, id)) EnableWindow(c, enable ? TRUE : FALSE);
}

void WinFrame::SetProgress(int window, int id, int position) {
    if (HWND c = Control(window, id)) SendMessageW(c, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void WinFrame::SetComboEntries(int window, int id, const std::vector<std::u16string>& entries) {
    HWND c = Control(window, id);
    if (!c) return;
    SendMessageW(c, CB_RESETCONTENT, 0, 0);
    for (const auto& entry : entries) {
        const std::wstring text = W(entry);
        SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
}

int WinFrame::ComboSelection(int window, int id) {
    HWND c = Control(window, id);
    if (!c) return -1;
    const LRESULT r = SendMessageW(c, CB_GETCURSEL, 0, 0);
    // CB_ERR, no selection, becomes -1.
    return r == CB_ERR ? -1 : static_cast<int>(r);
}

void WinFrame::SetComboSelection(int window, int id, int index) {
    if (HWND c = Control(window, id)) SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int WinFrame::CheckState(int window, int id) {
    HWND c = Control(window, id);
    // A missing control reads as unchecked.
    return c ? static_cast<int>(SendMessageW(c, BM_GETCHECK, 0, 0)) : BST_UNCHECKED;
}

void WinFrame::SetCheckState(int window, int id, int state) {
    if (HWND c = Control(window, id)) SendMessageW(c, BM_SETCHECK, static_cast<WPARAM>(state), 0);
}

int WinFrame::RadioIndex(int window, int firstId) {
    HWND w = WindowOf(window);
    if (!w) return -1;
    for (int i = 0;; ++i) {
        HWND c = GetDlgItem(w, firstId + i);
        // The group runs over consecutive ids while each is a radio and none after the first
        // starts a new group: radios at firstId to firstId + 2 with WS_GROUP on firstId + 3 give
        // indexes 0 to 2; -1 when none is checked.
        if (!c || !IsRadio(c) || (i > 0 && (GetWindowLongPtrW(c, GWL_STYLE) & WS_GROUP))) return -1;
        if (SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED) return i;
    }
}

void WinFrame::SetRadioIndex(int window, int firstId, int index) {
    HWND w = WindowOf(window);
    if (!w) return;
    for (int i = 0;; ++i) {
        HWND c = GetDlgItem(w, firstId + i);
        if (!c || !IsRadio(c) || (i > 0 && (GetWindowLongPtrW(c, GWL_STYLE) & WS_GROUP))) return;
        // Every other radio is unchecked, so an index outside the group leaves all unchecked.
        SendMessageW(c, BM_SETCHECK, i == index ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

void WinFrame::Focus(int window, int id) {
    HWND c = Control(window, id);
    // lParam TRUE makes wParam a control handle; sent to the frame so the dialog manager also
    // updates the default button.
    if (c && frame_) SendMessageW(frame_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c), TRUE);
}

void WinFrame::StartTimer(int window, int timerId, int periodMs) {
    HWND w = WindowOf(window);
    if (!w || ended_) return;
    // The period is scaled by timeScale and kept at 1 ms or more: 500 ms at 0.01 gives 5 ms, 10 ms
    // at 0.01 rounds to 0 and becomes 1.
    const long scaled = std::lround(periodMs * options_.timeScale);
    ::SetTimer(w, static_cast<UINT_PTR>(timerId), static_cast<UINT>(scaled < 1 ? 1 : scaled), nullptr);
}

void WinFrame::StopTimer(int window, int timerId) {
    if (HWND w = WindowOf(window)) ::KillTimer(w, static_cast<UINT_PTR>(timerId));
}

void WinFrame::DestroyPages() {
    if (tooltip_) {
        // The tooltip goes with the pages, since its tool is the connect page's button.
        DestroyWindow(tooltip_);
        tooltip_ = nullptr;
    }
    for (auto& page : pages_) {
        if (HWND w = page.exchange(nullptr)) DestroyWindow(w);  // its timers go with it
    }
}

bool WinFrame::CreatePages() {
    // Existing pages are destroyed first, so a second call builds a fresh set.
    DestroyPages();
    HWND frame = frame_;
    int failures = 0;
    for (std::size_t i = 0; i < kPageIds.size(); ++i) {
        // Each page is stored before InitPage, because PageProc finds a page only by its stored
        // handle.
        HWND page = frame ? CreateDialogParamW(libraryModule_, MAKEINTRESOURCEW(kPageIds[i]), frame, PageProc,
                                               reinterpret_cast<LPARAM>(this))
                          : nullptr;
        if (!page) {
            ++failures;
            continue;
        }
        pages_[i] = page;
        InitPage(kPageIds[i], page);
    }
    // One message per failed page: the logic shows the last one when it ends the run.
    for (int i = 1; i < failures; ++i) ShowBox(kFrameWindow, wizard::kPageCreationFailed);
    if (failures > 0) return false;

    RECT label{};
    // The first step label's rectangle, mapped from screen to frame coordinates; without that
    // label it stays all zeros.
    if (HWND first = GetDlgItem(frame, ID_STEP_LABEL_FIRST)) {
        GetWindowRect(first, &label);
        MapWindowPoints(HWND_DESKTOP, frame, reinterpret_cast<POINT*>(&label), 2);
    }
    const Point origin = PageOrigin(label.left, label.top, label.right - label.left);
    for (auto& page : pages_) {
        // Every page sits at the same origin and starts hidden; ShowPage shows one at a time.
        SetWindowPos(page, nullptr, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(page, SW_HIDE);
    }
    return true;
}

void WinFrame::ShowPage(int page, bool show) {
    if (HWND w = PageWindow(page)) ShowWindow(w, show ? SW_SHOW : SW_HIDE);
}

void WinFrame::EnableClose(bool enable) {
    if (HWND frame = frame_) {
        EnableMenuItem(GetSystemMenu(frame, FALSE), SC_CLOSE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    }
}

void WinFrame::SetDefaultButton(int id) {
    HWND frame = frame_;
    if (!frame) return;
    SendMessageW(frame, DM_SETDEFID, static_cast<WPARAM>(id), 0);
    // DM_SETDEFID leaves the old default's look to the buttons; put it right for all of them.
    for (int button : kFrameButtons) {
        if (HWND b = GetDlgItem(frame, button)) {
            // The last argument redraws each button at once.
            SendMessageW(b, BM_SETSTYLE, button == id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
        }
    }
}

void WinFrame::Redraw() {
    if (HWND frame = frame_) InvalidateRect(frame, nullptr, FALSE);
    // The labels are erased as well, so WM_CTLCOLORSTATIC refills them with the colours for the
    // current page.
    for (int id = ID_STEP_LABEL_FIRST; id < ID_STEP_LABEL_FIRST + 5; ++id) {
        if (HWND label = Control(kFrameWindow, id)) InvalidateRect(label, nullptr, TRUE);
    }
}

void WinFrame::EndWizard(int result) {
    // A second call is ignored, so the first result is kept.
    if (ended_) return;
    endResult_ = result;
    ended_ = true;
    recorder_.Close();
    for (auto& page : pages_) {
        if (HWND w = page.load()) {
            // Kills every page timer from TIMER_CONNECT_PROGRESS to TIMER_TRANSFER, so no tick
            // reaches the logic after the end.
            for (int timer = TIMER_CONNECT_PROGRESS; timer <= TIMER_TRANSFER; ++timer) ::KillTimer(w, static_cast<UINT_PTR>(timer));
        }
    }
    // Wakes the modal loop, which checks ended_ after every message.
    if (HWND frame = frame_) PostMessageW(frame, WM_NULL, 0, 0);
}

void WinFrame::PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT is posted again and pumping stops, so an outer loop can still see it.
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        Dispatch(msg);
    }
}

void WinFrame::SetLinkTarget(int window, int id, const std::u16string& fileName) {
    if (HWND c = Control(window, id)) {
        // The wide copy lives until SendMessageW returns; the link copies the name.
        const std::wstring name = W(fileName);
        SendMessageW(c, LINK_SETTARGET, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
}

// --- the program ---

int RunWizard(const std::optional<std::filesystem::path>& directory, HWND owner) {
    // A missing language library shows a literal box and returns IDCANCEL without building a
    // frame.
    const LanguageIndex languageIndex = ProbeLanguageLibrary(directory ? directory : ExeDirectory());
    if (languageIndex >= kLanguageNotFound) {
        MessageBoxW(owner, W(kLanguageNotFoundText).c_str(), CaptionOr({}).c_str(), MB_OK);
        return IDCANCEL;
    }
    WinFrame::Options options;
    options.libraryDirectory = directory;
    options.owner = owner;
    WinFrame frame(languageIndex, options);
    return frame.DoModal();
}

}  // namespace hr5::win32
