#pragma once
// A wizard wired to a simulated unit and a scripted operator, with the page timers driven by hand.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimulatedUnit.h"
#include "tests/support/TestFirmware.h"
#include "tests/wizard/ScriptedOperator.h"
#include "wizard/Wizard.h"

namespace hr5::wizard::test {

class WizardHarness : public hr5::test::TestFirmware {
public:
    explicit WizardHarness(SimConfig config, std::u16string description = u"ZEL PLC CPU Unit (simulated)");

    // Page 1 ticked and Next: the connect page is shown.
    void ToConnectPage();
    // Chooses the route and presses Next on the connect page (the connect sequence runs).
    void ConnectWithRoute(int route);
    // Ticks every running timer once, in id order; false when none runs.
    bool TickOnce();
    // Ticks until no timer runs, the wizard ended or maxTicks passed; the number of ticks.
    int RunTimers(int maxTicks = 400);
    // The whole road from the first page to the finish page (or wherever it stops).
    void RunToEnd(int route = 0);

    std::unique_ptr<SimulatedUnit> unit;
    ScriptedOperator ui;
    // What port discovery lists, index-aligned; places may be shorter (unknown).
    std::vector<std::u16string> portNames;
    std::vector<std::u16string> descriptions;
    std::vector<std::u16string> places;
    std::unique_ptr<Wizard> wizard;
};

}  // namespace hr5::wizard::test
