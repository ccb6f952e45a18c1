#include "engine/FATSearch/FATVolumeProbe.h"

#include <string>

#include "engine/Common/SearcherTypes.h"
#include "engine/FATLib/FATBootSector.h"
#include "engine/FATLib/FATTypes.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace fat_probe {

bool HasFat32BackupBoot(IStorageDevice& device) {
    constexpr i64 kBackupBootSector = 6;
    const u32 size = device.GetSectorSize();
    if (!fat::IsSupportedSectorSize(size) || device.GetTotalSectors() <= kBackupBootSector) return false;
    std::string sector(size, '\0');
    if (!device.ReadSector(sector.data(), kBackupBootSector, 1)) return false;
    return CTempFATDBR(reinterpret_cast<const u8*>(sector.data()), size).GetFileSystemType() == FILE_SYSTEM_FAT32;
}

u32 BackupBootVolumeType() { return FILE_SYSTEM_FAT32; }

bool IsFatSearcher(u32 searcherType) { return searcherType == SEARCHER_FAT; }

}  // namespace fat_probe
