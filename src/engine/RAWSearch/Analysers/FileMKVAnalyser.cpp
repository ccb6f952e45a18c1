#include <algorithm>
#include <iterator>
#include <optional>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/AvLayout.h"
#include "engine/RAWSearch/Analysers/HeaderSizedMedia.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"

FileMKVAnalyser::FileMKVAnalyser() : IRawFileAnalyser(RAW_TYPE_MKV) {}

std::optional<FileMKVAnalyser::Vint> FileMKVAnalyser::ReadVint(const ByteReader& data, size_t offset) {
    const std::optional<u8> first = data.U8(offset);
    if (!first || *first == 0) return std::nullopt;
    u32 length = 1;
    while ((*first & (0x80u >> (length - 1))) == 0) ++length;
    Vint out;
    out.length = length;
    const u8 marker = static_cast<u8>(0x80u >> (length - 1));
    u64 value = *first & static_cast<u8>(marker - 1);
    u64 allSet = marker - 1u;
    if (length > 1) {
        const std::optional<u64> rest = data.BeN(offset + 1, length - 1);
        if (!rest) return std::nullopt;
        value = (value << (8 * (length - 1))) | *rest;
        allSet = (allSet << (8 * (length - 1))) | ((u64{1} << (8 * (length - 1))) - 1);
    }
    out.value = value;
    out.unknown = value == allSet;
    return out;
}

std::optional<FileMKVAnalyser::Segment> FileMKVAnalyser::FindSegment(const ByteReader& header) {
    using namespace mkv_layout;
    const std::optional<Vint> headerSize = ReadVint(header, kHeaderSize);
    if (!headerSize) return std::nullopt;
    const u64 segment = kHeaderSize + headerSize->length + headerSize->value;
    if (segment > kMaxSegment || !header.Equals(static_cast<size_t>(segment), kSegmentId, sizeof(kSegmentId))) {
        return std::nullopt;
    }
    // The Segment's size must be known and readable within the sector.
    const std::optional<Vint> segmentSize = ReadVint(header, static_cast<size_t>(segment) + kIdLength);
    if (!segmentSize || segmentSize->unknown) return std::nullopt;
    const u64 dataStart = segment + kIdLength + segmentSize->length;
    return Segment{dataStart, dataStart + segmentSize->value};
}

int FileMKVAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr) return 0;
    const std::optional<Segment> segment = FindSegment(ByteReader(sector, 512));
    if (!segment) return 0;
    info.m_type = RAW_TYPE_MKV;
    info.m_size = 0;  // sized from the device, where its elements are walked
    m_claimed = segment->end;
    return 1;
}

namespace {

// The IDs of the elements a Segment holds at its top level (the class marker bits included).
constexpr u32 kTopLevelIds[] = {
    0x114D9B74,  // SeekHead
    0x1549A966,  // Info
    0x1654AE6B,  // Tracks
    0x1F43B675,  // Cluster
    0x1C53BB6B,  // Cues
    0x1941A469,  // Attachments
    0x1043A770,  // Chapters
    0x1254C367,  // Tags
    0xEC,        // Void
    0xBF,        // CRC-32
};

}  // namespace

