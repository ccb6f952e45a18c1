// The image-and-text cells in a real table, offscreen: without an image a cell draws as the plain
// text column beside it but edits 3 in and is 3 wider; an image of any size is drawn at 18 x 18 in
// the strip while the image frame and editing follow the image's own size; the drawn image's place in
// flipped and unflipped views. Colour probes on the grabbed table.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QtTest/QTest>
#include <memory>

#include "ui/controls/ImageAndTextCell.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/View.h"
#include "ui/kit/Window.h"
#include "uisupport/UiTest.h"

namespace {

using kit::MakeRect;
using kit::MakeSize;

constexpr int kRowHeight = 20;
constexpr int kColumnWidth = 120;
const QColor kRed(255, 0, 0);

QPixmap Square(int side, QColor colour = kRed) {
    QPixmap pixmap(side, side);
    pixmap.fill(colour);
    return pixmap;
}

// Three rows of text, the same in every column; the image column shows the row's image, if any.
class Rows : public kit::TableDataSource, public kit::TableDelegate {
public:
    int numberOfRows(kit::TableView*) override { return 3; }
    QVariant objectValue(kit::TableView*, const kit::TableColumn&, int row) override {
        return QStringLiteral("Row %1 text").arg(row);
    }
    void willDisplayCell(kit::TableView*, kit::Cell& cell, const kit::TableColumn& column, int) override {
        if (column.identifier == "image") cell.image = rowImage;
    }
    QPixmap rowImage;
};

// A table of a plain text column and a column drawn by cell, side by side, shown in a window.
struct Table {
    explicit Table(std::shared_ptr<ImageAndTextCell> cell) : cell(cell) {
        view->addTableColumn({"plain", "Plain", kColumnWidth});
        view->addTableColumn({"image", "Image", kColumnWidth, 10, 100000, false, cell});
        view->setDataSource(&rows);
        view->setDelegate(&rows);
        view->setRowHeight(kRowHeight);
        window.contentView()->addSubview(view);
        view->reloadData();
        EXPECT_TRUE(uitest::ShowAndActivate(&window));
    }
    QRect cellRect(int row, int column) { return view->visualRect(view->adapter().index(row, column)); }
    QImage grab() { return uitest::Render(view->viewport()); }

