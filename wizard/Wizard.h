#pragma once
// The wizard frame without windows: the data the pages hand on to each other, the page table and
// navigation, and the five pages' logic. A view (Qt, terminal, test) shows it through
// OperatorInterface and feeds back commands and timer ticks.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/PortDiscovery.h"
#include "link/UnitLink.h"
#include "protocol/StatusCommands.h"
#include "resources/ResourceLibraries.h"
#include "state/PortLock.h"
#include "wizard/ConnectPage.h"
#include "wizard/Ids.h"
#include "wizard/OperatorInterface.h"
#include "wizard/RunRecord.h"
#include "wizard/SimplePages.h"
#include "wizard/VerupPage.h"

namespace hr5::wizard {

// How a frame button looks on a page: hidden, shown but grayed, or shown and enabled.
struct ButtonState {
    bool shown;
    bool enabled;
};
inline constexpr ButtonState kHidden{false, false};
inline constexpr ButtonState kGrayed{true, false};
inline constexpr ButtonState kEnabled{true, true};

struct PageRow {
    int page;
    ButtonState back, next, cancel, restart, ok;
};

extern const std::array<PageRow, 5> PageTable;
const PageRow& PageRowOf(int page);

// Fills the index-aligned lists of controller ports: names, descriptions, places.
using PortFinder = std::function<void(ControllerPorts& ports)>;

// How a run ended, recorded where the page logic decides it.
enum class RunOutcome {
    None,                        // not decided (yet)
    Completed,                   // the unit carries the new firmware
    CompletedRelaysNotRestored,  // completed, but the saved relay areas were not written back
    NothingToDo,                 // the unit already carries newer firmware
    Declined,                    // the operator answered a question no, or cancelled
    Failed,
    Interrupted,                 // stopped by a signal between two exchanges
};

class Wizard {
public:
    Wizard(OperatorInterface& ui, std::int32_t languageIndex, FirmwareImages images,
           PortFinder findPorts = {});
    Wizard(const Wizard&) = delete;
    Wizard& operator=(const Wizard&) = delete;

    // A frame's start: the images given (tests), else those of the firmware library in `directory`
    // (beside the program when unset), told to firmwareLoaded; then StartWizard. A library that
    // cannot be used is shown (`show` with its message), its reason told to notice, and the wizard
    // ended. False when the wizard has ended.
    bool Start(const std::optional<FirmwareImages>& given, const std::optional<std::filesystem::path>& directory,
               const std::function<void(const ResourceMessage&)>& show);
    // The frame's start once the firmware library is in place: fresh page windows, first page.
    void StartWizard();
    void ResetWizard();

    // Commands from the view: buttons, check boxes, links (window, control id).
    void OnCommand(int window, int id);
    void OnTimer(int window, int timerId);
    // WM_USER+100 / WM_USER+101: 1 = next page, 0 = end the wizard.
    void OnPageResult(int wParam);

    void OnNextClicked();
    void OnBackClicked();
    void OnRestartClicked();
    void GoToNextPage();
    void GoToPreviousPage();
    void ApplyPageRow(int page);

    // A stop asked from outside (a signal): the pages look at it between exchanges and leave the
    // rest to Interrupt, which the view calls once it is back at the top of its loop.
    bool StopRequested() const { return stopRequested && stopRequested(); }
    // Ends the run at once: port closed, staging folder removed, run-long locks released; a relay-area
    // file is kept. Records RunOutcome::Interrupted.
    void Interrupt();
    // What the unit may be in after a run that did not complete, for the operator (English; the
    // libraries have no text for it). Empty when the unit was not changed.
    std::string UnitStateNote() const;

    // The run-long lock on a port the run talks to. False when another run holds it (holder in
    // portLocks.holderPid).
    bool LockPort(std::u16string_view port);
    // Keeps the relay areas just read in a file until they are written back; a file that cannot
    // be written is noted in relayAreaProblem and the run goes on (the areas are still in memory).
    void KeepRelayAreas();
    // The areas went back into the unit: their file is no longer needed.
    void ForgetRelayAreas();
    // Areas an interrupted run kept for the identified unit, taken instead of reading the unit (which
    // may hold half of them written back): the oldest file at its place, never a unit's of another
    // model (`modelCode`, empty where the unit has not told it). False when none is taken.
    bool TakeUnwrittenRelayAreas(std::u16string_view modelCode);
    // Areas taken from a file go only into a unit of the file's model; otherwise they are dropped from
    // the run (the file stays for its own unit) and the operator is told. False when dropped.
    bool RelayAreasFit(std::u16string_view modelCode);

