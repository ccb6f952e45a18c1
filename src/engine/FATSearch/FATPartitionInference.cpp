// Lost FAT volumes inferred from what the deep search meets: a boot sector gives a whole layout; the
// first sector of a table confirms the candidate that expects it there; a sub-folder's first sector,
// whose "." entry names its cluster n, puts the data area (n - 2) clusters before it for each cluster
// size, and the rest of the layout is inferred from the room before and after. A candidate is keyed by
// its data-area start (the sector of cluster 2) and its cluster size. All arithmetic on values read from
// the disk is 64-bit.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "engine/Common/ByteReader.h"

#include "engine/FATLib/FATBootSector.h"
#include "engine/FATLib/FATLayout.h"
#include "engine/FATSearch/FATCompleteFSearcher.h"
#include "engine/FATSearch/FATSearchedPartitionInfo.h"
#include "engine/StorageDevice/IStorageDevice.h"

namespace {

const u64* ClusterLimits(u32 type) {
    return type == FILE_SYSTEM_FAT32 ? fatdeep::kFat32Clusters : fatdeep::kFat16Clusters;
}

bool WithinLimits(u64 clusters, u32 type) {
    const u64* limits = ClusterLimits(type);
    return clusters >= limits[0] && clusters < limits[1];
}

// Half-bytes (4-bit units) per table entry.
u64 HalfBytes(u32 type) {
    return type == FILE_SYSTEM_FAT32 ? 8 : 4;
}

// A candidate's layout, as a boot sector gives it or as the room around a sub-folder suggests.
struct Layout {
    i64 start;
    i64 dataStart;
    u32 sectorsPerCluster;
    u32 type;
    u64 totalSectors;
    u64 sectorsPerTable;
    u64 clusters;
    u64 reserved;
    u64 rootInfo;
    u32 flag;
};

CFATSearchedPartitionInfo* NewCandidate(u32 sectorSize, const Layout& l) {
    auto* c = CreateFATSearchedPartitionInfo(sectorSize);
    if (c == nullptr) return nullptr;
    c->m_cluster0Sector = l.dataStart;
    c->m_sectorsPerCluster = l.sectorsPerCluster;
    c->m_matchCount1 = 0;
    c->m_matchCount2 = 0;
    c->m_fileSystemType = l.type;
    c->SetTotalSectors(l.totalSectors);
    c->SetSectorPerFAT(static_cast<u32>(l.sectorsPerTable));
    c->SetTotalCluster(static_cast<u32>(l.clusters));
    c->SetStartSector(l.start);
    c->SetReservedSector(static_cast<u16>(l.reserved));
    c->SetRootInfo(static_cast<u32>(l.rootInfo));
    c->MergeFlag(l.flag);
    return c;
}

}  // namespace

u64 fatdeep::TableSectors(u64 clusters, u32 type, u32 sectorSize) {
    const u64 twice = 2 * u64{sectorSize};
    return (clusters * HalfBytes(type) + twice - 1) / twice;
}

void CFATCompleteFSearcher::AddCandidate(std::unique_ptr<CFATSearchedPartitionInfo> candidate, bool expectTables) {
    CFATSearchedPartitionInfo* c = candidate.get();
    m_candidates.emplace(c->m_cluster0Sector, std::move(candidate));
    m_peakCandidates = std::max(m_peakCandidates, m_candidates.size());
    if (!expectTables) return;
    const i64 first = c->m_partitionStartSector + c->GetReservedSector();
    m_expectedTables.emplace(first, c);
    m_expectedTables.emplace(first + i64{c->GetSectorPerFAT()}, c);
}

