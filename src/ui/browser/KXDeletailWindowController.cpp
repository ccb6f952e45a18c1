#include "ui/browser/KXDeletailWindowController.h"

#include <QFileInfo>
#include <any>

#include "bridge/Device/USBNotifier.h"
#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/DeepScanHint.h"
#include "ui/browser/ExportFlow.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/RecoveryFlow.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultGridPane.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/browser/SearchFlow.h"
#include "ui/controls/KXProgressView.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/kit/Button.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/ScrollView.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/TextField.h"

using brelvox::foundation::Notification;
using brelvox::foundation::NotificationCenter;
using kit::MakeRect;
namespace notify = ui_notification;

namespace {

// Fades the window in the first time it is shown, then goes.
class FadeInOnShow : public QObject {
public:
    explicit FadeInOnShow(kit::Window* window) : QObject(window), m_window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Show) {
            m_window->removeEventFilter(this);
            m_window->fadeIn(KXDeletailWindowController::kFadeInSeconds);
            deleteLater();
        }
        return false;
    }

private:
    kit::Window* m_window;
};

}  // namespace

void KXDeletailWindowController::RegisterNib() {
    if (!kit::IsNibRegistered(kNibName)) kit::RegisterNib(kNibName, BuildWindow);
}

KXDeletailWindowController::KXDeletailWindowController()
    : kit::WindowController(kNibName),
      m_trees(std::make_unique<ResultTreesPane>()),
      m_list(std::make_unique<ResultListPane>(m_state, m_rows)),
      m_progress(std::make_unique<ScanProgressPane>(m_state, m_rows, *m_trees)),
      m_hint(std::make_unique<DeepScanHint>(*this)),
      m_preview(std::make_unique<SpacePreviewFlow>(m_state, m_rows, *m_list)),
      m_search(std::make_unique<SearchFlow>(m_state)),
      m_exportFlow(std::make_unique<ExportFlow>(m_state)),
      m_recoveryFlow(std::make_unique<RecoveryFlow>(*m_trees)),
      m_grid(std::make_unique<ResultGridPane>(m_state, m_rows)),
      m_coverFlow(std::make_unique<CoverFlowPane>(m_state, m_rows)) {
    RegisterNib();
}

KXDeletailWindowController::~KXDeletailWindowController() {
    m_exportFlow->removeSavePrompt();
    // A preview being decoded finishes before the rows it reads may go.
    stopPreviewLoaders(true);
    removeObservers();
    stopRetryTimer();
    // The progress and end-wait timers and the hint go with the window.
    m_progress->stopScanTimers();
    if (isWindowLoaded()) m_hint->takeDownHint(false);
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
    // The operations layer gives the arrays back before they go.
    if (m_handedOver) m_trees->takeBack(controller());
    if (isWindowLoaded()) {
        m_trees->unbind();
        delete window();
    }
}

IUIController* KXDeletailWindowController::controller() const { return GetUIController(); }

void KXDeletailWindowController::startScan(const ScanRequest& request) {
    setSelectDiskVolumeData(request.volume);
    setScannedDiskPath(request.scannedDiskPath);
    setScanTypeNum(request.scanTypeNum);
    setSelectDesktop(request.selectDesktop);
    showWindow();
    kit::Scheduler::current().performAfterDelay(this, 0.3, [this] { getData(); });
}

