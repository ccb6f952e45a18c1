// What the result window keeps for its grid and cover flow (KXDeletailWindowController+Grid.cpp and
// +CoverFlow.cpp): the cover flow's items, both loaders, the inbox the cover-flow loader hands its
// pictures through, the row nodes the grid's items show, and the adapters that make the window the
// data source and delegate of its views. Main thread only, except the loaders' own state.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bridge/ResultTree/IIconProvider.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "ui/browser/PreviewLoader.h"
#include "ui/kit/MainThreadQueue.h"

class KXDeletailWindowController;
class CNGridViewItemDelegate;
class Photo;
class IFileNode;
namespace kit {
class Timer;
}

// The preview the cover flow shows for node, decoded at kCoverSide: the middle item is drawn up to
// about 400 points high, which a 192-point thumbnail would blur.
inline constexpr int kCoverSide = 480;
IconImage CoverImageForNode(const OpNodeData* node);

// The file-type icons of the extensions of files, at the thumbnails' size and the cover flow's, drawn on
// the main thread so that a loader thread is handed the same icon (off the main thread the icon provider
// answers only icons drawn already).
void DrawFileTypeIcons(const std::vector<IFileNode*>& files);

struct ResultGallery {
    static constexpr const char* kPlaceholderID = "Loading...";
    static constexpr const char* kGridItemIdentifier = "CNGridViewItem";
    // The cover flow loads the previews within this distance of the selection.
    static constexpr uint64_t kFlowReach = 100;
    // With fewer items than this every preview loads.
    static constexpr uint64_t kFlowAll = 11;

    explicit ResultGallery(KXDeletailWindowController& owner);
    ~ResultGallery();

    // The node object of an engine node of arrList, made once per fill of the list: a grid item and its
    // loader name their file by its address, so the objects of the fill before stay alive until the
    // next one (a late delivery for them can never meet a new object at the same address).
    const OpNodeData::Ptr& nodeFor(IFileNode* file);
    // Stops a loader whose state is 0 (loading): 1 while the stop is asked, then 2. The waiting jobs are
    // dropped and nothing of the old generation is applied after this, so the stop is complete at once:
    // the main thread never waits for the loader, which ends at its next check.
    static void stopLoading(int& state, PreviewLoader& loader) {
        if (state != 0) return;
        state = 1;
        loader.cancel();
        state = 2;
    }
    // Before a new fill: the current node objects become the retired ones.
    void retireNodes();

    std::vector<std::unique_ptr<Photo>> photos;
    std::unique_ptr<Photo> publicItem;
    uint64_t flowSelectedIndex = 0;
    std::unordered_map<IFileNode*, OpNodeData::Ptr> nodes, retiredNodes;
    uint64_t viewLoadCnt = 0;
    std::shared_ptr<kit::Timer> refreshTimer;

    struct Adapters;
    std::unique_ptr<Adapters> adapters;
    // The window as its grid items' delegate.
    CNGridViewItemDelegate* itemDelegate() const;

    // Declared after what their hand-overs reach, so they end (and join) first; the inbox drops what
    // is still waiting when it ends.
    kit::ThreadInbox inbox;
    PreviewLoader flowLoader;
    PreviewLoader gridLoader;
};