CFATSearchedPartitionInfo* CFATCompleteFSearcher::BuildPartitionInfoAccordingFATDBR(i64 sector,
                                                                                    const CTempFATDBR& boot,
                                                                                    bool asBackup) const {
    const u32 type = boot.GetFileSystemType();
    if (sector < 0 || (type != FILE_SYSTEM_FAT16 && type != FILE_SYSTEM_FAT32)) return nullptr;
    const i64 deviceSectors = DeviceSectors();
    i64 total = static_cast<i64>(boot.GetTotalSectors());
    if (sector + total > deviceSectors) total = deviceSectors - sector;

    const u64 reserved = boot.GetReservedSector();
    const u64 spt = boot.GetSectorsPerFat();
    const u64 tables = u64{boot.GetNumberOfFat()} * spt;
    u64 rootInfo = 0;
    i64 dataStart = sector + static_cast<i64>(reserved + tables);
    u32 flag = 0;
    if (type == FILE_SYSTEM_FAT32) {
        flag = asBackup ? fatflags::kBackupBootFat32 : fatflags::kBootFat32;
        rootInfo = boot.GetRootDirStartCluster();
    } else {
        rootInfo = u64{boot.GetRootEntries()} * fat_dir_entry_layout::kSize / m_sectorSize;
        dataStart += static_cast<i64>(rootInfo);
        flag = fatflags::kBootFat16B;
    }
    const i64 dataSectors = total - (dataStart - sector);
    if (dataSectors < 1) return nullptr;
    const u32 spc = boot.GetSectorsperCluster();
    if (spc == 0) return nullptr;
    const u64 clusters = static_cast<u64>(dataSectors) / spc;
    // The type's limits and the tables' length are the volume's own, told by its boot sector: a source
    // cut short (an image of a volume's first megabytes) holds fewer clusters, and the volume is still
    // that volume, read as far as the source goes.
    const i64 ownDataSectors = static_cast<i64>(boot.GetTotalSectors()) - (dataStart - sector);
    const u64 ownClusters = ownDataSectors > dataSectors ? static_cast<u64>(ownDataSectors) / spc : clusters;
    if (!WithinLimits(ownClusters, type)) return nullptr;
    if (spt < fatdeep::TableSectors(ownClusters, type, m_sectorSize)) return nullptr;
    if (type == FILE_SYSTEM_FAT32 && ownClusters < rootInfo) return nullptr;

    return NewCandidate(m_sectorSize, {sector, dataStart, spc, type, static_cast<u64>(total), spt, clusters,
                                       reserved, rootInfo, flag});
}

int CFATCompleteFSearcher::AnalyzeFATDBRSector(i64 sector, const u8* buffer) {
    const CTempFATDBR boot(buffer, m_sectorSize);
    if (!boot.IsValidDBR()) return 0;
    std::unique_ptr<CFATSearchedPartitionInfo> c(BuildPartitionInfoAccordingFATDBR(sector, boot, false));
    bool made = c != nullptr;
    // A FAT32 boot sector may also be the backup of a volume starting six sectors before it.
    if (boot.GetFileSystemType() == FILE_SYSTEM_FAT32 && sector >= fatdeep::kBackupBootDistance) {
        std::unique_ptr<CFATSearchedPartitionInfo> b(
            BuildPartitionInfoAccordingFATDBR(sector - fatdeep::kBackupBootDistance, boot, true));
        if (b) {
            made = true;
            if (CFATSearchedPartitionInfo* m = FindMatchedPartitionInfo(b->m_cluster0Sector, b->m_sectorsPerCluster)) {
                m->MergeFlag(fatflags::kBackupBootFat32);
                // The backup lies in m's reserved sectors: read as a volume of its own it would be a copy
                // of m shifted by six sectors, whose tables a FAT full of single-cluster chains seems to
                // confirm. It is m's backup only.
                if (m->GetReservedSector() > fatdeep::kBackupBootDistance) c.reset();
            } else {
                AddCandidate(std::move(b), true);
            }
        }
    }
    if (c) AddCandidate(std::move(c), true);
    return made ? 1 : 0;
}

void CFATCompleteFSearcher::UpdateFATTableInfo(i64 sector) {
    const auto [from, to] = m_expectedTables.equal_range(sector);
    for (auto it = from; it != to; ++it) {
        CFATSearchedPartitionInfo* c = it->second;
        const i64 first = c->m_partitionStartSector + c->GetReservedSector();
        if (first == sector) {
            c->MergeFlag(fatflags::kFirstTableA | fatflags::kFirstTableB);
        } else if (first + i64{c->GetSectorPerFAT()} == sector) {
            c->MergeFlag(fatflags::kSecondTableA | fatflags::kSecondTableB);
        }
    }
    // Expected sectors at or before this one can no longer be met in ascending order.
    m_expectedTables.erase(m_expectedTables.begin(), m_expectedTables.upper_bound(sector));
}

