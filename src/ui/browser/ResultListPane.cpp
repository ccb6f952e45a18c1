#include "ui/browser/ResultListPane.h"

#include <QHeaderView>

#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/UIController/IUIController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultRows.h"
#include "ui/browser/ResultWindowState.h"
#include "ui/controls/CustomHeaderCell.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Localized.h"

namespace list = result_list;

ResultListPane::ResultListPane(const ResultWindowState& state, ResultRows& rows)
    : m_state(state), m_rows(rows), m_source(std::make_unique<ResultListSource>(*this, rows)) {}

ResultListPane::~ResultListPane() = default;

void ResultListPane::addColumns(KXNSTableView* table) { list::AddResultColumns(table, *this); }

ResultSelectAllButton* ResultListPane::setUpList(KXNSTableView* table, const char* outlet) {
    table->setDataSource(m_source.get());
    table->setDelegate(m_source.get());
    // One line per row: a long text is cut short, never wrapped.
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->_setupHeaderCell();
    // The last column takes what the others leave.
    table->horizontalHeader()->setStretchLastSection(true);
    // The select-all check box sits on the header (flipped: 3 from its top).
    auto* box = new ResultSelectAllButton(kit::MakeRect(5, 3, 14, 14));
    kit::NameControl(box, QString::fromLatin1(outlet), kit::localizedString("RESULT_SELECT_ALL"));
    box->setParent(table->headerView());
    box->setGeometry(5, 3, 14, 14);
    box->setAction([this] { setAllSelectOrNoSelect(); });
    box->show();
    return box;
}

void ResultListPane::bind(const Views& views, Delegate* delegate) {
    m_list = views.list;
    m_listBox = views.listBox;
    m_flowList = views.flowList;
    m_flowBox = views.flowBox;
    m_delegate = delegate;
}

KXNSTableView* ResultListPane::shownList() const {
    return m_state.selectSegmentCount == 2 && m_flowList ? m_flowList : m_list;
}

void ResultListPane::reloadBoth() {
    for (KXNSTableView* table : {m_list, m_flowList})
        if (table) table->reloadData();
}

void ResultListPane::reLoadTableVolumnIndicatorImage() {
    for (KXNSTableView* table : {m_list, m_flowList})
        if (table) table->clearSortIndicator();
}

void ResultListPane::rowChosen(KXNSTableView* list, int row) {
    // The list under the cover flow moves the flow; the list view keeps the row for the preview.
    const long view = m_state.selectSegmentCount;
    if (view == 2 && list == m_flowList) {
        if (row >= 0 && m_delegate) m_delegate->flowRowChosen(row);
    } else if (view == 0) {
        m_selectedRow = row;
    }
}

long ResultListPane::selectedRow() const {
    // The row kept at the click counts only while the list still selects it: a refill keeps a row
    // number selected that names another file now.
    if (!m_list || m_list->selectedRow() != m_selectedRow) return -1;
    return m_selectedRow;
}

void ResultListPane::chooseRowFromGrid(long row) {
    if (!m_list || row < 0 || size_t(row) >= m_rows.files.size()) return;
    m_list->selectRow(int(row));
    m_selectedRow = m_list->selectedRow() == row ? row : -1;
}

void ResultListPane::forgetSelection() {
    m_selectedRow = -1;
    if (m_list) m_list->selectRow(-1);
}

void ResultListPane::tableViewDidClickTableColumn(const QString& identifier) {
    if (ScanAddsFiles()) return;
    if (!list::SortRows(m_rows.files, identifier, m_isSorted == 1)) return;
    // The thumbnails follow the rows: both loaders stop before the rows move.
    if (m_delegate) m_delegate->rowsSorting();
    reLoadTableVolumnIndicatorImage();
    shownList()->setSortIndicator(identifier, m_isSorted == 1);
    if (m_state.selectSegmentCount == 2) {
        m_flowList->reloadData();
    } else {
        m_list->reloadData();
    }
    if (m_delegate) m_delegate->rowsReordered();
    m_aTableColumn = identifier;
    m_isSorted = m_isSorted == 1 ? 0 : 1;
}

