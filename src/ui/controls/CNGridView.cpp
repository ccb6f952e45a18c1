/*
 * Shows a grid of item views that scrolls vertically. CNGridScrollView keeps the grid widget fixed
 * over its viewport and turns the scroll bar's value into a clip rectangle; the grid keeps a
 * virtual frame as tall as all its rows, places only the items of the visible rows and shifts them
 * by the clip's origin. Items come from the data source one index at a time and go back into
 * pools, keyed by reuse identifier, when they leave the visible range. refreshGridViewAnimated
 * sizes the virtual frame and, one event-loop turn later, recycles, fetches and arranges the
 * items, fading new ones in on an initial call and sliding them otherwise. The selection lives in
 * m_selectedItems, keyed by index, and each change posts a notification on the default center
 * before the matching delegate call; hover, right clicks, rubber-band drags, clicks and arrow keys
 * all reach an index through the same column arithmetic.
 */
#include "ui/controls/CNGridView.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Button.h"
#include "ui/kit/Scheduler.h"

using brelvox::foundation::NotificationCenter;

namespace {

// Every cell is a square of this side, so column counts, row counts, cell origins and the scroll
// step below all divide or multiply by it.
constexpr double kSide = kCNGridCellSide;
constexpr double kFadeInSeconds = 0.35;
constexpr double kMoveSeconds = 0.15;
// setFrame repaints the grid this many seconds after a frame change; each new change cancels the
// pending repaint, so a run of resizes repaints once, after the last.
constexpr double kRedisplayDelay = 0.3;

// AppKit's control colour.
QColor ControlColor() { return QColor(236, 236, 236); }

// Only Shift and Control are kept: Qt's ControlModifier becomes the command mask that toggles
// items, and any other modifier is dropped.
uint64_t ModifierFlags(Qt::KeyboardModifiers modifiers) {
    uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier) flags |= CNShiftKeyMask;
    if (modifiers & Qt::ControlModifier) flags |= CNCommandKeyMask;
    return flags;
}

}  // namespace

// --- CNSelectionFrameView ---

CNSelectionFrameView::CNSelectionFrameView(const kit::Rect& frame) : kit::View(frame) {
    // The rubber band is a child of the grid drawn over its items, and must not take the mouse
    // events meant for the grid beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CNSelectionFrameView::drawRect(QPainter& painter, const kit::Rect&) {
    const kit::Rect b = bounds();
    // The half-point offset centres the 1-point pen on whole pixels. For a bounds width of 10.7,
    // floor gives 10, minus 1 gives 9, so the outline runs from 0.5 to 9.5.
    const QRectF r(0.5, 0.5, std::floor(b.width()) - 1, std::floor(b.height()) - 1);
    // A frame under 2 points in either direction draws nothing: a width of 1.9 floors to 1 and
    // becomes 0.
    if (r.width() <= 0 || r.height() <= 0) return;
    // 15% black: 0.15 × 255 = 38.25, which rounds to an alpha of 38.
    painter.fillRect(r, QColor(0, 0, 0, int(std::lround(0.15 * 255))));
    painter.setPen(QPen(Qt::white, 1.0));
    painter.drawRect(r);
}

// --- CNGridScrollView ---

CNGridScrollView::CNGridScrollView(const kit::Rect& frame) : kit::ViewBase<QAbstractScrollArea>(frame) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A wheel notch or scroll-arrow click moves a fifth of a cell.
    verticalScrollBar()->setSingleStep(int(kSide / 5));
    setBackgroundColor(ControlColor());
}

// The scroll view owns its document view: the previous grid is deleted. Setting the same grid
// again does nothing, and nullptr only removes it. Setting m_scrollView is what makes the grid's
// clippedRect and its point conversions follow the scroll bar.
void CNGridScrollView::setDocumentView(CNGridView* grid) {
    if (grid == m_grid) return;
    delete m_grid;
    m_grid = grid;
    if (!grid) return;
    grid->setParent(viewport());
    grid->m_scrollView = this;
    grid->show();
    placeGrid();
    // This is the grid's own setFrame, which sets its virtual frame (width of the viewport, height
    // kept) and relays it out. The widget itself stays at the geometry placeGrid gave it.
    grid->setFrame(kit::MakeRect(0, 0, viewport()->width(), grid->frame().height()));
}

