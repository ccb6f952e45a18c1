// The APFS row of the file systems' table.
#include "engine/APFS/APFSDeepScan.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

const FileSystemTraits kApfsTraits = {
    .type = SEARCHER_APFS,
    .displayName = "APFS",
    .volumeName = [](u32) { return "APFS"; },
    .recoveryFolderPrefix = "APFS_",
    .recoveryFolderDated = true,
    .recycleBin = RecycleBinKind::kNone,
    .duplicates = DuplicateRule::kFoldersAcrossPartitions,
    .showsWholeTree = true,
    // APFS volumes have no quick search: a quick scan of one ends without a searcher.
    .volumeFileSystems = 1u << FILE_SYSTEM_APFS,
    .deep = CreateAPFSDeepSearcher,
    .deepOrder = 5,
    .recoveredAs = SEARCHER_APFS,
    .keepsPartitions = true,
    .livePathOnVolume = true,
};

[[maybe_unused]] const bool kApfsRegistered = RegisterFileSystemTraits(kApfsTraits);

}  // namespace
