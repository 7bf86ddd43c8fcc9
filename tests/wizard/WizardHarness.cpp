/*
 * Builds a wizard wired to one simulated unit whose port is the only one listed, with shortened
 * link timings. It then offers the steps tests use to move the wizard: ticking the confirm box and
 * pressing Next, choosing a route, and firing page timers by hand. RunToEnd chains these through
 * the mode check and update pages, and stops early where the wizard ends or is on another page.
 */
#include "tests/wizard/WizardHarness.h"

#include <chrono>
#include <thread>

namespace hr5::wizard::test {

using namespace std::chrono_literals;

WizardHarness::WizardHarness(SimConfig config, std::u16string description)
    : unit(std::make_unique<SimulatedUnit>(config)) {
    const std::string path = unit->slavePath();
    // Widens the path byte by byte.
    portNames = {std::u16string(path.begin(), path.end())};
    descriptions = {std::move(description)};
    // The lambda reads the harness vectors each time ports are listed, so a test may change
    // portNames or descriptions before ToConnectPage.
    wizard = std::make_unique<Wizard>(ui, 0, Images(), [this](ControllerPorts& ports) {
        ports = {portNames, descriptions, places};
    });
    // The unit answers at once; only its silence is waited for, and briefly.
    wizard->link.replyRound = 20ms;
    wizard->link.replyWaitLimit = 200ms;
    wizard->link.interByteGap = 200ms;
    wizard->StartWizard();
}

void WizardHarness::ToConnectPage() {
    ui.SetCheckState(PAGE_PRESETUP, ID_PRESETUP_CONFIRM, BST_CHECKED);
    wizard->OnCommand(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
    wizard->OnCommand(kFrameWindow, ID_NEXT);
}

void WizardHarness::ConnectWithRoute(int route) {
    ui.SetRadioIndex(PAGE_CONNECT, ID_MODE_CHECK_RADIO, route);
    wizard->OnCommand(kFrameWindow, ID_NEXT);
}

bool WizardHarness::TickOnce() {
    if (ui.timers.empty() || wizard->ended()) return false;
    // Iterates over a copy because OnTimer may start or kill timers. Each timer is checked again,
    // so one killed earlier in the same pass does not fire.
    const auto running = ui.timers;
    for (const auto& entry : running) {
        const auto [window, id] = entry.first;
        if (ui.timers.count(entry.first) && !wizard->ended()) wizard->OnTimer(window, id);
    }
    return true;
}

int WizardHarness::RunTimers(int maxTicks) {
    int ticks = 0;
    while (ticks < maxTicks && TickOnce()) ++ticks;
    return ticks;
}

void WizardHarness::RunToEnd(int route) {
    ToConnectPage();
    ConnectWithRoute(route);
    RunTimers();
    if (wizard->ended()) return;
    if (wizard->currentPage() == PAGE_MODECHK) {
        ui.SetCheckState(PAGE_MODECHK, ID_MODECHK_CONFIRM, BST_CHECKED);
        wizard->OnCommand(PAGE_MODECHK, ID_MODECHK_CONFIRM);
        wizard->OnCommand(kFrameWindow, ID_NEXT);
    }
    if (wizard->currentPage() != PAGE_VERUP) return;
    wizard->OnCommand(kFrameWindow, ID_NEXT);
    RunTimers();
}

}  // namespace hr5::wizard::test
