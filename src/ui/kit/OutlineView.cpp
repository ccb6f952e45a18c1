/*
 * A tree (OutlineView) and a flat table (TableView) are built over an ItemModelAdapter and a
 * CellDelegate, with a data source for content and a delegate for selection, clicks, keys and row
 * backgrounds. Each view's childCount, child, objectValue and setObjectValue forward to its data
 * source, and setUpCell forwards to the delegate. Both views keep selection and scroll position
 * across a reload. The tree restores the selected item and the expanded items by item identity;
 * the table keeps the selected row number. A restoring flag holds back selection notices during
 * the reload, so the delegate hears at most one change afterwards. Both views paint a focus ring
 * over the viewport only when the focus came from the keyboard.
 */
#include "ui/kit/OutlineView.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

#include "ui/kit/Button.h"
#include "ui/kit/ColumnCell.h"

namespace kit {

namespace {

// Section i is column i. Each width is clamped to the column's limits and rounded: a width of 250
// with a maximum of 200 gives a 200-pixel section.
void SizeSections(const ItemModelAdapter& model, QHeaderView* header) {
    const std::vector<TableColumn>& columns = model.columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        const TableColumn& c = columns[i];
        header->resizeSection(int(i), int(std::lround(std::clamp(c.width, c.minWidth, c.maxWidth))));
    }
}

// A header of the view (its own or the caller's): clickable sections of the columns' widths, no sort
// indicator, clicks to onColumn with the column's index.
void SetUpHeader(QAbstractItemView* view, QHeaderView* header, const ItemModelAdapter* model,
                 std::function<void(int)> onColumn) {
    header->setSectionsClickable(true);
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(false);
    SizeSections(*model, header);
    // Sections beyond the column list are ignored, so onColumn can index the columns directly.
    // model is captured as a raw pointer.
    QObject::connect(header, &QHeaderView::sectionClicked, view, [model, onColumn = std::move(onColumn)](int section) {
        if (section >= 0 && section < int(model->columns().size())) onColumn(section);
    });
}

// What the outline and the table share: single row selection, no editing, the adapter and the cell
// delegate, header clicks to onColumn (with the column's index) and double clicks on a row to onDouble.
void SetUpItemView(QAbstractItemView* view, QHeaderView* header, ItemModelAdapter* model, CellDelegate* cells,
                   std::function<void(int)> onColumn, std::function<void()> onDouble) {
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the view for the next control rather than moving between its cells.
    view->setTabKeyNavigation(false);
    // No frame and the shared delegate; setModel comes before SetUpHeader so that the header has
    // the columns' sections to size.
    view->setFrameShape(QFrame::NoFrame);
    view->setItemDelegate(cells);
    view->setModel(model);
    SetUpHeader(view, header, model, std::move(onColumn));
    QObject::connect(view, &QAbstractItemView::doubleClicked, view,
                     [onDouble = std::move(onDouble)](const QModelIndex&) { onDouble(); });
}

// The column list is replaced as a whole, then every section is resized. Widths the user changed
// by dragging go back to the columns' widths.
void AddColumn(ItemModelAdapter& model, QHeaderView* header, TableColumn column) {
    std::vector<TableColumn> columns = model.columns();
    columns.push_back(std::move(column));
    model.setColumns(columns);
    SizeSections(model, header);
}

// Selects index alone (rows), or nothing for an invalid index.
void SelectOnly(QItemSelectionModel* selection, const QModelIndex& index) {
    if (!index.isValid()) {
        selection->clearSelection();
        return;
    }
    // setCurrentIndex also moves the current index, so keyboard navigation continues from the
    // selected row.
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// A view's scroll position across a reload: kept, and the reselection scrolls nowhere.
class KeptScrollPosition {
public:
    explicit KeptScrollPosition(QAbstractItemView* view)
        : m_view(view),
          m_x(view->horizontalScrollBar()->value()),
          m_y(view->verticalScrollBar()->value()),
          m_autoScroll(view->hasAutoScroll()) {
        // Auto-scroll stays off while this object lives, so reselecting a row does not scroll it
        // into view. The destructor restores the previous setting.
        view->setAutoScroll(false);
    }
    // Puts the position back once the view has laid out its rows again.
    void restore(const std::function<void()>& layOut) {
        // The layout runs first because the scroll bars clamp values to their current ranges. Set
        // before it, the saved values could be cut down to the old, empty ranges.
        layOut();
        m_view->horizontalScrollBar()->setValue(m_x);
        m_view->verticalScrollBar()->setValue(m_y);
    }
    ~KeptScrollPosition() { m_view->setAutoScroll(m_autoScroll); }

private:
    QAbstractItemView* m_view;
    int m_x;
    int m_y;
    bool m_autoScroll;
};

}  // namespace

// The ring round the visible rows of a view that the keyboard brought the focus to, as the controls
// show focus, so that the focused list or tree is told from the others whatever its selection looks
// like. A click or the program giving the focus draws none, as the desktop's style does.
void PaintFocusRing(QAbstractItemView& view, bool focusedByKeyboard) {
    if (!ShowsKeyboardFocus(view, focusedByKeyboard)) return;
    QPainter painter(view.viewport());
    QPen pen(FocusRingColor(), kFocusRingWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The rectangle is moved in by half the pen width, so the whole stroke lies inside the
    // viewport instead of half of it being clipped.
    const double inset = kFocusRingWidth / 2;
    painter.drawRect(QRectF(view.viewport()->rect()).adjusted(inset, inset, -inset, -inset));
}

// ---- OutlineView

OutlineView::OutlineView(const Rect& frame)
    : ViewBase<QTreeView>(frame), m_model(new ItemModelAdapter(*this, false, this)), m_cells(new CellDelegate(this)) {
    SetUpItemView(
        this, header(), m_model, m_cells,
        [this](int section) { columnClicked(section); },
        [this] {
            if (m_doubleAction) m_doubleAction();
        });
    // The cells of a row whose background the delegate painted draw without the selection highlight.
    m_cells->setBackgroundHook(
        [this](QPainter&, const QStyleOptionViewItem&, const QModelIndex&) { return m_rowBackgroundPainted; });
    // expanded and collapsed come both from user clicks and from expand or collapse calls, so
    // restoreState's expansions also reach the delegate.
    QObject::connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (m_delegate) m_delegate->itemDidExpand(this, m_model->itemForIndex(index));
    });
    QObject::connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (m_delegate) m_delegate->itemDidCollapse(this, m_model->itemForIndex(index));
    });
}

