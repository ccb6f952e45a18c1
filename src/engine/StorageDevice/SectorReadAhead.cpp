#include "engine/StorageDevice/SectorReadAhead.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "engine/StorageDevice/IStorageDevice.h"

namespace {

// How long Stop waits for a hint to leave the device before the thread is left to it. A hint only
// queues reads: it takes microseconds unless the device's queue is full of reads that do not end.
constexpr std::chrono::seconds kHeldHintWait{5};

struct Range {
    i64 first;
    i64 count;
};

}  // namespace

struct CSectorReadAhead::Shared {
    std::mutex lock;
    std::condition_variable wake;     // a range to hint, room in the window, or the stop
    std::condition_variable settled;  // a hint returned, or the thread ended
    std::deque<Range> ranges;         // from number `base` on
    u64 base = 0;
    u64 next = 0;         // the next range to hint
    u64 outstanding = 0;  // sectors hinted beyond the range reached
    u64 window = 0;
    u64 hinted = 0;
    bool inHint = false;
    bool stop = false;
    bool ended = false;

    u64 End() const { return base + ranges.size(); }
};

CSectorReadAhead::CSectorReadAhead(IStorageDevice* device, u64 windowSectors) : m_shared(std::make_shared<Shared>()) {
    m_shared->window = windowSectors;
    // A device that gains nothing from hints (its bytes are in memory) gets no thread.
    if (device == nullptr || windowSectors == 0 || !device->TakesReadAheadHints()) return;
    try {
        m_thread = std::thread(Run, m_shared, device);
    } catch (const std::system_error&) {
        // No thread: the search reads as it would without hints.
    }
}

CSectorReadAhead::~CSectorReadAhead() { Stop(); }

u64 CSectorReadAhead::Add(i64 firstSector, i64 sectorCount) {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    m_shared->ranges.push_back(Range{firstSector, sectorCount});
    m_shared->wake.notify_one();
    return m_shared->End() - 1;
}

void CSectorReadAhead::Reached(u64 number) {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    Shared& s = *m_shared;
    // The range reached is read by the search itself now: it and those before leave the window.
    while (!s.ranges.empty() && s.base <= number) {
        const Range done = s.ranges.front();
        if (s.base < s.next && done.count > 0) s.outstanding -= static_cast<u64>(done.count);
        s.ranges.pop_front();
        ++s.base;
    }
    if (s.next < s.base) s.next = s.base;
    s.wake.notify_one();
}

void CSectorReadAhead::Stop() {
    if (!m_thread.joinable()) return;
    bool settled = false;
    {
        std::unique_lock<std::mutex> hold(m_shared->lock);
        m_shared->stop = true;
        m_shared->wake.notify_one();
        settled = m_shared->settled.wait_for(hold, kHeldHintWait,
                                             [&] { return !m_shared->inHint || m_shared->ended; });
    }
    if (settled) {
        m_thread.join();
    } else {
        // It holds its own share of the state and touches nothing else once the hint returns.
        m_thread.detach();
        m_left = true;
    }
}

u64 CSectorReadAhead::HintedCount() const {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    return m_shared->hinted;
}

void CSectorReadAhead::Run(std::shared_ptr<Shared> shared, IStorageDevice* device) {
    Shared& s = *shared;
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        s.wake.wait(hold, [&] { return s.stop || (s.next < s.End() && s.outstanding < s.window); });
        if (s.stop) break;
        const Range range = s.ranges[s.next - s.base];
        ++s.next;
        if (range.count > 0) s.outstanding += static_cast<u64>(range.count);
        s.inHint = true;
        hold.unlock();
        if (range.count > 0) device->ReadAhead(range.first, range.count);
        hold.lock();
        s.inHint = false;
        ++s.hinted;
        s.settled.notify_all();
    }
    s.ended = true;
    s.settled.notify_all();
}
