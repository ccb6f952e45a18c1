#include "engine/FATSearch/FATCompleteFSearcher.h"

#include <algorithm>
#include <new>

#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/Common/ResultCode.h"
#include "engine/FATLib/FATBootSector.h"
#include "engine/FATLib/FATDirEntry.h"
#include "engine/FATLib/FATTable.h"
#include "engine/FATSearch/FATSearchedPartitionInfo.h"
#include "engine/PartitionTableAnalyze/PartitionEntry.h"
#include "engine/PartitionTableAnalyze/PartitionTableAnalyze.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/StorageDevice/StorageDeviceWithCache.h"

CFATCompleteFSearcher::CFATCompleteFSearcher() : m_sector(fat::kMaxSectorSize, 0) {}

CFATCompleteFSearcher::~CFATCompleteFSearcher() = default;

int CFATCompleteFSearcher::GetSearchedPartitionInfo(CSearchedPartitionInfo** out, int capacity) {
    std::vector<CFATSearchedPartitionInfo*> records;
    records.reserve(m_found.size());
    for (const auto& record : m_found) records.push_back(record.get());
    return CopySearchedPartitionInfo(records, out, capacity);
}

void CFATCompleteFSearcher::SetDevice(IStorageDevice* device) {
    m_device = device;
    m_cache = dynamic_cast<CStorageDeviceWithCache*>(device);
    m_sectorSize = device != nullptr ? device->GetSectorSize() : 512;
    // Every sector is read into a buffer of 4096 bytes: larger sectors are refused before any is read.
    m_refused = device != nullptr && !fat::IsSupportedSectorSize(m_sectorSize);
}

i64 CFATCompleteFSearcher::DeviceSectors() const {
    return m_device != nullptr ? std::max<i64>(m_device->GetTotalSectors(), 0) : 0;
}

int CFATCompleteFSearcher::PreparetoSearch() {
    m_found.clear();
    m_candidates.clear();
    m_expectedTables.clear();
    m_folderSectors.clear();
    m_tableHeads.clear();
    m_bootSectors.clear();
    m_peakCandidates = 0;
    m_state.Reset();
    ReadPartitionRecords();
    return 1;
}

void CFATCompleteFSearcher::ReadPartitionRecords() {
    m_partitionRecords.clear();
    // The deep search reads through its cache; the partition table is the disk's under it. A partition
    // or a volume has none: its first sector is a boot sector, whose bytes would read as entries.
    IStorageDevice* disk = m_cache != nullptr ? m_cache->GetWrappedDevice() : m_device;
    if (disk == nullptr || m_refused || disk->GetType() != STORAGE_DEVICE_DISK) return;
    CPartitionTableAnalyze tables;
    enumDiskPartitionScheme scheme = DISK_PARTITION_SCHEME_NONE;
    int dynamic = 0;
    if (tables.GetDiskType(disk, scheme) != 0 || scheme == DISK_PARTITION_SCHEME_NONE) return;
    if (scheme != DISK_PARTITION_SCHEME_APM && (tables.IsDynamicDisk(disk, dynamic) != 0 || dynamic != 0)) return;
    PartitionEntryList entries;
    // What the reader listed before a failure is kept: a damaged later record loses only itself.
    if (scheme == DISK_PARTITION_SCHEME_GPT) {
        tables.AnalyzeGPTPartitionTable(disk, entries);
    } else if (scheme == DISK_PARTITION_SCHEME_APM) {
        tables.AnalyzeAPMPartitionTable(disk, entries);
    } else {
        tables.AnalyzeMBRPartitionTable(disk, entries);
    }
    for (const PartitionEntry& entry : entries) {
        if (entry.number < 0 || entry.startSector < 0 || entry.sectorCount <= 0) continue;
        m_partitionRecords.emplace_back(entry.startSector, entry.startSector + entry.sectorCount);
    }
    std::sort(m_partitionRecords.begin(), m_partitionRecords.end());
}

void CFATCompleteFSearcher::AddFolderSector(const FIRSTFOLDERSECTOR& record) {
    // Sectors come in ascending order through a scan; anything else still lands in its place, once.
    if (m_folderSectors.empty() || m_folderSectors.back().sector < record.sector) {
        m_folderSectors.push_back(record);
        return;
    }
    const auto at = std::lower_bound(m_folderSectors.begin(), m_folderSectors.end(), record, FIRSTFOLDERSECTORLESS{});
    if (at != m_folderSectors.end() && at->sector == record.sector) return;
    m_folderSectors.insert(at, record);
}