    std::shared_ptr<ImageAndTextCell> cell;
    Rows rows;
    kit::Window window{MakeSize(300, 120)};
    kit::TableView* view = new kit::TableView(MakeRect(0, 0, 300, 120));
};

int DifferingPixels(const QImage& a, const QRect& ra, const QImage& b, const QRect& rb) {
    int differing = 0;
    for (int y = 0; y < ra.height(); ++y) {
        for (int x = 0; x < ra.width(); ++x) {
            if (a.pixel(ra.x() + x, ra.y() + y) != b.pixel(rb.x() + x, rb.y() + y)) ++differing;
        }
    }
    return differing;
}

TEST(ImageAndTextCell, WithoutAnImageItDrawsAsAPlainTextCellButEditsThreeInAndIsThreeWider) {
    {
        auto cell = std::make_shared<ImageAndTextCell>();
        Table table(cell);
        // No current cell: its focus frame would be drawn in one column only.
        table.view->selectionModel()->clearCurrentIndex();
        const QImage shot = table.grab();
        for (int row = 0; row < 3; ++row) {
            const QRect plain = table.cellRect(row, 0);
            const QRect own = table.cellRect(row, 1);
            ASSERT_EQ(plain.size(), own.size());
            EXPECT_EQ(DifferingPixels(shot, plain, shot, own), 0) << "row " << row;
            int ink = 0;
            for (int x = own.left(); x <= own.right(); ++x) ink += QColor(shot.pixel(x, own.center().y())).value() < 128;
            EXPECT_GT(ink, 5) << "the text is drawn in row " << row;
        }

        QLineEdit editor;
        const QRect frame = table.cellRect(1, 1);
        kit::Cell value;
        value.text = "Row 1 text";
        cell->editWithFrame(frame, table.view->viewport(), &editor, value);
        EXPECT_EQ(editor.parentWidget(), table.view->viewport());
        EXPECT_EQ(editor.geometry(), QRect(frame.x() + 3, frame.y(), frame.width() - 3, frame.height()));
        EXPECT_EQ(editor.text(), "Row 1 text");
        cell->selectWithFrame(frame, table.view->viewport(), &editor, value, 4, 1);
        EXPECT_EQ(editor.selectedText(), "1");
        EXPECT_EQ(editor.geometry().x(), frame.x() + 3);
        editor.setParent(nullptr);

        // The size: a plain text cell's, as Qt's item delegate measures the same text, 3 wider.
        QStandardItemModel model;
        model.appendRow(new QStandardItem("Row 1 text"));
        const QSize plainSize = QStyledItemDelegate().sizeHint(QStyleOptionViewItem(), model.index(0, 0));
        EXPECT_EQ(cell->cellSize(value), plainSize + QSize(3, 0));
        EXPECT_EQ(cell->imageFrameForCellFrame(MakeRect(10, 10, 100, 20)), kit::Rect{}) << "no image, no frame";
    }
}

TEST(ImageAndTextCell, A32By32ImageIsDrawnAt18By18WhileItsFrameAndEditingFollowItsOwnSize) {
    auto cell = std::make_shared<ImageAndTextCell>();
    const QPixmap big = Square(32);
    cell->setImage(big);
    Table table(cell);
    const QImage shot = table.grab();
    const QRect frame = table.cellRect(1, 1);

    // Drawn at (x + 3, y + 2) in the 20-high row of the flipped table, 18 x 18.
    const QRect drawn(frame.x() + 3, frame.y() + 2, 18, 18);
    int red = 0;
    for (int y = frame.top(); y <= frame.bottom(); ++y) {
        for (int x = frame.left(); x < frame.left() + 40; ++x) {
            const bool isRed = QColor(shot.pixel(x, y)) == kRed;
            red += isRed;
            EXPECT_EQ(isRed, drawn.contains(x, y)) << x << "," << y << ": " << uitest::Rgb(shot.pixel(x, y));
        }
    }
    EXPECT_EQ(red, 18 * 18);
    // The text starts right of the 21-point strip: its first ink is beyond it.
    int firstInk = -1;
    for (int x = frame.left(); x <= frame.right() && firstInk < 0; ++x) {
        for (int y = frame.top(); y <= frame.bottom(); ++y) {
            const QColor c(shot.pixel(x, y));
            if (c != kRed && c.value() < 128) {
                firstInk = x;
                break;
            }
        }
    }
    EXPECT_GE(firstInk, frame.x() + 21);

    EXPECT_EQ(cell->imageFrameForCellFrame(MakeRect(10, 10, 100, 20)), MakeRect(13, 4, 32, 32))
        << "y + ceil((20 - 32) / 2)";
    QLineEdit editor;
    kit::Cell value;
    value.text = "Row 1 text";
    cell->editWithFrame(frame, table.view->viewport(), &editor, value);
    EXPECT_EQ(editor.geometry(), QRect(frame.x() + 35, frame.y(), frame.width() - 35, frame.height()));
    editor.setParent(nullptr);
    kit::Cell plain;
    plain.text = "Row 1 text";
    EXPECT_EQ(cell->cellSize(plain).width(), ImageAndTextCell().cellSize(plain).width() + 32);

    // The row's own image (the delegate's set-up) takes the place of the cell's.
    table.rows.rowImage = Square(8, QColor(0, 0, 255));
    table.view->reloadData();
    const QImage again = table.grab();
    EXPECT_EQ(QColor(again.pixel(drawn.center())), QColor(0, 0, 255)) << "scaled up to 18 x 18 as well";
    EXPECT_EQ(QColor(again.pixel(drawn.bottomRight())), QColor(0, 0, 255));
}

TEST(ImageAndTextCell, SettingTheSameImageKeepsItAndACopySharesIt) {
    ImageAndTextCell cell;
    const QPixmap image = Square(16);
    cell.setImage(image);
    const qint64 key = cell.image().cacheKey();
    cell.setImage(cell.image());
    EXPECT_EQ(cell.image().cacheKey(), key);
    const ImageAndTextCell copy(cell);
    EXPECT_EQ(copy.image().cacheKey(), key);
    cell.setImage(QPixmap());
    EXPECT_TRUE(cell.image().isNull());
    EXPECT_FALSE(copy.image().isNull()) << "the copy holds its own reference";
}

// A kit view that draws one cell at a frame of its own coordinates.
class CellCanvas : public kit::View {
public:
    CellCanvas(ImageAndTextCell& cell, kit::Rect cellFrame) : kit::View(MakeRect(0, 0, 100, 100)), cell(cell), cellFrame(cellFrame) {
        setBackgroundColor(Qt::white);
    }
    void drawRect(QPainter& painter, const kit::Rect&) override {
        kit::Cell value;
        cell.drawWithFrame(painter, cellFrame, *this, value);
    }
    ImageAndTextCell& cell;
    kit::Rect cellFrame;
};

TEST(ImageAndTextCell, TheDrawnImageFollowsTheFlippedAndTheUnflippedRule) {
    struct Case {
        double height;
        bool flipped;
        double y;  // of the drawn image, in the view's coordinates, for a frame at y 50
    };
    const Case cases[] = {
        {20, true, 52},  // 50 - 17 + ceil(38 / 2): 2 below the row's top
        {21, true, 53},  // ceil(39 / 2) = 20
        {20, false, 34}, // 50 - 17 + ceil(2 / 2)
        {17, false, 33}, // ceil(-1 / 2) = 0
        {40, false, 44}, // ceil(22 / 2) = 11
    };
    for (const Case& c : cases) {
        const kit::Rect frame = MakeRect(10, 50, 80, c.height);
        EXPECT_EQ(ImageAndTextCell::drawnImageRectForCellFrame(frame, c.flipped), MakeRect(13, c.y, 18, 18))
            << c.height << (c.flipped ? " flipped" : " unflipped");

        // Drawn in a kit view of that flippedness: red exactly where the rule puts it.
        ImageAndTextCell cell;
        cell.setImage(Square(32));
        kit::Window window(MakeSize(100, 100));
        auto* canvas = new CellCanvas(cell, frame);
        canvas->setFlipped(c.flipped);
        window.contentView()->addSubview(canvas);
        ASSERT_TRUE(uitest::ShowAndActivate(&window));
        const QImage shot = uitest::Render(canvas);
        const QRect expected = canvas->qtPixelRect(MakeRect(13, c.y, 18, 18));
        int red = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < 40; ++x) {
                const bool isRed = QColor(shot.pixel(x, y)) == kRed;
                red += isRed;
                if (isRed != expected.contains(x, y)) {
                    ADD_FAILURE() << c.height << (c.flipped ? " flipped" : " unflipped") << " at " << x << "," << y;
                    y = shot.height();
                    break;
                }
            }
        }
        EXPECT_EQ(red, 18 * 18) << c.height << (c.flipped ? " flipped" : " unflipped");
    }
}

