/*
 * Recovers file records and $DATA mappings from the NTFS log file. Init reads record 2 of the
 * master file table, checks that it names $LogFile and keeps its runs. Analyzer walks the log's
 * pages through a window read on demand, joining records that run onto the next page. Each log
 * record is offered both to AnalyzerFileRecord, which keeps embedded file records in m_foundFiles,
 * and to AnalyzerAllLogRecord, which copies it into m_copies and m_records. ReplaceFileRecordInfo
 * uses those results: it overlays the logged undo data of a record's $DATA attributes onto copies
 * of the record and its extension records, rebuilds the runs, and takes the size from a same-named
 * found file when there is one. It therefore needs Init and Analyzer first, and Reset drops all of
 * this state.
 */
#include "engine/NTFSSearch/FindFileFromLogFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/Common/ByteReader.h"
#include "engine/NTFSLib/NTFSFileRecord.h"
#include "engine/NTFSLib/NTFSFilePropertiesBuilder.h"
#include "engine/NTFSLib/NTFSIndexRecord.h"
#include "engine/NTFSLib/NTFSLayout.h"
#include "engine/NTFSLib/NTFSMultiFileRecord.h"
#include "engine/StorageDevice/IStorageDevice.h"

using namespace ntfs;

namespace {

// Room for the base record plus kMaxExtensionRecords extension records at record::kHandledSize
// each: with 1024-byte records that is 8 × 1024 = 8192.
constexpr size_t kWorkBufferSize = 8192;
// Pages below this index are never walked.
constexpr u32 kFirstWalkedPage = 4;
constexpr u32 kMinFileRecordClient = 113;
constexpr size_t kMaxFileRecordPageOffset = 4003;
// At most this many $DATA attributes are read from each rebuilt record.
constexpr size_t kDataAttributesTaken = 5;
// Caps the mapping-pair bytes joined across records. The first piece counts its whole attribute
// length and later pieces only their pairs.
constexpr size_t kJoinedLimit = 1023;

// Rounds up to the next multiple of 8: 13 gives 16 and 16 stays 16.
size_t Align8(size_t v) { return (v + 7) & ~size_t(7); }

}  // namespace

void CFindFileFromLogFile::ReleaseWindow() {
    m_window.reset();
    m_windowFirst = 0;
    m_windowPages = 0;
    m_pages = 0;
    // Clearing this makes the next GetLogPageBuffer count the pages again.
    m_pagesKnown = false;
}

u32 CFindFileFromLogFile::SectorSize() const {
    const u32 s = m_device ? m_device->GetSectorSize() : 0;
    // A missing device or a reported size of 0 falls back to 512.
    return s == 0 ? 512 : s;
}

void CFindFileFromLogFile::Reset() {
    m_foundFiles.clear();
    m_logProperties.reset();
    ReleaseWindow();
    m_copies.clear();
    m_copies.shrink_to_fit();
    m_records.clear();
    m_found = m_done = false;
    m_device = nullptr;
    m_cluster0Sector = 0;
    m_tableClusters = 0;
    m_logRuns.clear();
}

