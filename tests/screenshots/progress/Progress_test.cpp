// Pictures of the result window's control bar for review, kept in build/artifacts/screenshots/progress:
// while the scan prepares (before its first refresh), during a scan, paused, after the end, with the
// deep-scan hint beside the window and with the stop sheet, each at two widths. The window runs on the scriptable controller with a small fake tree.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPainter>
#include <filesystem>
#include <memory>

#include "../../ui/browser/ResultTrees.h"
#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/ResourcePropertyList.h"
#include "ui/browser/DeepScanHint.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/controls/KXProgressView.h"
#include "ui/controls/MAAttachedWindow.h"
#include "ui/kit/Button.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/TextField.h"
#include "ui/kit/Window.h"
#include "uisupport/Screenshot.h"
#include "uisupport/UiTest.h"

namespace {

using browsertest::ResultTrees;
using browsertest::VolumeRow;
using testsupport::FakeUIController;
namespace notify = ui_notification;

QColor At(const QImage& image, QPoint point) {
    const double ratio = image.devicePixelRatio();
    return QColor(image.pixel(int(point.x() * ratio), int(point.y() * ratio)));
}

class ProgressScreenshots : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        std::filesystem::remove(brelvox::foundation::ResourcePropertyList::PrivateData().OverlayPath());
        trees.Build();
        trees.ListFiles(fake);
        // What the scan found, for the totals the end shows.
        for (const char* path : {"Budget.doc", "DCIM/IMG_1.JPG", "DCIM/IMG_2.JPG", "DCIM/Sub/c.txt"})
            fake.AddToTypeMap(1, trees.files.Node(path));
        fake.SetScanState(true, false);
        fake.SetProgress({40, 1234, "00:12:34"});
        window = std::make_unique<KXDeletailWindowController>();
        window->startScan({VolumeRow("sdb1", 0), "/dev/sdb", 1, 0});
        clock.advance(0.3);
        window->window()->setFrame(kit::MakeRect(100, 100, GetParam(), KXDeletailWindowController::kHeight));
        ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
        Publish();
    }
    void TearDown() override { window.reset(); }

    void Publish() {
        trees.FillWindow(*window);
        fake.Post(notify::kNormalScanValue);
        uitest::ProcessEvents();
    }
    QString Name(const char* what) const { return QString("%1-%2").arg(what).arg(GetParam()); }
    QImage Shot() {
        uitest::ProcessEvents();
        return window->window()->grab().toImage();
    }
    // A point of the progress strip in the window's picture.
    QPoint OnStrip(double fraction) {
        KXProgressView* strip = window->layout().progressView;
        return strip->mapTo(window->window(), QPoint(int(strip->width() * fraction), 2));
    }

    kit::ScopedManualClock clock;
    browsertest::ScopedMainThreadQueue queue;
    FakeUIController fake;
    testsupport::ScopedUIController installed{&fake};
    ResultTrees trees;
    std::unique_ptr<KXDeletailWindowController> window;
};

// A scan that has found nothing and sent no refresh yet: it asks to wait, and its home, pause and stop
// buttons are drawn as usable.
TEST_P(ProgressScreenshots, WhileTheScanPrepares) {
    window.reset();
    fake.SetProgress({0, 0, "-:-:-"});
    window = std::make_unique<KXDeletailWindowController>();
    window->startScan({VolumeRow("sdb1", 0), "/dev/sdb", 1, 0});
    clock.advance(0.3);
    window->window()->setFrame(kit::MakeRect(100, 100, GetParam(), KXDeletailWindowController::kHeight));
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    const QImage preparing = Shot();
    uitest::SaveScreenshot(preparing, Name("preparing"));
    EXPECT_EQ(window->layout().remainTimeLabel->stringValue(), "Prepare to scan your drive");
    for (kit::Button* button :
         {window->layout().homeButton, window->layout().pauseButton, window->layout().stopButton}) {
        EXPECT_TRUE(button->isEnabled());
        EXPECT_FALSE(button->visibleRegion().isEmpty());
    }
}

TEST_P(ProgressScreenshots, DuringTheScanAndPaused) {
    const QImage during = Shot();
    uitest::SaveScreenshot(during, Name("during"));
    // 40 %: the bar's blue over the grey track.
    EXPECT_EQ(At(during, OnStrip(0.2)), QColor(53, 130, 248)) << uitest::Rgb(At(during, OnStrip(0.2)));
    EXPECT_EQ(At(during, OnStrip(0.8)), QColor(194, 198, 204)) << uitest::Rgb(At(during, OnStrip(0.8)));
    EXPECT_FALSE(window->layout().findFilesLabel->visibleRegion().isEmpty());

    window->progress().pauseButtonClick();
    const QImage paused = Shot();
    uitest::SaveScreenshot(paused, Name("paused"));
    EXPECT_EQ(At(paused, OnStrip(0.2)), QColor(53, 130, 248));
    EXPECT_FALSE(window->layout().continueButton->isHidden());
}

TEST_P(ProgressScreenshots, AfterTheEndWithTheHintAndWithout) {
    fake.SetProgress({100, 1234, "00:00:00"});
    fake.SetScanState(false, false);
    Publish();
    MAAttachedWindow* hint = window->hint().attachedWindow();
    ASSERT_NE(hint, nullptr);
    uitest::ProcessEvents();
    // The hint stands in its own window beside the result window: drawn where it stands.
    QImage shot = Shot();
    const QPoint at = hint->geometry().topLeft() - window->window()->geometry().topLeft();
    QPainter painter(&shot);
    painter.drawImage(at, hint->grab().toImage());
    painter.end();
    uitest::SaveScreenshot(shot, Name("end-with-hint"));
    EXPECT_TRUE(window->window()->geometry().intersects(hint->geometry())) << "the hint stands over the window";

    clock.advance(8);
    ASSERT_EQ(window->hint().attachedWindow(), nullptr);
    uitest::SaveScreenshot(Shot(), Name("end"));
    EXPECT_FALSE(window->layout().recoveryButton->visibleRegion().isEmpty());
    EXPECT_FALSE(window->layout().deepScanButton->visibleRegion().isEmpty());
}

TEST_P(ProgressScreenshots, TheStopSheet) {
    window->progress().stopButtonClick();
    uitest::ProcessEvents();
    QImage shot = Shot();
    auto* box = window->window()->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr) << "a sheet is shown";
    box->adjustSize();
    QPainter painter(&shot);
    painter.drawImage(QPoint((shot.width() / int(shot.devicePixelRatio()) - box->width()) / 2, 36), box->grab().toImage());
    painter.end();
    uitest::SaveScreenshot(shot, Name("stop-sheet"));
    box->done(QMessageBox::Cancel);
    uitest::ProcessEvents();
}

INSTANTIATE_TEST_SUITE_P(Widths, ProgressScreenshots, testing::Values(900, 1200));

}  // namespace
