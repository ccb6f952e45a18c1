// The result window's calls that only forward to its parts and its state: kept for the tests and the
// step driver, which reach the window's parts through it.
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/DeepScanHint.h"
#include "ui/browser/ExportFlow.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/RecoveryFlow.h"
#include "ui/browser/ResultGridPane.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/browser/SearchFlow.h"

using Tree = ResultTreesPane;

// --- Trees ---

long KXDeletailWindowController::selectTypeCount() const { return m_trees->shownTree(); }
// The click count comes from the trees pane's tab counter; selectTypeCount above returns the shown
// tree's index, not a count.
int KXDeletailWindowController::typeClickCount() const { return m_trees->tabClickCount(); }
// The tree argument takes the same index that selectTypeCount returns.
CommOutlineView* KXDeletailWindowController::outlineView(long tree) const { return m_trees->outline(tree); }
// This is a static call on the trees pane, so it reads only the button passed and no state of this
// window.
QString KXDeletailWindowController::tabImage(const kit::Button* button) { return Tree::TabImage(button); }
// Each of these four getters names one tree constant and hands back the pane's own array by
// reference. Whatever a caller fills, such as the path tree's nodes that endOfScan asks the
// controller for, lands in the pane itself.
IUIController::TreeArray& KXDeletailWindowController::allDiskArr() { return m_trees->roots(Tree::kPathTree); }
IUIController::TreeArray& KXDeletailWindowController::allTypeArr() { return m_trees->roots(Tree::kTypeTree); }
IUIController::TreeArray& KXDeletailWindowController::allCreatTimeArr() { return m_trees->roots(Tree::kCreateTree); }
IUIController::TreeArray& KXDeletailWindowController::allModifyTimeArr() { return m_trees->roots(Tree::kModifyTree); }
// Each tab button selects one tree constant. The same constants are passed to the controller as
// view types in endOfScan, so their values have to stay in step with those view types.
void KXDeletailWindowController::pathButtonClick() { m_trees->selectTab(Tree::kPathTree); }
void KXDeletailWindowController::typeButtonClick() { m_trees->selectTab(Tree::kTypeTree); }
// The plain time button selects the creation-time tree. The modification-time tree has its own
// button below.
void KXDeletailWindowController::timeButtonClick() { m_trees->selectTab(Tree::kCreateTree); }
void KXDeletailWindowController::modifyTimeButtonClick() { m_trees->selectTab(Tree::kModifyTree); }

// --- The list, the grid, the cover flow and the preview ---

void KXDeletailWindowController::reLoadTableVolumnIndicatorImage() { m_list->reLoadTableVolumnIndicatorImage(); }
// The list, grid, cover-flow and preview calls below keep no state in this window; each one reads
// or changes only the pane it names.
void KXDeletailWindowController::nsbuttonCellClick() { m_list->nsbuttonCellClick(); }
int KXDeletailWindowController::GetCellNodeState(const OpNodeData* node) { return m_list->GetCellNodeState(node); }
// The row and sort state are the list pane's own, so a reset of the list pane changes what these
// two return.
long KXDeletailWindowController::selectedRow() const { return m_list->selectedRow(); }
int KXDeletailWindowController::isSorted() const { return m_list->isSorted(); }
int KXDeletailWindowController::gridImageState() const { return m_grid->gridImageState(); }
// Only the grid's loading stops here. The cover flow has its own stop further down, so a caller
// that wants both loaders stopped must call both.
void KXDeletailWindowController::stopGridImageLoading() { m_grid->stopGridImageLoading(); }
CNGridViewItemBase* KXDeletailWindowController::gridViewItemAtIndex(int64_t index) {
    return m_grid->gridViewItemAtIndex(index);
}
// The index is the grid pane's item index, the same one gridViewItemAtIndex takes.
void KXDeletailWindowController::doSelectItem(int64_t index) { m_grid->doSelectItem(index); }
void KXDeletailWindowController::refreshGridViewByTimer() { m_grid->refreshGridViewByTimer(); }
uint64_t KXDeletailWindowController::viewLoadCnt() const { return m_grid->viewLoadCnt(); }
int KXDeletailWindowController::nImageState() const { return m_coverFlow->nImageState(); }
void KXDeletailWindowController::stopImageLoading() { m_coverFlow->stopImageLoading(); }
// There are two ways into the cover flow's selection: this one and the image-flow callback below.
// Both hand the index over unchanged.
void KXDeletailWindowController::selectedCoverFlow(uint64_t index) { m_coverFlow->selectedCoverFlow(index); }
void KXDeletailWindowController::imageFlowDidSelectItemAtIndex(uint64_t index) {
    m_coverFlow->imageFlowDidSelectItemAtIndex(index);
}
uint64_t KXDeletailWindowController::numberOfItemsInImageFlow() const {
    return m_coverFlow->numberOfItemsInImageFlow();
}
Photo* KXDeletailWindowController::imageFlowItemAtIndex(uint64_t index) const {
    return m_coverFlow->imageFlowItemAtIndex(index);
}
// The pointer is the cover flow's own item and is only as current as the pane's photo list.
const Photo* KXDeletailWindowController::publicItem() const { return m_coverFlow->publicItem(); }
size_t KXDeletailWindowController::photosCount() const { return m_coverFlow->photosCount(); }
uint64_t KXDeletailWindowController::flowSelectedIndex() const { return m_coverFlow->flowSelectedIndex(); }
// Waiting and the preview window both belong to the preview part, not to the cover flow.
void KXDeletailWindowController::waitForPreviews() { m_preview->waitForPreviews(); }
SpacePreviewWindow* KXDeletailWindowController::spacePreviewWindow() const { return m_preview->spacePreviewWindow(); }

