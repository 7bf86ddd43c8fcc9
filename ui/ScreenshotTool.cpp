// Writes a PNG of every wizard page, as the sample libraries beside the program lay them out:
//   hr5-ui-screenshots <output folder>
// English for every page (and the two working layouts), Japanese and German for the first two.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "ui/BaseDlg.h"
#include "wizard/Ids.h"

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
    Wizard& w = frame.Logic();
    bool ok = Save(frame, dir, QStringLiteral("1-presetup") + suffix);

    frame.SetCheckState(PAGE_PRESETUP, ID_PRESETUP_CONFIRM, BST_CHECKED);
    w.OnCommand(PAGE_PRESETUP, ID_PRESETUP_CONFIRM);
    w.OnCommand(kFrameWindow, ID_NEXT);
    ok = Save(frame, dir, QStringLiteral("2-connect") + suffix) && ok;
    if (!allPages) return ok;

    // The screen as the running sequence leaves it: the page's choices and the frame's buttons off.
    const int pageControls[] = {ID_PORT_COMBO, ID_REFRESH, ID_MODE_CHECK_RADIO, ID_SKIP_CHECK_RADIO};
    const int frameButtons[] = {ID_BACK, ID_NEXT, IDCANCEL};
    for (int id : pageControls) frame.EnableControl(PAGE_CONNECT, id, false);
    for (int id : frameButtons) frame.EnableControl(kFrameWindow, id, false);
    w.connectPage.SetConnectLayout(true);
    frame.SetProgress(PAGE_CONNECT, ID_CONNECT_PROGRESS, 40);
    ok = Save(frame, dir, QStringLiteral("2b-connect-connecting") + suffix) && ok;
    w.connectPage.SetConnectLayout(false);
    for (int id : pageControls) frame.EnableControl(PAGE_CONNECT, id, true);
    for (int id : frameButtons) frame.EnableControl(kFrameWindow, id, true);

    // A V4 unit as the connect sequence would have left it.
    w.unitStatus.modelCode = u"03";
    w.unitStatus.versionText = u"0450";
    w.link.unitKind = 4;
    w.OnPageResult(1);
    ok = Save(frame, dir, QStringLiteral("3-modechk") + suffix) && ok;
    w.OnPageResult(1);
    ok = Save(frame, dir, QStringLiteral("4-verup") + suffix) && ok;

    frame.ShowControl(PAGE_VERUP, ID_VERUP_PROGRESS, true);
    frame.SetProgress(PAGE_VERUP, ID_VERUP_PROGRESS, 56);
    frame.SetText(PAGE_VERUP, ID_STATUS_LINE, frame.Text(20009));
    frame.EnableControl(kFrameWindow, ID_NEXT, false);
    frame.EnableControl(kFrameWindow, IDCANCEL, false);
    ok = Save(frame, dir, QStringLiteral("4b-verup-running") + suffix) && ok;

    w.OnPageResult(1);
    ok = Save(frame, dir, QStringLiteral("5-finish") + suffix) && ok;
    return ok;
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
