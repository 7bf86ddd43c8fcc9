/*
 * Runs the whole wizard frame, CBaseDlg, against simulated CPU units and sample libraries. It
 * covers the first page and its buttons, and the refusal of missing or unusable libraries and of
 * an unsafe registered-ports folder. It also covers moving between pages, failed and successful
 * connect sequences, the finish page, restart, each way of ending the wizard, and the lines
 * written to the update history. The Frame fixture makes the dialog with fast timers, short link
 * timeouts and a port search that lists only its simulated units. Tests click buttons and wait
 * with QTRY macros while the wizard's timers move the pages on. BoxAnswerer answers each message
 * box and records it by its string id.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>

#include "sim/SimulatedUnit.h"
#include "state/RunHistory.h"
#include "tests/support/TestFirmware.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AnimationWidget.h"
#include "ui/BaseDlg.h"
#include "update/Staging.h"
#include "wizard/Ids.h"

namespace hr5::ui::test {
namespace {

using namespace hr5::wizard;
using namespace std::chrono_literals;
using B = QMessageBox::StandardButton;

// The frame on the English sample library beside the test, with a unit (or none) as its one port.
class Frame : public hr5::test::TestFirmware {
public:
    // unitConfig starts one simulated unit. ownFirmware gives the wizard the small TestFirmware
    // images instead of the library's, so a full update finishes quickly.
    explicit Frame(std::optional<SimConfig> unitConfig = std::nullopt, bool ownFirmware = false) {
        if (unitConfig) unit = std::make_unique<SimulatedUnit>(*unitConfig);
        CBaseDlg::Options options;
        options.timeScale = kFastTimers;
        // The list is rebuilt on each search and reads the members at that moment. A unit assigned
        // to second later is therefore found on the next search, listed before the first unit.
        options.findPorts = [this](ControllerPorts& ports) {
            ports = {};
            for (const SimulatedUnit* listed : {second.get(), unit.get()}) {
                if (!listed) continue;
                const std::string path = listed->slavePath();
                ports.portNames.push_back(std::u16string(path.begin(), path.end()));
                ports.descriptions.push_back(u"ZEL PLC CPU Unit (simulated)");
            }
        };
        if (ownFirmware) options.firmware = Images();
        dlg = std::make_unique<CBaseDlg>(0, nullptr, options);
        UnitLink& link = dlg->Logic().link;
        // Short reply rounds and waits keep both the failing and the running sequences within the
        // QTRY timeouts.
        link.replyRound = 20ms;
        link.replyWaitLimit = 200ms;
        link.interByteGap = 200ms;
    }

    bool Start() {
        // OnInitDialog can refuse, for example when a library is missing. The window is shown only
        // once it succeeds.
        if (!dlg->IsCreated() || !dlg->OnInitDialog()) return false;
        dlg->show();
        return true;
    }
    QPushButton* Button(int id) const { return dlg->Button(id); }
    void Click(int window, int id) {
        // kFrameWindow addresses the frame's own controls. Any other number is a page, and that
        // page's control is clicked.
        QWidget* w = window == kFrameWindow ? dlg->Control(id) : dlg->Page(window)->Control(id);
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton);
    }
    QWidget* PageControl(int page, int id) const { return dlg->Page(page)->Control(id); }
    bool PageShown(int page) const { return dlg->Page(page) && dlg->Page(page)->isVisible(); }
    // Ticks the confirmation, which enables Next, then clicks Next to reach the connect page.
    void ToConnectPage() {
        Click(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
        Click(kFrameWindow, ID_NEXT);
    }

    std::unique_ptr<SimulatedUnit> unit;
    std::unique_ptr<SimulatedUnit> second;  // another unit, listed before the first once it is there
    std::unique_ptr<CBaseDlg> dlg;
};

// A unit with the given model code and four-digit version text, in run mode or not. The 300 ms
// reboot keeps updates short.
SimConfig Unit(std::string model, std::string version, bool run) {
    SimConfig c;
    c.modelCode = std::move(model);
    c.versionText = std::move(version);
    c.runMode = run;
    c.rebootTime = 300ms;
    return c;
}

TEST(Frame, StartsOnThePreSetupPage) {
    Frame f;  // the sample firmware library beside the test
    ASSERT_TRUE(f.Start());
    EXPECT_EQ(f.dlg->Logic().currentPage(), PAGE_PRESETUP);
    EXPECT_TRUE(f.PageShown(PAGE_PRESETUP));
    for (int page : {PAGE_CONNECT, PAGE_MODECHK, PAGE_VERUP, PAGE_FINISH}) EXPECT_FALSE(f.PageShown(page)) << page;
    EXPECT_TRUE(f.Button(ID_NEXT)->isVisible());
    EXPECT_FALSE(f.Button(ID_NEXT)->isEnabled());
    EXPECT_TRUE(f.Button(ID_NEXT)->isDefault());
    EXPECT_TRUE(f.Button(IDCANCEL)->isVisible() && f.Button(IDCANCEL)->isEnabled());
    for (int id : {ID_BACK, ID_RESTART, IDOK}) EXPECT_FALSE(f.Button(id)->isVisible()) << id;
    EXPECT_TRUE(f.dlg->CloseEnabled());
    // The step labels: the current page's colour on the first, the button face on the others.
    EXPECT_EQ(f.dlg->Control(ID_STEP_LABEL_FIRST)->palette().color(QPalette::Window), kCurrentStepColor);
    EXPECT_EQ(f.dlg->Control(ID_STEP_LABEL_FIRST + 1)->palette().color(QPalette::Window),
              f.dlg->palette().color(QPalette::Button));
    // Pages lie 7 pixels right of the first step label, aligned with its top.
    const QWidget* label = f.dlg->Control(ID_STEP_LABEL_FIRST);
    EXPECT_EQ(f.dlg->Page(PAGE_CONNECT)->pos(), QPoint(label->x() + label->width() + 7, label->y()));
    // The manuals of the language, and the version texts filled from string 20004.
    EXPECT_EQ(f.dlg->preSetupPage()->LinkTarget(ID_MANUAL_LINK2), QStringLiteral("QMNL-HR5CPUETEX_Enu.pdf"));
    EXPECT_TRUE(f.dlg->preSetupPage()->ControlText(ID_V4_VERSION).contains(QStringLiteral("4.60")));
    EXPECT_FALSE(f.dlg->StepImage().isNull());
    // The refresh button shows icon 8103 and explains itself with string 20002.
    auto* refresh = static_cast<QPushButton*>(f.PageControl(PAGE_CONNECT, ID_REFRESH));
    EXPECT_FALSE(refresh->icon().isNull());
    EXPECT_TRUE(refresh->toolTip().contains(f.dlg->LoadText(20002).toHtmlEscaped()));
}

// A folder beside nothing but the given sample libraries (copied), removed afterwards.
class LibraryFolder {
public:
    explicit LibraryFolder(std::initializer_list<const char*> names) {
        // mkdtemp replaces XXXXXX with a unique name and creates the folder. On failure path stays
        // empty, which each test asserts against.
        std::string pattern = (std::filesystem::temp_directory_path() / "hr5-libs-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        path = pattern;
        // Copies from the test program's folder, so every named library must lie beside the test.
        for (const char* name : names) std::filesystem::copy_file(*ExeDirectory() / name, path / name);
    }
    ~LibraryFolder() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing inside a destructor.
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

TEST(Frame, AMissingFirmwareLibraryEndsTheRunBeforeAnyPage) {
    // Only the language library is present, so the firmware library is missing.
    LibraryFolder folder({"Hr5Cpu_V4_en.dll"});
    ASSERT_FALSE(folder.path.empty());
    CBaseDlg::Options options;
    options.libraryDirectory = folder.path;
    CBaseDlg dlg(0, nullptr, options);
    ASSERT_TRUE(dlg.IsCreated());
    BoxAnswerer answerer;
    // One box reports the missing library. The wizard ends with IDCANCEL and no page window is
    // made.
    EXPECT_FALSE(dlg.OnInitDialog());
    EXPECT_EQ(answerer.seen.size(), 1u);
    EXPECT_TRUE(dlg.Ended());
    EXPECT_EQ(dlg.EndResult(), IDCANCEL);
    EXPECT_EQ(dlg.Page(PAGE_PRESETUP), nullptr);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL) << "the modal run ends at once";
    // DoModal shows no second box.
    EXPECT_EQ(answerer.seen.size(), 1u);
}

// A library that cannot be read, or that lacks a text a page would show (a blank question would be
// answered), is refused with its failure text before any window is made.
TEST(Frame, AnUnusableLanguageLibraryShowsItsFailureText) {
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> put;
    } cases[] = {
        {"damaged", [](const std::filesystem::path& file) { std::ofstream(file, std::ios::binary) << "MZ but nothing more"; }},
        {"lacking texts", [](const std::filesystem::path& file) { std::filesystem::copy_file(HR5_LACKING_LANGUAGE_LIBRARY, file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryFolder folder({});
        ASSERT_FALSE(folder.path.empty());
        // Both cases place the bad file under the first language library's name, so that library's
        // failure text is the one expected.
        c.put(folder.path / "Hr5Cpu_V4_en.dll");
        CBaseDlg::Options options;
        options.libraryDirectory = folder.path;
        BoxAnswerer answerer;
        CBaseDlg dlg(0, nullptr, options);
        // The library is checked during construction. IsCreated is false, the one box shows the
        // failure text, and DoModal returns -1 without making a page.
        EXPECT_FALSE(dlg.IsCreated());
        ASSERT_EQ(answerer.texts.size(), 1u);
        EXPECT_EQ(answerer.texts[0], ToQ(LanguageLibraries[0].failureText));
        EXPECT_EQ(dlg.DoModal(), -1);
        EXPECT_EQ(dlg.Page(PAGE_PRESETUP), nullptr);
    }
}

// A registered-ports folder that cannot be used hides the units registered there: each search says
// so, once until the reason changes.
TEST(Frame, AnUnusableRegisteredPortsFolderIsToldWhenPortsAreSearched) {
    // The folder of registered ports under the runtime directory. Its permissions are saved so
    // they can be restored.
    const std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "hr5cpu";
    std::filesystem::create_directories(folder);
    const auto before = std::filesystem::status(folder).permissions();
    // perms::all lets others write into the folder, and the search then treats it as unusable.
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    CBaseDlg dlg(0, nullptr, CBaseDlg::Options{});
    std::vector<std::string> told;
    // notice collects each line the wizard reports.
    dlg.Logic().notice = [&told](const std::string& line) { told.push_back(line); };
    ControllerPorts ports;
    dlg.Logic().findPorts(ports);
    // Two searches with the same reason give only one line.
    dlg.Logic().findPorts(ports);
    // Restored before the checks, so a failing assertion cannot leave the folder writable by
    // others.
    std::filesystem::permissions(folder, before);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "the registered ports cannot be read: " + folder.string() + ": others may write into it");
    // With its old permissions the folder is usable again, and nothing more is reported.
    dlg.Logic().findPorts(ports);
    EXPECT_EQ(told.size(), 1u) << "a usable folder says nothing";
}

TEST(Frame, TickingThePreSetupBoxEnablesNextAndComingBackClearsIt) {
    Frame f;
    ASSERT_TRUE(f.Start());
    // Each click toggles the confirmation, and Next's enabled state follows it.
    f.Click(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
    EXPECT_TRUE(f.Button(ID_NEXT)->isEnabled());
    f.Click(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
    EXPECT_FALSE(f.Button(ID_NEXT)->isEnabled());
    f.Click(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
    f.Click(kFrameWindow, ID_NEXT);
    EXPECT_EQ(f.dlg->Logic().currentPage(), PAGE_CONNECT);
    EXPECT_TRUE(f.PageShown(PAGE_CONNECT));
    EXPECT_FALSE(f.PageShown(PAGE_PRESETUP));
    EXPECT_TRUE(f.Button(ID_BACK)->isVisible() && f.Button(ID_BACK)->isEnabled());
    // No controller port: only string 20001, radios and Next disabled.
    auto* combo = static_cast<QComboBox*>(f.PageControl(PAGE_CONNECT, ID_PORT_COMBO));
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), f.dlg->LoadText(20001));
    EXPECT_FALSE(f.Button(ID_NEXT)->isEnabled());
    EXPECT_FALSE(f.PageControl(PAGE_CONNECT, ID_MODE_CHECK_RADIO)->isEnabled());
    EXPECT_TRUE(static_cast<AnimationWidget*>(f.PageControl(PAGE_CONNECT, ID_ANIMATION))->IsPlaying());

    // Back returns to the first page with the box unticked and Next disabled again. It also stops
    // the connect page's animation.
    f.Click(kFrameWindow, ID_BACK);
    EXPECT_EQ(f.dlg->Logic().currentPage(), PAGE_PRESETUP);
    EXPECT_EQ(f.dlg->preSetupPage()->CheckState(ID_PRESETUP_CONFIRM), BST_UNCHECKED);
    EXPECT_FALSE(f.Button(ID_NEXT)->isEnabled());
    EXPECT_FALSE(static_cast<AnimationWidget*>(f.PageControl(PAGE_CONNECT, ID_ANIMATION))->IsPlaying());
}

TEST(Frame, AFailedConnectRestoresTheIdleLayout) {
    SimConfig config = Unit("03", "0450", false);
    config.rtState = "01";  // the unit reports a bad state: C5
    Frame f(config, true);
    ASSERT_TRUE(f.Start());
    f.ToConnectPage();
    // Selects the mode group's second radio before Next. After the failure the group is back at
    // its first radio.
    f.dlg->SetRadioIndex(PAGE_CONNECT, ID_MODE_CHECK_RADIO, 1);
    BoxAnswerer answerer;
    f.Click(kFrameWindow, ID_NEXT);
    // The bad state gives box 25003 and no other box.
    EXPECT_EQ(answerer.seen, (std::vector<int>{25003}));
    EXPECT_EQ(f.dlg->Logic().currentPage(), PAGE_CONNECT);
    CDialogBase* page = f.dlg->Page(PAGE_CONNECT);
    // The idle controls are shown again, and the connecting text and progress bar are hidden
    // again.
    for (int id : {ID_ANIMATION, ID_MODE_CHECK_RADIO, ID_SKIP_CHECK_RADIO, ID_CONNECT_STATIC1, ID_CONNECT_STATIC2,
                   ID_CONNECT_STATIC3}) {
        EXPECT_TRUE(page->IsControlShown(id)) << id;
    }
    EXPECT_FALSE(page->IsControlShown(ID_CONNECTING_STATIC));
    EXPECT_FALSE(page->IsControlShown(ID_CONNECT_PROGRESS));
    EXPECT_EQ(page->RadioIndex(ID_MODE_CHECK_RADIO), 0);
    for (int id : {ID_PORT_COMBO, ID_REFRESH, ID_MODE_CHECK_RADIO, ID_SKIP_CHECK_RADIO}) {
        EXPECT_TRUE(page->IsControlEnabled(id)) << id;
    }
    for (int id : {ID_BACK, ID_NEXT, IDCANCEL}) EXPECT_TRUE(f.Button(id)->isEnabled()) << id;
    EXPECT_TRUE(f.dlg->CloseEnabled());
    // Focus is back on Next, and no page timer is left running.
    EXPECT_EQ(f.dlg->focusWidget(), f.Button(ID_NEXT));
    EXPECT_TRUE(page->RunningTimers().empty());
}

TEST(Frame, RouteOneSkipsTheModeCheckPage) {
    Frame f(Unit("05", "0460", false), true);
    ASSERT_TRUE(f.Start());
    f.ToConnectPage();
    // The skip radio is route one: the connect sequence goes straight on to the version-up page.
    f.Click(PAGE_CONNECT, ID_SKIP_CHECK_RADIO);
    BoxAnswerer answerer;
    f.Click(kFrameWindow, ID_NEXT);
    // 20018 is the confirmation before the sequence, and the answerer takes its default.
    EXPECT_EQ(answerer.seen, (std::vector<int>{20018}));
    // The sequence ran; the bar fills on timer 1 and the page asks for the next page.
    QTRY_COMPARE_WITH_TIMEOUT(f.dlg->Logic().currentPage(), PAGE_VERUP, 10000);
    EXPECT_FALSE(f.PageShown(PAGE_MODECHK));
    EXPECT_TRUE(f.PageShown(PAGE_VERUP));
    EXPECT_TRUE(f.Button(ID_NEXT)->isEnabled());
    EXPECT_FALSE(f.Button(ID_BACK)->isVisible());
}

// Another unit plugged in while the version-up page waits for Next is listed first; the unit the
// connect page identified is the one updated, and the other receives nothing.
TEST(Frame, ASecondUnitAppearingBeforeNextOnTheVersionUpPageGetsNothing) {
    Frame f(Unit("05", "0450", false), true);
    ASSERT_TRUE(f.Start());
    f.ToConnectPage();
    f.Click(PAGE_CONNECT, ID_SKIP_CHECK_RADIO);
    BoxAnswerer answerer;
    f.Click(kFrameWindow, ID_NEXT);
    QTRY_COMPARE_WITH_TIMEOUT(f.dlg->Logic().currentPage(), PAGE_VERUP, 10000);
    // From now on the port search lists this unit first.
    f.second = std::make_unique<SimulatedUnit>(Unit("03", "0450", false));

    // Next on the version-up page must update the unit identified earlier, not the first one
    // listed.
    f.Click(kFrameWindow, ID_NEXT);
    QTRY_COMPARE_WITH_TIMEOUT(f.dlg->Logic().currentPage(), PAGE_FINISH, 60000);
    EXPECT_EQ(answerer.seen, (std::vector<int>{20018, 20006, 20011}));
    EXPECT_EQ(f.unit->versionText(), "0460");
    // Not a single byte reached the second unit.
    EXPECT_EQ(f.second->bytesReceived(), 0u);
    EXPECT_EQ(f.dlg->Logic().runOutcome(), RunOutcome::Completed);
}

// The pages after the connect page, reached through page results as a finished sequence would.
void ToFinishPage(Frame& f) {
    // Fills in the identified unit and port that a finished connect sequence would leave. It then
    // advances three times: to mode check, to version-up, and to finish.
    Wizard& w = f.dlg->Logic();
    w.unitStatus.modelCode = u"03";
    w.unitStatus.versionText = u"0450";
    w.link.unitKind = 4;
    w.selectedPort = u"/dev/null";
    w.OnPageResult(1);  // mode check
    w.OnPageResult(1);  // version-up
    w.OnPageResult(1);  // finish
}

TEST(Frame, TheFinishPageOffersOnlyRestartAndOkAndRefusesClose) {
    Frame f;
    ASSERT_TRUE(f.Start());
    f.ToConnectPage();
    ToFinishPage(f);
    EXPECT_EQ(f.dlg->Logic().currentPage(), PAGE_FINISH);
    for (int id : {ID_BACK, ID_NEXT, IDCANCEL}) EXPECT_FALSE(f.Button(id)->isVisible()) << id;
    EXPECT_TRUE(f.Button(ID_RESTART)->isVisible() && f.Button(ID_RESTART)->isEnabled());
    EXPECT_TRUE(f.Button(IDOK)->isVisible() && f.Button(IDOK)->isEnabled());
    EXPECT_TRUE(f.Button(IDOK)->isDefault());
    // Closing is refused on the finish page. Only OK ends the wizard there, with IDOK.
    EXPECT_FALSE(f.dlg->CloseEnabled());
    EXPECT_EQ(f.dlg->Control(ID_STEP_LABEL_FIRST + 4)->palette().color(QPalette::Window), kFinishStepColor);
    // Model code 03 with unit kind 4 is shown as KR-B1E.
    EXPECT_EQ(f.dlg->finishPage()->ControlText(ID_MODEL_TEXT), QStringLiteral("KR-B1E"));
    // Neither the window's close nor Escape ends the wizard here.
    EXPECT_FALSE(f.dlg->close());
    QTest::keyClick(f.dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(f.dlg->Ended());
    EXPECT_TRUE(f.dlg->isVisible());
    f.Click(kFrameWindow, IDOK);
    EXPECT_TRUE(f.dlg->Ended());
    EXPECT_EQ(f.dlg->EndResult(), IDOK);
    EXPECT_FALSE(f.dlg->isVisible());
}

TEST(Frame, RestartBringsBackAnUntickedFirstPageWithClearedUnitData) {
    Frame f;
    ASSERT_TRUE(f.Start());
    // The V4 image's address, used to show that restart keeps the loaded firmware.
    const std::uint8_t* imageBefore = f.dlg->Logic().images.imageV4;
    f.ToConnectPage();
    ToFinishPage(f);
    // Set to 1 so that the reset to 0 can be seen.
    f.dlg->Logic().relaysSaved = 1;
    f.dlg->Logic().cautionAccepted = 1;
    // Only compared as an address after restart, never dereferenced.
    const CDialogBase* oldPage = f.dlg->Page(PAGE_PRESETUP);
    f.Click(kFrameWindow, ID_RESTART);
    Wizard& w = f.dlg->Logic();
    EXPECT_EQ(w.currentPage(), PAGE_PRESETUP);
    EXPECT_NE(f.dlg->Page(PAGE_PRESETUP), oldPage) << "page windows are made anew";
    EXPECT_TRUE(f.PageShown(PAGE_PRESETUP));
    EXPECT_FALSE(f.PageShown(PAGE_FINISH));
    EXPECT_EQ(f.dlg->preSetupPage()->CheckState(ID_PRESETUP_CONFIRM), BST_UNCHECKED);
    EXPECT_FALSE(f.Button(ID_NEXT)->isEnabled());
    EXPECT_TRUE(f.Button(ID_NEXT)->isDefault());
    EXPECT_TRUE(f.dlg->CloseEnabled());
    // A cleared unit shows **** as its version text.
    EXPECT_EQ(w.unitStatus.versionText, u"****");
    EXPECT_TRUE(w.selectedPort.empty());
    EXPECT_EQ(w.relaysSaved, 0);
    EXPECT_EQ(w.cautionAccepted, 0);
    EXPECT_EQ(w.images.imageV4, imageBefore) << "the firmware is not reloaded";
    EXPECT_EQ(f.dlg->modeChkPage()->CheckState(ID_MODECHK_CONFIRM), BST_UNCHECKED);
}

TEST(Frame, APageResultZeroEndsTheWizardFromAnyPage) {
    // steps 0 to 3 end on the pre-setup, connect, mode check and version-up pages in turn. Any
    // step above 0 reaches the connect page first. steps − 1 results of 1 then advance further.
    for (int steps = 0; steps < 4; ++steps) {
        Frame f;
        ASSERT_TRUE(f.Start());
        if (steps > 0) f.ToConnectPage();
        for (int i = 1; i < steps; ++i) f.dlg->Logic().OnPageResult(1);
        // A result of 0 on any of these pages ends the wizard with IDCANCEL and hides the frame.
        f.dlg->Logic().OnPageResult(0);
        EXPECT_TRUE(f.dlg->Ended()) << steps;
        EXPECT_EQ(f.dlg->EndResult(), IDCANCEL);
        EXPECT_FALSE(f.dlg->isVisible());
    }
}

TEST(Frame, EscapeAndCloseEndTheWizardOnlyWhileCancelIsEnabled) {
    {
        Frame f;
        ASSERT_TRUE(f.Start());
        // While Cancel is enabled, Escape ends the wizard the way Cancel does.
        QTest::keyClick(f.dlg.get(), Qt::Key_Escape);
        EXPECT_TRUE(f.dlg->Ended());
        EXPECT_EQ(f.dlg->EndResult(), IDCANCEL);
    }
    {
        // Under the second image's message pump nothing ends the frame.
        Frame f;
        ASSERT_TRUE(f.Start());
        // While transferring is set, Escape, close and Cancel all do nothing.
        f.dlg->Logic().verupPage.transferring = true;
        QTest::keyClick(f.dlg.get(), Qt::Key_Escape);
        EXPECT_FALSE(f.dlg->close());
        f.Click(kFrameWindow, IDCANCEL);
        EXPECT_FALSE(f.dlg->Ended());
        f.dlg->Logic().verupPage.transferring = false;
        // Once it is cleared, the same Cancel click ends the wizard.
        f.Click(kFrameWindow, IDCANCEL);
        EXPECT_TRUE(f.dlg->Ended());
    }
    {
        Frame f;
        ASSERT_TRUE(f.Start());
        // Disabling Cancel and close together blocks Escape and close. After both are enabled
        // again, close ends the wizard with IDCANCEL.
        f.dlg->EnableControl(kFrameWindow, IDCANCEL, false);
        f.dlg->EnableClose(false);
        QTest::keyClick(f.dlg.get(), Qt::Key_Escape);
        EXPECT_FALSE(f.dlg->close());
        EXPECT_FALSE(f.dlg->Ended());
        f.dlg->EnableControl(kFrameWindow, IDCANCEL, true);
        f.dlg->EnableClose(true);
        f.dlg->close();
        EXPECT_TRUE(f.dlg->Ended());
        EXPECT_EQ(f.dlg->EndResult(), IDCANCEL);
    }
}

// Each connect sequence is a run of its own in the update history: until Back, the next sequence or
// the wizard's end, whatever its outcome.
TEST(Frame, EachConnectSequenceLeavesOneLineInTheUpdateHistory) {
    // The history file is shared by all tests, so counts are taken relative to the records already
    // there.
    const std::size_t before = state::HistoryStore().Read().records.size();
    Frame f(Unit("05", "0450", false));  // the firmware library beside the test, named in each line
    ASSERT_TRUE(f.Start());
    BoxAnswerer answerer;
    // Declining confirmation 20018 keeps the connect page and leaves the run open.
    answerer.Answer(20018, B::Cancel);
    f.ToConnectPage();
    f.Click(kFrameWindow, ID_NEXT);  // declined at its confirmation: the page stays
    ASSERT_EQ(f.dlg->Logic().currentPage(), PAGE_CONNECT);
    EXPECT_EQ(state::HistoryStore().Read().records.size(), before) << "the run goes on until Back";
    f.Click(kFrameWindow, ID_BACK);
    // Back closes the run and writes its one line.
    EXPECT_EQ(state::HistoryStore().Read().records.size(), before + 1);

    answerer.Answer(20018, B::Ok);
    f.ToConnectPage();
    // The second run is confirmed and reaches the mode check page. A result of 0 then ends the
    // wizard, which writes the second line.
    f.Click(kFrameWindow, ID_NEXT);
    QTRY_COMPARE_WITH_TIMEOUT(f.dlg->Logic().currentPage(), PAGE_MODECHK, 10000);
    f.dlg->Logic().OnPageResult(0);
    ASSERT_TRUE(f.dlg->Ended());

    const auto read = state::HistoryStore().Read();
    EXPECT_TRUE(read.damaged.empty());
    ASSERT_EQ(read.records.size(), before + 2);
    const state::HistoryRecord& first = read.records[before];
    const state::HistoryRecord& second = read.records[before + 1];
    // Both runs stop before any image is sent, so both are declined with no images. Both name the
    // library firmware file with its SHA-256 as 64 hex digits.
    for (const auto* r : {&first, &second}) {
        EXPECT_EQ(r->program, "Hr5Cpu_RizedovIdAvez");
        EXPECT_EQ(r->outcome, "declined");
        EXPECT_EQ(r->port, f.unit->slavePath());
        EXPECT_EQ(r->versionBefore, "4.50");
        EXPECT_EQ(r->target, "4.60");
        EXPECT_TRUE(r->images.empty());
        EXPECT_EQ(r->libraryFile, "Hr5Cpu_R460.dll");
        EXPECT_EQ(r->librarySha256.size(), 64u);
    }
    // The last step tells the runs apart: the first only identified the unit, the second asked it
    // into update mode.
    EXPECT_EQ(first.lastStep, "identified");
    EXPECT_EQ(second.lastStep, "update_mode_requested");
}

TEST(Frame, AFullRunThroughAllFivePagesAgainstTheSimulatedUnit) {
    // A running unit of model 03 at version 0450, updated with the small test firmware.
    Frame f(Unit("03", "0450", true), true);
    ASSERT_TRUE(f.Start());
    BoxAnswerer answerer;

    f.Click(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
    f.Click(kFrameWindow, ID_NEXT);
    ASSERT_TRUE(f.PageShown(PAGE_CONNECT));
    auto* combo = static_cast<QComboBox*>(f.PageControl(PAGE_CONNECT, ID_PORT_COMBO));
    // The single listed port is selected, shown as its description followed by the device path.
    EXPECT_TRUE(combo->currentText().startsWith(QStringLiteral("ZEL PLC CPU Unit (simulated) (/dev/")));
    EXPECT_TRUE(f.Button(ID_NEXT)->isEnabled());

    f.Click(kFrameWindow, ID_NEXT);  // the connect sequence: C10, then C15 for the running unit
    // 20013 follows 20018 because the unit is running, and the first box names the model KR-B1E.
    EXPECT_EQ(answerer.seen, (std::vector<int>{20018, 20013}));
    EXPECT_TRUE(answerer.texts[0].contains(QStringLiteral("KR-B1E")));
    EXPECT_TRUE(f.dlg->connectPage()->IsControlShown(ID_CONNECT_PROGRESS));
    // Cancel and close stay disabled while the sequence runs.
    EXPECT_FALSE(f.Button(IDCANCEL)->isEnabled());
    EXPECT_FALSE(f.dlg->CloseEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(f.dlg->Logic().currentPage(), PAGE_MODECHK, 10000);
    // The sequence has put the unit into update mode and out of run mode.
    EXPECT_TRUE(f.unit->inUpdateMode());
    EXPECT_FALSE(f.unit->runMode());

    // On the mode check page, Next waits for the confirmation box to be ticked.
    EXPECT_FALSE(f.Button(ID_NEXT)->isEnabled());
    f.Click(PAGE_MODECHK, ID_MODECHK_CONFIRM);
    f.Click(kFrameWindow, ID_NEXT);
    ASSERT_EQ(f.dlg->Logic().currentPage(), PAGE_VERUP);
    EXPECT_EQ(f.dlg->verupPage()->ControlText(ID_MODEL_TEXT), QStringLiteral("KR-B1E"));
    EXPECT_FALSE(f.dlg->verupPage()->IsControlShown(ID_VERUP_PROGRESS));

    f.Click(kFrameWindow, ID_NEXT);  // Q1, then timers 2 to 7
    EXPECT_TRUE(f.dlg->verupPage()->IsControlShown(ID_VERUP_PROGRESS));
    EXPECT_FALSE(f.Button(ID_NEXT)->isEnabled());
    EXPECT_FALSE(f.Button(IDCANCEL)->isEnabled());
    // The whole update may take up to 60 s. Reaching the finish page does not end the wizard.
    QTRY_COMPARE_WITH_TIMEOUT(f.dlg->Logic().currentPage(), PAGE_FINISH, 60000);

    EXPECT_EQ(answerer.seen, (std::vector<int>{20018, 20013, 20006, 20011}));
    EXPECT_EQ(answerer.icons.back(), QMessageBox::Information);
    EXPECT_FALSE(f.dlg->Ended());
    // violations lists the rules the simulated unit saw broken. The streamed message is evaluated
    // only when the check fails.
    EXPECT_TRUE(f.unit->violations().empty()) << f.unit->violations().front();
    EXPECT_EQ(f.unit->versionText(), "0460");
    EXPECT_TRUE(f.unit->tokenAccepted());
    // The unit received the second image byte for byte.
    EXPECT_EQ(f.unit->secondImage(), std::string(f.secondImage.begin(), f.secondImage.end()));
    // After the update the link is closed and no staged file remains.
    EXPECT_FALSE(f.dlg->Logic().link.IsOpen());
    EXPECT_TRUE(StagingArea::FilePath().empty());
    // The version-up bar ends full at 100.
    EXPECT_EQ(static_cast<QProgressBar*>(f.PageControl(PAGE_VERUP, ID_VERUP_PROGRESS))->value(), 100);
    EXPECT_TRUE(f.dlg->finishPage()->ControlText(ID_VERSION_LINE).contains(QStringLiteral("4.60")));
    EXPECT_TRUE(f.Button(IDOK)->isDefault());
    // The history count is taken just before OK, which ends the run and writes its line.
    const std::size_t before = state::HistoryStore().Read().records.size();
    f.Click(kFrameWindow, IDOK);
    EXPECT_EQ(f.dlg->EndResult(), IDOK);
    const auto records = state::HistoryStore().Read().records;
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().outcome, "completed");
    EXPECT_EQ(records.back().lastStep, "second_image_sent");
    EXPECT_EQ(records.back().versionAfter, "4.60");
    // The completed run lists two images.
    EXPECT_EQ(records.back().images.size(), 2u);
}

}  // namespace
}  // namespace hr5::ui::test
