#include "wizard/ConnectPage.h"

#include <algorithm>

#include "link/PortDiscovery.h"
#include "model/ModelTables.h"
#include "model/TextCodec.h"
#include "model/VersionText.h"
#include "protocol/RelayAreas.h"
#include "protocol/StatusCommands.h"
#include "update/Staging.h"
#include "update/UpdateModeRequest.h"
#include "wizard/Wizard.h"

namespace hr5::wizard {

namespace {
constexpr int kTimerPeriodMs = 500;
constexpr int kProgressStep = 10;
constexpr int kFullBar = 100;
constexpr long kSpecialRangeFirst = 0x320;
constexpr long kSpecialRangeLast = 0x322;

}  // namespace

std::u16string SeriesOfVersion(std::int32_t unitKind, std::u16string_view versionText) {
    if (unitKind == 1) return std::u16string(kSeriesLC);
    // The second character as one hex digit; anything else reads as 0.
    const long digit = versionText.size() > 1 ? WideToLongHex(versionText.substr(1, 1)) : 0;
    if (digit >= 4) return std::u16string(kSeriesV4);
    if (digit == 3) return std::u16string(kSeriesV3);
    if (digit == 2) return std::u16string(kSeriesV2);
    return std::u16string(kSeriesUnknown);
}

void ConnectPage::OnInitDialog() {
    comboEntries_.clear();
    RefreshPortList();
    routeChoice = 0;
    w_.ui().SetRadioIndex(PAGE_CONNECT, ID_MODE_CHECK_RADIO, routeChoice);
    SetConnectLayout(false);
}

void ConnectPage::OnShowWindow(bool show) {
    auto& ui = w_.ui();
    ui.EnableControl(PAGE_CONNECT, ID_PORT_COMBO, show);
    if (!show) return;
    RefreshPortList();
    ui.Focus(PAGE_CONNECT, ID_PORT_COMBO);
}

void ConnectPage::RefreshPortList() {
    auto& ui = w_.ui();
    const int current = ui.ComboSelection(PAGE_CONNECT, ID_PORT_COMBO);
    std::u16string keep;
    if (!comboEntries_.empty()) {
        if (current >= 0 && static_cast<std::size_t>(current) < comboEntries_.size()) keep = comboEntries_[current];
    } else {
        keep = ui.Text(20001);
    }

    ControllerPorts found{std::move(portNames), std::move(descriptions), std::move(places)};
    w_.findPorts(found);
    portNames = std::move(found.portNames);
    descriptions = std::move(found.descriptions);
    places = std::move(found.places);
    comboEntries_.clear();
    // The lists are index-aligned; a source that breaks that is cut to the shorter one (places that
    // are missing are unknown).
    const std::size_t count = std::min(portNames.size(), descriptions.size());
    portNames.resize(count);
    descriptions.resize(count);
    places.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        comboEntries_.push_back(descriptions[i] + u" (" + portNames[i] + u")");
    }
    if (count == 0) comboEntries_.push_back(ui.Text(20001));
    ui.SetComboEntries(PAGE_CONNECT, ID_PORT_COMBO, comboEntries_);

    int selected = 0;
    for (std::size_t i = 0; i < comboEntries_.size(); ++i) {
        if (comboEntries_[i] == keep) {
            selected = static_cast<int>(i);
            break;
        }
    }
    ui.SetComboSelection(PAGE_CONNECT, ID_PORT_COMBO, selected);

    const bool any = count > 0;
    w_.selectedPort = any ? portNames[static_cast<std::size_t>(selected)] : std::u16string();
    ui.EnableControl(PAGE_CONNECT, ID_MODE_CHECK_RADIO, any);
    ui.EnableControl(PAGE_CONNECT, ID_SKIP_CHECK_RADIO, any);
    ui.EnableControl(kFrameWindow, ID_NEXT, any);
}

