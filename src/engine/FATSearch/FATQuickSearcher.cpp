/*
 * Runs a quick file search on a FAT16 or FAT32 volume. It checks the boot sector at sector 0, or
 * the FAT32 backup at sector 6, and works out the FAT, root and data area positions from it. It
 * then opens the FAT table, stores one partition record and hands the directory walk to a build
 * worker that feeds the tree builder. QuickSearchFiles reads the recorded file system type first,
 * while SearchFATVolume takes the type from the caller. Both store the device and progress in
 * members that Search reads, so Search needs one of them to run first. Records pushed into
 * m_partitions belong to the searcher and are freed in the destructor.
 */
#include "engine/FATSearch/FATQuickSearcher.h"

#include <algorithm>
#include <new>

#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/Common/IProgress.h"
#include "engine/Common/ResultCode.h"
#include "engine/FATLib/FATBootSector.h"
#include "engine/FATLib/FATLayout.h"
#include "engine/FATLib/FATTable.h"
#include "engine/FATSearch/FATBuildWorker.h"
#include "engine/FATSearch/FATResult.h"
#include "engine/FATSearch/FATSearchedPartitionInfo.h"
#include "engine/FATSearch/FATVolumeType.h"
#include "engine/StorageDevice/IStorageDevice.h"

using fat::Code;

CFATQuickSearcher::~CFATQuickSearcher() {
    // Each record here was pushed by Search, which also passed it to the builder, so it is freed
    // only when the searcher goes away.
    for (CFATSearchedPartitionInfo* record : m_partitions) DestroyFATSearchedPartitionInfo(record);
}

int CFATQuickSearcher::GetSearchedPartitionInfo(CSearchedPartitionInfo** out, int capacity) {
    return CopySearchedPartitionInfo(m_partitions, out, capacity);
}

u64 CFATQuickSearcher::QuickSearchFiles(IStorageDevice* volume, IProgress* progress) {
    // Both arguments are checked before any member is set, so a rejected call leaves the previous
    // device and progress in place.
    if (volume == nullptr || progress == nullptr) return Code(0x004e, 5);
    if (m_builder == nullptr) return Code(0x0053, 7);
    m_device = volume;
    m_progress = progress;
    u32 type = FILE_SYSTEM_UNKNOWN;
    // A nonzero result from reading the recorded type is returned unchanged and Search is skipped.
    u64 outcome = fat::RecordedFileSystemType(volume, type);
    if (outcome == 0) {
        outcome =
            (type == FILE_SYSTEM_FAT16 || type == FILE_SYSTEM_FAT32) ? Search(type) : Code(fat::kSiteNotFat16Or32, 0xc);
    }
    // Once the arguments pass, progress is reported finished at 100 of 100 on every outcome,
    // including failure.
    _PROGRESS_INFO last = MakeProgressInfo(PROGRESS_FINISHED, 100, 100, 0);
    progress->UpdateProgress(&last);
    return outcome;
}

// Here the members are stored before the checks, progress is not checked, and no finished progress
// is reported.
u64 CFATQuickSearcher::SearchFATVolume(IStorageDevice* volume, IProgress* progress, u32 type) {
    m_device = volume;
    m_progress = progress;
    if (volume == nullptr) return Code(0x004e, 5);
    if (type != FILE_SYSTEM_FAT16 && type != FILE_SYSTEM_FAT32) return Code(fat::kSiteNotFat16Or32, 0xc);
    return Search(type);
}

