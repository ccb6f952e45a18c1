// The result window's file list view: a table whose header draws the lists' flat header cells, 20
// points high, and in which the Space key asks for a preview of the selected file ("SpacePreviewFile"
// on the default centre) instead of reaching the table. Force click has no equivalent here (no
// pressure stages): Space is the one way to a preview.
#pragma once

#include "ui/kit/OutlineView.h"

class TableHeaderView;

class KXNSTableView : public kit::TableView {
public:
    static constexpr int kHeaderHeight = 20;

    explicit KXNSTableView(const kit::Rect& frame = {});

    // Puts the flat header cells on every column, from the columns' titles as they stand.
    void _setupHeaderCell();
    TableHeaderView* headerView() const { return m_header; }

protected:
    // Space posts "SpacePreviewFile" and goes no further; every other key is the table's.
    void keyDown(QKeyEvent* event) override;

private:
    TableHeaderView* m_header;
};
