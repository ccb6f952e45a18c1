// The FAT12/16/32 row of the file systems' table.
#include <string>
#include <utility>

#include "engine/Common/FileSystemTraits.h"
#include "engine/FATLib/FATFileNode.h"
#include "engine/FATSearch/FATCompleteFSearcher.h"
#include "engine/FATSearch/FATQuickSearcher.h"
#include "engine/FATSearch/FATResult.h"
#include "engine/FATSearch/FATVolumeProbe.h"
#include "engine/Utility/FileNode.h"
#include "engine/Utility/IDataRunList.h"
#include "engine/Utility/LoadedCopyMarks.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

const char* FatVolumeName(u32 fileSystem) {
    switch (fileSystem) {
        case FILE_SYSTEM_FAT12:
            return "FAT12";
        case FILE_SYSTEM_FAT16:
            return "FAT16";
        case FILE_SYSTEM_FAT32:
            return "FAT32";
        default:
            return nullptr;
    }
}

// It records the sectors of the files it finds in the scan's map (the signature search skips them).
void PrepareFatDeep(ICompleteFileSystemSearchController* searcher, const DeepScanSetUp& setUp) {
    searcher->SetFileSectorMap(setUp.sectorMap);
}

// A deleted file whose first cluster a chain not its own holds is given a run list with no run
// (FATBuildDataRun): its bytes are gone.
bool FatClustersHeldByOthers(IFileNode* node) {
    auto* file = dynamic_cast<CFileNode*>(node);
    IDataRunList* runs = file ? file->GetDataRunList() : nullptr;
    return file && file->IsDeleted() && runs && runs->GetFirst() == nullptr && file->GetFileSize() > 0;
}

// A first cluster revised, or clusters read straight on for want of a chain (FATBuildDataRun); for a
// node of a loaded result, the mark its saved result kept.
bool FatPlacementGuessed(IFileNode* node) {
    if (node == nullptr || node->IsDirectory()) return false;
    auto* file = dynamic_cast<CFATFileNode*>(node);
    CFATFileProperties* properties = file ? file->GetFileProperties() : nullptr;
    if (properties != nullptr && properties->m_guessed) return true;
    return (LoadedCopyMarksOf(node) & kCopyMarkGuessed) != 0;
}

// No FAT search reads FAT12.
u64 FatUnreadVolumeFailure(IStorageDevice& device) {
    return fat_probe::HoldsFat12Volume(device) ? fat::kFat12NotSupported : 0;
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
    .prepareDeep = PrepareFatDeep,
    .recoveredAs = SEARCHER_FAT,
    .keepsPartitions = true,
    .livePathOnVolume = true,
    .clustersHeldByOthers = FatClustersHeldByOthers,
    .placementGuessed = FatPlacementGuessed,
    .describeFailure = DescribeFatFailure,
    .unreadVolumeFailure = FatUnreadVolumeFailure,
};

[[maybe_unused]] const bool kFatRegistered = RegisterFileSystemTraits(kFatTraits);

}  // namespace
