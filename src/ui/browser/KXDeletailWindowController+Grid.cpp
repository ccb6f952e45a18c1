// The result window's thumbnail grid: items are handed out at once with "loading" and the file's
// name, and a serial loader fetches each item's thumbnail on its own thread and hands it to the item's
// mailbox, which applies it only while the item still shows that file. A tick on an item's check box
// ticks the row's node, the same node the list and the cover flow's list show. Also the collection
// view's filling (refreshGridViewByTimer), which nothing schedules.
#include "bridge/Preview/NodeReaders.h"
#include "bridge/UIController/IUIController.h"
#include "ui/browser/BVView.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultGallery.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/controls/CNGridView.h"
#include "ui/controls/CNGridViewItem.h"
#include "ui/kit/Image.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/TextField.h"

void KXDeletailWindowController::showGridView() {
    if (!gridMainView) return;
    // The grid keeps the control colour and its own elasticity whatever it is given; both calls stay
    // so that a grid that honours them gets the window's wish.
    gridMainView->setBackgroundColor(QColor(236, 236, 236));
    gridMainView->setScrollElasticity(true);
    gridMainView->reloadDataAnimated(true);
    if (CNGridScrollView* scroll = gridMainView->enclosingScrollView()) scroll->scrollToY(gridMainView->frame().origin.y);
}

CNGridViewItemBase* KXDeletailWindowController::gridViewItemAtIndex(int64_t index) {
    // The index is tested before an item is taken from the pool, so none is taken and dropped.
    if (!m_gallery || index < 0 || uint64_t(index) >= m_rows.files.size()) return nullptr;
    auto* item = dynamic_cast<CNGridViewItem*>(
        gridMainView->dequeueReusableItemWithIdentifier(ResultGallery::kGridItemIdentifier));
    if (!item) item = new CNGridViewItem(nullptr, ResultGallery::kGridItemIdentifier);
    const OpNodeData::Ptr& node = m_gallery->nodeFor(m_rows.files[size_t(index)]);
    const QString name = QString::fromStdString(node->name());
    item->setItemTitle(name);
    item->setItemImage(kit::Image::loadImage("loading"));
    item->setNode(node.get());
    item->setDelegate(m_gallery->itemDelegate());
    if (!name.isEmpty()) item->titleLabel()->setStringValue(name);
    item->itemButton()->setImage(kit::Image::named(node->state() == 2 ? "checkbox_yes" : "checkbox_no"));

    m_gridImageState = 0;
    PreviewLoader* loader = &m_gallery->gridLoader;
    const uint64_t generation = loader->generation();
    const kit::ThreadInbox::Sender toWindow = m_gallery->inbox.sender();
    loader->add([this, loader, generation, toWindow, node, mailbox = item->mailbox()] {
        QImage picture;
        {
            // Checked under the hold: once the node may be freed the generation has moved on.
            const preview::ReadingNodes reading;
            IUIController* ui = GetUIController();
            if (ui && loader->isCurrent(generation)) picture = kit::ImageDecoder::ImageOf(ui->GetNSImageByNode(node.get()));
        }
        if (!picture.isNull() && loader->isCurrent(generation)) mailbox->updateImageViewWithImage(picture, node.get());
        // The last job of a generation marks the loading finished.
        if (loader->pending() == 1) {
            toWindow.post([this, generation] {
                if (m_gallery->gridLoader.isCurrent(generation) && m_gallery->gridLoader.pending() == 0) m_gridImageState = 2;
            });
        }
    });
    return item;
}

void KXDeletailWindowController::stopGridImageLoading() {
    if (m_gallery && m_selectSegmentCount == 1) ResultGallery::stopLoading(m_gridImageState, m_gallery->gridLoader);
}

void KXDeletailWindowController::doSelectItem(int64_t index) {
    if (index < 0) return;
    // Unlike a list row's tick, no cell-click mark and no redraw of the grid (the item drew its box).
    tickRow(uint64_t(index), false);
}

// --- Collection view ---

uint64_t KXDeletailWindowController::viewLoadCnt() const { return m_gallery ? m_gallery->viewLoadCnt : 0; }

void KXDeletailWindowController::refreshGridViewByTimer() {
    if (!m_gallery) return;
    const uint64_t from = m_gallery->viewLoadCnt;
    m_gallery->viewLoadCnt = from + 1;
    const uint64_t end = std::min<uint64_t>(from + 5, m_rows.files.size());
    for (uint64_t index = from; index < end; ++index) {
        BVPrototype* item = newGridView->itemAtIndex(index);
        if (!item) break;
        item->setDelegate(this);
        item->loadView();
        newGridView->placeItemView(item->view(), index);
        item->setRepresentedObject(newGridView->content()[index]);
        newGridView->update();
    }
    m_gallery->viewLoadCnt = end;
}

void KXDeletailWindowController::reLoadCollectionViewData() {
    IUIController* ui = controller();
    if (ui && ui->IsScanRunning()) return;
    showSelectFilesCountAndSize();
    m_trees->refreshTickStates(m_rows.chosen.get());
}
