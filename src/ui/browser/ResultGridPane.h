// The result window's thumbnail grid: items are handed out at once with "loading" and the file's name,
// and a serial loader fetches each item's thumbnail on its own thread and hands it to the item's
// mailbox, which applies it only while the item still shows that file. A tick on an item's check box
// ticks the row's node, the same node the list and the cover flow's list show. Also the collection
// view's filling (refreshGridViewByTimer), which nothing schedules.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ui/browser/PreviewLoader.h"
#include "ui/controls/CNGridView.h"
#include "ui/controls/CNGridViewItem.h"
#include "ui/kit/MainThreadQueue.h"

class BVCollectionView;
struct ResultRows;
struct ResultWindowState;
namespace kit {
class Timer;
}

class ResultGridPane : private CNGridViewDataSource, private CNGridViewDelegate, private CNGridViewItemDelegate {
public:
    static constexpr const char* kGridItemIdentifier = "CNGridViewItem";

    // What the pane drives, built by the window's layout: the grid and the hidden collection view.
    struct Views {
        CNGridView* grid = nullptr;
        BVCollectionView* collection = nullptr;
    };

    // What a tick on an item tells the window.
    class Delegate {
    public:
        // Before the tick: the ticked files' totals take the progress's place.
        virtual void tickStarting() = 0;
        // After an item's tick: the list's header boxes, the view switch, the totals and the trees.
        virtual void gridItemTicked() = 0;
        // The collection view was filled again: the totals and the trees' tick states.
        virtual void collectionReloaded() = 0;
        // An item was selected (by the arrows or a right click): its row is the chosen file.
        virtual void gridItemChosen(int64_t index) = 0;

    protected:
        ~Delegate() = default;
    };

    ResultGridPane(const ResultWindowState& state, ResultRows& rows);
    ~ResultGridPane() override;
    ResultGridPane(const ResultGridPane&) = delete;
    ResultGridPane& operator=(const ResultGridPane&) = delete;

    // Takes the views (the grid made the pane's data source and delegate) and the delegate.
    void bind(const Views& views, Delegate* delegate);

    void showGridView();
    CNGridViewItemBase* gridViewItemAtIndex(int64_t index);
    // Stops the thumbnails' loading while the grid shows.
    void stopGridImageLoading();
    // A tick on item index's check box ticks its row (refused while the scan adds files).
    void doSelectItem(int64_t index) override;
    // The collection view (nothing schedules its timer).
    void refreshGridViewByTimer();
    void reLoadCollectionViewData();
    uint64_t viewLoadCnt() const { return m_viewLoadCnt; }

    // -1 before any loading, 0 loading, 1 stopping, 2 stopped or done.
    int gridImageState() const { return m_gridImageState; }
    PreviewLoader& loader() { return m_loader; }
    // After the window cancelled every loader.
    void loadingStopped();
    // Before the rows are refilled: the collection's filling stops.
    void prepareRefill();
    // After: the collection view holds the new rows.
    void refilled();

private:
    uint64_t gridViewNumberOfItemsInSection(CNGridView*, int64_t) override;
    void gridViewDidSelectItemAtIndex(CNGridView*, uint64_t index, uint64_t) override;
    // Space previews the selected item's file, as in the list.
    bool gridViewKeyDown(CNGridView*, QKeyEvent* event) override;
    CNGridViewItemBase* gridViewItemAtIndex(CNGridView*, int64_t index, int64_t) override {
        return gridViewItemAtIndex(index);
    }

    const ResultWindowState& m_state;
    ResultRows& m_rows;
    Delegate* m_delegate = nullptr;
    CNGridView* m_grid = nullptr;
    BVCollectionView* m_collection = nullptr;
    int m_gridImageState = -1;
    // The number of the last thumbnail job added (main thread); a job reads it when it ends.
    std::atomic<uint64_t> m_lastJob{0};
    uint64_t m_viewLoadCnt = 0;
    std::shared_ptr<kit::Timer> m_refreshTimer;
    // Declared after what their hand-overs reach, so they end (and join) first; the inbox drops what
    // is still waiting when it ends.
    kit::ThreadInbox m_inbox;
    PreviewLoader m_loader;
};
