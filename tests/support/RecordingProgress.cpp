/*
 * Keeps progress records under one mutex and counts Continued() calls, waking waiters after each
 * one.
 */
#include "support/RecordingProgress.h"

#include <thread>

namespace testsupport {

int RecordingProgress::UpdateProgress(_PROGRESS_INFO* record) {
    if (!record) return 0;
    std::lock_guard<std::mutex> hold(m_mutex);
    m_records.push_back(*record);
    return 0;
}

int RecordingProgress::Continued() {
    // The exchange makes a pause apply to one call only; the sleep comes before the call is
    // counted.
    long long pause = m_pauseMs.exchange(0);
    if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    int call = 0;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        call = ++m_continuedCalls;
    }
    // Notified after the count rises under the mutex, so WaitForContinuedCalls cannot miss it.
    m_continuedChanged.notify_all();
    int limit = m_stopAfter.load();
    // With StopAfter(2), calls 1 and 2 answer 1 and every later call answers 0.
    return (limit >= 0 && call > limit) ? 0 : 1;
}

void RecordingProgress::WaitForContinuedCalls(int n) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_continuedChanged.wait(hold, [&] { return m_continuedCalls.load() >= n; });
}

std::vector<_PROGRESS_INFO> RecordingProgress::Records() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    // A copy, so a caller can read it while the engine keeps adding records.
    return m_records;
}

size_t RecordingProgress::RecordCount() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_records.size();
}

_PROGRESS_INFO RecordingProgress::Last() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_records.empty() ? _PROGRESS_INFO{} : m_records.back();
}

bool RecordingProgress::Saw(u32 status) const {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (const auto& r : m_records)
        if (r.status == status) return true;
    return false;
}

}  // namespace testsupport
