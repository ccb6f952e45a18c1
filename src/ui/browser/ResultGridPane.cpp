#include "ui/browser/ResultGridPane.h"

#include <algorithm>

#include "bridge/Preview/NodeReaders.h"
#include "bridge/UIController/IUIController.h"
#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/browser/BVView.h"
#include "ui/browser/ResultGallery.h"
#include "ui/browser/ResultRows.h"
#include "ui/browser/ResultWindowState.h"
#include "ui/kit/Image.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/TextField.h"

ResultGridPane::ResultGridPane(const ResultWindowState& state, ResultRows& rows) : m_state(state), m_rows(rows) {}

ResultGridPane::~ResultGridPane() = default;

void ResultGridPane::bind(const Views& views, Delegate* delegate) {
    m_grid = views.grid;
    m_collection = views.collection;
    m_delegate = delegate;
    m_grid->setDataSource(this);
    m_grid->setDelegate(this);
    m_viewLoadCnt = 0;
}

uint64_t ResultGridPane::gridViewNumberOfItemsInSection(CNGridView*, int64_t) { return m_rows.files.size(); }

void ResultGridPane::gridViewDidSelectItemAtIndex(CNGridView*, uint64_t index, uint64_t) {
    if (m_delegate && index < m_rows.files.size()) m_delegate->gridItemChosen(int64_t(index));
}

bool ResultGridPane::gridViewKeyDown(CNGridView*, QKeyEvent* event) {
    if (event->key() != Qt::Key_Space || event->modifiers() != Qt::NoModifier) return false;
    brelvox::foundation::NotificationCenter::Default().Post(ui_notification::kSpacePreviewFile);
    return true;
}

void ResultGridPane::showGridView() {
    if (!m_grid) return;
    // The grid keeps the control colour and its own elasticity whatever it is given; both calls stay
    // so that a grid that honours them gets the window's wish.
    m_grid->setBackgroundColor(QColor(236, 236, 236));
    m_grid->setScrollElasticity(true);
    m_grid->reloadDataAnimated(true);
    if (CNGridScrollView* scroll = m_grid->enclosingScrollView()) scroll->scrollToY(m_grid->frame().origin.y);
}

CNGridViewItemBase* ResultGridPane::gridViewItemAtIndex(int64_t index) {
    // The index is tested before an item is taken from the pool, so none is taken and dropped.
    if (!m_grid || index < 0 || uint64_t(index) >= m_rows.files.size()) return nullptr;
    auto* item = dynamic_cast<CNGridViewItem*>(m_grid->dequeueReusableItemWithIdentifier(kGridItemIdentifier));
    if (!item) item = new CNGridViewItem(nullptr, kGridItemIdentifier);
    const OpNodeData::Ptr& node = m_rows.nodeFor(m_rows.files[size_t(index)]);
    const QString name = QString::fromStdString(node->name());
    item->setItemTitle(name);
    // Rendered from its drawing once, not for every item a scroll brings in.
    static const QImage loading = kit::Image::loadImage("loading");
    item->setItemImage(loading);
    item->setNode(node.get());
    item->setDelegate(this);
    if (!name.isEmpty()) item->titleLabel()->setStringValue(name);
    item->itemButton()->setImage(kit::Image::named(node->state() == 2 ? "checkbox_yes" : "checkbox_no"));
    item->setDeleted(node->isDeleted());

    m_gridImageState = 0;
    PreviewLoader* loader = &m_loader;
    const uint64_t generation = loader->generation();
    const uint64_t job = m_lastJob.load(std::memory_order_relaxed) + 1;
    m_lastJob.store(job, std::memory_order_release);
    const kit::ThreadInbox::Sender toPane = m_inbox.sender();
    loader->add([this, loader, generation, job, toPane, node, mailbox = item->mailbox()] {
        QImage picture;
        {
            // Checked under the hold: once the node may be freed the generation has moved on.
            const preview::ReadingNodes reading;
            IUIController* ui = GetUIController();
            if (ui && loader->isCurrent(generation))
                picture = kit::ImageDecoder::ImageOf(ui->GetNSImageByNode(node.get()));
        }
        if (!picture.isNull() && loader->isCurrent(generation)) mailbox->updateImageViewWithImage(picture, node.get());
        // The last job added marks the loading finished once its hand-over has landed: the loader runs
        // its jobs in order, so every earlier one has ended. Whether it was the last is decided on the
        // main thread, which adds the jobs; the loader's own count of jobs would still hold this one.
        if (m_lastJob.load(std::memory_order_acquire) == job) {
            toPane.post([this, generation, job] {
                if (m_loader.isCurrent(generation) && m_lastJob.load(std::memory_order_relaxed) == job)
                    m_gridImageState = 2;
            });
        }
    });
    return item;
}

void ResultGridPane::stopGridImageLoading() {
    if (m_grid && m_state.selectSegmentCount == 1) StopGalleryLoading(m_gridImageState, m_loader);
}

void ResultGridPane::loadingStopped() { MarkGalleryLoadingStopped(m_gridImageState); }

void ResultGridPane::doSelectItem(int64_t index) {
    if (index < 0) return;
    // Unlike a list row's tick, no cell-click mark and no redraw of the grid (the item drew its box).
    IUIController* ui = GetUIController();
    const bool running = ui && ui->IsScanRunning();
    if (running && !ui->IsPause()) return;
    if (uint64_t(index) >= m_rows.files.size() || !m_grid) return;
    if (m_delegate) m_delegate->tickStarting();
    const OpNodeData::Ptr& node = m_rows.nodeFor(m_rows.files[size_t(index)]);
    node->setNodeState(node->state() == 2 ? 0 : 2);
    // The tree states and the four trees follow, as after ticking a row of the list.
    if (m_delegate) m_delegate->gridItemTicked();
}

void ResultGridPane::prepareRefill() {
    if (!m_refreshTimer) return;
    m_refreshTimer->invalidate();
    m_refreshTimer.reset();
    m_viewLoadCnt = 0;
}

void ResultGridPane::refilled() {
    std::vector<uintptr_t> rows;
    rows.reserve(m_rows.files.size());
    for (IFileNode* file : m_rows.files) rows.push_back(reinterpret_cast<uintptr_t>(file));
    m_collection->setContent(std::move(rows));
    m_viewLoadCnt = 0;
}

// --- The collection view ---

void ResultGridPane::refreshGridViewByTimer() {
    if (!m_collection) return;
    const uint64_t from = m_viewLoadCnt;
    m_viewLoadCnt = from + 1;
    const uint64_t end = std::min<uint64_t>(from + 5, m_rows.files.size());
    for (uint64_t index = from; index < end; ++index) {
        BVPrototype* item = m_collection->itemAtIndex(index);
        if (!item) break;
        item->setDelegate(this);
        item->loadView();
        m_collection->placeItemView(item->view(), index);
        item->setRepresentedObject(m_collection->content()[index]);
        m_collection->update();
    }
    m_viewLoadCnt = end;
}

void ResultGridPane::reLoadCollectionViewData() {
    IUIController* ui = GetUIController();
    if (ui && ui->IsScanRunning()) return;
    if (m_delegate) m_delegate->collectionReloaded();
}
