// The result window's scan progress and scan controls: the progress poll with what changes when the
// scan ends, the 1.5 s progress timer, pause and continue, stop, a deep scan after a quick one, the way
// back to the main window with its save prompt, and the deep-scan hint shown beside the window after
// the first two quick scans.
#include <cmath>
#include <cstdlib>

#include "bridge/UIController/UINotifications.h"
#include "engine/Common/CatchExeception.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ResourcePropertyList.h"
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/ExportFlow.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/SearchFlow.h"
#include "ui/controls/KXProgressView.h"
#include "ui/controls/MAAttachedWindow.h"
#include "ui/kit/Button.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/TextField.h"
#include "ui/shell/KXDeepScanViewController.h"

using brelvox::foundation::NotificationCenter;
using brelvox::foundation::ResourcePropertyList;
namespace notify = ui_notification;

namespace {

// The hint's close button reaches the window through this.
class HintDelegate : public shell::KXDeepScanViewControllerDelegate {
public:
    explicit HintDelegate(KXDeletailWindowController* owner) : m_owner(owner) {}
    void popupViewHidden() override { m_owner->popupViewHidden(); }

private:
    KXDeletailWindowController* m_owner;
};

constexpr int kHintSide = MAAttachedWindow::kBelowExtendingRight;
constexpr float kHintDistance = 10;
// The hint is offered after this many quick scans only.
constexpr int kHintShows = 2;

void Show(std::initializer_list<QWidget*> views, bool shown) {
    for (QWidget* view : views)
        if (view) view->setHidden(!shown);
}

void Enable(std::initializer_list<QWidget*> views, bool enabled) {
    for (QWidget* view : views)
        if (view) view->setEnabled(enabled);
}

}  // namespace

// --- Progress ---

void KXDeletailWindowController::showRemainingTime(const std::string& time) {
    remainTimeLabel->setStringValue(kit::localizedFormat("DYD_FOUR_REMAININGTIME", time));
}

void KXDeletailWindowController::setHomeEnabledUnlessSearching() {
    IUIController* ui = controller();
    homeButton->setEnabled(m_state.isCanClick && !(ui && ui->KXGetIsSearching()));
}

void KXDeletailWindowController::stopProgressTimer() {
    if (m_getPorTimer) m_getPorTimer->invalidate();
    m_getPorTimer.reset();
}

void KXDeletailWindowController::stopScanTimers() {
    stopProgressTimer();
    if (m_endScanTimer) m_endScanTimer->invalidate();
    m_endScanTimer.reset();
    if (isWindowLoaded()) takeDownHint(false);
}

void KXDeletailWindowController::getScanProgress() {
    IUIController* ui = controller();
    if (!ui || !isWindowLoaded()) return;
    m_state.isDeepScan = ui->IsDeepScan() ? 1 : 0;
    if (!m_state.isDeepScan || m_state.isPause) {
        segment->setEnabled(true);
    } else {
        segment->setEnabled(false);
        placeControlsForDeepScan();
    }
    double percent = 0;
    u64 count = 0;
    const std::string time = ui->GetScanProgress(&percent, &count);
    // The remaining time is written at most once a second, whatever calls this.
    const long long now = static_cast<long long>(std::floor(kit::Scheduler::current().now()));
    bool writeTime = false;
    if (m_lastUpdateTime < 0 || now - m_lastUpdateTime >= 1) {
        m_lastUpdateTime = now;
        writeTime = true;
    }
    if (count != 0 || percent > 1.0) {
        findFilesLabel->setStringValue(kit::localizedFormat("DYD_FOUR_FILESFOUND", std::to_string(static_cast<long long>(count))));
        if (writeTime) showRemainingTime(time);
    } else {
        findFilesLabel->setStringValue(QStringLiteral("Please wait..."));
        remainTimeLabel->setStringValue(QStringLiteral("Prepare to scan your drive"));
    }
    const bool running = ui->IsScanRunning();
    if (count != 0) {
        if (!m_getPorTimer && running && !ui->IsPause()) {
            m_getPorTimer = kit::Scheduler::current().scheduledTimer(kProgressSeconds, true,
                                                                     [this](kit::Timer&) { showScanProgree(); });
        }
        progressView->changeProgressValue(float(percent));
    }
    if (!running) {
        endOfScan();
        // A confirmed close ends here: the window has gone.
        if (m_state.isCloseWindow) return;
    }
    setHomeEnabledUnlessSearching();
    Enable({pauseButton, stopButton}, m_state.isCanClick != 0);
}