// Returns false only for bad arguments, a first table run that is missing or sparse, or a failed
// read. Cases where the record is not $LogFile return true with m_found left false. An spc of 0 is
// taken as 8.
bool CFindFileFromLogFile::Init(IStorageDevice* device, const CNTFSDataRunList* mftRuns, u32 spc, i64 cluster0Sector) {
    Reset();
    if (!device || !mftRuns || cluster0Sector < 0) return false;
    m_device = device;
    m_sectorsPerCluster = spc ? spc : 8;
    m_cluster0Sector = cluster0Sector;
    const u32 s = SectorSize();
    if (mftRuns->IsEmpty() || mftRuns->Runs().front().lcn < 0) return false;
    m_tableClusters = std::max<i64>(mftRuns->GetTotalClusters(), 0);
    const i64 first = GetClusterStartSector(mftRuns->Runs().front().lcn, m_cluster0Sector, m_sectorsPerCluster);
    // Record 2: at byte 2048 with 512-byte sectors, else at two sectors. Only its sectors are read.
    const size_t at = s == 512 ? 2048 : 2 * size_t(s);
    // Just enough sectors to reach the record's end. With 512-byte sectors, (2048 + 1024 + 511) /
    // 512 = 6; with 4096-byte sectors, (8192 + 1024 + 4095) / 4096 = 3. The count is clipped at
    // the device's end.
    const i64 count = std::min<i64>(i64((at + record::kHandledSize + s - 1) / s), device->GetTotalSectors() - first);
    if (first < 0 || count <= 0) return false;
    std::vector<u8> table(size_t(count) * s, 0);
    if (!device->ReadSector(table.data(), first, count)) return false;
    // When clipping left too few bytes, nothing is found, but Init still succeeds.
    if (at + record::kHandledSize > table.size()) return true;
    // The record's own sector, for example first + 4 with 512-byte sectors.
    CNTFSMultiFileRecord multi(table.data() + at, record::kHandledSize, first + i64(at / s), device, nullptr);
    std::unique_ptr<CNTFSFileProperties> properties(CNTFSFilePropertiesBuilder::BuildFileProperties(
        first + i64(at / s), multi, i64(s) * m_sectorsPerCluster, nullptr));
    // Any built name containing "$LogFile" is accepted, since the match is a substring search.
    if (!properties || std::strstr(properties->GetFileName(), "$LogFile") == nullptr) return true;
    if (IDataRunList* runs = properties->GetDataRunList()) {
        // A resident list has no clusters to walk, so m_logRuns stays empty and no pages are
        // counted.
        if (!runs->IsResident()) {
            for (DataRun* run = runs->GetFirst(); run; run = runs->GetNext()) m_logRuns.push_back(*run);
        }
        // Runs are copied out before the list is released.
        runs->Release();
    }
    m_logProperties = std::move(properties);
    m_found = true;
    return true;
}

u64 CFindFileFromLogFile::GetLogPageCount() const {
    if (!m_device || m_logRuns.empty()) return 0;
    const u64 s = SectorSize();
    u64 bytes = 0;
    for (const DataRun& run : m_logRuns) {
        u64 runBytes = 0;
        // The total saturates at UINT64_MAX on overflow. It is then clipped to the volume's bytes
        // and kMaxLogBytes, and a partial last page is dropped by the division.
        if (__builtin_mul_overflow(run.length, u64(m_sectorsPerCluster) * s, &runBytes) ||
            __builtin_add_overflow(bytes, runBytes, &bytes))
            bytes = UINT64_MAX;
    }
    const u64 volume = u64(std::max<i64>(m_device->GetTotalSectors(), 0)) * s;
    bytes = std::min({bytes, volume, kMaxLogBytes});
    return bytes / kPageSize;
}