const u8* CFATCompleteFSearcher::SectorBytes(i64 sector) {
    if (m_cache != nullptr) {
        if (const u8* inPlace = m_cache->CurrentBlockSectors(sector, 1)) return inPlace;
    }
    return m_device->ReadSector(m_sector.data(), sector, 1) != 0 ? m_sector.data() : nullptr;
}

int CFATCompleteFSearcher::AnalyzeBlock(i64 firstSector, i64 sectorCount) {
    if (m_device == nullptr || m_refused || m_sectorsPerBlock <= 0 || firstSector < 0 || sectorCount <= 0) return 1;
    const i64 total = DeviceSectors();
    if (firstSector >= total) return 1;
    const i64 end = firstSector + std::min(sectorCount, total - firstSector);
    // The block is normally the cache's current one: its sectors are looked at in place. Otherwise (another
    // device, or a block the cache does not hold whole) each sector is taken on its own.
    const u8* block = m_cache != nullptr ? m_cache->CurrentBlockSectors(firstSector, end - firstSector) : nullptr;
    CFATFolderAnalyser folders(m_sectorSize);
    for (i64 s = firstSector; s < end; ++s) {
        const u8* sector =
            block != nullptr ? block + static_cast<size_t>(s - firstSector) * m_sectorSize : SectorBytes(s);
        // Most sectors of a disk fail all three tests on their first bytes: they are refused here.
        if (sector == nullptr || !fatdeep::MayHoldStructure(sector)) continue;
        AnalyzeSector(s, sector, folders);
    }
    return 1;
}

void CFATCompleteFSearcher::AnalyzeSector(i64 sector, const u8* bytes, CFATFolderAnalyser& folders) {
    // Boot sector, table, folder: the first test that claims the sector ends its analysis.
    if (CTempFATDBR::SimpleCheck(bytes)) {
        const bool jump = (bytes[0] == 0xEB && bytes[2] == 0x90) || bytes[0] == 0xE9;
        if (jump && m_bootSectors.size() < fatdeep::kMaxTableHeads &&
            (m_bootSectors.empty() || m_bootSectors.back() < sector)) {
            m_bootSectors.push_back(sector);
        }
        if (AnalyzeFATDBRSector(sector, bytes) == 1) return;
    }
    u32 tableType = 0;
    if (CFATTableAnalyser::IsValidFATTableFirstSector(bytes, m_sectorSize, tableType)) {
        UpdateFATTableInfo(sector);
        // Kept when it begins with a media byte: a sector inside a table that begins with two end marks
        // (0xFF...) passes the header tests too, and would shift a layout taken from it.
        const u8 media = bytes[0];
        const bool mediaByte = media == 0xF0 || (media >= 0xF8 && media <= 0xFE);
        if (mediaByte && m_tableHeads.size() < fatdeep::kMaxTableHeads &&
            (m_tableHeads.empty() || m_tableHeads.back().sector < sector)) {
            m_tableHeads.push_back({sector, CFATTableAnalyser::CheckFATHeader(bytes, FILE_SYSTEM_FAT16),
                                    CFATTableAnalyser::CheckFATHeader(bytes, FILE_SYSTEM_FAT32)});
        }
        return;
    }
    switch (folders.AnalyseSector(bytes)) {
        case CFATFolderAnalyser::kDirectoryStart:
            AnalyzeFATSubFolderFirstSector(sector, folders.CurrentDirCluster());
            AddFolderSector({sector, folders.CurrentDirCluster(), folders.ParentDirCluster()});
            break;
        case CFATFolderAnalyser::kEntries:
            AddFolderSector({sector, FIRSTFOLDERSECTOR::kUnknownCluster, FIRSTFOLDERSECTOR::kUnknownCluster});
            break;
        default:
            break;
    }
}

int CFATCompleteFSearcher::EndSearch(int build) {
    if (build == 0) return 1;
    AddSearchedPartitionInfoList2(m_found);
    if (m_found.empty()) return 1;
    if (m_builder != nullptr) m_builder->AddSearcherInfo(SEARCHER_FAT, 0);
    for (const auto& partition : m_found) CompleteBulidDirectoryTree(partition.get());
    if (m_builder != nullptr) {
        m_builder->SetPartitonDevice(nullptr, m_device);
        m_builder->FlashBuild(SEARCHER_FAT);
    }
    return 1;
}