// The model is detached first, while the adapter, a child of this view, and the view's overrides
// still exist.
OutlineView::~OutlineView() { setModel(nullptr); }

void OutlineView::addTableColumn(TableColumn column) { AddColumn(*m_model, header(), std::move(column)); }

void OutlineView::setHeaderView(QHeaderView* view) {
    // Null, or the header already in use, is ignored. A new header gets the same setup, with its
    // sections sized from the current columns.
    if (!view || view == header()) return;
    setHeader(view);
    SetUpHeader(this, view, m_model, [this](int section) { columnClicked(section); });
}

Item OutlineView::selectedItem() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    // With single selection the first selected row is the only one; no selection gives null.
    return rows.isEmpty() ? nullptr : m_model->itemForIndex(rows.front());
}

OutlineView::SavedState OutlineView::saveState(Item under) const {
    SavedState state;
    state.selected = selectedItem();
    // Only children the adapter has already fetched are visited, starting at under; null starts at
    // the roots.
    m_model->visitFetched(under, [&](const QModelIndex& index) {
        if (isExpanded(index)) state.expanded.push_back(m_model->itemForIndex(index));
    });
    return state;
}

void OutlineView::restoreState(const SavedState& state) {
    // Items are compared, never used: one the source no longer gives is simply not found.
    m_model->rowCount();  // the roots are met
    // Each item is looked up after the items before it were expanded, so a child listed before its
    // parent would not be found.
    for (Item item : state.expanded) {
        const QModelIndex index = m_model->indexForItem(item);
        if (!index.isValid()) continue;
        m_model->rowCount(index);  // its children are met, so expanded ones below it are found
        expand(index);
    }
    // The old selection returns only if its item is found again; otherwise the selection is
    // cleared.
    SelectOnly(selectionModel(), state.selected ? m_model->indexForItem(state.selected) : QModelIndex());
}

void OutlineView::reloadKeepingState(Item under, const std::function<void()>& reload) {
    const SavedState state = saveState(under);
    KeptScrollPosition scroll(this);
    // m_restoring silences selectionChanged through the reload and the restore, so the delegate
    // does not see the selection vanish and come back.
    m_restoring = true;
    reload();
    restoreState(state);
    // executeDelayedItemsLayout lays out the rows now, so the scroll bars have their new ranges
    // before the saved values are set.
    scroll.restore([this] { executeDelayedItemsLayout(); });
    m_restoring = false;
    // The delegate hears of a change only when the selected item went away.
    if (m_delegate && selectedItem() != state.selected) m_delegate->selectionDidChange(this);
}

