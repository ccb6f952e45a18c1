#include <cassert>
#include <cstring>
#include <span>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/AvLayout.h"
#include "engine/RAWSearch/Analysers/HeaderSizedMedia.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"

namespace {
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

bool FormAndChunk(const unsigned char* head, const char* form, const char* chunk) {
    using namespace riff_layout;
    return FileRIFFAnalyser::CompareSignString(head + kFormType, form) &&
           FileRIFFAnalyser::CompareSignString(head + kFirstChunk, chunk);
}
}  // namespace

FileRIFFAnalyser::FileRIFFAnalyser() : IRawFileAnalyser(RAW_TYPE_RIFF) {}

bool FileRIFFAnalyser::CompareSignString(const unsigned char* data, const char* sign) {
    assert(nullptr != data && "NULL != pBuffer");
    assert(nullptr != sign && "NULL != cSign1");
    assert(4 == strlen(sign) && "4 == strlen(cSign1)");
    if (data == nullptr || sign == nullptr) return false;
    for (size_t i = 0; i < 4; ++i) {
        const unsigned char a = Lower(data[i]);
        const unsigned char b = Lower(static_cast<unsigned char>(sign[i]));
        if (a != b) return false;
        if (a == 0) return true;
    }
    return true;
}

bool FileRIFFAnalyser::IsWaveFile(const unsigned char* head) { return FormAndChunk(head, "WAVE", "fmt "); }
bool FileRIFFAnalyser::IsAviFile(const unsigned char* head) { return FormAndChunk(head, "AVI ", "LIST"); }
bool FileRIFFAnalyser::IsAniFile(const unsigned char* head) {
    return FormAndChunk(head, "ACON", "LIST") || FormAndChunk(head, "ACON", "anih");
}
bool FileRIFFAnalyser::IsCmxFile(const unsigned char* head) {
    using namespace riff_layout;
    static constexpr char kTitle[] = "{Corel Binary Meta File}";
    return CompareSignString(head + kFormType, "CMX1") &&
           ByteReader(head, 512).Equals(kCmxTitle, kTitle, sizeof(kTitle) - 1);
}
bool FileRIFFAnalyser::IsClkFile(const unsigned char* head) { return FormAndChunk(head, "CARC", "vrsn"); }
bool FileRIFFAnalyser::IsCslFile(const unsigned char* head) { return FormAndChunk(head, "CSL2", "vrsn"); }
bool FileRIFFAnalyser::IsCdrFile(const unsigned char* head) {
    for (const char* form : {"CDR7", "CDR8", "cdr8", "CDR9", "CDRA", "CDRB", "CDRC"}) {
        if (FormAndChunk(head, form, "vrsn")) return true;
    }
    return false;
}

RAW_FILE_TYPE FileRIFFAnalyser::FormType(const unsigned char* head) {
    if (IsWaveFile(head)) return RAW_TYPE_WAV;
    if (IsAviFile(head)) return RAW_TYPE_AVI;
    if (IsAniFile(head)) return RAW_TYPE_ANI;
    if (IsCmxFile(head)) return RAW_TYPE_CMX;
    if (IsClkFile(head)) return RAW_TYPE_CLK;
    if (IsCslFile(head)) return RAW_TYPE_CSL;
    if (IsCdrFile(head)) return RAW_TYPE_CDR;
    return RAW_TYPE_RIFF;
}

int FileRIFFAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    assert(nullptr != sector && "NULL != pBuffer");
    if (sector == nullptr) return 0;
    info.m_type = FormType(sector);
    info.m_size = 0;  // sized from the device
    const u64 chunk = ByteReader(sector, riff_layout::kFirstChunk).Le32(riff_layout::kChunkSize).value_or(0);
    m_claimed = chunk < 4 ? 0 : chunk + riff_layout::kHeader;
    return 1;
}

namespace {
bool IsChunkId(const unsigned char* id) {
    for (const unsigned char c : std::span<const unsigned char>(id, 4)) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}
}  // namespace

