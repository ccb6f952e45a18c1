/*
 * Finds MP3 streams on a raw device and measures them. AnalyseBuffer accepts a sector that starts
 * with an ID3v2 tag or with a frame header that decodes. GetRawFileSize then measures from the
 * start sector in one of three ways: a walk past the ID3v2 tag (WalkTagged), the byte count in a
 * Xing/Info header, or a frame-by-frame walk. Title, artist and year from ID3v2 and ID3v1 tags go
 * into members; InitMemValue clears them for each file, and Publish copies them into the file
 * record. m_lastStart and m_lastEnd keep the sector span of the last frame-walked file so that a
 * later file starting or ending inside that span is refused.
 */
#include <cassert>
#include <cstring>
#include <vector>

#include "engine/RAWSearch/Analysers/MediaTypes.h"
#include "engine/RAWSearch/Analysers/Mp3Analyzer.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"

namespace {

constexpr u64 kMaxTagRead = 262144;  // bytes of an ID3v2 tag read for its texts
// Enough bytes for the 32-bit big-endian count that GetRawFileSizeXING reads at kXingBytes.
constexpr u32 kXingHead = mp3_layout::kXingBytes + 4;
constexpr u32 kApeMarker = 9;        // "APETAGEX" and 0xD0
// One zero byte plus the 128 bytes of the ID3v1 tag after it, added to where "\0TAG" is found.
constexpr u32 kApeEndAfterZero = 129;

// Up to want bytes at offset, as far as the device can be read.
std::vector<unsigned char> ReadSome(RawFileBuffer& buffer, u64 offset, u64 want) {
    // Reads in steps of one device sector, and a failed step cuts the vector back to the bytes
    // that copied. A short or empty result replaces a failure: asking for 1024 bytes with 512-byte
    // sectors when the second read fails gives 512 bytes.
    std::vector<unsigned char> out;
    const u64 step = buffer.GetSectorSize();
    while (out.size() < want) {
        const u64 length = std::min<u64>(step, want - out.size());
        const size_t at = out.size();
        out.resize(at + length);
        if (!buffer.CopyOut(offset + at, std::span(out).subspan(at), length)) {
            out.resize(at);
            break;
        }
    }
    return out;
}

// Has is checked first, so a tail shorter than the nine marker bytes never matches.
bool ApeMarker(const ByteReader& bytes) { return bytes.Has(0, kApeMarker) && bytes.Equals(0, "APETAGEX\xD0", 9); }

// The frame size of a header that passes the byte tests and decodes, 0 otherwise.
u32 HeaderFrameSize(const unsigned char* p) {
    CMPAHeader h;
    // The quick sync-byte test rejects most positions before Init decodes the header.
    if (!Mp3SyncBytes(p) || !h.Init(p)) return 0;
    return h.CalcFrameSize();
}

}  // namespace

FileMP3Analyser::FileMP3Analyser() : IRawFileAnalyser(RAW_TYPE_MP3) {}

void FileMP3Analyser::InitMemValue() {
    // Called at the start of each GetRawFileSize, so texts of a previous file never carry over.
    m_title.clear();
    m_year.clear();
    m_artist.clear();
    m_tagKind = RAW_TAG_NONE;
}

void FileMP3Analyser::ResetFollowState() {
    // -1 means no span is known; both span checks in GetRawFileSizeFromFrame first test
    // m_lastStart >= 0.
    m_lastStart = -1;
    m_lastEnd = -1;
}

void FileMP3Analyser::GetRawFileTagAndValue(RAW_FILE_TAG& kind, std::string& value) const {
    // m_tagKind stays RAW_TAG_NONE until an artist is found, so the value is only meaningful with
    // an artist kind.
    kind = m_tagKind;
    value = m_artist;
}

int FileMP3Analyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr) return 0;
    // Only the type is set here; the size comes later from GetRawFileSize.
    if (!Mp3Id3Start(sector) && HeaderFrameSize(sector) == 0) return 0;
    info.m_type = RAW_TYPE_MP3;
    return 1;
}

