// The exFAT row of the file systems' table.
#include "engine/Common/FileSystemTraits.h"
#include "engine/EXFatSearch/ExFatCompleteSearch.h"
#include "engine/EXFatSearch/ExFatFileNode.h"
#include "engine/EXFatSearch/ExFatLayout.h"
#include "engine/EXFatSearch/ExFatQuickSearch.h"
#include "engine/Utility/IDataRunList.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

// A deleted file with a first cluster and bytes whose clusters the allocation bitmap gives to the volume
// now is given a run list with no run (CExFatPartition::BuildFile): its bytes are gone.
bool ExFatClustersHeldByOthers(IFileNode* node) {
    auto* file = dynamic_cast<CExFatFileNode*>(node);
    IDataRunList* runs = file ? file->GetDataRunList() : nullptr;
    return file && file->IsDeleted() && !file->IsDirectory() && runs && runs->GetFirst() == nullptr &&
           file->GetFileSize() > 0 && exfat::IsCluster(file->GetFirstCluster());
}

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
    .clustersHeldByOthers = ExFatClustersHeldByOthers,
};

[[maybe_unused]] const bool kExFatRegistered = RegisterFileSystemTraits(kExFatTraits);

}  // namespace
