/*
 * Runs the wizard frame without window code. It holds the data the pages share, sets each page's
 * frame buttons from PageTable, moves between pages and routes the view's commands and timer ticks
 * to the page objects. Pages call back through OnPageResult to advance or end. RecordOutcome,
 * Interrupt and EndWizard settle how the run ended, and EndWizard closes the link and releases
 * port locks once. The relay-area methods keep areas read from a unit in a file until the
 * version-up page writes them back, and can take over a file an earlier run left at the same
 * place.
 */
#include "wizard/Wizard.h"

#include <iostream>

#include "link/PortDiscovery.h"
#include "model/ModelTables.h"
#include "model/TextCodec.h"
#include "state/RelayAreaStore.h"
#include "update/Staging.h"

namespace hr5::wizard {

// One row per page gives the state of its five frame buttons; Cancel's enabled state also decides
// the close box.
const std::array<PageRow, 5> PageTable{{
    {.page = PAGE_PRESETUP, .back = kHidden, .next = kGrayed, .cancel = kEnabled, .restart = kHidden, .ok = kHidden},
    {.page = PAGE_CONNECT, .back = kEnabled, .next = kEnabled, .cancel = kEnabled, .restart = kHidden, .ok = kHidden},
    {.page = PAGE_MODECHK, .back = kHidden, .next = kGrayed, .cancel = kEnabled, .restart = kHidden, .ok = kHidden},
    {.page = PAGE_VERUP, .back = kHidden, .next = kEnabled, .cancel = kEnabled, .restart = kHidden, .ok = kHidden},
    {.page = PAGE_FINISH, .back = kHidden, .next = kHidden, .cancel = kHidden, .restart = kEnabled, .ok = kEnabled},
}};

const PageRow& PageRowOf(int page) {
    for (const auto& row : PageTable) {
        if (row.page == page) return row;
    }
    // An unknown page id gets the pre-setup row.
    return PageTable[0];
}

Wizard::Wizard(OperatorInterface& ui, std::int32_t languageIndex, FirmwareImages firmware, PortFinder finder)
    : LanguageIndex(languageIndex),
      images(firmware),
      findPorts(finder ? std::move(finder) : PortFinder([this](ControllerPorts& ports) { FindReportingPorts(ports); })),
      preSetupPage(*this),
      connectPage(*this),
      modeChkPage(*this),
      verupPage(*this),
      finishPage(*this),
      ui_(ui) {
    // Notices go to standard error unless a view replaces notice.
    notice = [](const std::string& line) { std::cerr << line << "\n"; };
    ResetWizard();
}

void Wizard::FindReportingPorts(ControllerPorts& ports) {
    FindControllerPorts(ports);
    // A registry that cannot be read hides every unit registered there: said as the companion says
    // it, once until its reason changes (each refresh searches again).
    const std::string problem = PlatformPortsProblem();
    // A problem is told once until it changes. Because portsProblem_ is updated even when empty, a
    // problem that clears and comes back is told again.
    if (!problem.empty() && problem != portsProblem_ && notice) {
        notice("the registered ports cannot be read: " + ToUtf8(ShowableText(DeviceText(problem))));
    }
    portsProblem_ = problem;
}

void Wizard::ResetWizard() {
    // Images, runRecord and the relay-area file fields are left untouched, so a file not yet
    // written back survives a Restart.
    currentPage_ = PAGE_PRESETUP;
    link.Reset();
    unitStatus.modelCode.clear();
    unitStatus.versionText = u"****";
    unitStatus.runFlag = 0;
    unitSeries.clear();
    selectedPort.clear();
    identifiedPort.clear();
    identifiedPlace.clear();
    relaysSaved = 0;
    cautionAccepted = 0;
    unitChanged = false;
    portLocks.ReleaseAll();
    runOutcome_ = RunOutcome::None;
}

bool Wizard::Start(const std::optional<FirmwareImages>& given, const std::optional<std::filesystem::path>& directory,
                   const std::function<void(const ResourceMessage&)>& show) {
    // An ended wizard cannot be started again.
    if (ended_) return false;
    if (given) {
        images = *given;
    } else {
        const auto firmware = LoadFirmwareLibrary(directory ? directory : ExeDirectory());
        if (!firmware.ok) {
            if (show) show(firmware.message);
            if (!firmware.detail.empty() && notice) notice(firmware.detail);
            EndWizard(IDCANCEL);
            return false;
        }
        images = firmware.images;
        if (firmwareLoaded) firmwareLoaded(firmware.file, firmware.contents);
    }
    StartWizard();
    // StartWizard ends the wizard itself when the page windows cannot be created, hence the check
    // of ended_ after it.
    return !ended_;
}

void Wizard::StartWizard() {
    // Fresh page windows and fresh page state, as if the pages were created anew.
    connectPage.routeChoice = 0;
    connectPage.bar = 0;
    verupPage.bar = 0;
    verupPage.retryCount = 0;
    verupPage.retrying = 0;
    verupPage.restoreResult = RC_OK;
    if (!ui_.CreatePages()) {
        ui_.ShowBox(kFrameWindow, kPageCreationFailed);
        runOutcome_ = RunOutcome::Failed;
        EndWizard(IDCANCEL);
        return;
    }
    // Both pages are initialised before the first is shown; the connect page is shown only when
    // reached.
    preSetupPage.OnInitDialog();
    connectPage.OnInitDialog();
    ApplyPageRow(PAGE_PRESETUP);
    ShowPageWindow(PAGE_PRESETUP, true);
    ui_.SetDefaultButton(ID_NEXT);
    currentPage_ = PAGE_PRESETUP;
    ui_.Redraw();
}

void Wizard::ApplyPageRow(int page) {
    const PageRow& row = PageRowOf(page);
    ui_.ShowControl(kFrameWindow, ID_BACK, row.back.shown);
    ui_.EnableControl(kFrameWindow, ID_BACK, row.back.enabled);
    ui_.ShowControl(kFrameWindow, ID_NEXT, row.next.shown);
    ui_.EnableControl(kFrameWindow, ID_NEXT, row.next.enabled);
    ui_.ShowControl(kFrameWindow, ID_RESTART, row.restart.shown);
    ui_.EnableControl(kFrameWindow, ID_RESTART, row.restart.enabled);
    ui_.ShowControl(kFrameWindow, IDCANCEL, row.cancel.shown);
    ui_.EnableControl(kFrameWindow, IDCANCEL, row.cancel.enabled);
    ui_.ShowControl(kFrameWindow, IDOK, row.ok.shown);
    ui_.EnableControl(kFrameWindow, IDOK, row.ok.enabled);
    // The close box follows Cancel, so it is off on the finish page.
    ui_.EnableClose(row.cancel.enabled);
}

void Wizard::ShowPageWindow(int page, bool show) {
    ui_.ShowPage(page, show);
    // The pre-setup page has no show handler; OnInitDialog in StartWizard sets it up.
    switch (page) {
        case PAGE_CONNECT: connectPage.OnShowWindow(show); break;
        case PAGE_MODECHK: modeChkPage.OnShowWindow(show); break;
        case PAGE_VERUP: verupPage.OnShowWindow(show); break;
        case PAGE_FINISH: finishPage.OnShowWindow(show); break;
        default: break;
    }
}

void Wizard::GoToNextPage() {
    int next = PAGE_PRESETUP;
    switch (currentPage_) {
        case PAGE_PRESETUP: next = PAGE_CONNECT; break;
        case PAGE_CONNECT:
            // Radio index 1 skips the mode check and goes straight to version-up; any other index
            // goes through the mode check.
            connectPage.routeChoice = ui_.RadioIndex(PAGE_CONNECT, ID_MODE_CHECK_RADIO) == 1 ? 1 : 0;
            next = connectPage.routeChoice == 0 ? PAGE_MODECHK : PAGE_VERUP;
            break;
        case PAGE_MODECHK: next = PAGE_VERUP; break;
        case PAGE_VERUP: next = PAGE_FINISH; break;
        default: next = PAGE_PRESETUP; break;
    }
    // Only a current page whose id lies between PAGE_PRESETUP and PAGE_VERUP is hidden, so leaving
    // the finish page (which falls back to pre-setup) leaves it shown.
    const bool known = currentPage_ >= PAGE_PRESETUP && currentPage_ <= PAGE_VERUP;
    if (known) ShowPageWindow(currentPage_, false);
    ApplyPageRow(next);
    ShowPageWindow(next, true);
    // Next takes the focus on pre-setup and version-up; the finish page makes OK the default
    // button.
    if (next == PAGE_PRESETUP || next == PAGE_VERUP) ui_.Focus(kFrameWindow, ID_NEXT);
    if (next == PAGE_FINISH) {
        ui_.SetDefaultButton(IDOK);
        ui_.Focus(kFrameWindow, IDOK);
    }
    currentPage_ = next;
    ui_.Redraw();
}

void Wizard::GoToPreviousPage() {
    int previous = PAGE_PRESETUP;
    bool hide = true;
    switch (currentPage_) {
        case PAGE_PRESETUP: previous = PAGE_PRESETUP; break;
        case PAGE_CONNECT: previous = PAGE_PRESETUP; break;
        case PAGE_MODECHK: previous = PAGE_CONNECT; break;
        // Back from version-up goes to the mode check, whichever route led there.
        case PAGE_VERUP: previous = PAGE_MODECHK; break;
        default: hide = false; break;
    }
    if (hide) ShowPageWindow(currentPage_, false);
    ApplyPageRow(previous);
    if (previous == PAGE_PRESETUP || previous == PAGE_CONNECT || previous == PAGE_MODECHK) {
        ShowPageWindow(previous, true);
    }
    if (previous == PAGE_PRESETUP) ui_.Focus(kFrameWindow, ID_NEXT);
    currentPage_ = previous;
    ui_.Redraw();
}

void Wizard::OnNextClicked() {
    switch (currentPage_) {
        case PAGE_PRESETUP:
            // Unchecking the confirmation means a return to this page asks for it again.
            ui_.SetCheckState(PAGE_PRESETUP, ID_PRESETUP_CONFIRM, BST_UNCHECKED);
            GoToNextPage();
            break;
        // The connect and version-up pages decide themselves whether to move on; the other pages
        // advance at once.
        case PAGE_CONNECT: connectPage.OnNext(); break;
        case PAGE_VERUP: verupPage.OnNext(); break;
        default: GoToNextPage(); break;
    }
}

void Wizard::OnBackClicked() { GoToPreviousPage(); }

void Wizard::OnRestartClicked() {
    // Restart resets the frame data and builds fresh page windows, keeping the loaded images.
    ResetWizard();
    StartWizard();
}

void Wizard::OnPageResult(int wParam) {
    if (wParam != 0) {
        GoToNextPage();
    } else {
        EndWizard(IDCANCEL);
    }
}

void Wizard::EndWizard(int result) {
    // The guard makes a second end, such as Interrupt after a page has ended the wizard, do
    // nothing.
    if (ended_) return;
    ended_ = true;
    endResult_ = result;
    // Whatever step ends the run, the port is not left open, nor locked.
    link.Close();
    portLocks.ReleaseAll();
    ui_.EndWizard(result);
}

void Wizard::Interrupt() {
    if (ended_) return;
    // Written directly rather than through RecordOutcome, so it replaces any earlier outcome.
    runOutcome_ = RunOutcome::Interrupted;
    verupPage.transferring = false;
    link.Close();  // also closes a staged image that is still open
    // A relay-area file is left in place for a later run.
    StagingArea::Remove();
    EndWizard(IDCANCEL);
}

std::string Wizard::UnitStateNote() const {
    // Any other outcome, CompletedRelaysNotRestored included, gives the note once the unit was
    // changed.
    if (!unitChanged || runOutcome_ == RunOutcome::Completed) return {};
    return "The unit may have been stopped, be in update mode or hold part of the new firmware. "
           "Running the update again recovers it.";
}

bool Wizard::LockPort(std::u16string_view port) {
    const std::string device = UnitLink::DevicePathOf(port);
    if (device.empty()) return true;  // refused by the open, which says why
    // Only InUse counts as refused; any other lock result lets the run go on.
    return portLocks.Lock(device) != state::PortLocks::Result::InUse;
}

void Wizard::KeepRelayAreas() {
    state::RelayAreaRecord record;
    record.port = ToUtf8(selectedPort);
    record.place = ToUtf8(identifiedPlace);
    record.modelCode = ToUtf8(unitStatus.modelCode);
    record.model = ToUtf8(ModelName());
    record.version = ToUtf8(unitStatus.versionText);
    record.lArea = link.lAreaText;
    record.rArea = link.rAreaText;
    // Cleared first so it holds only this save's reason; relayAreaFile changes only when the save
    // returns a file.
    relayAreaProblem.clear();
    if (auto file = state::SaveRelayAreaFile(std::move(record), relayAreaProblem)) {
        relayAreaFile = state::PathText(*file);
    }
}

void Wizard::ForgetRelayAreas() {
    // Superseded files are removed only together with the file that replaced them.
    if (relayAreaFile.empty()) return;
    state::RemoveRelayAreaFile(state::PathFromText(relayAreaFile));
    relayAreaFile.clear();
    relayAreaModelCode.clear();
    for (const auto& file : supersededRelayAreaFiles) state::RemoveRelayAreaFile(state::PathFromText(file));
    supersededRelayAreaFiles.clear();
}

bool Wizard::TakeUnwrittenRelayAreas(std::u16string_view modelCode) {
    auto records = state::FindUnwrittenRelayAreas(ToUtf8(identifiedPlace), ToUtf8(selectedPort));
    if (records.empty()) return false;
    // The first record is taken as the oldest, in the order FindUnwrittenRelayAreas returns them.
    const state::RelayAreaRecord& oldest = records.front();
    // An empty modelCode accepts any file; on a mismatch the method returns false and the file
    // stays.
    if (!modelCode.empty() && oldest.modelCode != ToUtf8(modelCode)) {
        notice("relay areas of a unit of model " + oldest.modelCode + " at this place were never written back (" +
               state::PathText(oldest.file) + "); this unit is of model " + ToUtf8(modelCode) +
               ", so they are not written into it. The file stays.");
        return false;
    }
    link.lAreaText = oldest.lArea;
    link.rAreaText = oldest.rArea;
    relaysSaved = 1;
    relayAreaFile = state::PathText(oldest.file);
    relayAreaModelCode = oldest.modelCode;
    supersededRelayAreaFiles.clear();
    // Only later files of the same model are superseded: records of models A, A, B, with the
    // oldest of model A, give one superseded file.
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (records[i].modelCode == oldest.modelCode) supersededRelayAreaFiles.push_back(state::PathText(records[i].file));
    }
    std::string line = "taking the relay areas an earlier run kept (" + oldest.savedAt + ") from " + relayAreaFile +
                       " instead of reading them from the unit; they are written back after the update";
    if (!supersededRelayAreaFiles.empty()) {
        line += "; " + std::to_string(supersededRelayAreaFiles.size()) +
                " newer file(s) of this unit are removed with it once the areas are back";
    }
    notice(line);
    return true;
}