void KXDeletailWindowController::awakeFromNib() {
    NotificationCenter::Default().AddObserver(this, notify::kRefreshDetachDevice, nullptr,
                                              [this](const Notification& note) { RefreshDevice(note); });
    NotificationCenter::Default().AddObserver(this, notify::kSpacePreviewFile, nullptr,
                                              [this](const Notification&) { m_preview->spacePrviewFile(); });
    const std::pair<const char*, const char*> titles[] = {{"Name", "DYD_FOUR_TABLEVIEW_NAME"},
                                                          {"Size", "DYD_FOUR_TABLEVIEW_SIZE"},
                                                          {"Path", "DYD_FOUR_TABLEVIEW_PATH"},
                                                          {"Created", "DYD_FOUR_TABLEVIEW_CREATED"}};
    for (const auto& [identifier, key] : titles) {
        const int column = m_layout.tableView->columnWithIdentifier(identifier);
        if (column >= 0) m_layout.tableView->model()->setHeaderData(column, Qt::Horizontal, kit::localizedString(key));
    }
    m_layout.listViewSelectAllButton = m_list->setUpList(m_layout.tableView, "listViewSelectAllButton");
    ResultTreesPane::Views trees;
    trees.trees = {m_layout.pathOutlineView, m_layout.typeOutlineView, m_layout.createTimeOutlineView,
                   m_layout.modifyTimeOutlineView};
    trees.pathTab = m_layout.pathButton;
    trees.typeTab = m_layout.typeButton;
    trees.timeTab = m_layout.timeButton;
    trees.createdTab = m_layout.creatButton;
    trees.modifiedTab = m_layout.modifyButton;
    trees.markers = {m_layout.pathBlowView, m_layout.typeBlowView, m_layout.createTimeBlowView,
                     m_layout.modifyTimeBlowView};
    trees.timeMarker = m_layout.changeTimeBlowView;
    m_trees->bind(trees, this);
    // The window fades in as it first shows.
    if (kit::Window* shown = window(); shown && !shown->isVisible()) {
        shown->setAlphaValue(0);
        new FadeInOnShow(shown);
    }
    m_layout.splistView->setAutoresizingMask(18);
    if (m_state.selectDesktop == 1) {
        m_trees->setTabsEnabled(false);
        m_layout.search->setHidden(true);
        placeSegmentForDesktop();
    }
}

void KXDeletailWindowController::windowDidLoad() {
    window()->setDelegate(this);
    buildDetailViewWindowTitleBar();
    bindControlBar();
    window()->setTitle(m_selectDiskVolumeData ? QString::fromStdString(m_selectDiskVolumeData->name()) : QString());
    // The tree pane's divider stays between 224 and 400.
    m_layout.splistView->setPaneLimits(0, kTreePaneMin, kTreePaneMax);
    // The tree pane keeps its width when the window grows; the file area takes the rest.
    m_layout.splistView->setStretchFactor(0, 0);
    m_layout.splistView->setStretchFactor(1, 1);
    m_layout.splistView->setSizes({int(kTreePaneMin), int(kWidth - kTreePaneMin)});
    m_layout.segment->setAction([this] { segmentSelect(); });
    setUpGridAndCoverFlow();
    m_recoveryFlow->setUp({window(), m_layout.recoveryButton});
    NotificationCenter::Default().RemoveObserver(this, notify::kDoRecovery);
    NotificationCenter::Default().AddObserver(this, notify::kDoRecovery, nullptr,
                                              [this](const Notification&) { m_recoveryFlow->recoveryAction(); });
    m_exportFlow->installSavePrompt();
    window()->center();
    m_state.isCanClick = 1;
    m_state.isCloseWindow = m_state.isPause = m_state.isImport = m_state.isBackHome = 0;

    // The operations layer gets the tree pane's arrays.
    m_handedOver = m_trees->handOver(controller());

    m_state.isDeepScan = controller() && controller()->IsDeepScan() ? 1 : 0;
    m_layout.segment->setEnabled(m_state.isDeepScan == 0);
    showFileAreaView();
    m_trees->showPathTree();
    if (m_state.selectDesktop == 1) {
        m_trees->setTabsEnabled(false);
        m_layout.search->setHidden(true);
        placeSegmentForDesktop();
    }
}

// --- Scan start ---

void KXDeletailWindowController::getData() {
    window();  // the nib is loaded with the request in place
    if (!m_trees->roots(ResultTreesPane::kPathTree).empty()) m_trees->clear();
    m_state.isDeepScan = 0;
    setNotification();
    startChosenScan();
}

void KXDeletailWindowController::startChosenScan() {
    if (tryStart()) return;
    // The previous scan's worker has not returned yet (a start is refused until it has): the start is
    // tried again on the timer until it goes, and the user sees that the window waits.
    m_startPending = true;
    m_layout.selectFilesLabel->setStringValue(kit::localizedString("Please wait..."));
    stopRetryTimer();
    m_pollTimer = kit::Scheduler::current().scheduledTimer(kStartRetrySeconds, true, [this](kit::Timer&) {
        if (m_startPending) {
            if (tryStart()) stopRetryTimer();
        } else {
            m_progress->getScanProgress();
        }
    });
}

