// The result window's file list: the rows in the columns CheckBox, Name, Size, Path and Created, in the
// list view and in the list under the cover flow (one data source serves both), sorted by a header
// click, ticked one by one in the CheckBox column or all at once with the header's check box.
#pragma once

#include <QString>
#include <memory>

class KXDeletailWindowController;
class KXNSTableView;
class OpNodeData;
class ResultListSource;
class ResultSelectAllButton;
struct ResultRows;

class ResultListPane {
public:
    ResultListPane(KXDeletailWindowController& window, ResultRows& rows);
    ~ResultListPane();
    ResultListPane(const ResultListPane&) = delete;
    ResultListPane& operator=(const ResultListPane&) = delete;

    // Adds the five columns to table (the layout builds both lists so).
    void addColumns(KXNSTableView* table);
    // Makes table show the rows, with the select-all check box on its header (returned), named outlet.
    ResultSelectAllButton* setUpList(KXNSTableView* table, const char* outlet);
    // The list view and the list under the cover flow, with their header boxes.
    void bind(KXNSTableView* list, ResultSelectAllButton* listBox, KXNSTableView* flowList,
              ResultSelectAllButton* flowBox);

    // The list of the view shown: the one under the cover flow in that view, else the list view.
    KXNSTableView* shownList() const;
    // Both lists read the rows again (a list not built yet is skipped).
    void reloadBoth();
    // The rows were refilled: no order is kept, the next header click sorts descending first.
    void forgetOrder() { m_isSorted = 0; }
    // The sort arrows of both lists taken off.
    void reLoadTableVolumnIndicatorImage();
    // A header click: sorts the rows by the column, descending first after each refill.
    void tableViewDidClickTableColumn(const QString& identifier);
    // The tick of the clicked row of the shown list (its CheckBox cell).
    void nsbuttonCellClick();
    // Both header check boxes: ticks every file of the list, or unticks them all when all are ticked.
    void setAllSelectOrNoSelect();
    // The tick state of a folder's files (of the rows without node): 0 none, 1 some, 2 all.
    int GetCellNodeState(const OpNodeData* node);
    // The tick state the header's box shows and a click on it acts on: of the rows listed.
    int listTickState();
    void changeSelectAllButtonState();
    // Every tick goes: no chosen node, the header boxes empty, the totals shown again.
    void ClearSelectedFilesInfo();
    // A row chosen in a list (the list under the cover flow moves the flow).
    void rowChosen(KXNSTableView* list, int row);

    int isSorted() const { return m_isSorted; }
    // The row the list view selects (the Space preview's file); -1 when none is selected now, also
    // after the rows were refilled with another folder's files.
    long selectedRow() const;
    // The rows are about to change: no row of the list view stays selected.
    void forgetSelection();
    KXNSTableView* list() const { return m_list; }
    KXNSTableView* flowList() const { return m_flowList; }

private:
    KXDeletailWindowController& m_window;
    ResultRows& m_rows;
    std::unique_ptr<ResultListSource> m_source;
    KXNSTableView* m_list = nullptr;
    KXNSTableView* m_flowList = nullptr;
    ResultSelectAllButton* m_listBox = nullptr;
    ResultSelectAllButton* m_flowBox = nullptr;
    int m_isSorted = 0;
    QString m_aTableColumn;
    long m_selectedRow = -1;
};