void KXDeletailWindowController::endOfScan() {
    IUIController* ui = controller();
    // Nothing polls an ended scan.
    stopProgressTimer();
    // The cover flow's pictures made during the scan are dropped; the items load theirs again.
    if (m_state.selectSegmentCount == 2) m_coverFlow->freeCache();
    const long shownTree = m_trees->shownTree();
    if (shownTree != ResultTreesPane::kPathTree && m_state.selectDesktop != 1) {
        // The path tree is completed too, not only the tree shown.
        ui->SetViewType(0);
        ui->RefreshData();
        ui->GetScanTreeNodeData(&allDiskArr(), false);
        ui->SetViewType(int(shownTree));
    }
    segment->setEnabled(true);
    Show({deepScanLabel, progressView, pauseButton, stopButton, continueButton, findFilesLabel, remainTimeLabel},
         false);
    Show({recoveryButton, selectFilesLabel}, true);
    search->setEnabled(true);
    m_state.isDeepScan = ui->IsDeepScan() ? 1 : 0;
    exportButton->setEnabled(true);
    if (!m_state.isDeepScan && !m_state.isImport) {
        deepScanButton->setEnabled(true);
        offerDeepScanHint();
    }
    m_state.isCanClick = 1;
    if (m_state.isCloseWindow) {
        // Once: a last refresh and the poll may both see the stopped scan.
        if (!m_terminating) {
            m_terminating = true;
            stopRetryTimer();
            if (m_endScanTimer) m_endScanTimer->invalidate();
            m_endScanTimer.reset();
            stopPreviewLoaders(true);
            window()->orderOut();
            NotificationCenter::Default().Post(notify::kAppWillTerminate);
        }
        return;
    }
    if (m_state.isSelectBackHome) doBackHomeAction(1);
    setFoundAllFiles();
    if (m_state.selectDesktop == 1) {
        // The Desktop pseudo-volume's result is searched for its folder.
        kit::Scheduler::current().performAfterDelay(this, 0.3, [this] { m_search->doEndScanSearch(); });
    }
}

void KXDeletailWindowController::showScanProgree() {
    // The found count's dots move while no refresh has come for 30 s, and stop once one comes.
    if (m_oldData >= 0) {
        const double since = kit::Scheduler::current().now() - m_oldData;
        if (since >= 30) {
            beginShowFoundCountPoint();
        } else if (since < 3) {
            stopShowFoundCountPoint();
        }
    }
    if (doShowScanProgree() >= 100) stopProgressTimer();
}

double KXDeletailWindowController::doShowScanProgree() {
    IUIController* ui = controller();
    if (!ui) return 0;
    double percent = 0;
    u64 count = 0;
    const std::string time = ui->GetScanProgress(&percent, &count);
    if (percent > 0) {
        setHomeEnabledUnlessSearching();
        stopButton->setEnabled(m_state.isCanClick != 0);
    }
    const long long now = static_cast<long long>(std::floor(kit::Scheduler::current().now()));
    if (m_lastUpdateTime < 0 || now - m_lastUpdateTime >= 1) {
        showRemainingTime(time);
        m_lastUpdateTime = now;
    }
    // The bar shows that the scan moves even before the first whole percent.
    if (percent < 1.0) percent = 1.0;
    progressView->changeProgressValue(float(percent));
    return percent;
}

// --- The deep-scan hint ---

