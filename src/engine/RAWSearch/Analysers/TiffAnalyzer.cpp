/*
 * Recognises TIFF-family headers by their byte-order mark, then sizes the file one sector at a
 * time. CalcRawSize is the per-sector entry: the first sector fixes the sector size, the byte
 * order and the first directory offset. Each sector then runs FollowChain, which reads directories
 * whose offsets fall in it through CheckIFD and Dispatch, and ExaminePending, which reads queued
 * directories and thumbnail heads once their sector has arrived. Both pushes the extent (Raise)
 * and the known structure's end (RaiseStructure). The shared state is m_nextIFD, m_pendingIFDs,
 * m_visited and m_abort, and any abort finishes the file with size 0. The end is either the known
 * structure followed by zeros, or a sector with a zero tail once the extent is covered.
 */
#include "engine/RAWSearch/Analysers/TiffAnalyzer.h"

#include <algorithm>
#include <cstring>

#include "engine/RAWSearch/Analysers/TiffCommon.h"
#include "engine/RAWSearch/Analysers/TiffLayout.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace {

// A first directory this far in is not followed while the search reads on.
constexpr i64 kFarFirstIFD = 0x400001;
// Beyond these extents a file keeps going through sectors whose end is not zero, and is sized to
// whole sectors.
constexpr i64 kLargeExtent = 0xA00001;
// For a type other than a plain TIFF or a DNG, an extent at or below this ending in the last
// sector is used as the exact size instead of the whole sector.
constexpr i64 kExactSizeLimit = 0xFFFFF;
// Above this, the width-times-length estimate is not trusted as an extent.
constexpr i64 kMaxPixelEstimate = 0xC7FFFFF;
// Both dimensions must reach these minimums before their product is kept as an estimate.
constexpr u32 kMinEstimateLength = 600;
constexpr u32 kMinEstimateWidth = 400;
// Directories examined in one sector by following links.
constexpr int kMaxChainInSector = 1024;
// The model text is cut to this many bytes.
constexpr size_t kMaxModelLength = 63;

}  // namespace

namespace BruteForce {

// Each info created here gets a non-owning pointer to this fallback, so no info may outlive its
// analyzer.
TiffAnalyzer::TiffAnalyzer() : IRawFileAnalyser(RAW_TYPE_TIF), m_fallback(std::make_unique<FileTIFAnalyser>()) {}
TiffAnalyzer::~TiffAnalyzer() = default;

// Looks only at the first raf_layout::kMagicSize bytes, so the sector must hold at least that
// many. A "FUJI" start is accepted only with the full magic, and every accepted family is typed as
// a TIFF here.
int TiffAnalyzer::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr) return 0;
    const ByteReader head(sector, raf_layout::kMagicSize);
    bool accepted = false;
    if (head.Equals(0, "FUJI", 4)) {
        accepted = head.Equals(0, raf_layout::kMagic, raf_layout::kMagicSize);
    } else if (head.Equals(0, "MM", 2)) {
        accepted = head.Equals(2, "\x00\x2A", 2) || head.Equals(2, "OR", 2);
    } else if (head.Equals(0, "II", 2)) {
        accepted = head.Equals(2, "\x2A\x00", 2) || head.Equals(2, "\x55\x00", 2) || head.Equals(2, "RO", 2) ||
                   head.Equals(2, "RS", 2);
    }
    if (!accepted) return 0;
    info.m_type = RAW_TYPE_TIF;
    return 1;
}

// The returned info shares this analyzer's fallback and starts typed as a TIFF; SetFileExt may
// later refine it.
CRawFileInfo* TiffAnalyzer::CreateRawFileInfo() { return new TiffRawFileInfo(m_fallback.get()); }

TiffAnalyzer::TiffRawFileInfo::TiffRawFileInfo(FileTIFAnalyser* fallback) : m_fallback(fallback) {
    m_type = RAW_TYPE_TIF;
}

// Hands the file to the fallback analyser so that the device-level walk sizes it.
void TiffAnalyzer::TiffRawFileInfo::WillBeRemove(unsigned char*, long long) { m_analyser = m_fallback; }

