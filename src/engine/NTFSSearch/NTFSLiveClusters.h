// The clusters the live files of one NTFS volume hold, as the scans read them from the files' runs, and
// whether a deleted file's clusters are among them (its bytes there are another file's now). The live
// files' runs decide, not $Bitmap: a volume may mark a deleted file's clusters in use still.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "engine/Common/Types.h"

class IFileProperties;

class CNTFSLiveClusters {
public:
    // Takes the clusters of a live file's data (deleted files and resident data add nothing).
    void AddLive(IFileProperties& properties);
    // Whether a file's data lies in clusters (not resident, one run at least that names clusters).
    static bool HasClusters(IFileProperties& properties);
    // Whether a live file added before holds one of this file's clusters. False when more ranges were
    // added than are kept: then nothing is known.
    bool Holds(IFileProperties& properties);
    void Clear();

    static constexpr size_t kMaxRanges = size_t(1) << 24;

private:
    // Sorts and merges the ranges (once after the last AddLive).
    void Settle();

    // [first, end) cluster ranges.
    std::vector<std::pair<i64, i64>> m_ranges;
    bool m_whole = true;
    bool m_settled = true;
};