void KXDeletailWindowController::offerDeepScanHint() {
    ResourcePropertyList& list = ResourcePropertyList::PrivateData();
    const std::optional<std::string> stored = list.GetString(brelvox::foundation::private_data::kIsFirstTime);
    const int shown = stored ? std::atoi(stored->c_str()) : 0;
    if (shown >= kHintShows || m_deepScanVC) return;
    // Kept in the per-user overlay; a failed write offers the hint again next time.
    if (!list.SetString(brelvox::foundation::private_data::kIsFirstTime, std::to_string(shown + 1)))
        CatchExeception::Instance()->WriteLog("the deep-scan hint's count was not stored\n");
    shell::KXDeepScanViewController::RegisterNib();
    auto hint = std::make_shared<shell::KXDeepScanViewController>();
    auto delegate = std::make_shared<HintDelegate>(this);
    hint->setDelegate(delegate.get());
    m_hintDelegate = delegate;
    m_deepScanVC = hint;
    showPopoverWithViewController(hint.get());
}

void KXDeletailWindowController::showPopoverWithViewController(kit::ViewController* viewController) {
    if (!m_attachedWindow && viewController && viewController->view()) {
        m_popView = viewController->view();
        attachHint();
    }
    kit::Scheduler::current().performAfterDelay(this, kHintSeconds, [this] { popupViewHidden(); });
}

void KXDeletailWindowController::attachHint() {
    if (!m_popView) return;
    // The point is in the result window's own coordinates: the attached window converts it once.
    m_attachedWindow = MAAttachedWindow::initWithView(m_popView, kit::Point{kHintX, kHintY}, window(), kHintSide,
                                                      kHintDistance);
    if (!m_attachedWindow) return;
    // A thin grey outline sets the white panel off from the white window behind it.
    m_attachedWindow->setBorderColor(QColor(194, 198, 204));
    m_attachedWindow->setBorderWidth(1);
    window()->addChildWindow(m_attachedWindow.get());
    m_attachedWindow->orderFront();
    m_isClodePopView = 0;
}

void KXDeletailWindowController::takeDownHint(bool keepView) {
    if (!m_attachedWindow) return;
    window()->removeChildWindow(m_attachedWindow.get());
    m_attachedWindow->orderOut();
    if (keepView && m_popView) {
        // The view goes into the next pop-up.
        m_popView->setParent(nullptr);
        m_popView->hide();
    } else {
        m_popView = nullptr;
    }
    m_attachedWindow.reset();
}

void KXDeletailWindowController::popupViewHidden() {
    if (!m_attachedWindow) return;
    takeDownHint(false);
    m_isClodePopView = 1;
}

// --- Pause and continue ---

void KXDeletailWindowController::clearSelectState() {
    if (IUIController* ui = controller()) ui->KXCleanOpNodeSate();
}

void KXDeletailWindowController::pauseButtonClick() {
    IUIController* ui = controller();
    if (!ui) return;
    ui->PauseOrResumeScan();
    if (!ui->IsScanRunning()) {
        // The scan ended before the click: it stays idle and the end is shown.
        m_state.isPause = 0;
        ui->StopScan(1);
        m_state.isCanClick = 0;
        getScanProgress();
        ui->KXSetFlag(0);
        return;
    }
    bool searched = false;
    if (m_state.selectDesktop != 1) searched = m_search->searchClearButtonClick();
    m_state.isPause = m_state.isPause ? 0 : 1;
    m_state.isDeepScan = ui->IsDeepScan() ? 1 : 0;
    if (!m_state.isDeepScan || m_state.isPause) {
        segment->setEnabled(true);
    } else {
        // A running deep scan shows the list only.
        segment->setEnabled(false);
        segment->setSelectedSegment(0);
        segmentSelect();
    }
    if (m_state.isPause) {
        m_state.isCanClick = 1;
        Show({pauseButton}, false);
        Show({continueButton}, true);
        search->setEnabled(true);
        refashDetailPageDataWithRefashSizeAndCount(false);
        return;
    }
    // Every tick goes when the scan goes on (a search started above has cleared them already). A
    // search started reloads the trees on its own notifications: read now, they would race with the
    // search thread marking the nodes it shows.
    if (!searched) clearSelectState();
    if (m_state.selectDesktop != 1 && !searched) reloadTrees(false, false);
    Show({pauseButton}, true);
    Show({continueButton}, false);
    search->setEnabled(false);
    recoveryButton->setEnabled(false);
    Show({selectFilesLabel}, false);
    Show({progressView, findFilesLabel, remainTimeLabel}, true);
    if (m_state.selectDesktop != 1) {
        kit::Scheduler::current().performAfterDelay(this, 0.5,
                                                    [this] { refashDetailPageDataWithRefashSizeAndCount(true); });
    }
}

