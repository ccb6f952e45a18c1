// Pictures of the result window for review, kept as artefacts in build/artifacts/screenshots/result:
// each tree tab while the scan runs and after it, the file area in each of its views, the note over an
// empty folder, and the close and removal sheets over the window. The window runs on the scriptable controller with a small fake tree.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QtTest/QTest>
#include <memory>

#include "../../ui/browser/ResultTrees.h"
#include "bridge/Device/USBNotifier.h"
#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/Wait.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/KXNoValueNoteView.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/kit/TextField.h"
#include "ui/kit/Button.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/controls/CNGridView.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Window.h"
#include "uisupport/Screenshot.h"
#include "uisupport/UiTest.h"

namespace {

using browsertest::ResultTrees;
using browsertest::VolumeRow;
using testsupport::FakeUIController;
namespace notify = ui_notification;

QString Save(const QImage& image, const QString& name) {
    return uitest::SaveScreenshot(image, name);
}

QColor At(const QImage& image, QPoint point) {
    const double ratio = image.devicePixelRatio();
    return QColor(image.pixel(int(point.x() * ratio), int(point.y() * ratio)));
}

class ResultScreenshots : public testing::Test {
protected:
    void SetUp() override {
        trees.Build();
        trees.ListFiles(fake);
        fake.SetScanState(true, false);
        window = std::make_unique<KXDeletailWindowController>();
        window->startScan({VolumeRow("sdb1", 0), "/dev/sdb", 1, 0});
        clock.advance(0.3);
        ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    }
    void TearDown() override { window.reset(); }

    void Publish() {
        trees.FillWindow(*window);
        fake.Post(notify::kNormalScanValue);
        uitest::ProcessEvents();
    }
    // Opens every row of the four trees.
    void OpenAll() {
        for (long tree = 0; tree < 4; ++tree) {
            CommOutlineView* view = window->trees().outline(tree);
            for (const auto& root : *view->dataArr()) view->expandItem(root.get(), true);
        }
    }
    QImage Shot() {
        uitest::ProcessEvents();
        return window->window()->grab().toImage();
    }
    // The window with the sheet it shows laid over its top centre, as a sheet hangs from the bar, and
    // what the sheet says.
    struct SheetShot {
        QImage shot;
        QString text;
        QString informative;
        QStringList buttons;
        // Pixels of the sheet's own picture that are not its background: its words, buttons and icon.
        int drawn = 0;
    };
    SheetShot ShotWithSheet() {
        uitest::ProcessEvents();
        SheetShot result;
        result.shot = Shot();
        auto* box = window->window()->findChild<QMessageBox*>();
        EXPECT_NE(box, nullptr) << "a sheet is shown";
        if (!box) return result;
        result.text = box->text();
        result.informative = box->informativeText();
        for (QAbstractButton* button : box->buttons()) result.buttons << button->text();
        result.buttons.sort();
        box->adjustSize();
        const QImage sheet = box->grab().toImage();
        const QRgb background = sheet.pixel(1, 1);
        for (int y = 0; y < sheet.height(); ++y)
            for (int x = 0; x < sheet.width(); ++x) result.drawn += sheet.pixel(x, y) != background;
        QPainter painter(&result.shot);
        painter.drawImage(QPoint((result.shot.width() / int(result.shot.devicePixelRatio()) - box->width()) / 2, 36), sheet);
        painter.end();
        box->done(QMessageBox::Cancel);
        uitest::ProcessEvents();
        return result;
    }

    kit::ScopedManualClock clock;
    browsertest::ScopedMainThreadQueue queue;
    FakeUIController fake;
    testsupport::ScopedUIController installed{&fake};
    ResultTrees trees;
    std::unique_ptr<KXDeletailWindowController> window;
};

TEST_F(ResultScreenshots, EachTabDuringAndAfterTheScan) {
    const char* names[] = {"path", "type", "created", "modified"};
    kit::Button* ResultWindowLayout::*tabs[] = {&ResultWindowLayout::pathButton, &ResultWindowLayout::typeButton,
                                                &ResultWindowLayout::timeButton, &ResultWindowLayout::modifyButton};
    Publish();
    OpenAll();
    for (int tab = 0; tab < 4; ++tab) {
        (window->layout().*tabs[tab])->click();
        const QImage shot = Shot();
        Save(shot, QString("tab-%1-during").arg(names[tab]));
        // The bar is white.
        EXPECT_EQ(At(shot, QPoint(450, 8)), QColor(Qt::white));
    }
    fake.SetScanState(false, false);
    window->trees().selectTab(ResultTreesPane::kPathTree);
    Publish();
    OpenAll();
    for (int tab = 0; tab < 4; ++tab) {
        (window->layout().*tabs[tab])->click();
        CommOutlineView* view = window->trees().outline(tab);
        EXPECT_EQ(view->selectedRow(), 0);
        Save(Shot(), QString("tab-%1-after").arg(names[tab]));
    }
}

TEST_F(ResultScreenshots, EachViewOfTheFileArea) {
    // The previews: a picture half red, half blue.
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(208, 32, 32));
    QPainter painter(&picture);
    painter.fillRect(160, 0, 160, 240, QColor(32, 64, 208));
    painter.end();
    fake.SetPreviewImage(std::make_shared<kit::DecodedPicture>(picture));
    fake.SetScanState(false, false);
    Publish();
    OpenAll();
    // The folder of the two pictures.
    CommOutlineView* tree = window->layout().pathOutlineView;
    const QRect row = tree->visualRect(tree->adapter().indexForItem(trees.dcim.get()));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 60, row.center().y()));
    const char* names[] = {"list", "grid", "coverflow"};
    for (int view = 0; view < 3; ++view) {
        window->layout().segment->setSelectedSegment(view);
        window->segmentSelect();
        // The grid's and the cover flow's pictures arrive from their loaders, a moment apart.
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            uitest::ProcessEvents();
            clock.advance(0.02);
            return view == 0 || (view == 1 ? window->gridImageState() : window->nImageState()) != 0;
        })) << names[view];
        for (int turn = 0; turn < 2; ++turn) {
            uitest::ProcessEvents();
            clock.advance(0.02);
        }
        const QImage shot = Shot();
        Save(shot, QString("view-%1").arg(names[view]));
        // The view chosen is the one shown.
        EXPECT_EQ(window->layout().tableView->isVisible(), view == 0) << names[view];
        EXPECT_EQ(window->layout().gridMainView->isVisible(), view == 1) << names[view];
        EXPECT_EQ(window->layout().flowView->isVisible(), view == 2) << names[view];
        // The grid and the cover flow show the pictures, not their placeholders.
        if (view != 0) {
            bool red = false;
            for (int y = 0; y < shot.height() && !red; y += 2)
                for (int x = 0; x < shot.width() && !red; x += 2) red = shot.pixelColor(x, y) == QColor(208, 32, 32);
            EXPECT_TRUE(red) << names[view];
        }
    }
}

