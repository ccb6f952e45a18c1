#include "bridge/Dispatch/Dispatch.h"

#include "bridge/Dispatch/ResultTreeArrays.h"
#include "bridge/Operation/KXUIOperation.h"
#include "bridge/Utilities/UINotifications.h"
#include "bridge/Utilities/KXUIPublic.h"
#include "engine/Common/CatchExeception.h"
#include "engine/Common/Locks.h"
#include "engine/Common/ResultTreeLock.h"

namespace {
constexpr const char* kQueryProgressInfo = "QueryProgressInfo";
}  // namespace

namespace dispatch {

std::shared_ptr<Worker> DoOperation(std::function<void()> worker, KXUIOperation* operation, const std::string& name,
                                    bool uiNotify) {
    // The worker first: a poll thread without its worker would post for a task that never ran.
    auto started = WorkerRegistry::Instance().Start("operation", std::move(worker));
    if (started && uiNotify && operation) {
        WorkerRegistry::Instance().Start("poll", [operation, name] { QueryStatusAndUpdateUI(*operation, name); },
                                         WorkerRegistry::kWorkerStackBytes);
    }
    return started;
}

void QueryStatusAndUpdateUI(KXUIOperation& operation, const std::string& name) {
    bool posted = false;
    while (!operation.IsOperationExit()) {
        BridgeClock().SleepFor(kPollPeriod);
        if (!operation.TakeNeedUIUpdate()) continue;
        if (operation.IsOpTreeFinished()) {
            KXUIPublic::NotifyMainThread(name);
            posted = true;
        }
    }
    if (!posted) KXUIPublic::NotifyMainThread(name);
    operation.SetNeedUIUpdate(0);
    CatchExeception::Instance()->WriteLog("the progress updates of \"%s\" have ended\n", name.c_str());
}

void QueryUpdateUI(KXUIOperation& operation, const std::string& name) {
    while (!operation.IsOperationExit()) {
        BridgeClock().SleepFor(kPollPeriod);
        if (!operation.TakeNeedUIUpdate()) continue;
        KXUIPublic::NotifyMainThread(name);
    }
    CatchExeception::Instance()->WriteLog("---------Send Progress finish notify to UI-------\n");
    KXUIPublic::NotifyMainThread(ui_notification::kQueryProgressFinish);
    CatchExeception::Instance()->WriteLog("---------The Progress thread is exited-----------\n");
}

void QuerySaveOrRestoreProgress(KXUIOperation& operation) {
    while (!operation.IsOperationExit()) {
        BridgeClock().SleepFor(kPollPeriod);
        if (!operation.TakeNeedUIUpdate()) continue;
        KXUIPublic::NotifyMainThread(kQueryProgressInfo);
    }
}

}  // namespace dispatch

void ResultRefresh::SetArrays(std::function<IResultTreeArrays*()> arrays) {
    std::lock_guard<std::mutex> hold(m_source->mutex);
    m_source->arrays = std::move(arrays);
}

void ResultRefresh::Post(int force) {
    // Runs on the main thread: the arrays change there only, under the result-tree lock, and the
    // windows read them when the notification that follows reaches them.
    std::weak_ptr<ArraysSource> source = m_source;
    KXUIPublic::NotifyMainThreadAfter(ui_notification::kNormalScanValue, [source, force] {
        std::function<IResultTreeArrays*()> arrays;
        if (const std::shared_ptr<ArraysSource> held = source.lock()) {
            std::lock_guard<std::mutex> hold(held->mutex);
            arrays = held->arrays;
        }
        SimpleLock trees(&g_lockerAddData);
        if (IResultTreeArrays* rebuilt = arrays ? arrays() : nullptr) rebuilt->RebuildForRefresh(force);
    });
}

void ResultRefresh::Notify(int force) {
    if (!m_operation.IsOpTreeFinished()) {
        // Skipping it would lose the refresh that closes a scan: it goes out once the tree is finished.
        if (force) {
            m_pendingForced.store(true);
            // The tree may have been finished meanwhile, after its own look at the pending request.
            if (m_operation.IsOpTreeFinished()) DeliverPending();
        }
        return;
    }
    if (!force) {
        const IClock::TimePoint now = BridgeClock().Now();
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_refreshed && now - m_lastRefresh < dispatch::kRefreshPeriod) return;
        m_refreshed = true;
        m_lastRefresh = now;
    }
    Post(force);
}

void ResultRefresh::PostNow(int force) {
    Post(force);
}

void ResultRefresh::DeliverPending() {
    if (m_pendingForced.exchange(false)) Notify(1);
}

void ResultRefresh::ResetClock() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_refreshed = false;
}