CFATSearchedPartitionInfo* CFATCompleteFSearcher::FindMatchedPartitionInfo(i64 dataStart, u32 spc) const {
    const auto [from, to] = m_candidates.equal_range(dataStart);
    for (auto it = from; it != to; ++it) {
        if (it->second->m_sectorsPerCluster == spc) return it->second.get();
    }
    return nullptr;
}

int CFATCompleteFSearcher::AnalyzeFATSubFolderFirstSector(i64 sector, u32 cluster) {
    // Cluster numbers start at 2: a "." naming 0 or 1 places no data area.
    if (cluster < 2 || sector < 0) return 1;
    const u64 before = u64{cluster} - 2;
    std::vector<u32> unmatched;
    for (u32 k : fatdeep::kSectorsPerCluster) {
        const u64 offset = before * k;
        if (offset > static_cast<u64>(sector)) continue;
        const i64 dataStart = sector - static_cast<i64>(offset);
        if (CFATSearchedPartitionInfo* m = FindMatchedPartitionInfo(dataStart, k)) {
            m->MergeFlag(fatdeep::kFromSubFolder);
            ++m->m_matchCount2;
            return 1;
        }
        unmatched.push_back(k);
    }
    for (u32 k : unmatched) {
        if (CFATSearchedPartitionInfo* c = BuildPartitionInfoAccordingtoSubFolder(sector, cluster, k)) {
            AddCandidate(std::unique_ptr<CFATSearchedPartitionInfo>(c), false);
        }
    }
    return 1;
}

CFATSearchedPartitionInfo* CFATCompleteFSearcher::BuildPartitionInfoAccordingtoSubFolder(i64 sector, u32 cluster,
                                                                                          u32 spc) const {
    if (cluster < 2 || sector < 0 || spc == 0) return nullptr;
    const u64 offset = (u64{cluster} - 2) * spc;
    if (offset > static_cast<u64>(sector)) return nullptr;
    const i64 dataStart = sector - static_cast<i64>(offset);
    if (CFATSearchedPartitionInfo* c = BuildPartitionInfoFromRecord(dataStart, spc)) return c;
    u64 clusters = 0;
    u64 spt = 0;
    const u32 type = CalcFileSystemType(dataStart, spc, clusters, spt);
    if (type != FILE_SYSTEM_FAT16 && type != FILE_SYSTEM_FAT32) return nullptr;
    i64 start = dataStart - 2 * static_cast<i64>(spt) - 1;
    if (start < 0) return nullptr;
    u64 rootSectors = 0;
    u64 rootInfo = 2;
    if (type == FILE_SYSTEM_FAT16) {
        rootSectors = std::min<u64>(static_cast<u64>(start), fatdeep::kGuessedRootBytes / m_sectorSize);
        start -= static_cast<i64>(rootSectors);
        rootInfo = rootSectors;
    }
    return NewCandidate(m_sectorSize, {start, dataStart, spc, type, clusters * spc + rootSectors + 2 * spt + 1, spt,
                                       clusters, 1, rootInfo, fatdeep::kFromSubFolder});
}

CFATSearchedPartitionInfo* CFATCompleteFSearcher::BuildPartitionInfoFromRecord(i64 dataStart, u32 spc) const {
    if (spc == 0 || dataStart < 0) return nullptr;
    for (const auto& [first, end] : m_partitionRecords) {
        if (first >= dataStart) break;
        if (end <= dataStart) continue;
        // The partition's clusters decide the type; its two tables and a reserved sector must fit
        // between its start and the data area, or the partition is not this volume's.
        const u64 clusters = static_cast<u64>(end - dataStart) / spc;
        const u32 type = WithinLimits(clusters, FILE_SYSTEM_FAT32)   ? FILE_SYSTEM_FAT32
                         : WithinLimits(clusters, FILE_SYSTEM_FAT16) ? FILE_SYSTEM_FAT16
                                                                     : FILE_SYSTEM_UNKNOWN;
        if (type == FILE_SYSTEM_UNKNOWN) continue;
        const u64 spt = fatdeep::TableSectors(clusters, type, m_sectorSize);
        const u64 before = static_cast<u64>(dataStart - first);
        if (before < 1 + 2 * spt) continue;
        // A FAT16 root folder lies between the second table and the data area: its sectors there.
        const u64 rootInfo =
            type == FILE_SYSTEM_FAT16 ? std::min<u64>(before - 1 - 2 * spt, fatdeep::kMaxRootBytes / m_sectorSize) : 2;
        return NewCandidate(m_sectorSize, {first, dataStart, spc, type, static_cast<u64>(end - first), spt, clusters,
                                           1, rootInfo, fatdeep::kFromSubFolder | fatdeep::kSizedByRecord});
    }
    return nullptr;
}

