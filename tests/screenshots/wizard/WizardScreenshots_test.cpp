// Pictures of the wizard for review (build/artifacts/screenshots/wizard/): the file-type page, the
// device page with a USB disk and an opened image, with a disk closed above the chosen row, and with
// nothing to scan, the wizard zoomed, the permission notice and the load progress window. Each is probed
// where its colours are known: the white bar, the chosen device row (59,153,252), the disk rows' grey.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "ui/controls/TCImageWindow.h"
#include "ui/shell/APFSScanWindowController.h"
#include "ui/shell/KXCustomOutlineView.h"
#include "ui/shell/WizardTestSupport.h"
#include "ui/windows/KXDeepScanViewController.h"
#include "ui/windows/KXProgressWindow.h"
#include "uisupport/Screenshot.h"

#ifndef BRELVOX_SCREENSHOT_DIR
#define BRELVOX_SCREENSHOT_DIR BRELVOX_BINARY_DIR "/artifacts/screenshots/wizard"
#endif

namespace {

using wizardtest::Disk;
using wizardtest::WizardBed;

QImage Keep(QWidget* widget, const QString& name) {
    uitest::ProcessEvents();
    const QImage image = widget->grab().toImage();
    uitest::SaveScreenshot(image, name);
    return image;
}

QColor At(const QImage& image, const QPoint& point) {
    return QColor(image.pixel(point));
}

bool HasText(const QImage& image, const QRect& band) {
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if (qGray(image.pixel(x, y)) < 180) return true;
    return false;
}

DiskVolumeNodeData::Ptr ImageRow() {
    _DiskVolumeData record;
    record.name = "carving.dd";
    record.capacity = 1048576;
    record.isDmg = 1;
    return std::make_shared<DiskVolumeNodeData>(&record);
}

TEST(WizardScreenshots, TheFileTypePage) {
    WizardBed bed;
    auto& root = bed.open();
    const QImage shot = Keep(root.window(), "wizard-file-types");
    EXPECT_EQ(shot.size(), QSize(916, 590));
    EXPECT_EQ(At(shot, QPoint(600, 10)), QColor(Qt::white)) << uitest::Rgb(At(shot, QPoint(600, 10)));
    // The title in the bar, the heading over the page.
    EXPECT_TRUE(HasText(shot, QRect(80, 15, 200, 25)));
    EXPECT_TRUE(HasText(shot, QRect(300, 50 + 540 - 504, 300, 24)));
}

TEST(WizardScreenshots, TheDevicePageWithADiskAndAnOpenedImage) {
    WizardBed bed;
    bed.controller.SetDeviceRows(
        {Disk("USB Stick", 2000000, {{"PHOTOS", 1000000, 1}, {"BACKUP", 1000000, 7}}), ImageRow()});
    auto& root = bed.open();
    bed.next();
    auto* page = root.selectDiskVC();
    ASSERT_NE(page, nullptr);
    const QImage shot = Keep(root.window(), "wizard-devices");
    auto* outline = page->outlineView;
    const int rowHeight = outline->visualRect(outline->adapter().index(0, 0)).height();
    auto rowPoint = [&](int row) {
        return outline->viewport()->mapTo(root.window(), QPoint(outline->viewport()->width() - 30, rowHeight * row + 3));
    };
    EXPECT_EQ(At(shot, rowPoint(0)), kDeviceSelectedRowColor) << uitest::Rgb(At(shot, rowPoint(0)));
    EXPECT_EQ(At(shot, rowPoint(1)), QColor(Qt::white)) << uitest::Rgb(At(shot, rowPoint(1)));
    EXPECT_EQ(At(shot, rowPoint(3)), kDeviceDiskRowColor) << uitest::Rgb(At(shot, rowPoint(3)));
}

// A volume of the second disk chosen, then the first disk closed: the choice is painted on its own row,
// which has moved up, and the disk rows where the disks now stand.
TEST(WizardScreenshots, TheDevicePageWithADiskClosedAboveTheChoice) {
    WizardBed bed;
    bed.controller.SetDeviceRows({Disk("USB Stick", 2000000, {{"PHOTOS", 1000000, 1}, {"BACKUP", 1000000, 7}}),
                                  Disk("Card", 4000000, {{"DCIM", 2000000, 2}, {"MUSIC", 2000000, 2}})});
    auto& root = bed.open();
    bed.next();
    auto* outline = root.selectDiskVC()->outlineView;
    const int rowHeight = outline->visualRect(outline->adapter().index(0, 0)).height();
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(40, rowHeight * 5 + rowHeight / 2));
    ASSERT_EQ(root.selectVolumeData()->name(), "MUSIC");
    outline->collapseItem(outline->itemAtRow(0));
    const QImage shot = Keep(root.window(), "wizard-devices-disk-closed");
    auto rowPoint = [&](int row) {
        return outline->viewport()->mapTo(root.window(),
                                          QPoint(outline->viewport()->width() - 30, rowHeight * row + 3));
    };
    const QColor rows[] = {kDeviceDiskRowColor, kDeviceDiskRowColor, QColor(Qt::white), kDeviceSelectedRowColor};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(At(shot, rowPoint(row)), rows[row]) << "row " << row << " " << uitest::Rgb(At(shot, rowPoint(row)));
    EXPECT_EQ(At(shot, rowPoint(5)), QColor(Qt::white)) << "no row there any more";
}