// A sector counts as a boot sector only if it parses as FAT16 or FAT32, the FATs fit within its
// total sectors, and the first sector of either FAT copy holds the media entry. For example, start
// 0, 32 reserved sectors and 1000 sectors per FAT give copies at sectors 32 and 1032.
bool CFATQuickSearcher::IsFullValidDBR(const u8* sector, u64 start, IStorageDevice* device) {
    if (sector == nullptr || device == nullptr) return false;
    const u32 sectorSize = device->GetSectorSize();
    CTempFATDBR dbr(sector, sectorSize);
    if (dbr.GetFileSystemType() != FILE_SYSTEM_FAT16 && dbr.GetFileSystemType() != FILE_SYSTEM_FAT32) return false;
    const u64 first = start + dbr.GetReservedSector();
    const u64 second = first + dbr.GetSectorsPerFat();
    // The product is taken in 64 bits so that a large FAT size times the copy count cannot wrap.
    if (u64{dbr.GetSectorsPerFat()} * dbr.GetNumberOfFat() > dbr.GetTotalSectors()) return false;
    u8 buffer[fat::kMaxSectorSize];
    for (u64 at : {first, second}) {
        // The buffer is cleared on each pass so the second copy is never judged on bytes left from
        // the first.
        std::fill(buffer, buffer + sizeof(buffer), 0);
        // A copy past the device end, or one that fails to read, just moves on to the next copy.
        if (at >= static_cast<u64>(device->GetTotalSectors())) continue;
        if (device->ReadSector(buffer, static_cast<i64>(at), 1) == 0) continue;
        // The media entry of the boot sector's type; entry 1's flags (clean shutdown, errors) do not
        // decide: a volume unplugged while dirty is still this volume.
        if (CFATTableAnalyser::HasMediaEntry(buffer, dbr.GetFileSystemType())) return true;
    }
    return false;
}