void ResultListPane::nsbuttonCellClick() {
    KXNSTableView* list = shownList();
    tickRow(list, list->clickedRow());
}

void ResultListPane::tickRow(KXNSTableView* list, int row) {
    if (ScanAddsFiles() || !list) return;
    IUIController* ui = GetUIController();
    if (ui) ui->KXTableViewCellCilck();
    if (row < 0 || size_t(row) >= m_rows.files.size()) return;
    if (m_delegate) m_delegate->tickStarting();
    OpNodeData node(m_rows.files[size_t(row)]);
    node.setNodeState(node.state() == 2 ? 0 : 2);
    // The reload keeps the selected row.
    list->reloadData();
    changeSelectAllButtonState();
    if (m_delegate) m_delegate->ticked();
}

int ResultListPane::GetCellNodeState(const OpNodeData* node) {
    std::vector<IFileNode*> collected;
    const std::vector<IFileNode*>* rows = &m_rows.files;
    if (node) {
        if (IUIController* ui = GetUIController()) ui->GetFileNodeToArray(&collected, const_cast<OpNodeData*>(node));
        rows = &collected;
    }
    u64 sum = 0, counted = 0;
    if (node && node->isFadeNode() && !node->parent()) {
        // A root of the type or date trees: its children, groups counted by their own state.
        for (const OpNodeData::Child& child : node->children()) {
            if (const auto* file = std::get_if<IFileNode*>(&child)) {
                if (OpNodeData::isFileNodeDirect(*file)) continue;
                sum += u64(OpNodeData::fileNodeState(*file));
            } else {
                sum += u64(OpNodeData::childState(child));
            }
            ++counted;
        }
    } else {
        for (IFileNode* file : *rows) {
            if (OpNodeData::isFileNodeDirect(file)) continue;
            sum += u64(OpNodeData::fileNodeState(file));
            ++counted;
        }
    }
    if (sum == 0) return 0;
    return sum == 2 * counted ? 2 : 1;
}

void ResultListPane::setAllSelectOrNoSelect() {
    if (m_rows.files.empty() || ScanAddsFiles()) {
        changeSelectAllButtonState();
        return;
    }
    IUIController* ui = GetUIController();
    if (m_delegate) m_delegate->tickStarting();
    if (ui) ui->KXTableViewCellCilck();
    const int state = listTickState() == 2 ? 0 : 2;
    for (IFileNode* file : m_rows.files) {
        if (!OpNodeData::isFileNodeDirect(file)) OpNodeData::setFileNode(file, state);
    }
    if (m_state.selectSegmentCount == 1) {
        if (m_delegate) m_delegate->redrawGrid();
    } else {
        shownList()->reloadData();
    }
    changeSelectAllButtonState();
    if (m_delegate) m_delegate->ticked();
}

int ResultListPane::listTickState() {
    // A root of the type or date trees counts its groups; any other node's files are the rows listed
    // (a search's results too), so they are not read again.
    const OpNodeData* node = m_rows.chosen.get();
    if (node && node->isFadeNode() && !node->parent()) return GetCellNodeState(node);
    return GetCellNodeState(nullptr);
}

void ResultListPane::changeSelectAllButtonState() {
    const int state = m_rows.files.empty() ? 0 : listTickState();
    for (ResultSelectAllButton* box : {m_listBox, m_flowBox})
        if (box) box->setImageName(list::CheckImageOfState(state));
}

void ResultListPane::ClearSelectedFilesInfo() {
    m_rows.chosen.reset();
    for (ResultSelectAllButton* box : {m_listBox, m_flowBox})
        if (box) box->setImageName("pf_checkbox_no");
    if (IUIController* ui = GetUIController()) ui->UnselectedAllNodes();
    if (m_delegate) m_delegate->ticksCleared();
}
