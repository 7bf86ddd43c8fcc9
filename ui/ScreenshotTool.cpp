// Writes a PNG of every wizard page, as the sample libraries beside the program lay them out:
//   hr5-ui-screenshots <output folder>
// English for every page (and the two working layouts), Japanese and German for the first two.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "ui/BaseDlg.h"
#include "wizard/Ids.h"
#include "wizard/PageTour.h"

namespace {

using namespace hr5::wizard;

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform cannot fix a window's size and says so for every frame.
void Messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QStringLiteral("propagateSizeHints"))) return;
    defaultHandler(type, context, message);
}

bool Save(hr5::ui::CBaseDlg& frame, const QDir& dir, const QString& name) {
    QApplication::processEvents();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool ok = frame.grab().save(path);
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "cannot write", qPrintable(path));
    return ok;
}

bool Shoot(hr5::LanguageIndex language, const QString& suffix, bool allPages, const QDir& dir) {
    hr5::ui::CBaseDlg::Options options;
    // A listed controller port, so the connect page shows its working state; nothing is opened.
    options.findPorts = [](hr5::ControllerPorts& ports) { ports = {{u"ttyACM0"}, {u"ZEL PLC CPU Unit"}, {}}; };
    hr5::ui::CBaseDlg frame(language, nullptr, options);
    if (!frame.IsCreated() || !frame.OnInitDialog()) {
        std::fprintf(stderr, "the wizard for language %d cannot be built\n", language);
        return false;
    }
    frame.show();
    return TourPages(frame.Logic(), allPages,
                     [&](const std::string& name) { return Save(frame, dir, QString::fromStdString(name) + suffix); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    defaultHandler = qInstallMessageHandler(Messages);
    QApplication application(argc, argv);
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = Shoot(0, QStringLiteral("-en"), true, dir);
    ok = Shoot(1, QStringLiteral("-ja"), false, dir) && ok;
    ok = Shoot(7, QStringLiteral("-de"), false, dir) && ok;
    return ok ? 0 : 1;
}