void ConnectPage::SetConnectLayout(bool connecting) {
    auto& ui = w_.ui();
    for (int id : {ID_ANIMATION, ID_MODE_CHECK_RADIO, ID_SKIP_CHECK_RADIO, ID_CONNECT_STATIC1,
                   ID_CONNECT_STATIC2, ID_CONNECT_STATIC3}) {
        ui.ShowControl(PAGE_CONNECT, id, !connecting);
    }
    ui.ShowControl(PAGE_CONNECT, ID_CONNECTING_STATIC, connecting);
    ui.ShowControl(PAGE_CONNECT, ID_CONNECT_PROGRESS, connecting);
    SetBar(0);
}

void ConnectPage::SetBar(int position) {
    bar = position;
    w_.ui().SetProgress(PAGE_CONNECT, ID_CONNECT_PROGRESS, position);
}

bool ConnectPage::CheckPortSelection() {
    RefreshPortList();
    if (w_.selectedPort.empty()) {
        w_.RecordOutcome(RunOutcome::Failed);
        Box(C1);
        return false;
    }
    int controllers = 0;
    for (const auto& d : descriptions) {
        if (MatchesControllerPrefix(d)) ++controllers;
    }
    if (controllers > 1) {
        w_.RecordOutcome(RunOutcome::Failed);
        Box(C2);
        return false;
    }
    return true;
}

int ConnectPage::Box(const MessageBoxSpec& box, const std::vector<std::u16string>& args) {
    return w_.ui().ShowBox(PAGE_CONNECT, box, args);
}

void ConnectPage::StopProgressTimer() { w_.ui().StopTimer(PAGE_CONNECT, TIMER_CONNECT_PROGRESS); }

void ConnectPage::StartProgressTimer() {
    w_.ui().StartTimer(PAGE_CONNECT, TIMER_CONNECT_PROGRESS, kTimerPeriodMs);
}

bool ConnectPage::Fail(const MessageBoxSpec& box) {
    StopProgressTimer();
    w_.RecordOutcome(RunOutcome::Failed);
    Box(box);
    return false;
}

bool ConnectPage::Ask(int yes, const MessageBoxSpec& box, const std::vector<std::u16string>& args) {
    StopProgressTimer();
    if (Box(box, args) != yes) {
        w_.RecordOutcome(RunOutcome::Declined);
        return false;
    }
    StartProgressTimer();
    return true;
}

void ConnectPage::RememberIdentifiedUnit() {
    w_.identifiedPort = w_.selectedPort;
    w_.identifiedPlace.clear();
    for (std::size_t i = 0; i < portNames.size() && i < places.size(); ++i) {
        if (portNames[i] == w_.selectedPort) {
            w_.identifiedPlace = places[i];
            break;
        }
    }
}

