/*
 * Writes scan-result nodes and partition records into a saved result's frames, and rebuilds them
 * as restore nodes when a result is loaded. A file-node record is a fixed head, then its data
 * runs, a length-prefixed name and a fixed tail. A system-node record appends the searcher type
 * and the volume name to that. Readers check each count and length against the bytes left in the
 * frame and report bad values through the reader's Fail, and any field the byte reader cannot
 * supply falls back to a default. Questions that a file system decides, such as held clusters,
 * copy doubts and compressed readers, go through the FileSystemTraits row found from the node or
 * its ancestors.
 */
#include "bridge/SaveRestore/RestoreFileNode.h"

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "bridge/SaveRestore/LoadedVolumeCache.h"
#include "bridge/SaveRestore/SavedResultFormat.h"
#include "engine/Common/ByteReader.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/NTFSLib/ResidentDataStream.h"
#include "engine/Utility/DataRunList.h"

namespace SaveRestoreResult {

using namespace saved_result;

namespace {

// The longest prefix of name shorter than limit bytes that ends on a UTF-8 character boundary.
std::string CutAtCharacter(const char* name, size_t limit) {
    // A null name is treated as an empty one.
    std::string text = name ? name : "";
    // A name already shorter than the limit is kept whole, so the result is never longer than
    // limit minus one bytes.
    if (text.size() < limit) return text;
    // The cut steps back over continuation bytes (10xxxxxx) until it reaches a lead byte, then
    // drops it. Example: "aé" (61 C3 A9) with limit 3 starts at index 2 (A9, a continuation byte),
    // steps back to index 1 (C3, a lead byte) and resizes to 1, giving "a".
    size_t end = limit - 1;
    while (end > 0 && (static_cast<u8>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// A saved searcher type is accepted only when a FileSystemTraits row exists for it.
bool IsSavedSearcherType(u32 type) {
    return FindFileSystemTraits(type) != nullptr;
}

}  // namespace

// The copy keeps the resident flag and each run exactly as stored, without merging. It returns
// null only when the list object itself cannot be allocated.
IDataRunList* CRestoredRunList::Clone() {
    auto* copy = new (std::nothrow) CRestoredRunList(m_resident);
    if (!copy) return nullptr;
    for (const auto& run : m_runs) copy->AppendExact(*run);
    return copy;
}

// Allocated with nothrow, so the clone is null when memory runs out.
IFileNode* RestoreFileNode::Clone() { return new (std::nothrow) RestoreFileNode(*this); }

IFileNode* RestoreSystemNode::Clone() { return new (std::nothrow) RestoreSystemNode(*this); }

// The walk starts at the parent, so a node without a parent gives null, even when that node is a
// root itself. Example: for leaf, dir, root, top becomes dir and then root, and the loop stops at
// root's null parent. The cap of 2^20 steps ends the loop even if the parents form a cycle.
IFileNode* TopmostAncestor(IFileNode* node) {
    IFileNode* top = nullptr;
    // The walk is bounded: a tree deeper than this is not one the builder made.
    IFileNode* at = node ? node->GetParent() : nullptr;
    for (int steps = 0; at && steps < (1 << 20); ++steps) {
        top = at;
        at = at->GetParent();
    }
    return top;
}

namespace {

// The row of the node's file system: a scanned node names its type; a loaded one's tree root does.
const FileSystemTraits* SavedNodeRow(IFileNode* node) {
    // When the node names no searcher type, the loop climbs its ancestors until one names a type
    // or the parents run out. If they run out, the lookup gets SEARCHER_NONE.
    u32 type = node->GetSearcheType();
    for (IFileNode* at = node->GetParent(); type == SEARCHER_NONE && at != nullptr; at = at->GetParent())
        type = at->GetSearcheType();
    return FindFileSystemTraits(type);
}

}  // namespace

// Folders never count. A file counts only when its row exists, provides the callback, and the
// callback returns true.
bool ClustersHeldByOthers(IFileNode* node) {
    if (!node || node->IsDirectory()) return false;
    const FileSystemTraits* row = SavedNodeRow(node);
    return row && row->clustersHeldByOthers && row->clustersHeldByOthers(node);
}

// Each mark is set only when the row provides that callback and the callback returns true, so both
// marks can be set together.
u32 CopyMarks(IFileNode* node) {
    if (!node || node->IsDirectory()) return 0;
    const FileSystemTraits* row = SavedNodeRow(node);
    if (!row) return 0;
    u32 marks = 0;
    if (row->placementGuessed && row->placementGuessed(node)) marks |= kCopyMarkGuessed;
    if (row->recordDamaged && row->recordDamaged(node)) marks |= kCopyMarkDamaged;
    return marks;
}

void RestoreFileNode::MarkClustersHeldByOthers() {
    // The node gets a run list with no runs and resident flag 0. If the allocation fails, the
    // current runs stay in place.
    if (auto* none = new (std::nothrow) CRestoredRunList(0)) SetDataRunList(none);
}

IFileReader* RestoreFileNode::CreateCompressFileReader(void*) {
    // The row comes from the topmost ancestor, not from the node, because only the partition root
    // carries the searcher type.
    IFileNode* top = TopmostAncestor(this);
    if (!top) return nullptr;
    const FileSystemTraits* row = FindFileSystemTraits(top->GetSearcheType());
    if (!row || !row->compressedReader) return nullptr;
    // A file system whose readers read through a volume gets none when its volume was not opened.
    LoadedVolume* volume = row->openLoadedVolume ? LoadedVolumeCache::Instance().Find(top) : nullptr;
    if (row->openLoadedVolume && !volume) return nullptr;
    return row->compressedReader(this, volume);
}

// The result is 0 when there is no run list, no first run, or the first run's start is negative.
// Otherwise the first run's start is used as the position the resident stream is read from.
int RestoreFileNode::ReadResidentData(IStorageDevice& device, u8* buffer, u32 capacity, i64* length) {
    IDataRunList* runs = GetDataRunList();
    DataRun* first = runs ? runs->GetFirst() : nullptr;
    if (!first || first->start < 0) return 0;
    return GetResidentDataRunsStream(u64(first->start), device, length, buffer, capacity);
}

void RestoreFileNode::WriteFileNode(IFileNode* node, SavedFrameWriter& out) {
    // Only a CFileNode exposes runs, partition and metadata. Any other node is written with no
    // runs, kNoPartition and a metadata position of -1.
    auto* base = dynamic_cast<CFileNode*>(node);
    IDataRunList* runs = base ? base->GetDataRunList() : nullptr;
    std::vector<DataRun> list;
    // A file whose clusters other files hold keeps no runs: what they point at is those files' bytes.
    if (runs && !ClustersHeldByOthers(node)) {
        // The runs are copied out first because the head, written before them, holds their count.
        // The GetFirst/GetNext pair moves the list's own cursor.
        for (DataRun* run = runs->GetFirst(); run; run = runs->GetNext()) list.push_back(*run);
    }

    // The buffer is zeroed, so any byte that no layout offset covers is written as zero.
    u8 head[node_layout::kHeadSize] = {};
    ByteWriter w(head, sizeof head);
    w.Le64(node_layout::kId, static_cast<u64>(node->GetCurrentNodeID()));
    w.Le64(node_layout::kParentId, static_cast<u64>(node->GetParentNodeID()));
    w.Le64(node_layout::kSize, static_cast<u64>(node->GetFileSize()));
    w.Le16(node_layout::kAttribute, node->GetAttribute());
    w.Le64(node_layout::kCreation, static_cast<u64>(node->GetCreationTime()));
    w.Le64(node_layout::kModification, static_cast<u64>(node->GetModificationTime()));
    w.Le64(node_layout::kAccess, static_cast<u64>(node->GetLastAccessTime()));
    // Flags are stored as 32-bit fields.
    w.Le32(node_layout::kDirectory, node->IsDirectory());
    w.Le32(node_layout::kDeleted, node->IsDeleted());
    w.Le32(node_layout::kRunCount, static_cast<u32>(list.size()));
    // The resident flag comes from the run list even when held clusters leave the run count at 0,
    // and it is 0 when there is no list.
    w.Le32(node_layout::kResident, runs ? runs->IsResident() : 0);
    out.Bytes(head, sizeof head);

    // Each run is written as start then length in kRunSize bytes, in list order.
    for (const DataRun& run : list) {
        u8 bytes[node_layout::kRunSize];
        ByteWriter rw(bytes, sizeof bytes);
        rw.Le64(node_layout::kRunStart, static_cast<u64>(run.start));
        rw.Le64(node_layout::kRunLength, run.length);
        out.Bytes(bytes, sizeof bytes);
    }

    // The name is cut to fewer than kMaxNodeName bytes, because the reader rejects any length of
    // kMaxNodeName or more. It is written as a length prefix plus bytes, with no terminator.
    const std::string name = CutAtCharacter(node->GetFileName(), kMaxNodeName);
    out.U32(static_cast<u32>(name.size()));
    out.Bytes(name.data(), name.size());

    u8 tail[node_layout::kTailSize] = {};
    ByteWriter t(tail, sizeof tail);
    t.Le32(node_layout::kShown, static_cast<u32>(node->IsNodeShow()));
    t.Le16(node_layout::kPartition, base ? base->GetBelongedPartition() : CFileNode::kNoPartition);
    // A position of -1 is written as all one bits.
    t.Le64(node_layout::kMetadata, static_cast<u64>(base ? base->GetMetadataStartPosition() : -1));
    t.Le32(node_layout::kCompressed, node->IsCompressed());
    out.Bytes(tail, sizeof tail);
}

// Every part of the record (head, runs, name, tail) is read before any node is created or changed.
RestoreFileNode* RestoreFileNode::ReadFileNode(SavedFrameReader& in, RestoreFileNode* into) {
    // Failure offsets are reported as the record start plus the offset of the field within the
    // head.
    const i64 start = in.Position();
    u8 head[node_layout::kHeadSize];
    in.Read(head, sizeof head, "file-node record");
    const ByteReader h(head, sizeof head);
    // A size past the largest a node holds (i64) is a damaged record: taken as it stands it would read
    // as negative, below every valid length.
    const u64 size = h.Le64(node_layout::kSize).value_or(0);
    // Example: 0x8000000000000000 exceeds the i64 maximum, so as an i64 it would become negative.
    if (size > static_cast<u64>(std::numeric_limits<i64>::max())) {
        in.Fail("file size", start + static_cast<i64>(node_layout::kSize));
    }
    const u32 runCount = h.Le32(node_layout::kRunCount).value_or(0);
    // Many runs occur (fragmented files): any count whose runs fit in the frame is taken.
    if (u64{runCount} * node_layout::kRunSize > in.Left()) {
        in.Fail("run count", start + static_cast<i64>(node_layout::kRunCount));
    }
    std::vector<u8> runBytes(size_t{runCount} * node_layout::kRunSize);
    in.Read(runBytes.data(), runBytes.size(), "data runs");
    // The position is taken before the length is read, so a bad length is reported at the length
    // field itself.
    const i64 nameAt = in.Position();
    const u32 nameLength = in.U32("name length");
    // Accepted lengths are 0 to kMaxNodeName-1, which matches the cut that WriteFileNode applies.
    if (nameLength >= kMaxNodeName || nameLength > in.Left()) in.Fail("name length", nameAt);
    std::string name(nameLength, '\0');
    in.Read(name.data(), nameLength, "name");
    u8 tail[node_layout::kTailSize];
    in.Read(tail, sizeof tail, "file-node record tail");
    const ByteReader t(tail, sizeof tail);

    // A supplied node is filled in place, as ReadSystemNode does. Otherwise the node comes from a
    // plain new and the caller owns it.
    RestoreFileNode* node = into ? into : new RestoreFileNode();
    node->SetCurrentNodeID(static_cast<i64>(h.Le64(node_layout::kId).value_or(0)));
    node->SetParentNodeID(static_cast<i64>(h.Le64(node_layout::kParentId).value_or(0)));
    node->m_size = size;
    node->m_attribute = h.Le16(node_layout::kAttribute).value_or(0);
    node->m_creation = static_cast<_FILETIME>(h.Le64(node_layout::kCreation).value_or(0));
    node->m_modification = static_cast<_FILETIME>(h.Le64(node_layout::kModification).value_or(0));
    node->m_access = static_cast<_FILETIME>(h.Le64(node_layout::kAccess).value_or(0));
    node->m_directory = h.Le32(node_layout::kDirectory).value_or(0);
    node->m_deleted = h.Le32(node_layout::kDeleted).value_or(0);
    // A record with no runs loads with no run list at all, not with an empty one, and its resident
    // flag is not read.
    if (runCount > 0) {
        auto* list = new CRestoredRunList(h.Le32(node_layout::kResident).value_or(0));
        const ByteReader r(runBytes.data(), runBytes.size());
        for (u32 i = 0; i < runCount; ++i) {
            const size_t at = size_t{i} * node_layout::kRunSize;
            DataRun run;
            run.start = static_cast<i64>(r.Le64(at + node_layout::kRunStart).value_or(0));
            run.length = r.Le64(at + node_layout::kRunLength).value_or(0);
            // Runs are appended exactly, not merged, so saving the loaded node again writes the
            // same runs.
            list->AppendExact(run);
        }
        node->SetDataRunList(list);
    } else {
        node->SetDataRunList(nullptr);
    }
    node->m_name = std::move(name);
    node->ShowNode(static_cast<int>(t.Le32(node_layout::kShown).value_or(0)));
    node->SetBelongedPartition(t.Le16(node_layout::kPartition).value_or(CFileNode::kNoPartition));
    node->SetMetaDataSector(t.Le64(node_layout::kMetadata).value_or(0));
    node->m_compressed = t.Le32(node_layout::kCompressed).value_or(0);
    return node;
}

// The reader expects this exact order: the file-node record, then the type, then the volume name.
void RestoreSystemNode::WriteSystemNode(IFilesystemNode* root, SavedFrameWriter& out) {
    WriteFileNode(root, out);
    out.U32(static_cast<u32>(root->GetSearcheType()));
    // The volume name is cut to fewer than kMaxVolumeName bytes, which ReadSystemNode requires.
    const std::string volume = CutAtCharacter(root->GetVolumeName(), kMaxVolumeName);
    out.U32(static_cast<u32>(volume.size()));
    out.Bytes(volume.data(), volume.size());
}

RestoreSystemNode* RestoreSystemNode::ReadSystemNode(SavedFrameReader& in) {
    // The node stays in the unique_ptr until it is complete, so it is freed if reading stops with
    // an exception.
    auto node = std::make_unique<RestoreSystemNode>();
    ReadFileNode(in, node.get());
    const i64 typeAt = in.Position();
    const u32 type = in.U32("searcher type");
    // A type with no FileSystemTraits row is reported at the type field's position.
    if (!IsSavedSearcherType(type)) in.Fail("searcher type", typeAt);
    const i64 lengthAt = in.Position();
    const u32 length = in.U32("volume name length");
    if (length >= kMaxVolumeName || length > in.Left()) in.Fail("volume name length", lengthAt);
    std::string volume(length, '\0');
    in.Read(volume.data(), length, "volume name");
    // The type and the volume name are stored only after both checks have run.
    node->m_searcherType = static_cast<_tagSearcherType>(type);
    node->m_volumeName = std::move(volume);
    return node.release();
}

void WritePartitionRecord(CSearchedPartitionInfo& record, SavedFrameWriter& out) {
    // The kind goes before the fixed block, and ReadPartitionRecord checks it before reading that
    // block.
    out.U32(record.GetType());
    u8 bytes[partition_layout::kSize] = {};
    ByteWriter w(bytes, sizeof bytes);
    // The partition index is narrowed to 16 bits.
    w.Le16(partition_layout::kIndex, static_cast<u16>(record.m_partitionIndex));
    w.Le32(partition_layout::kFileSystem, record.m_fileSystemType);
    w.Le32(partition_layout::kSectorsPerCluster, record.m_sectorsPerCluster);
    w.Le64(partition_layout::kCluster0Sector, static_cast<u64>(record.m_cluster0Sector));
    w.Le64(partition_layout::kStartSector, static_cast<u64>(record.m_partitionStartSector));
    w.Le64(partition_layout::kMatchCount1, static_cast<u64>(record.m_matchCount1));
    w.Le64(partition_layout::kMatchCount2, static_cast<u64>(record.m_matchCount2));
    w.Le32(partition_layout::kSectorSize, record.m_sectorSize);
    w.Le64(partition_layout::kTotalSectors, static_cast<u64>(record.m_totalSectors));
    w.Le64(partition_layout::kScore, static_cast<u64>(record.m_score));
    // The weight is stored as its raw IEEE bits, so the double comes back exactly.
    w.Le64(partition_layout::kWeight, std::bit_cast<u64>(record.m_weight));
    out.Bytes(bytes, sizeof bytes);
}

CSearchedPartitionInfo* ReadPartitionRecord(SavedFrameReader& in) {
    const i64 kindAt = in.Position();
    const u32 kind = in.U32("partition kind");
    // Kinds above kMaxPartitionKind are refused.
    if (kind > kMaxPartitionKind) in.Fail("partition kind", kindAt);
    u8 bytes[partition_layout::kSize];
    in.Read(bytes, sizeof bytes, "partition record");
    const ByteReader r(bytes, sizeof bytes);
    // The caller owns the new record. A loaded record carries no private data.
    auto* record = new CSearchedPartitionInfo(512);
    record->m_privateData = nullptr;
    record->m_partitionIndex = r.Le16(partition_layout::kIndex).value_or(0);
    record->m_fileSystemType = r.Le32(partition_layout::kFileSystem).value_or(0);
    record->m_sectorsPerCluster = r.Le32(partition_layout::kSectorsPerCluster).value_or(0);
    record->m_cluster0Sector = static_cast<i64>(r.Le64(partition_layout::kCluster0Sector).value_or(0));
    record->m_partitionStartSector = static_cast<i64>(r.Le64(partition_layout::kStartSector).value_or(0));
    record->m_matchCount1 = static_cast<i64>(r.Le64(partition_layout::kMatchCount1).value_or(0));
    record->m_matchCount2 = static_cast<i64>(r.Le64(partition_layout::kMatchCount2).value_or(0));
    record->m_sectorSize = r.Le32(partition_layout::kSectorSize).value_or(0);
    record->m_totalSectors = static_cast<i64>(r.Le64(partition_layout::kTotalSectors).value_or(0));
    record->m_score = static_cast<i64>(r.Le64(partition_layout::kScore).value_or(0));
    // This reverses the write's bit_cast, so the weight's bits are identical to the saved ones.
    record->m_weight = std::bit_cast<double>(r.Le64(partition_layout::kWeight).value_or(0));
    return record;
}

}  // namespace SaveRestoreResult
