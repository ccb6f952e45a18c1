// The start sectors of the files a deep scan found, with each file's raw type: filled by the signature
// search (in rising sector order, as it reads the device), read by the FAT search. Held as one sorted
// array of 16-byte entries (a map's tree node took 64 bytes of heap a found file); a start added out of
// order is put in its place all the same.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/Common/Types.h"

class FileSectorMap {
public:
    using value_type = std::pair<i64, u32>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;
    using const_reverse_iterator = std::vector<value_type>::const_reverse_iterator;

    FileSectorMap() = default;
    FileSectorMap(std::initializer_list<value_type> entries) {
        for (const value_type& entry : entries) emplace(entry.first, entry.second);
    }

    // Records the type of a start sector; a sector already recorded keeps its first type (as a map's
    // emplace). True when the sector was new.
    bool emplace(i64 sector, u32 type) {
        if (m_entries.empty() || m_entries.back().first < sector) {
            m_entries.emplace_back(sector, type);
            return true;
        }
        const auto at = LowerBound(sector);
        if (at != m_entries.end() && at->first == sector) return false;
        m_entries.emplace(at, sector, type);
        return true;
    }
    const_iterator find(i64 sector) const {
        const auto at = LowerBound(sector);
        return at != m_entries.end() && at->first == sector ? const_iterator(at) : end();
    }
    size_t count(i64 sector) const { return find(sector) != end() ? 1 : 0; }
    u32 at(i64 sector) const {
        const auto found = find(sector);
        if (found == end()) throw std::out_of_range("FileSectorMap::at");
        return found->second;
    }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    const_reverse_iterator rbegin() const { return m_entries.rbegin(); }
    const_reverse_iterator rend() const { return m_entries.rend(); }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    void clear() {
        m_entries.clear();
        m_entries.shrink_to_fit();
    }
    friend bool operator==(const FileSectorMap& a, const FileSectorMap& b) { return a.m_entries == b.m_entries; }

private:
    std::vector<value_type>::const_iterator LowerBound(i64 sector) const {
        return std::lower_bound(m_entries.begin(), m_entries.end(), sector,
                                [](const value_type& entry, i64 key) { return entry.first < key; });
    }

    std::vector<value_type> m_entries;  // by rising sector
};
