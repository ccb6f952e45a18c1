// The Space preview of the result window's list, offscreen by QTest keys on the scriptable controller:
// Space opens the selected file's preview and closes it again without reaching the table; refused
// during an unpaused deep scan, in the cover-flow view and without a selected row; the close button
// then Space makes a new one; the picture is asked for at the preview's size on a worker, the icon
// shown until it arrives.
#include <QImage>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ListSupport.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Window.h"

namespace {

using browsertest::Solid;

class PreviewTest : public browsertest::ListTest {
protected:
    void TearDown() override {
        preview.Hold(false);
        browsertest::ListTest::TearDown();
    }
    void Select(int row) {
        ClickCell(row, result_list::kName);
        ASSERT_EQ(window->selectedRow(), row);
    }
    void Space() {
        QTest::keyClick(Table(), Qt::Key_Space);
        uitest::ProcessEvents();
    }
    // Lets the decode finish and its picture reach the window.
    void Deliver() {
        window->waitForPreviews();
        uitest::ProcessEvents();
    }
    SpacePreviewWindow* Preview() const { return window->spacePreviewWindow(); }
    bool PreviewShown() const { return Preview() && Preview()->window() && Preview()->window()->isVisible(); }
    QColor ShownColour() const {
        const QImage image = Preview()->imageView->image().toImage();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    }

    browsertest::ListController& preview = fake;
};

TEST_F(PreviewTest, SpaceOpensTheSelectedFilesPreviewAndSpaceAgainClosesItWithoutReachingTheTable) {
    Select(4);  // c.jpg
    // The current row differs from the selected one: a Space the table saw would select the current row.
    Table()->selectionModel()->setCurrentIndex(Table()->model()->index(1, 1), QItemSelectionModel::NoUpdate);
    Space();
    ASSERT_TRUE(PreviewShown());
    EXPECT_EQ(Preview()->titleLabel->stringValue(), "c.jpg");
    EXPECT_EQ(Table()->selectedRow(), 4) << "Space never reaches the table";
    Deliver();
    SpacePreviewWindow* first = Preview();
    Space();
    EXPECT_EQ(Preview(), nullptr) << "a second Space closes it";
    EXPECT_EQ(Table()->selectedRow(), 4);
    Space();
    ASSERT_TRUE(PreviewShown()) << "and a third opens one again";
    (void)first;
}

TEST_F(PreviewTest, SpaceDoesNothingDuringAnUnpausedDeepScanInTheCoverFlowOrWithoutASelectedRow) {
    // Without a selected row.
    Space();
    EXPECT_EQ(Preview(), nullptr);

    // During a deep scan that runs unpaused; after pausing, it previews.
    window.reset();
    window = std::make_unique<KXDeletailWindowController>();
    window->startScan({browsertest::VolumeRow("sdb1", 0), "/dev/sdb", 2, 0});
    clock.advance(0.3);
    uitest::ProcessEvents();
    ASSERT_EQ(window->isDeepScan(), 1);
    preview.SetScanState(true, false);
    trees.FillWindow(*window);
    ShowGroup();
    Select(1);
    Space();
    EXPECT_EQ(Preview(), nullptr) << "deep scan running";
    preview.SetScanState(true, true);
    Space();
    EXPECT_TRUE(PreviewShown()) << "deep scan paused";
    Space();
    preview.SetScanState(false, false);

    // In the cover-flow view.
    window->segment->setSelectedSegment(2);
    window->segmentSelect();
    Space();
    EXPECT_EQ(Preview(), nullptr);
    window->segment->setSelectedSegment(0);
    window->segmentSelect();
    Space();
    EXPECT_TRUE(PreviewShown());
}

TEST_F(PreviewTest, TheCloseButtonThenSpaceOpensANewPreview) {
    Select(2);
    Space();
    ASSERT_TRUE(PreviewShown());
    auto* bar = dynamic_cast<TCImageWindow*>(Preview()->window());
    ASSERT_NE(bar, nullptr);
    TCWindowButton* close = bar->standardWindowButton(TCImageWindow::kCloseButton);
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
    uitest::ProcessEvents();
    ASSERT_NE(Preview(), nullptr);
    EXPECT_TRUE(Preview()->isClosed());
    EXPECT_FALSE(Preview()->window()->isVisible());
    Deliver();
    // The closed window goes (an address may be reused; a guarded pointer tells).
    const QPointer<kit::Window> closed = Preview()->window();
    Space();
    ASSERT_TRUE(PreviewShown());
    EXPECT_FALSE(Preview()->isClosed());
    EXPECT_TRUE(closed.isNull()) << "a new preview, not the closed one again";
}

TEST_F(PreviewTest, TheIconShowsUntilThePictureDecodedOnAWorkerArrivesAtThePreviewsSize) {
    preview.SetPreviewImage(Solid(480, 384, QColor(255, 0, 0)));  // what a 1000 x 800 picture decodes to at 480
    preview.Hold(true);
    Select(4);
    Space();
    ASSERT_TRUE(PreviewShown());
    preview.WaitUntilAsked();
    // While the picture is decoded the window shows the icon and the main loop goes on.
    EXPECT_NE(preview.thread(), std::this_thread::get_id()) << "decoded off the main thread";
    EXPECT_EQ(preview.side(), KXDeletailWindowController::kPreviewSide);
    uitest::ProcessEvents();
    EXPECT_EQ(ShownColour(), QColor(0, 0, 255)) << "the icon meanwhile";
    preview.Hold(false);
    Deliver();
    EXPECT_EQ(ShownColour(), QColor(255, 0, 0));
    const kit::Rect shown = Preview()->imageView->imageRect();
    EXPECT_GT(shown.size.width, 192);
    EXPECT_GT(shown.size.height, 192);
}

TEST_F(PreviewTest, ANonPictureKeepsItsIcon) {
    // The controller has no picture for the file: the icon stays.
    Select(3);
    Space();
    ASSERT_TRUE(PreviewShown());
    Deliver();
    EXPECT_EQ(ShownColour(), QColor(0, 0, 255));
    EXPECT_EQ(Preview()->titleLabel->stringValue(), "B.txt");
}

TEST_F(PreviewTest, APictureArrivingAfterThePreviewClosedIsDropped) {
    preview.SetPreviewImage(Solid(300, 200, QColor(255, 0, 0)));
    preview.Hold(true);
    Select(4);
    Space();
    preview.WaitUntilAsked();
    Space();  // closed while the picture is being decoded
    EXPECT_EQ(Preview(), nullptr);
    preview.Hold(false);
    Deliver();
    EXPECT_EQ(Preview(), nullptr);
}

}  // namespace
