/*
 * A cell for outline rows that draws an optional icon, a label and a tick image in fixed slots
 * measured from the cell's left edge. Its icon and label are centred vertically with CeilHalf, so
 * an odd point of slack falls above. A left press inside the tick box computes the next check
 * state, tells the delegate about the row's node and sets a latch shared by the whole class. While
 * the latch is set, every NewButton refuses hits, until the scheduler clears it after
 * kClickLatchSeconds. The release stores the state computed at press time only if the pointer is
 * still over the box.
 */
#include "ui/controls/NewButton.h"

#include <QAbstractItemView>
#include <QFontMetrics>

#include "ui/kit/Scheduler.h"

// The latch is shared by every NewButton. It is nonzero from an accepted hit until the delayed
// changeVlaue runs, and while it is nonzero hitTestForEvent reports no hit for any of them.
int NewButton::s_clickLatch = 0;

namespace {

// ceil(n / 2) for any sign: a cell centres its image and tick box with ceil((h - size) / 2).
int CeilHalf(int n) {
    // For n = 5 this gives 3. For n = -5 it gives -2, which is ceil(-2.5). For n = -4 it gives -2.
    return n >= 0 ? (n + 1) / 2 : -((-n) / 2);
}

// Whether p lies in r, its left and top edges included, its right and bottom ones not.
bool MouseInRect(const QPointF& p, const QRect& r) {
    // The point is a float, so a press at x + width - 0.5 still counts as inside.
    return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() && p.y() < r.y() + r.height();
}

// The state a tick-box click gives: 0 and 1 become 2, 2 becomes 0.
int ClickedState(int state) {
    // Any value other than 2, including -1, becomes checked.
    return state == 2 ? 0 : 2;
}

}  // namespace

QRect NewButton::tickBoxRectForBounds(const QRect& frame) {
    // The box sits at the frame's top-left corner at a fixed size, whatever the row height. Only
    // the tick image drawn in it is centred.
    return QRect(frame.x(), frame.y(), kTickBoxWidth, kTickBoxHeight);
}

QRect NewButton::tickImageRectForBounds(const QRect& frame, QSize imageSize) {
    // x is centred in the box width with truncating division. y is centred on the whole frame: a
    // frame 20 high with an image 14 high gives y + 3.
    return QRect(QPoint(frame.x() + (kTickBoxWidth - imageSize.width()) / 2,
                        frame.y() + CeilHalf(frame.height() - imageSize.height())),
                 imageSize);
}

QRect NewButton::iconImageRectForBounds(const QRect& frame, bool hasIcon) {
    // Without an icon the rectangle is empty and nothing is drawn there.
    if (!hasIcon) return {};
    return QRect(frame.x() + kIconX, frame.y() + CeilHalf(frame.height() - kIconSide), kIconSide, kIconSide);
}

QRect NewButton::imageRectForBounds(const QRect& frame, bool hasIcon, bool hasLabel) {
    if (!hasLabel) return {};
    // The label starts further right when an icon takes the slot before it.
    return QRect(frame.x() + (hasIcon ? kLabelXWithIcon : kLabelXWithoutIcon),
                 frame.y() + CeilHalf(frame.height() - kLabelHeight), kLabelWidth, kLabelHeight);
}

kit::Image NewButton::tickImageForState(int state) {
    // 0 draws unticked and 2 draws ticked; any other state draws the half tick.
    switch (state) {
        case 0:
            return kit::Image::named("pf_checkbox_no");
        case 2:
            return kit::Image::named("pf_checkbox_yes");
        default:
            return kit::Image::named("pf_checkbox_half");
    }
}

void NewButton::changeVlaue() {
    // Clearing the latch lets the next press on any NewButton hit again.
    s_clickLatch = 0;
}

unsigned NewButton::hitTestForEvent(const QPointF& location, const QRect& frame, const kit::Cell&,
                                    const kit::CellContext& context) {
    // The button's own test of the tick box: the content is hit where the press lies inside it.
    unsigned flags = MouseInRect(location, tickBoxRectForBounds(frame)) ? kCellHitContentArea : kCellHitNone;
    // A press outside the box, or any press while the latch is set, reports no hit and skips the
    // delegate.
    if (flags == kCellHitNone || s_clickLatch != 0) return kCellHitNone;
    // The outline's items are result-tree nodes, owned by the tree that shows them.
    auto* node = static_cast<OpNodeData*>(context.item);
    // The node is held only if a shared pointer owns it; otherwise lock yields null, and a null
    // item also gives null.
    m_opNodeData = node ? node->weak_from_this().lock() : nullptr;
    if (m_delegate) m_delegate->clickButtonAction(this);
    flags |= kCellHitTrackableArea;
    ++s_clickLatch;
    // The latch is set before scheduling its reset, so later presses within kClickLatchSeconds are
    // refused.
    kit::Scheduler::current().performAfterDelay(&s_clickLatch, kClickLatchSeconds, [] { changeVlaue(); });
    return flags;
}

void NewButton::drawWithFrame(QPainter& painter, const QRect& frame, const kit::Cell& cell,
                              const kit::CellContext& context) {
    const bool hasIcon = !cell.image.isNull();
    const bool hasLabel = !cell.text.isEmpty();
    painter.save();
    // Clipping keeps the icon, label and tick inside this row's frame.
    painter.setClipRect(frame, Qt::IntersectClip);
    if (hasIcon) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawPixmap(iconImageRectForBounds(frame, true), cell.image);
    }
    if (hasLabel) {
        const QWidget* view = context.view;
        const QRect label = imageRectForBounds(frame, hasIcon, true);
        // The font is the cell's own, else the view's, else a default font.
        const QFont font = cell.hasFont ? cell.font : (view ? view->font() : QFont());
        QColor colour = cell.textColor;
        if (!colour.isValid() && view) {
            colour = view->palette().color(context.selected ? QPalette::HighlightedText : QPalette::Text);
        }
        // Cut at the tail where the cell ends.
        const int room = std::min(label.width(), frame.right() + 1 - label.x());
        // Room is cut to where the cell ends: with the label at frame x + 40 and the frame 100
        // wide, room is at most 60. A negative room is clamped to 0.
        const QString text = QFontMetrics(font).elidedText(cell.text, Qt::ElideRight, std::max(room, 0));
        painter.setFont(font);
        painter.setPen(colour.isValid() ? colour : QColor(Qt::black));
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    // A negative check state means the row has no tick box.
    if (cell.checkState >= 0) {
        const kit::Image box = tickImageForState(cell.checkState);
        const QSize size(int(box.size().width), int(box.size().height));
        box.draw(painter, QRectF(tickImageRectForBounds(frame, size)));
    }
    painter.restore();
}

bool NewButton::mouseEvent(QMouseEvent* event, const QRect& frame, const kit::Cell& cell,
                           const kit::CellContext& context) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // Each press drops any tracking left from an earlier press.
            m_tracking = {};
            if (event->button() != Qt::LeftButton) return false;
            // The state before the click: the delegate may tick the node while it hears of it.
            const int newState = ClickedState(cell.checkState);
            // This hit test also tells the delegate and sets the latch, so one accepted press runs
            // it only once.
            if (hitTestForEvent(event->position(), frame, cell, context) == kCellHitNone) return false;
            m_tracking = {true, newState};
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (!m_tracking.active) return false;
            const Tracking tracking = m_tracking;
            m_tracking = {};
            // A release outside the box is still consumed but changes nothing.
            if (MouseInRect(event->position(), tickBoxRectForBounds(frame))) {
                context.setObjectValue(tracking.newState);
            }
            return true;
        }
        default:
            return false;
    }
}
