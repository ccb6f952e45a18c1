/*
 * Gives the result lists a table whose header is a ResultHeaderView, which keeps an optional
 * (column, ascending) pair that setSortIndicator and clearSortIndicator set and that paintSection
 * reads to draw the arrow; each change repaints the header's viewport. Plain Space is caught in
 * keyDown and turned into a notification. changeNoValue hands the note slot and the table's
 * viewport to KXNoValueNoteView::Place, and resizeEvent refits any note to the viewport through
 * changeFrame.
 */
#include "ui/browser/KXNSTableView.h"

#include <QKeyEvent>
#include <QPainterPath>
#include <QResizeEvent>

#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/browser/KXNoValueNoteView.h"
#include "ui/controls/CustomHeaderCell.h"

// The header of a result list: the flat cells, and over the sorted column's cell an arrow in the
// title's colour.
class ResultHeaderView : public TableHeaderView {
public:
    ResultHeaderView() : TableHeaderView(Qt::Horizontal) {}

    std::optional<std::pair<int, bool>> sorted;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        TableHeaderView::paintSection(painter, rect, logicalIndex);
        // Nothing is drawn with no sort, on any other column, or on a section narrower than 24
        // pixels.
        if (!sorted || sorted->first != logicalIndex || rect.width() < 24) return;
        // 8 wide and 5 high, 8 from the right edge, in the middle of the cell's height.
        const double right = rect.right() - 7, left = right - 8;
        const double middle = rect.top() + rect.height() / 2.0;
        const bool ascending = sorted->second;
        // With top 0 and height 20, middle is 10: ascending puts the base at 12.5 and the apex at
        // 7.5 (apex up); descending swaps the two.
        const double base = ascending ? middle + 2.5 : middle - 2.5;
        const double apex = ascending ? middle - 2.5 : middle + 2.5;
        QPainterPath arrow;
        arrow.moveTo(left, base);
        arrow.lineTo(right, base);
        arrow.lineTo((left + right) / 2, apex);
        arrow.closeSubpath();
        // Saved and restored so that antialiasing stays off for the next sections painted with
        // this painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(arrow, kHeaderTitleColor);
        painter->restore();
    }
};

KXNSTableView::KXNSTableView(const kit::Rect& frame) : kit::TableView(frame), m_header(new ResultHeaderView) {
    setHeaderView(m_header);
    // The header is fixed at kHeaderHeight, 20 pixels.
    m_header->setFixedHeight(kHeaderHeight);
}

TableHeaderView* KXNSTableView::headerView() const { return m_header; }

void KXNSTableView::_setupHeaderCell() {
    m_header->setUpCustomHeaderCells();
    // Repaints the header so the new cells show at once.
    m_header->viewport()->update();
}

bool KXNSTableView::isTickKey(const QKeyEvent* event) {
    // The keypad flag is stripped, so keypad Enter counts as plain Enter.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) return true;
    // The modifiers must match exactly: Control+Shift+Space is not a tick key.
    return event->key() == Qt::Key_Space && modifiers == Qt::ControlModifier;
}

void KXNSTableView::keyDown(QKeyEvent* event) {
    // Only Space with no modifier at all is taken; Control+Space and Shift+Space reach the table.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        event->accept();
        brelvox::foundation::NotificationCenter::Default().Post(ui_notification::kSpacePreviewFile);
        return;
    }
    kit::TableView::keyDown(event);
}

void KXNSTableView::changeNoValue(int flag, const char* textKey) {
    // Over the rows only: the header stays visible, with its select-all box.
    KXNoValueNoteView::Place(m_noValueView, viewport(), flag, textKey, 14);
}

void KXNSTableView::changeFrame() {
    // Does nothing while no note is laid.
    if (m_noValueView) m_noValueView->setGeometry(viewport()->rect());
}

void KXNSTableView::resizeEvent(QResizeEvent* event) {
    kit::TableView::resizeEvent(event);
    // Runs after the base class's handling, so the note takes the viewport's rectangle as it then
    // stands.
    changeFrame();
}

void KXNSTableView::setSortIndicator(const QString& identifier, bool ascending) {
    const int column = columnWithIdentifier(identifier);
    // A negative column means the identifier names no column, and any arrow is removed.
    if (column < 0) {
        clearSortIndicator();
        return;
    }
    m_header->sorted = std::pair{column, ascending};
    m_header->viewport()->update();
}

void KXNSTableView::clearSortIndicator() {
    m_header->sorted.reset();
    m_header->viewport()->update();
}

std::optional<std::pair<int, bool>> KXNSTableView::sortIndicator() const { return m_header->sorted; }