void CNGridScrollView::setHasVerticalScroller(bool on) {
    setVerticalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// The visible part in grid coordinates: y is the scroll value, and the size is the viewport's.
kit::Rect CNGridScrollView::clipBounds() const {
    return kit::MakeRect(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
}

// Rounds to whole points, half away from zero: 12.5 scrolls to 13.
void CNGridScrollView::scrollToY(double y) { verticalScrollBar()->setValue(int(std::lround(y))); }

// The viewport fills itself with this colour, so any part of the grid without an item shows it.
void CNGridScrollView::setBackgroundColor(const QColor& color) {
    m_background = color;
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Window, color);
    viewport()->setPalette(p);
    viewport()->setAutoFillBackground(true);
}

void CNGridScrollView::documentHeightChanged() {
    if (!m_grid) return;
    const double height = m_grid->frame().height();
    const int page = viewport()->height();
    // The scroll bar counts in points; an int reaches far past any grid this program shows.
    const double maximum = std::clamp(std::ceil(height) - page, 0.0, double(std::numeric_limits<int>::max()));
    verticalScrollBar()->setRange(0, int(maximum));
    verticalScrollBar()->setPageStep(page);
}

// The grid widget does not move with the scroll: it stays over the viewport and repositions its
// items from the clip's new origin. The deltas are therefore unused, and the visible items are
// recomputed instead.
void CNGridScrollView::scrollContentsBy(int, int) {
    if (!m_grid) return;
    m_grid->updateVisibleRect();
    m_grid->update();
}

// After a resize the grid widget is refitted to the viewport and the scroll range is recomputed.
// The virtual frame then takes the new viewport width, keeping its origin and height; this goes
// through setFrame, so the column count is redone.
void CNGridScrollView::resizeEvent(QResizeEvent* event) {
    kit::ViewBase<QAbstractScrollArea>::resizeEvent(event);
    if (!m_grid) return;
    placeGrid();
    documentHeightChanged();
    const kit::Rect f = m_grid->frame();
    m_grid->setFrame(kit::MakeRect(f.x(), f.y(), viewport()->width(), f.height()));
    // The clip's bounds changed with its size.
    m_grid->updateVisibleRect();
}

// The QWidget version moves only the widget and leaves the grid's virtual frame as it was.
void CNGridScrollView::placeGrid() {
    if (m_grid) m_grid->QWidget::setGeometry(viewport()->rect());
}

// --- CNGridView: creation and properties ---

CNGridView::CNGridView(const kit::Rect& frame) : kit::View(frame), m_virtualFrame(frame) {
    // Without mouse tracking, mouseMoved would arrive only while a button is held.
    setMouseTracking(true);  // hover
    // Reached by Tab too: the arrows move its selection.
    setFocusPolicy(Qt::StrongFocus);
    // The canvas paints the scroll view's background colour under the items.
    kit::View::setBackgroundColor(ControlColor());
}

// The delayed repaint from setFrame is cancelled first so that it cannot run on a destroyed grid.
// The queued step of refreshGridViewAnimated holds only a weak pointer to m_alive, so it returns
// once this object's members are gone.
CNGridView::~CNGridView() {
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
    *m_alive = false;
    m_moves.clear();
}

// The width decides whether the relayout animates, since only a width change can change the column
// count. initialCall is always true here, so the next arrange pass fades the visible items in
// rather than moving them.
void CNGridView::setFrame(const kit::Rect& frame) {
    const bool widthChanged = frame.width() != m_virtualFrame.width();
    m_virtualFrame = frame;
    if (m_scrollView) m_scrollView->documentHeightChanged();
    refreshGridViewAnimated(widthChanged, true);
    // Clears every pending perform request for this grid, so only the newest repaint stays
    // scheduled.
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
    kit::Scheduler::current().performAfterDelay(this, kRedisplayDelay, [this] { update(); });
}

// Inside a scroll view, only the scroll range follows the new size. On its own, the widget is
// resized, with its height capped at 16777215, Qt's largest widget size.
void CNGridView::setVirtualFrameSize(kit::Size size) {
    m_virtualFrame.size = size;
    if (m_scrollView) m_scrollView->documentHeightChanged();
    else QWidget::resize(int(std::lround(size.width)), int(std::lround(std::min(size.height, 16777215.0))));
}

// In grid coordinates. Without a scroll view the whole virtual frame counts as visible.
kit::Rect CNGridView::clippedRect() const {
    if (m_scrollView) return m_scrollView->clipBounds();
    return kit::MakeRect(0, 0, m_virtualFrame.width(), m_virtualFrame.height());
}

void CNGridView::setItemSize(kit::Size) { refreshGridViewAnimated(true, true); }

void CNGridView::setBackgroundColor(const QColor&) {
    if (m_scrollView) m_scrollView->setBackgroundColor(ControlColor());
}

void CNGridView::setScrollElasticity(bool) {
    // The current-system branch: elasticity allowed on both axes.
    if (m_scrollView) m_scrollView->setScrollElasticity(2);
}

// Turning multiple selection off while items are selected clears the table at once. Only the
// deselect-all notification is posted; there are no will/did notices and no delegate calls, unlike
// deselectAllItems.
void CNGridView::setAllowsMultipleSelection(bool on) {
    m_allowsMultipleSelection = on;
    if (on || m_selectedItems.empty()) return;
    NotificationCenter::Default().Post(CNGridViewDeSelectAllItemsNotification, this);
    m_selectedItems.clear();
}

// --- Data ---

CNIndexSet CNGridView::visibleIndexes() const {
    // By geometry: these indexes may include some with no item view yet. indexesForVisibleItems
    // instead lists the item views actually held.
    CNIndexSet set;
    const auto [start, length] = visibleItemRange();
    for (int64_t i = start; i < start + length; ++i) set.insert(i);
    return set;
}

CNIndexSet CNGridView::indexesForVisibleItems() const {
    CNIndexSet set;
    for (const auto& [key, item] : m_keyedVisibleItems) set.insert(item->index());
    return set;
}

// nullptr whenever the index has no view in the visible table, even when the index is in range or
// selected.
CNGridViewItemBase* CNGridView::visibleItemAtIndex(int64_t index) const {
    const auto it = m_keyedVisibleItems.find(index);
    return it == m_keyedVisibleItems.end() ? nullptr : it->second;
}

size_t CNGridView::reusePoolCount() const {
    size_t count = 0;
    for (const auto& [identifier, items] : m_reuseableItems) count += items.size();
    return count;
}

// Hands out the most recently pooled view of that identifier, with its represented object cleared
// for the caller to set. nullptr when that pool is empty.
CNGridViewItemBase* CNGridView::dequeueReusableItemWithIdentifier(const std::string& identifier) {
    const auto it = m_reuseableItems.find(identifier);
    if (it == m_reuseableItems.end() || it->second.empty()) return nullptr;
    CNGridViewItemBase* item = it->second.back();
    it->second.pop_back();
    item->setRepresentedObject(nullptr);
    return item;
}

uint64_t CNGridView::dataSourceCount() {
    // Without a data source the grid holds no items.
    return m_dataSource ? m_dataSource->gridViewNumberOfItemsInSection(this, 0) : 0;
}

// The view stops its move and is hidden. It stays a child of the grid and stays in m_allItems, so
// it can be shown again.
void CNGridView::removeItemView(CNGridViewItemBase* item) {
    m_moves.erase(item);
    item->hide();
}

void CNGridView::dropItemView(CNGridViewItemBase* item) {
    removeItemView(item);
    // A view the grid lets go of ends, unless the selection table still holds it.
    for (const auto& [index, selected] : m_selectedItems) {
        if (selected == item) return;
    }
    m_allItems.erase(item);
    // deleteLater deletes the view only after control returns to the event loop, so the callers'
    // pointers stay usable until this call returns.
    item->deleteLater();
}

// The pooled view stays in m_allItems and stays a child. Its pool is chosen by its own reuse
// identifier, so the data source gets it back only by asking for that identifier.
void CNGridView::enqueueForReuse(CNGridViewItemBase* item) {
    removeItemView(item);
    item->prepareForReuse();
    m_reuseableItems[item->reuseIdentifier()].push_back(item);
}

// A full reload: every visible and pooled view is dropped, which deletes all but the selected
// ones. The count is read again from the data source, and the layout is rebuilt as an initial
// call, so the new views fade in.
void CNGridView::reloadDataAnimated(bool animated) {
    // The item the arrows chose may be another file now: its selection goes, and the arrows start over.
    if (m_keyIndex != CNNotFound) {
        m_keyIndex = CNNotFound;
        deselectAllItems();
    }
    m_numberOfItems = dataSourceCount();
    std::vector<CNGridViewItemBase*> dropped;
    for (const auto& [index, item] : m_keyedVisibleItems) dropped.push_back(item);
    for (const auto& [identifier, items] : m_reuseableItems) dropped.insert(dropped.end(), items.begin(), items.end());
    m_keyedVisibleItems.clear();
    m_reuseableItems.clear();
    for (CNGridViewItemBase* item : dropped) dropItemView(item);
    refreshGridViewAnimated(animated, true);
}

void CNGridView::insertItemAtIndex(int64_t index, bool animated) { insertItemsAtIndexes(CNIndexSet{index}, animated); }

void CNGridView::insertItemsAtIndexes(const CNIndexSet& indexes, bool animated) {
    if (indexes.empty()) return;
    const int64_t first = *indexes.begin();
    std::vector<CNGridViewItemBase*> moved;
    // Collected from the highest index down, so that re-keying an item (5 to 7, say) never
    // overwrites an item at 7 that has not yet been moved.
    for (auto it = m_keyedVisibleItems.rbegin(); it != m_keyedVisibleItems.rend(); ++it) {
        if (it->first >= first) moved.push_back(it->second);
    }
    for (CNGridViewItemBase* item : moved) {
        const int64_t old = item->index();
        // Moves by the whole length of every run of the set that starts at or before it.
        int64_t shift = 0;
        // Example: inserting {2, 3, 7}. An item at 8 passes the run 2–3 (shift 2) and the run 7
        // (shift 3) and becomes 11. An item at 5 stops before the run at 7 and becomes 7.
        for (auto it = indexes.begin(); it != indexes.end() && *it <= old;) {
            int64_t end = *it;
            auto next = std::next(it);
            while (next != indexes.end() && *next == end + 1) end = *next++;
            shift += end - *it + 1;
            it = next;
        }
        m_keyedVisibleItems.erase(old);
        m_keyedVisibleItems[old + shift] = item;
        item->setIndex(old + shift);
    }
    // Shifted items slide to their new cells over 0.15 s, or jump there when not animated. The
    // refresh then asks the data source for the inserted indexes, as an initial call.
    for (CNGridViewItemBase* item : moved) moveItem(item, rectForItemAtIndex(item->index()), animated ? kMoveSeconds : 0);
    m_numberOfItems += indexes.size();
    refreshGridViewAnimated(animated, true);
}

void CNGridView::removeItemsAtIndexes(const CNIndexSet& indexes, bool animated) {
    if (indexes.empty()) return;
    const int64_t first = *indexes.begin();
    std::vector<CNGridViewItemBase*> collected;
    // Every visible item at or after the first removed index goes back to the pool, not only the
    // removed ones. The refresh then fetches the following indexes again at their new numbers.
    for (auto it = m_keyedVisibleItems.rbegin(); it != m_keyedVisibleItems.rend(); ++it) {
        if (it->first >= first) collected.push_back(it->second);
    }
    for (CNGridViewItemBase* item : collected) {
        m_keyedVisibleItems.erase(item->index());
        // Animated or not, the items go back to the pool (the animation only fades what leaves).
        enqueueForReuse(item);
    }
    // The count stops at zero instead of wrapping: 3 items less a set of 5 leaves 0.
    m_numberOfItems -= std::min<uint64_t>(m_numberOfItems, indexes.size());
    refreshGridViewAnimated(animated, false);
}

void CNGridView::reloadItemsAtIndexes(const CNIndexSet& indexes, bool animated) {
    if (indexes.empty()) return;
    // Only the indexes that are both visible and in the set are dropped, deleting their views
    // unless selected. The refresh then asks the data source for those indexes again. Indexes out
    // of sight need nothing.
    if (!m_keyedVisibleItems.empty()) {
        std::vector<CNGridViewItemBase*> collected;
        for (auto it = m_keyedVisibleItems.rbegin(); it != m_keyedVisibleItems.rend(); ++it) {
            if (indexes.count(it->first)) collected.push_back(it->second);
        }
        for (CNGridViewItemBase* item : collected) {
            m_keyedVisibleItems.erase(item->index());
            dropItemView(item);
        }
    }
    refreshGridViewAnimated(animated, false);
}

// --- Geometry ---

uint64_t CNGridView::columnsInGridView() const {
    // Whole cells that fit the clip's width, and never fewer than one: a width of 2.5 sides gives
    // 2 columns, and a width under one side still gives 1.
    const float columns = std::floor(float(clippedRect().width()) / float(kSide));
    return columns < 1 ? 1 : uint64_t(columns);
}

uint64_t CNGridView::visibleRowsInGridView() const {
    // Rounds up, so a partly shown row counts: a clip 3.2 sides tall gives 4 rows.
    return uint64_t(std::max(0.0f, std::ceil(float(clippedRect().height()) / float(kSide))));
}

uint64_t CNGridView::allOverRowsInGridView() const {
    const uint64_t c = columnsInGridView();
    // Ceiling division: 10 items in 3 columns take 4 rows, and 0 items take 0.
    return (m_numberOfItems + c - 1) / c;
}

kit::Rect CNGridView::rectForItemAtIndex(int64_t index) const {
    const int64_t c = int64_t(columnsInGridView());
    // Row-major order from the top left, offset by the inset: with 3 columns, index 7 sits in
    // column 1, row 2 (counting from 0).
    return kit::MakeRect(double(index % c) * kSide + m_contentInset, double(index / c) * kSide + m_contentInset, kSide,
                         kSide);
}

CNItemPoint CNGridView::locationForItemAtIndex(int64_t index) const {
    const uint64_t c = columnsInGridView();
    const uint64_t row = uint64_t(index) / c + 1;
    // Counts from 1: with 3 columns, index 7 is row 3, column 2. The rubber band compares these
    // pairs.
    return CNMakeItemPoint(uint64_t(index) - (row - 1) * c + 1, row);
}

int64_t CNGridView::indexForItemAtLocation(kit::Point p) const {
    const double c = double(columnsInGridView());
    // CNNotFound covers points left of or above the inset, points right of the last column, and
    // points past the last item. With 3 columns and 7 items, row 2, column 1 gives index 7, which
    // is beyond the last index, 6.
    if (p.x > c * kSide + m_contentInset || p.x < m_contentInset || p.y < m_contentInset) return CNNotFound;
    const double column = std::floor((p.x - m_contentInset) / kSide);
    const double row = std::floor((p.y - m_contentInset) / kSide);
    if (column >= c) return CNNotFound;
    const double index = row * c + column;
    if (m_numberOfItems == 0 || index > double(m_numberOfItems - 1)) return CNNotFound;
    return int64_t(index);
}

// Unlike indexForItemAtLocation, this never fails: x is clamped into the columns, y below 0
// becomes 0, and the inset is not subtracted. The index may therefore lie past the last item; the
// rubber band clamps the result afterwards.
int64_t CNGridView::boundIndexForItemAtLocation(kit::Point p) const {
    const double c = double(columnsInGridView());
    const double x = std::clamp(p.x, 0.0, c * kSide);
    const double y = std::max(p.y, 0.0);
    return int64_t(std::floor(y / kSide) * c + std::floor(x / kSide));
}

std::pair<int64_t, int64_t> CNGridView::visibleItemRange() const {
    const int64_t c = int64_t(columnsInGridView());
    const int64_t r = int64_t(visibleRowsInGridView());
    const int64_t n = int64_t(m_numberOfItems);
    const double y = clippedRect().y();
    // In double precision: a float loses whole rows past 2^24 points.
    const int64_t start = y <= kSide ? 0 : int64_t(std::ceil(y / kSide)) * c - c;
    // Scrolled beyond the last item, for example after removals shrank the count, the range is
    // empty.
    if (start >= n) return {start, 0};
    // One row more than the visible rows, cut at the last item. With 3 columns, 4 visible rows, y
    // = 2.5 sides and 20 items: start 6, length 15, cut to 14.
    int64_t length = std::min(n, c * r + c);
    if (start + length > n) length = n - start;
    return {start, length};
}

// The grid widget stays put over the viewport, so a widget point plus the clip's origin gives the
// grid point. Without a scroll view the two coordinate systems are the same.
kit::Point CNGridView::gridPointFromWidget(const QPointF& p) const {
    const kit::Rect clip = clippedRect();
    return kit::MakePoint(p.x() + (m_scrollView ? clip.x() : 0), p.y() + (m_scrollView ? clip.y() : 0));
}

QPointF CNGridView::widgetPointFromGrid(kit::Point p) const {
    const kit::Rect clip = clippedRect();
    return QPointF(p.x - (m_scrollView ? clip.x() : 0), p.y - (m_scrollView ? clip.y() : 0));
}

// --- Layout ---

void CNGridView::refreshInset() {
    // Centring splits the width the whole columns leave over. Were cells 100 points wide, a
    // 530-point width would give 5 columns and an inset of floor(30 / 2) = 15.
    if (!m_useCenterAlignment) {
        m_contentInset = 0;
        return;
    }
    const float width = float(clippedRect().width());
    m_contentInset = std::floor((width - float(columnsInGridView()) * float(kSide)) / 2.0f);
}

void CNGridView::refreshGridViewAnimated(bool animated, bool initialCall) {
    m_isInitialCall = initialCall;
    // The inset here is the one from the previous pass, as refreshInset runs afterwards. A
    // difference of a point or less is ignored, so rounding noise never resizes the frame or the
    // scroll range again.
    const double wanted = double(allOverRowsInGridView()) * kSide + 2 * m_contentInset;
    if (std::fabs(wanted - m_virtualFrame.height()) > 1.0) setVirtualFrameSize(kit::MakeSize(m_virtualFrame.width(), wanted));
    refreshInset();
    // The rest runs one turn of the event loop later.
    std::weak_ptr<bool> alive = m_alive;
    QMetaObject::invokeMethod(
        this,
        [this, alive, animated] {
            if (alive.expired()) return;
            refreshInset();
            updateReuseableItems();
            updateVisibleItems();
            arrangeGridViewItemsAnimated(animated);
        },
        Qt::QueuedConnection);
}

// Scrolling relays out synchronously and never animates, so items track the scroll bar exactly.
void CNGridView::updateVisibleRect() {
    updateReuseableItems();
    updateVisibleItems();
    arrangeGridViewItemsAnimated(false);
}

void CNGridView::updateReuseableItems() {
    // While anything is selected, nothing is recycled: every view keeps its index, including views
    // scrolled out of range.
    if (!m_selectedItems.empty()) return;
    const auto [start, length] = visibleItemRange();
    std::vector<CNGridViewItemBase*> leaving;
    for (const auto& [index, item] : m_keyedVisibleItems) {
        // An item goes back to the pool only when it is outside the range and reports itself
        // reuseable; other views stay in the visible table.
        if ((index < start || index >= start + length) && item->isReuseable()) leaving.push_back(item);
    }
    for (CNGridViewItemBase* item : leaving) {
        m_keyedVisibleItems.erase(item->index());
        enqueueForReuse(item);
    }
}

void CNGridView::updateVisibleItems() {
    const auto [start, length] = visibleItemRange();
    for (int64_t index = start; index < start + length; ++index) {
        if (m_keyedVisibleItems.count(index)) continue;
        // The data source may return a dequeued view or a new one. On nullptr the index stays
        // empty and is asked for again on the next pass.
        CNGridViewItemBase* item = m_dataSource ? m_dataSource->gridViewItemAtIndex(this, index, 0) : nullptr;
        if (!item) continue;
        item->setIndex(index);
        // On an initial call a new view starts transparent, so that arrange can fade it in.
        if (m_isInitialCall) item->setAlphaValue(0.0);
        m_allItems.insert(item);
        if (item->parentWidget() != this) addSubview(item);
        item->m_inGrid = true;
        // m_gridFrame has to be set before placeItem, which converts it into widget coordinates
        // through the clip.
        item->m_gridFrame = rectForItemAtIndex(index);
        placeItem(item);
        item->show();
        m_keyedVisibleItems[index] = item;
    }
    // Views added just now would cover the ring, so it is refitted and raised above them.
    if (showsFocusRing()) {
        m_focusRing->setGeometry(rect());
        m_focusRing->raise();
    }
}

void CNGridView::arrangeGridViewItemsAnimated(bool animated) {
    if (m_keyedVisibleItems.empty()) return;
    // The initial pass fades every visible item to full opacity over 0.35 s and moves none. It
    // also clears the flag, so later passes move items instead.
    if (m_isInitialCall) {
        m_isInitialCall = false;
        for (const auto& [index, item] : m_keyedVisibleItems) item->animateAlphaValue(1.0, kFadeInSeconds);
        return;
    }
    for (const auto& [index, item] : m_keyedVisibleItems) {
        moveItem(item, rectForItemAtIndex(index), animated ? kMoveSeconds : 0.0);
    }
}

void CNGridView::moveItem(CNGridViewItemBase* item, const kit::Rect& to, double seconds) {
    // Moves start from the item's current grid frame, which is mid-way during a running move.
    const kit::Rect from = item->m_gridFrame;
    if (from == to) {
        m_moves.erase(item);
        placeItem(item);
        return;
    }
    // Each step receives t and puts the origin at that fraction of the way: t 0.5 from x 0 to 200
    // gives x 100. The size takes the target at once. The item's entry in m_moves is the handle of
    // its running move.
    kit::Animation::run(m_moves[item], seconds, [this, item, from, to](double t) {
        item->m_gridFrame = kit::MakeRect(from.x() + (to.x() - from.x()) * t, from.y() + (to.y() - from.y()) * t,
                                          to.width(), to.height());
        placeItem(item);
    });
}

void CNGridView::placeItem(CNGridViewItemBase* item) {
    // Rounds to whole pixels. Calling the QWidget version places only the widget, leaving
    // m_gridFrame as the item's position in grid coordinates.
    const QPointF origin = widgetPointFromGrid(item->m_gridFrame.origin);
    item->QWidget::setGeometry(int(std::lround(origin.x())), int(std::lround(origin.y())),
                               int(std::lround(item->m_gridFrame.width())),
                               int(std::lround(item->m_gridFrame.height())));
}

void CNGridView::drawRect(QPainter&, const kit::Rect&) {
    // The background is the scroll view's; the items draw themselves.
}

// --- Notifications and delegate calls ---

void CNGridView::post(const char* name, CNGridViewNotificationInfo info, bool withInfo) {
    // Without info, the notification carries only the grid as sender; the deselect-all-done notice
    // is posted this way.
    if (withInfo) {
        NotificationCenter::Default().Post(name, this, std::move(info));
    } else {
        NotificationCenter::Default().Post(name, this);
    }
}

namespace {
CNGridViewNotificationInfo IndexInfo(int64_t index) {
    CNGridViewNotificationInfo info;
    info.index = index;
    return info;
}
}  // namespace

// Each hook posts its notification first and then gives the delegate the same index, as an
// unsigned value, in section 0.
void CNGridView::willHover(int64_t i) {
    post(CNGridViewWillHoverItemNotification, IndexInfo(i));
    if (m_delegate) m_delegate->gridViewWillHoverItemAtIndex(this, uint64_t(i), 0);
}
void CNGridView::willUnhover(int64_t i) {
    post(CNGridViewWillUnhoverItemNotification, IndexInfo(i));
    if (m_delegate) m_delegate->gridViewWillUnhoverItemAtIndex(this, uint64_t(i), 0);
}
void CNGridView::willSelect(int64_t i) {
    post(CNGridViewWillSelectItemNotification, IndexInfo(i));
    if (m_delegate) m_delegate->gridViewWillSelectItemAtIndex(this, uint64_t(i), 0);
}
void CNGridView::didSelect(int64_t i) {
    post(CNGridViewDidSelectItemNotification, IndexInfo(i));
    if (m_delegate) m_delegate->gridViewDidSelectItemAtIndex(this, uint64_t(i), 0);
}
void CNGridView::willDeselect(int64_t i) {
    post(CNGridViewWillDeselectItemNotification, IndexInfo(i));
    if (m_delegate) m_delegate->gridViewWillDeselectItemAtIndex(this, uint64_t(i), 0);
}
void CNGridView::didDeselect(int64_t i) {
    post(CNGridViewDidDeselectItemNotification, IndexInfo(i));
    if (m_delegate) m_delegate->gridViewDidDeselectItemAtIndex(this, uint64_t(i), 0);
}
void CNGridView::didClick(int64_t i) {
    post(CNGridViewDidClickItemNotification, IndexInfo(i));
    if (m_delegate) m_delegate->gridViewDidClickItemAtIndex(this, uint64_t(i), 0);
}
void CNGridView::didDoubleClick(int64_t i) {
    post(CNGridViewDidDoubleClickItemNotification, IndexInfo(i));
    if (m_delegate) m_delegate->gridViewDidDoubleClickItemAtIndex(this, uint64_t(i), 0);
}
// The menu's notification carries the whole index set rather than a single index.
void CNGridView::didActivateContextMenu(const CNIndexSet& indexes) {
    CNGridViewNotificationInfo info;
    info.indexes = indexes;
    post(CNGridViewRightMouseButtonClickedOnItemNotification, info);
    if (m_delegate) m_delegate->gridViewDidActivateContextMenuWithIndexes(this, indexes, 0);
}

// --- Selection ---

void CNGridView::selectItem(CNGridViewItemBase* item) {
    // A null item or an index already in the table posts nothing, so no notice is posted twice.
    // The will-notice comes before the item changes, and the did-notice after it is recorded.
    if (!item || m_selectedItems.count(item->index())) return;
    const int64_t index = item->index();
    willSelect(index);
    item->setSelected(true);
    m_selectedItems[index] = item;
    didSelect(index);
}

void CNGridView::deSelectItem(CNGridViewItemBase* item) {
    // Mirrors selectItem: nothing happens for an index that is not in the table.
    if (!item || !m_selectedItems.count(item->index())) return;
    const int64_t index = item->index();
    willDeselect(index);
    item->setSelected(false);
    m_selectedItems.erase(index);
    didDeselect(index);
}

// Asks the data source for every item, including rows out of sight, and marks them selected
// directly, with no notices and no delegate calls. These views are remembered in m_allItems but
// not in the visible table. With no data source the count is 0, so the loop never runs.
void CNGridView::selectAllItems() {
    const uint64_t count = dataSourceCount();
    for (uint64_t i = 0; i < count; ++i) {
        CNGridViewItemBase* item = m_dataSource->gridViewItemAtIndex(this, int64_t(i), 0);
        if (!item) continue;
        m_allItems.insert(item);
        item->setSelected(true);
        item->setIndex(int64_t(i));
        m_selectedItems[int64_t(i)] = item;
    }
}

void CNGridView::deselectAllItems() {
    if (m_selectedItems.empty()) return;
    // Copied before the table is cleared, so the will-notice and the delegate still get the items.
    // The items' setSelected is not called here; their selected look changes only through the
    // DeSelectAll notification.
    const std::vector<CNGridViewItemBase*> items = selectedItems();
    CNGridViewNotificationInfo info;
    info.items = items;
    post(CNGridViewWillDeselectAllItemsNotification, info);
    if (m_delegate) m_delegate->gridViewWillDeselectAllItems(this, items);
    NotificationCenter::Default().Post(CNGridViewDeSelectAllItemsNotification, this);
    m_selectedItems.clear();
    post(CNGridViewDidDeselectAllItemsNotification, {}, false);
    if (m_delegate) m_delegate->gridViewDidDeselectAllItems(this);
}

std::vector<CNGridViewItemBase*> CNGridView::selectedItems() const {
    std::vector<CNGridViewItemBase*> items;
    for (const auto& [index, item] : m_selectedItems) items.push_back(item);
    return items;
}

CNIndexSet CNGridView::selectedIndexes() const {
    CNIndexSet set;
    // Each index is read from the item itself, not from the table's key.
    for (const auto& [index, item] : m_selectedItems) set.insert(item->index());
    return set;
}

void CNGridView::selectItemAtIndex(int64_t index, uint64_t flags) {
    if (index == CNNotFound) return;
    // In single selection the item chosen last is deselected first, if it is still visible.
    if (m_lastSelectedItemIndex != CNNotFound && m_lastSelectedItemIndex != index) {
        if (CNGridViewItemBase* last = visibleItemAtIndex(m_lastSelectedItemIndex)) deSelectItem(last);
    }
    CNGridViewItemBase* item = visibleItemAtIndex(index);
    if (!item) return;
    const bool shift = flags & CNShiftKeyMask;
    const bool command = flags & CNCommandKeyMask;
    // Multiple selection. An unselected item without modifiers replaces the selection. Command
    // toggles the item. Shift selects every visible item between the highest selected index and
    // this one, in either direction: from 3, clicking 8 selects 3–8 and clicking 1 selects 1–3. A
    // selected item without modifiers becomes the only one.
    if (m_allowsMultipleSelection) {
        if (!item->selected() && !shift && !command) {
            deselectAllItems();
            selectItem(item);
        } else if (item->selected() && command) {
            deSelectItem(item);
        } else if (!item->selected() && command) {
            selectItem(item);
        } else if (shift) {
            if (m_selectedItems.empty()) {
                selectItem(item);
            } else {
                const int64_t last = *selectedIndexes().rbegin();
                for (int64_t i = std::min(last, index); i <= std::max(last, index); ++i) {
                    CNGridViewItemBase* other = visibleItemAtIndex(i);
                    if (other && !other->selected()) selectItem(other);
                }
            }
        } else if (item->selected()) {
            deselectAllItems();
            selectItem(item);
        }
    } else if (command && item->selected()) {
        deSelectItem(item);
    } else {
        selectItem(item);
    }
    // Only single selection remembers the index; in multiple selection the next call never
    // deselects a previous item first.
    m_lastSelectedItemIndex = m_allowsMultipleSelection ? CNNotFound : index;
}

// --- Hover, mouse and keyboard ---

void CNGridView::hoverItemAtIndex(int64_t index) {
    willHover(index);
    m_lastHoveredIndex = index;
    // The hovered look applies only while the item has a view; the notices are posted regardless.
    if (CNGridViewItemBase* item = visibleItemAtIndex(index)) item->setHovered(true);
}

void CNGridView::unHoverItemAtIndex(int64_t index) {
    willUnhover(index);
    if (CNGridViewItemBase* item = visibleItemAtIndex(index)) item->setHovered(false);
}

void CNGridView::mouseMoved(QMouseEvent* event) {
    if (!m_useHover) return;
    // Moving from an item to empty space unhovers the item and then passes CNNotFound to
    // hoverItemAtIndex, which records it. Staying over one item posts nothing.
    const int64_t index = indexForItemAtLocation(gridPointFromWidget(event->position()));
    if (index == CNNotFound && m_lastHoveredIndex == CNNotFound) return;
    if (m_lastHoveredIndex != CNNotFound && m_lastHoveredIndex != index) unHoverItemAtIndex(m_lastHoveredIndex);
    if (m_lastHoveredIndex != index) hoverItemAtIndex(index);
}

void CNGridView::mouseExited(QEvent*) {
    // The item keeps its hovered look, as the pointer leaving the grid unhovers nothing.
    m_lastHoveredIndex = CNNotFound;
}

void CNGridView::mouseDown(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        rightMouseDownAtLocation(gridPointFromWidget(event->position()));
        return;
    }
    // The left button selects nothing: the items' check boxes take their own clicks.
}

