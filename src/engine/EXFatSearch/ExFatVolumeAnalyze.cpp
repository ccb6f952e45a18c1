/*
 * Reads the boot sector at a start sector and builds a volume analyser that keeps only its total
 * sector count; the label it reports is always empty.
 */
#include "engine/EXFatSearch/ExFatVolumeAnalyze.h"

#include <new>

#include "engine/EXFatSearch/ExFatDBR.h"
#include "engine/EXFatSearch/ExFatLayout.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/VolumeAnalyze/VolumeLabel.h"

void CExFatVolumeAnalyer::GetLabel(char* buffer, int length) {
    volumelabel::Copy(buffer, length, "", 0);
}

IVolumeAnalyze* CreateExfatVolumeAnalyze(IStorageDevice* device, u64 startSector) {
    if (device == nullptr) return nullptr;
    // Sized for the largest sector exFAT allows, whatever the device's own sector size.
    u8 sector[exfat::kMaxSectorSize] = {};
    if (!ReadExFatBootSector(device, static_cast<i64>(startSector), sector)) return nullptr;
    const CExFatDBR dbr(sector, device->GetSectorSize());
    // With nothrow, a failed allocation also returns null, as an unreadable boot sector does.
    return new (std::nothrow) CExFatVolumeAnalyer(dbr.GetTotalSectors());
}
