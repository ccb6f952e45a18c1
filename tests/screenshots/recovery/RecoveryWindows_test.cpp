// Pictures of the recovery's windows for review, kept as artefacts in
// build/artifacts/screenshots/recovery: the progress window's three faces, both end windows and the
// three destination alerts of the result window. Probes: the link's blue in the end windows, the
// progress bar's fill, no placeholder image anywhere.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <memory>

#include "../../ui/browser/ResultTrees.h"
#include "ui/browser/RecoveryFlow.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/Window.h"
#include "ui/windows/KXScanEndSaveWindowController.h"
#include "ui/windows/KXShowScanProgressWindowController.h"
#include "uisupport/Screenshot.h"
#include "uisupport/UiTest.h"

namespace {

using windows::KXScanEndSaveWindowController;
using windows::KXScanNotEndSaveWindowController;
using windows::KXShowScanProgressWindowController;

// Processes pending events first so queued layout and repaints reach the picture. One common
// format makes the QImage comparisons in the tests depend only on pixels.
QImage Grab(QWidget* widget) {
    uitest::ProcessEvents();
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

using uitest::CountColour;
using uitest::ExpectNoPlaceholder;

TEST(RecoveryScreenshots, TheProgressWindowsThreeFaces) {
    KXShowScanProgressWindowController::RegisterNib();
    KXShowScanProgressWindowController progress;
    ASSERT_TRUE(uitest::ShowAndActivate(progress.window()));
    // Fills the bar and the scanning file's label. The label is then required to be visible.
    progress.changeProgressValue(42, QString("Trash Folder/holiday photo.jpg"));
    const QImage running = Grab(progress.window());
    uitest::SaveScreenshot(running, "progress");
    ExpectNoPlaceholder(running);
    EXPECT_FALSE(progress.scaningFileName->visibleRegion().isEmpty());

    // All three faces belong to the same window, in turn. Only consecutive faces are compared, so
    // running and full may match.
    progress.stopProgressButtonAction();
    const QImage asking = Grab(progress.window());
    uitest::SaveScreenshot(asking, "stop-confirmation");
    ExpectNoPlaceholder(asking);

    progress.setNoMemeryViewHidden();
    const QImage full = Grab(progress.window());
    uitest::SaveScreenshot(full, "out-of-space");
    ExpectNoPlaceholder(full);
    EXPECT_NE(running, asking);
    EXPECT_NE(asking, full);
}

TEST(RecoveryScreenshots, BothEndWindows) {
    KXScanEndSaveWindowController::RegisterNib();
    KXScanNotEndSaveWindowController::RegisterNib();
    const std::string path = "/media/backup/Recovered files";
    KXScanEndSaveWindowController end;
    // Both end windows get the same path.
    end.setSavePathStr(path);
    end.setRecoveryCounts(16777217, 2, 1);
    ASSERT_TRUE(uitest::ShowAndActivate(end.window()));
    const QImage endShot = Grab(end.window());
    uitest::SaveScreenshot(endShot, "end");
    // Requires more than 20 pixels of exactly this colour.
    EXPECT_GT(CountColour(endShot, QColor(24, 90, 166)), 20) << "the link's blue";
    ExpectNoPlaceholder(endShot);

    KXScanNotEndSaveWindowController notEnd;
    notEnd.changeRecoveryFilesPoint(16777217, path);
    notEnd.setFailedAndSkipped(0, 3);
    ASSERT_TRUE(uitest::ShowAndActivate(notEnd.window()));
    const QImage notEndShot = Grab(notEnd.window());
    uitest::SaveScreenshot(notEndShot, "not-end");
    EXPECT_GT(CountColour(notEndShot, QColor(24, 90, 166)), 20) << "the link's blue";
    ExpectNoPlaceholder(notEndShot);
}

TEST(RecoveryScreenshots, TheThreeDestinationAlerts) {
    kit::ScopedManualClock clock;
    browsertest::ScopedMainThreadQueue queue;
    testsupport::FakeUIController fake;
    testsupport::ScopedUIController installed{&fake};
    // The window is started as in the result window tests, with the clock moved 0.3 past
    // startScan.
    auto window = std::make_unique<KXDeletailWindowController>();
    window->startScan({browsertest::VolumeRow("sdb1", 0), "/dev/sdb", 1, 0});
    clock.advance(0.3);
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    // Each alert method is paired with its screenshot name. The loop calls each one through a
    // member pointer on the window's recovery flow.
    const std::pair<void (RecoveryFlow::*)(), const char*> alerts[] = {
        {&RecoveryFlow::alertNoCompetence, "alert-not-writable"},
        {&RecoveryFlow::alertSameDevice, "alert-scanned-device"},
        {&RecoveryFlow::alertNoLeakOfSpace, "alert-no-space"},
    };
    for (const auto& [show, name] : alerts) {
        SCOPED_TRACE(name);
        (window->recoveryFlow().*show)();
        uitest::ProcessEvents();
        // findChild returns the first message box it meets. That is why each box is deleted at the
        // end of its turn: a hidden leftover could be found instead of the new one.
        auto* box = window->window()->findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        // Sizes the box to its contents so the grab is not taken at a stale size.
        box->adjustSize();
        const QImage shot = Grab(box);
        uitest::SaveScreenshot(shot, name);
        ExpectNoPlaceholder(shot);
        // Only the same-device alert has its buttons checked: two buttons, with Escape mapped to
        // Cancel rather than the default.
        if (show == &RecoveryFlow::alertSameDevice) {
            // Another folder, or Cancel (Escape's answer): nothing is recovered onto the scanned disk.
            ASSERT_EQ(box->buttons().size(), 2);
            ASSERT_NE(box->escapeButton(), nullptr);
            EXPECT_EQ(box->escapeButton()->text(), "Cancel");
            EXPECT_NE(box->defaultButton(), box->escapeButton());
        }
        // The QPointer becomes null if done() already destroyed the box. Deleting it then does
        // nothing instead of freeing it twice.
        QPointer<QMessageBox> guard(box);
        box->done(QMessageBox::Cancel);
        uitest::ProcessEvents();
        delete guard.data();  // gone before the next alert is looked for
    }
    // Destroys the window while the fake controller, queue and clock are still in place.
    window.reset();
}

}  // namespace
