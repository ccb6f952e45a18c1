// The result window ("ExhibitionXib"): it starts the scan of the device the wizard chose (or shows a
// restored result), shows the four result trees while the scan fills them, and reacts to the scan,
// search, recovery and device-removal notifications. The four tree arrays are the window's: it hands
// the same arrays to the operations layer, which rebuilds them on the main thread just before it posts,
// and the window reads them only in its main-thread handlers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/ResultTree/DiskVolumeNodeData.h"
#include "bridge/UIController/IUIController.h"
#include "ui/browser/CommOutlineView.h"
#include "ui/browser/ResultRows.h"
#include "ui/browser/ResultWindowState.h"
#include "ui/browser/SpacePreviewFlow.h"
#include "ui/kit/WindowController.h"
#include "ui/shell/QuitGuard.h"

namespace brelvox::foundation {
struct Notification;
}
namespace kit {
class Button;
class Label;
class SearchField;
class SegmentedControl;
class SplitView;
class TableView;
class Timer;
class View;
}  // namespace kit
class KXNoValueNoteView;
class KXNSTableView;
class KXProgressView;
namespace shell {
class KXShowScanProgressWindowController;
class KXScanEndSaveWindowController;
class KXScanNotEndSaveWindowController;
}  // namespace shell
class ResultListPane;
class ResultSelectAllButton;
class ResultTreesPane;
class SpacePreviewWindow;
class SpacePreviewFlow;
class SearchFlow;
class ExportFlow;
class RecoveryFlow;
class PreviewLoader;
// Grid and cover flow
class CNGridView;
class CNGridViewItemBase;
class CoverFlowView;
class Photo;
class ResultGridPane;
class CoverFlowPane;
class BVCollectionView;
class MAAttachedWindow;
namespace kit {
class ViewController;
}  // namespace kit
namespace shell {
class KXDeepScanViewController;
}

class KXDeletailWindowController : public kit::WindowController, public CommOutlineViewDelegate, private kit::WindowDelegate {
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
    const DiskVolumeNodeData::Ptr& selectDiskVolumeData() const { return m_selectDiskVolumeData; }
    void setScanTypeNum(int type) { m_scanTypeNum = type; }
    void setSelectDesktop(int desktop) { m_state.selectDesktop = desktop; }
    void setScannedDiskPath(std::string path) { m_scannedDiskPath = std::move(path); }

    // --- Life cycle ---
    void getData();
    void getImportData(const std::string& path);
    void setNotification();
    void clearImportData();
    void closeWindow();

    // --- Notification handlers ---
    void DataInitFinished();
    // withNotification: a "DoSearchValue" (the search goes on); without: the search has finished.
    void SearchTreeView(bool withNotification);
    void reloadTreeView();
    void RefreshDevice(const brelvox::foundation::Notification& note);

    // --- Tabs, file area, note ---
    void pathButtonClick();
    void typeButtonClick();
    void timeButtonClick();
    void modifyTimeButtonClick();
    void segmentSelect();
    void refashDetailPageDataWithRefashSizeAndCount(bool refreshSizeAndCount);
    void showNoValueNote();
    void changeNoValue(int flag, const char* textKey = "DYD_FOUR_NO_VALUE_NOTE");
    void changeNoValueNodeViewFrame();
    double getLableHight() const;
    void selectRootItem();
    void setFoundAllFiles();
    // The split view's limits for divider index (the tree pane's: 224 and 400).
    static double splitViewConstrainMinCoordinate(double proposed, int index);
    static double splitViewConstrainMaxCoordinate(double proposed, int index);

    // --- CommOutlineViewDelegate ---
    void selectOutlineListWithOpNodeData(const OpNodeData::Ptr& node, bool refreshSizeAndCount) override;
    int gridImageState() const override;
    int nImageState() const override;
    long selectSegmentCount() const override { return m_state.selectSegmentCount; }

    // --- Hooks the other parts of the window fill (progress and controls, search and export) ---
    // Back to the main window (flag 1: with the save prompt).
    void setBackHomeHook(std::function<void(int)> hook) { m_backHome = std::move(hook); }
    // Offers to save the result (the export of the search-and-export part).
    void setExportHook(std::function<void()> hook) { m_export = std::move(hook); }
    // The save prompt before the window closes: false when the user cancels.
    void setSaveScanResultHook(std::function<bool()> hook) { m_saveScanResult = std::move(hook); }
    // The scan progress poll; by default it only ends a confirmed close once the scan has stopped.
    virtual void getScanProgress();

