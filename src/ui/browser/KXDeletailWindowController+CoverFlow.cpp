// The result window's cover flow: one Photo per row of arrList, the selected one large, and a loader
// that fetches the previews within 100 items of the selection (all of them below 11 items). The
// loader works on a snapshot of the rows taken on the main thread, one at a time on its own thread;
// each new start cancels the one before through the loader's generation, and its pictures come back
// through the window's inbox, where only those of the current generation are applied.
#include <QUuid>
#include <algorithm>

#include "bridge/Preview/NodeReaders.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/Photo.h"
#include "ui/browser/ResultGallery.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/OutlineView.h"

namespace {

// One item the loader fetches: its index and the row's node and name, taken on the main thread.
struct FlowTarget {
    uint64_t index;
    OpNodeData::Ptr node;
    QString name;
};

}  // namespace

void KXDeletailWindowController::showCoverFlowerViewWithRefresh(bool refresh) {
    if (!m_gallery) return;
    ResultGallery& g = *m_gallery;
    const uint64_t shown = refresh ? 0 : flowView->selectedIndex();
    if (g.flowSelectedIndex == shown && !g.photos.empty()) return;
    if (g.flowSelectedIndex == UINT64_MAX) g.flowSelectedIndex = 0;
    for (size_t row = g.photos.size(); row < m_rows.files.size(); ++row)
        g.photos.push_back(std::make_unique<Photo>(g.publicItem->imageRepresentation(), g.publicItem->imageUID()));
    flowView->setSelectedIndex(g.flowSelectedIndex);
    flowView->reloadData();
}

uint64_t KXDeletailWindowController::numberOfItemsInImageFlow() const { return m_rows.files.size(); }

Photo* KXDeletailWindowController::imageFlowItemAtIndex(uint64_t index) const {
    if (!m_gallery || index >= m_gallery->photos.size()) return nullptr;
    return m_gallery->photos[index].get();
}

const Photo* KXDeletailWindowController::publicItem() const { return m_gallery ? m_gallery->publicItem.get() : nullptr; }
size_t KXDeletailWindowController::photosCount() const { return m_gallery ? m_gallery->photos.size() : 0; }
uint64_t KXDeletailWindowController::flowSelectedIndex() const { return m_gallery ? m_gallery->flowSelectedIndex : 0; }

void KXDeletailWindowController::selectedCoverFlow(uint64_t index) {
    if (!m_gallery) return;
    flowView->setSelectedIndex(index);
    if (index != m_gallery->flowSelectedIndex) stopImageLoading();
    m_gallery->flowSelectedIndex = index;
    startCoverFlowLoader(index);
}

void KXDeletailWindowController::startCoverFlowLoader(uint64_t index) {
    ResultGallery& g = *m_gallery;
    // A new loader ends the one before at its next check; nothing here waits for it.
    const uint64_t generation = g.flowLoader.cancel();
    m_nImageState = 0;
    const uint64_t count = g.photos.size();
    uint64_t first = 0, end = count;
    if (count >= ResultGallery::kFlowAll) {
        first = index > ResultGallery::kFlowReach ? index - ResultGallery::kFlowReach : 0;
        end = std::min(count, index + ResultGallery::kFlowReach);
    }
    std::vector<FlowTarget> targets;
    const QString placeholder = g.publicItem->imageUID();
    for (uint64_t at = first; at < end; ++at) {
        if (g.photos[at]->imageUID() != placeholder || at >= m_rows.files.size()) continue;
        const OpNodeData::Ptr& node = g.nodeFor(m_rows.files[at]);
        targets.push_back({at, node, QString::fromStdString(node->name())});
    }
    PreviewLoader* loader = &g.flowLoader;
    const kit::ThreadInbox::Sender toWindow = g.inbox.sender();
    g.flowLoader.add([this, loader, generation, toWindow, targets = std::move(targets)] {
        for (const FlowTarget& target : targets) {
            QImage picture;
            {
                // Checked under the hold: once the nodes may be freed the generation has moved on.
                const preview::ReadingNodes reading;
                if (!loader->isCurrent(generation)) return;
                // Decoded to a QImage here; the view makes its pixmap on the main thread.
                picture = kit::ImageDecoder::ImageOf(CoverImageForNode(target.node.get()));
            }
            if (!loader->isCurrent(generation)) return;
            toWindow.post([this, generation, index = target.index, name = target.name, picture = std::move(picture)] {
                ResultGallery& g = *m_gallery;
                if (!g.flowLoader.isCurrent(generation) || index >= g.photos.size()) return;
                Photo& photo = *g.photos[index];
                if (photo.imageUID() != g.publicItem->imageUID()) return;
                photo.setName(name);
                if (picture.isNull()) return;
                if (flowView->itemsCount() <= index) {
                    // The view holds fewer items than the loader reached: it ends.
                    g.flowLoader.cancel();
                    m_nImageState = 2;
                    return;
                }
                photo.setImageRepresentation(picture);
                photo.setImageVersion();
                photo.setImageUID(QUuid::createUuid().toString(QUuid::WithoutBraces));
                loadImageForCoverFlowWithImage(index);
            });
        }
        toWindow.post([this, generation] {
            if (m_gallery->flowLoader.isCurrent(generation)) m_nImageState = 2;
        });
    });
}

void KXDeletailWindowController::loadImageForCoverFlowWithImage(uint64_t index) {
    if (!m_gallery || index >= m_gallery->photos.size()) return;
    flowView->reloadCellDataAtIndex(index);
    flowView->setNeedsDisplay(true);
}

void KXDeletailWindowController::stopImageLoading() {
    if (m_gallery && m_selectSegmentCount == 2) ResultGallery::stopLoading(m_nImageState, m_gallery->flowLoader);
}

void KXDeletailWindowController::imageFlowDidSelectItemAtIndex(uint64_t index) {
    if (!m_gallery) return;
    selectedCoverFlow(index);
    ResultGallery& g = *m_gallery;
    if (index >= g.photos.size()) return;
    if (index != 0) {
        const uint64_t end = std::min<uint64_t>(index + ResultGallery::kFlowReach, g.photos.size());
        for (uint64_t at = 0; at < end; ++at) {
            g.photos[at]->setImageVersion();
            flowView->reloadCellDataAtIndex(at);
        }
    }
    if (index < m_rows.files.size()) {
        tableView->scrollTo(tableView->model()->index(int(index), 0));
        coverFlowerTableView->scrollTo(coverFlowerTableView->model()->index(int(index), 0));
        coverFlowerTableView->selectRow(int(index));
    }
}
