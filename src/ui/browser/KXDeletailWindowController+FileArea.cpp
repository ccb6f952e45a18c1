// The result window's file area: the list, the grid and the cover flow over the same rows, one shown at
// a time; what happens to all three before and after the rows are refilled and around a search, the
// note over an empty area, and the stop of every preview loader.
#include "bridge/UIController/IUIController.h"
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/DeepScanHint.h"
#include "ui/browser/ExportFlow.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/KXNoValueNoteView.h"
#include "ui/browser/PreviewLoader.h"
#include "ui/browser/ResultGallery.h"
#include "ui/browser/ResultGridPane.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/browser/SearchFlow.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"

void KXDeletailWindowController::selectOutlineListWithOpNodeData(const OpNodeData::Ptr& node,
                                                                 bool refreshSizeAndCount) {
    m_rows.chosen = node;
    refashDetailPageDataWithRefashSizeAndCount(refreshSizeAndCount);
}

// The trees' delegate: what the tree outlines ask of the file area and the control bar.
void KXDeletailWindowController::reLoadTableVolumnIndicatorImage() {
    m_list->reLoadTableVolumnIndicatorImage();
}
void KXDeletailWindowController::showRecoveryButton() {
    m_progress->showRecoveryButton();
}
int KXDeletailWindowController::gridImageState() const {
    return m_grid->gridImageState();
}
int KXDeletailWindowController::nImageState() const {
    return m_coverFlow->nImageState();
}
void KXDeletailWindowController::stopGridImageLoading() {
    m_grid->stopGridImageLoading();
}
void KXDeletailWindowController::stopImageLoading() {
    m_coverFlow->stopImageLoading();
}

void KXDeletailWindowController::segmentSelect() {
    const long chosen = m_layout.segment->selectedSegment();
    stopImageLoading();
    stopGridImageLoading();
    if (chosen == m_state.selectSegmentCount) return;
    m_state.selectSegmentCount = chosen;
    showNoValueNote();
    enableViewSwitchUnlessScanning();
    if (chosen == 0) m_layout.tableView->reloadData();
    showGalleryForSegment(true);
    m_list->changeSelectAllButtonState();
    m_progress->showSelectFilesCountAndSize();
}

void KXDeletailWindowController::showFileAreaView() {
    m_layout.tableView->setHidden(m_state.selectSegmentCount != 0);
    m_layout.coverFlower->setHidden(m_state.selectSegmentCount != 2);
    m_layout.gridView->setHidden(m_state.selectSegmentCount == 0 || m_state.selectSegmentCount == 2);
}

void KXDeletailWindowController::refashDetailPageDataWithRefashSizeAndCount(bool refreshSizeAndCount) {
    prepareFileAreaRefill();
    m_rows.files.clear();
    m_list->forgetOrder();
    m_list->forgetSelection();
    m_layout.tableView->reloadData();
    if (IUIController* ui = controller(); ui && m_rows.chosen)
        ui->GetFileNodeToArray(&m_rows.files, m_rows.chosen.get());
    if (!(controller() && controller()->IsScanRunning()) && !m_state.isDeepScan) m_layout.segment->setEnabled(true);
    if (m_state.selectSegmentCount == 0) m_layout.tableView->reloadData();
    m_list->reLoadTableVolumnIndicatorImage();
    fileAreaRefilled();
    // The header's box shows the ticks of the rows now listed.
    m_list->changeSelectAllButtonState();
    // A tick in a tree changes what is ticked: the count and size and the recovery button follow it.
    if (refreshSizeAndCount) m_progress->showSelectFilesCountAndSize();
    showNoValueNote();
}

void KXDeletailWindowController::prepareFileAreaRefill() {
    if (!m_layout.flowView) return;
    m_coverFlow->stopImageLoading();
    m_grid->stopGridImageLoading();
    // The rows change: the cover flow's items and the node objects go with them.
    m_coverFlow->prepareRefill();
    m_rows.retireNodes();
    m_grid->prepareRefill();
}

void KXDeletailWindowController::fileAreaRefilled() {
    if (!m_layout.flowView) return;
    DrawFileTypeIcons(m_rows.files);
    m_grid->refilled();
    m_layout.coverFlowerTableView->reloadData();
    showGalleryForSegment(false);
}

