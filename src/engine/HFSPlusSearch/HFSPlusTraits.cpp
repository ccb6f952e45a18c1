// The HFS+ row of the file systems' table.
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "engine/Common/FileSystemTraits.h"
#include "engine/Common/LoadedVolume.h"
#include "engine/HFSPlusLib/HFSPlusCompressFileReader.h"
#include "engine/HFSPlusLib/HFSPlusJournal.h"
#include "engine/HFSPlusLib/HFSPlusResult.h"
#include "engine/HFSPlusLib/HFSPlusVolume.h"
#include "engine/HFSPlusSearch/HFSPlusCompleteSearcher.h"
#include "engine/HFSPlusSearch/HFSPlusQuickSearcher.h"
#include "engine/Utility/FileNode.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

// The volume that compressed files of a loaded HFS+ tree read through: without its catalog, but with
// the deleted extent and attribute records of its journal, where a deleted file's compression
// attribute and overflow extents are found (as the scan found them).
std::unique_ptr<LoadedVolume> OpenHfsPlusCompressedFilesVolume(IStorageDevice* device) {
    auto volume = std::make_unique<CHFSPlusVolume>(device, true);
    if (volume->ServesReads() && volume->GetJournal()) {
        volume->GetJournal()->GetDeleteRecord(nullptr, volume->DeletedCatalog(), volume->DeletedExtents(),
                                              volume->DeletedAttributes());
    }
    return volume;
}

IFileReader* HfsPlusCompressedReader(IFileNode* node, LoadedVolume* loaded) {
    auto* volume = dynamic_cast<CHFSPlusVolume*>(loaded);
    auto* file = dynamic_cast<CFileNode*>(node);
    return volume && file ? new (std::nothrow) CHFSPlusCompressFileReader(volume, file) : nullptr;
}

// It reports its own progress, and reads a known HFS+ volume as the active one.
void PrepareHfsPlusDeep(ICompleteFileSystemSearchController* searcher, const DeepScanSetUp& setUp) {
    searcher->SetIProgressSink(setUp.progress);
    if (setUp.deviceIsOwnVolume) searcher->SetActivePartition(true);
}

bool DescribeHfsPlusFailure(u64 code, FailureText* text) {
    std::string words = hfsplus::DescribeFailure(code);
    if (words.empty()) return false;
    text->words = std::move(words);
    return true;
}

const FileSystemTraits kHfsPlusTraits = {
    .type = SEARCHER_HFSPLUS,
    .displayName = "HFS+",
    .volumeName = [](u32) { return "HFS+"; },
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
    .prepareDeep = PrepareHfsPlusDeep,
    .recoveredAs = SEARCHER_HFSPLUS,
    .keepsPartitions = true,
    .livePathOnVolume = true,
    .openLoadedVolume = OpenHfsPlusCompressedFilesVolume,
    .compressedReader = HfsPlusCompressedReader,
    .describeFailure = DescribeHfsPlusFailure,
};

[[maybe_unused]] const bool kHfsPlusRegistered = RegisterFileSystemTraits(kHfsPlusTraits);

}  // namespace