bool KXDeletailWindowController::tryStart() {
    IUIController* ui = controller();
    if (!ui || !m_selectDiskVolumeData) return false;
    const DiskVolumeNodeData* row = m_selectDiskVolumeData.get();
    // A scan start frees the results shown: no loader may read them from here on.
    stopPreviewLoaders(false);
    bool started = false;
    if (row->isEdi() || row->isAppleDmg()) {
        // An image is always searched deeply, whatever the wizard chose.
        ui->ResetShouldBuild();
        started = ui->isEdiDoDeepScanWithData(row, notify::kNormalScanValue);
    } else if (m_scanTypeNum == 1) {
        started = ui->DoScanWithData(row, notify::kNormalScanValue);
    } else {
        started = ui->DoDeepScanWithData(row, notify::kNormalScanValue);
    }
    if (!started) return false;
    m_startPending = false;
    m_layout.selectFilesLabel->setStringValue(QString());
    m_state.isDeepScan = ui->IsDeepScan() ? 1 : 0;
    if (m_state.isDeepScan) {
        // The list is the only view during a deep scan.
        m_layout.segment->setEnabled(false);
        m_progress->placeControlsForDeepScan();
    } else {
        m_layout.segment->setEnabled(true);
    }
    m_progress->scanStarted();
    return true;
}

void KXDeletailWindowController::placeSegmentForDesktop() {
    // Into the place of the hidden search field, x 775 as in the designed layout, on the row of the
    // view switch (the designed y of 3 counts from that row, not from the window's foot, where it would
    // land under the Deep Scan button).
    const kit::Rect frame = m_layout.segment->frame();
    m_layout.segment->setFrame(MakeRect(775, frame.origin.y, 104, 25));
}

void KXDeletailWindowController::stopRetryTimer() {
    if (m_pollTimer) m_pollTimer->invalidate();
    m_pollTimer.reset();
}

void KXDeletailWindowController::getImportData(const std::string& path) {
    window();
    m_state.isImport = 1;
    // The title names the result's file, as it names the scanned volume after a scan.
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    if (!name.isEmpty()) window()->setTitle(name);
    for (kit::Button* hidden : {m_layout.pauseButton, m_layout.stopButton, m_layout.continueButton})
        hidden->setHidden(true);
    // A load shows no scan progress.
    for (QWidget* hidden : std::initializer_list<QWidget*>{m_layout.findFilesLabel, m_layout.remainTimeLabel,
                                                           m_layout.progressView, m_layout.deepScanLabel})
        if (hidden) hidden->setHidden(true);
    createExportButton(false);
    m_progress->placeControlsForDeepScan();
    m_layout.homeButton->setEnabled(true);
    stopPreviewLoaders(false);
    if (IUIController* ui = controller()) ui->RestorPostUIUpdate(notify::kNormalScanValue, 0);
    setNotification();
}

// --- Notifications ---

void KXDeletailWindowController::setNotification() {
    NotificationCenter& centre = NotificationCenter::Default();
    // One registration per name, however often a scan is started.
    for (const char* name : {notify::kNormalScanValue, notify::kDoSearchValue, notify::kDoSearchFinished})
        centre.RemoveObserver(this, name);
    centre.AddObserver(this, notify::kNormalScanValue, nullptr, [this](const Notification&) { DataInitFinished(); });
    centre.AddObserver(this, notify::kDoSearchValue, nullptr, [this](const Notification&) { SearchTreeView(true); });
    centre.AddObserver(this, notify::kDoSearchFinished, nullptr, [this](const Notification&) { reloadTreeView(); });
}

void KXDeletailWindowController::clearImportData() { removeObservers(); }

void KXDeletailWindowController::removeObservers() {
    NotificationCenter::Default().RemoveObserver(this);
}