// Fills out with log bytes [offset, offset + length) by walking the runs in order. It uses
// m_pages, so the page count must be known first, as GetLogPageBuffer ensures. Sparse runs, runs
// leaving the device and failed reads give zeros, so every byte of out is written.
void CFindFileFromLogFile::ReadLogBytes(u64 offset, u8* out, size_t length) {
    const u32 s = SectorSize();
    const u64 clusterBytes = u64(m_sectorsPerCluster) * s;
    const u64 end = offset + length;
    const u64 logBytes = m_pages * kPageSize;
    u64 runStart = 0;  // the run's first byte in the log
    size_t done = 0;   // bytes of out written so far, in order
    for (const DataRun& run : m_logRuns) {
        if (runStart >= end) break;
        // The run's bytes in the log (the last run cut at the log's end), and those in this window.
        u64 runBytes = 0;
        // runStart only grows by clipped amounts, so logBytes - runStart never wraps, and runs
        // past the log's end add 0 bytes.
        if (__builtin_mul_overflow(run.length, clusterBytes, &runBytes) || runBytes > logBytes - runStart)
            runBytes = logBytes - runStart;
        const u64 runEnd = std::min(runStart + runBytes, end);
        // Only runs overlapping the window are copied. Because done advances in run order, a
        // window is assumed to be covered by runs in sequence.
        if (runEnd > offset && runEnd > runStart) {
            const u64 from = std::max(runStart, offset);
            const size_t bytes = size_t(runEnd - from);
            u8* at = out + done;
            bool filled = false;
            if (run.start >= 0) {
                // The part of the run in this window: its first sector and the sectors that cover it.
                const u64 into = from - runStart;
                const i64 sector = GetClusterStartSector(run.start, m_cluster0Sector, m_sectorsPerCluster);
                // For example, with into = 1000 and s = 512, reading starts one sector in, skip is
                // 488, and 100 bytes need (488 + 100 + 511) / 512 = 2 sectors.
                const i64 first = sector + i64(into / s);
                const u64 skip = into % s;
                const i64 sectors = i64((skip + bytes + s - 1) / s);
                // A run that leaves the device is read as zeros, all of it.
                const bool inside = sector >= 0 && sector + i64((runBytes + s - 1) / s) <= m_device->GetTotalSectors();
                // Reading straight into out is possible only when the part begins and ends on
                // sector boundaries; otherwise the sectors go through a temporary buffer.
                if (inside && skip == 0 && bytes % s == 0) {
                    // Read in place; a failed read leaves the part as zeros.
                    filled = m_device->ReadSector(at, first, sectors) != 0;
                } else if (inside) {
                    std::vector<u8> piece(size_t(sectors) * s, 0);
                    if (m_device->ReadSector(piece.data(), first, sectors)) {
                        std::memcpy(at, piece.data() + skip, bytes);
                        filled = true;
                    }
                }
            }
            if (!filled) std::fill(at, at + bytes, u8(0));
            done += bytes;
        }
        runStart += runBytes;
    }
    if (done < length) std::fill(out + done, out + length, u8(0));
}

// The returned pointer points into the shared window, which the next call may refill, so callers
// copy the page before reading another.
bool CFindFileFromLogFile::GetLogPageBuffer(u64 page, const u8** out) {
    if (!out) return false;
    // The pages are counted once, on the first call after ReleaseWindow.
    if (!m_pagesKnown) {
        m_pagesKnown = true;
        m_pages = GetLogPageCount();
    }
    if (page >= m_pages) return false;
    if (page < m_windowFirst || page >= m_windowFirst + m_windowPages) {
        // The log is read a window at a time (a log can be 64 MiB): the window holding the page, at a
        // multiple of its size, so that the walk from page 4 on reads each window once. Not cleared
        // first: every byte is either read or cleared by ReadLogBytes.
        const u64 first = page - page % kWindowPages;
        // The last window is shorter when the page count is not a multiple of kWindowPages.
        const size_t pages = size_t(std::min<u64>(kWindowPages, m_pages - first));
        if (!m_window) {
            // Allocated once, at a full window or the whole log if that is smaller, and reused by
            // every later window.
            m_window = blockstock::TakeBytes(size_t(std::min<u64>(kWindowPages, m_pages)) * kPageSize);
            if (!m_window) return false;
        }
        m_windowPages = 0;
        ReadLogBytes(first * kPageSize, m_window.get(), pages * kPageSize);
        m_windowFirst = first;
        m_windowPages = pages;
    }
    *out = m_window.get() + (page - m_windowFirst) * kPageSize;
    return true;
}