// The wizard zoomed to 1280 x 800: the page in the middle, the bar across the top with its buttons at the
// right edge.
TEST(WizardScreenshots, TheWizardZoomed) {
    WizardBed bed;
    auto& root = bed.open();
    root.window()->resize(1280, 800);
    const QImage shot = Keep(root.window(), "wizard-zoomed");
    ASSERT_EQ(shot.size(), QSize(1280, 800));
    // What the page draws (all but its white) lies in the middle, below the bar.
    QRect drawn;
    for (int y = 60; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (At(shot, QPoint(x, y)) != QColor(Qt::white)) drawn |= QRect(x, y, 1, 1);
    EXPECT_NEAR(drawn.center().x(), 640, 24) << drawn.left() << ".." << drawn.right();
    EXPECT_NEAR(drawn.center().y(), 50 + 375, 40) << drawn.top() << ".." << drawn.bottom();
    // The menu button at the bar's right edge.
    EXPECT_TRUE(HasText(shot, QRect(1280 - 24, 20, 16, 16)));
}

TEST(WizardScreenshots, TheDevicePageWithNothingToScan) {
    WizardBed bed;
    auto& root = bed.open();
    bed.next();
    const QImage shot = Keep(root.window(), "wizard-no-device");
    auto* label = root.selectDiskVC()->noDeviceLabel;
    const QRect band(label->mapTo(root.window(), QPoint(0, 0)), label->size());
    EXPECT_TRUE(HasText(shot, band));
}

TEST(WizardScreenshots, ThePermissionNoticeAndTheLoadProgressWindow) {
    shelltest::ShellSandbox sandbox({{"en", {{"APFS_HELP_URL", "file:///usr/share/doc/brelvox/disk-access.html"}}}});
    shell::APFSScanWindowController::RegisterNib();
    shell::APFSScanWindowController notice;
    ASSERT_TRUE(uitest::ShowAndActivate(notice.window()));
    const QImage noticeShot = Keep(notice.window(), "wizard-permission-notice");
    EXPECT_EQ(At(noticeShot, QPoint(400, 10)), QColor(Qt::white));
    const QPoint link = notice.actualizarLabel->mapTo(notice.window(), QPoint(0, 0));
    EXPECT_TRUE(HasText(noticeShot, QRect(link, notice.actualizarLabel->size())));

    windows::KXProgressWindow::RegisterNib();
    windows::KXProgressWindow progress;
    progress.setStrPostName("NormalScranValue");
    ASSERT_TRUE(uitest::ShowAndActivate(progress.window()));
    progress.progress->setDoubleValue(40);
    const QImage progressShot = Keep(progress.window(), "wizard-load-progress");
    EXPECT_TRUE(HasText(progressShot, QRect(progress.title->mapTo(progress.window(), QPoint(0, 0)),
                                            progress.title->size())));

    windows::KXDeepScanViewController::RegisterNib();
    windows::KXDeepScanViewController hint;
    ASSERT_NE(hint.view(), nullptr);
    hint.view()->resize(260, 80);
    Keep(hint.view(), "wizard-deep-scan-hint");
}

}  // namespace