void KXDeletailWindowController::DataInitFinished() {
    IUIController* ui = controller();
    const bool running = ui && ui->IsScanRunning();
    if (m_state.selectDesktop == 1 && running) {
        m_progress->getScanProgress();
        return;
    }
    m_trees->reload(false, false);
    m_progress->getScanProgress();
    if (!running) {
        m_state.resultEnded = true;
        m_trees->setTabsEnabled(true);
        selectRootItem();
        setFoundAllFiles();
        const IUIController::TreeArray& roots = m_trees->roots(ResultTreesPane::kPathTree);
        if (!roots.empty()) m_layout.pathOutlineView->expandItem(roots.front().get());
        showNoValueNote();
    }
    m_progress->treesRefreshed();
}

void KXDeletailWindowController::setCloseEnabled(bool enabled) {
    if (auto* bar = dynamic_cast<TCImageWindow*>(window()); bar && bar->closeButton())
        bar->closeButton()->setEnabled(enabled);
}

void KXDeletailWindowController::abandonSearch() {
    if (IUIController* ui = controller()) ui->StopSearch();
    setCloseEnabled(true);
}

void KXDeletailWindowController::SearchTreeView(bool withNotification) {
    setCloseEnabled(false);
    if (withNotification) {
        // While the search runs only the current tree has been rebuilt.
        m_trees->reload(true, false);
        return;
    }
    m_trees->reload(false, false);
    prepareFileAreaRefill();
    m_rows.files.clear();
    m_list->forgetOrder();
    m_list->forgetSelection();
    m_layout.tableView->reloadData();
    IUIController* ui = controller();
    const QString text = m_layout.search->stringValue();
    if (ui && !text.isEmpty() && text != " ") {
        ui->GetSearchResultToArr(&m_rows.files);
    } else if (ui && m_rows.chosen) {
        ui->GetFileNodeToArray(&m_rows.files, m_rows.chosen.get());
    }
    m_layout.tableView->reloadData();
    m_list->reLoadTableVolumnIndicatorImage();
    fileAreaRefilled();
    showListAfterSearch();
    m_list->changeSelectAllButtonState();
    // The ticks of the files shown now.
    m_progress->showSelectFilesCountAndSize();
    m_state.resultEnded = true;
    showNoValueNote();
    setCloseEnabled(true);
}

void KXDeletailWindowController::reloadTreeView() {
    IUIController* ui = controller();
    if (ui) ui->StopSearch();
    m_layout.homeButton->setEnabled(true);
    // The other three trees were rebuilt with the search's end.
    m_trees->reload(false, true);
    if (m_search->searchAgainIfChanged()) {
        // The text changed while the last search ran: the next one is under way.
        m_layout.homeButton->setEnabled(false);
        return;
    }
    SearchTreeView(false);
}

void KXDeletailWindowController::RefreshDevice(const Notification& note) {
    // Only the removal of the scanned disk matters: its record names the whole disk's node, which is
    // compared with the disk of the scanned row. A record-less notice (a volume unmounted) or another
    // device's removal changes nothing.
    const auto* record = std::any_cast<usb_notifier::DetachRecord>(&note.userInfo);
    if (!record || m_scannedDiskPath.empty() || record->DevicePath != m_scannedDiskPath) return;
    NotificationCenter::Default().RemoveObserver(this, notify::kRefreshDetachDevice);
    IUIController* ui = controller();
    const bool running = ui && ui->IsScanRunning();
    if (running) {
        ui->StopScan(1);
        kit::Alert alert("Message", "OK", {}, {}, kit::localizedString("The usb device is detatched!"));
        alert.setIcon(kit::Image::named("warning").pixmap());
        alert.beginSheetModalForWindow(window(), [this](int code) {
            if (code == kit::kAlertDefaultReturn) m_progress->doBackHomeAction(0);
        });
        return;
    }
    // The scan had ended: what was found is still shown, and the user may save it first.
    kit::Alert alert("Message", kit::localizedString("DYD_FOUR_DETACHED_SAVE_BUTTON"), "OK", {},
                     kit::localizedString("The usb device is detatched!"));
    alert.setIcon(kit::Image::named("warning").pixmap());
    alert.beginSheetModalForWindow(window(), [this](int code) {
        if (code == kit::kAlertDefaultReturn) m_exportFlow->exportButtonAction();
    });
}

