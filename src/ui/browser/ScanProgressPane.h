// The result window's control bar while a scan runs and after: the progress poll with what changes
// when the scan ends, the 1.5 s progress timer, the found count and its dots, the ticked files' totals,
// pause and continue, stop, a deep scan after a quick one, and the way back to the main window with its
// save prompt. The window's layout builds the bar's views; the pane drives them and tells the window,
// through its delegate, what the rest of the window does about them.
#pragma once

#include <QString>
#include <deque>
#include <utility>
#include <functional>
#include <memory>
#include <string>

#include "engine/Common/SearcherTypes.h"

class KXProgressView;
class ResultTreesPane;
struct ResultRows;
struct ResultWindowState;
namespace kit {
class Button;
class Label;
class SearchField;
class SegmentedControl;
class Timer;
class Window;
}  // namespace kit

class ScanProgressPane {
public:
    static constexpr double kProgressSeconds = 1.5;

    // What the pane drives, built by the window's layout: the window (the alerts' parent), the view
    // switch and the search field it turns on and off, and the control bar.
    struct Views {
        kit::Window* window = nullptr;
        kit::SegmentedControl* segment = nullptr;
        kit::SearchField* search = nullptr;
        KXProgressView* progressView = nullptr;
        kit::Label* selectFilesLabel = nullptr;
        kit::Label* findFilesLabel = nullptr;
        kit::Label* remainTimeLabel = nullptr;
        kit::Label* deepScanLabel = nullptr;
        kit::Button* pauseButton = nullptr;
        kit::Button* continueButton = nullptr;
        kit::Button* stopButton = nullptr;
        kit::Button* recoveryButton = nullptr;
        kit::Button* deepScanButton = nullptr;
        kit::Button* homeButton = nullptr;
        kit::Button* exportButton = nullptr;
    };

    // What the scan's controls tell the window.
    class Delegate {
    public:
        // --- The file area ---
        // The preview loaders stop (waitForReads: and their reads in flight end).
        virtual void stopPreviewLoaders(bool waitForReads) = 0;
        // The rows read again for the chosen node (and the ticked totals with refreshSizeAndCount).
        virtual void refashDetailPageDataWithRefashSizeAndCount(bool refreshSizeAndCount) = 0;
        // The view chosen by the view switch is shown (the switch was set).
        virtual void segmentSelect() = 0;
        virtual void showFileAreaView() = 0;
        // The result shown is about to be freed (a deep scan over it).
        virtual void clearShownResult() = 0;
        virtual void showNoValueNote() = 0;
        // Every tick goes; the lists read the (emptied) rows again.
        virtual void clearTicks() = 0;
        virtual void reloadLists() = 0;
        // The cover flow's pictures made during the scan are dropped.
        virtual void freeCoverFlowCache() = 0;
        // --- The scan's end, a deep scan, the way home ---
        // The status line says what the scan found in all.
        virtual void setFoundAllFiles() = 0;
        virtual void offerDeepScanHint() = 0;
        virtual void hideDeepScanHint() = 0;
        // A search still running is given up; the search is cleared (true: a search started again);
        // the Desktop pseudo-volume's result is searched for its folder; the recent searches kept.
        virtual void abandonSearch() = 0;
        virtual bool clearSearch() = 0;
        virtual void searchDesktopFolder() = 0;
        virtual void saveSearchHistory() = 0;
        // The save prompt: false when the user stays.
        virtual bool saveScanResult() = 0;
        // A confirmed close, now that the scan has stopped.
        virtual void finishClose() = 0;
        // Going home: no start is tried again, no notification comes.
        virtual void stopRetryTimer() = 0;
        virtual void removeObservers() = 0;

    protected:
        ~Delegate() = default;
    };

    ScanProgressPane(ResultWindowState& state, ResultRows& rows, ResultTreesPane& trees);
    ~ScanProgressPane();
    ScanProgressPane(const ScanProgressPane&) = delete;
    ScanProgressPane& operator=(const ScanProgressPane&) = delete;

    // Takes the views and the delegate (once the layout has built the control bar).
    void bind(const Views& views, Delegate* delegate);