u64 CFATQuickSearcher::Search(u32 type) {
    IStorageDevice* device = m_device;
    const u32 s = device->GetSectorSize();
    // m_state is cleared so each search starts fresh, and the worker later shares it by pointer.
    m_state.Reset();
    CFATSearchedPartitionInfo* record = nullptr;
    CDoubleFATTable* table = nullptr;
    u64 outcome = 0;
    const u32 flags = type == FILE_SYSTEM_FAT16 ? fatflags::kQuickFat16 : fatflags::kQuickFat32;
    std::vector<u8> sector;

    // The lambda lets each early return still reach the builder flush and the table release below.
    [&] {
        // Boot buffers are 4096 bytes: larger (or odd) sectors are refused before anything is read.
        if (!fat::IsSupportedSectorSize(s)) {
            outcome = Code(fat::kSiteNoBootSector, 0xc);
            return;
        }
        try {
            sector.assign(s, 0);
        } catch (const std::bad_alloc&) {
            outcome = Code(0x00b4, 4);
            return;
        }
        bool found = false;
        if (flags & 7) found = device->ReadSector(sector.data(), 0, 1) != 0 && IsFullValidDBR(sector.data(), 0, device);
        if (!found && (flags & fatflags::kBackupBootFat32)) {
            // The backup copy is checked with start 0 because its FAT offsets count from the start
            // of the volume, not from sector 6.
            found = device->ReadSector(sector.data(), 6, 1) != 0 && IsFullValidDBR(sector.data(), 0, device);
        }
        if (!found) {
            outcome = Code(fat::kSiteNoBootSector, 0xc);
            return;
        }
        CTempFATDBR dbr(sector.data(), s);
        const u32 fsType = dbr.GetFileSystemType();
        const u64 reserved = dbr.GetReservedSector();
        const u64 spf = dbr.GetSectorsPerFat();
        const u64 tables = dbr.GetNumberOfFat();
        const u32 spc = dbr.GetSectorsperCluster();
        u64 rootStart = 0;
        u64 dataStart = 0;
        // FAT32 reports no fixed root entries, so this is 0 there, and the root is found through
        // its cluster instead.
        const u64 rootSectors = u64{dbr.GetRootEntries()} * fat_dir_entry_layout::kSize / s;
        if (fsType == FILE_SYSTEM_FAT32) {
            // With 32 reserved sectors, 2 FATs of 1000 sectors, root cluster 2 and 8 sectors per
            // cluster, dataStart is 2032 and rootStart is 2032.
            dataStart = reserved + tables * spf;
            rootStart = dataStart + (u64{dbr.GetRootDirStartCluster()} - 2) * spc;
        } else {
            // With 1 reserved sector and 2 FATs of 200 sectors, the root starts at 401, and 32
            // root sectors put data at 433.
            rootStart = reserved + tables * spf;
            dataStart = rootStart + rootSectors;
        }
        u64 total = dbr.GetTotalSectors();
        const u64 deviceSectors = static_cast<u64>(device->GetTotalSectors());
        if (total > deviceSectors) total = deviceSectors;
        // The data area must start inside the volume, or every cluster count below is nonsense.
        if (dataStart >= total || spc == 0) {
            outcome = Code(fat::kSiteLayoutPastEnd, 0xc);
            return;
        }
        table = IFATTableFactory::CreateFATTable(device, static_cast<i64>(reserved), fsType, static_cast<u32>(spf),
                                                 (flags & 0x80) != 0, (flags & 0x200) != 0);
        if (table == nullptr) {
            outcome = Code(fat::kSiteTableUnreadable, result::kKindMissingObject);
            return;
        }
        // A FAT32 root whose first cluster the table marks free: the copy read lost entries (the root's
        // chain always ends in a mark), and the other copy may still hold them, the root's among them.
        if (fsType == FILE_SYSTEM_FAT32 && table->GetNextCluster(dbr.GetRootDirStartCluster()) == 0)
            table->MendFromOtherCopy();
        // The earlier check keeps this from underflowing or dividing by zero.
        const u64 clusters = (total - dataStart) / spc;
        record = CreateFATSearchedPartitionInfo(s);
        if (record == nullptr) {
            outcome = Code(0x0106, 2);
            return;
        }
        record->m_partitionIndex = 0;
        record->m_cluster0Sector = static_cast<i64>(dataStart);
        record->m_sectorsPerCluster = static_cast<u8>(spc);
        record->m_fileSystemType = fsType;
        record->SetTotalSectors(total);
        record->SetSectorPerFAT(static_cast<u32>(spf));
        record->SetTotalCluster(static_cast<u32>(clusters));
        record->SetStartSector(0);
        record->SetReservedSector(static_cast<u16>(reserved));
        record->SetRootInfo(fsType == FILE_SYSTEM_FAT32 ? dbr.GetRootDirStartCluster() : static_cast<u32>(rootSectors));
        record->MergeFlag(flags);
        // The record is pushed before the worker runs, so it stays owned here even if the build
        // fails.
        m_partitions.push_back(record);
        m_builder->AddSearcherInfo(SEARCHER_FAT, 0);

        FATWorkerGeometry geometry;
        geometry.type = fsType;
        geometry.start = 0;
        geometry.sectorsPerCluster = spc;
        geometry.rootStart = rootStart;
        geometry.rootSectors = static_cast<u32>(rootSectors);
        geometry.rootCluster = dbr.GetRootDirStartCluster();
        geometry.rootFlag = 1;
        geometry.dataStart = dataStart;
        // The total cut to the device, so that no run reaches past its end.
        geometry.totalSectors = total;
        CFATBuildWorker worker(m_builder, m_progress, record, device, geometry, table, &m_state);
        outcome = worker.QuickBuildDirectoryTree(1);
    }();

    // This runs on every path, including early returns where record is still null.
    if (m_builder != nullptr) {
        m_builder->SetPartitonDevice(record, device);
        m_builder->FlashBuild(SEARCHER_FAT);
    }
    // The table is released only after the worker and the builder flush no longer need it.
    IFATTableFactory::DestroyFATTable(table);
    return outcome;
}

IQuickFileSystemSearchController* CreateFATQuickSearcher() {
    // The nothrow form returns null on allocation failure instead of throwing.
    return new (std::nothrow) CFATQuickSearcher();
}
