// The Space preview of the result window's list, offscreen by QTest keys on the scriptable controller:
// Space opens the selected file's preview and closes it again without reaching the table; refused
// during an unpaused deep scan, in the cover-flow view and without a selected row; the close button
// then Space makes a new one; the picture is asked for at the preview's size on a worker, the icon
// shown until it arrives.
#include <QImage>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ListSupport.h"
#include "program/NamedWidgets.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Window.h"

namespace {

using browsertest::Solid;

// File-type icons in solid blue, drawn at the size asked; the sizes asked are noted.
class SolidIcons : public IIconProvider {
public:
    IconImage IconForFileType(const std::string&, int side) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_sides.push_back(side);
        return Solid(side, side, QColor(0, 0, 255));
    }
    IconImage ImageNamed(const std::string&) override { return nullptr; }
    IconImage Resized(const IconImage&, int, int) override { return nullptr; }
    std::vector<int> sides() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_sides;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_sides;
};

class PreviewTest : public browsertest::ListTest {
protected:
    void SetUp() override {
        SetIconProvider(&icons);
        browsertest::ListTest::SetUp();
    }
    void TearDown() override {
        preview.Hold(false);
        browsertest::ListTest::TearDown();
        SetIconProvider(nullptr);
    }
    void Select(int row) {
        ClickCell(row, result_list::kName);
        ASSERT_EQ(window->list().selectedRow(), row);
    }
    void Space() {
        QTest::keyClick(Table(), Qt::Key_Space);
        uitest::ProcessEvents();
    }
    // Lets the decode finish and its picture reach the window.
    void Deliver() {
        window->spacePreview().waitForPreviews();
        uitest::ProcessEvents();
    }
    SpacePreviewWindow* Preview() const { return window->spacePreview().spacePreviewWindow(); }
    bool PreviewShown() const { return Preview() && Preview()->window() && Preview()->window()->isVisible(); }
    QColor ShownColour() const {
        const QImage image = Preview()->imageView->image().toImage();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    }

    SolidIcons icons;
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
    ASSERT_EQ(window->state().isDeepScan, 1);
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
    window->layout().segment->setSelectedSegment(2);
    window->segmentSelect();
    Space();
    EXPECT_EQ(Preview(), nullptr);
    window->layout().segment->setSelectedSegment(0);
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
    EXPECT_EQ(preview.side(), SpacePreviewFlow::kPreviewSide);
    uitest::ProcessEvents();
    EXPECT_EQ(ShownColour(), QColor(0, 0, 255)) << "the icon meanwhile";
    preview.Hold(false);
    Deliver();
    EXPECT_EQ(ShownColour(), QColor(255, 0, 0));
    const kit::Rect shown = Preview()->imageView->imageRect();
    EXPECT_GT(shown.size.width, 192);
    EXPECT_GT(shown.size.height, 192);
}

TEST_F(PreviewTest, ANonPictureKeepsItsIconDrawnAtThePreviewsSize) {
    // The controller has no picture for the file: the icon stays, asked for at the preview's size and
    // drawn as large as the window's picture area allows (not a 16- or 32-point icon in an empty window).
    Select(3);
    Space();
    ASSERT_TRUE(PreviewShown());
    Deliver();
    EXPECT_EQ(ShownColour(), QColor(0, 0, 255));
    EXPECT_EQ(Preview()->titleLabel->stringValue(), "B.txt");
    const std::vector<int> sides = icons.sides();
    EXPECT_NE(std::find(sides.begin(), sides.end(), SpacePreviewFlow::kPreviewSide), sides.end())
        << "asked for at the preview's size";
    const kit::Rect area = Preview()->imageView->bounds();
    const kit::Rect shown = Preview()->imageView->imageRect();
    EXPECT_EQ(std::max(shown.size.width, shown.size.height), std::min(area.size.width, area.size.height))
        << "the icon fills the picture area's height";
    EXPECT_EQ(shown.size.width, shown.size.height) << "square, not stretched";
}

TEST_F(PreviewTest, ThePictureIsFoundByItsNameAndCalledAfterTheFileItShows) {
    Select(4);  // c.jpg
    Space();
    ASSERT_TRUE(PreviewShown());
    EXPECT_EQ(testbuild::FindNamed("SpacePreviewWindow/imageView"), Preview()->imageView);
    EXPECT_EQ(Preview()->imageView->accessibleName(), "Preview of c.jpg");
    Space();
    ASSERT_EQ(Preview(), nullptr);
    Select(3);  // B.txt: a new preview window, named for its own file
    Space();
    ASSERT_TRUE(PreviewShown());
    EXPECT_EQ(Preview()->imageView->accessibleName(), "Preview of B.txt");
    // Renamed while shown, as the bar's title is; without a name it is just the preview.
    Preview()->setStrName(QStringLiteral("d.png"));
    EXPECT_EQ(Preview()->titleLabel->stringValue(), "d.png");
    EXPECT_EQ(Preview()->imageView->accessibleName(), "Preview of d.png");
    Preview()->setStrName(QString());
    EXPECT_EQ(Preview()->imageView->accessibleName(), "Preview");
    Deliver();
}

TEST_F(PreviewTest, SpaceAndEscapeInThePreviewCloseIt) {
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Escape");
        Select(3);
        Space();
        ASSERT_TRUE(PreviewShown());
        kit::Window* shown = Preview()->window();
        // Pressed while the preview is the active window (its image view or the window itself).
        QTest::keyClick(Preview()->imageView, key);
        uitest::ProcessEvents();
        EXPECT_TRUE(Preview()->isClosed());
        EXPECT_FALSE(shown->isVisible());
        // Another key changes nothing.
        Space();
        ASSERT_TRUE(PreviewShown()) << "the list's Space opens a new one";
        QTest::keyClick(Preview()->window(), Qt::Key_A);
        EXPECT_FALSE(Preview()->isClosed());
        QTest::keyClick(Preview()->window(), key, Qt::ShiftModifier);
        EXPECT_FALSE(Preview()->isClosed()) << "with a modifier";
        Space();
        EXPECT_EQ(Preview(), nullptr);
    }
}

TEST_F(PreviewTest, ThePreviewDrawsAnOutlineAlongItsEdge) {
    Select(3);
    Space();
    ASSERT_TRUE(PreviewShown());
    Deliver();
    const QImage shot = Preview()->window()->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const int w = shot.width() - 1, h = shot.height() - 1;
    // Each edge, away from the corners and the bar's buttons, is the outline's colour.
    for (const QPoint at : {QPoint(w / 2, 0), QPoint(w / 2, h), QPoint(0, h / 2), QPoint(w, h / 2)})
        EXPECT_EQ(shot.pixelColor(at), SpacePreviewWindow::kOutlineColor) << at.x() << "," << at.y();
    // One pixel in, the window's own colours again.
    EXPECT_NE(shot.pixelColor(w / 2, h - 1), SpacePreviewWindow::kOutlineColor);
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
