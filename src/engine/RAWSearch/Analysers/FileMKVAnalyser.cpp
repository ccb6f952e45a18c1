#include <algorithm>
#include <iterator>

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

bool FileMKVAnalyser::SegmentWalks(RawFileBuffer& file, const Segment& segment) {
    u64 at = segment.dataStart;
    for (u32 n = 0; n < kMaxElements && at < segment.end; ++n) {
        unsigned char bytes[12];  // an ID of up to 4 bytes, a size of up to 8
        if (!file.CopyOut(at, bytes, sizeof(bytes))) return false;
        const ByteReader head(bytes, sizeof(bytes));
        u32 idLength = 1;
        while (idLength <= 4 && (bytes[0] & (0x80u >> (idLength - 1))) == 0) ++idLength;
        if (idLength > 4) return false;
        const u32 id = static_cast<u32>(*head.BeN(0, idLength));
        if (std::find(std::begin(kTopLevelIds), std::end(kTopLevelIds), id) == std::end(kTopLevelIds)) return false;
        const std::optional<Vint> size = ReadVint(head, idLength);
        // A size left unknown (a live recording's cluster) gives no end to confirm.
        if (!size || size->unknown) return false;
        const u64 header = idLength + size->length;
        if (size->value > segment.end - at || header > segment.end - at - size->value) return false;
        at += header + size->value;
    }
    return at == segment.end;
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
