// The framed archive of saved scan results, read back: the header (signature, CRC, status, text), the
// frames of a saved scan found by their tags, and the records the engine restores from a frame (NTFS
// partition records, run lists, master-file-table findings); then the whole file as a load reads it
// (header, scan kind, device, the whole file checked, then the node trees replayed with the files'
// valid lengths, the files whose clusters other files hold and the copy marks). Frame sizes come from the file: no read
// may go past a frame or allocate what the frame cannot hold. The input is the archive file.
#include <memory>
#include <string>
#include <vector>

#include "bridge/SaveRestore/SavedResultReplay.h"
#include "bridge/SaveRestore/SavedResultFrames.h"
#include "engine/FileArchive/RSData.h"
#include "engine/NTFSLib/NTFSDataRun.h"
#include "engine/NTFSLib/NTFSDataRunLists.h"
#include "engine/NTFSLib/NTFSFindings.h"
#include "engine/NTFSLib/SearchedNTFSPartitionInfo.h"
#include "engine/Utility/FileNode.h"
#include "fuzz/support/FuzzTarget.h"
#include "fuzz/support/MemoryFile.h"
#include "fuzz/support/NodeSink.h"

namespace {

// Each restorer in turn on the open frame, as a loader takes record after record; a failure ends it.
void RestoreRecords(CRSData& archive) {
    CSearchedNTFSPartitionInfo partition;
    if (!partition.Restore(archive)) return;
    CMFTInfo table;
    if (!table.Restore(archive)) return;
    CCommonFileRecordPositionInfo position;
    if (!position.Restore(archive)) return;
    CNTFSDataRunList runs;
    if (!runs.Restore(archive)) return;
    std::unique_ptr<CCompressedDataRunList> compact(CCompressedDataRunList::Restore(&archive));
    if (compact) {
        if (IDataRunList* list = compact->Decompress()) list->Release();
    }
    std::vector<u8> rest(4096);
    archive.ReadCurFrame(rest.data(), static_cast<u32>(rest.size()));  // what is left, at most this much
}

// A load of the file: every node replayed reads its bytes up to a valid length within its size.
void LoadAsSaved(const std::string& path) {
    CRSData archive(RS_MODE_READ);
    if (!archive.StartRS(path.c_str(), 0)) return;
    try {
        saved_result::ReadSavedHeader(archive);
        saved_result::ReadScanKind(archive);
        saved_result::ReadDevice(archive);
    } catch (const CRSException&) {
        return;
    }
    fuzz::GoOnProgress progress;
    // The check a load makes before it looks for the disk refuses exactly what the replay refuses.
    SaveRestoreResult::CRestoreScanSink check(&archive);
    const u32 checked = check.CheckWholeFile(&progress);
    SaveRestoreResult::CRestoreScanSink replay(&archive);
    fuzz::NodeSink nodes;
    replay.SetDirecotryTreeBuilder(&nodes, &progress, nullptr);
    FUZZ_CHECK(checked == replay.ErrorCode());
    for (IFileNode* node : nodes.Nodes()) {
        auto* file = dynamic_cast<CFileNode*>(node);
        FUZZ_CHECK(file != nullptr);
        const i64 size = file->GetFileSize(), valid = file->GetValidDataSize();
        FUZZ_CHECK(valid == size || (valid >= 0 && valid < size));
    }
}

}  // namespace

BRELVOX_FUZZ_TARGET(64 * 1024) {
    fuzz::MemoryFile file(data, size);
    if (!file.IsOpen()) return;
    try {
        CRSData archive(RS_MODE_READ);
        if (!archive.StartRS(file.Path().c_str(), 0)) return;
        archive.CheckFile();
        FILEHEADER header;
        archive.ReadFileHeader(header);
        char description[128];
        try {
            archive.GetStatus();
            archive.GetFileDescription(description, sizeof description);
        } catch (const CRSException&) {
        }
        for (const tagGUIDSIGN& tag : {_frFileSystemSearchControllerList, _frDiskDevice, _frFileSystemNode}) {
            try {
                if (!archive.OpenFrame(tag)) continue;
                RestoreRecords(archive);
                archive.CloseFrame();
            } catch (const CRSException&) {
            }
        }
        archive.EndRS();
    } catch (const CRSException&) {
    }
    LoadAsSaved(file.Path());
}
