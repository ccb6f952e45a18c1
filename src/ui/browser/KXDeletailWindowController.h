// The result window ("ExhibitionXib"): it starts the scan of the device the wizard chose (or shows a
// restored result) and reacts to the scan, search, recovery and device-removal notifications. It is a
// container: its layout builds the views (ResultWindowLayout) and hands each part it owns the ones
// it drives; a part tells the window what it needs through its own small delegate. One job each:
//   ResultTreesPane   the four trees, their tabs and the arrays handed to the operations layer
//   ResultListPane    the file list and the list under the cover flow: sorting, ticks, select all
//   ResultGridPane    the thumbnail grid (and the collection view)
//   CoverFlowPane     the cover flow and its previews
//   ScanProgressPane  the control bar: progress, found count, totals, pause, stop, deep scan, home
//   DeepScanHint      the pop-up offering a deep scan after the first quick scans
//   SearchFlow        the search by name
//   ExportFlow        the export of the result and the save prompt
//   RecoveryFlow      the recovery's destination, progress and end windows
//   SpacePreviewFlow  the Space preview of the selected file
// They share the rows of the file area (ResultRows) and the window's state (ResultWindowState). The
// window keeps the layout, the notifications, the scan's start, the file area's view switch and the
// close.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/ResultTree/DiskVolumeNodeData.h"
#include "bridge/UIController/IUIController.h"
#include "ui/browser/CommOutlineView.h"
#include "ui/browser/ResultGridPane.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/ResultRows.h"
#include "ui/browser/ResultWindowLayout.h"
#include "ui/browser/ResultWindowState.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/browser/SearchFlow.h"
#include "ui/browser/SpacePreviewFlow.h"
#include "ui/kit/WindowController.h"

namespace brelvox::foundation {
struct Notification;
}
namespace kit {
class Button;
class SearchField;
class Timer;
class View;
}  // namespace kit
namespace windows {
class KXShowScanProgressWindowController;
class KXScanEndSaveWindowController;
class KXScanNotEndSaveWindowController;
}  // namespace windows
class CNGridView;
class CNGridViewItemBase;
class CoverFlowPane;
class DeepScanHint;
class ExportFlow;
class KXNoValueNoteView;
class MAAttachedWindow;
class Photo;
class RecoveryFlow;
class ResultTreesPane;
class SpacePreviewWindow;