// --- The control bar and the hint ---

void KXDeletailWindowController::showRecoveryButton() { m_progress->showRecoveryButton(); }
// The scan controls below forward to the progress pane. Their calls reach the scan controller only
// through that pane.
void KXDeletailWindowController::getScanProgress() { m_progress->getScanProgress(); }
double KXDeletailWindowController::doShowScanProgree() { return m_progress->doShowScanProgree(); }
void KXDeletailWindowController::pauseButtonClick() { m_progress->pauseButtonClick(); }
void KXDeletailWindowController::stopButtonClick() { m_progress->stopButtonClick(); }
void KXDeletailWindowController::deepSrcanButtonAction() { m_progress->deepSrcanButtonAction(); }
// The flag is passed on as given. In the window's own home action a flag of 1 runs the save prompt
// first, and a refusal there stops the way home.
void KXDeletailWindowController::doBackHomeAction(int flag) { m_progress->doBackHomeAction(flag); }
bool KXDeletailWindowController::hasProgressTimer() const { return m_progress->hasProgressTimer(); }
bool KXDeletailWindowController::showsFoundCountPoint() const { return m_progress->showsFoundCountPoint(); }
void KXDeletailWindowController::beginShowFoundCountPoint() { m_progress->beginShowFoundCountPoint(); }
void KXDeletailWindowController::stopShowFoundCountPoint() { m_progress->stopShowFoundCountPoint(); }
void KXDeletailWindowController::showSelectFilesCountAndSize() { m_progress->showSelectFilesCountAndSize(); }
// The size is whatever the progress pane last took for the ticked files. While the scan still adds
// files, the window's own totals are not read again.
u64 KXDeletailWindowController::selectedFileSize() const { return m_progress->selectedFileSize(); }
// The hint calls forward to the hint part, which holds the attached pop-up window and the flag set
// when that pop-up is closed.
void KXDeletailWindowController::popupViewHidden() { m_hint->popupViewHidden(); }
int KXDeletailWindowController::isClodePopView() const { return m_hint->isClodePopView(); }
MAAttachedWindow* KXDeletailWindowController::attachedWindow() const { return m_hint->attachedWindow(); }

// --- Search, export and recovery ---

QString KXDeletailWindowController::GetSearchText(const QString& text) { return SearchFlow::GetSearchText(text); }
// The search calls below return the search part's results unchanged. searchClearButtonClick's
// return value is what the window's pause handling uses to tell whether a search started.
bool KXDeletailWindowController::doSearch() { return m_search->doSearch(); }
bool KXDeletailWindowController::searchClearButtonClick() { return m_search->searchClearButtonClick(); }
void KXDeletailWindowController::doEndScanSearch() { m_search->doEndScanSearch(); }
// The reference points into the search part, so it stays valid only as long as that part exists.
const std::string& KXDeletailWindowController::lastSearchStr() const { return m_search->lastSearchStr(); }
void KXDeletailWindowController::exportButtonAction() { m_exportFlow->exportButtonAction(); }
// Each alert and each recovery window below belongs to the recovery part. The returned pointers
// are owned there and may be null when no such window is shown.
void KXDeletailWindowController::alertNoCompetence() { m_recoveryFlow->alertNoCompetence(); }
void KXDeletailWindowController::alertSameDevice() { m_recoveryFlow->alertSameDevice(); }
void KXDeletailWindowController::alertNoLeakOfSpace() { m_recoveryFlow->alertNoLeakOfSpace(); }
// The sheet's frame is read from the recovery part as it stands at the time of the call.
kit::Rect KXDeletailWindowController::recoverySheetFrame() const { return m_recoveryFlow->recoverySheetFrame(); }
const std::string& KXDeletailWindowController::recoverySavePathStr() const {
    return m_recoveryFlow->recoverySavePathStr();
}
windows::KXShowScanProgressWindowController* KXDeletailWindowController::recoveryProgressWindow() const {
    return m_recoveryFlow->recoveryProgressWindow();
}
windows::KXScanEndSaveWindowController* KXDeletailWindowController::scanEndSaveWC() const {
    return m_recoveryFlow->scanEndSaveWC();
}
windows::KXScanNotEndSaveWindowController* KXDeletailWindowController::scanNotEndSaceWC() const {
    return m_recoveryFlow->scanNotEndSaceWC();
}
