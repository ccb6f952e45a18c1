// The result window's file list: the rows' keys and orders, the data source over the rows, the
// CheckBox column's cell and the header's select-all box.
#include "ui/browser/ResultFileList.h"

#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/UIController/IUIController.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/ResultRows.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"

namespace result_list {

// Builds one OpNodeData over the node and copies the four sortable values into the key, converting
// the name and the path to QString once so that later comparisons never go back to the engine.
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
    // Descending order swaps the operands instead of negating the result, so equal keys still give
    // false in both directions and the ordering stays strict for std::stable_sort.
    const RowKey& first = ascending ? a : b;
    const RowKey& second = ascending ? b : a;
    if (column == kName) return QString::compare(first.name, second.name, Qt::CaseSensitive) < 0;
    // The signed size is cast to u64, so a negative i64 becomes a very large value and sorts after
    // every non-negative size when ascending.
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
    // The pairs are built in the rows' current order, which lets the stable sort keep equal keys
    // in the order they had before.
    for (IFileNode* node : rows) keyed.emplace_back(KeyOf(node), node);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return Before(a.first, b.first, column, ascending);
    });
    // keyed holds exactly rows.size() entries, so writing back by index replaces every row with
    // its sorted node.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
    return true;
}

QString SizeText(u64 bytes) {
    QString text = QString::fromStdString(KXPublicUtilities::longlongConvertVolSpace(i64(bytes)));
    // Only a text ending in " byte" gains the 's'; texts in other units pass through unchanged.
    if (bytes != 1 && text.endsWith(QLatin1String(" byte"))) text += QLatin1Char('s');
    return text;
}

void AddResultColumns(KXNSTableView* table, ResultListPane& owner) {
    // Only the CheckBox column gets its own cell, which keeps owner by reference, so owner has to
    // outlive the table's columns.
    table->addTableColumn({kCheckBox, QString(), 24, 24, 24, false, std::make_shared<ResultCheckBoxCell>(owner)});
    table->addTableColumn({kName, kit::localizedString("DYD_FOUR_TABLEVIEW_NAME"), 180});
    table->addTableColumn({kSize, kit::localizedString("DYD_FOUR_TABLEVIEW_SIZE"), 80});
    table->addTableColumn({kPath, kit::localizedString("DYD_FOUR_TABLEVIEW_PATH"), 200});
    table->addTableColumn({kCreated, kit::localizedString("DYD_FOUR_TABLEVIEW_CREATED"), 180});
}

const char* CheckImageOfState(int state) {
    if (state == 0) return "pf_checkbox_no";
    if (state == 2) return "pf_checkbox_yes";
    // Any state other than 0 or 2, not just 1, shows the half image.
    return "pf_checkbox_half";
}

const char* CheckImageOf(IFileNode* node) {
    // A row's tick has two images only, so a state of 1 shows as unticked.
    return OpNodeData::fileNodeState(node) == 2 ? "pf_checkbox_yes" : "pf_checkbox_no";
}

}  // namespace result_list

namespace list = result_list;

// --- The data source and delegate ---

int ResultListSource::numberOfRows(kit::TableView*) { return int(m_rows.files.size()); }

QVariant ResultListSource::objectValue(kit::TableView*, const kit::TableColumn& column, int row) {
    const std::vector<IFileNode*>& rows = m_rows.files;
    // An out-of-range or null row gives an empty QVariant, which the CheckBox cell draws as
    // nothing.
    if (row < 0 || size_t(row) >= rows.size() || !rows[size_t(row)]) return {};
    const OpNodeData node(rows[size_t(row)]);
    // The CheckBox column's value is an image name for ResultCheckBoxCell to draw, not text to
    // show.
    if (column.identifier == list::kCheckBox) return QString(list::CheckImageOf(node.fileNode()));
    if (column.identifier == list::kName) {
        const std::string name = node.name();
        // An empty engine name shows the fixed placeholder "Unknow".
        return name.empty() ? QStringLiteral("Unknow") : QString::fromStdString(name);
    }
    if (column.identifier == list::kSize) return list::SizeText(u64(node.size()));
    if (column.identifier == list::kPath) return QString::fromStdString(node.path());
    if (column.identifier == list::kCreated) return QString::fromStdString(node.createTime());
    return {};
}

void ResultListSource::willDisplayCell(kit::TableView*, kit::Cell& cell, const kit::TableColumn& column, int row) {
    if (column.identifier == list::kCheckBox) {
        // The tick is drawn by the column's own cell from the image name; its tip names the keys
        // that tick the current row.
        cell.text.clear();
        cell.toolTip = kit::localizedString("TICK_BOX_KEY_TIP");
        return;
    }
    // Only the CheckBox and Name columns are adjusted; every other column keeps the cell as given.
    if (column.identifier != list::kName) return;
    const std::vector<IFileNode*>& rows = m_rows.files;
    const bool deleted = row >= 0 && size_t(row) < rows.size() && OpNodeData::isFileNodeDeleted(rows[size_t(row)]);
    // The image is set on both branches, so a row that is not deleted shows no mark whatever the
    // cell held before.
    cell.image = deleted ? kit::Image::named("deletered").pixmap() : QPixmap();
}

bool ResultListSource::shouldSelectRow(kit::TableView* view, int row) {
    // The row goes to the owner before the selection happens, and the selection is always allowed.
    m_owner.rowChosen(static_cast<KXNSTableView*>(view), row);
    return true;
}

void ResultListSource::didClickTableColumn(kit::TableView*, const kit::TableColumn& column) {
    m_owner.tableViewDidClickTableColumn(column.identifier);
}

bool ResultListSource::keyDown(kit::TableView* view, QKeyEvent* event) {
    auto* list = static_cast<KXNSTableView*>(view);
    // Returning false for any other key leaves it to the table's own handling.
    if (!KXNSTableView::isTickKey(event)) return false;
    // Falls back to the selected row when there is no current index; an out-of-range row, such as
    // -1, is ignored by tickRow.
    const int row = list->currentIndex().isValid() ? list->currentIndex().row() : list->selectedRow();
    m_owner.tickRow(list, row);
    return true;
}

// --- The CheckBox column's cell ---

void ResultCheckBoxCell::drawWithFrame(QPainter& painter, const QRect& frame, const kit::Cell& cell,
                                       const kit::CellContext&) {
    const QString name = cell.objectValue.toString();
    // An empty name, as objectValue returns for an invalid row, draws nothing.
    if (name.isEmpty()) return;
    // Centres a kImageSide square: for example, a frame 24 wide at x 100 gives 100 + (24 - 14) / 2
    // = 105.
    const QRect box(frame.x() + (frame.width() - kImageSide) / 2, frame.y() + (frame.height() - kImageSide) / 2,
                    kImageSide, kImageSide);
    kit::Image::named(name).draw(painter, QRectF(box));
}

bool ResultCheckBoxCell::mouseEvent(QMouseEvent* event, const QRect&, const kit::Cell&, const kit::CellContext&) {
    // Other buttons return false, so the table handles them.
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
    // update() schedules a repaint, so the new image shows without any other call.
    update();
}

// Draws only the image; the button's own drawing is replaced.
void ResultSelectAllButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Scaled to the frame on both axes.
    kit::Image::named(m_imageName).draw(painter, QRectF(rect()));
}

