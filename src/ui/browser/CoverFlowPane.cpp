/*
 * Drives the cover flow from the window's rows. The pane keeps one Photo per row, each starting as
 * a copy of the shared placeholder item, and serves the flow view as its data source and delegate.
 * A selection in the flow stops the previous loader, starts a new one over the placeholders near
 * the selection, and scrolls both lists to the same row. The loader reads previews on its own
 * thread and posts each picture back through the inbox. On the main thread a picture is applied
 * only while its generation is current and its Photo is still a placeholder. bind must come first,
 * because prepareRefill and showFromStart use the views without a null check.
 */
#include "ui/browser/CoverFlowPane.h"

#include <QUuid>
#include <algorithm>

#include "bridge/Preview/NodeReaders.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/Photo.h"
#include "ui/browser/ResultGallery.h"
#include "ui/browser/ResultRows.h"
#include "ui/browser/ResultWindowState.h"
#include "ui/kit/ImageDecoder.h"

namespace {

// One item the loader fetches: its index and the row's node and name, taken on the main thread.
struct FlowTarget {
    uint64_t index;
    OpNodeData::Ptr node;
    QString name;
};

}  // namespace

// The shared item has a null image and the placeholder ID. A Photo whose UID still equals that ID
// has no preview yet, and only such Photos are picked by the loader.
CoverFlowPane::CoverFlowPane(const ResultWindowState& state, ResultRows& rows)
    : m_state(state), m_rows(rows), m_publicItem(std::make_unique<Photo>(QImage(), QString(kPlaceholderID))) {}

CoverFlowPane::~CoverFlowPane() = default;

// views.flow must not be null, since it is used at once.
void CoverFlowPane::bind(const Views& views) {
    m_flow = views.flow;
    m_list = views.list;
    m_flowList = views.flowList;
    m_flow->setDataSource(this);
    m_flow->setDelegate(this);
}

// Returns early when the selection already matches and items exist. For example, showFromStart
// with newRows false keeps its Photos (0 on both sides), and only its selectedCoverFlow(0)
// restarts loading. Otherwise new rows get placeholder Photos, appended so that loaded ones keep
// their pictures.
void CoverFlowPane::showCoverFlowerViewWithRefresh(bool refresh) {
    if (!m_flow) return;
    const uint64_t shown = refresh ? 0 : m_flow->selectedIndex();
    if (m_flowSelectedIndex == shown && !m_photos.empty()) return;
    // UINT64_MAX is treated as no selection and starts from the first item.
    if (m_flowSelectedIndex == UINT64_MAX) m_flowSelectedIndex = 0;
    for (size_t row = m_photos.size(); row < m_rows.files.size(); ++row)
        m_photos.push_back(std::make_unique<Photo>(m_publicItem->imageRepresentation(), m_publicItem->imageUID()));
    m_flow->setSelectedIndex(m_flowSelectedIndex);
    m_flow->reloadData();
}

uint64_t CoverFlowPane::numberOfItemsInImageFlow() const { return m_rows.files.size(); }

Photo* CoverFlowPane::imageFlowItemAtIndex(uint64_t index) const {
    return index < m_photos.size() ? m_photos[index].get() : nullptr;
}

void CoverFlowPane::selectedCoverFlow(uint64_t index) {
    if (!m_flow) return;
    m_flow->setSelectedIndex(index);
    if (index != m_flowSelectedIndex) stopImageLoading();
    m_flowSelectedIndex = index;
    startCoverFlowLoader(index);
}