// Hands every log record of pages 4 .. count - 1 (a record continued on the next page joined to its
// rest) to visit(bytes, length, page offset). The last page's continued record carries into page 4.
template <class Visit>
void CFindFileFromLogFile::WalkLog(Visit&& visit) {
    // Counted here directly, since the walk starts before any page has been read.
    const u64 pages = GetLogPageCount();
    if (pages <= kFirstWalkedPage) return;
    std::vector<u8> carry;     // the start of a record continued on the next page
    size_t carryTotal = 0;     // its whole length
    size_t carryOffset = 0;    // where it began on its page
    std::vector<u8> page(kPageSize);
    std::vector<u8> joined;

    // With emit false, the page only sets up carry, and none of its records reach visit.
    auto walkPage = [&](u64 index, bool emit) {
        const u8* raw = nullptr;
        if (!GetLogPageBuffer(index, &raw)) return;
        if (!CRCRDRecord::IsValidRCRDRecordFirstSector(raw, kPageSize)) return;
        std::memcpy(page.data(), raw, kPageSize);
        // The fixup is undone on the copy in page, so the shared window keeps its raw bytes.
        if (!CRCRDRecord::Unfixup(page.data(), kPageSize)) return;
        const ByteReader p(page.data(), kPageSize);
        size_t at = rcrd::kHeaderSize;
        if (!carry.empty()) {
            const size_t rest = carryTotal - carry.size();
            // The rest must fit in this page's data area. Otherwise the carried start is dropped,
            // and the page is read from its header on.
            if (rest <= rcrd::kDataSize) {
                joined = carry;
                joined.insert(joined.end(), page.begin() + rcrd::kHeaderSize, page.begin() + rcrd::kHeaderSize + rest);
                if (emit) visit(joined.data(), joined.size(), carryOffset);
                // The next record starts past the rest, rounded up to 8: a rest of 52 bytes moves
                // it 56 bytes past the header.
                at = rcrd::kHeaderSize + Align8(rest);
            }
            carry.clear();
        }
        const u64 lastLsn = p.Le64(rcrd::kLastLsn).value_or(0);
        const u64 lastEndLsn = p.Le64(rcrd::kLastEndLsn).value_or(0);
        // Stops once no full record header fits in what is left of the page.
        while (at + logrec::kHeaderSize <= kPageSize) {
            const u8* head = nullptr;
            if (!CRCRDRecord::GetOperationRecordHeader(page.data() + at, u32(kPageSize - at), &head)) break;
            const u64 lsn = p.Le64(at + logrec::kThisLsn).value_or(0);
            const u64 client = p.Le32(at + logrec::kClientLength).value_or(0);
            // An LSN of 0 is taken as the end of the page's records.
            if (lsn == 0) break;
            const size_t total = size_t(client) + logrec::kHeaderSize;
            if (at + total > kPageSize) {
                // Only the page's last record continues, and only when the page says so.
                if (lsn == lastLsn && lastLsn != lastEndLsn) {
                    carry.assign(page.begin() + at, page.end());
                    carryTotal = total;
                    carryOffset = at;
                }
                break;
            }
            if (emit) visit(page.data() + at, total, at);
            // The page's last LSN is its last record, so the bytes after it are not read as
            // records.
            if (lsn == lastLsn) break;
            at += Align8(total);
        }
    };

    walkPage(pages - 1, false);  // only its continued record matters: it carries into page 4
    for (u64 index = kFirstWalkedPage; index < pages; ++index) walkPage(index, true);
}

// Refuses directories, extension records and files of size 0. The record number is still returned
// when the properties are refused; the sector passed is -1.
std::unique_ptr<CNTFSFileProperties> CFindFileFromLogFile::BuildFileProperties(const u8* buffer, size_t size,
                                                                              i64* number) {
    if (size < record::kHandledSize) return nullptr;
    // Only the first record::kHandledSize bytes are used, whatever size says.
    std::vector<u8> copy(buffer, buffer + record::kHandledSize);
    const u16 flags = CNTFSFileRecord::Flags(copy.data(), int(copy.size()));
    if ((flags & record::kDirectory) || CNTFSFileRecord::IsExtendFileRecord(copy.data(), int(copy.size()))) return nullptr;
    CNTFSMultiFileRecord multi(copy.data(), u32(copy.size()), -1, m_device, nullptr);
    std::unique_ptr<CNTFSFileProperties> properties(
        CNTFSFilePropertiesBuilder::BuildFileProperties(-1, multi, i64(SectorSize()) * m_sectorsPerCluster, nullptr));
    if (number) *number = i64(multi.GetMainFileRecordIndex());
    if (!properties || properties->GetFileSize() == 0) return nullptr;
    return properties;
}

