// Start-up of the wizard to its first page on the screen (offscreen platform), against the start-up
// of a program that shows an empty Qt dialog: each a fresh process of this program, timed from its
// spawn until it has shown its window and ended, alternating, median of several runs. The wizard's
// time includes loading the language and firmware libraries beside the program.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/PrivateRuntime.h"
#include "ui/BaseDlg.h"
#include "wizard/Ids.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int ShowEmptyDialog(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.resize(500, 380);
    dialog.show();
    QApplication::processEvents();
    return dialog.isVisible() ? 0 : 1;
}

int ShowWizard(int argc, char** argv) {
    QApplication app(argc, argv);
    hr5::ui::CBaseDlg::Options options;
    options.findPorts = [](hr5::ControllerPorts& ports) { ports = {}; };
    hr5::ui::CBaseDlg frame(0, nullptr, options);
    if (!frame.IsCreated() || !frame.OnInitDialog()) return 1;
    frame.show();
    QApplication::processEvents();
    const auto* page = frame.Page(hr5::wizard::PAGE_PRESETUP);
    return page && page->isVisible() ? 0 : 1;
}

// Seconds from spawning this program with `mode` to its end; negative when it failed.
double Run(const char* mode) {
    char self[] = "/proc/self/exe";
    std::string modeText = mode;
    char* args[] = {self, modeText.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const hr5::test::PrivateRuntimeFolder runtime;  // the wizard's single-instance lock
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc > 1 && std::strcmp(argv[1], "--empty") == 0) return ShowEmptyDialog(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--wizard") == 0) return ShowWizard(argc, argv);

    constexpr int kRuns = 11;
    std::vector<double> empty, wizard;
    Run("--empty");  // warm the file cache for both
    if (Run("--wizard") < 0) {
        std::printf("wizard start-up: the wizard did not start (sample libraries beside the program?)\n");
        return 1;
    }
    for (int i = 0; i < kRuns; ++i) {
        empty.push_back(Run("--empty"));
        wizard.push_back(Run("--wizard"));
    }
    const double e = Median(empty);
    const double w = Median(wizard);
    std::printf("start-up to the first window, median of %d: wizard %.1f ms, empty dialog %.1f ms, ratio %.2fx"
                " (goal <= 1.5x)\n", kRuns, w * 1e3, e * 1e3, w / e);
    return 0;
}
