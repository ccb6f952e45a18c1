// ImageAndTextCell and DetailTextAndImageCell: text cells of table and outline columns that draw a
// small image left of their text. The image stands in a strip of 3 + 18 points at the cell's left
// edge, always drawn at 18 x 18 whatever its own size; editing, selection and the cell's size leave
// room for the image at its own width instead (3 + its width, 3 without one).
//
// They are columns' own cells (kit::ColumnCell): one cell serves every row of its column. The image a
// row shows is the one its delegate's willDisplayCell put into the row's kit::Cell, else the cell's own
// image (setImage). The text part is drawn as the item views draw a plain text cell (the style's item
// view element), so a cell without an image looks exactly like a column without a cell of its own.
//
// Frames handed to the ColumnCell calls are Qt's coordinates of the view's viewport (y down), which is
// a flipped view in AppKit's terms; drawWithFrame with a kit view draws in that view's own coordinates
// and follows its isFlipped.
#pragma once

#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QRectF>
#include <QSize>

#include "ui/kit/ColumnCell.h"
#include "ui/kit/Geometry.h"
#include "ui/kit/ViewBase.h"

class ImageAndTextCell : public kit::ColumnCell {
public:
    // The gap left of the image, the side the image is drawn at, and the vertical correction of the
    // drawn image.
    static constexpr double kImageGap = 3;
    static constexpr double kDrawnImageSide = 18;
    static constexpr double kVerticalCorrection = 17;

    ImageAndTextCell() = default;
    // A copy holds the same image (the pixmap is shared).
    ImageAndTextCell(const ImageAndTextCell&) = default;
    ImageAndTextCell& operator=(const ImageAndTextCell&) = default;

    const QPixmap& image() const { return m_image; }
    // Setting the image the cell already holds changes nothing.
    void setImage(const QPixmap& image);

    // The cell's image at its own size in points: (x + 3, y + ceil((h - ih) / 2), iw, ih); a zero
    // rectangle without an image.
    kit::Rect imageFrameForCellFrame(const kit::Rect& cellFrame) const;
    // Where the image is drawn for a cell at frame: the strip moved 3 right and 17 up, 18 x 18, then
    // raised by ceil((h + 18) / 2) in a flipped view or by ceil((h - 18) / 2) in one that is not.
    static kit::Rect drawnImageRectForCellFrame(const kit::Rect& frame, bool flipped);
    // What editing and selection get of frame: the frame without a strip of 3 + the image's width
    // (3 without an image) at its left.
    kit::Rect textFrameForEditing(const kit::Rect& frame) const;

    // Starts editing the row's text (cell.text) in editor, placed over frame less the image's strip
    // (frame and placement in Qt's coordinates of view); editor becomes a child of view.
    void editWithFrame(const QRect& frame, QWidget* view, QLineEdit* editor, const kit::Cell& cell);
    // As editWithFrame, then selects length characters from start.
    void selectWithFrame(const QRect& frame, QWidget* view, QLineEdit* editor, const kit::Cell& cell, int start,
                         int length);

    // Draws the cell into frame, a rectangle of view's own coordinates, through painter (which paints
    // view in Qt's coordinates).
    void drawWithFrame(QPainter& painter, const kit::Rect& frame, const kit::ViewFrame& view, const kit::Cell& cell);

    // kit::ColumnCell: frame in Qt's coordinates of the item view's viewport (flipped).
    void drawWithFrame(QPainter& painter, const QRect& frame, const kit::Cell& cell,
                       const kit::CellContext& context) override;
    // The size of a plain text cell of cell's text, widened by the image's width + 3.
    QSize cellSize(const kit::Cell& cell) const override;

protected:
    // Draws the text part into frame (Qt's coordinates): as a plain text cell of an item view.
    virtual void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, const kit::Cell& cell,
                                       const kit::CellContext& context);
    // The rectangle a plain text cell gives its title in bounds: the bounds themselves.
    static QRectF platformTitleRectForBounds(const QRectF& bounds) { return bounds; }
    // The rectangle the editor takes in bounds (the frame less the image's strip).
    virtual QRectF editingRectForBounds(const QRectF& bounds, const kit::Cell& cell) const { return bounds; }

private:
    // The image a row shows: the row's own, else the cell's.
    const QPixmap& imageFor(const kit::Cell& cell) const;
    // The image's strip, the background fill of the strip and the image; then the text in the rest.
    void drawParts(QPainter& painter, const QRectF& frame, const QRectF& imageRect, const kit::Cell& cell,
                   const kit::CellContext& context);

    QPixmap m_image;
};

// The same cell with its own title placement: the text is drawn at the top of the plain text cell's
// title rectangle, and the title rectangle it gives (used while editing) is centred vertically on the
// text's height.
class DetailTextAndImageCell : public ImageAndTextCell {
public:
    // The plain text cell's title rectangle of bounds with y = B.y - 0.5 + (B.height - th) / 2, th the
    // height of the cell's text in its font. Its x stays the plain cell's (a title rectangle at the
    // view's left edge would lie outside a cell that does not start there).
    QRectF titleRectForBounds(const QRectF& bounds, const kit::Cell& cell) const;

protected:
    // Draws the text into the plain text cell's title rectangle (not titleRectForBounds).
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, const kit::Cell& cell,
                               const kit::CellContext& context) override;
    QRectF editingRectForBounds(const QRectF& bounds, const kit::Cell& cell) const override {
        return titleRectForBounds(bounds, cell);
    }
};