    // --- State ---
    long selectTypeCount() const;
    int isDeepScan() const { return m_state.isDeepScan; }
    int isImport() const { return m_state.isImport; }
    int isCanClick() const { return m_state.isCanClick; }
    int isCloseWindow() const { return m_state.isCloseWindow; }
    int isPauseFlag() const { return m_state.isPause; }
    void setIsPause(int paused) { m_state.isPause = paused; }
    // A start refused while the previous worker lived, tried again on the timer.
    bool isStartPending() const { return m_startPending; }
    int typeClickCount() const;
    const std::string& lastSearchStr() const;
    const std::vector<IFileNode*>& arrList() const;
    const OpNodeData::Ptr& opDataFile() const;
    // The image a tab button shows ("" none).
    static QString tabImage(const kit::Button* button);
    IUIController::TreeArray& allDiskArr();
    IUIController::TreeArray& allTypeArr();
    IUIController::TreeArray& allCreatTimeArr();
    IUIController::TreeArray& allModifyTimeArr();
    CommOutlineView* outlineView(long tree) const;
    KXNoValueNoteView* gridNote() const { return m_noValueView; }
    KXNoValueNoteView* listNote() const;

    ResultTreesPane& trees();

    // --- File list (ResultListPane), preview and list keys (ResultPreview.cpp) ---
    ResultListPane& list();
    // The tick of the clicked row of the list (its CheckBox cell).
    void nsbuttonCellClick();
    // A tree button cell whose delegate is the window: 0 and 1 become 2, 2 becomes 0.
    void clickButtonAction(const OpNodeData::Ptr& node);
    // The tick state of a folder's files (of the list without node): 0 none, 1 some, 2 all.
    int GetCellNodeState(const OpNodeData* node);
    void showSelectFilesCountAndSize();
    void showRecoveryButton() override;
    // The view switch is usable again unless a scan runs.
    void enableViewSwitchUnlessScanning();
    // The found-file count with its cycling dots while a scan runs.
    void beginShowFoundCountPoint();
    void showFoundCountPoint();
    void stopShowFoundCountPoint();
    bool showsFoundCountPoint() const { return m_foundCountTimer != nullptr; }
    void getFindFilesCountWith(const QString& suffix);
    // "SpacePreviewFile": opens the selected file's preview, or closes the open one.
    void spacePrviewFile();
    // Waits until the preview pictures being decoded are handed over (their delivery still needs the
    // main loop to turn).
    void waitForPreviews();
    // Stops every preview loader (grid, cover flow, the Space preview), whatever view shows: what
    // they were given is dropped and a read in flight ends at its next check. Before anything that
    // frees the shown nodes (a deep scan, home, a new scan, an import, quit); waitForReads also waits
    // for the reads in flight (quit: nothing may read once the window goes).
    void stopPreviewLoaders(bool waitForReads);
    // The side of the square the preview's picture is decoded to fit.
    static constexpr int kPreviewSide = SpacePreviewFlow::kPreviewSide;
    int isSorted() const;
    long selectedRow() const;
    u64 selectedFileSize() const { return m_selectedFileSize; }
    SpacePreviewWindow* spacePreviewWindow() const;
    ResultSelectAllButton* listViewSelectAllButton = nullptr;
    ResultSelectAllButton* coverViewSelectAllButton = nullptr;
    // The sort arrows of both lists taken off.
    void reLoadTableVolumnIndicatorImage() override;
    // The list of the view shown: the one under the cover flow in that view, else the list view.
    KXNSTableView* shownList() const;
    // --- end of the file list's block ---

