/*
 * Reads single sectors of a storage device to answer FAT questions asked outside a scan. It checks
 * whether sector 6 holds a FAT32 boot sector, and whether the device holds a FAT12 volume at
 * sector 0 or at the start of a primary partition that an MBR names. Each check reads only when
 * the device's sector size is one the FAT readers accept, and a failed read answers false.
 */
#include "engine/FATSearch/FATVolumeProbe.h"

#include <string>

#include "engine/Common/SearcherTypes.h"
#include "engine/FATLib/FATBootSector.h"
#include "engine/FATLib/FATLayout.h"
#include "engine/FATLib/FATTypes.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace fat_probe {

bool HasFat32BackupBoot(IStorageDevice& device) {
    constexpr i64 kBackupBootSector = 6;
    const u32 size = device.GetSectorSize();
    // The backup must lie inside the device: a device of 6 sectors or fewer has no sector 6.
    if (!fat::IsSupportedSectorSize(size) || device.GetTotalSectors() <= kBackupBootSector) return false;
    std::string sector(size, '\0');
    if (!device.ReadSector(sector.data(), kBackupBootSector, 1)) return false;
    return CTempFATDBR(reinterpret_cast<const u8*>(sector.data()), size).GetFileSystemType() == FILE_SYSTEM_FAT32;
}

u32 BackupBootVolumeType() { return FILE_SYSTEM_FAT32; }

namespace {

bool IsFat12BootSector(const std::string& sector) {
    return sector.size() >= fat_boot_layout::kSize &&
           CTempFATDBR::IsFat12(reinterpret_cast<const u8*>(sector.data()), static_cast<u32>(sector.size()));
}

}  // namespace

bool HoldsFat12Volume(IStorageDevice& device) {
    const u32 size = device.GetSectorSize();
    if (!fat::IsSupportedSectorSize(size)) return false;
    std::string sector(size, '\0');
    if (!device.ReadSector(sector.data(), 0, 1)) return false;
    if (IsFat12BootSector(sector)) return true;
    // Sector 0 is taken as an MBR only when it ends with the 0x55 0xAA signature. Each of the four
    // 16-byte entries from byte 446 gives a type byte (entry[4], 0 for an empty slot) and a
    // little-endian starting sector (bytes 8-11).
    if (static_cast<u8>(sector[510]) != 0x55 || static_cast<u8>(sector[511]) != 0xAA) return false;
    // A copy is needed because the loop reuses sector for each partition's first sector.
    const std::string mbr = sector;
    for (int slot = 0; slot < 4; ++slot) {
        const auto* entry = reinterpret_cast<const u8*>(mbr.data()) + 446 + 16 * slot;
        const i64 start = i64(entry[8]) | i64(entry[9]) << 8 | i64(entry[10]) << 16 | i64(entry[11]) << 24;
        if (entry[4] == 0 || start <= 0 || start >= device.GetTotalSectors()) continue;
        if (device.ReadSector(sector.data(), start, 1) && IsFat12BootSector(sector)) return true;
    }
    return false;
}

bool IsFatSearcher(u32 searcherType) { return searcherType == SEARCHER_FAT; }

}  // namespace fat_probe