void CFindFileFromLogFile::AnalyzerFileRecord(const u8* rec, size_t length, size_t pageOffset) {
    const ByteReader r(rec, length);
    const u32 client = r.Le32(logrec::kClientLength).value_or(0);
    // A missing client length reads as 0 and is refused here. Because client is at least
    // kMinFileRecordClient, client - 40 below cannot wrap.
    if (pageOffset >= kMaxFileRecordPageOffset || client < kMinFileRecordClient) return;
    if (!r.Equals(logrec::kFileRecordAt, "FILE0")) return;
    u8 buffer[record::kHandledSize] = {};
    // The copy never leaves the record: its bytes from 88 are client - 40 by construction.
    const size_t take = std::min<size_t>({size_t(client) - 40, sizeof buffer, length - logrec::kFileRecordAt});
    std::memcpy(buffer, rec + logrec::kFileRecordAt, take);
    i64 number = -1;
    auto properties = BuildFileProperties(buffer, sizeof buffer, &number);
    if (properties) m_foundFiles.push_back({std::move(properties), number});
}

void CFindFileFromLogFile::AnalyzerAllLogRecord(const u8* rec, size_t length) {
    // Only records shorter than a page's data area are kept.
    if (length >= rcrd::kDataSize) return;
    RecordSegInfo info;
    // The header is kept apart so that later filtering reads the offsets without touching
    // m_copies.
    std::memcpy(info.header.data(), rec, std::min(length, info.header.size()));
    // The offset into m_copies is stored instead of a pointer, because m_copies grows and may
    // move.
    info.copyOffset = m_copies.size();
    info.length = u32(length);
    m_copies.insert(m_copies.end(), rec, rec + length);
    m_records.push_back(info);
}

// Every record goes to both analyzers. The window is freed afterwards, since the page buffer is
// needed only during the walk.
bool CFindFileFromLogFile::Analyzer() {
    WalkLog([&](const u8* rec, size_t length, size_t pageOffset) {
        AnalyzerFileRecord(rec, length, pageOffset);
        AnalyzerAllLogRecord(rec, length);
    });
    ReleaseWindow();
    m_done = true;
    return true;
}

// Overlays onto the $DATA attribute at offset the undo bytes of every kept log record aimed at
// this record and offset. It then sets that attribute's length to the furthest byte written.
// Returns false when nothing is chosen or nothing lands past offset.
bool CFindFileFromLogFile::BuildFileDataAttributeBuffer(u8* record, size_t size, u32 offset, i64 recordNumber) {
    struct Chosen {
        u16 recordOffset, attributeOffset, undoOffset, undoLength;
        const RecordSegInfo* info;
    };
    std::vector<Chosen> chosen;
    // Undo data no longer than this, 24 bytes for compressed files and 10 otherwise, is not used.
    const u32 minUndo = m_compressed ? 24 : 10;
    for (const RecordSegInfo& info : m_records) {
        const ByteReader h(info.header.data(), info.header.size());
        const i64 vcn = i64(h.Le64(logrec::kTargetVcn).value_or(0));
        const u16 clusterIndex = h.Le16(logrec::kClusterIndex).value_or(0);
        // A cluster past the table's names no record of it; a VCN from a damaged page can be any
        // 64-bit value, and so can the table's size: the number is computed with its overflow checked.
        if (vcn < 0 || vcn >= m_tableClusters) continue;
        i64 number = vcn;
        // With 3 or more sectors per cluster the number is vcn × 4 + clusterIndex / 2, so vcn 10
        // with clusterIndex 6 names record 43; otherwise the VCN itself is the number.
        if (m_sectorsPerCluster >= 3 && (__builtin_mul_overflow(vcn, i64{4}, &number) ||
                                         __builtin_add_overflow(number, i64{clusterIndex / 2}, &number)))
            continue;
        const u16 recordOffset = h.Le16(logrec::kRecordOffset).value_or(0);
        const u16 attributeOffset = h.Le16(logrec::kAttributeOffset).value_or(0);
        const u16 undoLength = h.Le16(logrec::kUndoLength).value_or(0);
        if (number != recordNumber || recordOffset != offset || attributeOffset == 0 || undoLength <= minUndo) continue;
        chosen.push_back({recordOffset, attributeOffset, h.Le16(logrec::kUndoOffset).value_or(0), undoLength, &info});
    }
    if (chosen.empty()) return false;
    // Every chosen entry has recordOffset equal to offset, so the order is by attributeOffset. The
    // sort is stable, so at equal places later log records overwrite earlier ones.
    std::stable_sort(chosen.begin(), chosen.end(), [](const Chosen& a, const Chosen& b) {
        return a.recordOffset != b.recordOffset ? a.recordOffset < b.recordOffset : a.attributeOffset < b.attributeOffset;
    });
    const size_t limit = std::min<size_t>(size, record::kHandledSize);
    size_t end = 0;
    for (const Chosen& c : chosen) {
        // Undo data comes from its own log record and lands inside this record, or not at all.
        const size_t from = logrec::kHeaderSize + size_t(c.undoOffset);
        const size_t to = size_t(offset) + c.attributeOffset;
        if (from + c.undoLength > c.info->length || to + c.undoLength > limit) continue;
        std::memcpy(record + to, m_copies.data() + c.info->copyOffset + from, c.undoLength);
        // end is the furthest byte written; an overlay ending at offset + 80 sets the attribute's
        // length to 80.
        end = std::max(end, to + c.undoLength);
    }
    // Overlays that were all skipped leave the record unchanged and give false.
    if (end <= offset) return false;
    ByteWriter(record, limit).Le32(offset + attr::kLength, u32(end - offset));
    return true;
}