u32 CFATCompleteFSearcher::CalcFileSystemType(i64 dataStart, u32 spc, u64& clusters, u64& spt) const {
    if (IsValidFileSystem(dataStart, spc, FILE_SYSTEM_FAT32, clusters, spt)) return FILE_SYSTEM_FAT32;
    if (IsValidFileSystem(dataStart, spc, FILE_SYSTEM_FAT16, clusters, spt)) return FILE_SYSTEM_FAT16;
    return FILE_SYSTEM_UNKNOWN;
}

bool CFATCompleteFSearcher::IsValidFileSystem(i64 dataStart, u32 spc, u32 type, u64& clusters, u64& spt) const {
    if ((type != FILE_SYSTEM_FAT16 && type != FILE_SYSTEM_FAT32) || spc == 0 || dataStart < 0) return false;
    const i64 deviceSectors = DeviceSectors();
    if (dataStart >= deviceSectors) return false;
    // The room from the data area to the device's end, counted in 64 bits: a device of 2^32 clusters or
    // more must not wrap into a small, valid-looking count.
    clusters = static_cast<u64>(deviceSectors - dataStart) / spc;
    if (!WithinLimits(clusters, type)) return false;
    spt = fatdeep::TableSectors(clusters, type, m_sectorSize);
    // Two tables and one reserved sector before the data area.
    const u64 room = dataStart > 0 ? static_cast<u64>(dataStart - 1) / 2 : 0;
    if (room >= spt) return true;
    // More disk after the volume than two tables in the room before its data area can map (a volume
    // followed by other data or free space): as many clusters as such tables map, and tables of that
    // size. The tables themselves, when found, size it exactly (ConfirmLayoutFromTables).
    clusters = room * (2 * u64{m_sectorSize}) / HalfBytes(type);
    spt = fatdeep::TableSectors(clusters, type, m_sectorSize);
    return WithinLimits(clusters, type);
}

bool CFATCompleteFSearcher::ConfirmLayoutFromTables(CFATSearchedPartitionInfo& c) const {
    const i64 dataStart = c.m_cluster0Sector;
    const u32 spc = c.m_sectorsPerCluster;
    const u32 k = m_sectorSize / 512;
    if (spc == 0 || k == 0) return false;
    if (m_tableHeads.empty()) return ConfirmLayoutFromTableContent(c);
    const u64 maxRoot = fatdeep::kMaxRootBytes / m_sectorSize;
    const u64 max32 = 128000 / k;
    const auto below = [this](i64 s) {
        return std::lower_bound(m_tableHeads.begin(), m_tableHeads.end(), s,
                                [](const fatdeep::TableHead& h, i64 v) { return h.sector < v; });
    };
    // The head of a table at sector s that passes the type's header, or none.
    auto headAt = [&below, this](i64 s, u32 type) -> const fatdeep::TableHead* {
        const auto it = below(s);
        if (it == m_tableHeads.end() || it->sector != s) return nullptr;
        return (type == FILE_SYSTEM_FAT32 ? it->fat32 : it->fat16) ? &*it : nullptr;
    };
    struct Found {
        u32 type = FILE_SYSTEM_UNKNOWN;
        i64 first = 0;
        u64 length = 0;
        u64 rootSectors = 0;
    };
    // FAT32: the second table ends at the data area; the nearest pair to it.
    Found fat32;
    for (auto it = below(dataStart); it != m_tableHeads.begin();) {
        --it;
        const u64 d = static_cast<u64>(dataStart - it->sector);
        if (d > max32) break;
        if (d < 256 / k || !it->fat32 || it->sector < static_cast<i64>(d)) continue;
        if (headAt(it->sector - static_cast<i64>(d), FILE_SYSTEM_FAT32) != nullptr) {
            fat32 = {FILE_SYSTEM_FAT32, it->sector - static_cast<i64>(d), d, 0};
            break;
        }
    }
    // FAT16: the root folder lies between the second table and the data area; the nearest pair to it.
    Found fat16;
    const u64 reach = 2 * (256 / k) + maxRoot;
    for (auto it = below(dataStart); it != m_tableHeads.begin() && fat16.type == FILE_SYSTEM_UNKNOWN;) {
        --it;
        if (static_cast<u64>(dataStart - it->sector) > reach) break;
        if (!it->fat16) continue;
        for (u64 d = 12 / k; d <= 256 / k && static_cast<i64>(d) <= it->sector; ++d) {
            const i64 rootStart = it->sector + static_cast<i64>(d);
            if (rootStart >= dataStart || static_cast<u64>(dataStart - rootStart) > maxRoot) continue;
            if (headAt(it->sector - static_cast<i64>(d), FILE_SYSTEM_FAT16) == nullptr) continue;
            fat16 = {FILE_SYSTEM_FAT16, it->sector - static_cast<i64>(d), d, static_cast<u64>(dataStart - rootStart)};
            break;
        }
    }
    // The type the room guessed first, else the other.
    const Found& chosen = c.m_fileSystemType == FILE_SYSTEM_FAT16 ? (fat16.type != FILE_SYSTEM_UNKNOWN ? fat16 : fat32)
                                                                  : (fat32.type != FILE_SYSTEM_UNKNOWN ? fat32 : fat16);
    if (chosen.type == FILE_SYSTEM_UNKNOWN || chosen.first < 1) return ConfirmLayoutFromTableContent(c);
    return TakeTableLayout(c, {chosen.type, chosen.first, chosen.length, chosen.rootSectors}, false);
}