    // The system's controller ports (the default finder); a registered-ports folder that cannot be
    // read is told to notice.
    void FindReportingPorts(ControllerPorts& ports);

    std::u16string ModelName() const;
    std::u16string FirmwareSeries() const;
    std::u16string TargetVersion() const;

    OperatorInterface& ui() { return ui_; }
    int currentPage() const { return currentPage_; }
    bool ended() const { return ended_; }
    int endResult() const { return endResult_; }
    RunOutcome runOutcome() const { return runOutcome_; }
    // A run stopped by a signal stays so, whatever the pages decide on their way out.
    void RecordOutcome(RunOutcome outcome) {
        if (runOutcome_ != RunOutcome::Interrupted) runOutcome_ = outcome;
    }
    // The unit the connect sequence identified, as the version-up page looks for it again.
    IdentifiedUnit identifiedUnit() const { return {identifiedPort, identifiedPlace, portNamed}; }

    // Frame data the pages share.
    std::int32_t LanguageIndex;
    UnitLink link;
    UnitStatus unitStatus;
    std::u16string unitSeries;
    std::u16string selectedPort;
    std::int32_t relaysSaved = 0;
    std::int32_t cautionAccepted = 0;
    FirmwareImages images;
    PortFinder findPorts;       // the connect page's list
    PortFinder findPortsAgain;  // the version-up page's second search (the same unless set)
    // Set when the connect sequence identifies a unit: its port and where that port hangs.
    std::u16string identifiedPort;
    std::u16string identifiedPlace;
    // The operator named the port (the companion's --port): no other port stands in for it.
    bool portNamed = false;

    std::function<bool()> stopRequested;
    // Told each stage the run enters (the companion's --json events).
    std::function<void(RunPhase)> phaseEntered;
    // What this run did to its unit; started afresh by each connect sequence.
    RunRecord runRecord;
    void EnterPhase(RunPhase phase) {
        if (phaseEntered) phaseEntered(phase);
    }
    // Told each point where the unit's state changed (the run's journal follows it).
    std::function<void(UnitStep)> stepMarked;
    void MarkStep(UnitStep step) {
        runRecord.lastStep = step;
        if (stepMarked) stepMarked(step);
    }
    // Set once the run sent the unit a command that changes its state (stop, update mode, image).
    bool unitChanged = false;
    // A run that has changed its unit and not come to its end: the session must not end under it
    // (the system is asked to wait, where it lets itself be asked).
    bool ChangingUnit() const { return unitChanged && !ended_ && runOutcome_ == RunOutcome::None; }
    // Told the firmware library the images come from (the update history names it).
    std::function<void(const std::filesystem::path&, std::span<const std::uint8_t>)> firmwareLoaded;
    state::PortLocks portLocks;
    // Relay areas read and not written back yet: their file (kept across Restart), and why a file
    // could not be written.
    std::string relayAreaFile;
    std::string relayAreaProblem;
    // Of a file taken from an earlier run: the model it was read from, and the newer files of the same
    // unit, superseded by it and removed with it.
    std::string relayAreaModelCode;
    std::vector<std::string> supersededRelayAreaFiles;
    // A line for the operator that the libraries have no text for; standard error unless set.
    std::function<void(const std::string&)> notice;

    PreSetupPage preSetupPage;
    ConnectPage connectPage;
    ModeCheckPage modeChkPage;
    VerupPage verupPage;
    FinishPage finishPage;

private:
    void ShowPageWindow(int page, bool show);
    void EndWizard(int result);

    OperatorInterface& ui_;
    int currentPage_ = PAGE_PRESETUP;
    bool ended_ = false;
    int endResult_ = 0;
    RunOutcome runOutcome_ = RunOutcome::None;
    std::string portsProblem_;  // the last one told
};

}  // namespace hr5::wizard
