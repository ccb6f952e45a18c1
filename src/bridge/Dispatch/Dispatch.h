// How the operations layer runs a long task off the main thread and reports it: a joinable worker
// with a 2 MiB stack, an optional poll thread that posts a notification while the task asks for a
// refresh, and the refresh through which a scan announces new results. Every notification
// reaches the windows through the main-thread queue; nothing here waits for the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/Dispatch/WorkerRegistry.h"
#include "bridge/Utilities/Clock.h"

class IResultTreeArrays;
class KXUIOperation;

namespace dispatch {

// The period of the poll threads.
inline constexpr std::chrono::milliseconds kPollPeriod{100};
// At most one unforced "NormalScranValue" in this period.
inline constexpr std::chrono::milliseconds kRefreshPeriod{2000};

// Starts worker on a joinable 2 MiB thread; with uiNotify, first a poll thread over operation that
// posts name (QueryStatusAndUpdateUI). Returns the worker, null when no thread could be made (then no
// poll thread runs either).
std::shared_ptr<Worker> DoOperation(std::function<void()> worker, KXUIOperation* operation, const std::string& name,
                                    bool uiNotify);

// Body of the poll thread of an operation: every poll period until the operation has exited, a
// raised need-UI-update flag is cleared and, when the operation's tree is finished, name is posted;
// afterwards name is posted once more when nothing was posted.
void QueryStatusAndUpdateUI(KXUIOperation& operation, const std::string& name);
// Body of the poll thread of saving or loading a scan result: every poll period until the operation
// has exited, a raised flag is cleared and name posted; then "QueryProgressFinish".
void QueryUpdateUI(KXUIOperation& operation, const std::string& name);
// The older poll loop of the same timing: posts "QueryProgressInfo" for each raised flag (through the
// main-thread queue, like every other post).
void QuerySaveOrRestoreProgress(KXUIOperation& operation);

}  // namespace dispatch

// The refresh of one scan's results. Never waits: while the operation's tree is not finished it only
// remembers a forced request (delivered by DeliverPending); otherwise a forced request, or one at least
// the refresh period after the last post, queues for the main thread the rebuild of the result-tree
// arrays (under g_lockerAddData) followed by "NormalScranValue".
class ResultRefresh {
public:
    // operation: the scan whose tree must be finished before a refresh goes out.
    explicit ResultRefresh(KXUIOperation& operation) : m_operation(operation) {}
    ResultRefresh(const ResultRefresh&) = delete;
    ResultRefresh& operator=(const ResultRefresh&) = delete;

    // The arrays a refresh rebuilds, asked for on the main thread as it is delivered (null or none
    // given, or the refresh gone by then: nothing is rebuilt, the notification alone goes out).
    void SetArrays(std::function<IResultTreeArrays*()> arrays);
    // The scan's refresh hook.
    void Notify(int force);
    // A forced refresh asked while the tree was not finished is queued now (the tree is finished).
    void DeliverPending();
    // Queues a refresh at once, whatever the period (a rebuild that left new files for the next one).
    void PostNow(int force);
    // The next unforced refresh posts at once (a new scan, reset trees).
    void ResetClock();

private:
    struct ArraysSource {
        std::mutex mutex;
        std::function<IResultTreeArrays*()> arrays;
    };

    void Post(int force);

    KXUIOperation& m_operation;
    // Shared with the posts still queued, which hold it weakly.
    std::shared_ptr<ArraysSource> m_source = std::make_shared<ArraysSource>();
    std::mutex m_mutex;
    bool m_refreshed = false;  // a refresh was posted since the clock was reset
    IClock::TimePoint m_lastRefresh{};
    std::atomic<bool> m_pendingForced{false};
};
