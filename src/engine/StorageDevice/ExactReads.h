// Asks the devices, while one of these lives on the calling thread, to fail a read that meets an
// unreadable sector as a whole, as a disk does: no smaller pieces are read again and nothing is
// recorded. A copy of a file reads such a range again itself, sector by sector, and counts what
// fails; handed zeros in a read that succeeded, it would write them as the file's bytes.
#pragma once

class ExactReads {
public:
    ExactReads();
    ~ExactReads();
    ExactReads(const ExactReads&) = delete;
    ExactReads& operator=(const ExactReads&) = delete;

    // Whether one lives on the calling thread.
    static bool Active();
};
