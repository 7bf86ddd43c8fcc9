// update: the wizard's pages driven from the terminal.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <span>
#include <string>
#include <vector>
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Json.h"
#include "cli/TerminalOperator.h"
#include "cli/Trace.h"
#include "cli/UpdateEvents.h"
#include "link/PortDiscovery.h"
#include "link/UnitLink.h"
#include "model/ModelTables.h"
#include "model/Sha256.h"
#include "model/TextCodec.h"
#include "model/VersionText.h"
#include "protocol/RelayAreas.h"
#include "protocol/StatusCommands.h"
#include "records/RunRecorder.h"
#include "resources/ResourceLibraries.h"
#include "state/PortLock.h"
#include "state/RelayAreaStore.h"
#include "wizard/Ids.h"
#include "wizard/StartUp.h"
#include "wizard/Wizard.h"
#include <hr5/BuildConfig.h>

namespace hr5::cli {

using namespace wizard;

namespace {

// A failure before the run starts: the message as the terminal shows it, and with --json one
// document on standard output, as the other commands give.
int FailBeforeRun(const Options& o, const std::string& shown, const std::string& message) {
    if (!o.json) {
        std::cout << shown << std::flush;
        return kExitFailure;
    }
    std::cerr << shown;
    std::cout << JsonFailure(message) << "\n";
    return kExitFailure;
}

// The text of a message printed as "== caption\ntext\n".
std::string MessageText(const std::string& shown) {
    std::string text = shown.substr(std::min(shown.size(), shown.find('\n') + 1));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

int Update(const Options& o) {
    std::ostringstream shown;
    auto library = OpenLanguage(o, shown);
    if (!library) return FailBeforeRun(o, shown.str(), MessageText(shown.str()));
    // A blank question must never be answered: a library without the texts is not used.
    if (const auto missing = MissingStrings(*library, kShownStringIds); !missing.empty()) {
        const std::string message = MissingStringsText(missing);
        std::cerr << "hr5cpu-vup: " << message << "\n";
        return FailBeforeRun(o, "", message);
    }
    const auto modeCheckDialog = library->Dialog(PAGE_MODECHK);
    std::vector<std::u16string> modeCheckTexts;
    std::u16string modeCheckConfirmation;
    if (modeCheckDialog) {
        for (const auto& item : modeCheckDialog->items) {
            if (item.title.kind != NameOrOrdinal::Kind::Text || item.title.text.empty()) continue;
            if (item.ClassName() == u"Static") modeCheckTexts.push_back(item.title.text);
            if (item.id == ID_MODECHK_CONFIRM) modeCheckConfirmation = WithoutMnemonics(item.title.text);
        }
    }
    if (!o.skipModeCheck && modeCheckTexts.empty()) {
        const std::string message = "the language library lacks the texts of the mode check page (dialog " +
                                    std::to_string(PAGE_MODECHK) + "); it is not used";
        std::cerr << "hr5cpu-vup: " << message << "\n";
        return FailBeforeRun(o, "", message);
    }
    const auto firmware = LoadFirmwareLibrary(LibraryDirectory(o));
    if (!firmware.ok) {
        PrintBox(&*library, firmware.message, shown);
        if (!firmware.detail.empty()) std::cerr << "hr5cpu-vup: " << ShowBytes(firmware.detail) << "\n";
        return FailBeforeRun(o, shown.str(), MessageText(shown.str()));
    }

    UpdateEvents events(std::cout);
    // Boxes go to standard output as text, or as events with --json (then the texts go to standard error).
    std::ostream& human = o.json ? std::cerr : std::cout;
    TerminalOperator ui(*library, std::cin, std::cout, std::cerr, o.yes, StandardErrorIsTerminal());
    if (o.json) ui.events = &events;
    if (const char* scale = std::getenv("HR5CPU_VUP_TIME_SCALE")) ui.timeScale = ParseTimeScale(scale).value_or(1.0);
    // Not the wizard's reporting finder: the registry's problem is told once, below.
    PortFinder finder = [](ControllerPorts& ports) { FindControllerPorts(ports); };
    if (!o.port.empty()) {
        // The port given is the one; the list only tells where it hangs, so that the unit is found
        // again there should it come back under another name.
        const std::u16string port = Wide(o.port);
        finder = [port](ControllerPorts& ports) { ports = {{port}, {port}, {PlaceOfNamedPort(port)}}; };
    }
    if (o.port.empty()) ReportPortRegistry();
    Wizard w(ui, ProbeLanguageLibrary(LibraryDirectory(o)), firmware.images, finder);
    if (o.json) w.phaseEntered = [&events](RunPhase phase) { events.Phase(PhaseName(phase)); };
    // Every run leaves its line in the update history, whatever its outcome.
    records::RunRecorder recorder(kProgramName);
    recorder.report = [](const std::string& note) { std::cerr << "hr5cpu-vup: " << ShowBytes(note) << "\n"; };
    recorder.SetFirmwareLibrary(firmware.file, firmware.contents);
    recorder.Attach(w);
    recorder.Begin();
    TraceFile trace;
    if (!StartTrace(o, trace, w.link)) {
        recorder.Close(kExitFailure);
        return kExitFailure;
    }
    // However the run ends: why the port would not open, if it did not, and a transcript that is
    // incomplete.
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } atEnd{[&] {
        ui.EndProgressLine();
        OpenFailureHint(w.link, w.selectedPort);
        ReportLockHolder(w.portLocks, w.selectedPort);
        if (!trace.Problem().empty()) std::cerr << "hr5cpu-vup: " << ShowBytes(trace.Problem()) << "\n";
        if (w.runOutcome() == RunOutcome::Interrupted) {
            std::cerr << "hr5cpu-vup: stopped by " << StopSignalName(gStopSignal) << "; the port is closed.";
            if (const std::string note = w.UnitStateNote(); !note.empty()) std::cerr << " " << note;
            std::cerr << "\n";
        }
        if (!w.relayAreaProblem.empty()) {
            std::cerr << "hr5cpu-vup: the relay areas could not be kept in a file: " << ShowBytes(w.relayAreaProblem)
                      << "\n";
        }
        ReportRelayAreaFile(w.relayAreaFile, w.selectedPort);
    }};
    w.stopRequested = [] { return gStopSignal != 0; };
    w.notice = [](const std::string& line) { std::cerr << "hr5cpu-vup: " << ShowBytes(line) << "\n"; };
    const int status = RunUpdate(o, w, ui, human, events, modeCheckTexts, modeCheckConfirmation);
    // The run's record, kept in the history and, with --json, the last event.
    const auto record = recorder.Close(status);
    if (o.json) events.Result(record ? *record : recorder.Snapshot(status));
    return status;
}

int RunUpdate(const Options& o, Wizard& w, TerminalOperator& ui, std::ostream& human, UpdateEvents& events,
              const std::vector<std::u16string>& modeCheckTexts, const std::u16string& modeCheckConfirmation) {
    // Every ending goes through here: a stop asked at a question or between pages ends the run now.
    const auto finish = [&](int status) {
        if (gStopSignal != 0) {
            w.Interrupt();
            return kExitInterrupted;
        }
        return status;
    };
    if (!o.port.empty()) {
        w.portNamed = true;
        w.findPortsAgain = [](ControllerPorts& ports) { FindControllerPorts(ports); };
    }
    w.StartWizard();
    auto runTimers = [&](int page) {
        while (!w.ended() && w.currentPage() == page && gStopSignal == 0 &&
               ui.RunNextTimer([&](int window, int id) { w.OnTimer(window, id); })) {
        }
    };

    // Pre-setup: starting the command is the operator's confirmation.
    ui.SetCheckState(PAGE_PRESETUP, ID_PRESETUP_CONFIRM, BST_CHECKED);
    w.OnCommand(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
    w.OnCommand(kFrameWindow, ID_NEXT);

    // Connect.
    ui.SetRadioIndex(PAGE_CONNECT, ID_MODE_CHECK_RADIO, o.skipModeCheck ? 1 : 0);
    w.OnCommand(kFrameWindow, ID_NEXT);
    if (!w.ended() && w.currentPage() == PAGE_CONNECT && ui.timers.empty()) {
        return finish(ExitStatusOf(w.runOutcome()));
    }
    runTimers(PAGE_CONNECT);
    if (w.ended()) {
        ui.EndProgressLine();
        return finish(ExitStatusOf(w.runOutcome()));
    }

    // Mode check.
    if (w.currentPage() == PAGE_MODECHK) {
        ui.EndProgressLine();
        for (const auto& text : modeCheckTexts) human << Show(text, true) << "\n";
        human << std::flush;
        // The check box's text is what the operator confirms.
        const bool confirmed = ui.Ask(modeCheckConfirmation);
        if (o.json) {
            std::vector<std::string> texts;
            for (const auto& text : modeCheckTexts) texts.push_back(Show(text, true));
            events.Question(texts, Show(modeCheckConfirmation), confirmed);
        }
        if (!confirmed) {
            w.RecordOutcome(RunOutcome::Declined);
            return finish(ExitStatusOf(w.runOutcome()));
        }
        ui.SetCheckState(PAGE_MODECHK, ID_MODECHK_CONFIRM, BST_CHECKED);
        w.OnCommand(PAGE_MODECHK, ID_MODECHK_CONFIRM);
        w.OnCommand(kFrameWindow, ID_NEXT);
    }
    if (w.currentPage() != PAGE_VERUP) return finish(kExitFailure);

    // Version-up.
    w.OnCommand(kFrameWindow, ID_NEXT);
    if (ui.timers.empty()) return finish(ExitStatusOf(w.runOutcome()));
    runTimers(PAGE_VERUP);
    ui.EndProgressLine();
    return finish(ExitStatusOf(w.runOutcome()));
}

}  // namespace hr5::cli
