#include "engine/StorageDevice/SectorReadAhead.h"

#include <algorithm>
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
    u64 wakeRoom = 1;  // the room in the window that wakes a waiting thread
    u64 hinted = 0;
    bool inHint = false;
    bool stop = false;
    bool ended = false;
    bool waiting = false;  // the thread sleeps on `wake`

    u64 End() const { return base + ranges.size(); }
    // The thread hints while the window has room; once it has slept, it is woken only when an eighth of
    // the window is free again (or by a range when it has nothing to hint), so that it hints a batch of
    // ranges a wake-up instead of one range for each one the search reached: a quick scan reaches tens of
    // thousands of small folders, and each wake-up costs both threads a system call and a switch.
    bool HasRoom() const { return next < End() && outstanding < window; }
    bool WorthWaking() const { return next < End() && outstanding + wakeRoom <= window; }
    // Called after a change under the lock.
    void WakeIfWorth() {
        if (waiting && WorthWaking()) wake.notify_one();
    }
};

CSectorReadAhead::CSectorReadAhead(IStorageDevice* device, u64 windowSectors) : m_shared(std::make_shared<Shared>()) {
    m_shared->window = windowSectors;
    m_shared->wakeRoom = std::max<u64>(1, windowSectors / 8);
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
    m_shared->WakeIfWorth();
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
    s.WakeIfWorth();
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
        if (!s.stop && !s.HasRoom()) {
            s.waiting = true;
            s.wake.wait(hold, [&] { return s.stop || s.WorthWaking(); });
            s.waiting = false;
        }
        if (s.stop) break;
        // The range, and those right after it on the device while the window has room: one hint.
        Range range = s.ranges[s.next - s.base];
        u64 taken = 1;
        if (range.count > 0) s.outstanding += static_cast<u64>(range.count);
        while (s.next + taken < s.End() && s.outstanding < s.window) {
            const Range& after = s.ranges[s.next + taken - s.base];
            if (after.count <= 0 || range.count <= 0 || after.first != range.first + range.count) break;
            range.count += after.count;
            s.outstanding += static_cast<u64>(after.count);
            ++taken;
        }
        s.next += taken;
        s.inHint = true;
        hold.unlock();
        if (range.count > 0) device->ReadAhead(range.first, range.count);
        hold.lock();
        s.inHint = false;
        s.hinted += taken;
        s.settled.notify_all();
    }
    s.ended = true;
    s.settled.notify_all();
}
