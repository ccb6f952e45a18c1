/*
 * Draws and edits list cells that show an optional small image in a left strip, followed by text.
 * The image is the cell's own, or else the cell-wide fallback set by setImage. Drawing splits the
 * frame into that strip and the rest. The rest is drawn by the style as a plain item-view text
 * cell, using the option TextOption builds. DetailTextAndImageCell instead paints its text
 * straight with the painter. Editing places a line edit over the frame, less the image strip. One
 * drawWithFrame takes kit coordinates through a ViewFrame; the other takes a Qt rect and always
 * treats it as flipped.
 */
#include "ui/controls/ImageAndTextCell.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <cmath>

namespace {

// The style option an item view gives a plain text cell showing cell (what QStyledItemDelegate makes
// of the adapter's values), without image or tick box.
QStyleOptionViewItem TextOption(const QRect& rect, const kit::Cell& cell, const QAbstractItemView* view,
                                bool selected) {
    // Without a view, as cellSize calls it, the option keeps its defaults: no widget, and the
    // application's style and font.
    QStyleOptionViewItem option;
    if (view) {
        option.initFrom(view);
        // initFrom copies the view's own hover and focus state, which belongs to the whole view
        // and not to this cell, so both are cleared.
        option.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus);
        // When the view lacks focus, a selected cell is drawn with the inactive palette colours.
        if (!view->hasFocus()) option.state &= ~QStyle::State_Active;
        option.font = view->font();
        option.widget = view;
        option.locale = view->locale();
        option.textElideMode = view->textElideMode();
        option.showDecorationSelected = view->style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, view);
    }
    option.rect = rect;
    // Both branches are explicit because initFrom may already have set Enabled from the view.
    if (cell.enabled) {
        option.state |= QStyle::State_Enabled;
    } else {
        option.state &= ~QStyle::State_Enabled;
    }
    if (selected) option.state |= QStyle::State_Selected;
    if (cell.hasFont) option.font = cell.font;
    option.fontMetrics = QFontMetrics(option.font);
    option.displayAlignment = cell.alignment;
    if (cell.textColor.isValid()) option.palette.setBrush(QPalette::Text, cell.textColor);
    // HasDisplay is set only for non-empty text, so an empty cell draws no text and adds no text
    // size in sizeFromContents.
    if (!cell.text.isEmpty()) {
        option.features |= QStyleOptionViewItem::HasDisplay;
        option.text = cell.text;
    }
    if (cell.backgroundColor.isValid()) option.backgroundBrush = cell.backgroundColor;
    return option;
}

QStyle* StyleOf(const QWidget* view) { return view ? view->style() : QApplication::style(); }

double ImageWidth(const QPixmap& image) { return image.isNull() ? 0.0 : image.deviceIndependentSize().width(); }

QRectF ToQt(const QRect& r) { return QRectF(r); }

}  // namespace

void ImageAndTextCell::setImage(const QPixmap& image) {
    // A copied pixmap shares its cacheKey, so setting the same image again is skipped.
    if (image.cacheKey() == m_image.cacheKey()) return;
    m_image = image;
}

const QPixmap& ImageAndTextCell::imageFor(const kit::Cell& cell) const {
    return cell.image.isNull() ? m_image : cell.image;
}

// This reads only the cell-wide image, and a null one gives an empty rect. The image is centred
// vertically, rounding up. For example, with frame y 100, height 21 and an image 16 high, y is 100
// + ceil(2.5) = 103.
kit::Rect ImageAndTextCell::imageFrameForCellFrame(const kit::Rect& cellFrame) const {
    if (m_image.isNull()) return {};
    const QSizeF size = m_image.deviceIndependentSize();
    return kit::MakeRect(cellFrame.x() + kImageGap, cellFrame.y() + std::ceil((cellFrame.height() - size.height()) / 2),
                         size.width(), size.height());
}

kit::Rect ImageAndTextCell::drawnImageRectForCellFrame(const kit::Rect& frame, bool flipped) {
    const double h = frame.height();
    // Flipped frames raise by ceil((h + kDrawnImageSide) / 2), unflipped ones by ceil((h -
    // kDrawnImageSide) / 2). Both also shift by kVerticalCorrection and sit kImageGap in from the
    // left.
    const double raise = flipped ? std::ceil((h + kDrawnImageSide) / 2) : std::ceil((h - kDrawnImageSide) / 2);
    return kit::MakeRect(frame.x() + kImageGap, frame.y() - kVerticalCorrection + raise, kDrawnImageSide,
                         kDrawnImageSide);
}

kit::Rect ImageAndTextCell::textFrameForEditing(const kit::Rect& frame) const {
    // The strip is the gap plus the cell-wide image's width (0 without an image), so the editor
    // starts to the right of the image.
    const double strip = kImageGap + ImageWidth(m_image);
    return kit::MakeRect(frame.x() + strip, frame.y(), frame.width() - strip, frame.height());
}

void ImageAndTextCell::editWithFrame(const QRect& frame, QWidget* view, QLineEdit* editor, const kit::Cell& cell) {
    // A null editor makes the call do nothing. The editor is reparented only when needed, and each
    // coordinate of the float rect is rounded to a whole pixel.
    if (!editor) return;
    const kit::Rect rest = textFrameForEditing(kit::MakeRect(frame.x(), frame.y(), frame.width(), frame.height()));
    const QRectF bounds = editingRectForBounds(QRectF(rest.x(), rest.y(), rest.width(), rest.height()), cell);
    if (view && editor->parentWidget() != view) editor->setParent(view);
    if (cell.hasFont) editor->setFont(cell.font);
    editor->setText(cell.text);
    editor->setGeometry(QRect(int(std::lround(bounds.x())), int(std::lround(bounds.y())),
                              int(std::lround(bounds.width())), int(std::lround(bounds.height()))));
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
}