void KXDeletailWindowController::setFoundAllFiles() {
    u64 size = 0, count = 0;
    if (IUIController* ui = controller()) ui->GetScanFileSize(&size, &count);
    m_layout.selectFilesLabel->setStringValue(kit::localizedFormat(
        "DYD_FOUR_ALL_FILES_SIZE", result_list::SizeText(size), static_cast<unsigned long long>(count)));
}

// --- Closing ---

bool KXDeletailWindowController::windowShouldClose(kit::Window*) {
    closeWindow();
    return false;
}

void KXDeletailWindowController::closeWindow() {
    if (m_state.isCloseWindow) return;
    IUIController* ui = controller();
    if (ui && ui->IsScanRunning()) {
        // The scan waits for the answer; "No" gives the user back the state they had.
        const bool pausedHere = !ui->IsPause();
        if (pausedHere) ui->PauseOrResumeScan();
        kit::Alert alert(kit::localizedString("DYD_FOUR_SCAN_STOP_TITLE"),
                         kit::localizedString("DYD_FOUR_SCAN_STOP_YES_BUTTON"),
                         kit::localizedString("DYD_FOUR_SCAN_STOP_NO_BUTTON"), {},
                         kit::localizedString("DYD_FOUR_SCAN_STOP_NODE"));
        alert.setIcon(kit::Image::named("warning").pixmap());
        alert.beginSheetModalForWindow(window(), [this, pausedHere](int code) {
            IUIController* ui = controller();
            if (code != kit::kAlertAlternateReturn) {
                // Stopped with its result tree built, as quitting stops it: what it found can be saved
                // before the window goes.
                if (ui) ui->StopScan(0);
                m_state.isCanClick = 0;
                m_state.isCloseWindow = 1;
                m_state.isPause = 0;
                for (kit::Button* button :
                     {m_layout.homeButton, m_layout.pauseButton, m_layout.stopButton, m_layout.continueButton})
                    button->setEnabled(false);
                m_progress->getScanProgress();
                if (!m_pollTimer) {
                    m_pollTimer = kit::Scheduler::current().scheduledTimer(
                        kStartRetrySeconds, true, [this](kit::Timer&) { m_progress->getScanProgress(); });
                }
            } else {
                if (ui && pausedHere && !m_state.isPause && ui->IsPause()) ui->PauseOrResumeScan();
                m_state.isCanClick = 1;
            }
        });
        return;
    }
    if (!m_exportFlow->SaveScanResult()) return;
    // The program ends: nothing reads a node once it has.
    stopPreviewLoaders(true);
    window()->orderOut();
    NotificationCenter::Default().Post(notify::kAppWillTerminate);
}

void KXDeletailWindowController::finishClose() {
    // Once: a last refresh and the poll may both see the stopped scan.
    if (m_terminating) return;
    m_terminating = true;
    stopRetryTimer();
    m_progress->stopEndWait();
    // The prompt waits for the scan's worker to return (a save refuses to start before); it runs out of
    // the timer's block, as it runs a modal loop.
    m_pollTimer = kit::Scheduler::current().scheduledTimer(kStopPollSeconds, true, [this](kit::Timer& timer) {
        IUIController* ui = controller();
        if (ui && ui->IsScanWorkerAlive()) return;
        timer.invalidate();
        kit::Scheduler::current().performAfterDelay(this, 0, [this] { offerSaveThenClose(); });
    });
}

void KXDeletailWindowController::offerSaveThenClose() {
    // Once, also while its own prompt or save runs a modal loop.
    if (m_offeringSave) return;
    m_offeringSave = true;
    // What the stopped scan found is offered for saving, as quitting offers it.
    const bool leave = m_exportFlow->SaveScanResult();
    m_offeringSave = false;
    if (!leave) {
        // The user stays with the stopped scan's result.
        m_terminating = false;
        m_state.isCloseWindow = 0;
        m_state.isCanClick = 1;
        m_layout.homeButton->setEnabled(true);
        setFoundAllFiles();
        return;
    }
    stopPreviewLoaders(true);
    window()->orderOut();
    NotificationCenter::Default().Post(notify::kAppWillTerminate);
}

void KXDeletailWindowController::setShowRootWindowHook(std::function<void()> hook) {
    m_progress->setShowRootWindowHook(std::move(hook));
}
