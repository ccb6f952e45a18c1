// The result window's control bar while a scan runs and after: the progress poll with what changes
// when the scan ends, the 1.5 s progress timer, the found count and its dots, the ticked files' totals,
// pause and continue, stop, a deep scan after a quick one, and the way back to the main window with its
// save prompt. The bar's views are the window's (its layout builds them); the pane drives them.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "engine/Common/SearcherTypes.h"

class KXDeletailWindowController;
struct ResultRows;
struct ResultWindowState;
namespace kit {
class Label;
class Timer;
}

class ScanProgressPane {
public:
    static constexpr double kProgressSeconds = 1.5;

    ScanProgressPane(KXDeletailWindowController& window, ResultWindowState& state, ResultRows& rows);
    ~ScanProgressPane();
    ScanProgressPane(const ScanProgressPane&) = delete;
    ScanProgressPane& operator=(const ScanProgressPane&) = delete;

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

    KXDeletailWindowController& m_window;
    ResultWindowState& m_state;
    ResultRows& m_rows;
    std::shared_ptr<kit::Timer> m_getPorTimer;
    std::shared_ptr<kit::Timer> m_preparingTimer;
    std::shared_ptr<kit::Timer> m_endScanTimer;
    std::shared_ptr<kit::Timer> m_foundCountTimer;
    // The found count's dots, 0 to 3.
    int m_foundCountStep = 0;
    long long m_lastUpdateTime = -1;  // none written yet
    double m_oldData = -1;            // when the trees were last refreshed (scheduler seconds); none yet
    u64 m_selectedFileSize = 0;
    std::function<void()> m_showRootWindow;
};
