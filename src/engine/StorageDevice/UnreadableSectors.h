// The sectors a device's reads found unreadable, kept as merged ranges: a scan that met failing
// sectors says how many it lost. Safe to use from several threads.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/StorageDevice/IStorageDevice.h"

class UnreadableSectors {
public:
    // Adds count sectors from first (ranges that meet or overlap are joined).
    void Add(i64 first, i64 count);
    // The ranges in order, none touching another.
    std::vector<SectorRange> Ranges() const;

private:
    mutable std::mutex m_lock;
    std::map<i64, i64> m_ranges;  // first sector -> end (one past the last)
};

// The sectors the ranges hold.
i64 SectorCount(const std::vector<SectorRange>& ranges);

// "N sectors (X MiB) of the source could not be read": the count and their bytes in MiB, with one
// decimal (two significant digits under a tenth of a MiB).
std::string UnreadableSectorsText(i64 sectors, u32 sectorSize);
// Their bytes in MiB as that text writes them ("0.00049", "3.5").
std::string UnreadableMebibytes(i64 sectors, u32 sectorSize);