void FileMP3Analyser::Publish(CRawFileInfo& info) const {
    if (!m_year.empty()) info.SetRawFileTime(m_year);
    if (!m_artist.empty()) info.SetRawFileTagAndValue(RAW_TAG_MUSIC_ARTIST, m_artist);
    // With only one of the two texts, the underscore stays: artist "A" and no title give "A_"
    // before cleaning.
    if (!m_artist.empty() || !m_title.empty()) info.SetRawFileName(CleanRawFileName(m_artist + "_" + m_title));
}

void FileMP3Analyser::NameFromV1(CRawFileInfo& info, RawFileBuffer& buffer, u64 offset, std::string& charset) {
    using namespace mp3_layout;
    // A short read just gives ReadV1 fewer bytes.
    const std::vector<unsigned char> tag = ReadSome(buffer, offset, kId3v1Size);
    const id3::V1Info v1 = id3::ReadV1(ByteReader(tag.data(), tag.size()), charset);
    // Only empty fields are filled, so ID3v2 texts read earlier take precedence over the ID3v1
    // ones.
    if (m_title.empty()) m_title = CleanRawFileName(v1.title);
    if (m_artist.empty()) m_artist = v1.artist;
    if (m_year.empty()) m_year = v1.year;
    if (!m_artist.empty()) m_tagKind = RAW_TAG_MUSIC_ARTIST;
}

bool FileMP3Analyser::GetRawFileSizeXING(CRawFileInfo& info, RawFileBuffer& buffer) {
    using namespace mp3_layout;
    unsigned char head[kXingHead];
    if (!buffer.CopyOut(0, head, sizeof(head))) return false;
    // The stream's byte length as the Xing/Info header states it; a missing or zero count gives
    // false, with no fallback to the frame walk.
    const u32 length = ByteReader(head, sizeof(head)).Be32(kXingBytes).value_or(0);
    if (length == 0) return false;
    // A count whose last byte cannot be read runs past the device: the stream was cut there, or the
    // count lies. Either way the frames that are there measure it, not a length nothing confirms.
    unsigned char last[1];
    if (!buffer.CopyOut(length - 1, last)) return GetRawFileSizeFromFrame(info, buffer);
    u64 size = length;
    unsigned char tag[3];
    // An ID3v1 tag right after the counted bytes belongs to the file: it adds its size and
    // supplies names.
    if (buffer.CopyOut(length, tag, sizeof(tag)) && memcmp(tag, "TAG", 3) == 0) {
        std::string charset;
        NameFromV1(info, buffer, length, charset);
        size += kId3v1Size;
    }
    info.m_size = size;
    Publish(info);
    return true;
}