// Values of kInlineSize bytes or fewer sit in the entry's own value field; longer ones lie at the
// offset that field holds and are nullopt when the window does not hold them.
std::optional<ByteReader> TiffAnalyzer::TiffRawFileInfo::Values(const StreamWindow& w, const Entry& e,
                                                               const ByteReader& entry) const {
    using namespace tiff_layout;
    if (e.byteLength <= kInlineSize) return entry.Sub(kValue, static_cast<size_t>(e.byteLength));
    return w.Bytes(e.value, e.byteLength);
}

// Out-of-line elements lie at value + index × width: three shorts stored at 800 put element 2 at
// 804. Indexes past the count and widths of 0 or over 4 give nullopt.
std::optional<u32> TiffAnalyzer::TiffRawFileInfo::Element(const StreamWindow& w, const Entry& e,
                                                          const ByteReader& entry, u32 index) const {
    using namespace tiff_layout;
    if (index >= e.count || e.width == 0 || e.width > 4) return std::nullopt;
    const u64 at = u64{index} * e.width;
    const std::optional<ByteReader> element =
        e.byteLength <= kInlineSize ? entry.Sub(kValue + static_cast<size_t>(at), e.width)
                                    : w.Bytes(static_cast<i64>(e.value + at), e.width);
    if (!element) return std::nullopt;
    if (e.width == 1) return element->U8(0);
    if (e.width == 2) return element->U16(0, m_order);
    return element->U32(0, m_order);
}

// An out-of-line text is cut to its first 63 bytes before it is read.
std::optional<std::string> TiffAnalyzer::TiffRawFileInfo::Text(const StreamWindow& w, const Entry& e,
                                                              const ByteReader& entry) const {
    using namespace tiff_layout;
    Entry shortened = e;
    shortened.byteLength = std::min<u64>(e.byteLength, 63);
    if (e.byteLength <= kInlineSize) shortened.byteLength = e.byteLength;
    const std::optional<ByteReader> bytes = Values(w, shortened, entry);
    if (!bytes) return std::nullopt;
    return CameraText(*bytes);
}

// Keeps the offsets entry and its raw bytes so that the byte-count tag read later can pair with
// them. If the copy fails, the entry is reset, its count is 0, and RaiseParts then refuses it.
void TiffAnalyzer::TiffRawFileInfo::KeepPartOffsets(const Entry& e, const ByteReader& entry) {
    m_partOffsets = e;
    if (!entry.CopyTo(0, m_partOffsetsBytes, sizeof(m_partOffsetsBytes))) m_partOffsets = Entry{};
}

// Pairs each offset with the byte count at the same index. Offsets {100, 5000} with counts {4000,
// 300} raise the extent to 4100 and then to 5300. A count mismatch or an unreadable element
// returns false, and the caller then marks the structure unknown.
bool TiffAnalyzer::TiffRawFileInfo::RaiseParts(const StreamWindow& w, const Entry& offsets,
                                               const ByteReader& offsetsEntry, const Entry& counts,
                                               const ByteReader& countsEntry) {
    // More parts than this are not read one by one (the file is then sized to whole sectors).
    constexpr u32 kMaxParts = 65536;
    if (offsets.count == 0 || offsets.count != counts.count || offsets.count > kMaxParts) return false;
    for (u32 i = 0; i < offsets.count; ++i) {
        const std::optional<u32> at = Element(w, offsets, offsetsEntry, i);
        const std::optional<u32> bytes = Element(w, counts, countsEntry, i);
        if (!at || !bytes) return false;
        // The file runs at least to its furthest part (strips need not come in order).
        Raise(static_cast<i64>(*at) + *bytes);
        RaiseStructure(static_cast<i64>(*at) + *bytes);
    }
    return true;
}

