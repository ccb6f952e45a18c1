// The FAT12/16/32 row of the file systems' table.
#include "engine/Common/FileSystemTraits.h"
#include "engine/FATSearch/FATCompleteFSearcher.h"
#include "engine/FATSearch/FATQuickSearcher.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

const FileSystemTraits kFatTraits = {
    .type = SEARCHER_FAT,
    .displayName = "FAT/FAT32",
    .recoveryFolderPrefix = "Fat_",
    .recoveryFolderDated = true,
    .recycleBin = RecycleBinKind::kNamesFromIndex,
    // Node IDs are cluster numbers, which repeat from volume to volume.
    .duplicates = DuplicateRule::kNeverAcrossPartitions,
    .folderTakesNewerCopy = true,
    .rootPerVolume = true,
    .volumeFileSystems = 1u << FILE_SYSTEM_FAT12 | 1u << FILE_SYSTEM_FAT16 | 1u << FILE_SYSTEM_FAT32,
    .quick = CreateFATQuickSearcher,
    .deep = CreateFATSearcher,
    .deepOrder = 2,
    .deepSharesSectorMap = true,
    .recoveredAs = SEARCHER_FAT,
    .keepsPartitions = true,
    .livePathOnVolume = true,
    // The data runs of a deleted file whose first cluster a chain not its own holds (FATBuildDataRun).
    .emptyRunsMeanClustersInUse = true,
};

[[maybe_unused]] const bool kFatRegistered = RegisterFileSystemTraits(kFatTraits);

}  // namespace