// --- Stop ---

void KXDeletailWindowController::stopButtonClick() {
    if (m_state.isCloseWindow) return;
    IUIController* ui = controller();
    if (!ui) return;
    // The scan waits for the answer unless the user had paused it already.
    const bool userPaused = m_state.isPause != 0;
    if (!userPaused && !ui->IsPause()) ui->PauseOrResumeScan();
    kit::Alert alert(kit::localizedString("DYD_FOUR_SCAN_STOP_TITLE"), kit::localizedString("DYD_FOUR_SCAN_STOP_YES_BUTTON"),
                     kit::localizedString("DYD_FOUR_SCAN_STOP_NO_BUTTON"), {},
                     kit::localizedString("DYD_FOUR_SCAN_STOP_NODE"));
    alert.setIcon(kit::Image::named("warning").pixmap());
    alert.beginSheetModalForWindow(window(), [this, userPaused](int code) {
        IUIController* ui = controller();
        if (code != kit::kAlertAlternateReturn) {
            clearSelectState();
            m_search->searchClearButtonClick();
            m_state.isPause = 0;
            search->setEnabled(false);
            Enable({pauseButton, continueButton, stopButton, homeButton, recoveryButton}, false);
            kit::Scheduler::current().performAfterDelay(this, 0.5, [this] { stopAction(); });
            return;
        }
        // No: the scan goes on only when the sheet paused it.
        if (!userPaused) {
            if (ui && ui->IsPause()) ui->PauseOrResumeScan();
            m_state.isCanClick = 1;
        }
    });
}

void KXDeletailWindowController::stopAction() {
    IUIController* ui = controller();
    if (!ui) return;
    // Stopped with its result tree built.
    ui->StopScan(0);
    m_state.isCanClick = 0;
    continueButton->setEnabled(false);
    refashDetailPageDataWithRefashSizeAndCount(false);
    if (m_endScanTimer) m_endScanTimer->invalidate();
    m_endScanTimer = kit::Scheduler::current().scheduledTimer(kProgressSeconds, true, [this](kit::Timer&) { doEndScan(); });
}

void KXDeletailWindowController::doEndScan() {
    IUIController* ui = controller();
    if (ui && ui->IsScanRunning()) return;
    if (m_endScanTimer) m_endScanTimer->invalidate();
    m_endScanTimer.reset();
    getScanProgress();
    stopProgressTimer();
}

// --- Deep scan after a quick one ---

void KXDeletailWindowController::deepSrcanButtonAction() {
    IUIController* ui = controller();
    if (!ui) return;
    clearSelectState();
    popupViewHidden();
    // The deep scan frees the quick scan's nodes: the thumbnails of the grid and the cover flow stop.
    stopPreviewLoaders(false);
    showRemainingTime("-:-:-");
    findFilesLabel->setStringValue(kit::localizedFormat("DYD_FOUR_FILESFOUND", std::string("0")));
    progressView->changeProgressValue(0);
    m_state.isCanClick = 1;
    m_state.isPause = 0;
    m_state.isDeepScan = 1;
    m_rows.files.clear();
    m_list->reloadBoth();
    ui->KXResetTreeNodeData();
    reloadTrees(false, false);
    // The deep scan's results are awaited: no note says the result is empty meanwhile.
    m_state.resultEnded = false;
    showNoValueNote();
    Enable({homeButton, pauseButton, stopButton, exportButton}, false);
    continueButton->setEnabled(true);
    m_state.selectSegmentCount = 0;
    showFileAreaView();
    Show({selectFilesLabel, deepScanLabel, deepScanButton}, false);
    Show({progressView, pauseButton, stopButton, findFilesLabel, remainTimeLabel}, true);
    placeControlsForDeepScan();
    kit::Scheduler::current().performAfterDelay(this, 0.2, [this] { doDeepScanAction(); });
}

