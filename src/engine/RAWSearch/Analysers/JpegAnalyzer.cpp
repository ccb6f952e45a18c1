/*
 * Recognises JPEG files at their first sector for the signature search, then sizes each accepted
 * file while the search keeps passing it later sectors. AnalyseBufferEx accepts a file on its
 * APP0/APP1 identifier, or on a marker walk for files without one, and stores the start-of-scan
 * offset. CreateRawFileInfo hands that offset to a new JpegRawFileInfo, which uses it as its first
 * header end. On each sector, CalcRawSize reads the Exif block and segments to raise the header
 * end and estimate the pixel count. It then looks for an end marker in the scan data, or in front
 * of zero padding, text or a following file, and names the file from its camera tags and sector
 * range.
 */
#include "engine/RAWSearch/Analysers/JpegAnalyzer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/RAWSearch/Analysers/JpegLayout.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Exif/ExifLayout.h"
#include "engine/RAWSearch/Util/RawUtility.h"

using BruteForce::RawUtility;

namespace {

// Size limit for files without an Exif block. Once that many bytes are read with no end found,
// CalcRawSize stops there.
constexpr u64 kNonExifCap = 0x1400000;  // 20 MiB
// Limits the AnalyzeExifTag calls for one record, counting recursive and next-directory calls, so
// that looping directory links end.
constexpr u32 kMaxExifVisits = 7;

// The bytes in memory from `from` to the block's end.
ByteReader InMemory(const unsigned char* from, const unsigned char* blockEnd) {
    // Gives an empty reader when `from` is null or not before `blockEnd`, so every later read
    // through it fails instead of running past the block.
    return ByteReader(from, from != nullptr && blockEnd > from ? static_cast<size_t>(blockEnd - from) : 0);
}

std::string Upper(std::string text) {
    // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Walks the segments from offset 2, each at its offset plus 2 plus its length. For example, a DQT
// at 2 with length 67 puts the next marker at 71. It succeeds only when an 8-bit, three-component
// frame header comes before a three-component scan header, and it fails on any byte outside memory
// or any malformed marker.
bool GetRawFileSizeForJpgNonJFIFFile(const unsigned char* start, const unsigned char* end, u64* scanOffset) {
    using namespace jpeg_layout;
    const ByteReader file = InMemory(start, end);
    if (file.size() < 4 || file.U8(kFirstSegment) != kMarkerByte) return false;
    bool frameSeen = false;
    u64 offset = kFirstSegment;
    // Caps the walk so that a run of fill bytes cannot loop over the whole block.
    for (int markers = 0; markers < 20479; ++markers) {
        if (!file.Has64(offset, kSegmentData)) return false;
        const ByteReader m = file.From(offset);
        if (m.U8(kMarker) != kMarkerByte) return false;
        const u8 code = *m.U8(kCode);
        if (code == kMarkerByte) {  // a fill byte counts as a marker of length 0
            offset += 1;
            continue;
        }
        const u16 length = *m.Be16(kLength);
        // The length counts its own two bytes, so values below 2 are malformed, and the whole
        // segment must lie in memory.
        if (length < 2 || !m.Has(kMarkerSize, length)) return false;
        if (IsFrameMarker(code)) {
            if (length < 8 || m.U8(kFramePrecision) != 8 || m.U8(kFrameComponents) != 3) return false;
            frameSeen = true;
        } else if (code == kSOS) {
            if (!frameSeen || length < 3 || m.U8(kScanComponents) != 3) return false;
            if (scanOffset != nullptr) *scanOffset = offset;
            return true;
        }
        offset += 2u + length;
    }
    return false;
}

namespace BruteForce {

// The fallback analyser is owned here. Each record gets only a plain pointer to it, so records
// must not outlive this analyser.
JpegAnalyzer::JpegAnalyzer() : IRawFileAnalyser(RAW_TYPE_JPG), m_fallback(std::make_unique<FileJPGAnalyser>()) {}
JpegAnalyzer::~JpegAnalyzer() = default;

int JpegAnalyzer::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    // Checks only the signature. The sizing state is set up by AnalyseBufferEx and
    // CreateRawFileInfo.
    if (!IsJpegSignatureSector(sector)) return 0;
    info.m_type = RAW_TYPE_JPG;
    return 1;
}

int JpegAnalyzer::AnalyseBufferEx(unsigned char* sector, CRawFileInfo& info, long long sectorSize,
                                  long long sectorNumber, long long, long long blockEndSector) {
    // Cleared first so that a rejected sector never passes a stale scan offset to the next record.
    m_acceptedHeaderEnd = 0;
    // A JFIF or Exif identifier at offset 6, in any case, is accepted without the marker walk.
    if (strncasecmp(reinterpret_cast<char*>(sector) + 6, "JFIF", 4) == 0 ||
        strncasecmp(reinterpret_cast<char*>(sector) + 6, "Exif", 4) == 0) {
        info.m_type = RAW_TYPE_JPG;
        return 1;
    }
    static constexpr unsigned char kDQT[4] = {0xFF, 0xD8, 0xFF, 0xDB};
    static constexpr unsigned char kAdobe[4] = {0xFF, 0xD8, 0xFF, 0xEE};
    if (memcmp(sector, kDQT, 4) != 0 && memcmp(sector, kAdobe, 4) != 0) return 0;
    // Computes the bytes in memory from this sector to the block's end. For example, sector 100,
    // block end 164 and 512-byte sectors give 64 × 512 = 32768 bytes.
    if (blockEndSector <= sectorNumber || sectorSize <= 0) return 0;
    const unsigned char* end = sector + (blockEndSector - sectorNumber) * sectorSize;
    u64 scan = 0;
    if (!GetRawFileSizeForJpgNonJFIFFile(sector, end, &scan)) return 0;
    m_acceptedHeaderEnd = scan;
    info.m_type = RAW_TYPE_JPG;
    return 1;
}

CRawFileInfo* JpegAnalyzer::CreateRawFileInfo() {
    // The returned record is owned by the caller. Without an accepted scan offset the header end
    // starts at 1024, and resetting the member makes each acceptance feed exactly one record.
    auto* record = new JpegRawFileInfo(m_fallback.get(), m_acceptedHeaderEnd != 0 ? m_acceptedHeaderEnd : 1024);
    m_acceptedHeaderEnd = 0;
    return record;
}

JpegAnalyzer::JpegRawFileInfo::JpegRawFileInfo(FileJPGAnalyser* fallback, u64 headerEnd)
    : m_headerEnd(headerEnd), m_fallback(fallback) {
    m_type = RAW_TYPE_JPG;
}

// Points the record's m_analyser at the fallback analyser when the record is being removed.
void JpegAnalyzer::JpegRawFileInfo::WillBeRemove(unsigned char*, long long) { m_analyser = m_fallback; }

void JpegAnalyzer::JpegRawFileInfo::FindExifCameraInfo(const unsigned char* data) {
    using namespace exif_layout;
    // data points at "Exif"; the segment length stands just before it, the TIFF header 6 bytes after.
    if (data + kHeaderSize + kTiffHeaderSize > m_blockEnd) return;
    // Reads the two bytes before "Exif" as the big-endian APP1 length, which bounds every
    // directory and value offset below.
    const u32 segmentLength = ByteReader(data - 2, 2).Be16(0).value_or(0);
    const unsigned char* tiffStart = data + kHeaderSize;
    const ByteReader tiff = InMemory(tiffStart, m_blockEnd);
    ByteOrder order;
    if (tiff.Equals(kByteOrder, "II")) {
        order = ByteOrder::Little;
    } else if (tiff.Equals(kByteOrder, "MM")) {
        order = ByteOrder::Big;
    } else {
        return;
    }
    if (tiff.U16(kMagic, order) != kTiffMagic) return;
    const u32 first = tiff.U32(kFirstDirectory, order).value_or(0);
    // The first directory must lie 8 to 16 bytes into the TIFF data, just after its header.
    if (first < 8 || first > 16) return;
    AnalyzeExifTag(kTiffHeaderSize, tiff, segmentLength, order);
}

void JpegAnalyzer::JpegRawFileInfo::AnalyzeExifTag(u64 dirOffset, const ByteReader& tiff, u32 segmentLength,
                                                   ByteOrder order) {
    using namespace exif_layout;
    // Stops after too many calls for this record, or once a size estimate has ended the walk.
    if (++m_exifVisits > kMaxExifVisits || m_walkStopped) return;
    const std::optional<u16> entryCount = tiff.U16(dirOffset + kEntryCount, order);
    if (!entryCount) return;
    const u32 count = *entryCount;
    // Rejects an empty directory, more than 512 entries, or entries that cannot fit in the
    // segment.
    if (count < 1 || count > 512 || count * kEntrySize > segmentLength) return;
    bool makeSeenHere = false;
    u32 width = 0;
    for (u32 e = 0; e < count; ++e) {
        const std::optional<ByteReader> entry = tiff.Sub(dirOffset + kEntries + u64{e} * kEntrySize, kEntrySize);
        if (!entry) return;
        const u16 tag = *entry->U16(kTag, order);
        const u16 format = *entry->U16(kFormat, order);
        const u32 components = *entry->U32(kComponents, order);
        if (format > kMaxFormat || components < 1 || components > segmentLength) return;
        // Computes the value's byte size from its component count and format. A value no larger
        // than the inline field is read from the entry itself; otherwise the entry holds an offset
        // from the TIFF start, which must fit in both the segment and memory.
        const u64 size = u64{components} * FormatSize(format);
        ByteReader value = *entry->Sub(kValue, kInlineValueSize);
        const u32 valueOffset = *entry->U32(kValue, order);
        if (size > kInlineValueSize) {
            if (u64{valueOffset} + size > segmentLength) return;
            if (!tiff.Has64(valueOffset, size)) return;  // beyond the data in memory
            value = *tiff.Sub(valueOffset, static_cast<size_t>(size));
        }
        auto number = [&]() -> u32 {
            // Formats 3 and 8 are read as 16-bit, formats 1, 2, 6 and 7 as 8-bit, and all others
            // as 32-bit. A short value reads as 0.
            if (format == 3 || format == 8) return value.U16(0, order).value_or(0);
            if (format == 1 || format == 6 || format == 2 || format == 7) return value.U8(0).value_or(0);
            return value.U32(0, order).value_or(0);
        };
        auto text = [&](size_t most) {
            const size_t n = static_cast<size_t>(std::min<u64>(size, most));
            const char* chars = reinterpret_cast<const char*>(value.data());
            // Stops at the first NUL or at `most` bytes, whichever comes first.
            return std::string(chars, strnlen(chars, n));
        };
        switch (tag) {
            case 0x0001:
            case 0xA002: width = number(); break;
            case 0x0101:
            case 0xA003: {
                const u32 height = number();
                // Needs a width from an earlier entry of this directory. For example, 4000 × 3000
                // gives an estimate of 12,000,000 and a header end of 1,500,000, replacing any
                // earlier header end.
                if (width != 0 && height >= 400) {
                    m_pixelEstimate = u64{width} * height;
                    m_headerEnd = m_pixelEstimate / 8;
                    m_walkStopped = true;
                    return;
                }
                break;
            }
            case 0x010F: {
                const std::string make = Upper(text(39));
                makeSeenHere = true;
                m_makeSeen = true;
                // The make becomes the camera tag only when it holds no characters invalid in a
                // file name.
                if (ApiIsInvalidCharInFileName(make) == 0) SetRawFileTagAndValue(RAW_TAG_CAMERA, make);
                break;
            }
            case 0x0110: {
                const std::string model = text(39);
                m_model = model;
                SetRawFileName(model);
                // Without a make in this same directory, the uppercased model stands in as the
                // camera tag.
                if (!makeSeenHere) {
                    const std::string upper = Upper(model);
                    if (ApiIsInvalidCharInFileName(upper) == 0) SetRawFileTagAndValue(RAW_TAG_CAMERA, upper);
                }
                break;
            }
            case 0x9003: SetRawFileTime(text(19)); break;
            case 0x0201:
            // In Exif these tags hold the thumbnail's offset and length. Adding both moves the
            // header end past the thumbnail, so its end marker is not taken for the file's.
            case 0x0202: m_headerEnd += number(); break;
            case kTagExifDirectory:
            case kTagInteroperabilityDirectory: {
                const u32 offset = number();
                if (offset >= 1) {
                    // The sub-directory's offset, plus a fixed margin, also raises the header end.
                    // The recursion follows it only while it lies inside both the segment and
                    // memory.
                    m_headerEnd += u64{offset} + 0xA000;
                    if (!m_walkStopped && offset < segmentLength && offset < tiff.size()) {
                        AnalyzeExifTag(offset, tiff, segmentLength, order);
                    }
                }
                break;
            }
            default: break;
        }
        if (m_walkStopped) return;
    }
    const std::optional<u32> next = tiff.U32(dirOffset + kEntries + u64{count} * kEntrySize, order);
    if (m_walkStopped || !next) return;
    // Follows the link to the next directory under the same bounds. A link of 0 ends the chain.
    if (*next != 0 && *next < segmentLength && *next < tiff.size()) AnalyzeExifTag(*next, tiff, segmentLength, order);
}

void JpegAnalyzer::JpegRawFileInfo::FindScanInfo(const unsigned char* fileStart) {
    using namespace jpeg_layout;
    // The file's bytes up to this sector's end. For example, start sector 100, current sector 103
    // and 512-byte sectors give 2048.
    const i64 sectorEnd = (m_sectorNumber - m_startSector + 1) * m_sectorSize;
    const ByteReader file = InMemory(fileStart, m_blockEnd);
    while (m_walkOffset > 0 && m_walkOffset < sectorEnd) {
        const ByteReader m = file.From(static_cast<size_t>(m_walkOffset));
        // m_walkOffset is kept as it is, so a later sector resumes the walk here.
        if (!m.Has(0, kSegmentData)) return;  // pause: the marker lies past the data in memory
        const u8 code = *m.U8(kCode);
        // Ends the walk for good on a byte that is not a marker, a code below 0xC0, or a fill
        // byte.
        if (m.U8(kMarker) != kMarkerByte || code < 0xC0 || code == kMarkerByte) {
            m_walkOffset = 0;
            return;
        }
        if (code == kSOI) {
            m_walkOffset += kMarkerSize;
            continue;
        }
        const u16 length = *m.Be16(kLength);
        if (length < 2) {
            m_walkOffset = 0;
            return;
        }
        // Runs only while no Exif estimate exists. Frames of 400 rows or fewer leave the estimate
        // unset.
        if (code == kSOF0 && m.Has(0, kFrameComponents) && m.U8(kFramePrecision) == 8 && m_pixelEstimate == 0) {
            const u32 height = *m.Be16(kFrameHeight);
            const u32 width = *m.Be16(kFrameWidth);
            if (height >= 401) {
                m_pixelEstimate = u64{height} * width;
                m_headerEnd += m_pixelEstimate / 8;
            }
        } else if (code == kAPP1 && m.Has(0, kApp1Identifier + 6) && m.Equals(kApp1Identifier, "Exif")) {
            FindExifCameraInfo(m.data() + kApp1Identifier);
        }
        // The marker's two bytes plus its length give the next segment's offset.
        m_walkOffset += kMarkerSize + length;
    }
}

void JpegAnalyzer::JpegRawFileInfo::WalkToScan(const StreamWindow& w) {
    using namespace jpeg_layout;
    while (m_scanStart == 0 && m_segmentAt > 0) {
        // The window no longer holds the segment, so the scan start can never be found.
        if (m_segmentAt < w.Begin()) {
            m_segmentAt = 0;  // the segment left the buffer unread
            return;
        }
        const auto m = w.Bytes(m_segmentAt, kSegmentData);
        if (!m) return;  // its bytes come with a later sector
        const u8 code = *m->U8(kCode);
        // A zero code or an end marker before any scan means this is not a segment sequence that
        // can be walked.
        if (m->U8(kMarker) != kMarkerByte || code == 0 || code == kEOI) {
            m_segmentAt = 0;
            return;
        }
        if (code == kMarkerByte) {  // a fill byte
            m_segmentAt += 1;
            continue;
        }
        if (code == kSOI) {
            m_segmentAt += kMarkerSize;
            continue;
        }
        const u16 length = *m->Be16(kLength);
        if (length < 2) {
            m_segmentAt = 0;
            return;
        }
        if (code == kAPP1 || code == kAPP2) {
            static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";
            // APP2 needs four identifier bytes ("MPF" and a NUL); APP1 needs the whole XMP
            // namespace string without its terminator.
            const size_t want = code == kAPP2 ? 4 : sizeof(kXmp) - 1;
            // The identifier is compared only when the segment, whose length counts its own two
            // bytes, is long enough to hold it.
            if (length >= 2 + want) {
                const auto id = w.Bytes(m_segmentAt + kSegmentData, want);
                if (!id) return;  // its bytes come with a later sector
                const bool index = code == kAPP2 ? id->Equals(0, std::string_view("MPF\0", 4)) : id->Equals(0, kXmp);
                if (index) m_multiPicture = true;
            }
        }
        m_segmentAt += kMarkerSize + length;
        if (code == kSOS) {
            // The scan data begins just after the SOS segment, and the end search starts there.
            m_scanStart = m_segmentAt;
            m_endFrom = m_scanStart;
        }
    }
}

i64 JpegAnalyzer::JpegRawFileInfo::EndOfScan(const StreamWindow& w) {
    using namespace jpeg_layout;
    // Nothing is searched until WalkToScan has found the scan.
    if (m_scanStart == 0) return -1;
    // Entropy-coded data holds FF only before 00 or a restart marker: FF D9 there is the end marker.
    // A segment right after it goes on (another image of a multi-picture file begins with FF D8).
    i64 p = std::max(m_endFrom, w.Begin());
    const i64 last = w.SectorEnd() - 1;  // an FF in the sector's last byte is matched with the next one
    // memchr jumps to the next FF in the window, bounded by `last`. A miss moves p to `last`.
    for (; p < last; ++p) {
        const auto pair = w.Bytes(p, 2);
        if (!pair) break;
        const ByteReader bytes = w.From(p);
        const unsigned char* hit = static_cast<const unsigned char*>(
            memchr(bytes.data(), kMarkerByte, static_cast<size_t>(std::min<i64>(last - p, static_cast<i64>(bytes.size())))));
        if (hit == nullptr) {
            p = last;
            break;
        }
        p += hit - bytes.data();
        if (p >= last) break;
        // FF followed by anything other than D9 is stuffing or a restart marker inside the scan
        // data.
        if (w.From(p).U8(1) != kEOI) continue;
        const auto after = w.Bytes(p + 2, 2);
        if (!after) {
            // Saves p so the next sector's call tests this same marker again.
            m_endFrom = p;  // the bytes after it come with the next sector
            return -1;
        }
        const u8 next = *after->U8(1);
        // Zeros after it: the padding of the file's last sector, which the rules below end on.
        if (after->U8(0) == 0 && next == 0) continue;
        if (after->U8(0) == kMarkerByte && next >= 0xC0 && next != kMarkerByte) {
            // Another file right after this one (the next frame of a movie): this one ends here.
            if (next == kSOI && !m_multiPicture) return p + 2;
            if (next == kSOI) {  // the next image: its own segments come before its scan
                // Restarts the segment walk at the next image's start marker, so its own scan is
                // found before its end is searched.
                m_segmentAt = p + 2;
                m_scanStart = 0;
                m_endFrom = 0;
                return -1;
            }
            continue;
        }
        return p + 2;
    }
    // Resumes next time at the sector's last byte, so an FF there pairs with the next sector's
    // first byte.
    m_endFrom = std::max(p, last);
    return -1;
}

int JpegAnalyzer::JpegRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    // Sectors before the file's start, or an empty sector, are not sized.
    if (n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    if (m_zeroRun.Read(sector, n, s, ctx)) {
        // Named as any photo, after its camera and the sectors of its data.
        const std::string name = m_name;
        // The zero-run finish may rename the record, so the name is saved before it and set again
        // after.
        m_zeroRun.Finish(*this, n);
        SetRawFileName(name);
        // Rounds the size up to whole sectors. For example, 1300 bytes in 512-byte sectors spans 3
        // sectors, so the last one is the start sector plus 2.
        Finish(m_startSector + static_cast<i64>((m_size + static_cast<u64>(n) - 1) / static_cast<u64>(n)) - 1);
        return RAW_SIZE_FINISHED;
    }
    const StreamWindow window(sector, n, s, m_startSector, ctx);
    WalkToScan(window);
    // A sector of the scan's data that is all text (printable bytes, blanks and line ends, no FF): the
    // photo was cut before it, and text follows, as zeros follow a photo cut before free space.
    if (m_scanStart > 0 && window.SectorStart() > m_scanStart) {
        const bool text = std::all_of(sector, sector + n, [](unsigned char b) {
            return (b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t';
        });
        if (!text) {
            m_textRun = 0;
        } else if (m_textRun++ == 0) {
            m_textFrom = window.SectorStart();
        }
        // Two text sectors in a row end the file at the first of them. For example, text from
        // offset 8192 with 512-byte sectors gives a size of 8192 and a last sector of start plus
        // 15.
        if (m_textRun >= kTextSectors) {
            m_size = static_cast<u64>(m_textFrom);
            Finish(m_startSector + m_textFrom / n - 1);
            return RAW_SIZE_FINISHED;
        }
    }
    m_sector = sector;
    m_sectorNumber = s;
    m_sectorSize = n;
    // Exif and segment reads use this block end and must not run past it.
    m_blockEnd = sector + (ctx.blockEndSector - s) * n;
    const i64 index = s - m_startSector;
    // The file's first byte, when it still lies in the search's double buffer.
    const bool fileStartInBuffer = m_startSector >= ctx.bufferStartSector;
    // Null once the first sector has left the buffer, which stops the segment walk below.
    unsigned char* fileStart = fileStartInBuffer ? sector - index * n : nullptr;

    if (index == 0) {
        using namespace jpeg_layout;
        const char* identifier = reinterpret_cast<const char*>(sector) + kFirstIdentifier;
        if (strncasecmp(identifier, "JFIF", 4) == 0) {
            // A JFIF file may carry its Exif APP1 right after a 16-byte APP0, at offset 20.
            if (sector + kSecondIdentifier + 4 <= m_blockEnd && memcmp(sector + kSecondIdentifier, "Exif", 4) == 0 &&
                sector[kSecondSegment + kMarker] == kMarkerByte && sector[kSecondSegment + kCode] == kAPP1) {
                FindExifCameraInfo(sector + kSecondIdentifier);
            }
        } else if (strncasecmp(identifier, "Exif", 4) == 0) {
            m_exifFlag = 1;
            FindExifCameraInfo(sector + kFirstIdentifier);
        }
        // Without an Exif size estimate, the marker walk starts at the first segment.
        if (m_headerEnd <= 1024) m_walkOffset = kFirstSegment;
    }
    // The walk runs only on the sector holding its next marker. For example, offset 1500 with
    // 512-byte sectors is sector index 2.
    if (m_walkOffset > 0 && fileStart != nullptr && index == m_walkOffset / n) {
        FindScanInfo(fileStart);
    }

    // The end marker just before the zero padding of the file's last sector.
    const u32 z = ctx.trailingZeroBytes;
    const bool exif = m_exifFlag != 0;
    const u64 reached = static_cast<u64>(index) * static_cast<u64>(n);
    bool searched = false;
    int endInSector = -1;
    // Exif files are searched only past their header, so a thumbnail's end marker is skipped. Exif
    // needs at least 9 trailing zeros and other files at least 8.
    if ((exif && z >= 9 && reached > m_headerEnd) || (!exif && z >= 8)) {
        searched = true;
        static constexpr unsigned char kEnd[2] = {0xFF, 0xD9};
        const int after = RawUtility::FindMagicInBuffer(sector, n, static_cast<int>(z), kEnd, 2);
        // `after` is the offset just past FF D9, and four zero bytes must follow it.
        if (after > 0 && after + 4 <= n && sector[after] == 0 && sector[after + 1] == 0 && sector[after + 2] == 0 &&
            sector[after + 3] == 0) {
            endInSector = after;
        } else if (m_lastSector == s - 1 && s - 1 >= ctx.bufferStartSector && index > 0) {
            const unsigned char* previous = sector - n;
            const bool fourZero = sector[1] == 0 && sector[2] == 0 && sector[3] == 0 && sector[4] == 0;
            const bool startZero = sector[0] == 0 && sector[1] == 0 && sector[2] == 0 && sector[3] == 0;
            if (previous[n - 1] == 0xFF && sector[0] == 0xD9 && fourZero) {
                endInSector = 1;  // the marker is split across the sector boundary
            } else if (previous[n - 2] == 0xFF && previous[n - 1] == 0xD9 && startZero) {
                endInSector = 0;  // the file ended exactly at the end of the previous sector
            }
        }
    }
    // The end marker followed by fewer zero bytes than the test above asks (1 to 7, up to the sector's
    // end): the entropy-coded data holds no FF D9, so past the header it is the end.
    if (endInSector < 0 && sector[n - 1] == 0 && (!exif || reached > m_headerEnd)) {
        const int after = EndMarkerBeforeZeroTail(sector, n);
        // For example, FF D9 at bytes 505–506 of a 512-byte sector gives an `after` of 507 and a
        // 5-byte tail, so it is accepted.
        if (after > 0 && n - after < 8) endInSector = after;
    }
    // A new file starts at this sector: when the previous sector's data closed with the end marker, this
    // file ended there, however few zero bytes followed the marker; it never runs over the next file.
    // Within the header of an Exif file the marker may be a thumbnail's: then the device analyser, which
    // walks the segments, decides the size.
    int endInPrevious = -1;
    bool handOver = false;
    if (endInSector < 0 && ctx.newFileHere != nullptr && index > 0 && m_lastSector == s - 1 &&
        s - 1 >= ctx.bufferStartSector) {
        const int after = EndMarkerBeforeZeroTail(sector - n, n);
        if (after > 0 && (!exif || reached - static_cast<u64>(n) > m_headerEnd)) {
            endInPrevious = after;
        } else if (after > 0) {
            handOver = true;
        }
    }
    // Updated before any return so the next call's boundary checks know whether this sector came
    // just before it.
    m_lastSector = s;
    if (handOver) {
        m_size = 0;
        // Finishes with size 0 and without naming, leaving the size to the device analyser.
        return RAW_SIZE_FINISHED;
    }

    const u64 cap = exif ? m_cap : kNonExifCap;
    const i64 scanEnd = handOver || endInPrevious > 0 ? -1 : EndOfScan(window);
    // Checks the candidate ends in order. An end found in the scan data wins when it lies before
    // the zero-tail marker; then come the markers in this and the previous sector, the pixel
    // estimate, and finally the cap.
    if (scanEnd > 0 && (endInSector < 0 || scanEnd < static_cast<i64>(reached) + endInSector)) {
        m_size = static_cast<u64>(scanEnd);
    } else if (endInSector >= 0) {
        m_size = reached + static_cast<u64>(endInSector);
    } else if (endInPrevious > 0) {
        m_size = reached - static_cast<u64>(n) + static_cast<u64>(endInPrevious);
    } else if (m_pixelEstimate != 0 && reached > m_pixelEstimate) {
        // Without a marker search, the data runs to the sector's zero tail. For example, with
        // 512-byte sectors and 100 trailing zeros, 412 bytes are added.
        m_size = reached + (searched ? 0 : static_cast<u64>(n) - z);
    } else if (reached > cap) {
        m_size = cap;
    } else {
        return RAW_SIZE_CONTINUE;
    }
    Finish(s);
    return RAW_SIZE_FINISHED;
}

void JpegAnalyzer::JpegRawFileInfo::Finish(long long s) {
    RAW_FILE_TAG kind;
    std::string tag;
    GetRawFileTagAndValue(kind, tag);
    std::string name = m_name;
    // A model or name holding characters invalid in a file name drops the name; otherwise an
    // invalid camera tag is dropped.
    if (ApiIsInvalidCharInFileName(m_model) != 0 || ApiIsInvalidCharInFileName(name) != 0) {
        name.clear();
    } else if (ApiIsInvalidCharInFileName(tag) != 0) {
        tag.clear();
    }
    char numbers[64];
    snprintf(numbers, sizeof(numbers), "%lld-%lld", static_cast<long long>(m_startSector), s);
    std::string result;
    if (!tag.empty()) result += tag + "_";
    if (!name.empty()) result += name + "_";
    // For example, tag "CAM", name "M1", start sector 100 and last sector 250 give
    // "CAM_M1_100-250".
    SetRawFileName(result + numbers);
    m_type = RAW_TYPE_JPG;
}

}  // namespace BruteForce

// Returns a new analyser that the caller owns.
IRawFileAnalyser* CreateJpegAnalyzer() { return new BruteForce::JpegAnalyzer(); }
