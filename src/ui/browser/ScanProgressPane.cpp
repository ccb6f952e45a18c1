#include "ui/browser/ScanProgressPane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/CatchExeception.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultRows.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/ResultWindowState.h"
#include "ui/controls/KXProgressView.h"
#include "ui/kit/Button.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/TextField.h"
#include "ui/kit/Window.h"

using kit::MakeRect;
namespace notify = ui_notification;

namespace {

void Show(std::initializer_list<QWidget*> views, bool shown) {
    for (QWidget* view : views)
        if (view) view->setHidden(!shown);
}

void Enable(std::initializer_list<QWidget*> views, bool enabled) {
    for (QWidget* view : views)
        if (view) view->setEnabled(enabled);
}

// The scan's remaining-time text ("hh:mm:ss", hours of two or more digits) in seconds; -1 for
// anything else ("-:-:-" while no estimate is known).
double RemainingSecondsOf(const std::string& text) {
    long long hours = 0;
    int minutes = 0;
    int seconds = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%lld:%d:%d%n", &hours, &minutes, &seconds, &used) != 3) return -1;
    if (used != int(text.size()) || hours < 0 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59)
        return -1;
    return double(hours) * 3600 + minutes * 60 + seconds;
}

std::string RemainingTextOf(double seconds) {
    const long long whole = seconds > 0 ? std::llround(seconds) : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

}  // namespace

ScanProgressPane::ScanProgressPane(ResultWindowState& state, ResultRows& rows, ResultTreesPane& trees)
    : m_state(state), m_rows(rows), m_trees(trees) {}

ScanProgressPane::~ScanProgressPane() {
    stopScanTimers();
    if (m_foundCountTimer) m_foundCountTimer->invalidate();
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
}

void ScanProgressPane::bind(const Views& views, Delegate* delegate) {
    m_views = views;
    m_delegate = delegate;
}

// --- Progress ---

void ScanProgressPane::showRemainingTime(const std::string& time) {
    m_views.remainTimeLabel->setStringValue(kit::localizedFormat("DYD_FOUR_REMAININGTIME", time));
}

std::string ScanProgressPane::smoothedRemainingTime(const std::string& estimate, bool paused) {
    // The running clock moves from one estimate to the next unless the scan was paused at the first.
    const double now = kit::Scheduler::current().now();
    if (m_lastSampleTime >= 0 && !m_lastSamplePaused && now > m_lastSampleTime)
        m_runningSeconds += now - m_lastSampleTime;
    m_lastSampleTime = now;
    m_lastSamplePaused = paused;
    const double remaining = RemainingSecondsOf(estimate);
    if (!paused && remaining >= 0) m_remainingSamples.emplace_back(m_runningSeconds, remaining);
    while (!m_remainingSamples.empty() &&
           m_remainingSamples.front().first < m_runningSeconds - kRemainingWindowSeconds)
        m_remainingSamples.pop_front();
    if (m_remainingSamples.empty()) return "-:-:-";
    double sum = 0;
    for (const auto& [given, seconds] : m_remainingSamples)
        sum += std::max(0.0, seconds - (m_runningSeconds - given));
    return RemainingTextOf(sum / double(m_remainingSamples.size()));
}

void ScanProgressPane::forgetRemainingTimes() {
    m_remainingSamples.clear();
    m_runningSeconds = 0;
    m_lastSampleTime = -1;
    m_lastSamplePaused = false;
}

void ScanProgressPane::writeRemainingTime(const std::string& estimate, bool paused) {
    const std::string time = smoothedRemainingTime(estimate, paused);
    if (!writesTimeNow()) return;
    if (paused) {
        m_views.remainTimeLabel->setStringValue(kit::localizedString("DYD_FOUR_REMAININGTIME_PAUSED"));
    } else {
        showRemainingTime(time);
    }
}

void ScanProgressPane::setHomeEnabledUnlessSearching() {
    IUIController* ui = GetUIController();
    m_views.homeButton->setEnabled(m_state.isCanClick && !(ui && ui->KXGetIsSearching()));
}

void ScanProgressPane::stopProgressTimer() {
    if (m_getPorTimer) m_getPorTimer->invalidate();
    m_getPorTimer.reset();
}

void ScanProgressPane::stopPreparingPoll() {
    if (m_preparingTimer) m_preparingTimer->invalidate();
    m_preparingTimer.reset();
}

void ScanProgressPane::scanStarted() {
    // Stop, pause and home work from the scan's first moment. Nothing else enables them before the
    // scan's first refresh, which comes with its first found file: a scan may prepare, or read a large
    // empty device, for long before it finds one.
    m_state.isCanClick = 1;
    Enable({m_views.pauseButton, m_views.stopButton}, true);
    setHomeEnabledUnlessSearching();
    forgetRemainingTimes();
    // Until the first file starts the progress timer, the window asks for the figures itself.
    stopPreparingPoll();
    m_preparingTimer =
        kit::Scheduler::current().scheduledTimer(kProgressSeconds, true, [this](kit::Timer&) { pollWhilePreparing(); });
}

void ScanProgressPane::pollWhilePreparing() {
    IUIController* ui = GetUIController();
    // The progress timer follows the scan from its first file on; the scan's last refresh shows its end.
    if (!ui || m_getPorTimer || !ui->IsScanRunning() || m_state.isCloseWindow || m_state.isBackHome) {
        stopPreparingPoll();
        return;
    }
    getScanProgress();
}

void ScanProgressPane::stopEndWait() {
    if (m_endScanTimer) m_endScanTimer->invalidate();
    m_endScanTimer.reset();
}

void ScanProgressPane::stopScanTimers() {
    stopPreparingPoll();
    stopProgressTimer();
    stopEndWait();
}

bool ScanProgressPane::writesTimeNow() {
    // The remaining time is written at most once a second, whatever asks.
    const long long now = static_cast<long long>(std::floor(kit::Scheduler::current().now()));
    if (m_lastUpdateTime >= 0 && now - m_lastUpdateTime < 1) return false;
    m_lastUpdateTime = now;
    return true;
}

void ScanProgressPane::showNoFiguresYet() {
    forgetRemainingTimes();
    showRemainingTime("-:-:-");
    showFoundCount(0);
    m_views.progressView->changeProgressValue(0);
}

void ScanProgressPane::showFoundCount(u64 count) {
    m_views.findFilesLabel->setStringValue(
        kit::localizedFormat("DYD_FOUR_FILESFOUND", std::to_string(static_cast<long long>(count))));
}

void ScanProgressPane::treesRefreshed() { m_oldData = kit::Scheduler::current().now(); }

void ScanProgressPane::getScanProgress() {
    IUIController* ui = GetUIController();
    if (!ui || !m_views.window) return;
    m_state.isDeepScan = ui->IsDeepScan() ? 1 : 0;
    if (!m_state.isDeepScan || m_state.isPause) {
        m_views.segment->setEnabled(true);
    } else {
        m_views.segment->setEnabled(false);
        placeControlsForDeepScan();
    }
    double percent = 0;
    u64 count = 0;
    const std::string time = ui->GetScanProgress(&percent, &count);
    if (count != 0 || percent > 1.0) {
        showFoundCount(count);
        writeRemainingTime(time, ui->IsPause());
    } else {
        // The once-a-second limit counts this write too.
        writesTimeNow();
        m_views.findFilesLabel->setStringValue(QStringLiteral("Please wait..."));
        m_views.remainTimeLabel->setStringValue(QStringLiteral("Prepare to scan your drive"));
    }
    const bool running = ui->IsScanRunning();
    if (count != 0 && !m_getPorTimer && running && !ui->IsPause()) {
        m_getPorTimer =
            kit::Scheduler::current().scheduledTimer(kProgressSeconds, true, [this](kit::Timer&) { showScanProgree(); });
    }
    // The bar moves with the figures the labels show, also before the first file.
    if (count != 0 || percent > 1.0) m_views.progressView->changeProgressValue(float(percent));
    if (!running) {
        endOfScan();
        // A confirmed close ends here: the window has gone.
        if (m_state.isCloseWindow) return;
    }
    setHomeEnabledUnlessSearching();
    Enable({m_views.pauseButton, m_views.stopButton}, m_state.isCanClick != 0);
}

void ScanProgressPane::endOfScan() {
    IUIController* ui = GetUIController();
    // Nothing polls an ended scan.
    stopPreparingPoll();
    stopProgressTimer();
    // The cover flow's pictures made during the scan are dropped; the items load theirs again.
    if (m_state.selectSegmentCount == 2) m_delegate->freeCoverFlowCache();
    const long shownTree = m_trees.shownTree();
    if (shownTree != ResultTreesPane::kPathTree && m_state.selectDesktop != 1) {
        // The path tree is completed too, not only the tree shown.
        ui->SetViewType(0);
        ui->RefreshData();
        ui->GetScanTreeNodeData(&m_trees.roots(ResultTreesPane::kPathTree), false);
        ui->SetViewType(int(shownTree));
    }
    m_views.segment->setEnabled(true);
    Show({m_views.deepScanLabel, m_views.progressView, m_views.pauseButton, m_views.stopButton, m_views.continueButton,
          m_views.findFilesLabel, m_views.remainTimeLabel},
         false);
    Show({m_views.recoveryButton, m_views.selectFilesLabel}, true);
    m_views.search->setEnabled(true);
    m_state.isDeepScan = ui->IsDeepScan() ? 1 : 0;
    m_views.exportButton->setEnabled(true);
    if (!m_state.isDeepScan && !m_state.isImport) {
        m_views.deepScanButton->setEnabled(true);
        m_delegate->offerDeepScanHint();
    }
    m_state.isCanClick = 1;
    if (m_state.isCloseWindow) {
        m_delegate->finishClose();
        return;
    }
    if (m_state.isSelectBackHome) doBackHomeAction(1);
    m_delegate->setFoundAllFiles();
    if (!m_state.isSelectBackHome && !m_state.isImport) showScanFailure();
    if (m_state.selectDesktop == 1) {
        // The Desktop pseudo-volume's result is searched for its folder.
        kit::Scheduler::current().performAfterDelay(this, 0.3, [this] { m_delegate->searchDesktopFolder(); });
    }
}

void ScanProgressPane::showScanFailure() {
    IUIController* ui = GetUIController();
    const std::string key = ui ? ui->TakeScanFailure() : std::string();
    if (key.empty()) return;
    kit::Alert alert(kit::localizedString("SCAN_ENDED_EARLY_TITLE"),
                     kit::localizedString("DYD_FOUR_RECOVERY_NO_COMPETENCE_YES_BUTTON"), {}, {},
                     kit::localizedString(key));
    alert.setIcon(kit::Image::named("warning").pixmap());
    alert.beginSheetModalForWindow(m_views.window, [](int) {});
}

void ScanProgressPane::showScanProgree() {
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

double ScanProgressPane::doShowScanProgree() {
    IUIController* ui = GetUIController();
    if (!ui) return 0;
    double percent = 0;
    u64 count = 0;
    const std::string time = ui->GetScanProgress(&percent, &count);
    if (percent > 0) {
        setHomeEnabledUnlessSearching();
        m_views.stopButton->setEnabled(m_state.isCanClick != 0);
    }
    writeRemainingTime(time, ui->IsPause());
    // The found count follows what the scan has found, whether or not a refresh of the trees came
    // (a deep scan may go long between them); while the dots move they write it.
    if (!m_foundCountTimer) showFoundCount(count);
    // The bar shows that the scan moves even before the first whole percent.
    if (percent < 1.0) percent = 1.0;
    m_views.progressView->changeProgressValue(float(percent));
    return percent;
}

// --- Pause and continue ---

void ScanProgressPane::clearSelectState() {
    if (IUIController* ui = GetUIController()) ui->KXCleanOpNodeSate();
}

void ScanProgressPane::pauseButtonClick() {
    IUIController* ui = GetUIController();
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
    // The scan goes on: every tick goes (a search keeps them), before the search below marks nodes.
    if (m_state.isPause) ui->UnselectedAllNodes();
    bool searched = false;
    if (m_state.selectDesktop != 1) searched = m_delegate->clearSearch();
    m_state.isPause = m_state.isPause ? 0 : 1;
    m_state.isDeepScan = ui->IsDeepScan() ? 1 : 0;
    if (!m_state.isDeepScan || m_state.isPause) {
        m_views.segment->setEnabled(true);
    } else {
        // A running deep scan shows the list only.
        m_views.segment->setEnabled(false);
        m_views.segment->setSelectedSegment(0);
        m_delegate->segmentSelect();
    }
    // The remaining time says paused at once, and shows the time again at once on continue (the
    // running clock stops and goes on with the scan).
    {
        double percent = 0;
        u64 count = 0;
        const std::string estimate = ui->GetScanProgress(&percent, &count);
        const std::string time = smoothedRemainingTime(estimate, m_state.isPause != 0);
        if (m_state.isPause) {
            m_views.remainTimeLabel->setStringValue(kit::localizedString("DYD_FOUR_REMAININGTIME_PAUSED"));
        } else if (count != 0 || percent > 1.0) {
            showRemainingTime(time);
        }
    }
    if (m_state.isPause) {
        m_state.isCanClick = 1;
        Show({m_views.pauseButton}, false);
        Show({m_views.continueButton}, true);
        m_views.search->setEnabled(true);
        m_delegate->refashDetailPageDataWithRefashSizeAndCount(false);
        return;
    }
    // The trees' rows lose their ticks too. A search started reloads the trees on its own
    // notifications: read now, they would race with the search thread marking the nodes it shows.
    if (!searched) clearSelectState();
    if (m_state.selectDesktop != 1 && !searched) m_trees.reload(false, false);
    Show({m_views.pauseButton}, true);
    Show({m_views.continueButton}, false);
    m_views.search->setEnabled(false);
    m_views.recoveryButton->setEnabled(false);
    Show({m_views.selectFilesLabel}, false);
    Show({m_views.progressView, m_views.findFilesLabel, m_views.remainTimeLabel}, true);
    if (m_state.selectDesktop != 1) {
        kit::Scheduler::current().performAfterDelay(
            this, 0.5, [this] { m_delegate->refashDetailPageDataWithRefashSizeAndCount(true); });
    }
}

// --- Stop ---

void ScanProgressPane::stopButtonClick() {
    if (m_state.isCloseWindow) return;
    IUIController* ui = GetUIController();
    if (!ui) return;
    // The scan waits for the answer unless the user had paused it already.
    const bool userPaused = m_state.isPause != 0;
    if (!userPaused && !ui->IsPause()) ui->PauseOrResumeScan();
    kit::Alert alert(
        kit::localizedString("DYD_FOUR_SCAN_STOP_TITLE"), kit::localizedString("DYD_FOUR_SCAN_STOP_YES_BUTTON"),
        kit::localizedString("DYD_FOUR_SCAN_STOP_NO_BUTTON"), {}, kit::localizedString("DYD_FOUR_SCAN_STOP_NODE"));
    alert.setIcon(kit::Image::named("warning").pixmap());
    alert.beginSheetModalForWindow(m_views.window, [this, userPaused](int code) {
        IUIController* ui = GetUIController();
        if (code != kit::kAlertAlternateReturn) {
            clearSelectState();
            m_delegate->clearSearch();
            m_state.isPause = 0;
            // No poll gives the buttons back before the stop is asked half a second later.
            m_state.isCanClick = 0;
            m_views.search->setEnabled(false);
            Enable({m_views.pauseButton, m_views.continueButton, m_views.stopButton, m_views.homeButton,
                    m_views.recoveryButton},
                   false);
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

void ScanProgressPane::stopAction() {
    IUIController* ui = GetUIController();
    if (!ui) return;
    // Stopped with its result tree built.
    ui->StopScan(0);
    m_state.isCanClick = 0;
    m_views.continueButton->setEnabled(false);
    m_delegate->refashDetailPageDataWithRefashSizeAndCount(false);
    if (m_endScanTimer) m_endScanTimer->invalidate();
    m_endScanTimer =
        kit::Scheduler::current().scheduledTimer(kProgressSeconds, true, [this](kit::Timer&) { doEndScan(); });
}

void ScanProgressPane::doEndScan() {
    IUIController* ui = GetUIController();
    if (ui && ui->IsScanRunning()) return;
    if (m_endScanTimer) m_endScanTimer->invalidate();
    m_endScanTimer.reset();
    getScanProgress();
    stopProgressTimer();
}

// --- Deep scan after a quick one ---

void ScanProgressPane::deepSrcanButtonAction() {
    IUIController* ui = GetUIController();
    if (!ui) return;
    // The deep scan frees the quick scan's nodes. A search of them still running stops, and what it
    // has not delivered yet is dropped by the operations layer once the trees below are emptied.
    m_delegate->abandonSearch();
    clearSelectState();
    m_delegate->hideDeepScanHint();
    // The thumbnails of the grid and the cover flow stop.
    m_delegate->stopPreviewLoaders(false);
    showNoFiguresYet();
    m_state.isCanClick = 1;
    m_state.isPause = 0;
    m_state.isDeepScan = 1;
    m_delegate->clearTicks();
    ui->KXResetTreeNodeData();
    m_delegate->clearShownResult();
    // The deep scan's results are awaited: no note says the result is empty meanwhile.
    m_state.resultEnded = false;
    m_delegate->showNoValueNote();
    Enable({m_views.homeButton, m_views.pauseButton, m_views.stopButton, m_views.exportButton}, false);
    m_views.continueButton->setEnabled(true);
    m_state.selectSegmentCount = 0;
    m_delegate->showFileAreaView();
    Show({m_views.selectFilesLabel, m_views.deepScanLabel, m_views.deepScanButton}, false);
    Show({m_views.progressView, m_views.pauseButton, m_views.stopButton, m_views.findFilesLabel,
          m_views.remainTimeLabel},
         true);
    placeControlsForDeepScan();
    kit::Scheduler::current().performAfterDelay(this, 0.2, [this] { doDeepScanAction(); });
}

void ScanProgressPane::doDeepScanAction() {
    IUIController* ui = GetUIController();
    if (!ui) return;
    m_state.selectSegmentCount = 0;
    m_views.segment->setEnabled(false);
    m_views.segment->setSelectedSegment(0);
    m_delegate->segmentSelect();
    m_delegate->showFileAreaView();
    m_delegate->clearTicks();
    m_state.bSave = 0;
    ui->ResetShouldBuild();
    m_views.search->setEnabled(false);
    m_views.search->setStringValue(QString());
    m_delegate->stopPreviewLoaders(false);
    // A deep scan of the device the quick scan read. Its start frees the quick scan's nodes and empties
    // the trees' arrays: nothing shown may point at them from here on.
    const bool started = ui->DoDeepScan(notify::kNormalScanValue);
    m_delegate->clearShownResult();
    stopProgressTimer();
    if (started) scanStarted();
    kit::Scheduler::current().performAfterDelay(this, 1.0, [this] { setStopButtonCanBeUseState(); });
}

void ScanProgressPane::placeControlsForDeepScan() {
    m_views.stopButton->setFrame(MakeRect(527, 32, 18, 18));
    m_views.pauseButton->setFrame(MakeRect(497, 32, 18, 18));
    m_views.continueButton->setFrame(MakeRect(497, 32, 18, 18));
    m_views.recoveryButton->setFrame(MakeRect(562, 22, 138, 41));
    m_views.deepScanButton->setHidden(true);
    fitStatusLine(m_views.selectFilesLabel, m_views.recoveryButton->frame().origin.x);
}

void ScanProgressPane::fitStatusLine(kit::Label* line, double nextX) {
    if (!line) return;
    // The totals take the room up to the recovery button: six- and seven-digit counts are not cut.
    const kit::Rect frame = line->frame();
    const double width = nextX - kStatusLineGap - frame.origin.x;
    if (width > 0) line->setFrame(MakeRect(frame.origin.x, frame.origin.y, width, frame.size.height));
}

void ScanProgressPane::setStopButtonCanBeUseState() {
    if (m_views.stopButton) m_views.stopButton->setEnabled(true);
}

// --- Home ---

void ScanProgressPane::backButtonAction() {
    if (m_state.isCloseWindow) return;
    IUIController* ui = GetUIController();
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
    alert.beginSheetModalForWindow(m_views.window, [this](int code) {
        IUIController* ui = GetUIController();
        if (!ui) return;
        if (code != kit::kAlertAlternateReturn) {
            clearSelectState();
            stopProgressTimer();
            m_state.isPause = 0;
            Enable({m_views.homeButton, m_views.continueButton, m_views.stopButton, m_views.recoveryButton}, false);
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

void ScanProgressPane::doBackHomeAction(int flag) {
    if (flag == 1) {
        if (!m_delegate->saveScanResult()) return;
    }
    if (m_state.isBackHome) return;
    m_state.isBackHome = 1;
    IUIController* ui = GetUIController();
    for (const OpNodeData::Ptr& root : m_trees.roots(ResultTreesPane::kTypeTree))
        if (root) root->setNodeState(0);
    // The next scan or load frees what is shown: the loaders stop here.
    m_delegate->stopPreviewLoaders(false);
    // The search history is kept in the per-user overlay of "PrivateData".
    m_delegate->saveSearchHistory();
    m_delegate->stopRetryTimer();
    stopProgressTimer();
    if (m_endScanTimer) m_endScanTimer->invalidate();
    m_endScanTimer.reset();
    m_delegate->hideDeepScanHint();
    stopPreparingPoll();
    m_rows.files.clear();
    m_delegate->reloadLists();
    m_trees.forgetShownTree();
    if (ui) ui->SetViewType(0);
    showNoFiguresYet();
    m_delegate->removeObservers();
    m_views.window->orderOut();
    kit::Scheduler::current().performAfterDelay(this, 0.2, [this] { showRootWindow(); });
}

void ScanProgressPane::showRootWindow() {
    if (m_showRootWindow) m_showRootWindow();
    IUIController* ui = GetUIController();
    // False: the scan did not stop in time and the device list was not read again; the main window
    // shows the list it had.
    if (ui && !ui->RefreshDeviceInfo())
        CatchExeception::Instance()->WriteLog("the device list was not read again: the scan had not stopped\n");
}

// --- The ticked files' totals and the found count ---

void ScanProgressPane::showSelectFilesCountAndSize() {
    if (ScanAddsFiles()) return;
    int count = 0;
    u64 bytes = 0;
    if (IUIController* ui = GetUIController()) ui->GetSelectedFilesAmout(&count, &bytes);
    m_selectedFileSize = bytes;
    m_views.recoveryButton->setEnabled(count >= 1);
    m_views.selectFilesLabel->setStringValue(
        kit::localizedFormat("DYD_FOUR_SELECT_FILES", result_list::SizeText(bytes), count));
}

void ScanProgressPane::showRecoveryButton() {
    m_views.selectFilesLabel->setHidden(false);
    if (m_views.progressView) m_views.progressView->setHidden(true);
    if (m_views.findFilesLabel) m_views.findFilesLabel->setHidden(true);
    if (m_views.remainTimeLabel) m_views.remainTimeLabel->setHidden(true);
    double percent = 0;
    u64 files = 0;
    if (IUIController* ui = GetUIController()) ui->GetScanProgress(&percent, &files);
    if (percent < 1.0) percent = 1.0;
    if (m_views.progressView) m_views.progressView->changeProgressValue(float(percent));
}


void ScanProgressPane::beginShowFoundCountPoint() {
    if (m_foundCountTimer) return;
    m_foundCountStep = 0;
    m_foundCountTimer =
        kit::Scheduler::current().scheduledTimer(1.0, true, [this](kit::Timer&) { showFoundCountPoint(); });
}

void ScanProgressPane::showFoundCountPoint() {
    static const char* const kSuffixes[] = {".", "..", "...", " "};
    const QString suffix = QString::fromLatin1(kSuffixes[m_foundCountStep]);
    m_foundCountStep = m_foundCountStep < 3 ? m_foundCountStep + 1 : 0;
    getFindFilesCountWith(suffix);
}

void ScanProgressPane::stopShowFoundCountPoint() {
    getFindFilesCountWith(QStringLiteral(" "));
    if (m_foundCountTimer) m_foundCountTimer->invalidate();
    m_foundCountTimer.reset();
}

void ScanProgressPane::getFindFilesCountWith(const QString& suffix) {
    double percent = 0;
    u64 files = 0;
    if (IUIController* ui = GetUIController()) ui->GetScanProgress(&percent, &files);
    const QString text = kit::localizedFormat("DYD_FOUR_FILESFOUND", std::to_string(files));
    if (text.isEmpty() || text == QStringLiteral(" ") || !m_views.findFilesLabel) return;
    m_views.findFilesLabel->setStringValue(text + suffix);
}