CDoubleFATTable* CFATCompleteFSearcher::TableOf(const CFATSearchedPartitionInfo& partition) const {
    const u32 flags = partition.GetFlag();
    if ((flags & (fatdeep::kBootFlags | fatdeep::kTablesFound)) == 0)
        return new (std::nothrow) CDoubleFATTable(nullptr, nullptr);
    const i64 first = partition.m_partitionStartSector + static_cast<i64>(partition.GetReservedSector());
    return IFATTableFactory::CreateFATTable(m_device, first, partition.m_fileSystemType, partition.GetSectorPerFAT(),
                                            (flags & fatflags::kFirstTableB) != 0,
                                            (flags & fatflags::kSecondTableB) != 0,
                                            (flags & fatdeep::kTableHeadsLost) != 0);
}

u32 CFATCompleteFSearcher::LostFat32Root(const CFATSearchedPartitionInfo& partition) const {
    constexpr u32 kRootCluster = 2;
    const i64 at = partition.m_cluster0Sector;
    const auto it = std::lower_bound(m_folderSectors.begin(), m_folderSectors.end(), FIRSTFOLDERSECTOR{at},
                                     FIRSTFOLDERSECTORLESS{});
    const bool entries =
        it != m_folderSectors.end() && it->sector == at && it->cluster == FIRSTFOLDERSECTOR::kUnknownCluster;
    return entries ? kRootCluster : 0;
}

u64 CFATCompleteFSearcher::CompleteBulidDirectoryTree(CFATSearchedPartitionInfo* partition) {
    const u32 type = partition != nullptr ? partition->m_fileSystemType : FILE_SYSTEM_UNKNOWN;
    // Only FAT16 and FAT32 tables exist here; a record of any other kind has none to make.
    if (m_device == nullptr || (type != FILE_SYSTEM_FAT16 && type != FILE_SYSTEM_FAT32)) return fatdeep::kNoTable;
    const u32 flags = partition->GetFlag();
    const i64 start = partition->m_partitionStartSector;
    const u64 reserved = partition->GetReservedSector();
    CDoubleFATTable* table = TableOf(*partition);
    if (table == nullptr) return fatdeep::kNoTable;

    FATWorkerGeometry geometry;
    geometry.type = type;
    geometry.start = static_cast<u64>(start);
    geometry.sectorsPerCluster = partition->m_sectorsPerCluster;
    geometry.dataStart = static_cast<u64>(partition->m_cluster0Sector);
    geometry.totalSectors = static_cast<u64>(partition->GetTotalSectors());
    if ((flags & fatdeep::kBootFlags) != 0) {
        geometry.rootFlag = 1;
        if (type == FILE_SYSTEM_FAT16) {
            geometry.rootStart = static_cast<u64>(start) + reserved + 2 * u64{partition->GetSectorPerFAT()};
            geometry.rootSectors = partition->GetRootInfo();
        } else {
            geometry.rootCluster = partition->GetRootInfo();
        }
    } else if (type == FILE_SYSTEM_FAT16 && (flags & fatdeep::kTablesFound) != 0) {
        // The tables placed the root folder: between the second table and the data area.
        geometry.rootFlag = 1;
        geometry.rootStart = static_cast<u64>(start) + reserved + 2 * u64{partition->GetSectorPerFAT()};
        geometry.rootSectors = partition->GetRootInfo();
    } else if (const u32 root = type == FILE_SYSTEM_FAT32 ? LostFat32Root(*partition) : 0; root != 0) {
        // A FAT32 root folder at the start of the data area: its top folders stand under their names.
        geometry.rootFlag = 1;
        geometry.rootCluster = root;
    } else {
        geometry.rootFlag = 0;
        geometry.rootStart = 0xFFFFFFFF;
        geometry.topFoldersLost = (partition->GetFlag() & fatdeep::kTypeGuessed) != 0;
    }
    {
        CFATBuildWorker worker(m_builder, nullptr, partition, m_device, geometry, table, &m_state);
        worker.SetFileSectorMap(m_fileSectorMap);
        worker.CompleteBuildDirectoryTree(m_folderSectors);
    }
    IFATTableFactory::DestroyFATTable(table);
    return 0;
}

ICompleteFileSystemSearchController* CreateFATSearcher() {
    return new (std::nothrow) CFATCompleteFSearcher();
}
