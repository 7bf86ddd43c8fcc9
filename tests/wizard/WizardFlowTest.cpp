/*
 * Drives the update wizard from end to end against a simulated unit through WizardHarness. For
 * each identity and fault it checks which message boxes appear and in what order, which page is
 * reached, what the unit ends up holding and what the wizard records. Each test builds its own
 * harness and moves the wizard with ToConnectPage, ConnectWithRoute and RunToEnd, firing the page
 * timers by hand so nothing waits on real time. Boxes are compared by text id, and page texts as
 * the scripted operator records them: a '#', the text id, then '|'-separated arguments. A finished
 * run must leave no staging file, and a test that keeps a relay area file removes it itself.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "model/Sha256.h"
#include "state/RelayAreaStore.h"
#include "tests/wizard/WizardHarness.h"
#include "update/Staging.h"

namespace hr5::wizard::test {
namespace {

using namespace std::chrono_literals;

// Builds a unit configuration from its model code, four-digit version text, extension code and
// whether it starts in run mode. A zero reboot time means a restart costs no simulated time.
SimConfig Unit(std::string model, std::string version, std::string ext, bool run) {
    SimConfig c;
    c.modelCode = std::move(model);
    c.versionText = std::move(version);
    c.extCode = std::move(ext);
    c.runMode = run;
    c.rebootTime = 0ms;
    return c;
}

// Gives the main image as the unit is expected to hold it: the first four bytes are kept and the
// rest is zero-filled up to whole 65536-byte blocks. For 4 + 70000 bytes, body is 70000, blocks is
// (70000 + 65535) / 65536 = 2, and the result is 4 + 131072 bytes. A body that is already 65536
// bytes gives blocks 1 and stays as it is.
std::string Padded(const std::vector<std::uint8_t>& image) {
    std::string bytes(image.begin(), image.end());
    const std::size_t body = bytes.size() - 4;
    const std::size_t blocks = (body + 65535) / 65536;
    bytes.resize(4 + blocks * 65536, '\0');
    return bytes;
}

// Checks the state that every successful run must end in: still running on the finish page, no
// protocol violations seen by the simulated unit, the port closed and no staging file left.
void ExpectFinished(WizardHarness& h) {
    EXPECT_FALSE(h.wizard->ended());
    EXPECT_EQ(h.wizard->currentPage(), PAGE_FINISH);
    // The text after << is evaluated only when the expectation fails, that is when the list has
    // something in it, so front() never meets an empty list.
    EXPECT_TRUE(h.unit->violations().empty()) << h.unit->violations().front();
    EXPECT_FALSE(h.wizard->link.IsOpen());
    EXPECT_TRUE(StagingArea::FilePath().empty());
}

// Model 03 at 0450 in run mode on route 0 shows four boxes, gets both images and the token, and
// ends at 0460.
TEST(WizardRun, V4UnitInRunModeGetsBothImages) {
    WizardHarness h(Unit("03", "0450", "01", true));
    std::vector<std::string> phases;
    // Records each phase the run enters by name, so their order can be compared once the run is
    // over.
    h.wizard->phaseEntered = [&phases](RunPhase phase) { phases.push_back(PhaseName(phase)); };
    h.RunToEnd(0);
    EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{20018, 20013, 20006, 20011}));
    ExpectFinished(h);
    // The unit holds the main image with its body padded to whole blocks, not the raw bytes.
    EXPECT_EQ(h.unit->mainImage(), Padded(h.imageV4));
    EXPECT_EQ(h.unit->secondImage(), std::string(h.secondImage.begin(), h.secondImage.end()));
    EXPECT_TRUE(h.unit->tokenAccepted());
    // The unit reports the four-digit form, while the record and the page texts use the dotted
    // display form.
    EXPECT_EQ(h.unit->versionText(), "0460");
    // C10 carries the model and both versions in display form.
    EXPECT_EQ(h.ui.boxes[0].args, (std::vector<std::u16string>{u"KR-B1E", u"4.50", u"4.60"}));
    // The finish page offers only Restart and OK, with Close refused.
    EXPECT_FALSE(h.ui.IsShown(kFrameWindow, IDCANCEL));
    EXPECT_FALSE(h.ui.IsShown(kFrameWindow, ID_NEXT));
    EXPECT_TRUE(h.ui.IsShown(kFrameWindow, ID_RESTART) && h.ui.IsEnabled(kFrameWindow, ID_RESTART));
    EXPECT_TRUE(h.ui.IsShown(kFrameWindow, IDOK) && h.ui.IsEnabled(kFrameWindow, IDOK));
    EXPECT_FALSE(h.ui.closeEnabled);
    EXPECT_EQ(h.ui.defaultButton, IDOK);
    // The finish page's version line is text 20005 with the old and new versions as arguments.
    EXPECT_EQ((h.ui.texts[{PAGE_FINISH, ID_VERSION_LINE}]), u"#20005|4.50|4.60");
    // The bar: 20, 30, 40, +2 a second to 80, then 100; the second image from 0 to 100.
    const auto& bar = h.ui.progressHistory;
    ASSERT_GE(bar.size(), 5u);
    // Only the first four values are pinned. The number of +2 steps up to 80 is not fixed, so
    // after 42 only the final 100 is checked.
    EXPECT_EQ(std::vector<int>(bar.begin(), bar.begin() + 4), (std::vector<int>{20, 30, 40, 42}));
    EXPECT_EQ(bar.back(), 100);
    // The record: what went in and how far the run came.
    EXPECT_EQ(phases, (std::vector<std::string>{"identify", "update_mode", "main_image", "restart_wait",
                                                "status_polling", "second_image", "finish"}));
    // The run record keeps the port, the model code, the versions in display form and one SHA-256
    // per image written, in the order they were written.
    const RunRecord& record = h.wizard->runRecord;
    // lastStep names the furthest step reached, which on this road is the second image.
    EXPECT_EQ(record.lastStep, UnitStep::SecondImageSent);
    EXPECT_EQ(record.port, h.unit->slavePath());
    EXPECT_EQ(record.modelCode, "03");
    EXPECT_EQ(record.versionBefore, "4.50");
    EXPECT_EQ(record.target, "4.60");
    EXPECT_EQ(record.versionAfter, "4.60");
    ASSERT_EQ(record.images.size(), 2u);
    EXPECT_EQ(record.images[0].series, "V4");
    EXPECT_EQ(record.images[0].sha256, Sha256Hex(h.imageV4));
    EXPECT_EQ(record.images[1].series, "second");
    EXPECT_EQ(record.images[1].sha256, Sha256Hex(h.secondImage));
}

// Route 1 skips the mode check page: after the connect sequence the timers alone bring up the
// update page, and the road shows three boxes instead of four.
TEST(WizardRun, SecondRouteSkipsTheModeCheckPage) {
    WizardHarness h(Unit("05", "0450", "01", false));  // no second image for "05"
    h.ToConnectPage();
    h.ConnectWithRoute(1);
    h.RunTimers();
    EXPECT_EQ(h.wizard->currentPage(), PAGE_VERUP);
    // Next on the update page starts the update, and the remaining timers carry it to the finish.
    h.wizard->OnCommand(kFrameWindow, ID_NEXT);
    h.RunTimers();
    EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{20018, 20006, 20011}));
    ExpectFinished(h);
    // Model 05 gets no second image, so nothing is written there.
    EXPECT_TRUE(h.unit->secondImage().empty());
}

// Table of identities: model, version and extension code decide the boxes shown and whether a
// second image is sent.
TEST(WizardRun, SeriesAndQuestionsByIdentity) {
    struct Case {
        const char* name;
        SimConfig unit;
        std::vector<int> boxes;
        bool secondImage;
    };
    const Case cases[] = {
        {"V3 asks first", Unit("03", "0360", "00", false), {25027, 20018, 20006, 20011}, true},
        {"LC by model 09", Unit("09", "0150", "00", false), {20018, 20006, 20011}, false},
        {"V4 stopped first", Unit("07", "0451", "02", true), {20018, 20013, 20006, 20011}, true},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags any failure inside the loop with the case name.
        SCOPED_TRACE(c.name);
        WizardHarness h(c.unit);
        h.RunToEnd(0);
        EXPECT_EQ(h.ui.BoxTexts(), c.boxes);
        ExpectFinished(h);
        // Compares only whether a second image arrived, not its bytes.
        EXPECT_EQ(!h.unit->secondImage().empty(), c.secondImage);
    }
}

// A unit at 0299 is taken as series V2. Its L and R relay areas are kept in a file during the
// update and written back afterwards, and they must match byte for byte.
TEST(WizardRun, OldUnitsRelayAreasAreSavedAndRestoredByteExact) {
    SimConfig c = Unit("03", "0299", "01", false);
    c.lArea = std::string(4096, '0');
    c.rArea = std::string(8192, '0');
    // Fills the areas with hex digits on strides 5 and 11. Both cycle through all sixteen digits
    // in different orders, so a swapped, shifted or truncated write-back fails the comparison.
    for (std::size_t i = 0; i < c.lArea.size(); ++i) c.lArea[i] = "0123456789ABCDEF"[(i * 5) % 16];
    for (std::size_t i = 0; i < c.rArea.size(); ++i) c.rArea[i] = "0123456789ABCDEF"[(i * 11) % 16];
    WizardHarness h(c);
    h.RunToEnd(0);
    EXPECT_EQ(h.wizard->unitSeries, u"V2");
    EXPECT_EQ(h.wizard->relaysSaved, 1);
    EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{20018, 20006, 20011}));
    ExpectFinished(h);
    const auto writes = h.unit->relayWrites();
    // Both write-backs must be complete, not merely started, before their texts are compared.
    EXPECT_TRUE(writes.lComplete && writes.rComplete);
    EXPECT_EQ(writes.lText, c.lArea);
    EXPECT_EQ(writes.rText, c.rArea);
    // Back in the unit: their file went with the acknowledgement.
    EXPECT_TRUE(h.wizard->relayAreaFile.empty());
    // No relay area file of any run may remain once the unit has acknowledged the restore.
    EXPECT_TRUE(state::ListRelayAreaFiles().empty());
    EXPECT_EQ(h.wizard->runRecord.lastStep, UnitStep::SecondImageSent);
}

// A stop asked in the restart wait: the next tick ends the run with the port closed and unlocked,
// the relay areas still in their file, and a word on what the unit may be in.
TEST(WizardRun, AStopInTheRestartWaitEndsTheRunAndKeepsTheRelayAreaFile) {
    SimConfig c = Unit("03", "0299", "01", false);
    c.lArea = std::string(4096, '7');
    c.rArea = std::string(8192, 'C');
    WizardHarness h(c);
    bool stop = false;
    // The wizard reads this hook, so setting the captured flag later asks for a stop at the next
    // tick.
    h.wizard->stopRequested = [&stop] { return stop; };
    h.ToConnectPage();
    h.ConnectWithRoute(1);
    h.RunTimers();
    ASSERT_EQ(h.wizard->currentPage(), PAGE_VERUP);
    h.wizard->OnCommand(kFrameWindow, ID_NEXT);
    // Ticks cost no time, so the wizard's own bar says where it is: the unit's flag is set a moment
    // after the last acknowledgement, when the wizard may already be past the wait.
    for (int ticks = 0; ticks < 50 && h.wizard->verupPage.bar < 42; ++ticks) h.TickOnce();
    ASSERT_GE(h.wizard->verupPage.bar, 42);
    // A bar from 42 up to below 80 places the wizard inside the restart wait.
    ASSERT_LT(h.wizard->verupPage.bar, 80);
    // Waits up to five seconds for the simulated unit to raise its update-complete flag, so the
    // stop lands after the main image is in.
    ASSERT_TRUE(h.unit->WaitForUpdateComplete(5000ms));
    // Held for the whole run: another run is kept out during the wait.
    state::PortLocks other;
    // InUse shows that the wizard still holds the port lock while it waits.
    EXPECT_EQ(other.Lock(h.unit->slavePath()), state::PortLocks::Result::InUse);
    const std::string file = h.wizard->relayAreaFile;
    ASSERT_FALSE(file.empty());

    // From here a single tick must end the run.
    stop = true;
    h.TickOnce();
    EXPECT_TRUE(h.wizard->ended());
    EXPECT_EQ(h.wizard->runOutcome(), RunOutcome::Interrupted);
    EXPECT_FALSE(h.wizard->link.IsOpen());
    EXPECT_TRUE(StagingArea::FilePath().empty());
    EXPECT_FALSE(h.wizard->UnitStateNote().empty());
    // Locked on a fresh attempt shows that the wizard released the port lock when it ended.
    EXPECT_EQ(other.Lock(h.unit->slavePath()), state::PortLocks::Result::Locked);
    std::string error;
    // The kept file must load again with both areas intact.
    const auto kept = state::LoadRelayAreaFile(file, error);
    ASSERT_TRUE(kept) << error;
    EXPECT_EQ(kept->lArea, c.lArea);
    EXPECT_EQ(kept->rArea, c.rArea);
    // Nothing was written back to the unit, because the run stopped before the restore.
    EXPECT_TRUE(h.unit->relayWrites().lText.empty());
    // The record stops at the main image, and no version after the update is known.
    EXPECT_EQ(h.wizard->runRecord.lastStep, UnitStep::MainImageSent);
    EXPECT_TRUE(h.wizard->runRecord.versionAfter.empty());
    // Removes the kept file so that later tests, which expect no relay area files, do not find it.
    state::RemoveRelayAreaFile(file);
}

// A 0299 unit found in run mode on route 0 is refused with box 25009 right after identification,
// before any relay area is saved.
TEST(WizardRun, RunningOldUnitIsRefused) {
    WizardHarness h(Unit("03", "0299", "01", true));
    h.ToConnectPage();
    h.ConnectWithRoute(0);
    EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{20018, 25009}));
    EXPECT_EQ(h.wizard->relaysSaved, 0);
}

// Each case sets the strd01 values of a model 05 unit at 0321. These decide whether a caution box
// is asked or SHRS is sent, as the case names say.
TEST(WizardRun, SpecialVersionRangeBranches) {
    struct Case {
        const char* name;
        std::string strd01;
        std::vector<int> answersYes;
        std::vector<int> boxes;
        int caution;
        bool shrsSent;
    };
    const Case cases[] = {
        {"value2 3: SHRS", "00030000", {}, {20018, 20016}, 0, true},
        {"value2 1: caution", "00010000", {}, {20018, 20016, 25023}, 1, false},
        {"value2 2, value3 2: caution", "00020200", {}, {20018, 20016, 25024}, 1, false},
        {"value2 2, value3 1: SHRS", "00020100", {}, {20018, 20016}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig u = Unit("05", "0321", "01", false);
        // The eight-character string is what the simulated unit answers with for strd01; the cases
        // vary only its middle digits.
        u.strd01Values = c.strd01;
        WizardHarness h(u);
        h.ToConnectPage();
        h.ConnectWithRoute(1);
        EXPECT_EQ(h.ui.BoxTexts(), c.boxes);
        EXPECT_EQ(h.wizard->cautionAccepted, c.caution);
        bool shrs = false;
        // Looks through every frame the unit received for an SHRS command.
        for (const auto& f : h.unit->frames()) shrs = shrs || f.command == "SHRS";
        EXPECT_EQ(shrs, c.shrsSent);
        h.RunTimers();
        EXPECT_EQ(h.wizard->currentPage(), PAGE_VERUP);
        h.wizard->OnCommand(kFrameWindow, ID_NEXT);
        h.RunTimers();
        // An accepted caution ends with its own box instead of the plain success.
        EXPECT_EQ(h.ui.boxes.back().textId, c.caution ? 25025 : 20011);
        ExpectFinished(h);
    }
}

// Declining caution box 25023 leaves the unit out of update mode and the wizard on the connect
// page.
TEST(WizardRun, DecliningTheCautionStopsBeforeAnyChange) {
    SimConfig u = Unit("05", "0321", "01", false);
    u.strd01Values = "00010000";
    WizardHarness h(u);
    // The scripted operator answers box 25023 with No.
    h.ui.answers[25023] = {IDNO};
    h.ToConnectPage();
    h.ConnectWithRoute(1);
    EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{20018, 20016, 25023}));
    EXPECT_FALSE(h.unit->inUpdateMode());
    EXPECT_EQ(h.wizard->currentPage(), PAGE_CONNECT);
}

// The connect page learns no model code on this road; the status read after the restart tells
// whether the model needs the second image.
TEST(WizardRun, UnitFoundAgainInUpdateModeGoesStraightOn) {
    // Model 03 expects the second image after the restart; model 05 does not.
    const struct {
        const char* model;
        bool secondImage;
    } cases[] = {{"03", true}, {"05", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        SimConfig u = Unit(c.model, "0450", "01", false);
        // The unit starts already in update mode and answers with the given update sub-code.
        u.startInUpdateMode = true;
        u.updateSubCode = "0001";
        WizardHarness h(u);
        h.ToConnectPage();
        h.ConnectWithRoute(1);
        // No box appears at all: the connect bar goes straight to 100, and the port is the first
        // one listed.
        EXPECT_TRUE(h.ui.boxes.empty());
        EXPECT_EQ(h.ui.Progress(PAGE_CONNECT, ID_CONNECT_PROGRESS), 100);
        EXPECT_EQ(h.wizard->link.unitKind, 4);
        EXPECT_EQ(h.wizard->identifiedPort, h.portNames.front());
        // One tick moves on to the update page.
        EXPECT_TRUE(h.TickOnce());
        EXPECT_EQ(h.wizard->currentPage(), PAGE_VERUP);
        h.wizard->OnCommand(kFrameWindow, ID_NEXT);
        h.RunTimers();
        EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{20006, 20011}));
        // With no model code learned, the update page shows asterisks for the model.
        EXPECT_EQ((h.ui.texts[{PAGE_VERUP, ID_MODEL_TEXT}]), u"***");
        ExpectFinished(h);
        EXPECT_EQ(h.wizard->runOutcome(), RunOutcome::Completed);
        if (c.secondImage) {
            EXPECT_EQ(h.unit->secondImage(), std::string(h.secondImage.begin(), h.secondImage.end()));
            EXPECT_TRUE(h.unit->tokenAccepted());
        } else {
            EXPECT_TRUE(h.unit->secondImage().empty());
        }
    }
}

// A unit already at 0470, newer than the firmware carried, ends the wizard with box 25005 and
// IDCANCEL.
TEST(WizardRun, NewerFirmwareEndsTheWizardWithoutTouchingTheUnit) {
    WizardHarness h(Unit("03", "0470", "01", true));
    h.ToConnectPage();
    h.ConnectWithRoute(0);
    EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{25005}));
    EXPECT_TRUE(h.wizard->ended());
    EXPECT_EQ(h.ui.endResult, IDCANCEL);
    // RT and STRD00 are the only frames the unit may have received, so nothing but reads reached
    // it.
    for (const auto& f : h.unit->frames()) EXPECT_TRUE(f.command == "RT" || f.command == "STRD00") << f.command;
}

// Model 00 has no firmware here. The connect fails with box 25003 and the connect page must return
// to its idle state: route radio back to 0, buttons and Close enabled, animation shown instead of
// the bar, focus on Next, no timers, port closed.
TEST(WizardRun, FailedConnectRestoresTheIdleScreen) {
    WizardHarness h(Unit("00", "0450", "00", false));  // kind 2: no firmware for it
    h.ToConnectPage();
    h.ConnectWithRoute(1);
    EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{25003}));
    EXPECT_EQ(h.wizard->currentPage(), PAGE_CONNECT);
    EXPECT_EQ(h.ui.RadioIndex(PAGE_CONNECT, ID_MODE_CHECK_RADIO), 0);
    for (int id : {ID_BACK, ID_NEXT, IDCANCEL}) EXPECT_TRUE(h.ui.IsEnabled(kFrameWindow, id)) << id;
    for (int id : {ID_PORT_COMBO, ID_REFRESH, ID_MODE_CHECK_RADIO, ID_SKIP_CHECK_RADIO}) {
        EXPECT_TRUE(h.ui.IsEnabled(PAGE_CONNECT, id)) << id;
    }
    EXPECT_TRUE(h.ui.closeEnabled);
    EXPECT_TRUE(h.ui.IsShown(PAGE_CONNECT, ID_ANIMATION));
    EXPECT_FALSE(h.ui.IsShown(PAGE_CONNECT, ID_CONNECT_PROGRESS));
    EXPECT_EQ(h.ui.focus.second, ID_NEXT);
    EXPECT_TRUE(h.ui.timers.empty());
    EXPECT_FALSE(h.wizard->link.IsOpen());
}

// Three separate port problems, each in its own harness.
TEST(WizardRun, PortChoiceProblems) {
    {
        WizardHarness h(Unit("03", "0450", "01", false));
        // With no ports listed, the combo shows only placeholder text 20001, and Next and the
        // route radios are disabled. Connecting anyway gives box 25001.
        h.portNames.clear();
        h.descriptions.clear();
        h.ToConnectPage();
        EXPECT_EQ((h.ui.combos[{PAGE_CONNECT, ID_PORT_COMBO}]), (std::vector<std::u16string>{u"#20001"}));
        EXPECT_FALSE(h.ui.IsEnabled(kFrameWindow, ID_NEXT));
        EXPECT_FALSE(h.ui.IsEnabled(PAGE_CONNECT, ID_MODE_CHECK_RADIO));
        h.ConnectWithRoute(0);
        EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{25001}));
    }
    {
        WizardHarness h(Unit("03", "0450", "01", false));
        // A second port entry is listed beside the unit's own. Connecting on route 0 then gives
        // box 25017 before any frame reaches the unit.
        h.portNames.push_back(u"ttyACM9");
        h.descriptions.push_back(u"Korvantel E-Series CPU");
        h.ToConnectPage();
        h.ConnectWithRoute(0);
        EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{25017}));
        EXPECT_TRUE(h.unit->frames().empty());
    }
    {
        WizardHarness h(Unit("03", "0450", "01", false));
        // Opening the unit's port and taking an exclusive non-blocking flock holds it from outside
        // the wizard. openAttempts of 2 bounds the wizard's tries before box 25022 appears.
        const int holder = ::open(h.unit->slavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        h.wizard->link.openAttempts = 2;
        h.ToConnectPage();
        h.ConnectWithRoute(0);
        EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{25022}));
        ::close(holder);
    }
}

// A model 05 unit stays silent after the update. The operator answers Retry and then Cancel, so
// box 25011 shows twice and the wizard ends with the bar left at 90.
TEST(WizardRun, SilentUnitAfterTheUpdateAsksRetryTwice) {
    SimConfig u = Unit("05", "0450", "01", false);
    u.silentAfterUpdate = true;
    WizardHarness h(u);
    // Answers for one box are used in order, one per showing.
    h.ui.answers[25011] = {IDRETRY, IDCANCEL};
    h.RunToEnd(1);
    EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{20018, 20006, 25011, 25011}));
    EXPECT_TRUE(h.wizard->ended());
    EXPECT_EQ(h.ui.Progress(PAGE_VERUP, ID_VERUP_PROGRESS), 90);
    EXPECT_FALSE(h.wizard->link.IsOpen());
}

// Three faults during the update run. Each ends with box 25013 and IDCANCEL, the port closed and
// no staging file left.
TEST(WizardRun, FailuresOfTheUpdateRun) {
    struct Case {
        const char* name;
        SimConfig unit;
        std::vector<int> boxes;
    };
    SimConfig wrongVersion = Unit("05", "0450", "01", false);
    wrongVersion.wrongVersionAfterUpdate = true;
    SimConfig rejected = Unit("05", "0450", "01", false);
    rejected.rejectRawBlock = 1;
    SimConfig badToken = Unit("03", "0450", "01", false);
    badToken.rejectToken = true;
    const Case cases[] = {
        {"wrong version", wrongVersion, {20018, 20006, 25013}},
        {"rejected block", rejected, {20018, 20006, 25013}},
        {"rejected token", badToken, {20018, 20006, 25013}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WizardHarness h(c.unit);
        h.RunToEnd(1);
        EXPECT_EQ(h.ui.BoxTexts(), c.boxes);
        EXPECT_TRUE(h.wizard->ended());
        EXPECT_EQ(h.ui.endResult, IDCANCEL);
        EXPECT_FALSE(h.wizard->link.IsOpen());
        EXPECT_TRUE(StagingArea::FilePath().empty());
    }
}

TEST(WizardRun, FailedRestoreWithMatchingVersionIsReported) {
    SimConfig u = Unit("05", "0299", "01", false);
    // The unit answers WCCL with the configured fault. The version still matches, so box 25019
    // reports the failed restore and the finish page is still reached.
    u.errorReply = SimFault{"WCCL", 0, -1};
    WizardHarness h(u);
    h.RunToEnd(1);
    EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{20018, 20006, 25019}));
    EXPECT_EQ(h.wizard->currentPage(), PAGE_FINISH);
}

// Checks the first page as it starts, Back from the connect page, and Restart from the finish page
// followed by a second full pass.
TEST(Wizard, StartStateAndRestart) {
    WizardHarness h(Unit("05", "0450", "01", false));
    EXPECT_EQ(h.wizard->currentPage(), PAGE_PRESETUP);
    EXPECT_EQ(h.ui.visiblePage, PAGE_PRESETUP);
    EXPECT_TRUE(h.ui.IsShown(kFrameWindow, ID_NEXT));
    EXPECT_FALSE(h.ui.IsEnabled(kFrameWindow, ID_NEXT));
    EXPECT_TRUE(h.ui.IsEnabled(kFrameWindow, IDCANCEL));
    for (int id : {ID_BACK, ID_RESTART, IDOK}) EXPECT_FALSE(h.ui.IsShown(kFrameWindow, id)) << id;
    EXPECT_TRUE(h.ui.closeEnabled);
    EXPECT_EQ(h.ui.defaultButton, ID_NEXT);
    // The first page shows the carried versions through text 20004: 4.60 on one line and 1.60 on
    // the other.
    EXPECT_EQ((h.ui.texts[{PAGE_PRESETUP, ID_V4_VERSION}]), u"#20004|4.60");
    EXPECT_EQ((h.ui.texts[{PAGE_PRESETUP, ID_LC_VERSION}]), u"#20004|1.60");
    EXPECT_EQ((h.ui.links[{PAGE_PRESETUP, ID_MANUAL_LINK1}]), u"Hr5Cpu_V4_Manual_en.pdf");

    // Ticking enables Next; coming back from the connect page finds the box clear.
    h.ToConnectPage();
    EXPECT_EQ(h.wizard->currentPage(), PAGE_CONNECT);
    // Back returns to the first page with its confirm box cleared, so Next has to be earned again.
    h.wizard->OnCommand(kFrameWindow, ID_BACK);
    EXPECT_EQ(h.wizard->currentPage(), PAGE_PRESETUP);
    EXPECT_EQ(h.ui.CheckState(PAGE_PRESETUP, ID_PRESETUP_CONFIRM), BST_UNCHECKED);

    h.RunToEnd(1);
    ASSERT_EQ(h.wizard->currentPage(), PAGE_FINISH);
    // Restart resets the unit status, link, relay and caution state, and rebuilds the page
    // windows.
    h.wizard->OnCommand(kFrameWindow, ID_RESTART);
    EXPECT_EQ(h.wizard->currentPage(), PAGE_PRESETUP);
    EXPECT_EQ(h.wizard->unitStatus.versionText, u"****");
    // The new connect page lists the ports at once, so the port is the one listed now.
    EXPECT_EQ(h.wizard->selectedPort, h.portNames.front());
    EXPECT_EQ(h.wizard->link.unitKind, 0);
    EXPECT_EQ(h.wizard->relaysSaved, 0);
    EXPECT_EQ(h.wizard->cautionAccepted, 0);
    EXPECT_EQ(h.ui.CheckState(PAGE_PRESETUP, ID_PRESETUP_CONFIRM), BST_UNCHECKED);
    EXPECT_FALSE(h.ui.IsEnabled(kFrameWindow, ID_NEXT));
    // Fresh page windows: nothing of the last run is left on them.
    EXPECT_EQ(h.ui.texts.count({PAGE_VERUP, ID_STATUS_LINE}), 0u);
    EXPECT_EQ(h.ui.shown.count({PAGE_VERUP, ID_VERUP_PROGRESS}), 0u);
    EXPECT_EQ(h.ui.progress.count({PAGE_VERUP, ID_VERUP_PROGRESS}), 0u);
    EXPECT_EQ(h.ui.texts.count({PAGE_FINISH, ID_VERSION_LINE}), 0u);
    EXPECT_EQ(h.wizard->runOutcome(), RunOutcome::None);

    // A second pass runs from the start as the first did.
    h.ui.progressHistory.clear();
    h.RunToEnd(1);
    EXPECT_EQ(h.wizard->currentPage(), PAGE_FINISH);
    ASSERT_FALSE(h.ui.progressHistory.empty());
    EXPECT_EQ(h.ui.progressHistory.front(), 20);
    EXPECT_EQ(h.wizard->runOutcome(), RunOutcome::Completed);
}

// OnPageResult(0) ends the wizard with IDCANCEL, whether it is on the first page or the connect
// page.
TEST(Wizard, PageResultZeroEndsFromAnyPage) {
    for (int page : {PAGE_PRESETUP, PAGE_CONNECT}) {
        WizardHarness h(Unit("05", "0450", "01", false));
        if (page == PAGE_CONNECT) h.ToConnectPage();
        h.wizard->OnPageResult(0);
        EXPECT_TRUE(h.wizard->ended());
        EXPECT_EQ(h.ui.endResult, IDCANCEL);
    }
}

TEST(Wizard, SecondImageBarArithmetic) {
    EXPECT_EQ(SecondImageBarTarget(10, 50), 55);
    EXPECT_EQ(SecondImageBarTarget(10, 33), 39);
    EXPECT_EQ(SecondImageBarTarget(10, 1), 10);
    EXPECT_EQ(SecondImageBarTarget(10, 100), 100);
}

}  // namespace
}  // namespace hr5::wizard::test
