/*
 * Walks the wizard through its pages by sending the page logic its commands and page results,
 * calling save after each screen. The two working layouts are staged directly on the operator
 * interface and undone before the tour moves on. Each save runs even after an earlier one failed,
 * since save comes before && ok, and the result is true only when all of them succeeded.
 */
#include "wizard/PageTour.h"

namespace hr5::wizard {

bool TourPages(Wizard& w, bool allPages, const std::function<bool(const std::string&)>& save) {
    OperatorInterface& ui = w.ui();
    bool ok = save("1-presetup");

    // Checking the box and reporting the click enables Next before it is pressed, as an operator
    // would.
    ui.SetCheckState(PAGE_PRESETUP, ID_PRESETUP_CONFIRM, BST_CHECKED);
    w.OnCommand(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
    w.OnCommand(kFrameWindow, ID_NEXT);
    ok = save("2-connect") && ok;
    if (!allPages) return ok;

    // The screen as the running sequence leaves it: the page's choices and the frame's buttons off.
    const int pageControls[] = {ID_PORT_COMBO, ID_REFRESH, ID_MODE_CHECK_RADIO, ID_SKIP_CHECK_RADIO};
    const int frameButtons[] = {ID_BACK, ID_NEXT, IDCANCEL};
    for (int id : pageControls) ui.EnableControl(PAGE_CONNECT, id, false);
    for (int id : frameButtons) ui.EnableControl(kFrameWindow, id, false);
    ui.EnableClose(false);
    w.connectPage.SetConnectLayout(true);
    ui.SetProgress(PAGE_CONNECT, ID_CONNECT_PROGRESS, 40);
    ok = save("2b-connect-connecting") && ok;
    w.connectPage.SetConnectLayout(false);
    for (int id : pageControls) ui.EnableControl(PAGE_CONNECT, id, true);
    for (int id : frameButtons) ui.EnableControl(kFrameWindow, id, true);
    ui.EnableClose(true);

    // A V4 unit as the connect sequence would have left it.
    w.unitStatus.modelCode = u"03";
    w.unitStatus.versionText = u"0450";
    w.link.unitKind = 4;
    w.OnPageResult(1);
    ok = save("3-modechk") && ok;
    w.OnPageResult(1);
    ok = save("4-verup") && ok;

    // Only the running update's look is staged; no transfer timer is started.
    ui.ShowControl(PAGE_VERUP, ID_VERUP_PROGRESS, true);
    ui.SetProgress(PAGE_VERUP, ID_VERUP_PROGRESS, 56);
    ui.SetText(PAGE_VERUP, ID_STATUS_LINE, ui.Text(20009));
    ui.EnableControl(kFrameWindow, ID_NEXT, false);
    ui.EnableControl(kFrameWindow, IDCANCEL, false);
    ok = save("4b-verup-running") && ok;

    w.OnPageResult(1);
    ok = save("5-finish") && ok;
    return ok;
}

}  // namespace hr5::wizard