void KXDeletailWindowController::doDeepScanAction() {
    IUIController* ui = controller();
    if (!ui) return;
    m_state.selectSegmentCount = 0;
    segment->setEnabled(false);
    segment->setSelectedSegment(0);
    segmentSelect();
    showFileAreaView();
    m_state.bSave = 0;
    ui->ResetShouldBuild();
    search->setEnabled(false);
    search->setStringValue(QString());
    stopPreviewLoaders(false);
    // A deep scan of the device the quick scan read.
    ui->DoDeepScan(notify::kNormalScanValue);
    stopProgressTimer();
    kit::Scheduler::current().performAfterDelay(this, 1.0, [this] { setStopButtonCanBeUseState(); });
}

void KXDeletailWindowController::setStopButtonCanBeUseState() {
    if (stopButton) stopButton->setEnabled(true);
}

// --- Home ---

void KXDeletailWindowController::backButtonAction() {
    if (m_state.isCloseWindow) return;
    IUIController* ui = controller();
    if (!ui || !ui->IsScanRunning()) {
        doBackHomeAction(1);
        return;
    }
    if (!ui->IsPause()) ui->PauseOrResumeScan();
    kit::Alert alert(kit::localizedString("DYD_FOUR_SCAN_BACKHOME_TITLE"),
                     kit::localizedString("DYD_FOUR_SCAN_BACKHOME_YES_BUTTON"),
                     kit::localizedString("DYD_FOUR_SCAN_BACKHOME_NO_BUTTON"), {},
                     kit::localizedString("DYD_FOUR_SCAN_BACKHOME_NODE"));
    alert.setIcon(kit::Image::named("warning").pixmap());
    alert.beginSheetModalForWindow(window(), [this](int code) {
        IUIController* ui = controller();
        if (!ui) return;
        if (code != kit::kAlertAlternateReturn) {
            clearSelectState();
            stopProgressTimer();
            m_state.isPause = 0;
            Enable({homeButton, continueButton, stopButton, recoveryButton}, false);
            ui->StopScan(1);
            m_state.isCanClick = 0;
            m_state.isSelectBackHome = 1;
            // The stopped scan still builds its result tree.
            ui->ResetShouldBuild();
            if (!ui->IsScanRunning()) {
                doBackHomeAction(1);
                return;
            }
            // The end's refresh goes home; the poll makes sure a missed one does too.
            if (m_endScanTimer) m_endScanTimer->invalidate();
            m_endScanTimer =
                kit::Scheduler::current().scheduledTimer(kProgressSeconds, true, [this](kit::Timer&) { doEndScan(); });
            return;
        }
        if (!m_state.isPause && ui->IsPause()) ui->PauseOrResumeScan();
        m_state.isCanClick = 1;
    });
}

