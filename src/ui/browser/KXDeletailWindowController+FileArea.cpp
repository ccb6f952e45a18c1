// The result window's file area: the list, the grid and the cover flow over the same rows, one shown at
// a time; what happens to all three before and after the rows are refilled, and the stop of every
// preview loader.
#include "bridge/UIController/IUIController.h"
#include "ui/browser/BVView.h"
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ResultGallery.h"
#include "ui/browser/ResultGridPane.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/SearchFlow.h"
#include "ui/kit/SearchField.h"
#include "ui/controls/CNGridView.h"

using kit::MakeRect;

void KXDeletailWindowController::setUpGridAndCoverFlow() {
    const kit::Rect area = coverFlower->frame();
    const double w = area.size.width, h = area.size.height;
    // The cover flow over the list of the same rows.
    const double listHeight = std::min(180.0, h * 0.4);
    // The list under the flow shows what the list view shows, the same way.
    coverFlowerTableView = new KXNSTableView(MakeRect(0, 0, w, listHeight));
    coverFlowerTableView->setAutoresizingMask(2 | 32);
    m_list->addColumns(coverFlowerTableView);
    coverViewSelectAllButton = m_list->setUpList(coverFlowerTableView);
    m_list->bind(tableView, listViewSelectAllButton, coverFlowerTableView, coverViewSelectAllButton);
    coverFlower->addSubview(coverFlowerTableView);
    flowView = new CoverFlowView(MakeRect(0, listHeight, w, h - listHeight));
    flowView->setAutoresizingMask(2 | 16);
    m_coverFlow->bind(flowView);
    coverFlower->addSubview(flowView);

    // The grid fills its container.
    auto* scroll = new CNGridScrollView(MakeRect(0, 0, gridView->frame().size.width, gridView->frame().size.height));
    scroll->setAutoresizingMask(18);
    scroll->setHasVerticalScroller(true);
    gridMainView = new CNGridView(MakeRect(0, 0, gridView->frame().size.width, 0));
    // The collection view: built, hidden, filled only by refreshGridViewByTimer.
    newGridView = new BVCollectionView(MakeRect(0, 0, gridView->frame().size.width, gridView->frame().size.height));
    newGridView->setHidden(true);
    m_grid->bind(gridMainView, newGridView);
    scroll->setDocumentView(gridMainView);
    gridView->addSubview(scroll);
    gridView->addSubview(newGridView);
}

void KXDeletailWindowController::stopPreviewLoaders(bool waitForReads) {
    std::vector<PreviewLoader*> loaders = {&m_coverFlow->loader(), &m_grid->loader()};
    if (PreviewLoader* preview = m_preview->loader()) loaders.push_back(preview);
    for (PreviewLoader* loader : loaders) loader->cancel();
    m_coverFlow->loadingStopped();
    m_grid->loadingStopped();
    if (!waitForReads) return;
    for (PreviewLoader* loader : loaders) loader->waitUntilIdle();
}

void KXDeletailWindowController::prepareFileAreaRefill() {
    if (!flowView) return;
    m_coverFlow->stopImageLoading();
    m_grid->stopGridImageLoading();
    // The rows change: the cover flow's items and the node objects go with them.
    m_coverFlow->prepareRefill();
    m_rows.retireNodes();
    m_grid->prepareRefill();
}

void KXDeletailWindowController::fileAreaRefilled() {
    if (!flowView) return;
    DrawFileTypeIcons(m_rows.files);
    m_grid->refilled();
    coverFlowerTableView->reloadData();
    showGalleryForSegment(false);
}

void KXDeletailWindowController::showGalleryForSegment(bool newRows) {
    if (!flowView) return;
    if (m_state.selectSegmentCount == 1) {
        m_grid->showGridView();
    } else if (m_state.selectSegmentCount == 2) {
        m_coverFlow->showFromStart(newRows);
    }
}

// --- Before and after a search ---