bool ConnectPage::RunConnectSequence() {
    auto& ui = w_.ui();
    UnitLink& link = w_.link;

    // Nothing is known of a unit until it answers.
    w_.identifiedPort.clear();
    w_.identifiedPlace.clear();
    w_.runRecord = {};
    w_.runRecord.port = ToUtf8(w_.selectedPort);
    w_.EnterPhase(RunPhase::Identify);
    // An image a killed run left staged is of no use to anybody.
    StagingArea::RemoveLeftovers();

    // 1. The port, held for the whole run: another run must not come in while this one waits.
    ResultCode rc = w_.LockPort(w_.selectedPort) ? link.Open(w_.selectedPort) : RC_PORT_IN_USE;
    if (rc != RC_OK) {
        link.Close();
        w_.RecordOutcome(RunOutcome::Failed);
        Box(rc == RC_PORT_IN_USE ? C3 : C4);
        return false;
    }

    // 2. The screen while the sequence runs.
    for (int id : {ID_PORT_COMBO, ID_REFRESH, ID_MODE_CHECK_RADIO, ID_SKIP_CHECK_RADIO}) {
        ui.EnableControl(PAGE_CONNECT, id, false);
    }
    for (int id : {ID_BACK, ID_NEXT, IDCANCEL}) ui.EnableControl(kFrameWindow, id, false);
    ui.EnableClose(false);
    SetConnectLayout(true);
    StartProgressTimer();

    // 3. Identify the unit.
    RunStatus runStatus;
    rc = RequestRunStatus(link, runStatus);
    if (rc == RC_OK) {
        w_.unitStatus.runFlag = runStatus.runFlag;
        rc = ReadUnitStatus(link, w_.unitStatus);
    }
    link.Close();
    // The image goes only to the unit identified here, wherever it comes back.
    if (rc == RC_OK || rc == RC_UNIT_ERROR_42) {
        RememberIdentifiedUnit();
        w_.MarkStep(UnitStep::Identified);
    }
    if (rc == RC_UNIT_ERROR_42) {
        // The same unit, already in update mode: what was saved for it stays, in this run or in the file
        // of the run that left it so (its model is told only after the update).
        if (w_.relaysSaved == 0 && link.unitKind != 1) w_.TakeUnwrittenRelayAreas({});
        SetBar(kFullBar);
        return true;
    }
    if (rc == RC_UNIT_STATE_BAD) return Fail(C5);
    if (rc != RC_OK) return Fail(C6);
    // A unit identified anew: nothing saved for an earlier one applies to it.
    w_.cautionAccepted = 0;

    w_.runRecord.modelCode = ToUtf8(w_.unitStatus.modelCode);
    w_.runRecord.model = ToUtf8(w_.ModelName());
    w_.runRecord.versionBefore = ToUtf8(UnitVersionDisplay(w_.unitStatus.versionText));

    // 4. Series.
    const std::u16string series = w_.FirmwareSeries();
    if (series == kSeriesUnknown) return Fail(C7);

    // 5. The older series asks first.
    if (series == kSeriesV3 && !Ask(IDYES, C8, {TargetVersionDisplay(kTargetV3)})) return false;

    // 6. Versions.
    const std::u16string target = w_.TargetVersion();
    w_.runRecord.target = ToUtf8(TargetVersionDisplay(target));
    const long unitNumber = UnitVersionNumber(w_.unitStatus.versionText);
    const long targetNumber = TargetVersionNumber(target);
    if (targetNumber < unitNumber) {
        StopProgressTimer();
        w_.RecordOutcome(RunOutcome::NothingToDo);
        Box(C9);
        w_.OnPageResult(0);
        return true;
    }

    // 7. Confirmation before any change to the unit.
    if (!Ask(IDOK, C10,
             {w_.ModelName(), UnitVersionDisplay(w_.unitStatus.versionText), TargetVersionDisplay(target)})) {
        return false;
    }

    if (w_.StopRequested()) return false;

    // 8. The special version range.
    if (link.unitKind != 1 && unitNumber >= kSpecialRangeFirst && unitNumber <= kSpecialRangeLast) {
        if (!Ask(IDYES, C11)) return false;
        w_.EnterPhase(RunPhase::Prepare);
        UnitStatusEx statusEx;
        rc = link.Open(w_.selectedPort);
        if (rc == RC_OK) rc = ReadUnitStatusEx(link, statusEx);
        link.Close();
        if (rc != RC_OK) return Fail(C16);
        const MessageBoxSpec* caution = nullptr;
        if (statusEx.value2 == 1) caution = &C12;
        if (statusEx.value2 == 2 && statusEx.value3 == 2) caution = &C13;
        if (caution != nullptr) {
            if (!Ask(IDYES, *caution)) return false;
            w_.cautionAccepted = 1;
        }
        if (w_.cautionAccepted == 0) {
            w_.unitChanged = true;
            rc = link.Open(w_.selectedPort);
            if (rc == RC_OK) rc = SendShrsRequest(link);
            link.Close();
            if (rc != RC_OK) return Fail(C16);
            w_.MarkStep(UnitStep::Prepared);
        }
    }

    // 9. The series the unit's own version belongs to.
    w_.unitSeries = SeriesOfVersion(link.unitKind, w_.unitStatus.versionText);

    // 10. Relay areas of the oldest series are saved around the update. Areas an interrupted run kept
    // for this unit come first: the unit may hold half of them written back, or run newer firmware.
    const bool oldestSeries = w_.unitSeries == kSeriesV2;
    if (oldestSeries && w_.unitStatus.runFlag == 1) return Fail(C14);
    if (link.unitKind != 1 && w_.TakeUnwrittenRelayAreas(w_.unitStatus.modelCode)) {
        // From the file, which stays until they are back in the unit.
    } else if (oldestSeries) {
        rc = link.Open(w_.selectedPort);
        if (rc == RC_OK) rc = ReadRelayAreas(link);
        link.Close();
        if (rc != RC_OK) {
            w_.relaysSaved = 0;
            return Fail(C16);
        }
        w_.relaysSaved = 1;
        // From here the areas must survive whatever ends the run.
        w_.KeepRelayAreas();
    } else {
        // Never write back areas that were not read from this unit.
        w_.relaysSaved = 0;
        link.lAreaText.clear();
        link.rAreaText.clear();
    }

    if (w_.StopRequested()) return false;

    // 11. A running unit is stopped first.
    if (w_.unitSeries != kSeriesV2 && w_.unitStatus.runFlag == 1) {
        if (!Ask(IDYES, C15)) return false;
        if (w_.StopRequested()) return false;
        w_.unitChanged = true;
        rc = link.Open(w_.selectedPort);
        if (rc == RC_OK) rc = SwitchMode(link);
        link.Close();
        if (rc != RC_OK) return Fail(C16);
        w_.MarkStep(UnitStep::Stopped);
    }

    // 12. Update mode.
    if (w_.StopRequested()) return false;
    w_.EnterPhase(RunPhase::UpdateMode);
    w_.unitChanged = true;
    rc = link.Open(w_.selectedPort);
    if (rc == RC_OK) rc = RequestUpdateMode(link, w_.unitSeries, target);
    link.Close();
    if (rc != RC_OK) return Fail(C16);
    w_.MarkStep(UnitStep::UpdateModeRequested);
    return true;
}

