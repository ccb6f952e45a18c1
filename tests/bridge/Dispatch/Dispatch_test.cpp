// Workers, poll threads and the scan's refresh hook: what reaches the windows, when, and on which
// thread the result-tree arrays are rebuilt.
#include "bridge/Dispatch/Dispatch.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "bridge/Dispatch/ResultTreeArrays.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/Locks.h"
#include "engine/Common/ResultTreeLock.h"
#include "support/FakeWindowSide.h"

namespace {

using std::chrono::milliseconds;
using testsupport::FakeWindowSide;
using ui_notification::kNormalScanValue;

// An operation whose flags the test sets.
class ScriptedOperation : public KXUIOperation {
public:
    // Progress updates are ignored; the tests drive the operation only through SetStatus and
    // SetNeedUIUpdate.
    int UpdateProgress(_PROGRESS_INFO*) override { return 0; }
};

// Result-tree arrays that record where and when they are rebuilt.
class RecordingArrays : public IResultTreeArrays {
public:
    // Installs itself as the current session's arrays and detaches in the destructor, so the
    // session never keeps it past its scope.
    explicit RecordingArrays(FakeWindowSide& window) : m_window(window) { ScanSession::Current().SetArrays(this); }
    ~RecordingArrays() override { ScanSession::Current().SetArrays(nullptr); }
    // onMainThread and lockHeld only ever go from true to false: one rebuild off the constructing
    // thread, or without owning g_lockerAddData, clears them for good. deliveredBefore records the
    // delivered count at rebuild time, so {0, 1, 2, 3} shows that each rebuild ran just before its
    // own delivery.
    void RebuildForRefresh(int force) override {
        rebuilds.push_back(force);
        onMainThread = onMainThread && std::this_thread::get_id() == m_main;
        lockHeld = lockHeld && g_lockerAddData.Owner() == std::this_thread::get_id();
        // Every rebuild comes before the delivery it prepares.
        deliveredBefore.push_back(m_window.Count(kNormalScanValue));
    }
    void Reset() override { ++resets; }

    std::vector<int> rebuilds;
    std::vector<size_t> deliveredBefore;
    bool onMainThread = true;
    bool lockHeld = true;
    int resets = 0;

private:
    FakeWindowSide& m_window;
    std::thread::id m_main = std::this_thread::get_id();
};

// The worker spins until it is released and then goes idle. Pumping for 200 ms while it runs with
// no flag raised gives no post. After release exactly one post arrives, and a further 100 ms after
// the join adds none.
TEST(Dispatch, APollThreadPostsOnceWhenNothingAskedForARefresh) {
    FakeWindowSide window;
    ScriptedOperation op;
    op.SetStatus(OP_RUNNING);
    int posts = 0;
    window.Centre().AddObserver(&op, "Poll", nullptr, [&](const auto&) { ++posts; });
    std::atomic<bool> release{false};
    auto worker = dispatch::DoOperation(
        [&] {
            while (!release.load()) std::this_thread::sleep_for(milliseconds(1));
            op.SetStatus(OP_IDLE);
        },
        &op, "Poll", true);
    ASSERT_TRUE(worker);
    // An always-false predicate simply pumps the window for the full 200 ms.
    window.RunUntil([] { return false; }, milliseconds(200));
    EXPECT_EQ(posts, 0);
    release = true;
    ASSERT_TRUE(window.RunUntil([&] { return posts == 1; }));
    ASSERT_TRUE(window.RunUntil([&] { return WorkerRegistry::Instance().RunningCount() == 0; }));
    WorkerRegistry::Instance().JoinReturned();
    window.RunUntil([] { return false; }, milliseconds(100));
    EXPECT_EQ(posts, 1) << "exactly once, after the operation exited";
    window.Centre().RemoveObserver(&op);
}

// Each raised flag gives one post, and the poll clears the flag back to 0. Once the operation
// exits, a poll that has already posted sends no closing post, so the total stays at 2.
TEST(Dispatch, APollThreadPostsForEachRaisedFlagOnlyWhileTheTreeIsFinished) {
    FakeWindowSide window;
    ScriptedOperation op;
    op.SetStatus(OP_RUNNING);
    int posts = 0;
    window.Centre().AddObserver(&op, "Poll", nullptr, [&](const auto&) { ++posts; });
    std::thread poll([&] { dispatch::QueryStatusAndUpdateUI(op, "Poll"); });
    op.SetNeedUIUpdate(1);
    ASSERT_TRUE(window.RunUntil([&] { return posts == 1; }));
    EXPECT_EQ(op.IsNeedUIUpdate(), 0u) << "cleared by the poll";
    op.SetNeedUIUpdate(1);
    ASSERT_TRUE(window.RunUntil([&] { return posts == 2; }));
    op.SetStatus(OP_EXITED);
    // Waits until no thread sleeps on the window's fake clock before joining the poll thread.
    ASSERT_TRUE(window.RunUntil([&] { return window.Clock()->Sleepers() == 0; }));
    poll.join();
    window.Pump();
    EXPECT_EQ(posts, 2) << "something was posted: no closing post";
    window.Centre().RemoveObserver(&op);
}

// Two polls watch one operation. The single raised flag is taken by one of them, so
// "NormalScranValue" and "QueryProgressInfo" appear once between them. After going idle,
// QueryProgressFinish comes exactly once and last.
TEST(Dispatch, SaveAndLoadPollsEndWithTheirFinishNotification) {
    FakeWindowSide window;
    ScriptedOperation op;
    op.SetStatus(OP_RUNNING);
    std::vector<std::string> seen;
    window.Centre().AddObserver(&op, "", nullptr, [&](const brelvox::foundation::Notification& n) { seen.push_back(n.name); });
    std::thread load([&] { dispatch::QueryUpdateUI(op, "NormalScranValue"); });
    std::thread older([&] { dispatch::QuerySaveOrRestoreProgress(op); });
    op.SetNeedUIUpdate(1);
    ASSERT_TRUE(window.RunUntil([&] { return !seen.empty(); }));
    op.SetStatus(OP_IDLE);
    // Frees the threads waiting on the fake clock so that both polls can see OP_IDLE and return
    // before the joins.
    window.Clock()->Release();
    load.join();
    older.join();
    window.Pump();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "QueryProgressFinish");
    // The flag went to one of the two polls; the other posted nothing for it.
    const auto count = [&](const std::string& name) { return std::count(seen.begin(), seen.end(), name); };
    EXPECT_EQ(count("NormalScranValue") + count("QueryProgressInfo"), 1);
    EXPECT_EQ(count("QueryProgressFinish"), 1);
    window.Centre().RemoveObserver(&op);
}