namespace {

// The master elements (those made of elements) that may close a Segment's last top-level element, the
// top-level ones included: the walk goes down into them. Any other element holds data it cannot check.
constexpr u32 kMasterIds[] = {
    0x114D9B74, 0x4DBB,                                  // SeekHead, Seek
    0x1549A966, 0x6924,                                  // Info, ChapterTranslate
    0x1654AE6B, 0xAE, 0xE0, 0xE1, 0xE2, 0x55B0, 0x55D0,  // Tracks, TrackEntry, Video, Audio, operation, colour
    0x6D80, 0x6240, 0x5034, 0x5035, 0x6624, 0x41E4,     // content encodings, translate, addition mapping
    0x1F43B675, 0xA0, 0x75A1, 0xA6, 0x8E, 0xE8, 0x5854,  // Cluster, BlockGroup, additions, slices
    0x1C53BB6B, 0xBB, 0xB7, 0xDB,                        // Cues, CuePoint, CueTrackPositions, CueReference
    0x1941A469, 0x61A7,                                  // Attachments, AttachedFile
    0x1043A770, 0x45B9, 0xB6, 0x8F, 0x80, 0x6944, 0x6911,  // Chapters and their parts
    0x1254C367, 0x7373, 0x63C0, 0x67C8,                  // Tags, Tag, Targets, SimpleTag
};
// Masters nest at most this deep below the last top-level element (chapters and tags nest).
constexpr u32 kMaxDepth = 16;

bool IsMaster(u32 id) { return std::find(std::begin(kMasterIds), std::end(kMasterIds), id) != std::end(kMasterIds); }

// One element's header: its ID (class marker bits included) and where its data starts and ends.
struct ElementHead {
    u32 id = 0;
    u64 dataStart = 0;
    u64 end = 0;
};

// The header of the element at `at`, which must end by `end`; nothing when it does not parse there (an
// invalid ID, a size left unknown, which gives no end to confirm, or data past `end`).
std::optional<ElementHead> ReadElementHead(RawFileBuffer& file, u64 at, u64 end) {
    unsigned char bytes[12];  // an ID of up to 4 bytes, a size of up to 8
    const u64 room = std::min<u64>(sizeof(bytes), end - at);
    if (room < 2 || !file.CopyOut(at, bytes, static_cast<size_t>(room))) return std::nullopt;
    const ByteReader head(bytes, static_cast<size_t>(room));
    u32 idLength = 1;
    while (idLength <= 4 && (bytes[0] & (0x80u >> (idLength - 1))) == 0) ++idLength;
    if (idLength > 4) return std::nullopt;
    const std::optional<u64> id = head.BeN(0, idLength);
    const std::optional<FileMKVAnalyser::Vint> size = FileMKVAnalyser::ReadVint(head, idLength);
    if (!id || !size || size->unknown) return std::nullopt;
    const u64 header = idLength + size->length;
    if (header > end - at || size->value > end - at - header) return std::nullopt;
    return ElementHead{static_cast<u32>(*id), at + header, at + header + size->value};
}

// True when the elements inside [at, end) follow one another to exactly `end`, and, when the last of
// them is a master, its own elements do too, down to the last one's data. A file cut inside its last
// element passes a walk by sizes alone, since nothing follows that element: going down into it finds
// where its parts stop leading to its end.
bool ChildrenWalk(RawFileBuffer& file, u64 at, u64 end, u32 depth, u32& budget) {
    std::optional<ElementHead> last;
    while (at < end) {
        if (budget == 0) return false;
        --budget;
        last = ReadElementHead(file, at, end);
        if (!last) return false;
        at = last->end;
    }
    if (at != end) return false;
    if (!last || !IsMaster(last->id) || depth >= kMaxDepth) return true;
    return ChildrenWalk(file, last->dataStart, last->end, depth + 1, budget);
}

}  // namespace

bool FileMKVAnalyser::SegmentWalks(RawFileBuffer& file, const Segment& segment) {
    u64 at = segment.dataStart;
    std::optional<ElementHead> last;
    for (u32 n = 0; n < kMaxElements && at < segment.end; ++n) {
        last = ReadElementHead(file, at, segment.end);
        if (!last || std::find(std::begin(kTopLevelIds), std::end(kTopLevelIds), last->id) == std::end(kTopLevelIds)) {
            return false;
        }
        at = last->end;
    }
    if (at != segment.end) return false;
    // Nothing after the last element checks its size: its own parts must lead to its end.
    if (!last || !IsMaster(last->id)) return true;
    u32 budget = kMaxElements;
    return ChildrenWalk(file, last->dataStart, last->end, 0, budget);
}

bool FileMKVAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    info.m_size = 0;
    if (device == nullptr) return false;
    RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    unsigned char head[512];
    if (!file.CopyOut(0, head, sizeof(head))) return false;
    const std::optional<Segment> segment = FindSegment(ByteReader(head, sizeof(head)));
    if (!segment) return false;
    info.m_size = segment->end;
    if (auto* claiming = dynamic_cast<ClaimingRawFileInfo*>(&info); claiming != nullptr && SegmentWalks(file, *segment)) {
        claiming->SetConfirmed(segment->end);
    }
    return true;
}

IRawFileAnalyser* CreateFileMKVAnalyser() { return new FileMKVAnalyser(); }
