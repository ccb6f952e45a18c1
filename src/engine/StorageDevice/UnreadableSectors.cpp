/*
 * Keeps unreadable sectors in a map from each range's first sector to its end. Each Add merges, so
 * the ranges stay apart and never touch. The free functions turn a count into the report text.
 */
#include "engine/StorageDevice/UnreadableSectors.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

void UnreadableSectors::Add(i64 first, i64 count) {
    // Rejects empty or negative input, and any range whose end would pass INT64_MAX.
    if (first < 0 || count <= 0 || count > INT64_MAX - first) return;
    i64 end = first + count;
    std::lock_guard<std::mutex> hold(m_lock);
    // The range before that reaches first is joined, and every range that begins up to end.
    auto at = m_ranges.upper_bound(first);
    if (at != m_ranges.begin()) {
        auto before = std::prev(at);
        // The >= joins a range that ends exactly at first: with [10,20) stored, adding 20 and 5
        // gives [10,25).
        if (before->second >= first) {
            first = before->first;
            end = std::max(end, before->second);
            at = m_ranges.erase(before);
        }
    }
    // The <= joins a range that starts exactly at end.
    while (at != m_ranges.end() && at->first <= end) {
        end = std::max(end, at->second);
        at = m_ranges.erase(at);
    }
    m_ranges.emplace(first, end);
}

std::vector<SectorRange> UnreadableSectors::Ranges() const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<SectorRange> out;
    out.reserve(m_ranges.size());
    for (const auto& [first, end] : m_ranges) out.push_back({first, end - first});
    return out;
}

i64 SectorCount(const std::vector<SectorRange>& ranges) {
    i64 total = 0;
    for (const SectorRange& r : ranges) {
        // Skips counts that are not positive; an overflowing sum saturates at INT64_MAX.
        if (r.count > 0 && __builtin_add_overflow(total, r.count, &total)) return INT64_MAX;
    }
    return total;
}

std::string UnreadableMebibytes(i64 sectors, u32 sectorSize) {
    // 8 sectors of 512 bytes are 4096 bytes, about 0.0039 MiB, printed as "0.0039"; 2048 such
    // sectors print as "1.0".
    const double mib = double(sectors) * double(sectorSize) / (1024.0 * 1024.0);
    char size[32];
    // A loss under a tenth of a MiB keeps two significant digits rather than reading as none.
    std::snprintf(size, sizeof size, mib >= 0.1 || sectors <= 0 ? "%.1f" : "%.2g", mib);
    return size;
}

std::string UnreadableSectorsText(i64 sectors, u32 sectorSize) {
    // Only exactly one sector is singular; zero reads "0 sectors (0.0 MiB)".
    return std::to_string(sectors) + (sectors == 1 ? " sector (" : " sectors (") +
           UnreadableMebibytes(sectors, sectorSize) + " MiB) of the source could not be read";
}
