// The result window's scan controls on the scriptable controller and the fake clock: pause and
// continue, stop with its sheet and the 1.5 s wait for the end, home during and after a scan with the
// save prompt, a device list that was not read again, deep scan after quick, the progress figures, the
// end steps of a quick scan, a deep scan and an import, and the deep-scan hint with its counter.
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "ProgressFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ResourcePropertyList.h"
#include "support/TempDir.h"
#include "ui/browser/DeepScanHint.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/controls/KXProgressView.h"
#include "ui/controls/MAAttachedWindow.h"
#include "ui/kit/Localized.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/TextField.h"
#include "ui/kit/Window.h"

namespace {

using brelvox::foundation::NotificationCenter;
using brelvox::foundation::ResourcePropertyList;
using browsertest::CountOf;
using browsertest::IndexOf;
namespace notify = ui_notification;

class ScanControlsTest : public browsertest::ProgressWindowTest {};

// --- Pause and continue ---

TEST_F(ScanControlsTest, PauseShowsContinueAndOpensTheSearchContinueGivesTheScanBackItsControls) {
    Running();
    Start();
    Publish();
    window->selectOutlineListWithOpNodeData(trees.root, false);
    ASSERT_TRUE(window->layout().pauseButton->isEnabled());
    // A search shown before (an empty key would not be searched again).
    fake.DoSearchWithString("IMG", "Unheard");
    fake.StopSearch();
    fake.Calls().Clear();

    Click(window->layout().pauseButton);
    EXPECT_TRUE(fake.IsPause());
    EXPECT_EQ(window->state().isPause, 1);
    EXPECT_TRUE(window->layout().pauseButton->isHidden());
    EXPECT_FALSE(window->layout().continueButton->isHidden());
    EXPECT_TRUE(window->layout().search->isEnabled()) << "a paused result can be searched";
    EXPECT_EQ(window->state().isCanClick, 1);
    EXPECT_EQ(CountOf(Calls(), "ui:DoSearchWithString()"), 1) << "the field is emptied and searched again";

    fake.Calls().Clear();
    Click(window->layout().continueButton);
    EXPECT_FALSE(fake.IsPause());
    EXPECT_EQ(window->state().isPause, 0);
    EXPECT_FALSE(window->layout().pauseButton->isHidden());
    EXPECT_TRUE(window->layout().continueButton->isHidden());
    EXPECT_FALSE(window->layout().search->isEnabled());
    EXPECT_FALSE(window->layout().recoveryButton->isEnabled());
    EXPECT_TRUE(window->layout().selectFilesLabel->isHidden());
    EXPECT_FALSE(window->layout().progressView->isHidden());
    EXPECT_FALSE(window->layout().findFilesLabel->isHidden());
    EXPECT_FALSE(window->layout().remainTimeLabel->isHidden());
    // The list is read again half a second later, not before.
    const int before = CountOf(Calls(), "ui:GetFileNodeToArray");
    clock.advance(0.4);
    EXPECT_EQ(CountOf(Calls(), "ui:GetFileNodeToArray"), before);
    clock.advance(0.1);
    EXPECT_GT(CountOf(Calls(), "ui:GetFileNodeToArray"), before);
}

// The found count's dots: moving once 30 s have passed without a refresh of the trees, still on the
// first tick after a refresh, stopped on a tick within 3 s of one.
TEST_F(ScanControlsTest, TheFoundCountDotsMoveAfter30SecondsWithoutARefreshAndStopAfterTheNext) {
    Running();
    Start();
    Publish();
    clock.advance(1.5);
    EXPECT_FALSE(window->progress().showsFoundCountPoint());
    clock.advance(27);
    EXPECT_FALSE(window->progress().showsFoundCountPoint()) << "28.5 s since the refresh";
    clock.advance(3);
    EXPECT_TRUE(window->progress().showsFoundCountPoint()) << "30 s since the refresh";
    Publish();
    clock.advance(1.5);
    EXPECT_FALSE(window->progress().showsFoundCountPoint()) << "a refresh came";
}

TEST_F(ScanControlsTest, ContinueWithoutASearchClearsEveryTick) {
    Running();
    Start();
    Publish();
    Click(window->layout().pauseButton);
    // A search still runs: the empty search starts nothing.
    fake.DoSearchWithString("x", "Unheard");
    fake.Calls().Clear();
    Click(window->layout().continueButton);
    EXPECT_EQ(CountOf(Calls(), "ui:KXCleanOpNodeSate"), 1);
}

TEST_F(ScanControlsTest, APauseClickAfterTheEndLeavesTheScanIdleAndShowsTheEnd) {
    Running();
    Start();
    Publish();
    fake.SetScanState(false, false);  // ended, its last refresh not yet arrived
    fake.Calls().Clear();
    Click(window->layout().pauseButton);
    const auto calls = Calls();
    EXPECT_EQ(CountOf(calls, "ui:StopScan(1)"), 1);
    EXPECT_GT(IndexOf(calls, "ui:KXSetFlag(0)"), IndexOf(calls, "ui:StopScan(1)"));
    EXPECT_EQ(window->state().isPause, 0);
    EXPECT_TRUE(window->layout().pauseButton->isHidden());
    EXPECT_FALSE(window->layout().recoveryButton->isHidden());
}

// --- Stop ---

TEST_F(ScanControlsTest, StopAsksOnASheetAndYesStopsWithTheTreeBuiltThenWaitsForTheEnd) {
    Running();
    Start();
    Publish();
    fake.Calls().Clear();
    responder.alertAnswers = {kit::kAlertDefaultReturn};
    Click(window->layout().stopButton);
    ASSERT_EQ(responder.alertsAsked.size(), 1u);
    EXPECT_EQ(responder.alertsAsked[0], kit::localizedString("DYD_FOUR_SCAN_STOP_TITLE"));
    EXPECT_EQ(CountOf(Calls(), "ui:PauseOrResumeScan"), 1) << "the scan waits for the answer";
    // (Home comes back with the end of the search the stop restarted.)
    for (kit::Button* button : {window->layout().pauseButton, window->layout().continueButton,
                                window->layout().stopButton, window->layout().recoveryButton})
        EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(window->layout().search->isEnabled());
    EXPECT_EQ(CountOf(Calls(), "ui:StopScan(0)"), 0) << "stopped half a second later";
    clock.advance(0.5);
    EXPECT_EQ(CountOf(Calls(), "ui:StopScan(0)"), 1);
    EXPECT_EQ(window->state().isCanClick, 0);

    // The worker still runs: each 1.5 s poll finds it running and changes nothing.
    clock.advance(3);
    EXPECT_FALSE(window->layout().pauseButton->isHidden());
    fake.SetScanState(false, false);
    clock.advance(1.5);
    EXPECT_TRUE(window->layout().pauseButton->isHidden()) << "the end steps ran";
    EXPECT_FALSE(window->layout().recoveryButton->isHidden());
    EXPECT_TRUE(window->layout().exportButton->isEnabled());
    EXPECT_FALSE(window->progress().hasProgressTimer());
    const int polls = CountOf(Calls(), "ui:GetScanProgress");
    clock.advance(6);
    EXPECT_EQ(CountOf(Calls(), "ui:GetScanProgress"), polls) << "the wait ended with the scan";
}

TEST_F(ScanControlsTest, NoOnTheStopSheetGivesBackTheStateTheUserHad) {
    struct Case {
        const char* what;
        bool pausedByUser;
    };
    for (const Case c : {Case{"running", false}, Case{"paused by the user", true}}) {
        SCOPED_TRACE(c.what);
        Running();
        Start();
        Publish();
        if (c.pausedByUser) Click(window->layout().pauseButton);
        fake.Calls().Clear();
        responder.alertAnswers = {kit::kAlertAlternateReturn};
        Click(c.pausedByUser ? window->layout().stopButton : window->layout().stopButton);
        clock.advance(3);
        EXPECT_EQ(fake.IsPause(), c.pausedByUser);
        EXPECT_EQ(window->state().isPause, c.pausedByUser ? 1 : 0);
        EXPECT_EQ(CountOf(Calls(), "ui:PauseOrResumeScan"), c.pausedByUser ? 0 : 2);
        EXPECT_EQ(CountOf(Calls(), "ui:StopScan(0)"), 0);
        EXPECT_EQ(window->state().isCanClick, 1);
        window.reset();
    }
}

// --- Home ---

TEST_F(ScanControlsTest, HomeConfirmedDuringTheScanWaitsForItsEndThenGoesBackWithoutTheSavePrompt) {
    Running();
    Start();
    Publish();
    fake.Calls().Clear();
    responder.alertAnswers = {kit::kAlertDefaultReturn};
    window->layout().homeButton->setEnabled(true);
    Click(window->layout().homeButton);
    ASSERT_EQ(responder.alertsAsked.size(), 1u);
    EXPECT_EQ(responder.alertsAsked[0], kit::localizedString("DYD_FOUR_SCAN_BACKHOME_TITLE"));
    const auto calls = Calls();
    const int stop = IndexOf(calls, "ui:StopScan(1)");
    ASSERT_GE(stop, 0);
    EXPECT_GT(IndexOf(calls, "ui:ResetShouldBuild", stop), stop) << "the stopped scan still builds its tree";
    EXPECT_EQ(window->state().isSelectBackHome, 1);
    EXPECT_TRUE(window->window()->isVisible()) << "the window waits for the scan's end";
    clock.advance(1);
    EXPECT_EQ(homeShown, 0);

    End();
    EXPECT_FALSE(window->window()->isVisible());
    EXPECT_EQ(responder.alertsAsked.size(), 1u) << "no save prompt";
    EXPECT_EQ(homeShown, 0) << "the main window follows 0.2 s later";
    clock.advance(0.2);
    EXPECT_EQ(homeShown, 1);
    EXPECT_EQ(CountOf(Calls(), "ui:RefreshDeviceInfo"), 1);
    clock.advance(5);
    End();
    EXPECT_EQ(homeShown, 1) << "home once";
}

TEST_F(ScanControlsTest, HomeGoesBackEvenWhenTheDeviceListWasNotReadAgain) {
    Running();
    Start();
    Publish();
    fake.SetRefreshDeviceAnswer(false);
    responder.alertAnswers = {kit::kAlertDefaultReturn};
    window->layout().homeButton->setEnabled(true);
    Click(window->layout().homeButton);
    // The worker misses its last refresh: the poll sees the end.
    fake.SetScanState(false, false);
    clock.advance(1.5);
    clock.advance(0.2);
    EXPECT_EQ(homeShown, 1);
    EXPECT_EQ(CountOf(Calls(), "ui:RefreshDeviceInfo"), 1);
    EXPECT_FALSE(window->window()->isVisible());
}

TEST_F(ScanControlsTest, NoOnTheHomeSheetResumesOnlyAScanTheSheetPaused) {
    Running();
    Start();
    Publish();
    responder.alertAnswers = {kit::kAlertAlternateReturn};
    window->layout().homeButton->setEnabled(true);
    Click(window->layout().homeButton);
    EXPECT_FALSE(fake.IsPause());
    EXPECT_EQ(window->state().isSelectBackHome, 0);
    EXPECT_EQ(window->state().isCanClick, 1);
    EXPECT_TRUE(window->window()->isVisible());
}

TEST_F(ScanControlsTest, TheSavePromptLetsTheWindowGoOnlyAfterAWrittenResultOrWithoutSaving) {
    struct Case {
        const char* what;
        int answer;
        bool exportWrites;
        bool leaves;
        int exports;
    };
    const Case cases[] = {
        {"save, the export cancelled or failed", kit::kAlertDefaultReturn, false, false, 1},
        {"save, the export wrote the result", kit::kAlertDefaultReturn, true, true, 1},
        {"cancel", kit::kAlertAlternateReturn, false, false, 0},
        {"leave without saving", kit::kAlertOtherReturn, false, true, 0},
    };
    // The export's panel: cancelled, or a file in a writable folder whose save then ends well (its
    // progress window runs modally and the save's end arrives on the next turn of the loop).
    testsupport::TempDir dir;
    fake.SetSaveProgress({100, 100, 0});
    fake.SetSaveStartedHook([this](int, const std::string&) {
        QTimer::singleShot(0, [this] {
            NotificationCenter::Default().Post(notify::kQueryProgressFinish);
            clock.advance(0.5);
        });
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        homeShown = 0;
        fake.SetScanState(false, false);
        fake.SetProgress({100, 12, "00:00:00"});
        Start();
        Publish();
        responder.alertsAsked.clear();
        responder.panelsAsked.clear();
        responder.alertAnswers = {c.answer};
        if (c.exportWrites)
            responder.panelAnswers = {{kit::kPanelOKButton, {QString::fromStdString((dir / "result").string())}}};
        Click(window->layout().homeButton);
        clock.advance(0.2);
        uitest::ProcessEvents();
        EXPECT_EQ(responder.alertsAsked.size(), 1u);
        EXPECT_EQ(int(responder.panelsAsked.size()), c.exports);
        EXPECT_EQ(window->state().bSave, c.exportWrites ? 1 : 0);
        EXPECT_EQ(homeShown, c.leaves ? 1 : 0);
        EXPECT_EQ(window->window()->isVisible(), !c.leaves);
        EXPECT_EQ(window->state().isBackHome, c.leaves ? 1 : 0);
        window.reset();
    }
}

// --- Deep scan after quick ---

TEST_F(ScanControlsTest, DeepScanAfterQuickRunsOnThePreviousDeviceAndResetsTheViewToTheList) {
    fake.SetProgress({100, 12, "00:00:00"});
    fake.SetScanState(false, false);
    Start();
    Publish();
    window->layout().segment->setSelectedSegment(1);
    window->segmentSelect();
    ASSERT_TRUE(window->layout().deepScanButton->isEnabled());
    fake.Calls().Clear();
    Click(window->layout().deepScanButton);
    auto calls = Calls();
    EXPECT_EQ(CountOf(calls, "ui:KXCleanOpNodeSate"), 1);
    EXPECT_EQ(CountOf(calls, "ui:KXResetTreeNodeData"), 1);
    EXPECT_TRUE(window->layout().deepScanButton->isHidden());
    EXPECT_FALSE(window->layout().tableView->isHidden()) << "the list shows";
    EXPECT_FALSE(window->layout().exportButton->isEnabled());
    EXPECT_EQ(window->layout().findFilesLabel->stringValue(),
              kit::localizedFormat("DYD_FOUR_FILESFOUND", std::string("0")));
    EXPECT_EQ(window->layout().stopButton->frame().origin.x, 527);
    EXPECT_EQ(window->layout().pauseButton->frame().origin.x, 497);
    EXPECT_EQ(window->layout().recoveryButton->frame().origin.x, 562);
    EXPECT_EQ(CountOf(calls, "ui:DoDeepScan"), 0) << "the scan starts 0.2 s later";

    fake.SetScanState(true, false);
    clock.advance(0.2);
    calls = Calls();
    EXPECT_EQ(CountOf(calls, "ui:DoDeepScan"), 1);
    EXPECT_LT(IndexOf(calls, "ui:ResetShouldBuild"), IndexOf(calls, "ui:DoDeepScan"));
    for (const char* other : {"ui:DoScanWithData", "ui:DoDeepScanWithData", "ui:isEdiDoDeepScanWithData"})
        EXPECT_EQ(CountOf(calls, other), 0) << "no new device: " << other;
    EXPECT_EQ(window->layout().segment->selectedSegment(), 0);
    EXPECT_FALSE(window->layout().segment->isEnabled());
    EXPECT_EQ(window->selectSegmentCount(), 0);
    EXPECT_FALSE(window->layout().search->isEnabled());
    // The deep scan can be stopped, paused and left from its first moment, as a scan the wizard starts.
    for (kit::Button* button : {window->layout().stopButton, window->layout().pauseButton, window->layout().homeButton})
        EXPECT_TRUE(button->isEnabled());
    clock.advance(1.0);
    EXPECT_TRUE(window->layout().stopButton->isEnabled()) << "still usable a second later";
}

// --- Progress ---

TEST_F(ScanControlsTest, TheTimerShowsAtLeastOnePercentThePollPassesTheValueUnchanged) {
    Running(0.6, 3);
    Start();
    // A wide bar tells 0.6 % (12 points) from 1 % (20 points).
    window->window()->setFrame(kit::MakeRect(0, 0, 2000, 600));
    uitest::ProcessEvents();
    const double barWidth = window->layout().progressView->frame().size.width;
    ASSERT_EQ(barWidth, 2000);
    Publish();
    EXPECT_NEAR(window->layout().progressView->progressBar()->frame().size.width, barWidth * 0.6 / 100, 0.5);
    ASSERT_TRUE(window->progress().hasProgressTimer());
    clock.advance(1.5);
    EXPECT_NEAR(window->layout().progressView->progressBar()->frame().size.width, barWidth / 100, 0.5);
    EXPECT_NEAR(window->progress().doShowScanProgree(), 1.0, 1e-9);
    fake.SetProgress({55, 30, "00:00:10"});
    EXPECT_NEAR(window->progress().doShowScanProgree(), 55, 1e-9);
    // The timer ends with the whole.
    fake.SetProgress({100, 30, "00:00:00"});
    clock.advance(1.5);
    EXPECT_FALSE(window->progress().hasProgressTimer());
}

TEST_F(ScanControlsTest, BeforeAnyFileThePollAsksToWaitAndStartsNoTimer) {
    Running(0.5, 0, "-:-:-");
    Start();
    Publish();
    EXPECT_EQ(window->layout().findFilesLabel->stringValue(), "Please wait...");
    EXPECT_EQ(window->layout().remainTimeLabel->stringValue(), "Prepare to scan your drive");
    EXPECT_FALSE(window->progress().hasProgressTimer());
    fake.SetProgress({2, 0, "00:10:00"});
    clock.advance(1);
    Publish();
    EXPECT_EQ(window->layout().findFilesLabel->stringValue(),
              kit::localizedFormat("DYD_FOUR_FILESFOUND", std::string("0")));
}

// A scan that prepares, or reads for long before it finds a file, sends no refresh: its stop, pause and
// home buttons work from its first moment, and the window follows its figures by itself until the
// first file starts the progress timer.
TEST_F(ScanControlsTest, BeforeTheFirstFileTheControlsWorkAndTheWindowFollowsTheFigures) {
    struct Case {
        const char* what;
        int scanType;  // 1 quick, 0 deep
    };
    for (const Case c : {Case{"quick", 1}, Case{"deep", 0}}) {
        SCOPED_TRACE(c.what);
        fake.SetDeepScan(c.scanType == 0);
        Running(0, 0, "-:-:-");
        Start(c.scanType);
        for (kit::Button* button :
             {window->layout().stopButton, window->layout().pauseButton, window->layout().homeButton})
            EXPECT_TRUE(button->isEnabled()) << "before any refresh";
        clock.advance(1.5);
        EXPECT_EQ(window->layout().findFilesLabel->stringValue(), "Please wait...");
        EXPECT_EQ(window->layout().remainTimeLabel->stringValue(), "Prepare to scan your drive");
        // Past the first percent without a file: the figures and the bar show how far it is.
        fake.SetProgress({30, 0, "00:02:00"});
        clock.advance(1.5);
        EXPECT_EQ(window->layout().findFilesLabel->stringValue(),
                  kit::localizedFormat("DYD_FOUR_FILESFOUND", std::string("0")));
        EXPECT_EQ(window->layout().remainTimeLabel->stringValue(),
                  kit::localizedFormat("DYD_FOUR_REMAININGTIME", std::string("00:02:00")));
        EXPECT_GT(window->layout().progressView->progressBar()->frame().size.width, 0);
        EXPECT_FALSE(window->progress().hasProgressTimer());
        // The first file: the progress timer takes over and the window's own poll ends.
        fake.SetProgress({35, 2, "00:01:50"});
        clock.advance(1.5);
        ASSERT_TRUE(window->progress().hasProgressTimer());
        fake.Calls().Clear();
        clock.advance(3);
        EXPECT_EQ(CountOf(Calls(), "ui:GetScanProgress"), 2) << "the progress timer's two polls, no more";
        window.reset();
    }
}

// Stop works while the scan still prepares: asked through its sheet, the stop builds the tree, and the
// window's own poll neither gives the buttons back meanwhile nor outlives the scan.
TEST_F(ScanControlsTest, StopWhileTheScanPreparesStopsItAndThePollEndsWithTheScan) {
    Running(0, 0, "-:-:-");
    Start();
    responder.alertAnswers = {kit::kAlertDefaultReturn};
    Click(window->layout().stopButton);
    ASSERT_EQ(responder.alertsAsked.size(), 1u);
    clock.advance(0.4);
    for (kit::Button* button : {window->layout().stopButton, window->layout().pauseButton, window->layout().homeButton})
        EXPECT_FALSE(button->isEnabled()) << "a poll between the answer and the stop gives nothing back";
    clock.advance(0.1);
    EXPECT_EQ(CountOf(Calls(), "ui:StopScan(0)"), 1);
    fake.SetScanState(false, false);
    clock.advance(1.5);
    EXPECT_FALSE(window->layout().recoveryButton->isHidden()) << "the end steps ran";
    const int polls = CountOf(Calls(), "ui:GetScanProgress");
    clock.advance(6);
    EXPECT_EQ(CountOf(Calls(), "ui:GetScanProgress"), polls) << "nothing polls the ended scan";
}

// Home while the scan prepares asks, stops it and goes back once it ended.
TEST_F(ScanControlsTest, HomeWhileTheScanPreparesGoesBackOnceTheScanEnded) {
    Running(0, 0, "-:-:-");
    Start();
    ASSERT_TRUE(window->layout().homeButton->isEnabled());
    responder.alertAnswers = {kit::kAlertDefaultReturn};
    Click(window->layout().homeButton);
    ASSERT_EQ(responder.alertsAsked.size(), 1u);
    EXPECT_EQ(responder.alertsAsked[0], kit::localizedString("DYD_FOUR_SCAN_BACKHOME_TITLE"));
    EXPECT_EQ(CountOf(Calls(), "ui:StopScan(1)"), 1);
    EXPECT_FALSE(window->layout().homeButton->isEnabled());
    fake.SetScanState(false, false);
    clock.advance(1.5);
    clock.advance(0.2);
    EXPECT_EQ(homeShown, 1);
}

TEST_F(ScanControlsTest, TheRemainingTimeChangesAtMostOnceASecondHoweverOftenUpdatesArrive) {
    Running(10, 5, "00:09:00");
    Start();
    Publish();
    std::vector<QString> shown{window->layout().remainTimeLabel->stringValue()};
    double last = kit::Scheduler::current().now();
    std::vector<double> changes{last};
    // Refreshes every 0.1 s and the 1.5 s timer, with a new time at each.
    for (int step = 1; step <= 60; ++step) {
        fake.SetProgress({10.0 + step * 0.1, u64(5 + step), "00:08:" + std::to_string(10 + step)});
        clock.advance(0.1);
        Publish();
        const QString now = window->layout().remainTimeLabel->stringValue();
        if (now != shown.back()) {
            shown.push_back(now);
            changes.push_back(kit::Scheduler::current().now());
        }
    }
    ASSERT_GE(shown.size(), 5u) << "the time does move";
    // The clock is read in whole seconds: never two changes within one.
    for (size_t i = 1; i < changes.size(); ++i)
        EXPECT_GT(std::floor(changes[i] + 1e-9), std::floor(changes[i - 1] + 1e-9)) << i;
    EXPECT_LE(shown.size(), size_t(std::ceil(changes.back() - changes.front())) + 1);
    // The found count follows every refresh.
    EXPECT_EQ(window->layout().findFilesLabel->stringValue(),
              kit::localizedFormat("DYD_FOUR_FILESFOUND", std::string("65")));
}

// The remaining time in seconds as the label shows it, -1 for anything else.
double ShownRemainingSeconds(KXDeletailWindowController& window) {
    const QString prefix = kit::localizedFormat("DYD_FOUR_REMAININGTIME", std::string());
    const QString text = window.layout().remainTimeLabel->stringValue();
    if (!text.startsWith(prefix)) return -1;
    const QStringList parts = text.mid(prefix.size()).split(QLatin1Char(':'));
    if (parts.size() != 3) return -1;
    return parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble();
}

std::string RemainingText(double seconds) {
    const long long whole = std::llround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

// The scan's estimate jumps (it halves here, as its factors below a quarter and a half make it do):
// the label spreads the jump over the last minute of running, never going up, and a pause shows
// "paused" and stops the clock, so ten minutes paused cost no remaining time.
TEST_F(ScanControlsTest, TheRemainingTimeSpreadsAJumpOverAMinuteAndSaysPausedWithItsClockStopped) {
    Running(30, 5, "00:10:00");
    Start();
    Publish();
    EXPECT_EQ(ShownRemainingSeconds(*window), 600);
    // The progress timer reads the estimate every 1.5 s.
    double estimate = 600;
    auto Tick = [&] {
        fake.SetProgress({30, 5, RemainingText(estimate)});
        clock.advance(ScanProgressPane::kProgressSeconds);
    };
    // A minute of estimates that agree with the clock: the label shows them.
    for (int i = 0; i < 40; ++i) {
        estimate -= 1.5;
        Tick();
        ASSERT_NEAR(ShownRemainingSeconds(*window), estimate, 1) << i;
    }
    // The estimate halves: the label moves a small part of the jump at each tick, and within a minute
    // and a tick it shows the estimate again.
    const double jump = estimate / 2;
    estimate -= jump;
    double shown = ShownRemainingSeconds(*window);
    for (int i = 0; i < 42; ++i) {
        Tick();
        const double now = ShownRemainingSeconds(*window);
        EXPECT_LE(now, shown + 1) << "never up, tick " << i;
        EXPECT_LT(shown - now, 1.5 + jump / 10) << "no jump, tick " << i;
        if (i == 0) EXPECT_GT(now, estimate + jump * 0.8) << "the first tick after the jump";
        shown = now;
        estimate -= 1.5;
    }
    estimate += 1.5;
    EXPECT_NEAR(ShownRemainingSeconds(*window), estimate, 1);

    // Paused: the label says so at once and through ten minutes of ticks, whatever the scan's
    // estimate says meanwhile.
    Click(window->layout().pauseButton);
    const QString paused = kit::localizedString("DYD_FOUR_REMAININGTIME_PAUSED");
    EXPECT_FALSE(paused.isEmpty());
    EXPECT_EQ(window->layout().remainTimeLabel->stringValue(), paused);
    for (int i = 0; i < 400; ++i) {
        fake.SetProgress({30, 5, "00:00:05"});
        clock.advance(ScanProgressPane::kProgressSeconds);
        ASSERT_EQ(window->layout().remainTimeLabel->stringValue(), paused) << i;
    }
    // Continued: the time shown is the time left before the pause.
    fake.SetProgress({30, 5, RemainingText(estimate)});
    Click(window->layout().continueButton);
    EXPECT_NEAR(ShownRemainingSeconds(*window), estimate, 1);
    estimate -= 1.5;
    Tick();
    EXPECT_NEAR(ShownRemainingSeconds(*window), estimate, 1);
}

// --- The end of a scan ---

TEST_F(ScanControlsTest, TheEndStepsRunInOrderForAQuickScanADeepScanAndAnImport) {
    struct Case {
        const char* what;
        int scanType;
        bool import;
        bool deepOffered;
    };
    const Case cases[] = {
        {"quick", 1, false, true},
        {"deep", 2, false, false},
        {"import", 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(ResourcePropertyList::PrivateData().OverlayPath());
        Running(50, 4);
        if (c.import) {
            window = std::make_unique<KXDeletailWindowController>();
            window->setShowRootWindowHook([this] { ++homeShown; });
            window->getImportData("/saved/result.Brelvox");
            fake.SetDeepScan(false);
        } else {
            Start(c.scanType);
        }
        Publish();
        window->layout().typeButton->click();
        fake.SetProgress({100, 4, "00:00:00"});
        fake.Calls().Clear();
        End();
        const auto calls = Calls();
        // b: the path tree is completed while the type tab shows, then the type view comes back.
        const int toPath = IndexOf(calls, "ui:SetViewType(0)");
        const int refresh = IndexOf(calls, "ui:RefreshData", toPath);
        const int read = IndexOf(calls, "ui:GetScanTreeNodeData(keep)", refresh);
        const int back = IndexOf(calls, "ui:SetViewType(1)", read);
        EXPECT_TRUE(toPath >= 0 && refresh > toPath && read > refresh && back > read);
        // d after b; i (the totals) after d.
        const int deep = IndexOf(calls, "ui:IsDeepScan", back);
        const int totals = IndexOf(calls, "ui:GetScanFileSize", deep);
        EXPECT_TRUE(deep > back && totals > deep);
        // c: progress controls hidden, the result's shown.
        for (QWidget* hidden : std::initializer_list<QWidget*>{
                 window->layout().progressView, window->layout().pauseButton, window->layout().stopButton,
                 window->layout().continueButton, window->layout().findFilesLabel, window->layout().remainTimeLabel})
            EXPECT_TRUE(hidden->isHidden());
        EXPECT_FALSE(window->layout().recoveryButton->isHidden());
        EXPECT_FALSE(window->layout().selectFilesLabel->isHidden());
        EXPECT_TRUE(window->layout().search->isEnabled());
        EXPECT_TRUE(window->layout().segment->isEnabled());
        EXPECT_TRUE(window->layout().exportButton->isEnabled());
        // e: the deep scan and its hint after a quick scan only.
        EXPECT_EQ(window->layout().deepScanButton->isEnabled(), c.deepOffered);
        EXPECT_EQ(window->hint().attachedWindow() != nullptr, c.deepOffered);
        // f and 7.
        EXPECT_EQ(window->state().isCanClick, 1);
        EXPECT_TRUE(window->layout().homeButton->isEnabled());
        // i.
        EXPECT_EQ(window->layout().selectFilesLabel->stringValue().isEmpty(), false);
        EXPECT_FALSE(window->progress().hasProgressTimer());
        window.reset();
    }
}

// A scan that ends with a failure the operations layer names: an alert on the window tells it (its
// text the failure's), once, with the results of what was found shown all the same. A scan without one
// shows no alert.
TEST_F(ScanControlsTest, AScanThatEndsWithAFailureSaysSoOnceOverItsResults) {
    for (const char* failure : {"SCAN_SOURCE_CHANGED_SIZE", "SCAN_NO_MASTER_FILE_TABLE", ""}) {
        SCOPED_TRACE(failure);
        responder.alertsAsked.clear();
        responder.alertAnswers = {kit::kAlertDefaultReturn};
        Running(50, 4);
        Start();
        Publish();
        fake.SetScanFailure(failure);
        End();
        clock.advance(1.5);
        Publish();
        if (*failure) {
            ASSERT_EQ(responder.alertsAsked.size(), 1u);
            EXPECT_EQ(responder.alertsAsked[0], kit::localizedString("SCAN_ENDED_EARLY_TITLE"));
            EXPECT_EQ(responder.alertDetails.back(), kit::localizedString(failure));
        } else {
            EXPECT_TRUE(responder.alertsAsked.empty());
        }
        EXPECT_FALSE(window->layout().recoveryButton->isHidden()) << "the results are shown";
        window.reset();
    }
}

TEST_F(ScanControlsTest, TheDesktopsEndSearchesForItsFolderAFractionLater) {
    Running(50, 4);
    Start(1, 1);
    fake.SetProgress({100, 4, "00:00:00"});
    fake.Calls().Clear();
    End();
    EXPECT_EQ(CountOf(Calls(), "ui:DoSearchWithString(Desktop)"), 0);
    clock.advance(0.3);
    EXPECT_EQ(CountOf(Calls(), "ui:DoSearchWithString(Desktop)"), 1);
}

TEST_F(ScanControlsTest, TheDesktopsPauseAndContinueNeitherSearchNorReloadAndContinueClearsTheTicks) {
    Running(50, 4);
    Start(1, 1);
    Publish();
    window->selectOutlineListWithOpNodeData(trees.root, false);
    fake.Calls().Clear();
    Click(window->layout().pauseButton);
    EXPECT_EQ(window->state().isPause, 1);
    Click(window->layout().continueButton);
    clock.advance(1);
    const auto calls = Calls();
    EXPECT_EQ(CountOf(calls, "ui:DoSearchWithString()"), 0);
    EXPECT_EQ(CountOf(calls, "ui:KXCleanOpNodeSate"), 1) << "no search ran, so the ticks are cleared here";
    EXPECT_EQ(CountOf(calls, "ui:GetFileNodeToArray"), 1) << "read on the pause only, not again after the continue";
}

// --- The deep-scan hint ---

TEST_F(ScanControlsTest, TheHintShowsAfterTheFirstTwoQuickScansForEightSecondsAndCountsInTheUsersOverlay) {
    ResourcePropertyList& list = ResourcePropertyList::PrivateData();
    std::filesystem::remove(list.OverlayPath());
    QFile resource(QString::fromStdString(list.ResourcePath()));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const QByteArray shipped = resource.readAll();
    resource.close();

    for (int scan = 1; scan <= 3; ++scan) {
        SCOPED_TRACE(scan);
        Running(50, 4);
        Start();
        Publish();
        End();
        MAAttachedWindow* hint = window->hint().attachedWindow();
        if (scan <= 2) {
            ASSERT_TRUE(hint);
            EXPECT_EQ(hint->attachedToWindow(), window->window());
            EXPECT_EQ(hint->point().x, 80);
            EXPECT_EQ(hint->point().y, 400);
            EXPECT_EQ(hint->side(), MAAttachedWindow::kBelowExtendingRight);
            EXPECT_EQ(hint->distance(), 10);
            const auto& children = window->window()->childWindows();
            EXPECT_NE(std::find(children.begin(), children.end(), hint), children.end());
            // Another refresh after the end offers nothing more.
            Publish();
            EXPECT_EQ(window->hint().attachedWindow(), hint);
            clock.advance(7.9);
            EXPECT_TRUE(window->hint().attachedWindow());
            clock.advance(0.1);
            EXPECT_FALSE(window->hint().attachedWindow());
            EXPECT_EQ(window->hint().isClodePopView(), 1);
            EXPECT_TRUE(window->window()->childWindows().empty());
        } else {
            EXPECT_FALSE(hint);
        }
        EXPECT_EQ(list.GetString("IsFristTime").value_or(""), std::to_string(std::min(scan, 2)));
        window.reset();
    }
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    EXPECT_EQ(resource.readAll(), shipped) << "the application's resources stay as shipped";
}

TEST_F(ScanControlsTest, TheHintsCloseButtonTakesItDownAndASecondCallChangesNothing) {
    std::filesystem::remove(ResourcePropertyList::PrivateData().OverlayPath());
    Running(50, 4);
    Start();
    Publish();
    End();
    ASSERT_TRUE(window->hint().attachedWindow());
    window->hint().popupViewHidden();
    EXPECT_FALSE(window->hint().attachedWindow());
    window->hint().popupViewHidden();
    clock.advance(8);
    EXPECT_FALSE(window->hint().attachedWindow());
    EXPECT_EQ(window->hint().isClodePopView(), 1);
}

}  // namespace
