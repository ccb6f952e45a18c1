// The result window's file list: the files of the tree node chosen in one of the four trees, in the
// columns CheckBox, Name, Size, Path and Created, sortable by every column but the first, ticked one by
// one in the CheckBox column or all at once with the header's check box. Each row is an engine node
// read through an OpNodeData made for the moment (never copied); ticks reach the engine through it.
//
// Sorting: every order is a strict weak ordering and the sort is stable, so rows with equal keys keep
// the order they had, whichever the direction.
#pragma once

#include <QString>
#include <vector>

#include "engine/Common/SearcherTypes.h"
#include "ui/kit/Button.h"
#include "ui/kit/ColumnCell.h"
#include "ui/kit/OutlineView.h"

class IFileNode;
class KXNSTableView;
class ResultListPane;
struct ResultRows;

namespace result_list {

inline constexpr const char* kCheckBox = "CheckBox";
inline constexpr const char* kName = "Name";
inline constexpr const char* kSize = "Size";
inline constexpr const char* kPath = "Path";
inline constexpr const char* kCreated = "Created";

// What a row's engine node is sorted by, read once per sort.
struct RowKey {
    QString name;
    i64 size = 0;
    QString path;
    _FILETIME created = 0;
};
RowKey KeyOf(IFileNode* node);

// Whether a comes strictly before b in column's order (ascending or descending): names and paths
// compared by their UTF-16 units, sizes unsigned, creation times signed. False for equal keys and
// for a column without order.
bool Before(const RowKey& a, const RowKey& b, const QString& column, bool ascending);
// Whether column has an order (Name, Size, Path, Created).
bool IsSortable(const QString& column);
// Sorts rows stably by column; false (rows untouched) for a column without order.
bool SortRows(std::vector<IFileNode*>& rows, const QString& column, bool ascending);

// Adds the five columns of a result list to table, titled in the user's language; the CheckBox column's
// cells tick the rows of owner.
void AddResultColumns(KXNSTableView* table, ResultListPane& owner);

// A size as the window writes it: the operations layer's text ("1.23 MB"), with "bytes" for any
// count of bytes but one ("0 bytes", "1 byte", "300 bytes").
QString SizeText(u64 bytes);

// The image a row's tick shows: "pf_checkbox_yes" for a ticked file, else "pf_checkbox_no".
const char* CheckImageOf(IFileNode* node);
// The image of a tick state: "pf_checkbox_no" 0, "pf_checkbox_yes" 2, "pf_checkbox_half" otherwise.
const char* CheckImageOfState(int state);

}  // namespace result_list

// The list's data source and delegate, over the file area's rows (both lists show the same rows).
class ResultListSource : public kit::TableDataSource, public kit::TableDelegate {
public:
    ResultListSource(ResultListPane& owner, const ResultRows& rows) : m_owner(owner), m_rows(rows) {}

    int numberOfRows(kit::TableView* view) override;
    QVariant objectValue(kit::TableView* view, const kit::TableColumn& column, int row) override;
    void willDisplayCell(kit::TableView* view, kit::Cell& cell, const kit::TableColumn& column, int row) override;
    bool shouldSelectRow(kit::TableView* view, int row) override;
    void didClickTableColumn(kit::TableView* view, const kit::TableColumn& column) override;
    // The tick key ticks or unticks the current row.
    bool keyDown(kit::TableView* view, QKeyEvent* event) override;

private:
    ResultListPane& m_owner;
    const ResultRows& m_rows;
};

// The CheckBox column's cell: the row's tick image in the middle of the cell; a press anywhere in the
// cell ticks or unticks the row (the list's nsbuttonCellClick) and does not select it.
class ResultCheckBoxCell : public kit::ColumnCell {
public:
    explicit ResultCheckBoxCell(ResultListPane& owner) : m_owner(owner) {}
    static constexpr int kImageSide = 14;

    void drawWithFrame(QPainter& painter, const QRect& frame, const kit::Cell& cell,
                       const kit::CellContext& context) override;
    bool mouseEvent(QMouseEvent* event, const QRect& frame, const kit::Cell& cell,
                    const kit::CellContext& context) override;

private:
    ResultListPane& m_owner;
};

// The header's select-all check box: draws its image (a "pf_checkbox_*" name) scaled to its frame.
class ResultSelectAllButton : public kit::Button {
public:
    explicit ResultSelectAllButton(const kit::Rect& frame);
    const QString& imageName() const { return m_imageName; }
    void setImageName(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_imageName;
};
