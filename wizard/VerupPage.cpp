/*
 * Drives the firmware update from the version-up page's Next. Each stage runs in a one-second
 * timer callback and arms the next timer, so the view's loop runs between exchanges. The chain
 * goes from finding the port again and the operator's confirmation, through the main image, a
 * timed restart wait and status polling with retries, to writing back saved relay areas and a
 * version check. It may then stage and send a second image before finishing. The bar field is both
 * the progress display and the state that the wait, poll and transfer steps test.
 */
#include "wizard/VerupPage.h"

#include "link/PortDiscovery.h"
#include "model/ModelTables.h"
#include "model/Sha256.h"
#include "model/TextCodec.h"
#include "model/VersionText.h"
#include "protocol/RelayAreas.h"
#include "protocol/StatusCommands.h"
#include "update/FirmwareTransfer.h"
#include "update/RawImage.h"
#include "update/Staging.h"
#include "wizard/Wizard.h"

namespace hr5::wizard {

namespace {
// Every step is armed for one second; the restart wait's length follows from it.
constexpr int kStepPeriodMs = 1000;
}

// Scales the writer's percent into the bar's span above base, rounding down: base 10 and percent
// 99 give 10 + 8910/100 = 99.
int SecondImageBarTarget(int base, int percent) { return base + percent * (100 - base) / 100; }

void VerupPage::SetBar(int position) {
    // Kept in step with the control because the timer steps read bar, not the view, to decide when
    // a stage is done.
    bar = position;
    w_.ui().SetProgress(PAGE_VERUP, ID_VERUP_PROGRESS, position);
}

void VerupPage::SetStatus(int stringId) {
    auto& ui = w_.ui();
    ui.SetText(PAGE_VERUP, ID_STATUS_LINE, ui.Text(stringId));
}

void VerupPage::EndWithBox(const MessageBoxSpec& box) {
    // RecordOutcome leaves an Interrupted outcome in place.
    w_.RecordOutcome(RunOutcome::Failed);
    // Relay areas that could not be written back are lost with the run: say so before it ends.
    if (restoreResult != RC_OK) w_.ui().ShowBox(PAGE_VERUP, F1);
    w_.ui().ShowBox(PAGE_VERUP, box);
    w_.OnPageResult(0);
}

void VerupPage::OnShowWindow(bool show) {
    // Only a page coming into view is filled; hiding it changes nothing.
    if (!show) return;
    auto& ui = w_.ui();
    ui.SetText(PAGE_VERUP, ID_MODEL_TEXT, w_.ModelName());
    ui.SetText(PAGE_VERUP, ID_NOTE_TEXT, ui.Text(20017));
    ui.SetText(PAGE_VERUP, ID_VERSION_LINE,
               ui.Text(20005, {UnitVersionDisplay(w_.unitStatus.versionText),
                               TargetVersionDisplay(w_.TargetVersion())}));
    SetStatus(20007);
}

void VerupPage::OnNext() {
    // The unit may have come back under another name while in update mode; look for it again, but
    // never take another unit for it.
    ControllerPorts listed;
    (w_.findPortsAgain ? w_.findPortsAgain : w_.findPorts)(listed);
    const UpdatePort found = ChooseUpdatePort(listed, w_.identifiedUnit());
    switch (found.choice) {
        case UpdatePortChoice::AtPlace:
        case UpdatePortChoice::SamePort:
        case UpdatePortChoice::OnlyPort:
            // The unit may be back under another name: that one is held for the run as well.
            if (!w_.LockPort(listed.portNames[found.index])) {
                // A port another run holds leaves the page with Next still enabled, so the
                // operator can press it again.
                w_.RecordOutcome(RunOutcome::Failed);
                w_.ui().MessageBox(PAGE_VERUP, 25022, 25002, 0x30, {});
                return;
            }
            w_.selectedPort = listed.portNames[found.index];
            break;
        // Keep leaves selectedPort as the connect page set it.
        case UpdatePortChoice::Keep: break;
        case UpdatePortChoice::NameTaken:
            // Another unit holds the identified port's name now: nothing is sent, Next stays.
            w_.RecordOutcome(RunOutcome::Failed);
            w_.ui().ShowBox(PAGE_VERUP, kUpdatePortTaken);
            return;
    }
    StartUpdate();
}

int VerupPage::StartUpdate() {
    auto& ui = w_.ui();
    // A no records Declined and keeps the page with Next enabled, so the run can still be started
    // later.
    if (ui.ShowBox(PAGE_VERUP, Q1) == IDNO) {
        w_.RecordOutcome(RunOutcome::Declined);
        return 1;
    }
    // Clears a Failed left by an earlier Next whose port search failed.
    w_.RecordOutcome(RunOutcome::None);  // the run is on
    // From here the page is left only by ending the wizard or by moving on to the finish page.
    ui.EnableControl(kFrameWindow, ID_NEXT, false);
    ui.EnableControl(kFrameWindow, IDCANCEL, false);
    ui.EnableClose(false);
    ui.ShowControl(PAGE_VERUP, ID_VERUP_PROGRESS, true);
    SetBar(20);
    SetStatus(20008);
    ui.StartTimer(PAGE_VERUP, TIMER_SEND_IMAGE, kStepPeriodMs);
    return 1;
}

void VerupPage::OnTimer(int timerId) {
    auto& ui = w_.ui();
    switch (timerId) {
        case TIMER_SEND_IMAGE:
            // One-shot steps stop their timer first so each runs once; TIMER_WAIT and TIMER_VERIFY
            // repeat until they stop themselves.
            ui.StopTimer(PAGE_VERUP, TIMER_SEND_IMAGE);
            SendFirmwareImage();
            break;
        case TIMER_WAIT_START:
            ui.StopTimer(PAGE_VERUP, TIMER_WAIT_START);
            w_.EnterPhase(RunPhase::RestartWait);
            SetStatus(20009);
            SetBar(40);
            ui.StartTimer(PAGE_VERUP, TIMER_WAIT, kStepPeriodMs);
            break;
        case TIMER_WAIT:
            // From 40 the bar climbs 2 per tick and reaches 80 after 20 ticks. The 21st tick
            // starts polling, giving the unit roughly 21 seconds to restart.
            if (bar < 80) {
                SetBar(bar + 2);
            } else {
                ui.StopTimer(PAGE_VERUP, TIMER_WAIT);
                w_.EnterPhase(RunPhase::StatusPolling);
                SetStatus(20010);
                SetBar(80);
                ui.StartTimer(PAGE_VERUP, TIMER_VERIFY, kStepPeriodMs);
            }
            break;
        case TIMER_VERIFY: VerifyUpdate(); break;
        case TIMER_STAGE:
            ui.StopTimer(PAGE_VERUP, TIMER_STAGE);
            StageSecondImage();
            break;
        case TIMER_TRANSFER:
            ui.StopTimer(PAGE_VERUP, TIMER_TRANSFER);
            // The same timer comes back after a successful transfer with bar at 100, which routes
            // it to FinishUpdate.
            if (bar < 100) {
                TransferSecondImage();
            } else {
                FinishUpdate();
            }
            break;
        default: break;
    }
}

void VerupPage::SendFirmwareImage() {
    const std::u16string series = w_.FirmwareSeries();
    const std::uint8_t* image = nullptr;
    std::uint32_t size = 0;
    // The series follows the link's unit kind; any series without an image is refused before the
    // port is opened.
    if (series == kSeriesV4) {
        image = w_.images.imageV4;
        size = w_.images.imageV4Size;
    } else if (series == kSeriesV3) {
        image = w_.images.imageV3;
        size = w_.images.imageV3Size;
    } else if (series == kSeriesLC) {
        image = w_.images.imageLC;
        size = w_.images.imageLCSize;
    } else {
        w_.RecordOutcome(RunOutcome::Failed);
        w_.ui().ShowBox(PAGE_VERUP, V1);
        w_.OnPageResult(0);
        return;
    }
    UnitLink& link = w_.link;
    w_.EnterPhase(RunPhase::MainImage);
    // Set before the open, so a write that fails partway still counts as a changed unit for
    // UnitStateNote and ChangingUnit.
    w_.unitChanged = true;
    ResultCode rc = link.Open(w_.selectedPort);
    if (rc == RC_OK) rc = WriteRawImage(link, image, size);
    link.Close();
    if (rc != RC_OK) {
        EndWithBox(V2);
        return;
    }
    // The image is recorded only after a successful write.
    w_.runRecord.images.push_back({ToUtf8(series), size, Sha256Hex({image, size})});
    w_.MarkStep(UnitStep::MainImageSent);
    SetBar(30);
    w_.ui().StartTimer(PAGE_VERUP, TIMER_WAIT_START, kStepPeriodMs);
}

void VerupPage::VerifyUpdate() {
    auto& ui = w_.ui();
    UnitLink& link = w_.link;
    UnitStatus checkStatus;
    ResultCode rc = link.Open(w_.selectedPort);
    if (rc == RC_OK) {
        rc = ReadUnitStatus(link, checkStatus);
        link.Close();
    }
    const bool answered = rc == RC_OK;
    if (answered) {
        SetBar(100);
        retryCount = 0;
        retrying = 0;
    } else if (bar < 90) {
        SetBar(bar + 1);
        return;
    } else if (retrying == 1 && retryCount < 10) {
        ++retryCount;
        return;
    }
    ui.StopTimer(PAGE_VERUP, TIMER_VERIFY);
    // Both counters are cleared on every decision, so a later Retry counts from zero.
    retryCount = 0;
    retrying = 0;

    if (!answered) {
        if (ui.ShowBox(PAGE_VERUP, V3) == IDRETRY) {
            // Retry polls again with retrying set; any other answer ends the wizard.
            retrying = 1;
            ui.StartTimer(PAGE_VERUP, TIMER_VERIFY, kStepPeriodMs);
        } else {
            w_.RecordOutcome(RunOutcome::Failed);  // the unit did not come back
            w_.OnPageResult(0);
        }
        return;
    }

    w_.MarkStep(UnitStep::Restarted);
    w_.runRecord.versionAfter = ToUtf8(UnitVersionDisplay(checkStatus.versionText));
    // The model fields are taken from the restarted unit only when the connect sequence left them
    // empty.
    if (w_.runRecord.modelCode.empty()) {
        w_.runRecord.modelCode = ToUtf8(checkStatus.modelCode);
        w_.runRecord.model = ToUtf8(ModelName(checkStatus.modelCode));
    }

    // EndWithBox and FinishUpdate read the restore result set here.
    restoreResult = RC_OK;
    // Areas go back only when saved and their file's model fits; the file is forgotten only after
    // a successful write.
    if (w_.relaysSaved == 1 && w_.RelayAreasFit(checkStatus.modelCode)) {
        w_.EnterPhase(RunPhase::RelayRestore);
        restoreResult = link.Open(w_.selectedPort);
        if (restoreResult == RC_OK) restoreResult = WriteRelayAreas(link);
        link.Close();
        if (restoreResult == RC_OK) {
            w_.MarkStep(UnitStep::RelayAreasWritten);
            w_.ForgetRelayAreas();
        }
    }

    std::u16string target;
    // Dots are stripped before comparing: 1.2.3 becomes 123, which must equal the unit's version
    // text.
    for (char16_t c : w_.TargetVersion()) {
        if (c != u'.') target.push_back(c);
    }
    if (checkStatus.versionText != target) {
        // A restore failure just above is reported by EndWithBox before this box.
        EndWithBox(V4);
        return;
    }

    // A unit found in update mode told the connect page no model code; the one it reports now decides.
    const std::u16string& modelCode =
        w_.unitStatus.modelCode.empty() ? checkStatus.modelCode : w_.unitStatus.modelCode;
    // For a second image the bar restarts at 0, and staging follows one second later.
    if (NeedsSecondImage(modelCode) == 1) {
        SetStatus(20014);
        SetBar(0);
        ui.StartTimer(PAGE_VERUP, TIMER_STAGE, kStepPeriodMs);
    } else {
        FinishUpdate();
    }
}

void VerupPage::StageSecondImage() {
    w_.EnterPhase(RunPhase::SecondImage);
    SetStatus(20015);
    if (StageFirmwareImage(w_.images.secondImage, w_.images.secondImageSize) != RC_OK) {
        EndWithBox(V5);
        return;
    }
    SetBar(10);
    w_.ui().StartTimer(PAGE_VERUP, TIMER_TRANSFER, kStepPeriodMs);
}

void VerupPage::TransferSecondImage() {
    auto& ui = w_.ui();
    UnitLink& link = w_.link;
    SetStatus(20015);
    ResultCode rc = link.Open(w_.selectedPort);
    if (rc == RC_OK) {
        // base holds the bar's start so every block's target is scaled from the same point.
        const int base = bar;
        int percent = 0;
        // Block numbers start at 1; the loop ends only when WriteFirmwareBlock sets percent to 100
        // or more, or returns an error.
        std::uint16_t n = 0;
        // While this is set, the wizard ignores the commands and ticks that PumpMessages delivers.
        transferring = true;
        while (percent < 100) {
            // Returns without recording an outcome; Interrupt, called by the view, records it.
            if (w_.StopRequested()) {
                // Between two blocks: the driver ends the run (port, staged file) from here.
                transferring = false;
                link.Close();
                StagingArea::Remove();
                return;
            }
            ++n;
            rc = WriteFirmwareBlock(link, n, percent);
            if (rc != RC_OK) break;
            const int target = SecondImageBarTarget(base, percent);
            // The bar only moves forward, and the view is pumped only when it moved.
            if (bar < target) {
                SetBar(target);
                ui.PumpMessages();
            }
        }
        transferring = false;
        link.Close();
    } else {
        // The block writer never opened the staged file: remove it here.
        StagingArea::Remove();
    }
    if (rc != RC_OK) {
        EndWithBox(V6);
        return;
    }
    w_.runRecord.images.push_back(
        {"second", w_.images.secondImageSize, Sha256Hex({w_.images.secondImage, w_.images.secondImageSize})});
    w_.MarkStep(UnitStep::SecondImageSent);
    SetBar(100);
    // The timer comes back with bar at 100 and goes to FinishUpdate.
    ui.StartTimer(PAGE_VERUP, TIMER_TRANSFER, kStepPeriodMs);
}

void VerupPage::FinishUpdate() {
    auto& ui = w_.ui();
    w_.EnterPhase(RunPhase::Finish);
    // Completion with unrestored relay areas is its own outcome, and F1 then replaces the usual
    // closing box.
    w_.RecordOutcome(restoreResult != RC_OK ? RunOutcome::CompletedRelaysNotRestored : RunOutcome::Completed);
    if (restoreResult != RC_OK) {
        ui.ShowBox(PAGE_VERUP, F1);
    } else if (w_.cautionAccepted == 1) {
        ui.ShowBox(PAGE_VERUP, F2);
    } else {
        ui.ShowBox(PAGE_VERUP, F3);
    }
    w_.OnPageResult(1);
}

}  // namespace hr5::wizard