bool CFATCompleteFSearcher::ConfirmLayoutFromTableContent(CFATSearchedPartitionInfo& c) const {
    // The type the room guessed first, else the other.
    const u32 guessed = c.m_fileSystemType == FILE_SYSTEM_FAT16 ? FILE_SYSTEM_FAT16 : FILE_SYSTEM_FAT32;
    const u32 other = guessed == FILE_SYSTEM_FAT16 ? FILE_SYSTEM_FAT32 : FILE_SYSTEM_FAT16;
    for (const u32 type : {guessed, other}) {
        if (const auto found = FindTablesByContent(c.m_cluster0Sector, type)) return TakeTableLayout(c, *found, true);
    }
    return false;
}

bool CFATCompleteFSearcher::TakeTableLayout(CFATSearchedPartitionInfo& c, const fatdeep::TableLayout& chosen,
                                            bool headsLost) const {
    const i64 dataStart = c.m_cluster0Sector;
    const u32 spc = c.m_sectorsPerCluster;
    if (spc == 0 || chosen.first < 1 || chosen.length == 0) return false;
    // As many clusters as the table maps and the device holds. A table is sized with a little room to
    // spare (up to two of its sectors' entries): a boot sector met within that room begins the next volume.
    const u64 perSector = 2 * u64{m_sectorSize} / HalfBytes(chosen.type);
    const u64 entries = chosen.length * perSector;
    const u64 room = static_cast<u64>(std::max<i64>(DeviceSectors() - dataStart, 0)) / spc;
    u64 clusters = std::min(entries > 2 ? entries - 2 : 0, room);
    const u64 spare = std::min<u64>(clusters, 2 * perSector) * spc;
    const i64 end = dataStart + static_cast<i64>(clusters * spc);
    const auto next = std::lower_bound(m_bootSectors.begin(), m_bootSectors.end(), end - static_cast<i64>(spare));
    if (next != m_bootSectors.end() && *next < end) clusters = static_cast<u64>(*next - dataStart) / spc;
    if (clusters == 0) return false;
    // The reserved sectors before the first table are unknown without the boot sector: one is assumed.
    const i64 start = chosen.first - 1;
    c.m_fileSystemType = chosen.type;
    c.SetStartSector(start);
    c.SetReservedSector(1);
    c.SetSectorPerFAT(static_cast<u32>(chosen.length));
    c.SetTotalCluster(static_cast<u32>(std::min<u64>(clusters, 0xFFFFFFFFu)));
    c.SetTotalSectors(static_cast<u64>(dataStart - start) + clusters * spc);
    if (chosen.type == FILE_SYSTEM_FAT16) c.SetRootInfo(static_cast<u32>(chosen.rootSectors));
    c.MergeFlag(fatdeep::kTablesFound | fatflags::kFirstTableB | fatflags::kSecondTableB |
                (headsLost ? fatdeep::kTableHeadsLost : 0));
    return true;
}

