/*
 * Writes and reads the frames of a saved scan result inside the framed archive: the scan kind, the
 * device, the node trees with their partition records, and the optional valid-length, held-cluster
 * and copy-mark frames. Each writer opens its frame, pushes fields through a SavedFrameWriter,
 * flushes and closes the frame. Each reader opens the frame, turning an archive failure into
 * CSavedResultError with the frame's code, reads through a SavedFrameReader that fails with a
 * field name and offset, and closes the frame. WriteNodeTrees numbers nodes per root in the order
 * it writes them and collects the places that frames 4 to 6 refer to, so those frames can only
 * follow a closed, complete frame 3. The optional readers require strictly ascending places, which
 * is the order that walk produces.
 */
#include "bridge/SaveRestore/SavedResultFrames.h"

#include <deque>
#include <utility>

#include "bridge/SaveRestore/RestoreFileNode.h"
#include "bridge/SaveRestore/SavedResultFormat.h"
#include "bridge/SaveRestore/SavedResultStream.h"
#include "engine/Utility/FileNode.h"
#include "engine/Utility/LoadedCopyMarks.h"

namespace saved_result {

namespace {

// A null pointer or the absent marker as size both give no block; otherwise size bytes are copied,
// so a 2088-byte image record becomes a 2088-byte vector.
std::optional<std::vector<u8>> BlockOf(const void* data, u32 size) {
    if (!data || size == kAbsentBlock) return std::nullopt;
    const auto* p = static_cast<const u8*>(data);
    return std::vector<u8>(p, p + size);
}

// An absent block is the marker alone with no bytes after it; a present one is its u32 length
// followed by exactly that many bytes.
void WriteBlock(SavedFrameWriter& out, const std::optional<std::vector<u8>>& block) {
    if (!block) {
        out.U32(kAbsentBlock);
        return;
    }
    out.U32(static_cast<u32>(block->size()));
    out.Bytes(block->data(), block->size());
}

std::optional<std::vector<u8>> ReadBlock(SavedFrameReader& in, u32 exactSize, const char* sizeField,
                                         const char* field) {
    // The position is taken before the size so that a refused size is reported at the size field's
    // own offset.
    const i64 at = in.Position();
    const u32 size = in.U32(sizeField);
    if (size == kAbsentBlock) return std::nullopt;
    // Only the one expected size is accepted when present, so a 2000-byte image record is refused
    // rather than read.
    if (size != exactSize) in.Fail(sizeField, at);
    std::vector<u8> block(size);
    in.Read(block.data(), size, field);
    return block;
}

// The valid data length of a file when it is below the file's size; none for other nodes.
std::optional<u64> ValidLengthBelowSize(IFileNode* node) {
    // Directories, nodes that are not CFileNode, a negative valid length and one at or above the
    // size all give none. For example, size 4096 with valid 1000 gives 1000, while valid 4096
    // gives none.
    if (node->IsDirectory()) return std::nullopt;
    auto* file = dynamic_cast<CFileNode*>(node);
    if (!file) return std::nullopt;
    const i64 valid = file->GetValidDataSize();
    if (valid < 0 || valid >= file->GetFileSize()) return std::nullopt;
    return static_cast<u64>(valid);
}

}  // namespace

SavedDevice SavedDevice::From(const _DiskVolumeData& data) {
    SavedDevice d;
    d.capacity = data.capacity;
    d.diskIndex = data.diskIndex;
    d.volumeIndex = data.volumeIndex;
    d.fileSystem = data.fileSystem;
    // Cut to 4095 bytes so the name always passes the reader's length-below-4096 check.
    d.name = data.name.substr(0, kMaxDeviceName - 1);
    d.isAppleDmg = data.isAppleDmg;
    d.dmgInfo = BlockOf(data.dmgInfo, data.dmgInfoSize);
    d.isEdi = data.isEdi;
    d.ediInfo = BlockOf(data.ediInfo, data.ediInfoSize);
    return d;
}

// The archive's exception carries no file position, so the error is raised with offset -1 and the
// caller's code.
void OpenSavedFrame(IRSData& archive, const tagGUIDSIGN& tag, u32 code, const char* name) {
    try {
        archive.OpenFrame(tag);
    } catch (const CRSException&) {
        throw CSavedResultError(code, name, -1);
    }
}

// A failed header check, a thrown archive exception and a status of 0 all end as code 3 at offset
// 0.
void ReadSavedHeader(IRSData& archive) {
    bool valid = false;
    try {
        FILEHEADER header;
        valid = archive.ReadFileHeader(header) && archive.GetStatus() != 0;
    } catch (const CRSException&) {
        valid = false;
    }
    if (!valid) throw CSavedResultError(kCodeHeader, "file header", 0);
}

void WriteScanKind(IRSData& archive, const SavedScanKind& kind) {
    archive.OpenFrame(_frFileSystemSearchControllerList);
    SavedFrameWriter out(archive);
    // Frame 1 starts with its own payload length, 8, covering the two u32 fields that follow.
    out.U32(kFrame1Length);
    out.U32(kind.controllerType);
    out.U32(kind.deep);
    out.Flush();
    archive.CloseFrame();
}

SavedScanKind ReadScanKind(IRSData& archive) {
    OpenSavedFrame(archive, _frFileSystemSearchControllerList, kCodeFrame1, "frame 1 (scan kind)");
    SavedFrameReader in(archive, kCodeFrame1);
    const i64 at = in.Position();
    // Any length other than 8 refuses the file; the controller type must be 0 to 3, while the deep
    // flag is taken as any value.
    if (in.U32("frame-1 length") != kFrame1Length) in.Fail("frame-1 length", at);
    SavedScanKind kind;
    const i64 typeAt = in.Position();
    kind.controllerType = in.U32("controller type");
    if (kind.controllerType > 3) in.Fail("controller type", typeAt);
    kind.deep = in.U32("deep flag");
    archive.CloseFrame();
    return kind;
}

void WriteDevice(IRSData& archive, const SavedDevice& device) {
    archive.OpenFrame(_frDiskDevice);
    SavedFrameWriter out(archive);
    out.U64(device.capacity);
    out.I32(device.diskIndex);
    out.I32(device.volumeIndex);
    out.I32(device.fileSystem);
    // Cut again here so a SavedDevice not built through From still writes a name the reader
    // accepts.
    const std::string name = device.name.substr(0, kMaxDeviceName - 1);
    out.U32(static_cast<u32>(name.size()));
    out.Bytes(name.data(), name.size());
    out.U32(device.isAppleDmg);
    WriteBlock(out, device.dmgInfo);
    out.U32(device.isEdi);
    WriteBlock(out, device.ediInfo);
    out.Flush();
    archive.CloseFrame();
}

SavedDevice ReadDevice(IRSData& archive) {
    OpenSavedFrame(archive, _frDiskDevice, kCodeFormat, "frame 2 (device)");
    SavedFrameReader in(archive, kCodeFormat);
    SavedDevice d;
    d.capacity = in.U64("capacity");
    d.diskIndex = in.I32("disk index");
    d.volumeIndex = in.I32("volume index");
    d.fileSystem = in.I32("file system");
    const i64 nameAt = in.Position();
    const u32 length = in.U32("device name length");
    // Checked before resizing, so a damaged length can neither exceed the limit nor ask for more
    // bytes than the frame still holds.
    if (length >= kMaxDeviceName || length > in.Left()) in.Fail("device name length", nameAt);
    d.name.resize(length);
    in.Read(d.name.data(), length, "device name");
    d.isAppleDmg = in.U32("image flag");
    d.dmgInfo = ReadBlock(in, kDmgRecordSize, "image record size", "image record");
    d.isEdi = in.U32("EDI flag");
    d.ediInfo = ReadBlock(in, kEdiBlockSize, "EDI block size", "EDI block");
    archive.CloseFrame();
    return d;
}

bool WriteNodeTrees(IRSData& archive, const std::vector<SavedRoot>& roots, const std::function<bool()>& continued,
                    const std::function<void()>& step) {
    using SaveRestoreResult::RestoreFileNode;
    using SaveRestoreResult::RestoreSystemNode;
    // The root count is written before any root, so an abandoned walk leaves a frame 3 that
    // promises more than it holds; the false result tells the caller not to keep the file.
    archive.OpenFrame(_frFileSystemNode);
    SavedFrameWriter out(archive);
    out.U64(roots.size());
    bool complete = true;
    std::vector<SavedValidLength> validLengths;
    std::vector<SavedNodePlace> held;
    std::vector<SavedCopyMarks> marked;
    for (u64 rootIndex = 0; rootIndex < roots.size(); ++rootIndex) {
        const SavedRoot& saved = roots[rootIndex];
        // continued is asked before each root and before each child, so a stop request takes
        // effect after at most one more node.
        if (!continued()) {
            complete = false;
            break;
        }
        out.U32(kRootMarker);
        RestoreSystemNode::WriteSystemNode(saved.root, out);
        if (step) step();
        // Every root carries its partition count, its nodes and the end marker, partitions or not.
        // More partitions than a reader takes would make a file that never loads: the save fails instead.
        if (saved.partitions.size() > kMaxPartitions) throw CRSException(RS_ERROR_WRITE);
        out.U32(static_cast<u32>(saved.partitions.size()));
        for (CSearchedPartitionInfo* record : saved.partitions) SaveRestoreResult::WritePartitionRecord(*record, out);
        // The root itself is not written as a node; each folder's children are written when the
        // folder leaves the queue. With root children A (folder) and B, and C inside A, the node
        // indices are A 0, B 1, C 2.
        std::deque<IFileNode*> folders{saved.root};
        // Node indices restart at 0 for each root; frames 4 to 6 store them as places within that
        // root.
        u64 nodeIndex = 0;
        while (!folders.empty() && complete) {
            IFileNode* folder = folders.front();
            folders.pop_front();
            for (IFileNode* child = folder->GetFirstChild(); child; child = child->GetNextNode()) {
                if (!continued()) {
                    complete = false;
                    break;
                }
                if (child->IsDirectory()) folders.push_back(child);
                out.U32(kNodeMarker);
                RestoreFileNode::WriteFileNode(child, out);
                // Entries are pushed as nodes are written, so each list is already in ascending
                // (root, node) order, as the readers require.
                if (const std::optional<u64> valid = ValidLengthBelowSize(child))
                    validLengths.push_back({rootIndex, nodeIndex, *valid});
                if (SaveRestoreResult::ClustersHeldByOthers(child)) held.push_back({rootIndex, nodeIndex});
                if (const u32 marks = SaveRestoreResult::CopyMarks(child))
                    marked.push_back({{rootIndex, nodeIndex}, marks});
                ++nodeIndex;
                if (step) step();
            }
        }
        // An abandoned root gets no end marker.
        if (!complete) break;
        out.U32(kEndMarker);
    }
    out.Flush();
    archive.CloseFrame();
    // The optional frames follow only a complete frame 3 and only when they have entries, so a
    // result without such files carries no frame 4, 5 or 6.
    if (complete && !validLengths.empty()) WriteValidLengths(archive, validLengths);
    if (complete && !held.empty()) WriteHeldClusters(archive, held);
    if (complete && !marked.empty()) WriteCopyMarks(archive, marked);
    return complete;
}

namespace {

// Opens a frame an older writer did not write: false when the result has none; a frame that is there but
// cannot be opened is a damaged result.
bool OpenOptionalFrame(IRSData& archive, const tagGUIDSIGN& frame, const char* what) {
    try {
        archive.OpenFrame(frame);
    } catch (const CRSException& e) {
        // Only a frame that is absent counts as an older result; any other failure to open it
        // refuses the file with code 5.
        if (e.GetErrorcode() == RS_ERROR_NO_SUCH_FRAME) return false;
        throw CSavedResultError(kCodeFormat, what, -1);
    }
    return true;
}

}  // namespace

void WriteValidLengths(IRSData& archive, const std::vector<SavedValidLength>& entries) {
    archive.OpenFrame(kValidLengthFrame);
    SavedFrameWriter out(archive);
    out.U64(entries.size());
    for (const SavedValidLength& e : entries) {
        out.U64(e.root);
        out.U64(e.node);
        out.U64(e.valid);
    }
    out.Flush();
    archive.CloseFrame();
}

std::vector<SavedValidLength> ReadValidLengths(IRSData& archive) {
    if (!OpenOptionalFrame(archive, kValidLengthFrame, "frame 4 (valid lengths)")) return {};
    SavedFrameReader in(archive, kCodeFormat);
    const i64 countAt = in.Position();
    const u64 count = in.U64("valid length count");
    // The count is checked against the bytes left before reserving, so a damaged count cannot
    // reserve huge memory: with 100 bytes left at most 4 entries of 24 bytes pass.
    if (count > in.Left() / valid_length_layout::kSize) in.Fail("valid length count", countAt);
    std::vector<SavedValidLength> entries;
    entries.reserve(static_cast<size_t>(count));
    for (u64 i = 0; i < count; ++i) {
        const i64 at = in.Position();
        SavedValidLength e;
        e.root = in.U64("valid length root");
        e.node = in.U64("valid length node");
        e.valid = in.U64("valid length");
        // One entry per node, in the order of the nodes: what the reader walks along with frame 3.
        if (!entries.empty() && std::pair(e.root, e.node) <= std::pair(entries.back().root, entries.back().node))
            in.Fail("valid length order", at);
        entries.push_back(e);
    }
    archive.CloseFrame();
    return entries;
}

void WriteHeldClusters(IRSData& archive, const std::vector<SavedNodePlace>& places) {
    archive.OpenFrame(kHeldClustersFrame);
    SavedFrameWriter out(archive);
    out.U64(places.size());
    for (const SavedNodePlace& p : places) {
        out.U64(p.root);
        out.U64(p.node);
    }
    out.Flush();
    archive.CloseFrame();
}

std::vector<SavedNodePlace> ReadHeldClusters(IRSData& archive) {
    if (!OpenOptionalFrame(archive, kHeldClustersFrame, "frame 5 (clusters held by other files)")) return {};
    SavedFrameReader in(archive, kCodeFormat);
    const i64 countAt = in.Position();
    const u64 count = in.U64("held clusters count");
    // Each entry takes 16 bytes, so the count may not exceed the bytes left divided by 16.
    if (count > in.Left() / held_clusters_layout::kSize) in.Fail("held clusters count", countAt);
    std::vector<SavedNodePlace> places;
    places.reserve(static_cast<size_t>(count));
    for (u64 i = 0; i < count; ++i) {
        const i64 at = in.Position();
        SavedNodePlace p;
        p.root = in.U64("held clusters root");
        p.node = in.U64("held clusters node");
        // The defaulted comparison of SavedNodePlace orders by root first, then node, and the same
        // check also rejects duplicate places.
        if (!places.empty() && p <= places.back()) in.Fail("held clusters order", at);
        places.push_back(p);
    }
    archive.CloseFrame();
    return places;
}

void WriteCopyMarks(IRSData& archive, const std::vector<SavedCopyMarks>& entries) {
    archive.OpenFrame(kCopyMarksFrame);
    SavedFrameWriter out(archive);
    out.U64(entries.size());
    for (const SavedCopyMarks& e : entries) {
        out.U64(e.place.root);
        out.U64(e.place.node);
        out.U32(e.marks);
    }
    out.Flush();
    archive.CloseFrame();
}

std::vector<SavedCopyMarks> ReadCopyMarks(IRSData& archive) {
    if (!OpenOptionalFrame(archive, kCopyMarksFrame, "frame 6 (copy marks)")) return {};
    SavedFrameReader in(archive, kCodeFormat);
    const i64 countAt = in.Position();
    const u64 count = in.U64("copy marks count");
    // Each entry takes 20 bytes, so the count may not exceed the bytes left divided by 20.
    if (count > in.Left() / copy_marks_layout::kSize) in.Fail("copy marks count", countAt);
    std::vector<SavedCopyMarks> entries;
    entries.reserve(static_cast<size_t>(count));
    for (u64 i = 0; i < count; ++i) {
        const i64 at = in.Position();
        SavedCopyMarks e;
        e.place.root = in.U64("copy marks root");
        e.place.node = in.U64("copy marks node");
        // Bits a later writer may add mean nothing here.
        e.marks = in.U32("copy marks") & kKnownCopyMarks;
        // Places must rise strictly, as in frames 4 and 5.
        if (!entries.empty() && e.place <= entries.back().place) in.Fail("copy marks order", at);
        entries.push_back(e);
    }
    archive.CloseFrame();
    return entries;
}

}  // namespace saved_result