void KXDeletailWindowController::clearViewForSearch() {
    // The trees show nothing until the operations layer has rebuilt them for the search: the current
    // one on "DoSearchValue", the other three on "DoSearchFinished".
    m_trees->showNothing();
    prepareFileAreaRefill();
    m_rows.files.clear();
    tableView->reloadData();
    m_list->reLoadTableVolumnIndicatorImage();
    fileAreaRefilled();
    m_coverFlow->showCoverFlowerViewWithRefresh(true);
    // Every tick of the scan goes with each search.
    m_list->ClearSelectedFilesInfo();
    // Nothing is said of the result until the search has ended.
    m_state.resultEnded = false;
    for (KXNSTableView* list : {tableView, coverFlowerTableView})
        if (list) list->changeNoValue(1);
    changeNoValue(1);
}

void KXDeletailWindowController::showListAfterSearch() {
    // An emptied field lists the files of the first folder again, as the end of a scan does: the
    // search took the selection away.
    if (search->stringValue().isEmpty() && !m_rows.chosen) selectRootItem();
}

// --- Grid and cover flow, as the tests and the step driver reach them ---

void KXDeletailWindowController::showGridView() { m_grid->showGridView(); }
CNGridViewItemBase* KXDeletailWindowController::gridViewItemAtIndex(int64_t index) {
    return m_grid->gridViewItemAtIndex(index);
}
void KXDeletailWindowController::stopGridImageLoading() { m_grid->stopGridImageLoading(); }
void KXDeletailWindowController::doSelectItem(int64_t index) { m_grid->doSelectItem(index); }
void KXDeletailWindowController::refreshGridViewByTimer() { m_grid->refreshGridViewByTimer(); }
uint64_t KXDeletailWindowController::viewLoadCnt() const { return m_grid->viewLoadCnt(); }
int KXDeletailWindowController::gridImageState() const { return m_grid->gridImageState(); }
void KXDeletailWindowController::selectedCoverFlow(uint64_t index) { m_coverFlow->selectedCoverFlow(index); }
void KXDeletailWindowController::imageFlowDidSelectItemAtIndex(uint64_t index) {
    m_coverFlow->imageFlowDidSelectItemAtIndex(index);
}
uint64_t KXDeletailWindowController::numberOfItemsInImageFlow() const { return m_coverFlow->numberOfItemsInImageFlow(); }
Photo* KXDeletailWindowController::imageFlowItemAtIndex(uint64_t index) const {
    return m_coverFlow->imageFlowItemAtIndex(index);
}
void KXDeletailWindowController::stopImageLoading() { m_coverFlow->stopImageLoading(); }
const Photo* KXDeletailWindowController::publicItem() const { return m_coverFlow->publicItem(); }
size_t KXDeletailWindowController::photosCount() const { return m_coverFlow->photosCount(); }
uint64_t KXDeletailWindowController::flowSelectedIndex() const { return m_coverFlow->flowSelectedIndex(); }
int KXDeletailWindowController::nImageState() const { return m_coverFlow->nImageState(); }
ResultGridPane& KXDeletailWindowController::grid() { return *m_grid; }
SearchFlow& KXDeletailWindowController::searchFlow() { return *m_search; }
QString KXDeletailWindowController::GetSearchText(const QString& text) { return SearchFlow::GetSearchText(text); }
bool KXDeletailWindowController::doSearch() { return m_search->doSearch(); }
bool KXDeletailWindowController::searchClearButtonClick() { return m_search->searchClearButtonClick(); }
void KXDeletailWindowController::doEndScanSearch() { m_search->doEndScanSearch(); }
const std::string& KXDeletailWindowController::lastSearchStr() const { return m_search->lastSearchStr(); }
void KXDeletailWindowController::spacePrviewFile() { m_preview->spacePrviewFile(); }
void KXDeletailWindowController::waitForPreviews() { m_preview->waitForPreviews(); }
SpacePreviewWindow* KXDeletailWindowController::spacePreviewWindow() const { return m_preview->spacePreviewWindow(); }
CoverFlowPane& KXDeletailWindowController::coverFlow() { return *m_coverFlow; }
