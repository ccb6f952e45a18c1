#include "ui/browser/CommOutlineView.h"

#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/browser/KXNSTableView.h"
#include "ui/kit/Image.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/Localized.h"

namespace {

// The label's font: "Helvetica Light" 13 (the system's Helvetica substitute where it is missing).
QFont LabelFont() {
    QFont font("Helvetica");
    font.setWeight(QFont::Light);
    font.setPixelSize(13);
    return font;
}

bool IsRow(const OpNodeData::Child& child) {
    const auto* node = std::get_if<OpNodeData::Ptr>(&child);
    return node && *node && (*node)->isDirect();
}

}  // namespace

CommOutlineView::CommOutlineView(const kit::Rect& frame) : kit::OutlineView(frame), m_cell(std::make_shared<NewButton>()) {
    m_cell->setDelegate(this);
    addTableColumn({"Name", "Name", frame.size.width > 0 ? frame.size.width : 224, 10, 100000, false, m_cell});
    setHeaderVisible(false);
    setRowHeight(22);
    setDataSource(this);
    setDelegate(this);
    // A row opened or closed keeps that on its node, so a rebuilt tree opens again where the user left it.
    QObject::connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (OpNodeData* node = of(adapter().itemForIndex(index))) node->setExpand(1);
    });
    QObject::connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (OpNodeData* node = of(adapter().itemForIndex(index))) node->setExpand(0);
    });
}

// The base classes' destructors still select and ask for rows (the model goes before the view): they must
// no longer reach this object's parts, which are gone by then.
CommOutlineView::~CommOutlineView() {
    setDelegate(nullptr);
    setDataSource(nullptr);
    m_cell->setDelegate(nullptr);
}

void CommOutlineView::loadDataFormDetail(const IUIController::TreeArray* array, long dataType) {
    m_dataArr = array;
    m_dataType = dataType;
    reloadKeepingExpansion();
}

void CommOutlineView::reloadKeepingExpansion() {
    // The kit keeps the rows it had open and the selected row while they are still given; nodes the
    // bridge made afresh open again from their own flag.
    reloadData();
    expandFromNodes(nullptr);
}

void CommOutlineView::expandFromNodes(kit::Item under) {
    const int count = numberOfChildrenOfItem(this, under);
    for (int i = 0; i < count; ++i) {
        OpNodeData* node = of(child(this, i, under));
        if (!node || !node->isExpand()) continue;
        if (!isItemExpanded(node)) expandItem(node);
        expandFromNodes(node);
    }
}

std::vector<OpNodeData*> CommOutlineView::rowChildren(const OpNodeData* node) {
    std::vector<OpNodeData*> rows;
    if (!node) return rows;
    for (const OpNodeData::Child& entry : node->children()) {
        if (IsRow(entry)) rows.push_back(std::get<OpNodeData::Ptr>(entry).get());
    }
    return rows;
}

int CommOutlineView::getNodeDataIsLeaf(const OpNodeData* node) {
    if (!node) return 0;
    int count = 0;
    for (const OpNodeData::Child& entry : node->children()) count += IsRow(entry) ? 1 : 0;
    return count;
}

int CommOutlineView::numberOfChildrenOfItem(kit::OutlineView*, kit::Item item) {
    if (!item) return m_dataArr ? int(m_dataArr->size()) : 0;
    return getNodeDataIsLeaf(of(item));
}

kit::Item CommOutlineView::child(kit::OutlineView*, int index, kit::Item item) {
    if (index < 0) return nullptr;
    if (!item) {
        if (!m_dataArr || size_t(index) >= m_dataArr->size()) return nullptr;
        return (*m_dataArr)[size_t(index)].get();
    }
    const std::vector<OpNodeData*> rows = rowChildren(of(item));
    return size_t(index) < rows.size() ? rows[size_t(index)] : nullptr;
}

bool CommOutlineView::isItemExpandable(kit::OutlineView*, kit::Item item) {
    const OpNodeData* node = of(item);
    if (!node) return false;
    // Folder rows below it (which implies folder children on disk); a node once opened stays openable.
    if (node->isDirect() && getNodeDataIsLeaf(node) > 0) return true;
    return node->isExpand() != 0;
}

QVariant CommOutlineView::objectValue(kit::OutlineView*, const kit::TableColumn& column, kit::Item item) {
    if (column.identifier != "Name" || !item) return {};
    const std::string name = of(item)->name();
    return name.empty() ? QString("Unknow") : QString::fromStdString(name);
}

QString CommOutlineView::labelFor(const OpNodeData* node) const {
    const std::string name = node->name();
    const QString text = name.empty() ? QString("Unknow") : QString::fromStdString(name);
    if (m_dataType == kPathTree) return text;
    IUIController* controller = GetUIController();
    const unsigned long long count = controller ? controller->GetNodeChildrenCnt(node) : 0;
    return QString("%1(%2)").arg(text).arg(count);
}

QString CommOutlineView::iconNameFor(const OpNodeData* node) const {
    // An extension below a category takes its file type's icon; the creation-date tree shows the month
    // image on every row, its root too, while the modification-date tree's root keeps its own.
    if (m_dataType == kTypeTree && node->isFadeNode() && node->parent()) return {};
    if (m_dataType == kCreateTree) return "10IconImage";
    return QString("%1IconImage").arg(node->nodeType());
}