bool FileMP3Analyser::GetRawFileSizeFromFrame(CRawFileInfo& info, RawFileBuffer& buffer) {
    using namespace mp3_layout;
    unsigned char header[kFrameHeader];
    CMPAHeader first;
    if (!buffer.CopyOut(0, header, sizeof(header)) || !BruteForce::MP3Analyzer::DecodeStart(header, first)) {
        return false;
    }
    const u32 firstSize = first.CalcFrameSize();
    if (!buffer.CopyOut(firstSize, header, sizeof(header)) || HeaderFrameSize(header) == 0) return false;
    const i64 start = info.m_startSector;
    // A start inside the span of the last file measured here is one of that file's frames.
    if (m_lastStart >= 0 && start > m_lastStart && start < m_lastEnd) return false;
    u64 offset = 0;
    // Once one frame differs from the first, allAlike stays false and alike stops counting.
    u64 alike = 0;  // frames from the first on of its version, layer and sampling rate
    bool allAlike = true;
    std::string charset;
    while (offset <= kMaxFrameWalk) {
        if (!buffer.CopyOut(offset, header, sizeof(header))) break;
        const u32 size = HeaderFrameSize(header);
        if (size != 0) {
            CMPAHeader h;
            allAlike = allAlike && h.Init(header) && h == first;
            if (allAlike) ++alike;
            offset += size;
            continue;
        }
        // After the last frame: an ID3v1 tag is added, an APE tag adds kApeTagSize, and otherwise
        // a "TAG" within the next kId3v1Size bytes counts the junk before it plus the tag. Any of
        // these ends the walk.
        const std::vector<unsigned char> tail = ReadSome(buffer, offset, kId3v1Size + kId3v1Size);
        const ByteReader rest(tail.data(), tail.size());
        if (rest.Has(0, 3) && rest.Equals(0, "TAG")) {
            NameFromV1(info, buffer, offset, charset);
            offset += kId3v1Size;
        } else if (ApeMarker(rest)) {
            offset += kApeTagSize;
        } else {
            for (size_t k = 1; k < kId3v1Size && rest.Has(k, 3); ++k) {
                if (rest.Equals(k, "TAG")) {
                    offset += k + kId3v1Size;
                    break;
                }
            }
        }
        break;
    }
    // Enough bytes or enough matching frames is accepted; failing both refuses the file.
    if (offset < kMinFrameFileSize && alike < kMinAlikeFrames) return false;
    const i64 sectorSize = buffer.GetSectorSize();
    // Rounded up to whole sectors: 1000 bytes from start sector 100 with 512-byte sectors give end
    // 102.
    const i64 end = start + static_cast<i64>((offset + sectorSize - 1) / sectorSize);
    // A file ending inside the previous span is refused too; otherwise this span replaces it for
    // the next call.
    if (m_lastStart >= 0 && end > m_lastStart && end < m_lastEnd) return false;
    m_lastStart = start;
    m_lastEnd = end;
    info.m_size = offset;
    Publish(info);
    return true;
}

// Walks frames from the end of the ID3v2 tag and returns the file's end offset, or 0 when no frame
// was met. At each position it tests, in this order: a closing ID3v1 tag, the next file's ID3v2
// tag, an APE tag, and then a frame or a resync.
u64 FileMP3Analyser::WalkTagged(RawFileBuffer& buffer, u64 tagSize, u32 sectorSize, std::string& charset,
                                bool& endsOnV1) {
    using namespace mp3_layout;
    endsOnV1 = false;
    u64 pos = tagSize;
    u32 run = 0;
    u64 lastFrame = 0;
    u32 frames = 0;
    while (pos <= kMaxTaggedWalk) {
        unsigned char head[kId3Header];
        if (!buffer.CopyOut(pos, head, sizeof(head))) break;
        const ByteReader marker(head, sizeof(head));
        if (marker.Equals(0, "TAG")) {
            // An ID3v1 tag that ends the file: on a sector boundary, or followed by zeros only.
            const u64 end = pos + kId3v1Size;
            // For end 1000 with 512-byte sectors, sectorEnd is 1024, and the 24 bytes between must
            // be read in full and be zero. An end on a sector boundary reads nothing and counts as
            // zeros.
            const u64 sectorEnd = (end + sectorSize - 1) / sectorSize * sectorSize;
            const std::vector<unsigned char> after = ReadSome(buffer, end, sectorEnd - end);
            bool zeros = after.size() == sectorEnd - end;
            for (const unsigned char c : after) zeros = zeros && c == 0;
            if (zeros) {
                endsOnV1 = true;
                return end;
            }
        }
        // Only a tag that starts a sector is taken as a new file; an ID3 tag elsewhere falls
        // through to the frame tests.
        if (pos % sectorSize == 0 && id3::TagSize(marker) != 0) return pos;  // the next file
        if (ApeMarker(marker)) {
            // From the marker's sector, for up to kApeSearch bytes, a sector whose last word is
            // zero but one of the two words before it is not is searched for "\0TAG". If no sector
            // matches, the file ends at the marker.
            const u64 first = pos / sectorSize * sectorSize;
            for (u64 at = first; at < first + kApeSearch; at += sectorSize) {
                const std::vector<unsigned char> sector = ReadSome(buffer, at, sectorSize);
                if (sector.size() != sectorSize) break;
                const ByteReader s(sector.data(), sector.size());
                const u32 lastWord = *s.Be32(sectorSize - 4);
                if (lastWord != 0 || (*s.Be32(sectorSize - 8) == 0 && *s.Be32(sectorSize - 12) == 0)) continue;
                for (size_t i = 0; i + 4 <= sector.size(); ++i) {
                    if (s.Equals(i, "\0TAG", 4)) return at + i + kApeEndAfterZero;
                }
            }
            return pos;
        }
        u32 size = HeaderFrameSize(head);
        u64 skipped = 0;
        if (size == 0) {
            // Resync: the next header within kResync bytes; the skipped bytes are counted as part
            // of that frame.
            const std::vector<unsigned char> area = ReadSome(buffer, pos, kResync + kFrameHeader);
            for (size_t k = 1; k < kResync && k + kFrameHeader <= area.size(); ++k) {
                size = HeaderFrameSize(area.data() + k);
                if (size != 0) {
                    skipped = k;
                    break;
                }
            }
            if (size == 0) {
                if (run == 2) pos -= lastFrame;  // two frames and then nothing: the second was chance
                break;
            }
            // run counts the frames since the last resync, so the chance-frame rule at 228 looks
            // only at the newest run.
            run = 0;
        }
        lastFrame = skipped + size;
        pos += lastFrame;
        ++run;
        ++frames;
    }
    // 0 makes the caller refuse the file, since it needs an end past the tag.
    return frames == 0 ? 0 : pos;
}

