// The real brelvox program (its test build) on the X display the screenshots phase of the test command
// gives (a virtual one, xvfb-run), started as the launcher starts it: with the test switch it saves its
// first window as the window system shows it (kept for review in the suite's folder of
// build/artifacts/screenshots/) and ends with 0; the first window is the wizard, probed at known points
// of its bar and first page.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "ui/shell/KXRootWindowController.h"
#include "uisupport/UiTest.h"

namespace {

namespace main_layout = shell::main_layout;

TEST(Screenshot, TheFirstWindowIsTheWizardWithItsWhiteBarTitleAndHeading) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no display: the test command runs this suite under xvfb-run";
    const QString program = QStringLiteral(BRELVOX_TEST_PROGRAM);
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();

    const QString folder = QStringLiteral(BRELVOX_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString shot = folder + "/brelvox-first-window.png";
    QFile::remove(shot);

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("BRELVOX_SCREENSHOT", shot);
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", uitest::kNoSessionBus);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {"en*loaderflag*"});
    ASSERT_TRUE(process.waitForFinished(60000)) << "brelvox did not end";
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();

    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << "no screenshot at " << shot.toStdString();
    ASSERT_EQ(image.size(), QSize(int(main_layout::kWidth), int(main_layout::kBarHeight + main_layout::kPageHeight)));

    auto at = [&](double x, double y) { return QColor(image.pixel(int(x), int(y))); };
    const double w = main_layout::kWidth;
    // The wizard's white bar, away from the title on its left.
    EXPECT_EQ(at(w * 0.65, 10), QColor(Qt::white)) << uitest::Rgb(at(w * 0.65, 10));
    EXPECT_EQ(at(w - 10, main_layout::kBarHeight - 2), QColor(Qt::white));
    // The title in the bar and the file-type page's heading below it are drawn.
    const auto hasText = [&](const QRect& band) {
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                if (qGray(image.pixel(x, y)) < 180) return true;
        return false;
    };
    EXPECT_TRUE(hasText(QRect(80, 15, 200, 25)));
    EXPECT_TRUE(hasText(QRect(300, int(main_layout::kBarHeight + main_layout::kPageHeight) - 504, 300, 24)));
    // The key window's red close button at the bar's left.
    const QColor close = at(15, 19);
    EXPECT_GT(close.red() - close.blue(), 80) << uitest::Rgb(close);
}

}  // namespace
