// The result window's file list: rows, sorting, ticks, select all, the count label and the found-count
// dots (methods of KXDeletailWindowController).
#include "ui/browser/ResultFileList.h"

#include <QPainter>
#include <algorithm>

#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/UIController/IUIController.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/controls/CustomHeaderCell.h"
#include "ui/controls/KXProgressView.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/TextField.h"

namespace result_list {

RowKey KeyOf(IFileNode* node) {
    const OpNodeData row(node);
    RowKey key;
    key.name = QString::fromStdString(row.name());
    key.size = row.size();
    key.path = QString::fromStdString(row.path());
    key.created = row.createTimeValue();
    return key;
}

bool IsSortable(const QString& column) {
    return column == kName || column == kSize || column == kPath || column == kCreated;
}

bool Before(const RowKey& a, const RowKey& b, const QString& column, bool ascending) {
    const RowKey& first = ascending ? a : b;
    const RowKey& second = ascending ? b : a;
    if (column == kName) return QString::compare(first.name, second.name, Qt::CaseSensitive) < 0;
    if (column == kSize) return u64(first.size) < u64(second.size);
    if (column == kPath) return QString::compare(first.path, second.path, Qt::CaseSensitive) < 0;
    if (column == kCreated) return first.created < second.created;
    return false;
}

bool SortRows(std::vector<IFileNode*>& rows, const QString& column, bool ascending) {
    if (!IsSortable(column)) return false;
    // Each key is read once; the engine's names and paths are not cheap to build.
    std::vector<std::pair<RowKey, IFileNode*>> keyed;
    keyed.reserve(rows.size());
    for (IFileNode* node : rows) keyed.emplace_back(KeyOf(node), node);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return Before(a.first, b.first, column, ascending);
    });
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
    return true;
}

QString SizeText(u64 bytes) {
    QString text = QString::fromStdString(KXPublicUtilities::longlongConvertVolSpace(i64(bytes)));
    if (bytes != 1 && text.endsWith(QLatin1String(" byte"))) text += QLatin1Char('s');
    return text;
}

void AddResultColumns(KXNSTableView* table, KXDeletailWindowController& owner) {
    table->addTableColumn({kCheckBox, QString(), 24, 24, 24, false, std::make_shared<ResultCheckBoxCell>(owner)});
    table->addTableColumn({kName, kit::localizedString("DYD_FOUR_TABLEVIEW_NAME"), 180});
    table->addTableColumn({kSize, kit::localizedString("DYD_FOUR_TABLEVIEW_SIZE"), 80});
    table->addTableColumn({kPath, kit::localizedString("DYD_FOUR_TABLEVIEW_PATH"), 200});
    table->addTableColumn({kCreated, kit::localizedString("DYD_FOUR_TABLEVIEW_CREATED"), 180});
}

const char* CheckImageOfState(int state) {
    if (state == 0) return "pf_checkbox_no";
    if (state == 2) return "pf_checkbox_yes";
    return "pf_checkbox_half";
}

const char* CheckImageOf(IFileNode* node) {
    return OpNodeData::fileNodeState(node) == 2 ? "pf_checkbox_yes" : "pf_checkbox_no";
}

}  // namespace result_list

namespace list = result_list;

// --- The data source and delegate ---

int ResultListSource::numberOfRows(kit::TableView*) { return int(m_owner.m_arrList.size()); }

QVariant ResultListSource::objectValue(kit::TableView*, const kit::TableColumn& column, int row) {
    const std::vector<IFileNode*>& rows = m_owner.m_arrList;
    if (row < 0 || size_t(row) >= rows.size() || !rows[size_t(row)]) return {};
    const OpNodeData node(rows[size_t(row)]);
    if (column.identifier == list::kCheckBox) return QString(list::CheckImageOf(node.fileNode()));
    if (column.identifier == list::kName) {
        const std::string name = node.name();
        return name.empty() ? QStringLiteral("Unknow") : QString::fromStdString(name);
    }
    if (column.identifier == list::kSize) return list::SizeText(u64(node.size()));
    if (column.identifier == list::kPath) return QString::fromStdString(node.path());
    if (column.identifier == list::kCreated) return QString::fromStdString(node.createTime());
    return {};
}

void ResultListSource::willDisplayCell(kit::TableView*, kit::Cell& cell, const kit::TableColumn& column, int row) {
    if (column.identifier == list::kCheckBox) {
        // The tick is drawn by the column's own cell from the image name.
        cell.text.clear();
        return;
    }
    if (column.identifier != list::kName) return;
    const std::vector<IFileNode*>& rows = m_owner.m_arrList;
    const bool deleted = row >= 0 && size_t(row) < rows.size() && OpNodeData::isFileNodeDeleted(rows[size_t(row)]);
    cell.image = deleted ? kit::Image::named("deletered").pixmap() : QPixmap();
}