// The worker reads its own thread attributes, and its stack must be at least kWorkerStackBytes.
// After JoinAll the worker has returned and the registry holds no entries.
TEST(Dispatch, WorkersHaveTwoMebibyteStacksAndAreJoined) {
    size_t stack = 0;
    auto worker = WorkerRegistry::Instance().Start("stack", [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(worker);
    WorkerRegistry::Instance().JoinAll();
    EXPECT_TRUE(worker->HasReturned());
    EXPECT_GE(stack, WorkerRegistry::kWorkerStackBytes);
    EXPECT_EQ(WorkerRegistry::Instance().Count(), 0u);
}

// Two unforced calls at 0 ms deliver one refresh. At 1900 ms a call is dropped, and the drop does
// not restart the window: at 2000 ms, just 100 ms later, the next call goes through. Forced calls
// bypass the throttle and each is delivered, but only on the next pump. ResetClock lets an
// unforced call through at once.
TEST(Dispatch, TheRefreshHookPostsAtMostOncePerTwoSecondsUnlessForced) {
    FakeWindowSide window;
    RecordingArrays arrays(window);
    ScanSession::Current().Scan().Refresh().Notify(0);
    ScanSession::Current().Scan().Refresh().Notify(0);
    window.Pump();
    EXPECT_EQ(window.Count(kNormalScanValue), 1u);
    window.Clock()->Advance(milliseconds(1900));
    ScanSession::Current().Scan().Refresh().Notify(0);
    window.Pump();
    EXPECT_EQ(window.Count(kNormalScanValue), 1u) << "1.9 s after the last one";
    window.Clock()->Advance(milliseconds(100));
    ScanSession::Current().Scan().Refresh().Notify(0);
    window.Pump();
    EXPECT_EQ(window.Count(kNormalScanValue), 2u);
    ScanSession::Current().Scan().Refresh().Notify(1);
    ScanSession::Current().Scan().Refresh().Notify(1);
    EXPECT_EQ(window.Count(kNormalScanValue), 2u) << "queued, never delivered inside the call";
    window.Pump();
    EXPECT_EQ(window.Count(kNormalScanValue), 4u);
    EXPECT_EQ(arrays.rebuilds, (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(arrays.deliveredBefore, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_TRUE(arrays.onMainThread);
    EXPECT_TRUE(arrays.lockHeld);
    ScanSession::Current().Scan().Refresh().ResetClock();
    ScanSession::Current().Scan().Refresh().Notify(0);
    window.Pump();
    EXPECT_EQ(window.Count(kNormalScanValue), 5u) << "a reset clock lets the next one through";
}

// While the tree is unfinished nothing is delivered. The unforced call is dropped and the two
// forced ones collapse into one pending refresh, delivered once when the tree finishes. Finishing
// again later redelivers nothing.
TEST(Dispatch, AForcedRefreshAskedBeforeTheTreeIsFinishedIsDeliveredOnceItIs) {
    FakeWindowSide window;
    RecordingArrays arrays(window);
    KXUIScan& scan = ScanSession::Current().Scan();
    scan.SetOpTreeFinished(0);
    ScanSession::Current().Scan().Refresh().Notify(0);
    ScanSession::Current().Scan().Refresh().Notify(1);
    ScanSession::Current().Scan().Refresh().Notify(1);
    window.Pump();
    EXPECT_EQ(window.Count(kNormalScanValue), 0u);
    scan.SetOpTreeFinished(1);
    window.Pump();
    EXPECT_EQ(window.Count(kNormalScanValue), 1u) << "one forced refresh, once";
    EXPECT_EQ(arrays.rebuilds, (std::vector<int>{1}));
    scan.SetOpTreeFinished(0);
    scan.SetOpTreeFinished(1);
    window.Pump();
    EXPECT_EQ(window.Count(kNormalScanValue), 1u);

    // The tree finished on another thread while a worker asked: never lost.
    for (int round = 0; round < 50; ++round) {
        scan.SetOpTreeFinished(0);
        // Races a forced request from a worker against the main thread finishing the tree.
        // Whichever wins, exactly one delivery follows, so after round r the count is 2 + r: one
        // from before the loop plus r + 1.
        std::thread worker([] { ScanSession::Current().Scan().Refresh().Notify(1); });
        scan.SetOpTreeFinished(1);
        worker.join();
        window.Pump();
        ASSERT_EQ(window.Count(kNormalScanValue), size_t(2 + round));
    }
}

}  // namespace
