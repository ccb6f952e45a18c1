// The exFAT row of the file systems' table.
#include "engine/Common/FileSystemTraits.h"
#include "engine/EXFatSearch/ExFatCompleteSearch.h"
#include "engine/EXFatSearch/ExFatQuickSearch.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

const FileSystemTraits kExFatTraits = {
    .type = SEARCHER_EXFAT,
    .displayName = "ExFat",
    .volumeName = [](u32) { return "exFAT"; },
    .recoveryFolderPrefix = "ExFat_",
    .recoveryFolderDated = true,
    .recycleBin = RecycleBinKind::kNamesFromIndex,
    .duplicates = DuplicateRule::kFoldersAcrossPartitions,
    .volumeFileSystems = 1u << FILE_SYSTEM_EXFAT,
    .quick = CreateEXFatQuickSearcher,
    .deep = CreateEXFatSearcher,
    .deepOrder = 1,
    .recoveredAs = SEARCHER_EXFAT,
    .keepsPartitions = true,
    .livePathOnVolume = true,
};

[[maybe_unused]] const bool kExFatRegistered = RegisterFileSystemTraits(kExFatTraits);

}  // namespace
