/*
 * Keeps the cluster ranges of live files' non-resident runs and answers whether another file's
 * runs overlap any of them. AddLive appends half-open ranges unsorted and clears m_settled. Holds
 * calls Settle, which sorts and merges the ranges once per batch of additions, then
 * binary-searches each of the file's ranges. Past kMaxRanges the set is dropped and m_whole turns
 * false, so Holds answers false until Clear restores the empty, whole state.
 */
#include "engine/NTFSSearch/NTFSLiveClusters.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "engine/Utility/IDataRunList.h"
#include "engine/Common/IFileProperties.h"

namespace {

// The cluster range of a run that names clusters (not sparse, not empty, not past the largest number).
bool LiveClustersRange(const DataRun& run, std::pair<i64, i64>* range) {
    // A negative start marks a sparse run. The length test keeps start + length within i64: start
    // INT64_MAX - 5 with length 6 is refused.
    if (run.start < 0 || run.length == 0 || run.length > u64(INT64_MAX - run.start)) return false;
    *range = {run.start, run.start + i64(run.length)};
    return true;
}

// Calls each(range) for each cluster range of the properties' non-resident data until it answers false.
template <class Each>
void ForEachLiveClustersRange(IFileProperties& properties, Each&& each) {
    IDataRunList* list = properties.GetDataRunList();
    if (!list) return;
    if (!list->IsResident()) {
        std::pair<i64, i64> range;
        for (DataRun* run = list->GetFirst(); run; run = list->GetNext())
            if (LiveClustersRange(*run, &range) && !each(range)) break;
    }
    // Runs after the loop, resident or not, so every list obtained is released; a null list
    // returns before this.
    list->Release();
}

}  // namespace

void CNTFSLiveClusters::AddLive(IFileProperties& properties) {
    // A file with state bit 0 set adds nothing, and once m_whole is false nothing more is
    // collected.
    if ((properties.GetState() & 1) != 0 || !m_whole) return;
    ForEachLiveClustersRange(properties, [this](const std::pair<i64, i64>& range) {
        // At the limit the whole set is discarded rather than kept partial.
        if (m_ranges.size() >= kMaxRanges) {
            m_whole = false;
            m_ranges.clear();
            return false;
        }
        m_ranges.push_back(range);
        m_settled = false;
        return true;
    });
}

bool CNTFSLiveClusters::HasClusters(IFileProperties& properties) {
    bool found = false;
    ForEachLiveClustersRange(properties, [&found](const std::pair<i64, i64>&) {
        found = true;
        return false;
    });
    return found;
}

void CNTFSLiveClusters::Settle() {
    if (m_settled) return;
    std::sort(m_ranges.begin(), m_ranges.end());
    size_t kept = 0;
    for (const auto& range : m_ranges) {
        // Sorted by start, a range beginning at or before the last kept end is joined into it:
        // [0,5) and [5,9) become [0,9), while [2,4) after [0,9) leaves it unchanged.
        if (kept != 0 && range.first <= m_ranges[kept - 1].second) {
            m_ranges[kept - 1].second = std::max(m_ranges[kept - 1].second, range.second);
        } else {
            m_ranges[kept++] = range;
        }
    }
    m_ranges.resize(kept);
    m_settled = true;
}

bool CNTFSLiveClusters::Holds(IFileProperties& properties) {
    if (!m_whole || m_ranges.empty()) return false;
    Settle();
    bool held = false;
    ForEachLiveClustersRange(properties, [this, &held](const std::pair<i64, i64>& range) {
        // Searching with (start, INT64_MAX) finds the first merged range starting after
        // range.first. The one before it overlaps if its end passes range.first; the one found
        // overlaps if it starts before range.second. For example, kept [10,20) and queried [15,30)
        // give 20 > 15, so the result is held.
        auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), std::make_pair(range.first, INT64_MAX));
        held = (it != m_ranges.begin() && std::prev(it)->second > range.first) ||
               (it != m_ranges.end() && it->first < range.second);
        // The first overlapping run ends the walk; otherwise the last run's answer stands.
        return !held;
    });
    return held;
}

void CNTFSLiveClusters::Clear() {
    m_ranges.clear();
    m_ranges.shrink_to_fit();
    m_whole = true;
    m_settled = true;
}
