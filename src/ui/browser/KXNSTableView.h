// The result window's file lists (the list view and the list under the cover flow): a table whose
// header draws the lists' flat header cells, 20 points high, with an arrow on the column the rows are
// sorted by; in which the Space key asks for a preview of the selected file ("SpacePreviewFile" on the
// default centre) instead of reaching the table; and over whose rows (never its header) the note of an
// empty folder is laid. Force click has no equivalent here (no pressure stages): Space is the one way
// to a preview.
#pragma once

#include <QString>
#include <optional>

#include "ui/kit/OutlineView.h"

class KXNoValueNoteView;
class ResultHeaderView;
class TableHeaderView;

class KXNSTableView : public kit::TableView {
public:
    static constexpr int kHeaderHeight = 20;

    explicit KXNSTableView(const kit::Rect& frame = {});

    // Puts the flat header cells on every column, from the columns' titles as they stand.
    void _setupHeaderCell();
    TableHeaderView* headerView() const;

    // flag 0 lays the note over the rows (textKey: what it says); any other flag removes it.
    void changeNoValue(int flag, const char* textKey = "DYD_FOUR_NO_VALUE_NOTE");
    KXNoValueNoteView* noValueView() const { return m_noValueView; }
    // Fits the note to the rows' area again (the table's frame changed).
    void changeFrame();

    // The arrow on the header of the column sorted by (ascending: apex up); none for an unknown column.
    void setSortIndicator(const QString& identifier, bool ascending);
    void clearSortIndicator();
    // The sorted column's index and direction; nothing when the rows are not sorted.
    std::optional<std::pair<int, bool>> sortIndicator() const;

    // The keys that tick or untick the current row of a result list or tree: Return (or Enter) and
    // Control+Space; Space alone previews.
    static bool isTickKey(const QKeyEvent* event);

protected:
    // Space posts "SpacePreviewFile" and goes no further; every other key is the table's.
    void keyDown(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ResultHeaderView* m_header;
    KXNoValueNoteView* m_noValueView = nullptr;
};