// Gives -1 unless the structure is known whole, nothing aborted, no directory is still pending,
// and the structure ends within the sectors read. The bytes from its end to this sector's end must
// all be zero: a structure ending at 1000 in a sector ending at 1024 with 24 zero bytes gives
// 1000.
i64 TiffAnalyzer::TiffRawFileInfo::StructureSize(const StreamWindow& w) const {
    if (!m_structureKnown || m_abort || !m_pendingIFDs.empty() || m_structureEnd <= 0) return -1;
    const i64 end = w.SectorEnd();
    if (m_structureEnd > end) return -1;
    // Bytes past the structure that are not zero may belong to the file through a tag not followed.
    const std::optional<ByteReader> after = w.Bytes(m_structureEnd, static_cast<u64>(end - m_structureEnd));
    if (!after) return -1;
    for (size_t i = 0; i < after->size(); ++i) {
        if (after->data()[i] != 0) return -1;
    }
    return m_structureEnd;
}

// Offsets of zero, negative ones and ones past 32 bits are ignored. Each offset is stored with the
// absolute sector that holds it, and ExaminePending compares that sector with the current one.
void TiffAnalyzer::TiffRawFileInfo::AddPending(i64 offset) {
    if (offset <= 0 || offset > 0xFFFFFFFFLL) return;
    m_pendingIFDs.emplace(static_cast<u32>(offset), m_startSector + offset / m_sectorSize);
}

// m_nextIFD only grows, to the furthest queued offset. lastQueued records the last offset queued
// by the directory being read, which CheckIFD uses when that directory has no link.
void TiffAnalyzer::TiffRawFileInfo::Queue(i64 offset, i64& lastQueued) {
    if (offset == 0) return;
    if (m_nextIFD == 0 || m_nextIFD < offset) m_nextIFD = offset;
    AddPending(offset);
    lastQueued = offset;
}

// Refines the type from the make, the model, the DNG flag and the Panasonic header, passing the
// current type for the case where none of them decides.
void TiffAnalyzer::TiffRawFileInfo::SetFileExt() {
    m_type = CameraRawType(m_make, m_model, m_dng, m_panasonicHeader, m_type);
}

void TiffAnalyzer::TiffRawFileInfo::CheckIFD(const StreamWindow& w, i64 offset) {
    using namespace tiff_layout;
    // Marked visited before anything is read, so a link or a SubIFD pointing back here is not read
    // again.
    m_visited.insert(offset);
    if (++m_ifdCount > kMaxIFDs) {
        m_abort = true;
        return;
    }
    m_currentIFD = offset;
    const std::optional<ByteReader> countBytes = w.Bytes(offset, 2);
    if (!countBytes) {
        m_abort = true;
        return;
    }
    // The two bytes were just read, so the value is present.
    const u32 count = *countBytes->U16(kEntryCount, m_order);
    // The first directory the header points to holds other bytes (its first entry of no type): the
    // header stood alone, and is no file. (Zeros there are free space after a file cut short.)
    const std::optional<ByteReader> firstType = w.Bytes(offset + static_cast<i64>(kEntries + kType), 2);
    // Applies only to the first directory, while none has been valid yet.
    if (!m_ifdValid && count != 0 && firstType && TypeWidth(*firstType->U16(0, m_order)) == 0) {
        m_noDirectory = true;
        m_nextIFD = 0;
        return;
    }
    const i64 held = w.End() - w.Begin();
    // Entries cannot outnumber a twelfth of the bytes held: with 512 bytes held, at most 42.
    if (count == 0 || count > kMaxEntries || count > static_cast<u64>(held) / 6 / 2) {
        m_nextIFD = 0;  // not a directory
        return;
    }
    const u64 size = kEntries + u64{count} * kEntrySize + kLinkSize;
    const std::optional<ByteReader> ifd = w.Bytes(offset, size);
    if (!ifd) {
        // A directory that runs past the bytes held: the device fallback reads it.
        m_abort = true;
        // A next offset of 1 marks the abort; CalcRawSize then finishes with size 0.
        m_nextIFD = 1;
        return;
    }
    m_ifdValid = true;
    Raise(offset + static_cast<i64>(size));
    RaiseStructure(offset + static_cast<i64>(size));
    i64 lastQueued = 0;
    for (u32 i = 0; i < count && !m_abort; ++i) {
        const ByteReader entry = *ifd->Sub(kEntries + i * kEntrySize, kEntrySize);
        Entry e{};
        e.tag = *entry.U16(kTag, m_order);
        e.width = TypeWidth(*entry.U16(kType, m_order));
        e.count = *entry.U32(kCount, m_order);
        e.value = *entry.U32(kValue, m_order);
        e.byteLength = u64{e.count} * e.width;
        // The byte length is computed in 64 bits, so count × width cannot wrap before this check.
        if (e.byteLength > 0xFFFFFFFFULL) continue;  // a count x width past 32 bits is refused
        // Values of five bytes or more lie out of line, so the file runs at least to their end.
        if (e.byteLength >= 5) {
            Raise(static_cast<i64>(e.value + e.byteLength));
            RaiseStructure(static_cast<i64>(e.value + e.byteLength));
        }
        if (e.width < 1 || e.width > 4) continue;
        // What the tags see as the entry's number: only long values are taken as they stand.
        const u32 number = e.width == 4 ? e.value : e.width == 2 ? static_cast<u32>(e.byteLength) : 0;
        Dispatch(w, e, number, lastQueued, entry);
    }
    SetFileExt();
    // Kept only when both dimensions are large enough; CalcRawSize uses it only when no byte count
    // was seen.
    if (m_imageLength >= kMinEstimateLength && m_imageWidth >= kMinEstimateWidth) {
        m_pixelEstimate = static_cast<i64>(u64{m_imageWidth} * m_imageLength);
    }
    // Raised after all entries, since the tile candidate needs both tile tags of this directory.
    Raise(m_tileCandidate);
    const u32 link = *ifd->U32(kEntries + u64{count} * kEntrySize, m_order);
    if (link != 0) {
        m_nextIFD = link;
        AddPending(link);
    } else {
        // With no link, the walk goes on to the last directory this one's tags queued, but only
        // when that is also the furthest queued; otherwise the chain ends. For example, an Exif
        // directory queued at 2000 becomes the next directory.
        m_nextIFD = lastQueued != 0 && m_nextIFD <= lastQueued ? lastQueued : 0;
    }
    if (m_abort) m_nextIFD = 1;
    // The extent covers the next directory's offset as well.
    Raise(m_nextIFD);
}

