// Hints the ranges a search will read next to its device from a thread of its own, a bounded window
// ahead of the search, so that the disk reads them while the search works on what it read before.
//
// The search queues its ranges in the order it will read them (Add) and says which one it has reached
// (Reached). The thread hints each range (IStorageDevice::ReadAhead) once the ranges hinted and not yet
// reached hold fewer sectors than the window; ranges that follow one another on the device go in one
// hint. Once the window is full the thread sleeps until an eighth of it is free again. Only hints: the
// search's own reads stay as they are, so what it reads never depends on the thread, and a hint that
// comes late costs nothing but the overlap.
//
// Stop (also by the destructor) ends the thread. A hint that the device holds (a full queue on a disk
// that no longer answers) must not hold the search: the thread is then left to finish that hint on its
// own and ends by itself right after; nothing of the search is touched by it again.
#pragma once

#include <memory>
#include <thread>

#include "engine/Common/Types.h"

class IStorageDevice;

class CSectorReadAhead {
public:
    // window: the sectors that may be hinted beyond the range reached. The device must stay open
    // until Stop returns.
    CSectorReadAhead(IStorageDevice* device, u64 windowSectors);
    ~CSectorReadAhead();
    CSectorReadAhead(const CSectorReadAhead&) = delete;
    CSectorReadAhead& operator=(const CSectorReadAhead&) = delete;

    // Queues a range; returns its number (0, 1, 2... in the order added). Empty ranges count too.
    u64 Add(i64 firstSector, i64 sectorCount);
    // The search reads range `number` now: the ranges before it are done, the window starts there.
    void Reached(u64 number);
    // Ends the thread: waits for it unless a hint is still inside the device (see above). Idempotent.
    void Stop();

    // How many ranges were hinted so far, and whether the thread had to be left to a held hint.
    u64 HintedCount() const;
    bool LeftToAHeldHint() const { return m_left; }

private:
    struct Shared;
    static void Run(std::shared_ptr<Shared> shared, IStorageDevice* device);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    bool m_left = false;
};
