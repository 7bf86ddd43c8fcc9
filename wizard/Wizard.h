#pragma once
// The wizard frame without windows: the data the pages hand on to each other, the page table and
// navigation, and the five pages' logic. A view (Qt, terminal, test) shows it through
// OperatorInterface and feeds back commands and timer ticks.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/PortDiscovery.h"
#include "link/UnitLink.h"
#include "protocol/StatusCommands.h"
#include "resources/ResourceLibraries.h"
#include "wizard/ConnectPage.h"
#include "wizard/Ids.h"
#include "wizard/OperatorInterface.h"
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
};

class Wizard {
public:
    Wizard(OperatorInterface& ui, std::int32_t languageIndex, FirmwareImages images,
           PortFinder findPorts = {});
    Wizard(const Wizard&) = delete;
    Wizard& operator=(const Wizard&) = delete;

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

    std::u16string ModelName() const;
    std::u16string FirmwareSeries() const;
    std::u16string TargetVersion() const;

    OperatorInterface& ui() { return ui_; }
    int currentPage() const { return currentPage_; }
    bool ended() const { return ended_; }
    int endResult() const { return endResult_; }
    RunOutcome runOutcome() const { return runOutcome_; }
    void RecordOutcome(RunOutcome outcome) { runOutcome_ = outcome; }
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
};

}  // namespace hr5::wizard