void CoverFlowPane::startCoverFlowLoader(uint64_t index) {
    // A new loader ends the one before at its next check; nothing here waits for it.
    const uint64_t generation = m_loader.cancel();
    m_nImageState = 0;
    const uint64_t count = m_photos.size();
    uint64_t first = 0, end = count;
    // Window example: with 500 items, index 300 loads 200 to 399 and index 30 loads 0 to 129. With
    // 10 items or fewer, all of them load.
    if (count >= kFlowAll) {
        first = index > kFlowReach ? index - kFlowReach : 0;
        end = std::min(count, index + kFlowReach);
    }
    std::vector<FlowTarget> targets;
    const QString placeholder = m_publicItem->imageUID();
    for (uint64_t at = first; at < end; ++at) {
        // Items already holding a preview are skipped, so a restart fetches only what is still
        // missing.
        if (m_photos[at]->imageUID() != placeholder || at >= m_rows.files.size()) continue;
        const OpNodeData::Ptr& node = m_rows.nodeFor(m_rows.files[at]);
        targets.push_back({at, node, QString::fromStdString(node->name())});
    }
    PreviewLoader* loader = &m_loader;
    const kit::ThreadInbox::Sender toPane = m_inbox.sender();
    m_loader.add([this, loader, generation, toPane, targets = std::move(targets)] {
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
            toPane.post([this, generation, index = target.index, name = target.name, picture = std::move(picture)] {
                if (!m_loader.isCurrent(generation) || index >= m_photos.size()) return;
                Photo& photo = *m_photos[index];
                // A Photo that got a preview in the meantime keeps it.
                if (photo.imageUID() != m_publicItem->imageUID()) return;
                photo.setName(name);
                // A row without a picture still gets its name but keeps the placeholder UID, so a
                // later loader tries it again.
                if (picture.isNull()) return;
                if (m_flow->itemsCount() <= index) {
                    // The view holds fewer items than the loader reached: it ends.
                    m_loader.cancel();
                    m_nImageState = 2;
                    return;
                }
                photo.setImageRepresentation(picture);
                photo.setImageVersion();
                // The new version and UID make the view's cached pixmap for this index stale, so
                // it is rebuilt from the new picture.
                photo.setImageUID(QUuid::createUuid().toString(QUuid::WithoutBraces));
                loadImageForCoverFlowWithImage(index);
            });
        }
        // This is posted after the last item, so the state becomes 2 only once every picture of
        // this generation has been handed over.
        toPane.post([this, generation] {
            if (m_loader.isCurrent(generation)) m_nImageState = 2;
        });
    });
}

void CoverFlowPane::loadImageForCoverFlowWithImage(uint64_t index) {
    if (!m_flow || index >= m_photos.size()) return;
    m_flow->reloadCellDataAtIndex(index);
    m_flow->setNeedsDisplay(true);
}

void CoverFlowPane::stopImageLoading() {
    // Acts only while the cover flow segment (2) is the one showing.
    if (m_flow && m_state.selectSegmentCount == 2) StopGalleryLoading(m_nImageState, m_loader);
}

void CoverFlowPane::loadingStopped() { MarkGalleryLoadingStopped(m_nImageState); }

void CoverFlowPane::imageFlowDidSelectItemAtIndex(uint64_t index) {
    if (!m_flow) return;
    selectedCoverFlow(index);
    if (index >= m_photos.size()) return;
    // Bumping versions from 0 up to 100 past the selection makes the view remake those pixmaps on
    // the next paint. A selection of 0 skips this.
    if (index != 0) {
        const uint64_t end = std::min<uint64_t>(index + kFlowReach, m_photos.size());
        for (uint64_t at = 0; at < end; ++at) {
            m_photos[at]->setImageVersion();
            m_flow->reloadCellDataAtIndex(at);
        }
    }
    // Only existing rows are scrolled to; both lists move to the row, and the flow's own list also
    // selects it.
    if (index < m_rows.files.size()) {
        m_list->scrollTo(m_list->model()->index(int(index), 0));
        m_flowList->scrollTo(m_flowList->model()->index(int(index), 0));
        m_flowList->selectRow(int(index));
    }
}

void CoverFlowPane::prepareRefill() {
    m_photos.clear();
    m_flowSelectedIndex = 0;
    // With no Photos, the flow draws placeholder cards for every row until showFromStart or
    // showCoverFlowerViewWithRefresh makes the items again.
    m_flow->reloadData();
}

void CoverFlowPane::showFromStart(bool newRows) {
    if (newRows) {
        m_photos.clear();
        m_flowList->reloadData();
    }
    m_flowSelectedIndex = 0;
    showCoverFlowerViewWithRefresh(true);
    selectedCoverFlow(0);
}

void CoverFlowPane::freeCache() {
    if (m_flow) m_flow->cacheManager().freeCache();
}
