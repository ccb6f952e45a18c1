// The FAT12/16/32 row of the file systems' table.
#include <string>
#include <utility>

#include "engine/Common/FileSystemTraits.h"
#include "engine/FATSearch/FATResult.h"
#include "engine/FATSearch/FATCompleteFSearcher.h"
#include "engine/FATSearch/FATQuickSearcher.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

const char* FatVolumeName(u32 fileSystem) {
    switch (fileSystem) {
        case FILE_SYSTEM_FAT12: return "FAT12";
        case FILE_SYSTEM_FAT16: return "FAT16";
        case FILE_SYSTEM_FAT32: return "FAT32";
        default: return nullptr;
    }
}

bool DescribeFatFailure(u64 code, FailureText* text) {
    std::string words = fat::DescribeFailure(code);
    if (words.empty()) return false;
    text->words = std::move(words);
    if (fat::DescribesDamage(code))
        text->messageKey = "SCAN_FAT_VOLUME_DAMAGED";
    else if (code == fat::kFat12NotSupported)
        text->messageKey = "SCAN_FAT12_NOT_SUPPORTED";
    return true;
}

const FileSystemTraits kFatTraits = {
    .type = SEARCHER_FAT,
    .displayName = "FAT/FAT32",
    .volumeName = FatVolumeName,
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
    .describeFailure = DescribeFatFailure,
};

[[maybe_unused]] const bool kFatRegistered = RegisterFileSystemTraits(kFatTraits);

}  // namespace