void TiffAnalyzer::TiffRawFileInfo::Dispatch(const StreamWindow& w, const Entry& e, u32 number, i64& lastQueued,
                                             const ByteReader& entry) {
    using namespace tiff_layout;
    // For the offset-and-count pairs this relies on the offsets tag coming before its count tag,
    // as TIFF's ascending tag order gives.
    switch (e.tag) {
        case kTagPanasonicJpeg:
            Raise(static_cast<i64>(e.value + e.byteLength));
            RaiseStructure(static_cast<i64>(e.value + e.byteLength));
            break;
        case kTagImageWidth: m_imageWidth = number; break;
        case kTagImageLength: m_imageLength = number; break;
        case kTagMake:
            if (!m_makeRead) {
                if (const auto text = Text(w, e, entry)) {
                    m_makeRead = true;
                    m_make = CleanCameraMake(*text);
                    if (!m_make.empty()) SetRawFileTagAndValue(RAW_TAG_CAMERA, m_make);
                }
            }
            break;
        case kTagModel:
            if (!m_modelRead) {
                if (const auto text = Text(w, e, entry)) {
                    m_modelRead = true;
                    m_model = CleanCameraModel(*text, kMaxModelLength);
                    if (m_make.empty() && !m_model.empty()) SetRawFileTagAndValue(RAW_TAG_CAMERA, m_model);
                }
            }
            break;
        case kTagStripOffsets:
        case kTagJpegOffset: {
            const bool strip = e.tag == kTagStripOffsets;
            if (strip) KeepPartOffsets(e, entry);
            bool& jpegAt = strip ? m_jpegAtStrip : m_jpegAtThumb;
            u32& pending = strip ? m_pendingStripOffset : m_pendingThumbOffset;
            jpegAt = false;
            pending = 0;
            u32 offset = 0;
            // A single offset is the part itself: the code checks there whether an embedded JPEG
            // starts. With several offsets, only the last is remembered, to pair with the last
            // byte count.
            if (e.count == 1) {
                offset = number;
                if (const auto head = w.Bytes(offset, 4)) {
                    jpegAt = IsEmbeddedJpegStart(*head);
                } else {
                    pending = offset;  // checked when its sector arrives
                }
            } else if (e.count > 1) {
                const auto last = Element(w, e, entry, e.count - 1);
                if (!last) {
                    m_abort = true;
                    return;
                }
                offset = *last;
            }
            if (strip) {
                m_stripOffset = offset;
            } else {
                m_thumbOffset = offset;
            }
            break;
        }
        case kTagStripByteCounts:
        case kTagJpegLength: {
            const bool strip = e.tag == kTagStripByteCounts;
            // With several counts, the last one is used, matching the last offset kept above.
            u32 size = number;
            if (e.count > 1) {
                const auto last = Element(w, e, entry, e.count - 1);
                if (!last) {
                    m_abort = true;
                    return;
                }
                size = *last;
            } else if (e.count == 0) {
                break;
            }
            m_byteCountSeen = true;
            if (strip) m_stripByteCount = size;
            const i64 at = strip ? m_stripOffset : static_cast<i64>(m_thumbOffset);
            if (strip ? m_jpegAtStrip : m_jpegAtThumb) NoteEmbeddedJpeg(at, size);
            u32& pending = strip ? m_pendingStripOffset : m_pendingThumbOffset;
            if (pending != 0) {
                // Keyed by offset, so ExaminePending can check the JPEG start once that offset's
                // sector arrives.
                m_pendingThumbs[pending] = size;
                pending = 0;
            }
            // The extent never shrinks: bytes that other tags point to past the strip stay in the file.
            Raise(at + size);
            if (!strip) {
                RaiseStructure(at + size);
            } else if (!RaiseParts(w, m_partOffsets, ByteReader(m_partOffsetsBytes, sizeof(m_partOffsetsBytes)), e, entry)) {
                m_structureKnown = false;
            }
            break;
        }
        case kTagDateTime:
            if (const auto text = Text(w, e, entry)) {
                // Only texts of 10 to 40 characters are taken as a time.
                if (text->size() >= 10 && text->size() <= 40) SetRawFileTime(*text);
            }
            break;
        case kTagTileOffsets:
            m_tileOffsets = {e.value, e.byteLength, e.width, e.count};
            Raise(static_cast<i64>(e.value + e.byteLength));
            KeepPartOffsets(e, entry);
            break;
        case kTagTileByteCounts:
            m_tileByteCounts = {e.value, e.byteLength, e.width, e.count};
            if (!RaiseParts(w, m_partOffsets, ByteReader(m_partOffsetsBytes, sizeof(m_partOffsetsBytes)), e, entry)) {
                m_structureKnown = false;
            }
            if (e.byteLength == m_tileOffsets.byteLength && e.count == m_tileOffsets.count) {
                if (e.count == 1) {
                    // With one tile, the candidate is its offset plus its count: a tile at 4096 of
                    // 100000 bytes gives 104096.
                    m_tileCandidate = static_cast<i64>(m_tileOffsets.value) + number;
                } else if (e.count > 1) {
                    // An estimate of the tiles' end: about a kilobyte per tile past the byte counts.
                    m_tileCandidate = (static_cast<i64>(e.width) + 1024) * (e.count - 1) + e.value;
                }
            }
            break;
        case kTagSubIFDs: {
            // Stops after kMaxEntries sub-directories even when the count is larger.
            const u32 subs = std::min(e.count, kMaxEntries);
            i64 last = 0;
            for (u32 i = 0; i < subs && !m_abort; ++i) {
                const std::optional<u32> sub = e.count == 1 ? std::optional<u32>(number) : Element(w, e, entry, i);
                // Each sub-directory is read at once through a recursive CheckIFD, and an offset
                // of 1 or one the window does not hold aborts. The last one is queued so that the
                // chain continues past it.
                if (!sub || *sub == 1 || !w.Holds(*sub, 2)) {
                    m_abort = true;
                    return;
                }
                if (m_visited.count(*sub) == 0) CheckIFD(w, *sub);
                last = *sub;
            }
            if (last != 0) Queue(last, lastQueued);
            break;
        }
        case kTagExifIFD:
            Raise(static_cast<i64>(e.value + e.byteLength));
            Queue(number, lastQueued);
            break;
        case kTagMakerNote:
            // A note of four bytes or fewer holds no directory.
            if (e.byteLength > kInlineSize) Queue(e.value, lastQueued);
            break;
        case kTagImageSourceData:
            Raise(static_cast<i64>(e.value + e.byteLength));
            RaiseStructure(static_cast<i64>(e.value + e.byteLength));
            break;
        case kTagDNGVersion: m_dng = true; break;
        default: break;
    }
}

