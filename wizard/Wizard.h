#pragma once
// The wizard frame without windows: the data the pages hand on to each other, the page table and
// navigation, and the five pages' logic. A view (Qt, terminal, test) shows it through
// OperatorInterface and feeds back commands and timer ticks.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/UnitLink.h"
#include "protocol/StatusCommands.h"
#include "resources/ResourceLibraries.h"
#include "wizard/ConnectPage.h"
#include "wizard/Ids.h"
#include "wizard/OperatorInterface.h"
#include "wizard/SimplePages.h"
#include "wizard/VerupPage.h"

namespace hr5::wizard {

struct PageRow {
    int page;
    int backShow, backEnable;
    int nextShow, nextEnable;
    int cancelShow, cancelEnable;
    int restartShow, restartEnable;
    int okShow, okEnable;
};

extern const std::array<PageRow, 5> PageTable;
const PageRow& PageRowOf(int page);

// Fills the two index-aligned lists of controller ports.
using PortFinder = std::function<void(std::vector<std::u16string>& portNames,
                                      std::vector<std::u16string>& descriptions)>;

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
};

}  // namespace hr5::wizard