bool ResultListSource::shouldSelectRow(kit::TableView* view, int row) {
    // The list under the cover flow moves the flow; the list view keeps the row for the preview.
    if (m_owner.m_selectSegmentCount == 2 && view == m_owner.coverFlowerTableView) {
        if (row >= 0) m_owner.selectedCoverFlow(uint64_t(row));
    } else if (m_owner.m_selectSegmentCount == 0) {
        m_owner.m_selectedRow = row;
    }
    return true;
}

void ResultListSource::didClickTableColumn(kit::TableView*, const kit::TableColumn& column) {
    m_owner.tableViewDidClickTableColumn(column.identifier);
}

// --- The CheckBox column's cell ---

void ResultCheckBoxCell::drawWithFrame(QPainter& painter, const QRect& frame, const kit::Cell& cell,
                                       const kit::CellContext&) {
    const QString name = cell.objectValue.toString();
    if (name.isEmpty()) return;
    const QRect box(frame.x() + (frame.width() - kImageSide) / 2, frame.y() + (frame.height() - kImageSide) / 2,
                    kImageSide, kImageSide);
    kit::Image::named(name).draw(painter, QRectF(box));
}

bool ResultCheckBoxCell::mouseEvent(QMouseEvent* event, const QRect&, const kit::Cell&, const kit::CellContext&) {
    if (event->button() != Qt::LeftButton) return false;
    // The press ticks; its release and a double click's second press are taken too, so that they
    // neither select the row nor tick it twice.
    if (event->type() == QEvent::MouseButtonPress) m_owner.nsbuttonCellClick();
    return true;
}

// --- The header's select-all check box ---

ResultSelectAllButton::ResultSelectAllButton(const kit::Rect& frame) : kit::Button(frame) {
    setBordered(false);
    setImageName("pf_checkbox_no");
}

void ResultSelectAllButton::setImageName(const QString& name) {
    m_imageName = name;
    update();
}

void ResultSelectAllButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Scaled to the frame on both axes.
    kit::Image::named(m_imageName).draw(painter, QRectF(rect()));
}

// --- The window's list methods ---

bool KXDeletailWindowController::scanAddsFiles() const {
    IUIController* ui = controller();
    return ui && ui->IsScanRunning() && !ui->IsPause();
}

ResultSelectAllButton* SetUpResultList(KXNSTableView* table, KXDeletailWindowController& owner, ResultListSource& source) {
    table->setDataSource(&source);
    table->setDelegate(&source);
    // One line per row: a long text is cut short, never wrapped.
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->_setupHeaderCell();
    // The last column takes what the others leave.
    table->horizontalHeader()->setStretchLastSection(true);
    // The select-all check box sits on the header (flipped: 3 from its top).
    auto* box = new ResultSelectAllButton(kit::MakeRect(5, 3, 14, 14));
    box->setParent(table->headerView());
    box->setGeometry(5, 3, 14, 14);
    box->setAction([&owner] { owner.setAllSelectOrNoSelect(); });
    box->show();
    return box;
}

void KXDeletailWindowController::setUpFileList() {
    listViewSelectAllButton = SetUpResultList(tableView, *this, *m_listSource);
}

KXNSTableView* KXDeletailWindowController::shownList() const {
    return m_selectSegmentCount == 2 && coverFlowerTableView ? coverFlowerTableView : tableView;
}

void KXDeletailWindowController::reLoadTableVolumnIndicatorImage() {
    for (KXNSTableView* table : {tableView, coverFlowerTableView})
        if (table) table->clearSortIndicator();
}

void KXDeletailWindowController::tableViewDidClickTableColumn(const QString& identifier) {
    if (scanAddsFiles()) return;
    if (!list::SortRows(m_arrList, identifier, m_isSorted == 1)) return;
    // The thumbnails follow the rows: both loaders stop before the rows move.
    stopImageLoading();
    stopGridImageLoading();
    reLoadTableVolumnIndicatorImage();
    shownList()->setSortIndicator(identifier, m_isSorted == 1);
    if (m_selectSegmentCount == 2) {
        coverFlowerTableView->reloadData();
        showGalleryForSegment(true);
    } else {
        tableView->reloadData();
        if (m_selectSegmentCount == 1) showGridView();
    }
    m_aTableColumn = identifier;
    m_isSorted = m_isSorted == 1 ? 0 : 1;
}

void KXDeletailWindowController::nsbuttonCellClick() {
    if (scanAddsFiles()) return;
    IUIController* ui = controller();
    if (ui) ui->KXTableViewCellCilck();
    KXNSTableView* list = shownList();
    const int row = list->clickedRow();
    if (row < 0 || size_t(row) >= m_arrList.size()) return;
    showRecoveryButton();
    OpNodeData node(m_arrList[size_t(row)]);
    node.setNodeState(node.state() == 2 ? 0 : 2);
    if (!(ui && ui->IsScanRunning())) segment->setEnabled(true);
    // The reload keeps the selected row.
    list->reloadData();
    changeSelectAllButtonState();
    showSelectFilesCountAndSize();
    refreshTreeStatesAndReload();
}

void KXDeletailWindowController::refreshTreeStatesAndReload() { m_trees->refreshAfterTick(m_opDataFile.get()); }

