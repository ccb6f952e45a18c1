/*
 * Holds the process's scan-results pointer and cuts the category and year-month maps down to the
 * entries a reader has not read yet, using its resume indices.
 */
#include "bridge/ResultTree/IScanResults.h"

#include <atomic>

namespace {

// Stored with release and loaded with acquire, so a reader that sees the pointer also sees what
// was written before it was set.
std::atomic<IScanResults*> g_results{nullptr};

// A key missing from the resume map reads as 0, so its whole list is copied.
template <class Key>
size_t ResumeAt(const std::map<Key, size_t>& from, const Key& key) {
    const auto found = from.find(key);
    return found == from.end() ? 0 : found->second;
}

void CopyTail(const std::vector<IFileNode*>& list, size_t at, std::vector<IFileNode*>* out) {
    if (at < list.size()) out->assign(list.begin() + static_cast<std::ptrdiff_t>(at), list.end());
}

}  // namespace

IScanResults* GetScanResults() {
    return g_results.load(std::memory_order_acquire);
}

void SetScanResults(IScanResults* results) {
    g_results.store(results, std::memory_order_release);
}

IScanResults::TypeMap IScanResults::TypeTails(const TypeMap& map, const TypeResume& from) {
    TypeMap tails;
    for (const auto& [bit, list] : map) {
        const size_t at = ResumeAt(from, bit);
        // The check comes first because tails[bit] would add an empty list: with a list of 5, at 3
        // copies entries 3 and 4, and at 5 leaves the category out.
        if (at < list.size()) CopyTail(list, at, &tails[bit]);
    }
    return tails;
}

IScanResults::TimeMap IScanResults::TimeTails(const TimeMap& map, const TimeResume& from) {
    TimeMap tails;
    for (const auto& [year, months] : map) {
        for (const auto& [month, list] : months) {
            const size_t at = ResumeAt(from, std::make_pair(year, month));
            if (at < list.size()) CopyTail(list, at, &tails[year][month]);
        }
    }
    return tails;
}
