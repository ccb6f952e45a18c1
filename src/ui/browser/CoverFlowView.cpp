/*
 * Paints the cover flow: the selected item's square in the middle and up to kNeighbours items on
 * each side, turned in perspective and darkened with distance, with the selected item's title
 * below. Items are asked from the data source on each paint, and their pixmaps are cached by index
 * and remade when an item's version or UID changes. placement decides every item's rectangle, turn
 * and shade, and both drawing and hit testing use it, so a click lands on what is drawn. Clicks
 * and the arrow, Home and End keys move the selection and tell the delegate, while
 * setSelectedIndex moves it without telling anyone.
 */
#include "ui/browser/CoverFlowView.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/browser/Photo.h"

namespace {

// The neighbours turn this far away from the viewer, and shrink to this share of the selected side.
constexpr double kTurn = 55;
// Example: a selected side of 204 gives neighbours 142.8 wide.
constexpr double kNeighbourScale = 0.7;
// The band under the items for the selected item's title.
constexpr double kTitleBand = 28;

}  // namespace

CoverFlowView::CoverFlowView(const kit::Rect& frame) : kit::View(frame) {
    // Strong focus lets a click or Tab give the view the keys that keyDown handles.
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundColor(QColor(34, 34, 38));
}

void CoverFlowView::setSelectedIndex(uint64_t index) {
    // Only repaints; unlike moveSelection, the delegate is not told.
    m_selectedIndex = index;
    update();
}

void CoverFlowView::reloadData() {
    m_count = m_dataSource ? m_dataSource->numberOfItemsInImageFlow(this) : 0;
    // Indexes may now name other files: nothing cached stays.
    m_cache.freeCache();
    update();
}

void CoverFlowView::reloadCellDataAtIndex(uint64_t index) {
    // Drops one pixmap, so pixmapOf remakes it from the item's current image on the next paint.
    m_cache.m_pixmaps.erase(index);
    update();
}

// Worked example for a 600 x 328 view. side is min(300 * 0.7, 600 * 0.34) = 204 and bottom is 252,
// so the selected square spans x 198 to 402 and y 48 to 252. The item at offset +1 is 142.8 wide,
// starts at x = 300 + 144.84 - 71.4 = 373.44, and has shade 0.35.
bool CoverFlowView::placement(uint64_t index, Placement* out) const {
    if (index >= m_count) return false;
    const int64_t offset = int64_t(index) - int64_t(m_selectedIndex);
    if (offset < -kNeighbours || offset > kNeighbours) return false;
    const double w = width(), h = height();
    // Never below 8, so even a tiny view gets items of drawable size.
    const double side = std::max(8.0, std::min((h - kTitleBand) * 0.7, w * 0.34));
    const double bottom = (h - kTitleBand) * 0.5 + side * 0.5;
    const double centre = w / 2;
    if (offset == 0) {
        *out = {QRectF(centre - side / 2, bottom - side, side, side), 0, 0};
        return true;
    }
    const double small = side * kNeighbourScale;
    const double step = small * 0.34;
    const double distance = side / 2 + small * 0.3 + double(std::abs(offset) - 1) * step;
    const double x = offset < 0 ? centre - distance - small / 2 : centre + distance - small / 2;
    // Shade grows by 0.1 per step and stops at 0.8 from offset 6 on.
    const double shade = std::min(0.8, 0.25 + 0.1 * double(std::abs(offset)));
    *out = {QRectF(x, bottom - small, small, small), offset < 0 ? kTurn : -kTurn, shade};
    return true;
}

namespace {

// The perspective turn of an item's square around its vertical centre line.
QTransform TurnOf(const QRectF& frame, double turn) {
    // Moves to the frame's centre, turns about the Y axis there, then steps back by half the size.
    // A square drawn at the origin therefore lands turned on the frame.
    QTransform transform;
    transform.translate(frame.center().x(), frame.center().y());
    transform.rotate(turn, Qt::YAxis);
    transform.translate(-frame.width() / 2, -frame.height() / 2);
    return transform;
}

}  // namespace

QRectF CoverFlowView::frameOfItem(uint64_t index) const {
    Placement place;
    if (!placement(index, &place)) return {};
    // The bounding rectangle of the turned square, used for hit testing. It is empty for items
    // that are not placed, and an empty rectangle contains no point.
    return TurnOf(place.frame, place.turn).mapRect(QRectF(QPointF(0, 0), place.frame.size()));
}

int64_t CoverFlowView::indexOfItemAtPoint(const QPointF& point) const {
    // The selected item lies on top, then the nearer neighbours over the farther ones.
    for (int distance = 0; distance <= kNeighbours; ++distance) {
        for (int sign : {-1, 1}) {
            const int64_t index = int64_t(m_selectedIndex) + sign * distance;
            if (index < 0) continue;
            if (frameOfItem(uint64_t(index)).contains(point)) return index;
            if (distance == 0) break;
        }
    }
    return -1;
}

const QPixmap* CoverFlowView::pixmapOf(uint64_t index, Photo* item) {
    // A null item or image gives no pixmap, and drawItem then draws the placeholder card.
    if (!item || item->imageRepresentation().isNull()) return nullptr;
    auto found = m_cache.m_pixmaps.find(index);
    // An entry is stale when the pane bumped the version or set a new UID for that index.
    if (found == m_cache.m_pixmaps.end() || found->second.version != item->imageVersion() ||
        found->second.imageID != item->imageUID()) {
        // Pixmaps are made here, on the main thread, from the item's image.
        CoverFlowCache::Entry entry{item->imageVersion(), item->imageUID(),
                                    QPixmap::fromImage(item->imageRepresentation())};
        found = m_cache.m_pixmaps.insert_or_assign(index, std::move(entry)).first;
    }
    return &found->second.pixmap;
}