    // --- Outlets (built by the nib) ---
    kit::SplitView* splistView = nullptr;
    kit::View* splistLeftView = nullptr;
    kit::View* fileArea = nullptr;
    KXNSTableView* tableView = nullptr;
    kit::View* coverFlower = nullptr;
    kit::View* gridView = nullptr;
    CommOutlineView* pathOutlineView = nullptr;
    CommOutlineView* typeOutlineView = nullptr;
    CommOutlineView* createTimeOutlineView = nullptr;
    CommOutlineView* modifyTimeOutlineView = nullptr;
    kit::Button* pathButton = nullptr;
    kit::Button* typeButton = nullptr;
    kit::Button* timeButton = nullptr;
    kit::Button* creatButton = nullptr;
    kit::Button* modifyButton = nullptr;
    kit::View* pathBlowView = nullptr;
    kit::View* typeBlowView = nullptr;
    kit::View* createTimeBlowView = nullptr;
    kit::View* modifyTimeBlowView = nullptr;
    kit::View* changeTimeBlowView = nullptr;
    kit::SegmentedControl* segment = nullptr;
    kit::SearchField* search = nullptr;
    kit::Label* selectFilesLabel = nullptr;
    kit::Button* pauseButton = nullptr;
    kit::Button* continueButton = nullptr;
    kit::Button* stopButton = nullptr;
    kit::Button* recoveryButton = nullptr;
    kit::Button* deepScanButton = nullptr;
    kit::Button* homeButton = nullptr;
    kit::Button* exportButton = nullptr;

    // --- Grid and cover flow (ResultGridPane, CoverFlowPane; KXDeletailWindowController+FileArea.cpp) ---
    ResultGridPane& grid();
    CoverFlowPane& coverFlow();
    void selectedCoverFlow(uint64_t index);
    void imageFlowDidSelectItemAtIndex(uint64_t index);
    uint64_t numberOfItemsInImageFlow() const;
    Photo* imageFlowItemAtIndex(uint64_t index) const;
    void stopImageLoading() override;
    void showGridView();
    // The grid or the cover flow (shown by selectSegmentCount) filled again from arrList.
    void showGalleryForSegment(bool newRows);
    CNGridViewItemBase* gridViewItemAtIndex(int64_t index);
    void stopGridImageLoading() override;
    void doSelectItem(int64_t index);
    // The collection view (nothing schedules its timer).
    void refreshGridViewByTimer();
    uint64_t viewLoadCnt() const;
    const Photo* publicItem() const;
    size_t photosCount() const;
    uint64_t flowSelectedIndex() const;
    CoverFlowView* flowView = nullptr;
    KXNSTableView* coverFlowerTableView = nullptr;
    CNGridView* gridMainView = nullptr;
    BVCollectionView* newGridView = nullptr;
    // --- Scan progress and controls; title bar and layout (KXDeletailWindowController+Progress.cpp,
    //     +Layout.cpp) ---
    static constexpr double kProgressSeconds = 1.5;
    static constexpr double kHintSeconds = 8;
    // The hint's point in the result window (y up from its lower left corner).
    static constexpr double kHintX = 80, kHintY = 400;
    void buildDetailViewWindowTitleBar();
    void buildTileBarView();
    void showScanProgree();
    double doShowScanProgree();
    void showPopoverWithViewController(kit::ViewController* controller);
    void popupViewHidden();
    void pauseButtonClick();
    void stopButtonClick();
    void deepSrcanButtonAction();
    void backButtonAction();
    void stopAction();
    void doEndScan();
    void doDeepScanAction();
    void clearSelectState();
    void doBackHomeAction(int flag);
    void showRootWindow();
    // --- Search (SearchFlow) and export (ExportFlow) ---
    SearchFlow& searchFlow();
    static QString GetSearchText(const QString& text);
    bool doSearch();
    bool searchClearButtonClick();
    void doEndScanSearch();
    // The view emptied before a search (the search flow calls it).
    void clearViewForSearch();
    // Creates the export button once in the control bar (shown with flag); a loaded result hides it and
    // the deep-scan button.
    void createExportButton(bool flag);
    ExportFlow& exportFlow();
    void exportButtonAction();
    // The export hook (the export flow's loop unless a caller put another in its place).
    void runExport();
    void setStopButtonCanBeUseState();
    // Shows the main window again (the program's wizard); RefreshDeviceInfo follows.
    void setShowRootWindowHook(std::function<void()> hook) { m_showRootWindow = std::move(hook); }
    // The export sets it once the result is written.
    void setBSave(int saved) { m_state.bSave = saved; }
    int bSave() const { return m_state.bSave; }
    int isSelectBackHome() const { return m_state.isSelectBackHome; }
    int isBackHome() const { return m_state.isBackHome; }
    int isClodePopView() const { return m_isClodePopView; }
    MAAttachedWindow* attachedWindow() const { return m_attachedWindow.get(); }
    bool hasProgressTimer() const { return m_getPorTimer != nullptr; }
    kit::View* blowView = nullptr;
    kit::View* mainBox = nullptr;
    kit::View* abox = nullptr;
    KXProgressView* progressView = nullptr;
    kit::Label* findFilesLabel = nullptr;
    kit::Label* remainTimeLabel = nullptr;
    kit::Label* deepScanLabel = nullptr;
    // The words under the home and export buttons.
    kit::Label* homeLabel = nullptr;
    kit::Label* exportLabel = nullptr;
    kit::Label* titleLabel = nullptr;
    kit::Button* aboutButton = nullptr;
    kit::View* titleImage = nullptr;