bool Wizard::RelayAreasFit(std::u16string_view modelCode) {
    // Nothing is checked when no file model was recorded or the unit gives none.
    if (relayAreaModelCode.empty() || modelCode.empty() || relayAreaModelCode == ToUtf8(modelCode)) return true;
    notice("the relay areas of " + relayAreaFile + " were read from a unit of model " + relayAreaModelCode +
           "; this unit is of model " + ToUtf8(modelCode) +
           ", so they are not written into it. The file stays for its own unit.");
    // The areas are dropped from memory and the file fields cleared, but the file itself stays on
    // disk.
    relaysSaved = 0;
    link.lAreaText.clear();
    link.rAreaText.clear();
    relayAreaFile.clear();
    relayAreaModelCode.clear();
    supersededRelayAreaFiles.clear();
    return false;
}

void Wizard::OnCommand(int window, int id) {
    // Input is ignored once ended and while the block loop pumps messages.
    if (ended_ || verupPage.transferring) return;
    if (StopRequested()) {
        Interrupt();
        return;
    }
    if (window == kFrameWindow) {
        switch (id) {
            case ID_NEXT: OnNextClicked(); break;
            case ID_BACK: OnBackClicked(); break;
            case ID_RESTART: OnRestartClicked(); break;
            case IDOK: EndWizard(IDOK); break;
            case IDCANCEL:
                // Leaving before anything was decided is the operator's choice.
                if (runOutcome_ == RunOutcome::None) runOutcome_ = RunOutcome::Declined;
                EndWizard(IDCANCEL);
                break;
            default: break;
        }
        return;
    }
    // Page controls are dispatched by window and control id; other ids are ignored.
    if (window == PAGE_PRESETUP && id == ID_PRESETUP_CONFIRM) preSetupPage.OnConfirmClicked();
    if (window == PAGE_CONNECT && id == ID_REFRESH) connectPage.RefreshPortList();
    if (window == PAGE_MODECHK && id == ID_MODECHK_CONFIRM) modeChkPage.OnConfirmClicked();
}

void Wizard::OnTimer(int window, int timerId) {
    if (ended_ || verupPage.transferring) return;
    if (StopRequested()) {
        Interrupt();
        return;
    }
    // Only the connect and version-up pages receive timer ticks.
    if (window == PAGE_CONNECT) connectPage.OnTimer(timerId);
    if (window == PAGE_VERUP) verupPage.OnTimer(timerId);
}

std::u16string Wizard::ModelName() const { return hr5::ModelName(unitStatus.modelCode); }
std::u16string Wizard::FirmwareSeries() const { return hr5::FirmwareSeries(link.unitKind); }
std::u16string Wizard::TargetVersion() const { return hr5::TargetVersion(link.unitKind); }

}  // namespace hr5::wizard
