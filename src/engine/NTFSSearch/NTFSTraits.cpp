// The NTFS row of the file systems' table.
#include <new>

#include "engine/Common/FileSystemTraits.h"
#include "engine/Common/ResultCode.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/NTFSLib/CompressFileReader.h"
#include "engine/NTFSLib/NTFSFileNode.h"
#include "engine/NTFSLib/NTFSFileProperties.h"
#include "engine/NTFSSearch/NTFSQuickSearch.h"
#include "engine/NTFSSearch/NTFSSearchController.h"
#include "engine/Utility/FileNode.h"
#include "engine/Utility/IDataRunList.h"
#include "engine/Utility/LoadedCopyMarks.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

// A loaded node's reader: its runs hold all it needs; it is opened on the device before it reads.
IFileReader* NtfsCompressedReader(IFileNode*, LoadedVolume*) {
    return new (std::nothrow) CCompressFileReader();
}

bool ReadyNtfsCompressedReader(IFileReader* reader, IStorageDevice* device, CFileNode* node,
                               CSearchedPartitionInfo* record) {
    return reader->Open(device, node, record) != 0;
}

// A deleted file some of whose clusters a live file holds now: its copy would be that file's bytes. The
// scan marks its properties; a node of a loaded result that is no NTFS node comes with a run list that
// holds no run instead (such a file is saved without runs).
bool NtfsClustersHeldByOthers(IFileNode* node) {
    if (!node || !node->IsDeleted() || node->IsDirectory()) return false;
    if (auto* file = dynamic_cast<CNTFSFileNode*>(node)) {
        IFileProperties* properties = file->GetFileProperties();
        return properties && (properties->GetState() & kNtfsClustersHeldByOthers);
    }
    auto* loaded = dynamic_cast<CFileNode*>(node);
    IDataRunList* runs = loaded ? loaded->GetDataRunList() : nullptr;
    return runs && !runs->IsResident() && runs->GetFirst() == nullptr && node->GetFileSize() > 0;
}

// A file whose own record is damaged (a torn write): the scans read only its whole strides. A loaded
// result's node keeps the mark among its copy marks.
bool NtfsRecordDamaged(IFileNode* node) {
    if (!node) return false;
    if (auto* file = dynamic_cast<CNTFSFileNode*>(node)) {
        IFileProperties* properties = file->GetFileProperties();
        return properties && (properties->GetState() & kNtfsRecordDamaged);
    }
    return !node->IsDirectory() && (LoadedCopyMarksOf(node) & kCopyMarkDamaged) != 0;
}

bool DescribeNtfsFailure(u64 code, FailureText* text) {
    if (result::ModuleOf(code) != result::kModuleNTFSQuick) return false;
    switch (result::KindOf(code)) {
        case 0x10:
            *text = {"no usable NTFS boot sector", false, nullptr};
            return true;
        case ntfsquick::kNoMFTRecordKind:
            *text = {
                "the master file table cannot be read (neither its record, the copy its mirror keeps, nor "
                "file records where the boot sector places it)",
                false, "SCAN_NO_MASTER_FILE_TABLE"};
            return true;
        default:
            return false;
    }
}

const FileSystemTraits kNtfsTraits = {
    .type = SEARCHER_NTFS,
    .displayName = "NTFS",
    .volumeName = [](u32) { return "NTFS"; },
    // Its files are recovered into folders named by the index alone.
    .recoveryFolderPrefix = "",
    .recoveryFolderDated = false,
    .recycleBin = RecycleBinKind::kNamesFromIndex,
    // Node IDs are file record numbers, which repeat from volume to volume.
    .duplicates = DuplicateRule::kNeverAcrossPartitions,
    // Each volume a deep scan finds has a root of its own: same-named files of two volumes never share
    // a path.
    .rootPerVolume = true,
    .volumeFileSystems = 1u << FILE_SYSTEM_NTFS,
    .quick = CreateNTFSQuickSearcher,
    .deep = CreateNTFSSearcher,
    .deepOrder = 4,
    .recoveredAs = SEARCHER_NTFS,
    .keepsPartitions = true,
    .livePathOnVolume = true,
    .compressedReader = NtfsCompressedReader,
    .clustersHeldByOthers = NtfsClustersHeldByOthers,
    .recordDamaged = NtfsRecordDamaged,
    .readyCompressedReader = ReadyNtfsCompressedReader,
    .describeFailure = DescribeNtfsFailure,
};

[[maybe_unused]] const bool kNtfsRegistered = RegisterFileSystemTraits(kNtfsTraits);

}  // namespace