void ConnectPage::OnNext() {
    auto& ui = w_.ui();
    routeChoice = ui.RadioIndex(PAGE_CONNECT, ID_MODE_CHECK_RADIO) == 1 ? 1 : 0;
    w_.RecordOutcome(RunOutcome::None);  // a new attempt
    const int selection = ui.ComboSelection(PAGE_CONNECT, ID_PORT_COMBO);
    // A selection that indexes no listed port counts as no port.
    w_.selectedPort = selection >= 0 && static_cast<std::size_t>(selection) < portNames.size()
                          ? portNames[static_cast<std::size_t>(selection)]
                          : std::u16string();
    if (!CheckPortSelection()) return;
    if (RunConnectSequence()) return;
    // Nothing runs on this unit until the next attempt; a stop asked meanwhile ends the run here.
    w_.portLocks.ReleaseAll();
    if (w_.StopRequested()) {
        w_.Interrupt();
        return;
    }
    if (w_.ended()) return;
    SetConnectLayout(false);
    routeChoice = 0;
    ui.SetRadioIndex(PAGE_CONNECT, ID_MODE_CHECK_RADIO, 0);
    for (int id : {ID_PORT_COMBO, ID_REFRESH, ID_MODE_CHECK_RADIO, ID_SKIP_CHECK_RADIO}) {
        ui.EnableControl(PAGE_CONNECT, id, true);
    }
    for (int id : {ID_BACK, ID_NEXT, IDCANCEL}) ui.EnableControl(kFrameWindow, id, true);
    ui.EnableClose(true);
    ui.Focus(kFrameWindow, ID_NEXT);
}

void ConnectPage::OnTimer(int timerId) {
    if (timerId != TIMER_CONNECT_PROGRESS) return;
    if (bar < kFullBar) {
        SetBar(bar + kProgressStep);
        return;
    }
    StopProgressTimer();
    w_.OnPageResult(1);
}

}  // namespace hr5::wizard
