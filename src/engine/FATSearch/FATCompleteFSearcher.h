// The deep FAT search (searcher type 32): handed every block of a device, it looks at each sector once
// for FAT16 and FAT32 boot sectors, first sectors of tables and sectors of folder entries, infers the lost
// volumes from them (FATPartitionInference.cpp) and, at the end of the scan, keeps the convincing ones and
// rebuilds their trees. FAT12 volumes are never found.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/Common/ICompleteFileSystemSearchController.h"
#include "engine/FATLib/FATDirEntry.h"
#include "engine/FATLib/FATLayout.h"
#include "engine/FATLib/FATTypes.h"
#include "engine/FATSearch/FATBuildChildren.h"
#include "engine/FATSearch/FATBuildWorker.h"

class CDoubleFATTable;
class CFATSearchedPartitionInfo;
class CStorageDeviceWithCache;
class CTempFATDBR;
class IDirecotryTreeBuilder;
class IStorageDevice;

namespace fatdeep {
// Candidate flags beyond the boot and table bits of fatflags: made or confirmed from a sub-folder; a
// layout known without a boot sector confirmed by its two tables met on the disk.
inline constexpr u32 kFromSubFolder = 0x10;
inline constexpr u32 kTablesFound = 0x400;
// A layout known without a boot sector typed and sized by the partition record that holds its data area.
inline constexpr u32 kSizedByRecord = 0x800;
// A layout whose two tables were found by their content, their first sectors lost: the entries those
// sectors held are unknown.
inline constexpr u32 kTableHeadsLost = 0x1000;
// A layout without boot sector, tables, partition record or root folder: its type is only what the
// room from its data area to the device's end allows, so its root (whose entries name its top folders)
// is unknown.
inline constexpr u32 kTypeGuessed = 0x2000;
// Any boot-sector flag.
inline constexpr u32 kBootFlags = 0x0F;
// The FAT32 backup boot sector lies this many sectors after the volume's first.
inline constexpr i64 kBackupBootDistance = 6;
// Cluster sizes tried for a sub-folder, in this order.
inline constexpr u32 kSectorsPerCluster[] = {1, 2, 4, 8, 16, 32, 64, 128};
// Cluster counts of the data area that each type allows: [from, below).
inline constexpr u64 kFat16Clusters[2] = {4085, 65524};
inline constexpr u64 kFat32Clusters[2] = {65524, 0x0FFFFFF4};
// A FAT16 root guessed for a volume known only from sub-folders: 512 entries of 32 bytes.
inline constexpr u32 kGuessedRootBytes = 16384;
// A found partition for which no table can be made gets no tree.
inline constexpr u64 kNoTable = 0x10a039000000007ULL;
// The first sectors of tables kept for the layouts known without a boot sector: at most this many.
inline constexpr size_t kMaxTableHeads = size_t{1} << 18;
// A FAT16 root folder holds at most 65,535 entries of 32 bytes.
inline constexpr u64 kMaxRootBytes = 65535 * 32;

// The first sector of a table met on the disk, and which table headers it passes.
struct TableHead {
    i64 sector = 0;
    bool fat16 = false;
    bool fat32 = false;
};

// The first word of a FAT16 or FAT32 table's first sector has these bits set.
inline constexpr u32 kTableMediaBits = 0x00FFFFF0;
// A refusal on the first bytes of a sector (at least 512 of them): false only where the boot-sector,
// table and folder tests would all refuse it too. Inline: the deep search asks it of every sector.
[[gnu::always_inline]] inline bool MayHoldStructure(const u8* sector) {
    using namespace fat_dir_entry_layout;
    const ByteReader head(sector, fat_boot_layout::kSize);
    const u32 word0 = head.Le32(0).value_or(0);
    // A boot sector: a jump byte that is not 0 and the signature at the end of the first 512 bytes.
    if ((word0 & 0xFF) != 0 && head.Le16(fat_boot_layout::kSignature) == 0xAA55) return true;
    // The first sector of a FAT16 or FAT32 table: both media words have bits 4 to 23 set.
    if ((word0 & kTableMediaBits) == kTableMediaBits) return true;
    // A folder's first sector: its first entry is ".", though one byte of its name may be damaged (its
    // other fields are not looked at then).
    const u8 first = static_cast<u8>(word0 & 0xFF);
    if (first == '.' || std::memcmp(sector + 1, "          ", kShortNameSize - 1) == 0) return true;
    // Another folder sector: its first entry is a valid one. A long-name piece is valid; any other valid
    // entry has an attribute byte without either of the two top bits, a name that starts with a character
    // a short name may start with (unless it is a volume label) and dates and times that may be.
    const u8 attribute = head.U8(kAttribute).value_or(0xFF);
    if (attribute == fat::kLongNameAttribute) return true;
    if ((attribute & 0xC0) != 0) return false;
    if ((attribute & 0x08) == 0 && ((first < fat::kLowestNameByte && first != fat::kStoredE5) || first == ' '))
        return false;
    const u32 created = head.Le32(kCreationTime).value_or(0xFFFFFFFF);  // time, then date
    const u32 modified = head.Le32(kModificationTime).value_or(0xFFFFFFFF);
    return fat::IsPlausibleDosTime(static_cast<u16>(created)) &&
           fat::IsPlausibleDosDate(static_cast<u16>(created >> 16)) &&
           fat::IsPlausibleDosTime(static_cast<u16>(modified)) &&
           fat::IsPlausibleDosDate(static_cast<u16>(modified >> 16)) &&
           fat::IsPlausibleDosDate(head.Le16(kAccessDate).value_or(0xFFFF));
}

// Where a volume's two table copies lie: the first copy's first sector, the length of each, and (FAT16)
// the root folder's sectors between the second copy and the data area.
struct TableLayout {
    u32 type = FILE_SYSTEM_UNKNOWN;
    i64 first = 0;
    u64 length = 0;
    u64 rootSectors = 0;
};
// A sector reads as table entries of the type (FAT16 or FAT32) when every entry is free, an end or
// bad-cluster mark or a link to a cluster, and most links lead to the next cluster (a file's consecutive
// clusters), at least this many of them saying the same place of the sector in its table.
inline constexpr u32 kMinIndexVotes = 4;
// The index of such a sector in its table (entry j of sector i describes cluster i x entries per sector
// + j), or none when the sector does not read so.
std::optional<u64> TableSectorIndex(const u8* sector, u32 sectorSize, u32 type);
// The table search by content reads this many sectors at a time, and weighs at most this many sectors
// that read as table entries.
inline constexpr i64 kContentReadSectors = 256;
inline constexpr int kMaxContentTries = 16;

// Sectors of a table for `clusters` clusters: ceil(clusters x half-bytes per entry / (2 x sector size)).
u64 TableSectors(u64 clusters, u32 type, u32 sectorSize);
}  // namespace fatdeep

