// The NTFS row of the file systems' table.
#include "engine/Common/FileSystemTraits.h"
#include "engine/NTFSSearch/NTFSQuickSearch.h"
#include "engine/NTFSSearch/NTFSSearchController.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

const FileSystemTraits kNtfsTraits = {
    .type = SEARCHER_NTFS,
    .displayName = "NTFS",
    // Its files are recovered into folders named by the index alone.
    .recoveryFolderPrefix = "",
    .recoveryFolderDated = false,
    .recycleBin = RecycleBinKind::kNamesFromIndex,
    // Node IDs are file record numbers, which repeat from volume to volume.
    .duplicates = DuplicateRule::kNeverAcrossPartitions,
    .volumeFileSystems = 1u << FILE_SYSTEM_NTFS,
    .quick = CreateNTFSQuickSearcher,
    .deep = CreateNTFSSearcher,
    .deepOrder = 4,
    .recoveredAs = SEARCHER_NTFS,
    .keepsPartitions = true,
    .livePathOnVolume = true,
    .compressed = CompressedContent::kSelfContained,
    .compressedReaderOpensOnDevice = true,
};

[[maybe_unused]] const bool kNtfsRegistered = RegisterFileSystemTraits(kNtfsTraits);

}  // namespace
