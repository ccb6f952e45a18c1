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
#include "ui/kit/WindowController.h"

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
namespace shell {
class KXShowScanProgressWindowController;
class KXScanEndSaveWindowController;
class KXScanNotEndSaveWindowController;
}  // namespace shell
class ResultListSource;

class KXDeletailWindowController : public kit::WindowController, public CommOutlineViewDelegate, private kit::WindowDelegate {
public:
    static constexpr const char* kNibName = "ExhibitionXib";
    static constexpr double kWidth = 900;
    static constexpr double kHeight = 600;
    static constexpr double kBarHeight = 36;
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
    void setSelectDesktop(int desktop) { m_selectDesktop = desktop; }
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
    void changeNoValue(int flag);
    void changeNoValueNodeViewFrame();
    double getLableHight() const;
    void selectRootItem();
    void setFoundAllFiles();
    // The split view's limits for divider index (the tree pane's: 224 and 400).
    static double splitViewConstrainMinCoordinate(double proposed, int index);
    static double splitViewConstrainMaxCoordinate(double proposed, int index);

    // --- CommOutlineViewDelegate ---
    void selectOutlineListWithOpNodeData(const OpNodeData::Ptr& node, bool refreshSizeAndCount) override;
    int gridImageState() const override { return m_gridImageState; }
    int nImageState() const override { return m_nImageState; }
    long selectSegmentCount() const override { return m_selectSegmentCount; }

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
    long selectTypeCount() const { return m_selectTypeCount; }
    int isDeepScan() const { return m_isDeepScan; }
    int isImport() const { return m_isImport; }
    int isCanClick() const { return m_isCanClick; }
    int isCloseWindow() const { return m_isCloseWindow; }
    int isPauseFlag() const { return m_isPause; }
    void setIsPause(int paused) { m_isPause = paused; }
    // A start refused while the previous worker lived, tried again on the timer.
    bool isStartPending() const { return m_startPending; }
    int typeClickCount() const { return m_typeClickCount; }
    const std::string& lastSearchStr() const { return m_lastSearchStr; }
    const std::vector<IFileNode*>& arrList() const { return m_arrList; }
    const OpNodeData::Ptr& opDataFile() const { return m_opDataFile; }
    // The image a tab button shows ("" none).
    static QString tabImage(const kit::Button* button);
    IUIController::TreeArray& allDiskArr() { return m_allDiskArr; }
    IUIController::TreeArray& allTypeArr() { return m_allTypeArr; }
    IUIController::TreeArray& allCreatTimeArr() { return m_allCreatTimeArr; }
    IUIController::TreeArray& allModifyTimeArr() { return m_allModifyTimeArr; }
    CommOutlineView* outlineView(long tree) const;
    KXNoValueNoteView* gridNote() const { return m_noValueView; }
    KXNoValueNoteView* listNote() const { return m_listNote; }

    // --- Outlets (built by the nib) ---
    kit::SplitView* splistView = nullptr;
    kit::View* splistLeftView = nullptr;
    kit::View* fileArea = nullptr;
    kit::TableView* tableView = nullptr;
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


    // --- Recovery start and destination checks (KXDeletailWindowController+Recovery.cpp) ---
    struct RecoveryParts;
    // Connects the recovery button and observes "DoRecovery" (from windowDidLoad).
    void setUpRecovery();
    struct RecoveryPartsDeleter {
        void operator()(RecoveryParts* parts) const;
    };
    // The recovery button's action: the destination sheet.
    void recoveryButtonClick();
    // The sheet's end (1: a folder was chosen, the panel's path).
    void recoverySheetEnded(int result, const std::string& path);
    void alertNoCompetence();
    void alertSameDevice();
    void alertNoLeakOfSpace();
    // Starts the recovery of the ticked files of the shown tree into the chosen folder.
    void startRecovery();
    // Observer of "DoRecovery": drives the progress window and handles the end once.
    void recoveryAction();
    // The progress window's codes: 1 makes the recovery follow its face, any other stops it.
    void stopButtonAction(int code);
    void showRecoveryEndWindow();
    void showRecoveryNotEndWindow();
    RecoveryParts& recovery();
    // The destination sheet's frame, kept between presses.
    kit::Rect recoverySheetFrame() const;
    const std::string& recoverySavePathStr() const;
    // The running recovery's progress window and the last end windows (null when none).
    shell::KXShowScanProgressWindowController* recoveryProgressWindow() const;
    shell::KXScanEndSaveWindowController* scanEndSaveWC() const;
    shell::KXScanNotEndSaveWindowController* scanNotEndSaceWC() const;

protected:
    void awakeFromNib() override;
    void windowDidLoad() override;

private:
    bool windowShouldClose(kit::Window* window) override;
    void startChosenScan();
    bool tryStart();
    void placeControlsForDeepScan();
    // Shows the list, the grid or the cover flow by the current view.
    void showFileAreaView();
    void selectTab(long tree);
    void reloadTrees(bool currentOnly, bool othersOnly);
    void removeObservers();
    bool doSearch(const std::string& text);
    void stopRetryTimer();
    IUIController* controller() const;

    DiskVolumeNodeData::Ptr m_selectDiskVolumeData;
    std::string m_scannedDiskPath;
    int m_scanTypeNum = 1;
    int m_selectDesktop = 0;
    IUIController::TreeArray m_allDiskArr, m_allTypeArr, m_allCreatTimeArr, m_allModifyTimeArr;
    std::vector<IFileNode*> m_arrList;
    OpNodeData::Ptr m_opDataFile;
    long m_selectTypeCount = 0;
    long m_selectSegmentCount = 0;
    int m_isCanClick = 1, m_isPause = 0, m_isCloseWindow = 0, m_isImport = 0, m_isBackHome = 0, m_isDeepScan = 0;
    int m_nImageState = -1, m_gridImageState = -1;
    int m_typeClickCount = 0;
    bool m_startPending = false;
    bool m_terminating = false;
    bool m_handedOver = false;
    bool m_observingDetach = false;
    std::string m_lastSearchStr;
    std::shared_ptr<kit::Timer> m_pollTimer;
    KXNoValueNoteView* m_noValueView = nullptr;
    KXNoValueNoteView* m_listNote = nullptr;
    std::unique_ptr<ResultListSource> m_listSource;
    std::function<void(int)> m_backHome;
    std::function<void()> m_export;
    std::function<bool()> m_saveScanResult;
    // Recovery (KXDeletailWindowController+Recovery.cpp).
    std::unique_ptr<RecoveryParts, RecoveryPartsDeleter> m_recovery;
};
