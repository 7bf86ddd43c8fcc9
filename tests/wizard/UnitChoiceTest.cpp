// The version-up page writes only into the unit the connect page identified, wherever that unit is
// listed by then; and every run says how it ended.
#include <gtest/gtest.h>

#include "tests/wizard/WizardHarness.h"
#include "update/Staging.h"

namespace hr5::wizard::test {
namespace {

using namespace std::chrono_literals;

SimConfig QuickUnit(std::string model = "05", std::string version = "0450") {
    SimConfig c;
    c.modelCode = std::move(model);
    c.versionText = std::move(version);
    c.runMode = false;
    c.rebootTime = 0ms;
    return c;
}

std::u16string Wide(const std::string& path) { return {path.begin(), path.end()}; }

// From the first page to the version-up page by the second route; the unit is in update mode then.
void ToVerupPage(WizardHarness& h) {
    h.ToConnectPage();
    h.ConnectWithRoute(1);
    h.RunTimers();
    ASSERT_EQ(h.wizard->currentPage(), PAGE_VERUP);
    ASSERT_TRUE(h.unit->inUpdateMode());
}

TEST(UpdateTarget, ASecondUnitAppearingBeforeNextIsNeverWritten) {
    const struct {
        const char* name;
        std::vector<std::u16string> places;  // of the identified unit's port, as listed
        std::u16string secondPlace;
        bool reenumerates;                   // the identified unit comes back under another name
    } cases[] = {
        {"no places known", {}, u"", false},
        {"each at its place", {u"/devices/usb1/1-2"}, u"/devices/usb1/1-3", false},
        {"identified unit back at its place under another name", {u"/devices/usb1/1-2"}, u"/devices/usb1/1-3",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig config = QuickUnit();
        config.reenumerate = c.reenumerates;
        WizardHarness h(config);
        h.places = c.places;
        const std::u16string identified = h.portNames.front();
        ToVerupPage(h);
        EXPECT_EQ(h.wizard->identifiedPort, identified);
        if (c.reenumerates) {
            // Discovery lists the unit under its new name only.
            ASSERT_NE(Wide(h.unit->slavePath()), identified);
            h.portNames.front() = Wide(h.unit->slavePath());
            h.descriptions.front() = u"ZELQA PLC CPU Unit (simulated, update mode)";
        }
        // Another unit is plugged in and listed first, under a prefix the search tries first.
        SimulatedUnit second(QuickUnit("03"));
        h.portNames.insert(h.portNames.begin(), Wide(second.slavePath()));
        h.descriptions.insert(h.descriptions.begin(), u"Korvantel E CPU Unit");
        if (!c.places.empty()) h.places.insert(h.places.begin(), c.secondPlace);

        h.wizard->OnCommand(kFrameWindow, ID_NEXT);
        h.RunTimers();
        EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{20018, 20006, 20011}));
        EXPECT_EQ(h.wizard->currentPage(), PAGE_FINISH);
        EXPECT_EQ(h.wizard->selectedPort, h.portNames.back());
        EXPECT_EQ(h.unit->versionText(), "0460");
        EXPECT_FALSE(h.unit->mainImage().empty());
        EXPECT_EQ(second.bytesReceived(), 0u);
        EXPECT_EQ(h.wizard->runOutcome(), RunOutcome::Completed);
    }
}

// The unit back under another name is held for the run as well: refused while another run holds
// that name, locked while the run goes on, released at its end.
TEST(UpdateTarget, ThePortTheUnitComesBackUnderIsLockedToo) {
    SimConfig config = QuickUnit();
    config.reenumerate = true;
    WizardHarness h(config);
    h.places = {u"/devices/usb1/1-2"};
    ToVerupPage(h);
    const std::string moved = h.unit->slavePath();
    h.portNames.front() = Wide(moved);
    const std::size_t received = h.unit->bytesReceived();

    auto other = std::make_unique<state::PortLocks>();
    ASSERT_EQ(other->Lock(moved), state::PortLocks::Result::Locked);
    h.wizard->OnCommand(kFrameWindow, ID_NEXT);
    EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{20018, 25022}));
    EXPECT_EQ(h.unit->bytesReceived(), received);
    EXPECT_EQ(h.wizard->runOutcome(), RunOutcome::Failed);

    other.reset();
    h.wizard->OnCommand(kFrameWindow, ID_NEXT);
    state::PortLocks probe;
    EXPECT_EQ(probe.Lock(moved), state::PortLocks::Result::InUse);
    h.RunTimers();
    EXPECT_EQ(h.wizard->runOutcome(), RunOutcome::Completed);
    h.wizard->OnCommand(kFrameWindow, IDOK);
    EXPECT_EQ(probe.Lock(moved), state::PortLocks::Result::Locked);
}