void CFindFileFromLogFile::RebuildFileRecord(u8* record, size_t size, i64 recordNumber) {
    if (!record || size < record::kHandledSize) return;
    u32 lastEnd = 0;
    bool lastRebuilt = false;
    // At most 64 $DATA attributes are handled. The offset is looked up again after each rebuild,
    // because a rebuilt length moves where the next attribute is found.
    for (u32 k = 0; k < 64; ++k) {
        const u32 offset = CNTFSFileRecord::GetAttributeOffset(record, int(record::kHandledSize), attr::kData, k);
        if (offset == 0xFFFFFFFF) break;
        lastRebuilt = BuildFileDataAttributeBuffer(record, size, offset, recordNumber);
        // The end is taken from the length as rebuilt, or as it was when nothing changed.
        lastEnd = offset + ByteReader(record, record::kHandledSize).Le32(offset + attr::kLength).value_or(0);
    }
    // Only when the last $DATA was rebuilt is an end marker written after it, so that a walk of
    // the attributes stops there.
    if (lastRebuilt && lastEnd + 4 <= record::kHandledSize) ByteWriter(record, record::kHandledSize).Le32(lastEnd, attr::kEnd);
}

bool CFindFileFromLogFile::ReplaceFileRecordInfo(const u8* record, CNTFSFileProperties& properties, i64 n,
                                                 const CExtendFileRecordInfoList* extensions) {
    if (!record) return false;
    const std::string name = properties.GetFileName();
    const _FilePropertiesExt* twin = nullptr;
    // The preferred twin is a found file with the same number and name; the later searches fall
    // back to the name alone.
    for (const auto& f : m_foundFiles) {
        if (f.number == n && name == f.properties->GetFileName()) {
            twin = &f;
            break;
        }
    }
    if (!twin && n == -1 && CNTFSFileRecord::XPNumber(record, int(record::kHandledSize)) == properties.GetFileRecordIndex()) {
        for (const auto& f : m_foundFiles) {
            if (name == f.properties->GetFileName()) {
                twin = &f;
                break;
            }
        }
    }
    if (!twin) {
        for (const auto& f : m_foundFiles) {
            if (name == f.properties->GetFileName()) {
                twin = &f;
                break;
            }
        }
    }
    // Without a twin, a directory or properties whose state lacks bit 0 are left unchanged.
    if (!twin && (properties.GetAttribute() == ntfsattr::kDirectory || !(properties.GetState() & 1))) return false;
    // Sets the undo threshold that BuildFileDataAttributeBuffer applies.
    m_compressed = properties.GetAttribute() & ntfsattr::kCompressed;

    // The record and its extension records, one after the other in a work buffer, each rebuilt.
    std::vector<u8> work(kWorkBufferSize, 0);
    std::vector<std::pair<size_t, size_t>> places;  // (start in work, size) of each record
    std::memcpy(work.data(), record, record::kHandledSize);
    places.push_back({0, record::kHandledSize});
    const u32 s = SectorSize();
    if (extensions && m_device) {
        for (const CAttributeListExtendFileRecordInfo& e : *extensions) {
            // The base takes the first slot, so at most kMaxExtensionRecords extension records
            // follow it.
            if (places.size() > kMaxExtensionRecords) break;
            // Extension records go in at multiples of record::kHandledSize. Unreadable ones take
            // no slot, so the next readable one moves up.
            const size_t start = places.size() * record::kHandledSize;
            if (start + record::kHandledSize > work.size()) break;
            std::vector<u8> piece(2 * size_t(s), 0);
            // Two sectors are read for each extension record and copied as read; only
            // record::kHandledSize bytes of them are kept.
            if (e.sector < 0 || e.sector + 2 > m_device->GetTotalSectors() || !m_device->ReadSector(piece.data(), e.sector, 2))
                continue;
            std::memcpy(work.data() + start, piece.data(), record::kHandledSize);
            places.push_back({start, record::kHandledSize});
        }
    }
    // The number stored in the record is preferred over n for matching log records to it.
    const i64 base = CNTFSFileRecord::HasXPNumber(record, int(record::kHandledSize))
                         ? i64(CNTFSFileRecord::XPNumber(record, int(record::kHandledSize)))
                         : n;
    CNTFSDataRunList rebuilt;
    size_t joined = 0;
    for (size_t i = 0; i < places.size(); ++i) {
        u8* rec = work.data() + places[i].first;
        const i64 number = i == 0 ? base : i64(CNTFSFileRecord::XPNumber(rec, int(record::kHandledSize)));
        RebuildFileRecord(rec, places[i].second, number);
        for (u32 k = 0; k < kDataAttributesTaken; ++k) {
            const ByteReader a = CNTFSFileRecord::FindAttibute(rec, int(record::kHandledSize), attr::kData, k);
            if (a.empty()) break;
            if (CNTFSFileRecordAttribute::IsNamed(a)) continue;
            if (CNTFSFileRecordAttribute::IsResident(a)) continue;
            const ByteReader pairs = CNTFSFileRecordDataRunsAttribute::GetDataRunsBuffer(a);
            const size_t piece = joined == 0 ? CNTFSFileRecordAttribute::GetLength(a) : pairs.size();
            // The break leaves only this record's loop, so later records may still add pieces that
            // fit under the limit.
            if (joined + piece > kJoinedLimit) break;
            joined += piece;
            // Each piece is added at its own start VCN, so extents from different records can be
            // placed in order by the sort below.
            rebuilt.AddDataRunsfromBuffer(pairs.data(), int(pairs.size()), CNTFSFileRecordDataRunsAttribute::GetStartVCN(a));
        }
    }
    rebuilt.Sort();
    i64 clusters = 0;
    IDataRunList* list = BuildNonResidentDataRunListfromNTFSDataRunList(rebuilt, &clusters);
    if (!twin) {
        if (list) {
            // Without a twin, the size is the rebuilt clusters in bytes: 10 clusters × 8 × 512
            // gives 40960. When no runs were rebuilt, the properties stay as they were.
            properties.SetFileSize(clusters * m_sectorsPerCluster * i64(s));
            properties.SetDataRunList(list);
            list->Release();
        }
        return true;
    }
    // With a twin, rebuilt runs come first and the twin's runs are the fallback, but the size is
    // always the twin's.
    if (list) {
        properties.SetDataRunList(list);
        list->Release();
    } else if (IDataRunList* theirs = twin->properties->GetDataRunList()) {
        properties.SetDataRunList(theirs);
        theirs->Release();
    }
    properties.SetFileSize(twin->properties->GetFileSize());
    return true;
}
