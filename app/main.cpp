// The wizard program: one copy at a time, the language the libraries beside it offer, then the
// frame's modal run, which is the whole life of the tool.
#include <QApplication>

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

int main(int argc, char** argv) {
    // The wizard takes no arguments; --version alone is answered, before any window or lock, so that
    // it works without a display and beside a running copy.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Hr5Cpu_RizedovIdAvez %s\n", hr5::build::kVersion);
            return 0;
        }
    }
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
    {
        hr5::ui::CBaseDlg frame(languageIndex);
        frame.DoModal();
    }
    return 0;
}