class CFATCompleteFSearcher : public ICompleteFileSystemSearchController {
public:
    using PartitionList = std::vector<std::unique_ptr<CFATSearchedPartitionInfo>>;
    // Candidates by data-area start; equal starts keep the order they were added in.
    using CandidateSet = std::multimap<i64, std::unique_ptr<CFATSearchedPartitionInfo>>;
    // Where a candidate expects the first sector of one of its tables.
    using ExpectedTableSet = std::multimap<i64, CFATSearchedPartitionInfo*>;

    CFATCompleteFSearcher();
    ~CFATCompleteFSearcher() override;
    CFATCompleteFSearcher(const CFATCompleteFSearcher&) = delete;
    CFATCompleteFSearcher& operator=(const CFATCompleteFSearcher&) = delete;

    void SetDirecotryTreeBuilder(IDirecotryTreeBuilder* builder) override { m_builder = builder; }
    // Null array: the count. Room for all: copies of the found partitions (with their scores), owned by
    // the caller. Less room: 0, nothing stored.
    int GetSearchedPartitionInfo(CSearchedPartitionInfo** out, int capacity) override;
    // Also takes the device's sector size; sizes the readers cannot hold (above 4096 bytes, or not a
    // multiple of 512) turn the search off.
    void SetDevice(IStorageDevice* device) override;
    void SetBlockSize(int sectors) override { m_sectorsPerBlock = sectors; }
    // Starts a new search: evidence, found partitions and the search's counters are emptied.
    int PreparetoSearch() override;
    // build 0: nothing (the candidates stay). Else the found partitions are chosen and their trees built.
    int EndSearch(int build) override;
    // Looks at the sectors firstSector .. firstSector + sectorCount - 1 (those on the device). 1.
    int AnalyzeBlock(i64 firstSector, i64 sectorCount) override;
    void SetFileSectorMap(FileSectorMap* map) override { m_fileSectorMap = map; }