TEST_F(ResultScreenshots, TheNoteOverAnEmptyFolder) {
    fake.SetScanState(false, false);
    Publish();
    // The user clicks the empty folder's name.
    CommOutlineView* tree = window->layout().pathOutlineView;
    const QRect row = tree->visualRect(tree->adapter().indexForItem(trees.empty.get()));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 60, row.center().y()));
    ASSERT_NE(window->listNote(), nullptr);
    window->listNote()->changeFrame();
    const QImage shot = Shot();
    Save(shot, "empty-note");
    // The note's background ("bg_150") fills the list, and its text stands right of the arrow.
    const QPoint corner = window->listNote()->mapTo(window->window(), QPoint(4, 4));
    EXPECT_EQ(At(shot, corner), QColor(250, 251, 252)) << uitest::Rgb(At(shot, corner));
    EXPECT_FALSE(window->listNote()->label()->visibleRegion().isEmpty());
    EXPECT_EQ(window->listNote()->label()->visibleRegion().boundingRect().width(), 420) << "the text is not clipped";
}

// The status line with six- and seven-digit counts of ticked files: the whole text drawn, before the
// recovery button.
TEST_F(ResultScreenshots, TheStatusLineWithLargeCounts) {
    fake.SetScanState(false, false);
    Publish();
    const std::pair<int, u64> selections[] = {{120000, 987654321012ULL}, {1234567, 1099511627775ULL}};
    const char* names[] = {"status-six-digits", "status-seven-digits"};
    for (size_t i = 0; i < 2; ++i) {
        fake.SetSelection(selections[i].first, selections[i].second);
        window->progress().showSelectFilesCountAndSize();
        uitest::ProcessEvents();
        Save(Shot(), names[i]);
        kit::Label* line = window->layout().selectFilesLabel;
        EXPECT_TRUE(line->stringValue().endsWith(QStringLiteral(" file(s).")));
        EXPECT_LE(QFontMetrics(line->font()).horizontalAdvance(line->stringValue()), line->contentsRect().width())
            << line->stringValue().toStdString();
        EXPECT_LE(line->geometry().right(), window->layout().recoveryButton->geometry().left());
    }
}

// Closing the window while the scan runs asks first, the scan paused meanwhile: the question with its
// two answers over the window.
TEST_F(ResultScreenshots, TheCloseSheet) {
    Publish();
    ASSERT_FALSE(fake.IsPause());
    window->closeWindow();
    EXPECT_TRUE(fake.IsPause()) << "the scan waits for the answer";
    const SheetShot sheet = ShotWithSheet();
    Save(sheet.shot, "close-sheet");
    EXPECT_EQ(sheet.text, kit::localizedString("DYD_FOUR_SCAN_STOP_TITLE"));
    EXPECT_EQ(sheet.informative, kit::localizedString("DYD_FOUR_SCAN_STOP_NODE"));
    QStringList answers = {kit::localizedString("DYD_FOUR_SCAN_STOP_YES_BUTTON"),
                           kit::localizedString("DYD_FOUR_SCAN_STOP_NO_BUTTON")};
    answers.sort();
    EXPECT_EQ(sheet.buttons, answers);
    EXPECT_GT(sheet.drawn, 500) << "the sheet's words and buttons are drawn";
}

// The scanned disk pulled out while the scan runs: the scan is stopped and the sheet says why, with OK.
TEST_F(ResultScreenshots, TheRemovalSheet) {
    Publish();
    brelvox::foundation::NotificationCenter::Default().Post(notify::kRefreshDetachDevice, usb_notifier::Object(),
                                                            usb_notifier::DetachRecord{"STICK", "/dev/sdb"});
    EXPECT_EQ(fake.Calls().Calls("StopScan(1)").size(), 1u);
    const SheetShot sheet = ShotWithSheet();
    Save(sheet.shot, "removal-sheet");
    EXPECT_EQ(sheet.informative, kit::localizedString("The usb device is detatched!"));
    EXPECT_EQ(sheet.buttons, QStringList{"OK"});
    EXPECT_GT(sheet.drawn, 500) << "the sheet's words and button are drawn";
}

}  // namespace
