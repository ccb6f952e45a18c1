// The result window's file list: the rows in the columns CheckBox, Name, Size, Path and Created, in the
// list view and in the list under the cover flow (one data source serves both), sorted by a header
// click, ticked one by one in the CheckBox column or all at once with the header's check box.
#pragma once

#include <QString>
#include <memory>

class KXNSTableView;
class OpNodeData;
class ResultListSource;
class ResultSelectAllButton;
struct ResultRows;
struct ResultWindowState;

class ResultListPane {
public:
    // What the pane drives, built by the window's layout: the list view and the list under the cover
    // flow, each with the check box on its header.
    struct Views {
        KXNSTableView* list = nullptr;
        ResultSelectAllButton* listBox = nullptr;
        KXNSTableView* flowList = nullptr;
        ResultSelectAllButton* flowBox = nullptr;
    };

    // What the lists tell the window: ticks, a new order of the rows, a row chosen under the flow.
    class Delegate {
    public:
        // Before a tick: the ticked files' totals take the progress's place.
        virtual void tickStarting() = 0;
        // After a tick shown in the lists: the view switch, the totals and the trees follow.
        virtual void ticked() = 0;
        // Every tick went: the totals follow.
        virtual void ticksCleared() = 0;
        // The rows are about to be sorted: the thumbnails' loading stops.
        virtual void rowsSorting() = 0;
        // The rows were sorted and the shown list reloaded: the grid or the cover flow follows.
        virtual void rowsReordered() = 0;
        // The ticks changed while the grid shows: the grid draws them.
        virtual void redrawGrid() = 0;
        // A row chosen in the list under the cover flow: the flow moves to it.
        virtual void flowRowChosen(int row) = 0;

    protected:
        ~Delegate() = default;
    };

    ResultListPane(const ResultWindowState& state, ResultRows& rows);
    ~ResultListPane();
    ResultListPane(const ResultListPane&) = delete;
    ResultListPane& operator=(const ResultListPane&) = delete;

    // Adds the five columns to table (the layout builds both lists so).
    void addColumns(KXNSTableView* table);
    // Makes table show the rows, with the select-all check box on its header (returned), named outlet.
    ResultSelectAllButton* setUpList(KXNSTableView* table, const char* outlet);
    // Takes the views and the delegate.
    void bind(const Views& views, Delegate* delegate);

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
    // Ticks or unticks row of list as a click on its CheckBox cell does (the tick key on the current row).
    void tickRow(KXNSTableView* list, int row);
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
    // The item the grid's arrows chose: the list view selects its row, the Space preview's file.
    void chooseRowFromGrid(long row);
    // The rows are about to change: no row of the list view stays selected.
    void forgetSelection();
    KXNSTableView* list() const { return m_list; }
    KXNSTableView* flowList() const { return m_flowList; }

private:
    const ResultWindowState& m_state;
    ResultRows& m_rows;
    Delegate* m_delegate = nullptr;
    std::unique_ptr<ResultListSource> m_source;
    KXNSTableView* m_list = nullptr;
    KXNSTableView* m_flowList = nullptr;
    ResultSelectAllButton* m_listBox = nullptr;
    ResultSelectAllButton* m_flowBox = nullptr;
    int m_isSorted = 0;
    QString m_aTableColumn;
    long m_selectedRow = -1;
};