void KXDeletailWindowController::doBackHomeAction(int flag) {
    if (flag == 1) {
        const bool goOn = m_saveScanResult ? m_saveScanResult() : m_exportFlow->SaveScanResult();
        if (!goOn) return;
    }
    if (m_state.isBackHome) return;
    m_state.isBackHome = 1;
    IUIController* ui = controller();
    for (const OpNodeData::Ptr& root : allTypeArr())
        if (root) root->setNodeState(0);
    // The next scan or load frees what is shown: the loaders stop here.
    stopPreviewLoaders(false);
    // The search history is kept in the per-user overlay of "PrivateData".
    m_search->saveSearchHistroy();
    stopRetryTimer();
    stopProgressTimer();
    if (m_endScanTimer) m_endScanTimer->invalidate();
    m_endScanTimer.reset();
    popupViewHidden();
    m_rows.files.clear();
    m_list->reloadBoth();
    m_trees->forgetShownTree();
    if (ui) ui->SetViewType(0);
    showRemainingTime("-:-:-");
    findFilesLabel->setStringValue(kit::localizedFormat("DYD_FOUR_FILESFOUND", std::string("0")));
    progressView->changeProgressValue(0);
    removeObservers();
    window()->orderOut();
    kit::Scheduler::current().performAfterDelay(this, 0.2, [this] { showRootWindow(); });
}

void KXDeletailWindowController::showRootWindow() {
    if (m_showRootWindow) m_showRootWindow();
    IUIController* ui = controller();
    // False: the scan did not stop in time and the device list was not read again; the main window
    // shows the list it had.
    if (ui && !ui->RefreshDeviceInfo())
        CatchExeception::Instance()->WriteLog("the device list was not read again: the scan had not stopped\n");
}

// --- The ticked files' totals and the found count ---

bool KXDeletailWindowController::scanAddsFiles() const {
    IUIController* ui = controller();
    return ui && ui->IsScanRunning() && !ui->IsPause();
}

void KXDeletailWindowController::showSelectFilesCountAndSize() {
    if (scanAddsFiles()) return;
    int count = 0;
    u64 bytes = 0;
    if (IUIController* ui = controller()) ui->GetSelectedFilesAmout(&count, &bytes);
    m_selectedFileSize = bytes;
    recoveryButton->setEnabled(count >= 1);
    selectFilesLabel->setStringValue(kit::localizedFormat("DYD_FOUR_SELECT_FILES", result_list::SizeText(bytes), count));
}

void KXDeletailWindowController::showRecoveryButton() {
    selectFilesLabel->setHidden(false);
    if (progressView) progressView->setHidden(true);
    if (findFilesLabel) findFilesLabel->setHidden(true);
    if (remainTimeLabel) remainTimeLabel->setHidden(true);
    double percent = 0;
    u64 files = 0;
    if (IUIController* ui = controller()) ui->GetScanProgress(&percent, &files);
    if (percent < 1.0) percent = 1.0;
    if (progressView) progressView->changeProgressValue(float(percent));
}


namespace {
// The found-count animation's step, 0 to 3.
int g_foundCountStep = 0;
}  // namespace

void KXDeletailWindowController::beginShowFoundCountPoint() {
    if (m_foundCountTimer) return;
    g_foundCountStep = 0;
    m_foundCountTimer = kit::Scheduler::current().scheduledTimer(1.0, true, [this](kit::Timer&) { showFoundCountPoint(); });
}

void KXDeletailWindowController::showFoundCountPoint() {
    static const char* const kSuffixes[] = {".", "..", "...", " "};
    const QString suffix = QString::fromLatin1(kSuffixes[g_foundCountStep]);
    g_foundCountStep = g_foundCountStep < 3 ? g_foundCountStep + 1 : 0;
    getFindFilesCountWith(suffix);
}

void KXDeletailWindowController::stopShowFoundCountPoint() {
    getFindFilesCountWith(QStringLiteral(" "));
    if (m_foundCountTimer) m_foundCountTimer->invalidate();
    m_foundCountTimer.reset();
}

void KXDeletailWindowController::getFindFilesCountWith(const QString& suffix) {
    double percent = 0;
    u64 files = 0;
    if (IUIController* ui = controller()) ui->GetScanProgress(&percent, &files);
    const QString text = kit::localizedFormat("DYD_FOUR_FILESFOUND", std::to_string(files));
    if (text.isEmpty() || text == QStringLiteral(" ") || !findFilesLabel) return;
    findFilesLabel->setStringValue(text + suffix);
}