void OutlineView::reloadData() {
    reloadKeepingState(nullptr, [this] { m_model->reloadData(); });
}

// Null reloads everything. Without children, only the adapter's reload of the item runs, and no
// state is saved or restored.
void OutlineView::reloadItem(Item item, bool reloadChildren) {
    if (!item) {
        reloadData();
    } else if (!reloadChildren) {
        m_model->reloadItem(item, false);
    } else {
        reloadKeepingState(item, [this, item] { m_model->reloadItem(item, true); });
    }
}

void OutlineView::columnClicked(int section) {
    // SetUpHeader's handler has already range-checked section against the columns.
    if (m_delegate) m_delegate->didClickTableColumn(this, tableColumns()[size_t(section)]);
}

void OutlineView::expandItem(Item item, bool expandChildren) {
    const QModelIndex index = m_model->indexForItem(item);
    if (!index.isValid()) return;
    if (expandChildren) {
        // expandRecursively expands every descendant, not only the item.
        expandRecursively(index);
    } else {
        expand(index);
    }
}

void OutlineView::collapseItem(Item item) {
    const QModelIndex index = m_model->indexForItem(item);
    if (index.isValid()) collapse(index);
}

bool OutlineView::isItemExpanded(Item item) const {
    const QModelIndex index = m_model->indexForItem(item);
    return index.isValid() && isExpanded(index);
}

// Counts only visible rows, because indexBelow skips the children of collapsed items. Example: two
// roots, with the first expanded over three children, give 5. The walk is linear in the visible
// rows.
int OutlineView::numberOfRows() const {
    int rows = 0;
    for (QModelIndex i = m_model->index(0, 0); i.isValid(); i = indexBelow(i)) ++rows;
    return rows;
}

// Row numbers are positions in that visible walk. A row past the end gives null.
Item OutlineView::itemAtRow(int row) const {
    if (row < 0) return nullptr;
    QModelIndex i = m_model->index(0, 0);
    for (int r = 0; i.isValid() && r < row; ++r) i = indexBelow(i);
    return i.isValid() ? m_model->itemForIndex(i) : nullptr;
}

// An item hidden under a collapsed parent, or not present at all, gives -1.
int OutlineView::rowForItem(Item item) const {
    int row = 0;
    for (QModelIndex i = m_model->index(0, 0); i.isValid(); i = indexBelow(i), ++row) {
        if (m_model->itemForIndex(i) == item) return row;
    }
    return -1;
}

int OutlineView::selectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    // The index is turned back through its item, so the answer is a visible-row number, not the
    // index's row under its parent.
    return rows.isEmpty() ? -1 : rowForItem(m_model->itemForIndex(rows.front()));
}

void OutlineView::selectRow(int row) {
    const Item item = itemAtRow(row);
    SelectOnly(selectionModel(), item ? m_model->indexForItem(item) : QModelIndex());
}

void OutlineView::setHeaderVisible(bool visible) { header()->setVisible(visible); }

void OutlineView::setRowHeight(double height) {
    // With uniform heights the tree takes one row's height, which the delegate now sets, for every
    // row; doItemsLayout then lays the rows out again.
    setUniformRowHeights(true);
    m_cells->setRowHeight(int(std::lround(height)));
    doItemsLayout();
}

void OutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (m_delegate) {
        const bool selected = selectionModel()->isSelected(index);
        QRect rowRect = option.rect;
        // The rectangle spans the whole viewport width, including the indentation left of the
        // first cell, so the delegate can paint full-width backgrounds.
        rowRect.setLeft(0);
        rowRect.setRight(viewport()->width());
        if (m_delegate->drawRowBackground(const_cast<OutlineView*>(this), *painter, rowRect,
                                          m_model->itemForIndex(index), selected)) {
            // When the delegate painted, the row is drawn as unselected so Qt's highlight does not
            // cover it. m_rowBackgroundPainted is true only during this call and is what the cell
            // hook reads.
            QStyleOptionViewItem plain = option;
            plain.state &= ~QStyle::State_Selected;
            m_rowBackgroundPainted = true;
            QTreeView::drawRow(painter, plain, index);
            m_rowBackgroundPainted = false;
            return;
        }
    }
    QTreeView::drawRow(painter, option, index);
}

