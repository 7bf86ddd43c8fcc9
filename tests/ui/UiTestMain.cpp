// The Qt tests run headless on the offscreen platform, with one application object for all of them.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "tests/support/PrivateRuntime.h"

namespace {
QtMessageHandler defaultHandler = nullptr;

// The offscreen platform cannot fix a window's size and says so for every frame; a test machine may
// have no runtime folder. Neither is worth a line in every test.
void Messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QStringLiteral("propagateSizeHints")) || message.contains(QStringLiteral("XDG_RUNTIME_DIR"))) return;
    defaultHandler(type, context, message);
}
}  // namespace

int main(int argc, char** argv) {
    const hr5::test::PrivateRuntimeFolder runtime;  // before Qt or a test reads it
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    defaultHandler = qInstallMessageHandler(Messages);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