TEST(DetailTextAndImageCell, ItsTitleIsCentredOnTheTextHeightAtThePlainCellsXAndItDrawsItsTextAtTheTop) {
    DetailTextAndImageCell cell;
    kit::Cell value;
    value.text = "Detail";
    value.font = QFont("Helvetica", 12);
    value.hasFont = true;
    const double textHeight = QFontMetricsF(value.font).size(0, value.text).height();
    const QRectF bounds(40, 100, 200, 30);
    const QRectF title = cell.titleRectForBounds(bounds, value);
    EXPECT_DOUBLE_EQ(title.x(), 40) << "the plain cell's x, not the view's left edge";
    EXPECT_DOUBLE_EQ(title.width(), 200);
    EXPECT_DOUBLE_EQ(title.height(), 30);
    EXPECT_DOUBLE_EQ(title.y(), 100 - 0.5 + (30 - textHeight) / 2);

    // Editing takes that rectangle inside the part right of the image.
    cell.setImage(Square(16));
    QWidget host;
    QLineEdit editor;
    cell.editWithFrame(QRect(40, 100, 200, 30), &host, &editor, value);
    EXPECT_EQ(editor.geometry().x(), 40 + 3 + 16);
    EXPECT_EQ(editor.geometry().y(), int(std::lround(title.y())));
    editor.setParent(nullptr);

    // Drawn in a table: the text's ink begins at the top of the row's text part, not centred.
    auto detail = std::make_shared<DetailTextAndImageCell>();
    Table table(detail);
    table.view->setRowHeight(40);
    const QImage shot = table.grab();
    const QRect frame = table.cellRect(0, 1);
    int firstInkRow = -1;
    for (int y = frame.top(); y <= frame.bottom() && firstInkRow < 0; ++y) {
        for (int x = frame.left(); x <= frame.right(); ++x) {
            if (QColor(shot.pixel(x, y)).value() < 128) {
                firstInkRow = y;
                break;
            }
        }
    }
    ASSERT_GE(firstInkRow, 0) << "the text is drawn";
    EXPECT_LT(firstInkRow - frame.top(), 10) << "top-aligned in a 40-high row";
}

}  // namespace