std::optional<u64> fatdeep::TableSectorIndex(const u8* sector, u32 sectorSize, u32 type) {
    if (sector == nullptr || (type != FILE_SYSTEM_FAT16 && type != FILE_SYSTEM_FAT32)) return std::nullopt;
    const bool fat32 = type == FILE_SYSTEM_FAT32;
    const u64 perSector = sectorSize / (fat32 ? 4 : 2);
    const u32 firstMark = fat32 ? 0x0FFFFFF7 : 0xFFF7;
    const ByteReader bytes(sector, sectorSize);
    // Votes per index; a sector holds few chains that jump, so a handful of indexes at most.
    std::vector<std::pair<u64, u32>> votes;
    u32 links = 0;
    for (u64 j = 0; j < perSector; ++j) {
        const u32 raw = fat32 ? bytes.Le32(j * 4).value_or(0) : bytes.Le16(j * 2).value_or(0);
        const u32 v = fat32 ? (raw & 0x0FFFFFFF) : raw;
        if (v == 0 || v >= firstMark) continue;
        // Cluster 1 is no cluster: no table links there.
        if (v == 1) return std::nullopt;
        ++links;
        // A link to the next cluster: v is the entry's own cluster plus one.
        if (u64{v} < j + 1 || (u64{v} - 1 - j) % perSector != 0) continue;
        const u64 index = (u64{v} - 1 - j) / perSector;
        auto it = std::find_if(votes.begin(), votes.end(), [index](const auto& p) { return p.first == index; });
        if (it != votes.end()) {
            ++it->second;
        } else if (votes.size() < 16) {
            votes.emplace_back(index, 1);
        }
    }
    if (votes.empty()) return std::nullopt;
    const auto best = std::max_element(votes.begin(), votes.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // Enough links to the next cluster that agree, and most of the sector's links among them (the rest
    // are the jumps of fragmented files).
    if (best->second < fatdeep::kMinIndexVotes || u64{best->second} * 2 < links) return std::nullopt;
    return best->first;
}

std::optional<fatdeep::TableLayout> CFATCompleteFSearcher::FindTablesByContent(i64 dataStart, u32 type) const {
    if (m_device == nullptr || dataStart < 3 || (type != FILE_SYSTEM_FAT16 && type != FILE_SYSTEM_FAT32))
        return std::nullopt;
    const u32 k = m_sectorSize / 512;
    if (k == 0) return std::nullopt;
    const bool fat32 = type == FILE_SYSTEM_FAT32;
    const u64* limits = ClusterLimits(type);
    // The table lengths the type allows (a FAT32 table up to the length the head search takes).
    const u64 minLength = fatdeep::TableSectors(limits[0], type, m_sectorSize);
    const u64 maxLength = fat32 ? 128000 / k : 256 / k;
    const u64 maxRoot = fat32 ? 0 : fatdeep::kMaxRootBytes / m_sectorSize;
    // Table sectors lie at most two tables and a root folder before the data area.
    const i64 window = static_cast<i64>(std::min<u64>(static_cast<u64>(dataStart), 2 * maxLength + maxRoot));
    const i64 low = dataStart - window;
    std::vector<u8> block(size_t{fatdeep::kContentReadSectors} * m_sectorSize);
    std::vector<u8> other(m_sectorSize);
    // The sector one table length before s reads as the same table sector: the other copy.
    auto sameInOtherCopy = [&](i64 s, const u8* bytes, u64 length, u64 index) {
        if (s - static_cast<i64>(length) < 1) return false;
        if (m_device->ReadSector(other.data(), s - static_cast<i64>(length), 1) == 0) return false;
        if (std::memcmp(other.data(), bytes, m_sectorSize) == 0) return true;
        return fatdeep::TableSectorIndex(other.data(), m_sectorSize, type) == index;
    };
    int tried = 0;
    // From the data area backwards: the first sectors met that read as table entries lie in the second
    // copy, and tell where it begins.
    for (i64 end = dataStart; end > low && tried < fatdeep::kMaxContentTries;) {
        const i64 count = std::min<i64>(end - low, fatdeep::kContentReadSectors);
        const i64 from = end - count;
        if (m_device->ReadSector(block.data(), from, count) == 0) return std::nullopt;
        for (i64 s = end - 1; s >= from && tried < fatdeep::kMaxContentTries; --s) {
            const u8* bytes = block.data() + static_cast<size_t>(s - from) * m_sectorSize;
            const std::optional<u64> index = fatdeep::TableSectorIndex(bytes, m_sectorSize, type);
            if (!index || *index == 0 || static_cast<i64>(*index) > s) continue;
            ++tried;
            const i64 second = s - static_cast<i64>(*index);
            // FAT32: the second copy ends at the data area. FAT16: a root folder lies between them. The
            // first copy lies one length before the second, and holds the same sector there.
            const u64 before = static_cast<u64>(dataStart - second);
            const u64 fromLength = fat32 ? before : std::max(minLength, before > maxRoot ? before - maxRoot : 1);
            const u64 toLength = fat32 ? before : std::min(maxLength, before - 1);
            for (u64 length = std::max(fromLength, minLength); length <= std::min(toLength, maxLength); ++length) {
                if (*index >= length || static_cast<i64>(length) >= second) continue;
                if (sameInOtherCopy(s, bytes, length, *index))
                    return fatdeep::TableLayout{type, second - static_cast<i64>(length), length, before - length};
            }
        }
        end = from;
    }
    return std::nullopt;
}

bool CFATCompleteFSearcher::TypeFromRootFolder(CFATSearchedPartitionInfo& c) const {
    const i64 dataStart = c.m_cluster0Sector;
    const u32 spc = c.m_sectorsPerCluster;
    if (spc == 0 || dataStart < 1) return false;
    const i64 maxRoot = static_cast<i64>(fatdeep::kMaxRootBytes / m_sectorSize);
    // The folder sector nearest below the data area, then the run of folder sectors it ends: entries no
    // sub-folder opens (no "." names a cluster there), right before the clusters. A FAT32 has the end of
    // its second table there, a FAT16 its root folder.
    auto it = std::lower_bound(m_folderSectors.begin(), m_folderSectors.end(), FIRSTFOLDERSECTOR{dataStart},
                               FIRSTFOLDERSECTORLESS{});
    if (it == m_folderSectors.begin()) return false;
    --it;
    if (it->cluster != FIRSTFOLDERSECTOR::kUnknownCluster || dataStart - it->sector > maxRoot) return false;
    i64 rootStart = it->sector;
    while (it != m_folderSectors.begin()) {
        const auto before = std::prev(it);
        if (before->sector != rootStart - 1 || before->cluster != FIRSTFOLDERSECTOR::kUnknownCluster) break;
        rootStart = before->sector;
        it = before;
    }
    const u64 rootSectors = static_cast<u64>(dataStart - rootStart);
    // As many clusters as a FAT16 holds at most, and its two tables and a reserved sector before the root.
    const u64 room = static_cast<u64>(std::max<i64>(DeviceSectors() - dataStart, 0)) / spc;
    const u64 clusters = std::min<u64>(room, fatdeep::kFat16Clusters[1] - 1);
    if (clusters == 0) return false;
    const u64 spt = fatdeep::TableSectors(clusters, FILE_SYSTEM_FAT16, m_sectorSize);
    const i64 start = std::max<i64>(rootStart - static_cast<i64>(2 * spt) - 1, 0);
    c.m_fileSystemType = FILE_SYSTEM_FAT16;
    c.SetStartSector(start);
    c.SetReservedSector(static_cast<u16>(std::min<i64>(rootStart - start, 1)));
    c.SetSectorPerFAT(static_cast<u32>(spt));
    c.SetTotalCluster(static_cast<u32>(clusters));
    c.SetTotalSectors(static_cast<u64>(dataStart - start) + clusters * spc);
    c.SetRootInfo(static_cast<u32>(rootSectors));
    return true;
}

bool CFATCompleteFSearcher::SizeFromFolders(CFATSearchedPartitionInfo& c) const {
    using namespace fat_dir_entry_layout;
    const i64 dataStart = c.m_cluster0Sector;
    const u64 spc = c.m_sectorsPerCluster;
    const u64 guessed = c.GetTotalCluster();
    if (m_device == nullptr || spc == 0 || guessed == 0 || dataStart < 0) return false;
    i64 end = dataStart + static_cast<i64>(guessed * spc);
    // A boot sector inside the guessed extent begins another volume.
    const auto next = std::upper_bound(m_bootSectors.begin(), m_bootSectors.end(), dataStart);
    if (next != m_bootSectors.end() && *next < end) end = *next;
    const u64 clusterBytes = spc * m_sectorSize;
    const u64 lastCluster = guessed + 1;  // clusters are numbered from 2
    const bool fat32 = c.m_fileSystemType == FILE_SYSTEM_FAT32;
    u64 highest = 0;
    std::vector<u8> sector(m_sectorSize);
    auto it = std::lower_bound(m_folderSectors.begin(), m_folderSectors.end(), FIRSTFOLDERSECTOR{dataStart},
                               FIRSTFOLDERSECTORLESS{});
    for (; it != m_folderSectors.end() && it->sector < end; ++it) {
        highest = std::max<u64>(highest, static_cast<u64>(it->sector - dataStart) / spc + 2);
        if (m_device->ReadSector(sector.data(), it->sector, 1) == 0) continue;
        const ByteReader bytes(sector.data(), sector.size());
        for (size_t at = 0; at + kSize <= sector.size(); at += kSize) {
            const u8 first = bytes.U8(at + kName).value_or(0);
            const u8 attribute = bytes.U8(at + kAttribute).value_or(0);
            if (first == 0) break;
            if (attribute == 0x0F || (attribute & 0x08) != 0 || first == '.') continue;
            u64 cluster = bytes.Le16(at + kClusterLow).value_or(0);
            if (fat32) cluster |= u64{bytes.Le16(at + kClusterHigh).value_or(0)} << 16;
            if (cluster < 2 || cluster > lastCluster) continue;
            const u64 size = (attribute & 0x10) != 0 ? 0 : bytes.Le32(at + kFileSize).value_or(0);
            const u64 reach = size == 0 ? 0 : (size - 1) / clusterBytes;
            highest = std::max(highest, std::min(cluster + reach, lastCluster));
        }
    }
    if (highest < 2) return false;
    const u64 byEnd = static_cast<u64>(end - dataStart) / spc;
    const u64 clusters = std::min(highest - 1, byEnd);
    if (clusters == 0 || clusters >= guessed) return false;
    const i64 start = c.m_partitionStartSector;
    c.SetTotalCluster(static_cast<u32>(clusters));
    c.SetTotalSectors(static_cast<u64>(dataStart - start) + clusters * spc);
    return true;
}

int CFATCompleteFSearcher::AddSearchedPartitionInfoList2(PartitionList& list) {
    int added = 0;
    for (auto& [start, candidate] : m_candidates) {
        const u32 flags = candidate->GetFlag();
        const bool boot = (flags & fatdeep::kBootFlags) != 0;
        const bool tables = (flags & (fatflags::kFirstTableA | fatflags::kSecondTableA)) != 0;
        const bool keep = boot ? (candidate->m_matchCount2 > 0 || tables) : candidate->m_matchCount2 >= 1;
        if (!keep) continue;
        // Without a boot sector: sized by its two tables, else by the partition that holds it, else
        // after the highest cluster its folders name.
        if (!boot && !ConfirmLayoutFromTables(*candidate) && (flags & fatdeep::kSizedByRecord) == 0) {
            if (!TypeFromRootFolder(*candidate)) candidate->MergeFlag(fatdeep::kTypeGuessed);
            SizeFromFolders(*candidate);
        }
        const bool firstTable = (flags & fatflags::kFirstTableA) != 0;
        const bool secondTable = (flags & fatflags::kSecondTableA) != 0;
        const i64 tableScore = firstTable && secondTable ? 50 : (firstTable || secondTable ? 45 : 10);
        i64 bootScore = 10;
        if (candidate->m_fileSystemType == FILE_SYSTEM_FAT32) {
            const bool main = (flags & fatflags::kBootFat32) != 0;
            const bool backup = (flags & fatflags::kBackupBootFat32) != 0;
            bootScore = main && backup ? 50 : (main || backup ? 45 : 10);
        } else if ((flags & fatflags::kBootFat16B) != 0) {
            bootScore = 50;
        }
        candidate->m_score = tableScore + bootScore;
        candidate->m_partitionIndex = static_cast<u16>(list.size());
        list.push_back(std::move(candidate));
        ++added;
    }
    m_candidates.clear();
    m_expectedTables.clear();
    return added;
}