// Works only while the next directory lies in this sector. With 512-byte sectors, sector index 3
// covers offsets 1536 to 2047, and a link leaving that range stops the loop for a later call.
void TiffAnalyzer::TiffRawFileInfo::FollowChain(const StreamWindow& w, long long) {
    const i64 index = w.SectorIndex();
    if (m_nextIFD <= 0 || m_nextIFD / m_sectorSize != index) return;
    const i64 first = m_nextIFD;
    for (int steps = 0; steps < kMaxChainInSector && !m_abort; ++steps) {
        if (m_nextIFD <= 0 || m_nextIFD / m_sectorSize != index) break;
        if (m_visited.count(m_nextIFD) != 0) break;  // a loop: the link is judged below
        CheckIFD(w, m_nextIFD);
    }
    // A link back before the chain's first directory in this sector: the device fallback sizes it.
    if (m_nextIFD != 0 && m_nextIFD < first) m_abort = true;
}

void TiffAnalyzer::TiffRawFileInfo::ExaminePending(const StreamWindow& w, long long sectorNumber) {
    // Each pass takes a pending directory whose sector is now or already passed, up to
    // kMaxChainInSector of them.
    for (int guard = 0; guard < kMaxChainInSector && !m_abort; ++guard) {
        auto it = std::find_if(m_pendingIFDs.begin(), m_pendingIFDs.end(),
                               [&](const auto& p) { return p.second <= sectorNumber; });
        if (it == m_pendingIFDs.end()) break;
        const i64 offset = it->first;
        const bool here = it->second == sectorNumber;
        m_pendingIFDs.erase(it);  // one of a passed sector can no longer be read in order
        if (here && m_visited.count(offset) == 0) {
            CheckIFD(w, offset);
        } else if (!here && m_visited.count(offset) == 0) {
            // Its sector went by unread, so the structure can no longer be known whole.
            m_structureKnown = false;
        }
    }
    const i64 index = w.SectorIndex();
    // Thumbnails whose sector has arrived are checked for a JPEG start; those whose sector has
    // passed are dropped unchecked.
    for (auto it = m_pendingThumbs.begin(); it != m_pendingThumbs.end();) {
        const i64 sectorOfThumb = it->first / m_sectorSize;
        if (sectorOfThumb > index) {
            ++it;
            continue;
        }
        if (sectorOfThumb == index) {
            const auto head = w.Bytes(it->first, 4);
            if (head && IsEmbeddedJpegStart(*head)) NoteEmbeddedJpeg(it->first, it->second);
        }
        it = m_pendingThumbs.erase(it);
    }
}