void KXDeletailWindowController::showGalleryForSegment(bool newRows) {
    if (!m_layout.flowView) return;
    if (m_state.selectSegmentCount == 1) {
        m_grid->showGridView();
    } else if (m_state.selectSegmentCount == 2) {
        m_coverFlow->showFromStart(newRows);
    }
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

// --- Before and after a search ---

void KXDeletailWindowController::emptyFileArea() {
    prepareFileAreaRefill();
    m_rows.files.clear();
    m_list->forgetSelection();
    m_list->reloadBoth();
    m_list->reLoadTableVolumnIndicatorImage();
    fileAreaRefilled();
}

void KXDeletailWindowController::clearShownResult() {
    emptyFileArea();
    m_rows.chosen.reset();
    m_trees->reload(false, false);
}

void KXDeletailWindowController::clearViewForSearch() {
    // The trees show nothing until the operations layer has rebuilt them for the search: the current
    // one on "DoSearchValue", the other three on "DoSearchFinished".
    m_trees->showNothing();
    emptyFileArea();
    m_coverFlow->showCoverFlowerViewWithRefresh(true);
    // The ticks stay, also those of the files the search hides: clearing the search shows them again.
    // The listed node goes (the search lists its own files) and the count says what is ticked.
    m_rows.chosen.reset();
    m_list->changeSelectAllButtonState();
    m_progress->showSelectFilesCountAndSize();
    // Nothing is said of the result until the search has ended.
    m_state.resultEnded = false;
    for (KXNSTableView* list : {m_layout.tableView, m_layout.coverFlowerTableView})
        if (list) list->changeNoValue(1);
    changeNoValue(1);
}

void KXDeletailWindowController::showListAfterSearch() {
    // An emptied field lists the files of the first folder again, as the end of a scan does: the
    // search took the selection away.
    if (m_layout.search->stringValue().isEmpty() && !m_rows.chosen) selectRootItem();
}

// --- The note, the trees' choice, the ticks ---

void KXDeletailWindowController::showNoValueNote() {
    // No note while the first results are awaited; an empty folder says so, and so does a result in
    // which nothing was found once the scan, load or search has ended.
    const bool emptyFolder = m_rows.files.empty() && !m_trees->roots(ResultTreesPane::kPathTree).empty();
    const bool emptyResult =
        m_rows.files.empty() && m_trees->roots(ResultTreesPane::kPathTree).empty() && m_state.resultEnded;
    const char* key = emptyFolder ? KXNoValueNoteView::kEmptyFolderKey : KXNoValueNoteView::kEmptyResultKey;
    const int flag = emptyFolder || emptyResult ? 0 : 1;
    for (KXNSTableView* list : {m_layout.tableView, m_layout.coverFlowerTableView})
        if (list) list->changeNoValue(flag, key);
    changeNoValue(flag, key);
    showFileAreaView();
}

KXNoValueNoteView* KXDeletailWindowController::listNote() const {
    return m_layout.tableView ? m_layout.tableView->noValueView() : nullptr;
}

void KXDeletailWindowController::changeNoValue(int flag, const char* textKey) {
    KXNoValueNoteView::Place(m_noValueView, m_layout.gridView, flag, textKey, 13);
}

void KXDeletailWindowController::changeNoValueNodeViewFrame() {
    if (m_noValueView) m_noValueView->changeFrame();
    for (KXNSTableView* list : {m_layout.tableView, m_layout.coverFlowerTableView})
        if (list) list->changeFrame();
}

double KXDeletailWindowController::getLableHight() const { return KXNoValueNoteView::preferredLabelHeight(); }

void KXDeletailWindowController::selectRootItem() { m_trees->selectRootItem(); }

void KXDeletailWindowController::clickButtonAction(const OpNodeData::Ptr& node) {
    IUIController* ui = controller();
    if ((ui && ui->IsScanRunning() && !ui->IsPause()) || !node) return;
    showRecoveryButton();
    node->setNodeState(node->state() == 2 ? 0 : 2);
    refashDetailPageDataWithRefashSizeAndCount(true);
}

void KXDeletailWindowController::enableViewSwitchUnlessScanning() {
    if (!(controller() && controller()->IsScanRunning())) m_layout.segment->setEnabled(true);
}

// --- What the panes tell the window ---

void KXDeletailWindowController::tickStarting() {
    m_progress->showRecoveryButton();
}

void KXDeletailWindowController::ticked() {
    enableViewSwitchUnlessScanning();
    m_progress->showSelectFilesCountAndSize();
    m_trees->refreshAfterTick(m_rows.chosen.get());
}

void KXDeletailWindowController::ticksCleared() {
    m_progress->showSelectFilesCountAndSize();
}

void KXDeletailWindowController::rowsSorting() {
    // The thumbnails follow the rows: both loaders stop before the rows move.
    m_coverFlow->stopImageLoading();
    m_grid->stopGridImageLoading();
}

void KXDeletailWindowController::rowsReordered() {
    if (m_state.selectSegmentCount == 2) {
        showGalleryForSegment(true);
    } else if (m_state.selectSegmentCount == 1) {
        m_grid->showGridView();
    }
}

void KXDeletailWindowController::redrawGrid() {
    m_grid->showGridView();
}

void KXDeletailWindowController::flowRowChosen(int row) {
    m_coverFlow->selectedCoverFlow(uint64_t(row));
}

void KXDeletailWindowController::gridItemTicked() {
    m_list->changeSelectAllButtonState();
    ticked();
}

void KXDeletailWindowController::gridItemChosen(int64_t index) { m_list->chooseRowFromGrid(long(index)); }

void KXDeletailWindowController::collectionReloaded() {
    m_progress->showSelectFilesCountAndSize();
    m_trees->refreshTickStates(m_rows.chosen.get());
}

void KXDeletailWindowController::clearTicks() {
    m_list->ClearSelectedFilesInfo();
}

void KXDeletailWindowController::reloadLists() {
    m_list->reloadBoth();
}

void KXDeletailWindowController::freeCoverFlowCache() {
    m_coverFlow->freeCache();
}

void KXDeletailWindowController::offerDeepScanHint() {
    m_hint->offerDeepScanHint();
}

void KXDeletailWindowController::hideDeepScanHint() {
    m_hint->popupViewHidden();
}

bool KXDeletailWindowController::clearSearch() {
    return m_search->searchClearButtonClick();
}

void KXDeletailWindowController::searchDesktopFolder() {
    m_search->doEndScanSearch();
}

void KXDeletailWindowController::saveSearchHistory() {
    m_search->saveSearchHistroy();
}

bool KXDeletailWindowController::saveScanResult() {
    return m_exportFlow->SaveScanResult();
}
