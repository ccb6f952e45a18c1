// What the engine driver asks of FAT before and after a scan: whether a volume whose boot sector
// failed its test still has a FAT32 backup boot sector, and whether a searcher type is FAT's.
#pragma once

#include "engine/Common/Types.h"

class IStorageDevice;

namespace fat_probe {

// A FAT32 volume whose boot sector fails its test (one damaged byte of its type text or geometry) but
// whose backup boot sector, at sector 6, passes it: the quick FAT search reads the backup.
bool HasFat32BackupBoot(IStorageDevice& device);
// The file-system type recorded for such a volume.
u32 BackupBootVolumeType();
// A FAT12 boot sector (its type text and signature) at the device's start or at the start of one of
// the primary partitions its MBR names: a volume the FAT searches do not read.
bool HoldsFat12Volume(IStorageDevice& device);
// Whether a node of this searcher type was found by the FAT search.
bool IsFatSearcher(u32 searcherType);

}  // namespace fat_probe
