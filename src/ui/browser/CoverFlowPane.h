// The result window's cover flow: one Photo per row, the selected one large, over the list of the same
// rows, and a loader that fetches the previews within 100 items of the selection (all of them below 11
// items). The loader works on a snapshot of the rows taken on the main thread, one at a time on its
// own thread; each new start cancels the one before through the loader's generation, and its pictures
// come back through the pane's inbox, where only those of the current generation are applied.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/browser/CoverFlowView.h"
#include "ui/browser/PreviewLoader.h"
#include "ui/kit/MainThreadQueue.h"

class KXNSTableView;
class Photo;
struct ResultRows;
struct ResultWindowState;

class CoverFlowPane : private CoverFlowDataSource, private CoverFlowDelegate {
public:
    static constexpr const char* kPlaceholderID = "Loading...";
    // The cover flow loads the previews within this distance of the selection.
    static constexpr uint64_t kFlowReach = 100;
    // With fewer items than this every preview loads.
    static constexpr uint64_t kFlowAll = 11;

    // What the pane drives, built by the window's layout: the flow and the two lists it keeps in step
    // (the list view and the list under the flow).
    struct Views {
        CoverFlowView* flow = nullptr;
        KXNSTableView* list = nullptr;
        KXNSTableView* flowList = nullptr;
    };

    CoverFlowPane(const ResultWindowState& state, ResultRows& rows);
    ~CoverFlowPane() override;
    CoverFlowPane(const CoverFlowPane&) = delete;
    CoverFlowPane& operator=(const CoverFlowPane&) = delete;

    // Takes the views; the flow is made the pane's data source and delegate.
    void bind(const Views& views);

    // The items made for the rows not yet shown, the selection shown (from the start with refresh).
    void showCoverFlowerViewWithRefresh(bool refresh);
    void selectedCoverFlow(uint64_t index);
    void loadImageForCoverFlowWithImage(uint64_t index);
    // Stops the previews' loading while the cover flow shows.
    void stopImageLoading();
    uint64_t numberOfItemsInImageFlow() const;
    Photo* imageFlowItemAtIndex(uint64_t index) const;
    void imageFlowDidSelectItemAtIndex(uint64_t index);
    const Photo* publicItem() const { return m_publicItem.get(); }
    size_t photosCount() const { return m_photos.size(); }
    uint64_t flowSelectedIndex() const { return m_flowSelectedIndex; }

    // -1 before any loading, 0 loading, 1 stopping, 2 stopped or done.
    int nImageState() const { return m_nImageState; }
    PreviewLoader& loader() { return m_loader; }
    // After the window cancelled every loader.
    void loadingStopped();
    // Before the rows are refilled: the items go with them.
    void prepareRefill();
    // The flow filled again from the rows, from the first item (newRows: the items are made anew).
    void showFromStart(bool newRows);
    // The pictures made while a scan ran are dropped; the items load theirs again.
    void freeCache();

private:
    uint64_t numberOfItemsInImageFlow(CoverFlowView*) override { return numberOfItemsInImageFlow(); }
    Photo* imageFlowItemAtIndex(CoverFlowView*, uint64_t index) override { return imageFlowItemAtIndex(index); }
    void imageFlowDidSelectItemAtIndex(CoverFlowView*, uint64_t index) override {
        imageFlowDidSelectItemAtIndex(index);
    }
    void startCoverFlowLoader(uint64_t index);

    const ResultWindowState& m_state;
    ResultRows& m_rows;
    CoverFlowView* m_flow = nullptr;
    KXNSTableView* m_list = nullptr;
    KXNSTableView* m_flowList = nullptr;
    std::vector<std::unique_ptr<Photo>> m_photos;
    std::unique_ptr<Photo> m_publicItem;
    uint64_t m_flowSelectedIndex = 0;
    int m_nImageState = -1;
    // Declared after what their hand-overs reach, so they end (and join) first; the inbox drops what
    // is still waiting when it ends.
    kit::ThreadInbox m_inbox;
    PreviewLoader m_loader;
};