bool FileMP3Analyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace mp3_layout;
    assert(nullptr != device && "NULL != pDevice");
    if (device == nullptr) return false;
    InitMemValue();
    info.m_size = 0;
    RawFileBuffer buffer(device, static_cast<unsigned long long>(info.m_startSector));
    const std::vector<unsigned char> head = ReadSome(buffer, 0, kXingHead);
    // Fewer bytes than one frame header cannot start either route.
    if (head.size() < kFrameHeader) return false;
    const ByteReader r(head.data(), head.size());
    if (r.Equals(0, "ID3")) {
        const u64 tagSize = id3::TagSize(r);
        if (tagSize == 0) return false;
        // Only up to kMaxTagRead bytes are parsed for texts; the walk still starts after the whole
        // tagSize.
        const std::vector<unsigned char> tagBytes = ReadSome(buffer, 0, std::min(tagSize, kMaxTagRead));
        id3::TagInfo tag;
        id3::ReadTag(ByteReader(tagBytes.data(), tagBytes.size()), tag);
        m_title = CleanRawFileName(tag.title);
        m_artist = CleanRawFileName(tag.artist);
        m_year = tag.year;
        bool endsOnV1 = false;
        const u64 walked = WalkTagged(buffer, tagSize, buffer.GetSectorSize(), tag.charset, endsOnV1);
        if (walked <= tagSize) return false;
        // The tag that ended the walk lies in its last kId3v1Size bytes.
        if (endsOnV1) NameFromV1(info, buffer, walked - kId3v1Size, tag.charset);
        if (!m_artist.empty()) m_tagKind = RAW_TAG_MUSIC_ARTIST;
        info.m_size = walked;
        Publish(info);
        return true;
    }
    // The Xing route needs all kXingHead bytes, the first three bytes in the listed forms, and
    // "Xing" or "Info" at kXingTag; any other start falls back to the frame walk.
    const bool xing = r.Has(0, kXingHead) && head[0] == 0xFF && head[1] == 0xFB && (head[2] == 0xE0 || head[2] == 0xB0) &&
                      (r.Equals(kXingTag, "Xing") || r.Equals(kXingTag, "Info"));
    if (xing) return GetRawFileSizeXING(info, buffer);
    return GetRawFileSizeFromFrame(info, buffer);
}
