// The wizard program: one copy at a time, the language the libraries beside it offer, then the
// frame's modal run, which is the whole life of the tool.
#include <QApplication>
#include <QTimer>

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "app/SingleInstance.h"
#include "resources/ResourceLibraries.h"
#include "ui/BaseDlg.h"
#include "ui/DialogControls.h"
#include "wizard/Ids.h"

#include <hr5/BuildConfig.h>

namespace {

volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void OnStopSignal(int signal) { gStopSignal = signal; }

// The run is stopped between two exchanges with the unit: the pages look at the flag there, and a
// poll ends the run once no command handler is under way. A question open at that moment is
// closed (its negative answer), so that the run reaches such a point.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void StopOnSignals(hr5::ui::CBaseDlg& frame, QTimer& poll) {
    frame.Logic().stopRequested = [] { return gStopSignal != 0; };
    QObject::connect(&poll, &QTimer::timeout, [&frame] {
        if (gStopSignal == 0) return;
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &frame) {
            modal->close();
            return;
        }
        if (!frame.Logic().verupPage.transferring) frame.Logic().Interrupt();
    });
    poll.start(200);
}

// What the operator must know when the frame is gone: a stop and what the unit may be in, and relay
// areas that are still only in their file.
int ReportEnd(const hr5::wizard::Wizard& logic) {
    const std::string name = hr5::app::ProgramName();
    if (gStopSignal != 0) {
        std::cerr << name << ": stopped by signal " << gStopSignal << "; the port is closed.";
        if (const std::string note = logic.UnitStateNote(); !note.empty()) std::cerr << " " << note;
        std::cerr << "\n";
    }
    if (!logic.relayAreaProblem.empty()) {
        std::cerr << name << ": the relay areas could not be kept in a file: " << logic.relayAreaProblem << "\n";
    }
    if (!logic.relayAreaFile.empty()) {
        std::cerr << name << ": the relay areas read from the unit were not written back; they are kept in\n  "
                  << logic.relayAreaFile
                  << "\nWrite them back, once the unit answers again, with:\n  hr5cpu-vup relay-areas restore '"
                  << logic.relayAreaFile << "'\n";
    }
    return gStopSignal != 0 ? 6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The wizard takes no arguments; --version alone is answered, before any window or lock, so that
    // it works without a display and beside a running copy.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Hr5Cpu_RizedovIdAvez %s\n", hr5::build::kVersion);
            return 0;
        }
    }
    // From the start: a signal that comes early is taken up once the frame runs.
    CatchStopSignals();
    // Taken before anything is shown, so that a second copy ends without a trace. A lock that cannot
    // be had at all is another matter: said, and the run fails.
    std::string problem;
    auto guard = hr5::app::SingleInstanceGuard::Acquire(hr5::app::ProgramName(), &problem);
    if (!guard) {
        if (problem.empty()) return 0;
        std::cerr << hr5::app::ProgramName() << ": cannot take the lock that keeps one copy running: " << problem
                  << "\n";
        return 1;
    }

    QApplication application(argc, argv);
    // Named as the framework expects; nothing is stored under it.
    QCoreApplication::setOrganizationName(QStringLiteral("Korvantel-QR TARV Control"));

    const hr5::LanguageIndex languageIndex = hr5::ProbeLanguageLibrary();
    if (languageIndex >= hr5::kLanguageNotFound) {
        hr5::ui::ShowMessageBox(nullptr, hr5::ui::ToQ(hr5::kLanguageNotFoundText), QString(), hr5::wizard::MB_OK);
        return 0;
    }
    hr5::ui::CBaseDlg frame(languageIndex);
    frame.Logic().notice = [](const std::string& line) {
        std::cerr << hr5::app::ProgramName() << ": " << line << "\n";
    };
    QTimer stopPoll;
    StopOnSignals(frame, stopPoll);
    frame.DoModal();
    return ReportEnd(frame.Logic());
}
