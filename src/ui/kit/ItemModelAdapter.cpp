/*
 * Turns an ItemSource into a QAbstractItemModel in one of two modes. In tree mode each item met
 * becomes a Node, fetched lazily when Qt first asks for an index or row count under it. m_byItem
 * maps items back to their nodes for indexForItem and visitFetched. In flat mode nothing is
 * cached: an index carries only its row, and the source is asked again for that row's item. Cells
 * come from cellFor (object value, then the source's set-up). While a PaintScope lives they are
 * memoised in m_paintCells, which every reset, reload or edit clears.
 */
#include "ui/kit/ItemModelAdapter.h"

namespace kit {

ItemModelAdapter::ItemModelAdapter(ItemSource& source, bool flat, QObject* parent)
    : QAbstractItemModel(parent), m_source(source), m_flat(flat) {}

ItemModelAdapter::~ItemModelAdapter() = default;

// The paint cache is cleared before the reset, because cells are keyed by column numbers that the
// new columns may reuse. The tree is dropped so rows are asked for again against the new columns.
void ItemModelAdapter::setColumns(std::vector<TableColumn> columns) {
    m_paintCells.clear();
    beginResetModel();
    m_columns = std::move(columns);
    forget(&m_root);
    endResetModel();
}

int ItemModelAdapter::columnWithIdentifier(const QString& identifier) const {
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].identifier == identifier) return int(i);
    }
    return -1;
}

// Depth first: every descendant's m_byItem entry is erased before its node is freed. The node is
// marked unfetched so the next rowCount asks the source again. The root's own null item is never
// in the map.
void ItemModelAdapter::forget(Node* node) const {
    for (auto& child : node->children) {
        forget(child.get());
        m_byItem.erase(child->item);
    }
    node->children.clear();
    node->fetched = false;
}

void ItemModelAdapter::reloadData() {
    m_paintCells.clear();
    beginResetModel();
    forget(&m_root);
    m_byItem.clear();
    endResetModel();
}

// The node is marked fetched before the source is asked, so a re-entrant call during the loop
// returns at once instead of fetching twice. A negative count gives no children. If the source
// returns one item twice, m_byItem keeps the later node.
void ItemModelAdapter::fetch(Node* node) const {
    if (node->fetched) return;
    node->fetched = true;
    const int count = std::max(0, m_source.childCount(node->item));
    node->children.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto child = std::make_unique<Node>();
        child->item = m_source.child(i, node->item);
        child->parent = node;
        child->row = i;
        m_byItem[child->item] = child.get();
        node->children.push_back(std::move(child));
    }
}

// A null item means the whole model. Only an item already met has an index; otherwise nothing is
// announced.
void ItemModelAdapter::reloadItem(Item item, bool reloadChildren) {
    if (!item) {
        reloadData();
        return;
    }
    const QModelIndex first = indexForItem(item);
    if (!first.isValid() || m_columns.empty()) return;  // an item not shown yet
    m_paintCells.clear();
    emit dataChanged(first, first.siblingAtColumn(int(m_columns.size()) - 1));
    if (!reloadChildren || m_flat) return;
    Node* node = nodeFor(first);
    // A node whose children were never fetched has nothing cached to drop; they will be asked for
    // when shown.
    if (!node->fetched) return;
    if (!node->children.empty()) {
        beginRemoveRows(first, 0, int(node->children.size()) - 1);
        forget(node);
        endRemoveRows();
    }
    // The node is marked unfetched so that fetch, inside the insert bracket, asks the source. For
    // example, 3 cached children and a new count of 5 gives rows 0–2 removed, then rows 0–4
    // inserted.
    node->fetched = false;
    const int count = std::max(0, m_source.childCount(item));
    if (count > 0) {
        beginInsertRows(first, 0, count - 1);
        fetch(node);
        endInsertRows();
    } else {
        // With no children the node stays fetched, so rowCount does not ask the source again.
        node->fetched = true;
    }
}

