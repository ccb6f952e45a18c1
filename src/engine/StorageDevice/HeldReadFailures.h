// Holds back the bad-sector reports of the calling thread's reads while one of these lives. A copy
// that reads a failed range again sector by sector reports the sectors that really fail; the failure
// of the large read that held them is dropped, so the reports count unreadable sectors, not reads.
// The reads are exact meanwhile (ExactReads): a failed read stays failed, for the holder to read again.
#pragma once

#include <vector>

#include "engine/StorageDevice/ExactReads.h"

class CMessageCenter;

class HeldReadFailures {
public:
    HeldReadFailures();
    // Reports what is still held.
    ~HeldReadFailures();
    HeldReadFailures(const HeldReadFailures&) = delete;
    HeldReadFailures& operator=(const HeldReadFailures&) = delete;

    // The failures held so far are not reported: their range is read again, piece by piece, by reads
    // that report their own.
    void Drop() { m_centres.clear(); }

    // For a device whose read failed: true when a holder on this thread took the report for centre
    // (the device then reports nothing itself).
    static bool Hold(CMessageCenter* centre);

private:
    std::vector<CMessageCenter*> m_centres;
    HeldReadFailures* m_previous;
    ExactReads m_exact;
};
