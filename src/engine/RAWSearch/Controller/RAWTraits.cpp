// The rows of the signature search: files found by content, and the same files filed by their tags.
#include "engine/Common/FileSystemTraits.h"
#include "engine/RAWSearch/Controller/RAWSearchController.h"

namespace {

// It reports its own progress, and skips the sectors files found by the other searchers own.
void PrepareRawDeep(ICompleteFileSystemSearchController* searcher, const DeepScanSetUp& setUp) {
    searcher->SetIProgressSink(setUp.progress);
    searcher->SetFileSectorMap(setUp.sectorMap);
}

const FileSystemTraits kRawTraits = {
    .type = SEARCHER_RAW,
    .displayName = "RAW Files",
    .recoveryFolderPrefix = "RAW_",
    .recoveryFolderDated = false,
    .recycleBin = RecycleBinKind::kNamesAsFound,
    .duplicates = DuplicateRule::kFoldersAcrossPartitions,
    // Each type's files are numbered by its own counter below its own folders.
    .filesAreDistinct = true,
    .deep = CreateRAWSearcher,
    .deepOrder = 3,
    .prepareDeep = PrepareRawDeep,
    // A stopped scan's files are filed from what the pass saw, without the end's checks.
    .deepRunsEndStepAfterStop = false,
    .recoveredAs = SEARCHER_RAW,
};

// No searcher of its own: the raw searcher files these nodes, and its object copies them.
const FileSystemTraits kRawByTagTraits = {
    .type = SEARCHER_RAW_TAG,
    .displayName = "Label RAW Files",
    .recoveryFolderPrefix = "Lable_RAW_",
    .recoveryFolderDated = true,
    .recycleBin = RecycleBinKind::kNamesAsFound,
    .duplicates = DuplicateRule::kFoldersAcrossPartitions,
    .recoveredAs = SEARCHER_RAW,
};

[[maybe_unused]] const bool kRawRegistered = RegisterFileSystemTraits(kRawTraits);
[[maybe_unused]] const bool kRawByTagRegistered = RegisterFileSystemTraits(kRawByTagTraits);

}  // namespace