// The identified port's name listed at another place than the unit's: another unit holds it now.
TEST(UpdateTarget, APortNameTakenByAUnitElsewhereStopsBeforeAnythingIsSent) {
    WizardHarness h(QuickUnit());
    h.places = {u"/devices/usb1/1-2"};
    ToVerupPage(h);
    const std::size_t received = h.unit->bytesReceived();
    h.places = {u"/devices/usb1/1-4"};
    h.wizard->OnCommand(kFrameWindow, ID_NEXT);
    EXPECT_EQ(h.ui.BoxTexts(), (std::vector<int>{20018, 25017}));
    EXPECT_TRUE(h.ui.timers.empty());
    EXPECT_EQ(h.wizard->currentPage(), PAGE_VERUP);
    EXPECT_TRUE(h.ui.IsEnabled(kFrameWindow, ID_NEXT));
    EXPECT_EQ(h.unit->bytesReceived(), received);
    EXPECT_EQ(h.wizard->runOutcome(), RunOutcome::Failed);

    // The other unit gone and ours listed again: Next goes on with it.
    h.places = {u"/devices/usb1/1-2"};
    h.wizard->OnCommand(kFrameWindow, ID_NEXT);
    h.RunTimers();
    EXPECT_EQ(h.wizard->currentPage(), PAGE_FINISH);
    EXPECT_EQ(h.wizard->runOutcome(), RunOutcome::Completed);
}

TEST(RunOutcome, IsRecordedWhereTheRunEnds) {
    SimConfig restoreFails = QuickUnit("05", "0299");
    restoreFails.errorReply = SimFault{"WCCL", 0, -1};
    SimConfig rejected = QuickUnit();
    rejected.rejectRawBlock = 0;
    SimConfig silent = QuickUnit();
    silent.silentAfterUpdate = true;
    SimConfig caution = QuickUnit("05", "0321");
    caution.strd01Values = "00010000";
    SimConfig unsupported = QuickUnit("00");
    unsupported.extCode = "00";  // kind 2: no firmware for it
    const struct {
        const char* name;
        SimConfig unit;
        std::map<int, std::vector<int>> answers;
        RunOutcome outcome;
    } cases[] = {
        {"completed", QuickUnit(), {}, RunOutcome::Completed},
        {"completed with the caution box", caution, {}, RunOutcome::Completed},
        {"relay areas not written back", restoreFails, {}, RunOutcome::CompletedRelaysNotRestored},
        {"newer firmware", QuickUnit("05", "0470"), {}, RunOutcome::NothingToDo},
        {"confirmation declined", QuickUnit(), {{20018, {IDCANCEL}}}, RunOutcome::Declined},
        {"start of the run declined", QuickUnit(), {{20006, {IDNO}}}, RunOutcome::Declined},
        {"unit not supported", unsupported, {}, RunOutcome::Failed},
        {"main image rejected", rejected, {}, RunOutcome::Failed},
        {"no answer after the restart, cancelled", silent, {{25011, {IDCANCEL}}}, RunOutcome::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WizardHarness h(c.unit);
        h.ui.answers = c.answers;
        EXPECT_EQ(h.wizard->runOutcome(), RunOutcome::None);
        h.RunToEnd(1);
        EXPECT_EQ(h.wizard->runOutcome(), c.outcome);
    }
}

TEST(RunOutcome, CancelBeforeAnythingIsDecidedIsDeclined) {
    WizardHarness h(QuickUnit());
    h.ToConnectPage();
    h.ConnectWithRoute(0);
    h.RunTimers();
    ASSERT_EQ(h.wizard->currentPage(), PAGE_MODECHK);
    h.wizard->OnCommand(kFrameWindow, IDCANCEL);
    EXPECT_TRUE(h.wizard->ended());
    EXPECT_EQ(h.wizard->runOutcome(), RunOutcome::Declined);
}

// The page logic counts its bars itself: without them in the layout the pages still move on.
TEST(ProgressBars, ALayoutWithoutThemStillFinishesTheRun) {
    WizardHarness h(QuickUnit("03"));
    h.ui.withoutBars = true;
    h.RunToEnd(0);
    ASSERT_EQ(h.wizard->currentPage(), PAGE_FINISH) << ::testing::PrintToString(h.ui.BoxTexts());
    EXPECT_TRUE(h.ui.progressHistory.empty());
    EXPECT_EQ(h.wizard->verupPage.bar, 100);
    EXPECT_FALSE(h.unit->secondImage().empty());
    EXPECT_TRUE(StagingArea::FilePath().empty());
}

}  // namespace
}  // namespace hr5::wizard::test