void CNGridView::mouseUp(QMouseEvent*) {}

void CNGridView::mouseDragged(QMouseEvent* event) {
    // Rubber-band selection needs both multiple selection and selection by drag. Once Escape has
    // set m_abortSelection, a drag is still recorded but changes nothing.
    if (!m_allowsMultipleSelection || !m_allowsMultipleSelectionWithDrag) return;
    m_mouseHasDragged = true;
    if (m_abortSelection) return;
    drawSelectionFrameForMousePointerAtLocation(gridPointFromWidget(event->position()));
    // The frame's widget geometry is turned back into grid coordinates, so the covered cells are
    // found in the same system as the items.
    if (m_selectionFrameView) {
        const QRect g = m_selectionFrameView->geometry();
        const kit::Point origin = gridPointFromWidget(g.topLeft());
        selectItemsCoveredBySelectionFrame(kit::MakeRect(origin.x, origin.y, g.width(), g.height()),
                                           ModifierFlags(event->modifiers()));
    }
}

void CNGridView::keyDown(QKeyEvent* event) {
    // m_abortSelection is not cleared here, so it holds until something else resets it.
    if (event->key() == Qt::Key_Escape) m_abortSelection = true;
    // The arrows move the selection an item (left, right) or a row (up, down), from the item they
    // chose last, else the first; at an edge it stays.
    if (!(event->modifiers() & ~Qt::KeypadModifier) && m_numberOfItems > 0) {
        const int64_t columns = int64_t(columnsInGridView());
        const int64_t last = int64_t(m_numberOfItems) - 1;
        const int64_t from = m_keyIndex;
        int64_t to = CNNotFound;
        switch (event->key()) {
            case Qt::Key_Left: to = from == CNNotFound ? 0 : std::max<int64_t>(from - 1, 0); break;
            case Qt::Key_Right: to = from == CNNotFound ? 0 : std::min(from + 1, last); break;
            case Qt::Key_Up: to = from == CNNotFound ? 0 : from - columns >= 0 ? from - columns : from; break;
            case Qt::Key_Down: to = from == CNNotFound ? 0 : from + columns <= last ? from + columns : from; break;
            default: break;
        }
        if (to != CNNotFound) {
            // At an edge the key reselects only when the item's view is missing or unselected, so
            // repeated presses post nothing new.
            if (to != from || !visibleItemAtIndex(to) || !visibleItemAtIndex(to)->selected()) selectItemByKey(to);
            event->accept();
            return;
        }
    }
    // Other keys go to the delegate; if it does not take them, ignoring the event passes it to the
    // parent.
    if (m_delegate && m_delegate->gridViewKeyDown(this, event)) {
        event->accept();
        return;
    }
    event->ignore();  // on to the superview
}