void OutlineView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    // Changes made while restoring are not reported here; reloadKeepingState reports once
    // afterwards.
    if (m_delegate && !m_restoring) m_delegate->selectionDidChange(this);
}

QItemSelectionModel::SelectionFlags OutlineView::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const {
    // NoUpdate leaves the selection exactly as it was for a refused item, whether the change came
    // from a click or a key.
    if (index.isValid() && m_delegate &&
        !m_delegate->shouldSelectItem(const_cast<OutlineView*>(this), m_model->itemForIndex(index))) {
        return QItemSelectionModel::NoUpdate;
    }
    return QTreeView::selectionCommand(index, event);
}

void OutlineView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // The row is recorded before the base handler runs, so whatever the press sets off can read
    // m_clickedRow.
    m_clickedRow = index.isValid() ? rowForItem(m_model->itemForIndex(index)) : -1;
    QTreeView::mousePressEvent(event);
}

void OutlineView::keyPressEvent(QKeyEvent* event) { keyDown(event); }

void OutlineView::keyDown(QKeyEvent* event) {
    // A key the delegate handles is accepted and never reaches the tree's own navigation.
    if (m_delegate && m_delegate->keyDown(this, event)) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void OutlineView::paintEvent(QPaintEvent* event) {
    {
        // The ring is painted after the rows and outside the scope, so it lies on top of them.
        const ItemModelAdapter::PaintScope cells(*m_model);
        QTreeView::paintEvent(event);
    }
    PaintFocusRing(*this, m_focusedByKeyboard);
}

void OutlineView::focusInEvent(QFocusEvent* event) {
    // The viewport is repainted so the ring appears or disappears at once.
    m_focusedByKeyboard = IsKeyboardFocusReason(event->reason());
    QTreeView::focusInEvent(event);
    viewport()->update();
}

void OutlineView::focusOutEvent(QFocusEvent* event) {
    m_focusedByKeyboard = false;
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

// Without a data source the tree is empty and nothing is expandable.
int OutlineView::childCount(Item parent) { return m_source ? m_source->numberOfChildrenOfItem(this, parent) : 0; }

Item OutlineView::child(int index, Item parent) { return m_source ? m_source->child(this, index, parent) : nullptr; }

bool OutlineView::isExpandable(Item item) { return m_source && m_source->isItemExpandable(this, item); }

QVariant OutlineView::objectValue(int column, Item item) {
    return m_source ? m_source->objectValue(this, tableColumns()[size_t(column)], item) : QVariant();
}

void OutlineView::setObjectValue(const QVariant& value, int column, Item item) {
    if (m_source) m_source->setObjectValue(this, value, tableColumns()[size_t(column)], item);
}

void OutlineView::setUpCell(Cell& cell, int column, Item item) {
    if (m_delegate) m_delegate->willDisplayCell(this, cell, tableColumns()[size_t(column)], item);
}

// ---- TableView

TableView::TableView(const Rect& frame)
    : ViewBase<QTableView>(frame), m_model(new ItemModelAdapter(*this, true, this)), m_cells(new CellDelegate(this)) {
    SetUpItemView(
        this, horizontalHeader(), m_model, m_cells,
        [this](int section) { columnClicked(section); },
        [this] {
            if (m_doubleAction) m_doubleAction();
        });
    // A plain list: no row numbers, no grid and no highlighted header sections.
    verticalHeader()->hide();
    setShowGrid(false);
    horizontalHeader()->setHighlightSections(false);
    // The table's hook asks the delegate once per cell, passing the cell rectangle and the row
    // number rather than a whole-row rectangle.
    m_cells->setBackgroundHook([this](QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) {
        if (!m_delegate) return false;
        const bool selected = option.state & QStyle::State_Selected;
        return m_delegate->drawRowBackground(this, painter, option.rect, index.row(), selected);
    });
}

TableView::~TableView() { setModel(nullptr); }

void TableView::addTableColumn(TableColumn column) { AddColumn(*m_model, horizontalHeader(), std::move(column)); }

void TableView::setHeaderView(QHeaderView* view) {
    if (!view || view == horizontalHeader()) return;
    setHorizontalHeader(view);
    view->setHighlightSections(false);
    SetUpHeader(this, view, m_model, [this](int section) { columnClicked(section); });
}

void TableView::columnClicked(int section) {
    if (m_delegate) m_delegate->didClickTableColumn(this, tableColumns()[size_t(section)]);
}

void TableView::reloadData() {
    // The row number is kept, not an item. After the reload the same row is reselected if it still
    // exists, whatever it now holds. Example: with row 7 selected and 5 rows left, nothing is
    // reselected, and the delegate is told because selectedRow no longer returns 7.
    const int selected = selectedRow();
    KeptScrollPosition scroll(this);
    m_restoring = true;
    m_model->reloadData();
    if (selected >= 0 && selected < numberOfRows()) selectRow(selected);
    scroll.restore([this] { executeDelayedItemsLayout(); });
    m_restoring = false;
    if (m_delegate && selectedRow() != selected) m_delegate->selectionDidChange(this);
}

void TableView::reloadRow(int row) {
    if (row < 0 || row >= numberOfRows() || tableColumns().empty()) return;
    // Emits the adapter's dataChanged across every column of the row so the view repaints it.
    // Out-of-range rows, or a table with no columns, do nothing.
    emit m_model->dataChanged(m_model->index(row, 0), m_model->index(row, int(tableColumns().size()) - 1));
}

int TableView::selectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Table rows are flat, so the index's own row is the row number.
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TableView::selectRow(int row) {
    // An out-of-range row, including -1, clears the selection.
    SelectOnly(selectionModel(), row >= 0 && row < numberOfRows() ? m_model->index(row, 0) : QModelIndex());
}

void TableView::setHeaderVisible(bool visible) { horizontalHeader()->setVisible(visible); }

void TableView::setRowHeight(double height) {
    const int h = int(std::lround(height));
    m_cells->setRowHeight(h);
    // Fixed mode with a default size gives every row this height; the vertical header is hidden
    // but still sizes the rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(h);
}

void TableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTableView::selectionChanged(selected, deselected);
    if (m_delegate && !m_restoring) m_delegate->selectionDidChange(this);
}

QItemSelectionModel::SelectionFlags TableView::selectionCommand(const QModelIndex& index, const QEvent* event) const {
    // The delegate is asked by row number, and a refusal leaves the selection unchanged.
    if (index.isValid() && m_delegate && !m_delegate->shouldSelectRow(const_cast<TableView*>(this), index.row())) {
        return QItemSelectionModel::NoUpdate;
    }
    return QTableView::selectionCommand(index, event);
}

void TableView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // The table records the index's row directly, since rows have no parents.
    m_clickedRow = index.isValid() ? index.row() : -1;
    QTableView::mousePressEvent(event);
}