FileRIFFAnalyser::ChunkWalk FileRIFFAnalyser::WalkChunks(RawFileBuffer& file, u64 at, u64 end, u32 depth,
                                                         u32& budget) {
    using namespace riff_layout;
    ChunkWalk walk{at, 0, false};
    while (walk.reached < end) {
        if (budget == 0) {
            walk.exhausted = true;
            return walk;
        }
        --budget;
        unsigned char header[kHeader + 4];
        const u64 start = walk.reached;
        if (start + kHeader > end || !file.CopyOut(start, header, kHeader) || !IsChunkId(header)) return walk;
        const u64 length = *ByteReader(header, sizeof(header)).Le32(kChunkSize);
        const u64 dataEnd = start + kHeader + length;
        if (dataEnd > end) {
            // A writer that left the form's size short of its sample data: the data chunk runs to the
            // form's end.
            if (depth == 0 && memcmp(header, "data", 4) == 0) {
                walk.lastData = start + kHeader;
                walk.reached = end;
            }
            return walk;
        }
        if (memcmp(header, "LIST", 4) == 0) {
            // A list holds its type, then chunks that fill it; the media data of a video is not walked.
            if (length < 4 || !file.CopyOut(start + kHeader, std::span<unsigned char>(header + kHeader, 4)) || !IsChunkId(header + kHeader)) {
                return walk;
            }
            if (memcmp(header + kHeader, "movi", 4) != 0 && depth < kMaxDepth) {
                const ChunkWalk inner = WalkChunks(file, start + kHeader + 4, dataEnd, depth + 1, budget);
                if (inner.exhausted) {
                    walk.exhausted = true;
                    return walk;
                }
                if (inner.reached < dataEnd) return walk;
            }
        }
        walk.lastData = start + kHeader;
        // The last chunk may leave out its pad byte.
        walk.reached = dataEnd == end ? end : dataEnd + (length & 1);
    }
    // A pad byte past the end of a list: its last chunk was padded into the next byte.
    if (walk.reached > end) walk.reached = end;
    return walk;
}

u64 FileRIFFAnalyser::ConfirmedByChunks(RawFileBuffer& file, u64 size) {
    u32 budget = kMaxChunks;
    const ChunkWalk walk = WalkChunks(file, riff_layout::kFirstChunk, size, 0, budget);
    return walk.reached == size ? walk.lastData : 0;
}

bool SizeFromFormChunk(CRawFileInfo& info, IStorageDevice* device, ByteOrder order,
                       bool (*isHead)(const ByteReader& head)) {
    using namespace riff_layout;
    info.m_size = 0;
    if (device == nullptr) return false;
    RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    unsigned char head[kFirstChunk];
    if (!file.CopyOut(0, head, sizeof(head))) return false;
    const ByteReader reader(head, sizeof(head));
    if (!isHead(reader)) return false;
    // The chunk size counts the bytes after the 8-byte header.
    const u64 chunk = reader.U32(kChunkSize, order).value_or(0);
    if (chunk < 4) return false;
    info.m_size = chunk + kHeader;
    return true;
}

bool FileRIFFAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    const bool sized = SizeFromFormChunk(info, device, ByteOrder::Little,
                                         [](const ByteReader& head) { return head.Equals(0, "RIFF"); });
    if (!sized) return false;
    // The size its header states holds only when its chunks lead there: each chunk header stands where
    // the one before it ends, lists are filled by their chunks, and the last chunk ends the file. A header
    // alone (among other data, or cut short) keeps the chunks that parse; none, and it is no file.
    RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    u32 budget = kMaxChunks;
    const ChunkWalk walk = WalkChunks(file, riff_layout::kFirstChunk, info.m_size, 0, budget);
    auto* riff = dynamic_cast<ClaimingRawFileInfo*>(&info);
    if (walk.reached == info.m_size) {
        if (riff != nullptr) riff->SetConfirmed(walk.lastData);
        return true;
    }
    // Too many chunks to follow: the header's size stands, nothing confirmed.
    if (walk.exhausted) return true;
    info.m_size = walk.reached > riff_layout::kFirstChunk ? walk.reached : 0;
    return info.m_size != 0;
}

IRawFileAnalyser* CreateFileRIFFAnalyser() { return new FileRIFFAnalyser(); }