void CoverFlowView::drawItem(QPainter& painter, uint64_t index, const Placement& place) {
    Photo* item = m_dataSource ? m_dataSource->imageFlowItemAtIndex(this, index) : nullptr;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Combined with the painter's current transform, so the square can be drawn at the origin.
    painter.setTransform(TurnOf(place.frame, place.turn), true);
    const QRectF square(QPointF(0, 0), place.frame.size());
    if (const QPixmap* pixmap = pixmapOf(index, item)) {
        // The preview keeps its proportions, standing on the square's bottom edge.
        QSizeF size = pixmap->deviceIndependentSize();
        // Example: a 400 x 200 preview in a 204 square becomes 204 x 102, standing on the square's
        // bottom edge.
        size.scale(square.size(), Qt::KeepAspectRatio);
        const QRectF target(square.center().x() - size.width() / 2, square.bottom() - size.height(), size.width(),
                            size.height());
        painter.drawPixmap(target, *pixmap, QRectF(pixmap->rect()));
        painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
        painter.drawRect(target.adjusted(0.5, 0.5, -0.5, -0.5));
        // Shade 0.35 lays black at alpha 89 over the preview.
        if (place.shade > 0) painter.fillRect(target, QColor(0, 0, 0, int(255 * place.shade)));
    } else {
        // A placeholder: a dark card with a light frame and a simple picture sign.
        QLinearGradient fill(square.topLeft(), square.bottomLeft());
        fill.setColorAt(0, QColor(78, 78, 86));
        fill.setColorAt(1, QColor(52, 52, 58));
        painter.setBrush(fill);
        painter.setPen(QPen(QColor(150, 150, 160), 2));
        painter.drawRoundedRect(square.adjusted(1, 1, -1, -1), 8, 8);
        const double s = square.width() / 4;
        const QPointF c = square.center();
        painter.setPen(QPen(QColor(150, 150, 160), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(c.x() - s, c.y() - s * 0.75, 2 * s, 1.5 * s));
        painter.drawEllipse(QPointF(c.x() - s * 0.4, c.y() - s * 0.25), s * 0.2, s * 0.2);
        if (place.shade > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, int(255 * place.shade)));
            painter.drawRoundedRect(square, 8, 8);
        }
    }
    painter.restore();
}

void CoverFlowView::drawRect(QPainter& painter, const kit::Rect&) {
    QLinearGradient background(0, 0, 0, height());
    background.setColorAt(0, QColor(20, 20, 24));
    background.setColorAt(1, QColor(58, 58, 64));
    painter.fillRect(rect(), background);
    // With no items there is nothing to place, so only the background is drawn.
    if (m_count == 0) return;
    // Farthest first, so nearer items cover them; the selected item last.
    for (int distance = kNeighbours; distance >= 0; --distance) {
        for (int sign : {-1, 1}) {
            const int64_t index = int64_t(m_selectedIndex) + sign * distance;
            Placement place;
            if (index >= 0 && placement(uint64_t(index), &place)) drawItem(painter, uint64_t(index), place);
            // The break keeps the selected item from being drawn twice; it comes last, on top.
            if (distance == 0) break;
        }
    }
    Placement selected;
    if (!placement(m_selectedIndex, &selected)) return;
    Photo* item = m_dataSource ? m_dataSource->imageFlowItemAtIndex(this, m_selectedIndex) : nullptr;
    const QString title = item ? item->imageTitle() : QString();
    // No title band is drawn for a missing item or an empty title.
    if (title.isEmpty()) return;
    // The band starts 4 below the selected square and is 22 high. The text is cut in the middle to
    // fit 80% of the width.
    const QRectF band(0, selected.frame.bottom() + 4, width(), kTitleBand - 6);
    painter.setPen(QColor(235, 235, 240));
    painter.drawText(band, Qt::AlignHCenter | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(title, Qt::ElideMiddle, int(width() * 0.8)));
}

void CoverFlowView::moveSelection(int64_t index) {
    // With no items, every move does nothing, and the clamp below never receives an empty range.
    if (m_count == 0) return;
    // Example: Left at index 0 asks for -1, which clamps to 0, equals the selection, and returns
    // without telling the delegate.
    index = std::clamp<int64_t>(index, 0, int64_t(m_count) - 1);
    if (uint64_t(index) == m_selectedIndex) return;
    setSelectedIndex(uint64_t(index));
    if (m_delegate) m_delegate->imageFlowDidSelectItemAtIndex(this, uint64_t(index));
}

void CoverFlowView::mouseDown(QMouseEvent* event) {
    // Takes focus, so arrow keys work after a click.
    setFocus(Qt::MouseFocusReason);
    const int64_t index = indexOfItemAtPoint(event->position());
    // A click outside every drawn item leaves the selection unchanged.
    if (index >= 0) moveSelection(index);
    event->accept();
}

void CoverFlowView::keyDown(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left: moveSelection(int64_t(m_selectedIndex) - 1); break;
        case Qt::Key_Right: moveSelection(int64_t(m_selectedIndex) + 1); break;
        case Qt::Key_Home: moveSelection(0); break;
        case Qt::Key_End: moveSelection(int64_t(m_count) - 1); break;
        // Other keys are ignored, so they pass on to the parent.
        default: event->ignore(); return;
    }
    event->accept();
}