void CommOutlineView::willDisplayCell(kit::OutlineView*, kit::Cell& cell, const kit::TableColumn& column,
                                      kit::Item item) {
    if (column.identifier != "Name" || !item) return;
    const OpNodeData* node = of(item);
    const int state = node->state();
    cell.checkState = state == 0 || state == 2 ? state : 1;
    // The row's tick box shares its cell: the tip names the keys that tick the current row.
    cell.toolTip = kit::localizedString("TICK_BOX_KEY_TIP");
    cell.text = labelFor(node);
    cell.font = LabelFont();
    cell.hasFont = true;
    if (m_dataType != kPathTree) cell.textColor = Qt::black;
    const QString icon = iconNameFor(node);
    if (icon.isEmpty()) {
        IUIController* controller = GetUIController();
        const QImage image =
            controller ? kit::ImageDecoder::ImageOf(controller->getImageForType(node->name())) : QImage();
        cell.image = image.isNull() ? kit::Image::named("icon_file").pixmap() : QPixmap::fromImage(image);
    } else {
        cell.image = kit::Image::named(icon).pixmap();
    }
}

bool CommOutlineView::shouldSelectItem(kit::OutlineView*, kit::Item item) {
    // A click in the tick box ticks the row without choosing it: the file area keeps showing the
    // chosen row's files, and that row keeps its highlight.
    if (m_pointer && item &&
        NewButton::tickBoxRectForBounds(visualRect(adapter().indexForItem(item))).contains(*m_pointer))
        return false;
    stopLoadImageForGridOrCover();
    if (m_key != 0 && m_key != Qt::Key_Up && m_key != Qt::Key_Down) return false;
    OpNodeData* node = of(item);
    if (!node) return false;
    m_opDataFile = node->shared_from_this();
    if (m_mDelegate) m_mDelegate->selectOutlineListWithOpNodeData(m_opDataFile, false);
    return true;
}

bool CommOutlineView::keyDown(kit::OutlineView*, QKeyEvent* event) {
    // A key with text (a letter, a digit, a space) would start Qt's type-ahead search, which selects
    // by name: it is taken here and does nothing.
    const QString text = event->text();
    return !text.isEmpty() && text.front().isPrint();
}

void CommOutlineView::keyDown(QKeyEvent* event) {
    // The tick key ticks or unticks the current row, as a click in its tick box does; the tree is
    // reloaded, and the row stays the current one.
    if (KXNSTableView::isTickKey(event)) {
        event->accept();
        const QModelIndex index = currentIndex();
        OpNodeData* row = index.isValid() ? of(adapter().itemForIndex(index)) : nullptr;
        if (!row) return;
        const OpNodeData::Ptr node = row->shared_from_this();
        tickNode(node);
        const QModelIndex again = adapter().indexForItem(node.get());
        if (again.isValid()) selectionModel()->setCurrentIndex(again, QItemSelectionModel::NoUpdate);
        return;
    }
    const int previous = m_key;
    m_key = event->key();
    const QModelIndex current = currentIndex();
    kit::OutlineView::keyDown(event);
    m_key = previous;
    // Keys that may not select (Home, End, pages, left and right) leave the current row where it was,
    // so that the next arrow moves on from the selected row.
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down && currentIndex() != current)
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
}

bool CommOutlineView::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            const std::optional<QPoint> previous = m_pointer;
            m_pointer = static_cast<QMouseEvent*>(event)->position().toPoint();
            const bool handled = kit::OutlineView::viewportEvent(event);
            m_pointer = previous;
            return handled;
        }
        default: return kit::OutlineView::viewportEvent(event);
    }
}

void CommOutlineView::selectRootItem() {
    if (!m_dataArr || m_dataArr->empty() || !m_dataArr->front()) return;
    m_opDataFile = m_dataArr->front();
    // The selection is made without asking shouldSelectItem (the delegate hears it once, below).
    CommOutlineViewDelegate* delegate = m_mDelegate;
    m_mDelegate = nullptr;
    selectRow(rowForItem(m_opDataFile.get()));
    m_mDelegate = delegate;
    if (m_mDelegate) m_mDelegate->selectOutlineListWithOpNodeData(m_opDataFile, false);
}

void CommOutlineView::stopLoadImageForGridOrCover() {
    if (!m_mDelegate) return;
    if (m_mDelegate->selectSegmentCount() == 1 && m_mDelegate->gridImageState() >= 0) {
        m_mDelegate->stopGridImageLoading();
    } else if (m_mDelegate->selectSegmentCount() == 2 && m_mDelegate->nImageState() >= 0) {
        m_mDelegate->stopImageLoading();
    }
    m_mDelegate->reLoadTableVolumnIndicatorImage();
}

void CommOutlineView::clickButtonAction(NewButton* sender) {
    tickNode(sender->opNodeData());
}

void CommOutlineView::tickNode(const OpNodeData::Ptr& node) {
    IUIController* controller = GetUIController();
    // No tick changes while the scan adds files: the tree only redraws.
    if (controller && controller->IsScanRunning() && !controller->IsPause()) {
        reloadKeepingExpansion();
        return;
    }
    if (node) node->setNodeState(node->state() == 2 ? 0 : 2);
    if (m_mDelegate) {
        stopLoadImageForGridOrCover();
        m_mDelegate->selectOutlineListWithOpNodeData(m_opDataFile, true);
        m_mDelegate->showRecoveryButton();
    }
    if (controller) controller->KXTableViewCellCilck();
    reloadKeepingExpansion();
}