void ImageAndTextCell::selectWithFrame(const QRect& frame, QWidget* view, QLineEdit* editor, const kit::Cell& cell,
                                       int start, int length) {
    // The selection comes after editWithFrame because the setText there resets any selection.
    editWithFrame(frame, view, editor, cell);
    if (editor) editor->setSelection(start, length);
}

QSize ImageAndTextCell::cellSize(const kit::Cell& cell) const {
    // What QStyledItemDelegate::sizeHint gives a plain text cell of the same text and font.
    QStyleOptionViewItem option = TextOption(QRect(), cell, nullptr, false);
    // The application style gives the text size, and the drawn image's width plus kImageGap is
    // added. For example, a 16-wide image adds 16 + kImageGap, rounded.
    QSize size = StyleOf(nullptr)->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), nullptr);
    size.rwidth() += int(std::lround(ImageWidth(imageFor(cell)) + kImageGap));
    return size;
}

void ImageAndTextCell::drawWithFrame(QPainter& painter, const kit::Rect& frame, const kit::ViewFrame& view,
                                     const kit::Cell& cell) {
    // The view's qtRect accounts for its flipping. save and restore keep the style's painter
    // changes from leaking to the caller.
    const QRectF qtFrame = view.qtRect(frame);
    const QRectF imageRect = view.qtRect(drawnImageRectForCellFrame(frame, view.isFlipped()));
    painter.save();
    drawParts(painter, qtFrame, imageRect, cell, kit::CellContext{});
    painter.restore();
}

void ImageAndTextCell::drawWithFrame(QPainter& painter, const QRect& frame, const kit::Cell& cell,
                                     const kit::CellContext& context) {
    const kit::Rect f = kit::MakeRect(frame.x(), frame.y(), frame.width(), frame.height());
    // A Qt rect has its origin at the top left, so the image rect is always computed as flipped.
    const kit::Rect image = drawnImageRectForCellFrame(f, true);
    drawParts(painter, ToQt(frame), QRectF(image.x(), image.y(), image.width(), image.height()), cell, context);
}

void ImageAndTextCell::drawParts(QPainter& painter, const QRectF& frame, const QRectF& imageRect, const kit::Cell& cell,
                                 const kit::CellContext& context) {
    const QPixmap& image = imageFor(cell);
    if (image.isNull()) {
        drawInteriorWithFrame(painter, frame, cell, context);
        return;
    }
    // The strip is kDrawnImageSide plus the gap wide whatever the image's real width, clamped to
    // the frame so the rest never gets a negative width.
    const double strip = kImageGap + kDrawnImageSide;
    const QRectF imageStrip(frame.x(), frame.y(), std::min(strip, frame.width()), frame.height());
    const QRectF rest(frame.x() + imageStrip.width(), frame.y(), frame.width() - imageStrip.width(), frame.height());
    // Only the strip is filled here; the style fills the rest from the option's backgroundBrush.
    if (cell.backgroundColor.isValid()) painter.fillRect(imageStrip, cell.backgroundColor);
    painter.save();
    // Normal compositing and full opacity are forced whatever the caller's painter holds, and the
    // whole pixmap is scaled into imageRect.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawPixmap(imageRect, image, QRectF(QPointF(0, 0), QSizeF(image.size())));
    painter.restore();
    drawInteriorWithFrame(painter, rest, cell, context);
}

void ImageAndTextCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, const kit::Cell& cell,
                                             const kit::CellContext& context) {
    const QStyleOptionViewItem option = TextOption(frame.toRect(), cell, context.view, context.selected);
    StyleOf(context.view)->drawControl(QStyle::CE_ItemViewItem, &option, &painter, context.view);
}

QRectF DetailTextAndImageCell::titleRectForBounds(const QRectF& bounds, const kit::Cell& cell) const {
    // The title is moved so the text's height is centred in bounds, 0.5 higher. For example,
    // bounds at y 0 with height 20 and text 14 high give a top of -0.5 + 3 = 2.5.
    QRectF title = platformTitleRectForBounds(bounds);
    const QFont font = cell.hasFont ? cell.font : QApplication::font();
    const double textHeight = QFontMetricsF(font).size(0, cell.text).height();
    title.moveTop(bounds.y() - 0.5 + (bounds.height() - textHeight) / 2);
    return title;
}

void DetailTextAndImageCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, const kit::Cell& cell,
                                                   const kit::CellContext& context) {
    // This uses the uncentred platform rect and draws one line at its top left, with no eliding
    // and no background. The font is the cell's, else the view's, else the application's. The
    // colour is the cell's, else the palette's highlighted text while selected, else its plain
    // text colour.
    const QRectF title = platformTitleRectForBounds(frame);
    painter.save();
    painter.setFont(cell.hasFont ? cell.font : (context.view ? context.view->font() : QApplication::font()));
    QColor colour = cell.textColor;
    if (!colour.isValid()) {
        const QPalette palette = context.view ? context.view->palette() : QApplication::palette();
        colour = palette.color(context.selected ? QPalette::HighlightedText : QPalette::Text);
    }
    painter.setPen(colour);
    painter.drawText(title, int(Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine), cell.text);
    painter.restore();
}