    // Turns the candidates into found partitions appended to list (scored and numbered), destroys the
    // others and empties the candidate and expected-table sets. The number appended.
    int AddSearchedPartitionInfoList2(PartitionList& list);
    // Builds the tree of one found partition: 0, or kNoTable when no table can be made for it.
    u64 CompleteBulidDirectoryTree(CFATSearchedPartitionInfo* partition);

    // Evidence (FATPartitionInference.cpp).
    // A boot sector at sector: 1 when it made a candidate (or confirmed one as its backup).
    int AnalyzeFATDBRSector(i64 sector, const u8* buffer);
    CFATSearchedPartitionInfo* BuildPartitionInfoAccordingFATDBR(i64 sector, const CTempFATDBR& bootSector,
                                                                 bool asBackup) const;
    // The first sector of a table was seen at sector.
    void UpdateFATTableInfo(i64 sector);
    // A sub-folder whose "." entry names cluster starts at sector. 1.
    int AnalyzeFATSubFolderFirstSector(i64 sector, u32 cluster);
    // A candidate known without a boot sector: its layout taken from two copies of a table met on the
    // disk (each beginning with the media byte and end marks, one table length apart, the second ending
    // at the root folder (FAT16) or the data area (FAT32)) when there are such; its type, start, table
    // length, root and size then follow from them. False when none fits.
    bool ConfirmLayoutFromTables(CFATSearchedPartitionInfo& candidate) const;
    // The same when no first sector of a table places them (both lost): the tables are looked for by
    // their content before the data area, the second copy's sectors telling where it begins and the
    // first copy holding the same sectors one length before.
    bool ConfirmLayoutFromTableContent(CFATSearchedPartitionInfo& candidate) const;
    std::optional<fatdeep::TableLayout> FindTablesByContent(i64 dataStart, u32 type) const;
    // Takes a layout the tables gave: type, start, table length, root and size (up to the clusters the
    // table maps, the device holds and the next boot sector leaves).
    bool TakeTableLayout(CFATSearchedPartitionInfo& candidate, const fatdeep::TableLayout& tables,
                         bool headsLost) const;
    // A sub-folder candidate whose data area lies inside a partition the disk's partition table lists:
    // typed and sized by that partition (its start, its end), when a FAT16 or FAT32 of that many
    // clusters and its two tables fit there. Null when no partition holds it so.
    CFATSearchedPartitionInfo* BuildPartitionInfoFromRecord(i64 dataStart, u32 sectorsPerCluster) const;
    // A candidate no table sizes: its end put after the highest cluster its folders name (their own
    // clusters, and the clusters their entries' first clusters and sizes reach), never past the size
    // the room before its data area gave it nor past the next boot sector. False when no folder of it
    // names a cluster.
    bool SizeFromFolders(CFATSearchedPartitionInfo& candidate) const;
    // A candidate no table and no partition types: a FAT16 when the sectors right before its data area
    // hold a root folder's entries (a FAT32 has its second table there), holding at most the clusters a
    // FAT16 may (its lost root is then read from the sectors below its data area). False (nothing
    // changed) otherwise.
    bool TypeFromRootFolder(CFATSearchedPartitionInfo& candidate) const;
    // The first candidate (in set order) with this data-area start and cluster size, or none.
    CFATSearchedPartitionInfo* FindMatchedPartitionInfo(i64 dataStart, u32 sectorsPerCluster) const;
    CFATSearchedPartitionInfo* BuildPartitionInfoAccordingtoSubFolder(i64 sector, u32 cluster,
                                                                      u32 sectorsPerCluster) const;
    // FAT32 when that layout fits, else FAT16, else unknown (10); the clusters and table sectors of it.
    u32 CalcFileSystemType(i64 dataStart, u32 sectorsPerCluster, u64& clusters, u64& sectorsPerTable) const;
    bool IsValidFileSystem(i64 dataStart, u32 sectorsPerCluster, u32 type, u64& clusters,
                           u64& sectorsPerTable) const;