    // --- Recovery (RecoveryFlow) ---
    RecoveryFlow& recoveryFlow();
    void alertNoCompetence();
    void alertSameDevice();
    void alertNoLeakOfSpace();
    kit::Rect recoverySheetFrame() const;
    const std::string& recoverySavePathStr() const;
    shell::KXShowScanProgressWindowController* recoveryProgressWindow() const;
    shell::KXScanEndSaveWindowController* scanEndSaveWC() const;
    shell::KXScanNotEndSaveWindowController* scanNotEndSaceWC() const;

protected:
    void awakeFromNib() override;
    void windowDidLoad() override;

private:
    void windowDidResize(kit::Window* window) override;
    void setupSearchField();
    void endOfScan();
    void offerDeepScanHint();
    void attachHint();
    void takeDownHint(bool keepView);
    void showRemainingTime(const std::string& time);
    void setHomeEnabledUnlessSearching();
    void stopProgressTimer();
    // The progress and end-wait timers and the hint go with the window.
    void stopScanTimers();
    std::shared_ptr<kit::Timer> m_getPorTimer;
    std::shared_ptr<kit::Timer> m_endScanTimer;
    long long m_lastUpdateTime = -1;  // none written yet
    double m_oldData = -1;            // when the trees were last refreshed (scheduler seconds); none yet
    int m_isClodePopView = 0;
    std::shared_ptr<shell::KXDeepScanViewController> m_deepScanVC;
    std::shared_ptr<MAAttachedWindow> m_attachedWindow;
    std::shared_ptr<void> m_hintDelegate;
    kit::View* m_popView = nullptr;
    std::function<void()> m_showRootWindow;
    // --- end of scan progress and controls ---

    bool windowShouldClose(kit::Window* window) override;
    void startChosenScan();
    bool tryStart();
    void placeControlsForDeepScan();
    void placeSegmentForDesktop();
    // Shows the list, the grid or the cover flow by the current view.
    void showFileAreaView();
    void reloadTrees(bool currentOnly, bool othersOnly);
    void removeObservers();
    void stopRetryTimer();
    IUIController* controller() const;
    // After a search an emptied field lists the first folder again; the quit guard's hook held while
    // the window lives.
    void showListAfterSearch();
    // --- Grid and cover flow ---
    void setUpGridAndCoverFlow();
    // Before arrList is refilled: both loaders stop, the cover flow's items and the collection count go.
    void prepareFileAreaRefill();
    // After: the extensions' icons are drawn here, and the shown view is filled again.
    void fileAreaRefilled();
    void startCoverFlowLoader(uint64_t index);

    DiskVolumeNodeData::Ptr m_selectDiskVolumeData;
    std::string m_scannedDiskPath;
    int m_scanTypeNum = 1;
    std::unique_ptr<ResultTreesPane> m_trees;
    ResultRows m_rows;
    ResultWindowState m_state;
    bool m_startPending = false;
    bool m_terminating = false;
    bool m_handedOver = false;
    bool m_observingDetach = false;
    std::shared_ptr<kit::Timer> m_pollTimer;
    KXNoValueNoteView* m_noValueView = nullptr;
    std::unique_ptr<ResultListPane> m_list;
    std::function<void(int)> m_backHome;
    std::function<void()> m_export;
    std::function<bool()> m_saveScanResult;
    bool scanAddsFiles() const;
    u64 m_selectedFileSize = 0;
    std::shared_ptr<kit::Timer> m_foundCountTimer;
    std::unique_ptr<SpacePreviewFlow> m_preview;
    std::unique_ptr<SearchFlow> m_search;
    std::unique_ptr<ExportFlow> m_exportFlow;
    std::unique_ptr<RecoveryFlow> m_recoveryFlow;
    // Grid and cover flow: declared last, so their loaders end first when the window goes.
    std::unique_ptr<ResultGridPane> m_grid;
    std::unique_ptr<CoverFlowPane> m_coverFlow;
    // Recovery (KXDeletailWindowController+Recovery.cpp).

};