// The last thumbnail is always recorded, but only one with a positive offset and size joins the
// list, and only while the list has fewer than kMaxEmbeddedJpegs.
void TiffAnalyzer::TiffRawFileInfo::NoteEmbeddedJpeg(i64 offset, u32 size) {
    m_thumbStart = offset;
    m_thumbSize = size;
    if (offset <= 0 || size == 0 || m_embeddedJpegs.size() >= kMaxEmbeddedJpegs) return;
    m_embeddedJpegs.push_back({static_cast<u64>(offset), static_cast<u64>(offset) + size});
}

void TiffAnalyzer::TiffRawFileInfo::ConfirmedExtents(std::vector<CRawFileInfo::Extent>& out) const {
    // An aborted walk confirms no extents.
    if (m_abort) return;
    out.insert(out.end(), m_embeddedJpegs.begin(), m_embeddedJpegs.end());
}

int TiffAnalyzer::TiffRawFileInfo::Finish(long long sectorNumber, u64 size) {
    m_size = size;
    // A size of 0 returns without setting a name.
    if (size == 0) return RAW_SIZE_FINISHED;
    const std::string span = SectorSpanName(m_startSector, sectorNumber, "_");
    // The name joins the make (when known), the model and the span from the start sector to this
    // one.
    SetRawFileName(m_make.empty() ? m_model + "_" + span : m_make + "_" + m_model + "_" + span);
    return RAW_SIZE_FINISHED;
}