class KXDeletailWindowController : public kit::WindowController,
                                   public CommOutlineViewDelegate,
                                   private ResultListPane::Delegate,
                                   private ResultGridPane::Delegate,
                                   private ScanProgressPane::Delegate,
                                   private SearchFlow::Delegate,
                                   private kit::WindowDelegate {
public:
    static constexpr const char* kNibName = "ExhibitionXib";
    static constexpr double kWidth = 900;
    static constexpr double kHeight = 600;
    static constexpr double kBarHeight = 36;
    // The fade-in as the window first shows.
    static constexpr double kFadeInSeconds = 0.25;
    // The split view's limits for the tree pane.
    static constexpr double kTreePaneMin = 224;
    static constexpr double kTreePaneMax = 400;
    // How often a start refused while the previous scan's worker lingers is tried again.
    static constexpr double kStartRetrySeconds = 1.5;
    // How often a confirmed close looks whether the stopped scan's worker has returned.
    static constexpr double kStopPollSeconds = 0.1;

    // What the wizard's "Start" hands over. scannedDiskPath is the diskPath() of the scanned disk's row
    // (the disk row itself, or the parent disk row of a chosen volume row): a removal is compared with it.
    struct ScanRequest {
        DiskVolumeNodeData::Ptr volume;
        std::string scannedDiskPath;
        int scanTypeNum = 1;  // 1 quick, any other deep
        int selectDesktop = 0;
    };

    static void RegisterNib();
    KXDeletailWindowController();
    ~KXDeletailWindowController() override;

    // The wizard's one call: sets the request, shows the window and starts the scan 0.3 s later.
    void startScan(const ScanRequest& request);

    // --- Set before the window is first asked for ---
    void setSelectDiskVolumeData(DiskVolumeNodeData::Ptr row) { m_selectDiskVolumeData = std::move(row); }
    void setScanTypeNum(int type) { m_scanTypeNum = type; }
    void setSelectDesktop(int desktop) { m_state.selectDesktop = desktop; }
    void setScannedDiskPath(std::string path) { m_scannedDiskPath = std::move(path); }

    // --- Life cycle ---
    void getData();
    void getImportData(const std::string& path);
    void setNotification();
    void clearImportData();
    void closeWindow();
    // A confirmed close, once the scan has stopped: what it found is offered for saving, then the
    // window goes and the program ends (once); a cancelled prompt keeps the window.
    void finishClose() override;
    void removeObservers() override;
    void stopRetryTimer() override;

    // --- Notification handlers ---
    void DataInitFinished();
    // withNotification: a "DoSearchValue" (the search goes on); without: the search has finished.
    void SearchTreeView(bool withNotification);
    void reloadTreeView();
    void RefreshDevice(const brelvox::foundation::Notification& note);

    // --- The file area (KXDeletailWindowController+FileArea.cpp) ---
    void segmentSelect() override;
    // Shows the list, the grid or the cover flow by the current view.
    void showFileAreaView() override;
    // The rows read again for the chosen node; the view shown, the header boxes and the note follow.
    void refashDetailPageDataWithRefashSizeAndCount(bool refreshSizeAndCount) override;
    // The grid or the cover flow (shown by selectSegmentCount) filled again from the rows.
    void showGalleryForSegment(bool newRows);
    // The view emptied before a search (the search flow calls it).
    void clearViewForSearch() override;
    // Before the result shown is freed (a deep scan over it): the rows, the grid's and the cover flow's
    // items and the list's selection go, and the trees show their (emptied) arrays.
    void clearShownResult() override;
    // A search that has not ended is given up (a deep scan frees its nodes): it is stopped and the
    // close button it disabled works again; its remaining notifications never come.
    void abandonSearch() override;
    // Stops every preview loader (grid, cover flow, the Space preview), whatever view shows: what
    // they were given is dropped and a read in flight ends at its next check. Before anything that
    // frees the shown nodes (a deep scan, home, a new scan, an import, quit); waitForReads also waits
    // for the reads in flight (quit: nothing may read once the window goes).
    void stopPreviewLoaders(bool waitForReads) override;
    void showNoValueNote() override;
    void changeNoValue(int flag, const char* textKey = "DYD_FOUR_NO_VALUE_NOTE");
    void changeNoValueNodeViewFrame();
    double getLableHight() const;
    void selectRootItem();
    void setFoundAllFiles() override;
    // A tree button cell whose delegate is the window: 0 and 1 become 2, 2 becomes 0.
    void clickButtonAction(const OpNodeData::Ptr& node);
    // The view switch is usable again unless a scan runs.
    void enableViewSwitchUnlessScanning();

    // --- CommOutlineViewDelegate ---
    void selectOutlineListWithOpNodeData(const OpNodeData::Ptr& node, bool refreshSizeAndCount) override;
    void reLoadTableVolumnIndicatorImage() override;
    void showRecoveryButton() override;
    int gridImageState() const override;
    int nImageState() const override;
    long selectSegmentCount() const override { return m_state.selectSegmentCount; }
    void stopGridImageLoading() override;
    void stopImageLoading() override;

    // Shows the main window again (the program's wizard); RefreshDeviceInfo follows.
    void setShowRootWindowHook(std::function<void()> hook);

    // --- The window's parts ---
    ResultTreesPane& trees() { return *m_trees; }
    ResultListPane& list() { return *m_list; }
    ResultGridPane& grid() { return *m_grid; }
    CoverFlowPane& coverFlow() { return *m_coverFlow; }
    ScanProgressPane& progress() { return *m_progress; }
    DeepScanHint& hint() { return *m_hint; }
    SearchFlow& searchFlow() { return *m_search; }
    ExportFlow& exportFlow() { return *m_exportFlow; }
    RecoveryFlow& recoveryFlow() { return *m_recoveryFlow; }
    SpacePreviewFlow& spacePreview() { return *m_preview; }
    // What the parts share: the file area's rows and the window's state.
    const ResultRows& rows() const { return m_rows; }
    const ResultWindowState& state() const { return m_state; }

    // --- Layout (KXDeletailWindowController+Layout.cpp) ---
    // The title bar's title and About button and the control bar, built once however often asked for.
    void buildDetailViewWindowTitleBar();
    void buildTileBarView();
    // Creates the export button once in the control bar (shown with flag); a loaded result hides it and
    // the deep-scan button.
    void createExportButton(bool flag);

    // The views the layout built (each part was handed its own).
    const ResultWindowLayout& layout() const { return m_layout; }

    // The file area's notes: the list's and the grid's (null while none shows).
    KXNoValueNoteView* gridNote() const { return m_noValueView; }
    KXNoValueNoteView* listNote() const;
    // A start refused while the previous worker lived, tried again on the timer.
    bool isStartPending() const { return m_startPending; }

protected:
    void awakeFromNib() override;
    void windowDidLoad() override;

private:
    // The nib's builder (the layout).
    static void BuildWindow(kit::NibOwner& owner);
    void windowDidResize(kit::Window* window) override;
    bool windowShouldClose(kit::Window* window) override;
    void setupSearchField();
    // The control bar's part and the export get their views once the layout has built the bar.
    void bindControlBar();
    void startChosenScan();
    bool tryStart();
    void placeSegmentForDesktop();
    // The title bar's close button (a search in progress disables it).
    void setCloseEnabled(bool enabled);
    void offerSaveThenClose();
    // No rows in any view: the loaders stopped, the lists' selection gone.
    void emptyFileArea();
    // After a search an emptied field lists the first folder again.
    void showListAfterSearch();
    void setUpGridAndCoverFlow();
    // Before the rows are refilled: both loaders stop, the cover flow's items and the collection count go.
    void prepareFileAreaRefill();
    // After: the extensions' icons are drawn here, and the shown view is filled again.
    void fileAreaRefilled();
    IUIController* controller() const;

    // --- What the panes tell the window (KXDeletailWindowController+FileArea.cpp) ---
    void tickStarting() override;
    void ticked() override;
    void ticksCleared() override;
    void rowsSorting() override;
    void rowsReordered() override;
    void redrawGrid() override;
    void flowRowChosen(int row) override;
    void gridItemTicked() override;
    void collectionReloaded() override;
    void gridItemChosen(int64_t index) override;
    void clearTicks() override;
    void reloadLists() override;
    void freeCoverFlowCache() override;
    void offerDeepScanHint() override;
    void hideDeepScanHint() override;
    bool clearSearch() override;
    void searchDesktopFolder() override;
    void saveSearchHistory() override;
    bool saveScanResult() override;

    ResultWindowLayout m_layout;
    DiskVolumeNodeData::Ptr m_selectDiskVolumeData;
    std::string m_scannedDiskPath;
    int m_scanTypeNum = 1;
    ResultRows m_rows;
    ResultWindowState m_state;
    bool m_startPending = false;
    bool m_terminating = false;
    bool m_offeringSave = false;
    bool m_handedOver = false;
    std::shared_ptr<kit::Timer> m_pollTimer;
    KXNoValueNoteView* m_noValueView = nullptr;
    std::unique_ptr<ResultTreesPane> m_trees;
    std::unique_ptr<ResultListPane> m_list;
    std::unique_ptr<ScanProgressPane> m_progress;
    std::unique_ptr<DeepScanHint> m_hint;
    std::unique_ptr<SpacePreviewFlow> m_preview;
    std::unique_ptr<SearchFlow> m_search;
    std::unique_ptr<ExportFlow> m_exportFlow;
    std::unique_ptr<RecoveryFlow> m_recoveryFlow;
    // Grid and cover flow: declared last, so their loaders end first when the window goes.
    std::unique_ptr<ResultGridPane> m_grid;
    std::unique_ptr<CoverFlowPane> m_coverFlow;
};