ItemModelAdapter::Node* ItemModelAdapter::nodeFor(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : &m_root;
}

Item ItemModelAdapter::itemForIndex(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    // Flat rows are not cached; each call asks the source for the item at that row.
    if (m_flat) return m_source.child(index.row(), nullptr);
    return nodeFor(index)->item;
}

QModelIndex ItemModelAdapter::indexForItem(Item item) const {
    if (!item) return {};
    if (m_flat) {
        // This is a linear scan, which costs one source call per row until the item is found.
        const int rows = rowCount();
        for (int row = 0; row < rows; ++row) {
            if (m_source.child(row, nullptr) == item) return index(row, 0);
        }
        return {};
    }
    const auto it = m_byItem.find(item);
    if (it == m_byItem.end()) return {};
    return createIndex(it->second->row, 0, it->second);
}

Cell ItemModelAdapter::cellFor(int column, Item item) const {
    Cell cell;
    if (column < 0 || column >= int(m_columns.size())) return cell;
    const QVariant value = m_source.objectValue(column, item);
    cell.objectValue = value;
    // Tick-box columns read the value as the state 0, 1 or 2. A pixmap is taken only when the
    // value really holds a QPixmap; anything else becomes text. setUpCell runs last, so the source
    // can override all of these.
    if (m_columns[size_t(column)].checkBox) {
        cell.checkState = value.toInt();
    } else if (value.canConvert<QPixmap>() && value.typeId() == QMetaType::QPixmap) {
        cell.image = value.value<QPixmap>();
    } else {
        cell.text = value.toString();
    }
    m_source.setUpCell(cell, column, item);
    return cell;
}

Cell ItemModelAdapter::cell(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    const Item item = itemForIndex(index);
    // Outside a paint every call builds the cell anew. During a paint the key is (item, column),
    // so the eight roles data asks for share one set-up.
    if (m_painting == 0) return cellFor(index.column(), item);
    const auto key = std::make_pair(item, index.column());
    const auto it = m_paintCells.find(key);
    if (it != m_paintCells.end()) return it->second;
    return m_paintCells.emplace(key, cellFor(index.column(), item)).first->second;
}

ItemModelAdapter::PaintScope::PaintScope(const ItemModelAdapter& model) : m_model(model) { ++m_model.m_painting; }

// Scopes may nest; the cache is dropped only when the outermost one ends.
ItemModelAdapter::PaintScope::~PaintScope() {
    if (--m_model.m_painting == 0) m_model.m_paintCells.clear();
}

void ItemModelAdapter::visitFetched(Item under, const std::function<void(const QModelIndex&)>& visit) const {
    if (m_flat) return;
    const Node* node = &m_root;
    if (under) {
        const auto it = m_byItem.find(under);
        if (it == m_byItem.end()) return;
        node = it->second;
    }
    visitNode(node, visit);
}

void ItemModelAdapter::visitNode(const Node* node, const std::function<void(const QModelIndex&)>& visit) const {
    // The root has no index, so it is not visited. Children of an unfetched node are never walked,
    // so visiting never asks the source for anything.
    if (node != &m_root) visit(createIndex(node->row, 0, const_cast<Node*>(node)));
    if (!node->fetched) return;
    for (const auto& child : node->children) visitNode(child.get(), visit);
}

QModelIndex ItemModelAdapter::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnCount(parent)) return {};
    if (m_flat) {
        if (parent.isValid() || row >= rowCount()) return {};
        return createIndex(row, column, nullptr);
    }
    Node* node = nodeFor(parent);
    // This fetch is what first asks the source for a parent's children.
    fetch(node);
    if (row >= int(node->children.size())) return {};
    return createIndex(row, column, node->children[size_t(row)].get());
}