int TiffAnalyzer::TiffRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace tiff_layout;
    // Sectors before the start and empty reads are skipped without a result.
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow w(sector, n, s, m_startSector, ctx);
    if (s == m_startSector) {
        m_sectorSize = n;
        const ByteReader head(sector, static_cast<size_t>(n));
        if (head.Equals(0, kPanasonicHeader, sizeof(kPanasonicHeader))) {
            m_type = RAW_TYPE_PANASONIC_RAW;
            m_panasonicHeader = true;
            return Finish(s, 0);
        }
        if (head.Equals(0, raf_layout::kMagic, raf_layout::kMagicSize)) return Finish(s, 0);
        m_order = head.Equals(kByteOrder, "II", 2) ? ByteOrder::Little : ByteOrder::Big;
        const u32 first = head.U32(kFirstIFD, m_order).value_or(0);
        // A first directory past the first sector sets the extent at least that far. Beyond
        // kFarFirstIFD the file is finished with size 0; otherwise the directory is queued for its
        // sector.
        if (first >= static_cast<u32>(n)) {
            m_extent = first;
            if (first >= kFarFirstIFD) return Finish(s, 0);
            AddPending(first);
        }
        m_nextIFD = first;
    }
    // Every later sector must match the first one's size, so a short read finishes the file with
    // size 0.
    if (n != m_sectorSize) return Finish(s, 0);

    FollowChain(w, s);
    ExaminePending(w, s);
    if (m_noDirectory) {
        m_analyser = nullptr;  // dropped: no device walk sizes it either
        return Finish(s, 0);
    }
    if (m_abort) return Finish(s, 0);

    // The pixel estimate replaces the extent only when it is larger than the extent and within
    // kMaxPixelEstimate.
    if (!m_byteCountSeen && m_pixelEstimate > m_extent && m_pixelEstimate <= kMaxPixelEstimate) {
        m_extent = m_pixelEstimate;
    }
    // A plain TIFF or a DNG whose structure (directories, values, strips, tiles, previews) is known whole
    // ends where that structure does once only zeros follow it in this sector, however few.
    if (m_type == RAW_TYPE_TIF || m_dng) {
        if (const i64 exact = StructureSize(w); exact > 0) return Finish(s, static_cast<u64>(exact));
    }
    // The end: a sector ending in zeros once the extent is covered (the zero tail of the last sector).
    const u32 z = ctx.trailingZeroBytes;
    const i64 index = w.SectorIndex();
    const i64 covered = w.SectorEnd();
    bool keep;
    // A tail of 16 to 31 zero bytes never ends the file.
    if (z >= 16 && z < 32) {
        keep = true;
    } else if (z < 16) {
        // With under 16 zero bytes, the file ends here only once the extent is covered and the
        // extent is at least kLargeExtent.
        keep = covered < m_extent || m_extent < kLargeExtent;
    } else {
        // With 32 or more zero bytes, the file ends once this sector reaches past the extent.
        keep = covered <= m_extent;
    }
    if (keep) return RAW_SIZE_CONTINUE;
    u64 size = static_cast<u64>(covered);
    // For example, an extent of 5000 in 512-byte sectors ends in sector index 9 (4608 to 5119). A
    // type that is neither a plain TIFF nor a DNG is then sized 5000, and any other file is sized
    // 5120.
    if (m_extent <= kExactSizeLimit && m_extent / n == index && m_type != RAW_TYPE_TIF && !m_dng) {
        size = static_cast<u64>(m_extent);
    }
    return Finish(s, size);
}

}  // namespace BruteForce

// Each call returns a new analyzer.
IRawFileAnalyser* CreateTiffAnalyzer() { return new BruteForce::TiffAnalyzer(); }