int KXDeletailWindowController::GetCellNodeState(const OpNodeData* node) {
    std::vector<IFileNode*> collected;
    const std::vector<IFileNode*>* rows = &m_arrList;
    if (node) {
        if (IUIController* ui = controller()) ui->GetFileNodeToArray(&collected, const_cast<OpNodeData*>(node));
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

void KXDeletailWindowController::setAllSelectOrNoSelect() {
    if (m_arrList.empty() || scanAddsFiles()) {
        changeSelectAllButtonState();
        return;
    }
    IUIController* ui = controller();
    showRecoveryButton();
    if (ui) ui->KXTableViewCellCilck();
    const int state = listTickState() == 2 ? 0 : 2;
    for (IFileNode* file : m_arrList) {
        if (!OpNodeData::isFileNodeDirect(file)) OpNodeData::setFileNode(file, state);
    }
    if (!(ui && ui->IsScanRunning())) segment->setEnabled(true);
    if (m_selectSegmentCount == 1) {
        showGridView();
    } else {
        shownList()->reloadData();
    }
    changeSelectAllButtonState();
    showSelectFilesCountAndSize();
    refreshTreeStatesAndReload();
}

void KXDeletailWindowController::clickButtonAction(const OpNodeData::Ptr& node) {
    if (scanAddsFiles() || !node) return;
    showRecoveryButton();
    node->setNodeState(node->state() == 2 ? 0 : 2);
    refashDetailPageDataWithRefashSizeAndCount(true);
}

int KXDeletailWindowController::listTickState() {
    // A root of the type or date trees counts its groups; any other node's files are the rows listed
    // (a search's results too), so they are not read again.
    const OpNodeData* node = m_opDataFile.get();
    if (node && node->isFadeNode() && !node->parent()) return GetCellNodeState(node);
    return GetCellNodeState(nullptr);
}

void KXDeletailWindowController::changeSelectAllButtonState() {
    const int state = m_arrList.empty() ? 0 : listTickState();
    for (ResultSelectAllButton* box : {listViewSelectAllButton, coverViewSelectAllButton})
        if (box) box->setImageName(list::CheckImageOfState(state));
}

void KXDeletailWindowController::showSelectFilesCountAndSize() {
    if (scanAddsFiles()) return;
    int count = 0;
    u64 bytes = 0;
    if (IUIController* ui = controller()) ui->GetSelectedFilesAmout(&count, &bytes);
    m_selectedFileSize = bytes;
    recoveryButton->setEnabled(count >= 1);
    selectFilesLabel->setStringValue(kit::localizedFormat("DYD_FOUR_SELECT_FILES", list::SizeText(bytes), count));
}

void KXDeletailWindowController::showRecoveryButton() {
    selectFilesLabel->setHidden(false);
    if (progressView) progressView->setHidden(true);
    if (findFilesLabel) findFilesLabel->setHidden(true);
    if (remainTimeLabel) remainTimeLabel->setHidden(true);
    double percent = 0;
    u64 files = 0;
    if (IUIController* ui = controller()) ui->GetScanProgress(&percent, &files);
    if (percent < 1.0) percent = 1.0;
    if (progressView) progressView->changeProgressValue(float(percent));
}

void KXDeletailWindowController::ClearSelectedFilesInfo() {
    m_opDataFile.reset();
    for (ResultSelectAllButton* box : {listViewSelectAllButton, coverViewSelectAllButton})
        if (box) box->setImageName("pf_checkbox_no");
    if (IUIController* ui = controller()) ui->UnselectedAllNodes();
    showSelectFilesCountAndSize();
}

namespace {
// The found-count animation's step, 0 to 3.
int g_foundCountStep = 0;
}  // namespace

void KXDeletailWindowController::beginShowFoundCountPoint() {
    if (m_foundCountTimer) return;
    g_foundCountStep = 0;
    m_foundCountTimer = kit::Scheduler::current().scheduledTimer(1.0, true, [this](kit::Timer&) { showFoundCountPoint(); });
}

void KXDeletailWindowController::showFoundCountPoint() {
    static const char* const kSuffixes[] = {".", "..", "...", " "};
    const QString suffix = QString::fromLatin1(kSuffixes[g_foundCountStep]);
    g_foundCountStep = g_foundCountStep < 3 ? g_foundCountStep + 1 : 0;
    getFindFilesCountWith(suffix);
}

void KXDeletailWindowController::stopShowFoundCountPoint() {
    getFindFilesCountWith(QStringLiteral(" "));
    if (m_foundCountTimer) m_foundCountTimer->invalidate();
    m_foundCountTimer.reset();
}

void KXDeletailWindowController::getFindFilesCountWith(const QString& suffix) {
    double percent = 0;
    u64 files = 0;
    if (IUIController* ui = controller()) ui->GetScanProgress(&percent, &files);
    const QString text = kit::localizedFormat("DYD_FOUR_FILESFOUND", std::to_string(files));
    if (text.isEmpty() || text == QStringLiteral(" ") || !findFilesLabel) return;
    findFilesLabel->setStringValue(text + suffix);
}