bool CNGridView::selectItemByKey(int64_t index) {
    // Returns false for indexes outside the count, or when no view appears for the index.
    if (index < 0 || uint64_t(index) >= m_numberOfItems) return false;
    // Into sight first: the item's view exists only while its row shows.
    if (m_scrollView) {
        // Scrolls as little as needed. With a clip at y 300, 400 tall, a cell from 650 to 750
        // scrolls to 350, so the cell's bottom meets the clip's.
        const kit::Rect clip = clippedRect();
        const kit::Rect cell = rectForItemAtIndex(index);
        if (cell.y() < clip.y()) m_scrollView->scrollToY(cell.y());
        else if (cell.y() + cell.height() > clip.y() + clip.height())
            m_scrollView->scrollToY(cell.y() + cell.height() - clip.height());
    }
    // Run directly, so the view exists now even when the scroll value did not change.
    updateVisibleRect();
    CNGridViewItemBase* item = visibleItemAtIndex(index);
    if (!item) return false;
    // The key replaces any selection, and m_keyIndex becomes the start for the next arrow.
    deselectAllItems();
    m_keyIndex = index;
    selectItem(item);
    return true;
}

// --- The focus ring ---

namespace {

// The ring round the grid's visible part, over its items, taking no mouse events.
class GridFocusRing : public QWidget {
public:
    explicit GridFocusRing(QWidget* grid) : QWidget(grid) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // No background fill, so the items show through inside the ring.
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("focusRing"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QPen pen(kit::FocusRingColor(), kit::kFocusRingWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its line, so insetting by half its width keeps the whole stroke
        // inside the widget.
        const double inset = kit::kFocusRingWidth / 2;
        painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }
};

}  // namespace

bool CNGridView::showsFocusRing() const { return m_focusRing && m_focusRing->isVisible(); }

void CNGridView::focusInEvent(QFocusEvent* event) {
    kit::View::focusInEvent(event);
    m_focusedByKeyboard = kit::IsKeyboardFocusReason(event->reason());
    // As the lists: only a focus the keyboard brought shows.
    if (!kit::ShowsKeyboardFocus(*this, m_focusedByKeyboard)) return;
    // Created once, on the first keyboard focus, and afterwards only shown or hidden. It covers
    // the whole grid widget, which is the visible area.
    if (!m_focusRing) m_focusRing = new GridFocusRing(this);
    m_focusRing->setGeometry(rect());
    m_focusRing->show();
    m_focusRing->raise();
}

void CNGridView::focusOutEvent(QFocusEvent* event) {
    kit::View::focusOutEvent(event);
    m_focusedByKeyboard = false;
    if (m_focusRing) m_focusRing->hide();
}

void CNGridView::rightMouseDownAtLocation(kit::Point point) {
    const int64_t index = indexForItemAtLocation(point);
    // A right click on empty space clears the selection and shows no menu.
    if (index == CNNotFound) {
        deselectAllItems();
        return;
    }
    CNIndexSet indexes;
    // On an unselected item the selection becomes that item alone; on a selected one the menu acts
    // on the whole selection. Without a menu the selection still changes, but nothing is posted.
    if (!m_selectedItems.count(index)) {
        indexes = {index};
        deselectAllItems();
        if (CNGridViewItemBase* item = visibleItemAtIndex(index)) selectItem(item);
    } else {
        indexes = selectedIndexes();
    }
    if (!m_itemContextMenu) return;
    const QPointF at = widgetPointFromGrid(point);
    m_itemContextMenu->popUpMenuPositioningItem(nullptr, kit::MakePoint(at.x(), at.y()), this);
    // The notice and the delegate call come after the popUp call.
    didActivateContextMenu(indexes);
}

// --- Rubber band and clicks ---

void CNGridView::drawSelectionFrameForMousePointerAtLocation(kit::Point p) {
    // The first drag event only anchors the band at the pointer, with zero size; later events
    // stretch it from that anchor.
    if (!m_selectionFrameView) {
        m_selectionFrameInitialPoint = p;
        m_selectionFrameView = new CNSelectionFrameView(kit::MakeRect(0, 0, 0, 0));
        addSubview(m_selectionFrameView);
        const QPointF at = widgetPointFromGrid(p);
        m_selectionFrameView->QWidget::setGeometry(int(std::lround(at.x())), int(std::lround(at.y())), 0, 0);
        return;
    }
    const kit::Rect clip = clippedRect();
    const double columnsWidth = double(columnsInGridView()) * kSide;
    const kit::Point start = m_selectionFrameInitialPoint;
    // The band's top left is the smaller coordinates, rounded up and never above or left of the
    // clip. Its right edge stays a point inside the columns, and its bottom is cut at the clip's
    // bottom. Anchor (50, 100), pointer (20, 300), clip 0–250 tall: x 20, y 100, width 30, height
    // 200 cut to 150.
    const double x = std::max(std::ceil(std::min(p.x, start.x)), clip.x());
    const double y = std::max(std::ceil(std::min(p.y, start.y)), clip.y());
    double width = p.x <= start.x ? start.x - x : p.x - start.x;
    if (x + width >= columnsWidth) width = columnsWidth - x - 1;
    double height = p.y <= start.y ? start.y - y : p.y - start.y;
    if (y + height > clip.y() + clip.height()) height = clip.y() + clip.height() - y;
    const QPointF at = widgetPointFromGrid(kit::MakePoint(x, y));
    m_selectionFrameView->QWidget::setGeometry(int(std::lround(at.x())), int(std::lround(at.y())),
                                               int(std::lround(std::max(width, 0.0))),
                                               int(std::lround(std::max(height, 0.0))));
    m_selectionFrameView->raise();
}

void CNGridView::selectItemsCoveredBySelectionFrame(const kit::Rect& r, uint64_t flags) {
    const uint64_t c = columnsInGridView();
    // The band's corners become 1-based cells. With 4 columns, corners on indexes 1 and 10 give
    // column 2, row 1 and column 3, row 3, which cover indexes 1, 2, 5, 6, 9 and 10.
    CNItemPoint topLeft = locationForItemAtIndex(boundIndexForItemAtLocation(r.origin));
    CNItemPoint bottomRight =
        locationForItemAtIndex(boundIndexForItemAtLocation(kit::MakePoint(r.x() + r.width(), r.y() + r.height())));
    // Items the band covered earlier but no longer covers return to their state in
    // m_selectedItems: they stay selected if recorded there, and are otherwise unselected and
    // forgotten.
    for (const int64_t index : indexesForVisibleItems()) {
        const auto framed = m_selectedItemsBySelectionFrame.find(index);
        if (framed == m_selectedItemsBySelectionFrame.end()) continue;
        const CNItemPoint at = locationForItemAtIndex(index);
        const bool outside = at.row < topLeft.row || at.row > bottomRight.row || at.column < topLeft.column ||
                             at.column > bottomRight.column;
        if (!outside) continue;
        CNGridViewItemBase* item = framed->second;
        const auto recorded = m_selectedItems.find(index);
        if (recorded != m_selectedItems.end() && recorded->second == item) {
            item->setSelected(true);
        } else {
            item->setSelected(false);
            m_selectedItemsBySelectionFrame.erase(framed);
        }
    }
    const bool counts = r.width() > 0 && r.height() > 0;
    const uint64_t rows = allOverRowsInGridView();
    // The corners are clamped to the real columns and rows. A band without width or height selects
    // nothing new, although the step above has already run.
    topLeft.column = std::min(topLeft.column, c);
    bottomRight.column = std::min(bottomRight.column, c);
    topLeft.row = std::min(topLeft.row, rows);
    bottomRight.row = std::min(bottomRight.row, rows);
    if (!counts) return;
    for (uint64_t row = topLeft.row; row <= bottomRight.row; ++row) {
        for (uint64_t column = topLeft.column; column <= bottomRight.column; ++column) {
            const int64_t index = int64_t((row - 1) * c + column - 1);
            CNGridViewItemBase* item = visibleItemAtIndex(index);
            if (!item) continue;
            m_selectedItemsBySelectionFrame[index] = item;
            // Only the items' selected look changes here; m_selectedItems and the notifications
            // stay as they were. Without Command a covered item shows selected; with Command it
            // shows the opposite of its recorded state.
            if (!(flags & CNCommandKeyMask)) {
                item->setSelected(true);
            } else {
                const auto recorded = m_selectedItems.find(index);
                item->setSelected(!(recorded != m_selectedItems.end() && recorded->second == item));
            }
        }
    }
}

void CNGridView::handleSingleClickForItemAtIndex(int64_t index) {
    if (index != CNNotFound) didClick(index);
}

void CNGridView::handleDoubleClickForItemAtIndex(int64_t index) {
    if (index != CNNotFound) didDoubleClick(index);
}

void CNGridView::handleClicks() {
    // The stored click points become indexes and are cleared. Among three clicks, equal neighbours
    // pair into a double click: three equal give one double click, a pair first gives a double and
    // then a single, and a pair last gives a single and then a double. Two equal clicks give a
    // double click. Four or more are cleared with no call, and clicks on empty space (CNNotFound)
    // call nothing.
    std::vector<int64_t> at;
    for (const kit::Point& p : m_clickEvents) at.push_back(indexForItemAtLocation(p));
    m_clickEvents.clear();
    if (at.size() == 3) {
        const int64_t a = at[0], b = at[1], c = at[2];
        if (a == b && b == c) {
            handleDoubleClickForItemAtIndex(a);
        } else if (a == b) {
            handleDoubleClickForItemAtIndex(a);
            handleSingleClickForItemAtIndex(c);
        } else if (b == c) {
            handleSingleClickForItemAtIndex(a);
            handleDoubleClickForItemAtIndex(c);
        } else {
            handleSingleClickForItemAtIndex(a);
            handleSingleClickForItemAtIndex(b);
            handleSingleClickForItemAtIndex(c);
        }
    } else if (at.size() == 2) {
        if (at[0] == at[1]) {
            handleDoubleClickForItemAtIndex(at[0]);
        } else {
            handleSingleClickForItemAtIndex(at[0]);
            handleSingleClickForItemAtIndex(at[1]);
        }
    } else if (at.size() == 1) {
        handleSingleClickForItemAtIndex(at[0]);
    }
}