    // What the search holds (tests and the benchmark).
    const CandidateSet& Candidates() const { return m_candidates; }
    const ExpectedTableSet& ExpectedTables() const { return m_expectedTables; }
    const std::vector<FIRSTFOLDERSECTOR>& FolderSectors() const { return m_folderSectors; }
    const PartitionList& FoundPartitions() const { return m_found; }
    // The largest number of candidates held at once during the search.
    size_t PeakCandidateCount() const { return m_peakCandidates; }
    const FATSearchState& State() const { return m_state; }
    IStorageDevice* Device() const { return m_device; }

private:
    void AddCandidate(std::unique_ptr<CFATSearchedPartitionInfo> candidate, bool expectTables);
    void AddFolderSector(const FIRSTFOLDERSECTOR& record);
    // Reads the partition table of a whole disk (none of a partition or volume) into m_partitionRecords.
    void ReadPartitionRecords();
    i64 DeviceSectors() const;
    // A sector's bytes: in place where the cache holds it, else read into m_sector; null when unreadable.
    const u8* SectorBytes(i64 sector);
    // The boot-sector, table and folder tests of a sector that passed the refusal.
    void AnalyzeSector(i64 sector, const u8* bytes, CFATFolderAnalyser& folders);
    // The table to follow chains in: the one the boot sector or the confirmed layout places, else none
    // (chains are never read from a guessed place).
    CDoubleFATTable* TableOf(const CFATSearchedPartitionInfo& partition) const;
    // The root folder's first cluster of a FAT32 volume known without a boot sector: cluster 2 when the
    // first sector of the data area holds folder entries that are no sub-folder's; else none (0).
    u32 LostFat32Root(const CFATSearchedPartitionInfo& partition) const;

    int m_sectorsPerBlock = -1;
    IStorageDevice* m_device = nullptr;
    CStorageDeviceWithCache* m_cache = nullptr;  // the device when it is the deep scan's read-ahead cache
    IDirecotryTreeBuilder* m_builder = nullptr;
    PartitionList m_found;
    CandidateSet m_candidates;
    ExpectedTableSet m_expectedTables;
    std::vector<FIRSTFOLDERSECTOR> m_folderSectors;
    std::vector<fatdeep::TableHead> m_tableHeads;  // ascending
    // Sectors that begin as a boot sector of any file system does (an x86 jump, the signature), ascending:
    // where one lies past the clusters a found table maps, another volume begins.
    std::vector<i64> m_bootSectors;
    // The partitions the disk's partition table lists, [first sector, end): a lost volume inside one
    // whose boot sector and tables are gone takes its type and size from it.
    std::vector<std::pair<i64, i64>> m_partitionRecords;
    size_t m_peakCandidates = 0;
    u32 m_sectorSize = 512;
    bool m_refused = false;
    FileSectorMap* m_fileSectorMap = nullptr;
    // The sector being looked at, and what the tree builds carry through one search. Each searcher has
    // its own, so two deep searches share nothing.
    std::vector<u8> m_sector;
    FATSearchState m_state;
};

ICompleteFileSystemSearchController* CreateFATSearcher();
