// The result window's thumbnail grid by keyboard, offscreen on the scriptable controller: Tab brings
// the focus and its ring (a click does not draw it), the arrows move the selection an item or a row
// from the first item, scrolling it into sight and stopping at the edges, and Space previews the
// selected item's file, as in the list; showing another folder forgets the arrows' item.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "GalleryFixture.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "ui/browser/ResultRows.h"
#include "ui/browser/SpacePreviewFlow.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/controls/CNGridView.h"
#include "ui/controls/CNGridViewItem.h"
#include "ui/kit/Button.h"

namespace {

using gallerytest::Gallery;

// The name of the file at row index of the rows shown.
QString RowName(Gallery& g, int64_t index) {
    return QString::fromStdString(OpNodeData(g.window->rows().files[size_t(index)]).name());
}

// Pixels of the ring's colour along the grid's edges.
int EdgeRingPixels(CNGridView& grid) {
    uitest::ProcessEvents();
    const QImage shot = grid.grab().toImage();
    int count = 0;
    const QRgb ring = kit::FocusRingColor().rgb();
    for (int x = 0; x < shot.width(); ++x)
        for (int y : {0, shot.height() - 1}) count += (shot.pixel(x, y) | 0xff000000u) == ring;
    for (int y = 0; y < shot.height(); ++y)
        for (int x : {0, shot.width() - 1}) count += (shot.pixel(x, y) | 0xff000000u) == ring;
    return count;
}

TEST(GridKeys, TheArrowsMoveTheSelectionIntoSightAndSpacePreviewsItsFile) {
    Gallery g(60, 3);
    ASSERT_TRUE(g.ShowSettled(0, 1));
    ASSERT_TRUE(uitest::ShowAndActivate(g.window->window()));
    CNGridView* grid = g.window->layout().gridMainView;
    ASSERT_EQ(grid->numberOfItems(), 60u);
    const int64_t columns = int64_t(grid->columnsInGridView());
    ASSERT_GT(columns, 1);
    ASSERT_LT(int64_t(grid->visibleRowsInGridView()) * columns, 60) << "some rows lie out of sight";

    // A click's focus shows no ring; Tab's does, round the grid's edges.
    grid->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(grid->hasFocus());
    EXPECT_FALSE(grid->showsFocusRing());
    EXPECT_EQ(EdgeRingPixels(*grid), 0);
    grid->clearFocus();
    grid->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(grid->showsFocusRing());
    EXPECT_GE(EdgeRingPixels(*grid), 2 * (grid->width() + grid->height()) - 8);

    // Each arrow from where the one before left the selection; the first chooses the first item.
    const struct {
        Qt::Key key;
        int64_t index;
    } presses[] = {{Qt::Key_Right, 0},
                   {Qt::Key_Right, 1},
                   {Qt::Key_Down, 1 + columns},
                   {Qt::Key_Left, columns},
                   {Qt::Key_Left, columns - 1},
                   {Qt::Key_Up, columns - 1},
                   {Qt::Key_Up, columns - 1},  // the top row: it stays
                   {Qt::Key_Right, columns},
                   {Qt::Key_Up, 0}};
    for (const auto& press : presses) {
        QTest::keyClick(grid, press.key);
        uitest::ProcessEvents();
        EXPECT_EQ(grid->keyIndex(), press.index) << press.key;
        EXPECT_EQ(grid->selectedIndexes(), CNIndexSet{press.index}) << press.key << ": that item alone";
        CNGridViewItemBase* item = grid->visibleItemAtIndex(press.index);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->selected());
    }
    EXPECT_EQ(g.window->list().selectedRow(), 0) << "the list's row follows the grid's item";

    // Down to the last row: each item scrolled into sight; the edge keeps the last item.
    int64_t expected = 0;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(grid, Qt::Key_Down);
        if (expected + columns <= 59) expected += columns;
        ASSERT_EQ(grid->keyIndex(), expected);
        const kit::Rect clip = grid->clippedRect();
        const kit::Rect cell = grid->rectForItemAtIndex(expected);
        EXPECT_GE(cell.y(), clip.y() - 0.5) << expected;
        EXPECT_LE(cell.y() + cell.height(), clip.y() + clip.height() + 0.5) << expected;
    }
    EXPECT_GT(grid->clippedRect().y(), 0) << "the grid scrolled";
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Right);
    const int64_t chosen = std::min<int64_t>(expected + 2, 59);
    ASSERT_EQ(grid->keyIndex(), chosen);
    EXPECT_EQ(g.window->list().selectedRow(), chosen);

    // Space: the preview of that item's file; Space again closes it.
    QTest::keyClick(grid, Qt::Key_Space);
    uitest::ProcessEvents();
    SpacePreviewWindow* preview = g.window->spacePreview().spacePreviewWindow();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->strName(), RowName(g, chosen));
    QTest::keyClick(grid, Qt::Key_Space);
    uitest::ProcessEvents();
    EXPECT_TRUE(g.window->spacePreview().spacePreviewWindow() == nullptr ||
                g.window->spacePreview().spacePreviewWindow()->isClosed());

    // Another folder: the arrows start over from its first item, nothing of the last one selected.
    g.ShowFolder(1);
    uitest::ProcessEvents();
    g.Settle();
    EXPECT_EQ(grid->keyIndex(), CNNotFound);
    EXPECT_TRUE(grid->selectedIndexes().empty());
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->keyIndex(), 0);
    EXPECT_EQ(g.window->list().selectedRow(), 0);
}

}  // namespace
