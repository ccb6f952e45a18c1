// The HFS+ row of the file systems' table.
#include "engine/Common/FileSystemTraits.h"
#include "engine/HFSPlusSearch/HFSPlusCompleteSearcher.h"
#include "engine/HFSPlusSearch/HFSPlusQuickSearcher.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

const FileSystemTraits kHfsPlusTraits = {
    .type = SEARCHER_HFSPLUS,
    .displayName = "HFS+",
    .recoveryFolderPrefix = "HFS+_",
    .recoveryFolderDated = true,
    .recycleBin = RecycleBinKind::kNamesAsFound,
    .privateDataFolder = "HFS+ Private Data",
    // A file hard-linked from two partitions' trees (or a partition found twice) is one file.
    .duplicates = DuplicateRule::kFilesByTimeAndSize,
    .volumeFileSystems = 1u << FILE_SYSTEM_HFSPLUS,
    .quick = CreateHFSPlusQuickSearcher,
    .deep = CreateHFSPlusSearcher,
    .deepOrder = 0,
    .deepReportsProgress = true,
    .deepActiveOnOwnVolume = true,
    .recoveredAs = SEARCHER_HFSPLUS,
    .keepsPartitions = true,
    .livePathOnVolume = true,
    .compressed = CompressedContent::kThroughVolume,
};

[[maybe_unused]] const bool kHfsPlusRegistered = RegisterFileSystemTraits(kHfsPlusTraits);

}  // namespace
