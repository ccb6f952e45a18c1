// The exFAT row of the file systems' table.
#include "engine/Common/FileSystemTraits.h"
#include "engine/EXFatSearch/ExFatCompleteSearch.h"
#include "engine/EXFatSearch/ExFatFileNode.h"
#include "engine/EXFatSearch/ExFatLayout.h"
#include "engine/EXFatSearch/ExFatQuickSearch.h"
#include "engine/Utility/IDataRunList.h"
#include "engine/Utility/LoadedCopyMarks.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

// A deleted file with bytes whose clusters the allocation bitmap gives to the volume now is given a run
// list with no run (CExFatPartition::BuildFile): its bytes are gone. A loaded result keeps such a node
// without a list. (A scanned file without a first cluster has no run either; it holds no clusters of
// anyone's.)
bool ExFatClustersHeldByOthers(IFileNode* node) {
    auto* file = dynamic_cast<CFileNode*>(node);
    if (!file || !file->IsDeleted() || file->IsDirectory() || file->GetFileSize() <= 0) return false;
    IDataRunList* runs = file->GetDataRunList();
    if (auto* scanned = dynamic_cast<CExFatFileNode*>(node))
        return runs && runs->GetFirst() == nullptr && exfat::IsCluster(scanned->GetFirstCluster());
    return !runs || runs->GetFirst() == nullptr;
}

// Two sound files of one volume that name the same first cluster: nothing on the volume tells which one's
// entry is right, so both are copied and both copies count as guesses. A loaded result's node keeps the
// mark among its copy marks.
bool ExFatPlacementGuessed(IFileNode* node) {
    if (!node || node->IsDirectory()) return false;
    if (auto* scanned = dynamic_cast<CExFatFileNode*>(node)) return scanned->IsPlacementGuessed();
    return (LoadedCopyMarksOf(node) & kCopyMarkGuessed) != 0;
}

const FileSystemTraits kExFatTraits = {
    .type = SEARCHER_EXFAT,
    .displayName = "ExFat",
    .volumeName = [](u32) { return "exFAT"; },
    .recoveryFolderPrefix = "ExFat_",
    .recoveryFolderDated = true,
    .recycleBin = RecycleBinKind::kNamesFromIndex,
    .duplicates = DuplicateRule::kFoldersAcrossPartitions,
    .rootPerVolume = true,
    .volumeFileSystems = 1u << FILE_SYSTEM_EXFAT,
    .quick = CreateEXFatQuickSearcher,
    .deep = CreateEXFatSearcher,
    .deepOrder = 1,
    .recoveredAs = SEARCHER_EXFAT,
    .keepsPartitions = true,
    .livePathOnVolume = true,
    .clustersHeldByOthers = ExFatClustersHeldByOthers,
    .placementGuessed = ExFatPlacementGuessed,
};

[[maybe_unused]] const bool kExFatRegistered = RegisterFileSystemTraits(kExFatTraits);

}  // namespace