    // --- Progress ---
    // The poll: figures, the progress timer while files come, and the end steps once the scan stopped.
    void getScanProgress();
    // The progress timer's tick: the figures, and the found count's dots while no refresh has come for
    // 30 s; the timer stops at 100 %.
    void showScanProgree();
    double doShowScanProgree();
    // The trees were refreshed now (the dots stop on the next tick within 3 s).
    void treesRefreshed();
    void showRemainingTime(const std::string& time);
    // The smoothing window of the remaining time: the scan's estimates of the last minute it ran.
    static constexpr double kRemainingWindowSeconds = 60;
    // Takes the scan's estimate now ("-:-:-" when it has none) and gives the remaining time to show:
    // the mean of the estimates of the last minute of running, each less the running time since it
    // was given, so one jump of the estimate spreads over a minute ("-:-:-" when there are none). The
    // running clock stops while the scan is paused, and a paused scan gives no estimate.
    std::string smoothedRemainingTime(const std::string& estimate, bool paused);
    // The smoothing starts over (a new scan, a deep scan, the way home).
    void forgetRemainingTimes();
    // The pause, continue and stop buttons where a deep scan has them; no deep-scan button.
    void placeControlsForDeepScan();
    // The status line reaches to kStatusLineGap before nextX (the recovery button's left edge).
    static constexpr double kStatusLineGap = 10;
    static void fitStatusLine(kit::Label* line, double nextX);
    void setStopButtonCanBeUseState();
    // The progress and end-wait timers stop.
    void stopScanTimers();
    void stopEndWait();
    // A scan began: its controls work at once, and the pane polls its figures until the progress
    // timer takes over (its first file) or it ends.
    void scanStarted();
    bool hasProgressTimer() const { return m_getPorTimer != nullptr; }

    // --- The ticked files' totals and the found count ---
    void showSelectFilesCountAndSize();
    // The totals' label in place of the progress (a tick was made).
    void showRecoveryButton();
    u64 selectedFileSize() const { return m_selectedFileSize; }
    void beginShowFoundCountPoint();
    void showFoundCountPoint();
    void stopShowFoundCountPoint();
    bool showsFoundCountPoint() const { return m_foundCountTimer != nullptr; }
    void getFindFilesCountWith(const QString& suffix);

    // --- The controls ---
    void clearSelectState();
    void pauseButtonClick();
    void stopButtonClick();
    void deepSrcanButtonAction();
    void doDeepScanAction();
    void backButtonAction();
    // Back to the main window (flag 1: with the save prompt).
    void doBackHomeAction(int flag);
    // Shows the main window again (the program's wizard); RefreshDeviceInfo follows.
    void setShowRootWindowHook(std::function<void()> hook) { m_showRootWindow = std::move(hook); }

private:
    void endOfScan();
    // An alert on the window when the scan ended with a failure the operations layer names.
    void showScanFailure();
    void pollWhilePreparing();
    void stopPreparingPoll();
    void stopAction();
    void doEndScan();
    void showRootWindow();
    // No files found yet, no time left known, the bar empty (a deep scan starts, the window goes home).
    void showNoFiguresYet();
    // "Files found" with the count.
    void showFoundCount(u64 count);
    void setHomeEnabledUnlessSearching();
    void stopProgressTimer();
    bool writesTimeNow();
    // Writes the remaining time for the scan's estimate (smoothed, or paused) when the once-a-second
    // limit allows it.
    void writeRemainingTime(const std::string& estimate, bool paused);

    ResultWindowState& m_state;
    ResultRows& m_rows;
    ResultTreesPane& m_trees;
    Views m_views;
    Delegate* m_delegate = nullptr;
    std::shared_ptr<kit::Timer> m_getPorTimer;
    std::shared_ptr<kit::Timer> m_preparingTimer;
    std::shared_ptr<kit::Timer> m_endScanTimer;
    std::shared_ptr<kit::Timer> m_foundCountTimer;
    // The found count's dots, 0 to 3.
    int m_foundCountStep = 0;
    long long m_lastUpdateTime = -1;  // none written yet
    double m_oldData = -1;            // when the trees were last refreshed (scheduler seconds); none yet
    u64 m_selectedFileSize = 0;
    // The estimates of the last minute of running: (running seconds, remaining seconds).
    std::deque<std::pair<double, double>> m_remainingSamples;
    double m_runningSeconds = 0;    // the scan's running time as the pane saw it
    double m_lastSampleTime = -1;   // scheduler time of the last estimate; none yet
    bool m_lastSamplePaused = false;
    std::function<void()> m_showRootWindow;
};
