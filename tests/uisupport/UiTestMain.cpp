// The main of every ui test program: Qt runs offscreen (no display needed), animations are off, the
// user's settings live in a fresh folder, times through local time are pinned to UTC, every test starts
// with the pointer away from every window, and no test leaves a quit of the event loops to the next.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>

#include "ui/kit/Window.h"
#include "uisupport/UiTest.h"

namespace {

// The offscreen platform reports every raise() it cannot do; nothing else is dropped.
QtMessageHandler g_standard = nullptr;

void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (g_standard) g_standard(type, context, message);
}

// After each test, the calls it left queued run under its name, and a quit of the event loops it left
// (the program's quit path queues one) fails it: run elsewhere, that quit would end the next test's
// modal runs at once. The quit is taken, so the next test starts with working loops whatever the order.
// Before each test the pointer is put back away from every window: a test that leaves it where its
// window's button was would start the next test's window with that button under the pointer. The
// offscreen platform then enters the button when the window shows, and the first move of the pointer
// enters the window again without leaving the button, so it stays hovered whatever the test does.
class QueuedWorkCheck : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        QCursor::setPos(QPoint(5000, 5000));
        QCoreApplication::processEvents();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        if (uitest::TakeQuit()) {
            ADD_FAILURE() << "the test left a quit of the event loops queued or delivered outside "
                             "QCoreApplication::exec (take it with uitest::TakeQuit)";
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir settings;
    setenv("XDG_CONFIG_HOME", qPrintable(settings.path()), 1);
    setenv("XDG_RUNTIME_DIR", qPrintable(settings.path()), 1);
    g_standard = qInstallMessageHandler(QuietHandler);
    QApplication app(argc, argv);
    kit::SetAnimationsEnabled(false);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new QueuedWorkCheck);
    return RUN_ALL_TESTS();
}