void TableView::keyPressEvent(QKeyEvent* event) { keyDown(event); }

void TableView::keyDown(QKeyEvent* event) {
    if (m_delegate && m_delegate->keyDown(this, event)) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TableView::paintEvent(QPaintEvent* event) {
    {
        const ItemModelAdapter::PaintScope cells(*m_model);
        QTableView::paintEvent(event);
    }
    PaintFocusRing(*this, m_focusedByKeyboard);
}

void TableView::focusInEvent(QFocusEvent* event) {
    m_focusedByKeyboard = IsKeyboardFocusReason(event->reason());
    QTableView::focusInEvent(event);
    viewport()->update();
}

void TableView::focusOutEvent(QFocusEvent* event) {
    m_focusedByKeyboard = false;
    QTableView::focusOutEvent(event);
    viewport()->update();
}

// Only the root has children, one per row of the data source; a row item has none.
int TableView::childCount(Item parent) { return !parent && m_source ? m_source->numberOfRows(this) : 0; }

// Rows are the items of a table: row r is the item r + 1 (null stays the root).
Item TableView::child(int index, Item) { return reinterpret_cast<Item>(intptr_t(index) + 1); }

QVariant TableView::objectValue(int column, Item item) {
    return m_source ? m_source->objectValue(this, tableColumns()[size_t(column)], rowOf(item)) : QVariant();
}

void TableView::setObjectValue(const QVariant& value, int column, Item item) {
    if (m_source) m_source->setObjectValue(this, value, tableColumns()[size_t(column)], rowOf(item));
}

void TableView::setUpCell(Cell& cell, int column, Item item) {
    if (m_delegate) m_delegate->willDisplayCell(this, cell, tableColumns()[size_t(column)], rowOf(item));
}

}  // namespace kit