QModelIndex ItemModelAdapter::parent(const QModelIndex& child) const {
    if (m_flat || !child.isValid()) return {};
    Node* parent = nodeFor(child)->parent;
    // Top-level items have the invalid index as their parent, as Qt expects.
    if (!parent || parent == &m_root) return {};
    return createIndex(parent->row, 0, parent);
}

int ItemModelAdapter::rowCount(const QModelIndex& parent) const {
    // Only column 0 carries children.
    if (parent.column() > 0) return 0;
    if (m_flat) return parent.isValid() ? 0 : std::max(0, m_source.childCount(nullptr));
    Node* node = nodeFor(parent);
    fetch(node);
    return int(node->children.size());
}

int ItemModelAdapter::columnCount(const QModelIndex&) const { return int(m_columns.size()); }

bool ItemModelAdapter::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return rowCount(parent) > 0;
    if (m_flat || parent.column() > 0) return false;
    // Children are asked for only when the item is expanded.
    return m_source.isExpandable(nodeFor(parent)->item);
}

QVariant ItemModelAdapter::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // Roles not listed return empty without the cost of setting up a cell.
    switch (role) {
        case Qt::DisplayRole:
        case Qt::DecorationRole:
        case Qt::CheckStateRole:
        case Qt::ForegroundRole:
        case Qt::BackgroundRole:
        case Qt::FontRole:
        case Qt::TextAlignmentRole:
        case Qt::ToolTipRole: break;
        default: return {};
    }
    const Cell cell = this->cell(index);
    switch (role) {
        case Qt::DisplayRole: return cell.text.isEmpty() ? QVariant() : QVariant(cell.text);
        case Qt::DecorationRole: return cell.image.isNull() ? QVariant() : QVariant(cell.image);
        case Qt::CheckStateRole:
            if (cell.checkState < 0) return {};
            // A state of -1 shows no box. 0 maps to Unchecked and 1 to PartiallyChecked; any other
            // value is shown as Checked.
            return cell.checkState == 0 ? Qt::Unchecked : cell.checkState == 1 ? Qt::PartiallyChecked : Qt::Checked;
        case Qt::ForegroundRole: return cell.textColor.isValid() ? QVariant(cell.textColor) : QVariant();
        case Qt::BackgroundRole: return cell.backgroundColor.isValid() ? QVariant(cell.backgroundColor) : QVariant();
        case Qt::FontRole: return cell.hasFont ? QVariant(cell.font) : QVariant();
        case Qt::TextAlignmentRole: return QVariant(int(cell.alignment));
        case Qt::ToolTipRole: return cell.toolTip.isEmpty() ? QVariant() : QVariant(cell.toolTip);
        default: return {};
    }
}

bool ItemModelAdapter::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole) return false;
    const auto state = Qt::CheckState(value.toInt());
    // This maps Qt's check state back to the column's 0, 1, 2 object value.
    setObjectValue(index, state == Qt::Unchecked ? 0 : state == Qt::PartiallyChecked ? 1 : 2);
    return true;
}

void ItemModelAdapter::setObjectValue(const QModelIndex& index, const QVariant& value) {
    // An index belonging to another model is ignored.
    if (!index.isValid() || index.model() != this) return;
    m_source.setObjectValue(value, index.column(), itemForIndex(index));
    m_paintCells.clear();
    // The source may change other rows' states too (a folder's children): a change over more than
    // one index makes the views redraw all they show.
    const int rows = rowCount();
    if (rows > 0) emit dataChanged(this->index(0, 0), this->index(rows - 1, columnCount() - 1));
}

Qt::ItemFlags ItemModelAdapter::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The column comes from a valid index, so it lies within m_columns.
    if (m_columns[size_t(index.column())].checkBox) flags |= Qt::ItemIsUserCheckable;
    if (m_flat) flags |= Qt::ItemNeverHasChildren;
    return flags;
}

QVariant ItemModelAdapter::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(m_columns.size())) return {};
    if (role == Qt::DisplayRole) return m_columns[size_t(section)].title;
    return {};
}

}  // namespace kit
