/*
 * Gathers a file's main MFT record together with the extension records its $ATTRIBUTE_LIST names,
 * and reads attribute data and folder index entries from the clusters of a storage device. The
 * attribute list is decoded (in place if resident, from its runs if not), each distinct record
 * number is mapped to a sector through the MFT's run list, and the main record's own sector is
 * dropped. CNTFSMultiFileRecord then answers attribute lookups from its own record first,
 * continuing into extension buffers that are each read and unfixed once, on first use. Shared
 * helpers turn clusters into sectors with overflow checks and read whole sectors, zero-filling
 * past the device end.
 */
#include "engine/NTFSLib/NTFSMultiFileRecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/NTFSLib/NTFSDataRun.h"
#include "engine/NTFSLib/NTFSFileNode.h"
#include "engine/NTFSLib/NTFSFileRecord.h"
#include "engine/NTFSLib/NTFSIndexRecord.h"
#include "engine/NTFSLib/NTFSLayout.h"
#include "engine/StorageDevice/IStorageDevice.h"

using namespace ntfs;
using Attribute = CNTFSFileRecordAttribute;

namespace {

// Reads `bytes` bytes at a sector (whole sectors, cut to the device), zero-filling what lies past it.
bool ReadBytesAt(IStorageDevice& device, i64 sector, u8* out, size_t bytes) {
    const u32 s = device.GetSectorSize();
    if (s == 0 || sector < 0) return false;
    const i64 total = device.GetTotalSectors();
    // Rounds up to whole sectors: 1000 bytes on 512-byte sectors needs 2 sectors, and so does
    // 1024.
    const i64 wanted = i64((bytes + s - 1) / s);
    // The read is clipped to the sectors the device has left, and it fails when the start sector
    // is at or past the end.
    const i64 count = std::min<i64>(wanted, total - sector);
    if (count <= 0) return false;
    std::vector<u8> buffer(size_t(count) * s, 0);
    if (!device.ReadSector(buffer.data(), sector, count)) return false;
    // Clearing all of out first means any bytes the clipped read could not supply stay zero; the
    // copy below takes at most `bytes`, even though the buffer may be larger from rounding up.
    std::memset(out, 0, bytes);
    std::memcpy(out, buffer.data(), std::min(bytes, buffer.size()));
    return true;
}

}  // namespace

// Returns cluster * sectorsPerCluster + cluster0Sector, or -1 on signed overflow; callers treat
// any negative result as failure. Example: cluster 100, 8 sectors per cluster, cluster 0 at sector
// 2048 gives 2848.
i64 GetClusterStartSector(i64 cluster, i64 cluster0Sector, int sectorsPerCluster) {
    i64 sector = 0;
    if (__builtin_mul_overflow(cluster, i64(sectorsPerCluster), &sector) ||
        __builtin_add_overflow(sector, cluster0Sector, &sector))
        return -1;
    return sector;
}

// The sector offset of the record inside the MFT (number * spr) splits into a VCN (/ spc) and a
// sector within that cluster (% spc). Example: record 5, spr 2, spc 8 gives offset 10, so VCN 1
// and sector 2; if VCN 1 maps to LCN L, the result is L * 8 + cluster0Sector + 2.
i64 GetFileRecordStartSectorfromMFTNumber(i64 number, u32 spc, i64 cluster0Sector, const CNTFSDataRunList* mftRuns,
                                          u8 spr) {
    if (!mftRuns || spc == 0 || number < 0) return -1;
    // A zero sectors-per-record value is treated as one sector per record.
    if (spr == 0) spr = 1;
    i64 s = 0;
    if (__builtin_mul_overflow(number, i64(spr), &s)) return -1;
    const i64 lcn = mftRuns->GetLCN(s / spc);
    if (lcn < 0) return -1;
    const i64 start = GetClusterStartSector(lcn, cluster0Sector, spc);
    return start < 0 ? -1 : start + s % spc;
}

// Decodes the run pairs and fills out run by run; each run contributes length * cluster bytes,
// clamped to the space left (also on overflow). Sparse runs become zeros. Bytes of out past the
// last run are left as they were.
bool GetAttributeDatafromNonResidentAttributeBuffer(const u8* pairs, u32 pairsSize, u8* out, u32 outSize,
                                                    i64 cluster0Sector, int spc, IStorageDevice& device) {
    std::vector<CDataRun> runs;
    if (!out || spc <= 0 || !CNTFSDataRunList::FormDataRunList(pairs, int(pairsSize), runs)) return false;
    const u64 clusterBytes = u64(device.GetSectorSize()) * u64(spc);
    if (clusterBytes == 0) return false;
    u64 done = 0;
    for (const CDataRun& run : runs) {
        if (done >= outSize) break;
        const u64 left = outSize - done;
        u64 runBytes = 0;
        if (__builtin_mul_overflow(u64(run.length), clusterBytes, &runBytes) || runBytes > left) runBytes = left;
        if (run.lcn < 0) {
            std::memset(out + done, 0, size_t(runBytes));  // a sparse run lies nowhere: zeros
        } else {
            const i64 sector = GetClusterStartSector(run.lcn, cluster0Sector, spc);
            if (sector < 0 || !ReadBytesAt(device, sector, out + done, size_t(runBytes))) return false;
        }
        done += runBytes;
    }
    return true;
}

std::unique_ptr<CExtendFileRecordInfoList> GetExtendFileRecordInfoList(const u8* buf, u32 size, i64 cluster0Sector, int spc,
                                                                      IStorageDevice& device) {
    // The record is parsed only to find $ATTRIBUTE_LIST; if the record or the list is missing,
    // null is returned and the file is treated as having no extensions.
    CNTFSFileRecord record(buf, int(size), 0);
    if (!record.IsValid()) return nullptr;
    const ByteReader a = record.FindAttibute(attr::kAttributeList, 0);
    if (a.empty()) return nullptr;
    std::vector<u8> owned;
    ByteReader list;
    if (Attribute::IsResident(a)) {
        list = Attribute::Value(a);
    } else {
        const ByteReader pairs = CNTFSFileRecordDataRunsAttribute::GetDataRunsBuffer(a);
        const i64 initialized = Attribute::GetInitializedDataSize(a);
        const i64 allocated = Attribute::GetAllocSizeofAttribute(a);
        // A non-resident list needs run pairs and an initialized size of at least one byte that
        // does not exceed the allocated size.
        if (pairs.empty() || initialized < 1 || initialized > allocated) return nullptr;
        // Sized by the list's real length under a fixed cap, never by the allocated size from disk.
        if (initialized > i64(kMaxAttributeListSize)) return nullptr;
        // Zero-filled, so a list whose runs cover less than its initialized size reads as zeros
        // past them, and zero-type entries there end the walk below.
        owned.assign(size_t(initialized), 0);
        if (!GetAttributeDatafromNonResidentAttributeBuffer(pairs.data(), u32(pairs.size()), owned.data(),
                                                            u32(owned.size()), cluster0Sector, spc, device))
            return nullptr;
        list = ByteReader(owned.data(), owned.size());
    }
    auto out = std::make_unique<CExtendFileRecordInfoList>();
    for (size_t at = 0; at < list.size();) {
        const u32 type = list.Le32(at + attrlist::kType).value_or(0);
        const u16 length = list.Le16(at + attrlist::kLength).value_or(0);
        const auto reference = list.Le64(at + attrlist::kReference);
        // A zero type or length, or an entry too short to hold its reference, ends the walk; a
        // zero length would otherwise never advance `at`.
        if (type == 0 || length == 0 || !reference) break;
        // Only the low 48 bits are kept: the record number, without its sequence number.
        const i64 number = i64(*reference & record::kReferenceMask);
        // A record holding several attributes appears once per attribute in the list, so each
        // number is kept once, with its sector (-1) filled in later.
        if (!HasSameExtendFileRecordInfoList(*out, number)) out->push_back({-1, number});
        at += length;
    }
    if (out->empty()) return nullptr;
    return out;
}

void CalcFileRecordStartSectorinExtendFileRecordInfoList(CExtendFileRecordInfoList& list, u32 spc, i64 cluster0Sector,
                                                         const CNTFSDataRunList* mftRuns, u8 spr) {
    // Entries the MFT run list cannot map keep sector -1.
    for (CAttributeListExtendFileRecordInfo& e : list)
        e.sector = GetFileRecordStartSectorfromMFTNumber(e.number, spc, cluster0Sector, mftRuns, spr);
}

void RemoveMainFileRecordInfofromFileRecordInfoList(CExtendFileRecordInfoList& list, i64 mainSector) {
    // The main record lists itself in its own attribute list; its entry is dropped by matching its
    // sector, along with entries that have no sector.
    std::erase_if(list, [&](const CAttributeListExtendFileRecordInfo& e) { return e.sector == mainSector || e.sector == -1; });
}

bool HasSameExtendFileRecordInfoList(const CExtendFileRecordInfoList& list, i64 recordNumber) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.number == recordNumber; });
}

std::unique_ptr<CExtendFileRecordInfoList> InitExtendFileRecord(const u8* record, u32 size, i64 recordSector, u32 spc,
                                                               i64 cluster0Sector, IStorageDevice& device,
                                                               const CNTFSDataRunList* mftRuns, u8 spr) {
    // Sectors must be computed before the removal step, which matches on sectors, not numbers. A
    // null result means no usable extension records remain.
    auto list = GetExtendFileRecordInfoList(record, size, cluster0Sector, spc, device);
    if (!list) return nullptr;
    CalcFileRecordStartSectorinExtendFileRecordInfoList(*list, spc, cluster0Sector, mftRuns, spr);
    RemoveMainFileRecordInfofromFileRecordInfoList(*list, recordSector);
    if (list->empty()) return nullptr;
    return list;
}

u8* CAttributeListExtendFileRecordBufferInfo::GetExtendFileRecordBuffer() {
    // m_tried makes the first outcome final: a failed read or invalid record is never retried, and
    // later calls return null.
    if (m_tried) return m_valid ? m_buffer.data() : nullptr;
    m_tried = true;
    if (m_sector < 0 || !m_device) return nullptr;
    const u32 s = m_device->GetSectorSize();
    // 1024 bytes on 512-byte-sector devices (or when the size is reported as 0), otherwise one
    // full sector, e.g. 4096 bytes on a 4K-sector device.
    m_buffer.assign(s == 512 || s == 0 ? record::kHandledSize : s, 0);
    if (!ReadBytesAt(*m_device, m_sector, m_buffer.data(), m_buffer.size())) return nullptr;
    // Validity is checked on the raw bytes before the update-sequence protection is removed in
    // place.
    if (!CNTFSFileRecord::IsValid(m_buffer.data(), int(m_buffer.size()))) return nullptr;
    CNTFSFileRecord::UnfixupFileRecord(m_buffer.data(), int(m_buffer.size()));
    m_valid = true;
    return m_buffer.data();
}

CNTFSMultiFileRecord::CNTFSMultiFileRecord(const u8* buf, u32 size, i64 sector, IStorageDevice* device,
                                           const CExtendFileRecordInfoList* extensions)
    : m_sector(sector), m_device(device) {
    // A null buffer leaves the object without a record.
    if (!buf) return;
    Take(std::vector<u8>(buf, buf + size), extensions);
}

CNTFSMultiFileRecord::CNTFSMultiFileRecord(std::vector<u8> bytes, i64 sector, IStorageDevice* device,
                                           const CExtendFileRecordInfoList* extensions)
    : m_sector(sector), m_device(device) {
    Take(std::move(bytes), extensions);
}

void CNTFSMultiFileRecord::Take(std::vector<u8> bytes, const CExtendFileRecordInfoList* extensions) {
    // The record's own test (CNTFSFileRecord::IsValid) made on these bytes in place, as they are ours:
    // the header on the bytes read, the attributes once the protection is removed where it matches.
    const int size = int(bytes.size());
    // The buffer must hold at least 1024 bytes in whole 512-byte strides, with a valid header; on
    // any early return the record stays unset and no extensions are added.
    if (size < int(record::kHandledSize) || size % 512 != 0 || !CNTFSFileRecordHeader::IsValid(bytes.data(), u32(size)))
        return;
    // The stride-end bytes still hold update-sequence values until unfixed, so the attribute check
    // has to come after this.
    CNTFSFileRecord::UnfixupFileRecord(bytes.data(), size);
    if (!CNTFSFileRecord::CheckAttibutes(bytes.data(), size)) return;
    m_copy = std::move(bytes);
    // m_record points into m_copy, which owns the bytes for the object's lifetime.
    m_record = m_copy.data();
    m_size = u32(m_copy.size());
    AddExtensions(extensions);
}

CNTFSMultiFileRecord::CNTFSMultiFileRecord(const CNTFSFileRecord& record, i64 sector, IStorageDevice* device,
                                           const CExtendFileRecordInfoList* extensions)
    : m_sector(sector), m_device(device) {
    if (!record.IsValid()) return;
    // No copy is made: m_record points into the wrapped record's buffer, so that CNTFSFileRecord
    // must outlive this object.
    m_record = record.GetBuffer();
    m_size = u32(record.GetSize());
    m_wrapped = &record;
    AddExtensions(extensions);
}

void CNTFSMultiFileRecord::AddExtensions(const CExtendFileRecordInfoList* extensions) {
    if (!extensions) return;
    for (const CAttributeListExtendFileRecordInfo& e : *extensions) {
        // Extensions beyond kMaxExtensionRecords are ignored; each kept entry holds the device so
        // it can read its record lazily.
        if (m_extensions.size() >= kMaxExtensionRecords) break;
        m_extensions.emplace_back(m_device, e.sector, e.number);
    }
}

// Only a wrapped record can report being torn; a record built from bytes never does.
bool CNTFSMultiFileRecord::IsTorn() const { return m_wrapped && m_wrapped->IsTorn(); }

bool CNTFSMultiFileRecord::IsinUse() const {
    return CNTFSFileRecord::Flags(m_record, int(m_size)) & record::kInUse;
}

u64 CNTFSMultiFileRecord::GetMainFileRecordIndex() const {
    // An empty object reports record number 0.
    return m_size == 0 ? 0 : CNTFSFileRecord::XPNumber(m_record, int(m_size));
}

// Finds the nth attribute of a type across the main record and then the extensions in list order,
// with n counted over all of them, and reports where it was found. Example: the main record holds
// 2 $DATA and the first extension 3; for n = 3, seen is 2, 2 + 3 > 3, so index 1 within that
// extension is returned. The returned reader points into a buffer owned by this object.
ByteReader CNTFSMultiFileRecord::FindAttibute(u32 type, u32 n, u32* offsetInRecord, i64* recordSector) {
    if (m_size == 0) return {};
    const int size = int(m_size);
    // A wrapped record answers through its own lookup; otherwise the copied bytes are scanned.
    u32 offset = m_wrapped ? m_wrapped->GetAttributeOffset(type, n) : CNTFSFileRecord::GetAttributeOffset(m_record, size, type, n);
    if (offset != 0xFFFFFFFF) {
        if (offsetInRecord) *offsetInRecord = offset;
        if (recordSector) *recordSector = m_sector;
        return CNTFSFileRecord::AttributeAt(m_record, size, offset);
    }
    if (m_extensions.empty()) return {};
    u32 seen = CNTFSFileRecord::GetAttibuteCountofSpecifiedType(m_record, size, type);
    // The ownership check below needs the record number in the header; records without it accept
    // every extension.
    const bool numbered = CNTFSFileRecord::HasXPNumber(m_record, size);
    const u64 base = GetMainFileRecordIndex();
    for (CAttributeListExtendFileRecordBufferInfo& e : m_extensions) {
        u8* ext = e.GetExtendFileRecordBuffer();
        if (!ext) continue;
        // An extension record reused by another file since is not this file's.
        const u64 owner = ByteReader(ext, size_t(e.GetSize())).Le64(record::kBaseReference).value_or(0) & record::kReferenceMask;
        if (numbered && owner != base) continue;
        const u32 count = CNTFSFileRecord::GetAttibuteCountofSpecifiedType(ext, e.GetSize(), type);
        if (seen + count > n) {
            offset = CNTFSFileRecord::GetAttributeOffset(ext, e.GetSize(), type, n - seen);
            // The count said the attribute is in this extension; failing to locate it ends the
            // search instead of trying later records.
            if (offset == 0xFFFFFFFF) return {};
            if (offsetInRecord) *offsetInRecord = offset;
            if (recordSector) *recordSector = e.GetSector();
            return CNTFSFileRecord::AttributeAt(ext, e.GetSize(), offset);
        }
        seen += count;
    }
    return {};
}

// Reads up to 16 sectors at the given sector, clipped to the device, requiring at least 1024
// bytes; the record gets no extension list. Sectors above INT64_MAX are rejected before the
// conversion to i64.
std::unique_ptr<CNTFSMultiFileRecord> GetResidentFileRecord(u64 sector, IStorageDevice& device) {
    const u32 s = device.GetSectorSize();
    if (s == 0 || sector > u64(INT64_MAX)) return nullptr;
    const i64 left = device.GetTotalSectors() - i64(sector);
    const i64 count = std::min<i64>(16, left);
    if (count <= 0 || count * s < record::kHandledSize) return nullptr;
    std::vector<u8> buffer(size_t(count) * s, 0);
    if (!device.ReadSector(buffer.data(), i64(sector), count)) return nullptr;
    auto multi = std::make_unique<CNTFSMultiFileRecord>(std::move(buffer), i64(sector), &device, nullptr);
    if (!multi->IsValid()) return nullptr;
    return multi;
}

namespace {

// The entries of one index node (from its first entry), as VisitFolderIndexEntries hands them over.
void VisitIndexNodeEntries(const ByteReader& entries,
                           const std::function<void(u64 reference, std::vector<u8>&& fileName)>& visit) {
    // The name's offset inside the key, which is a $FILE_NAME value without the 24-byte resident
    // header: 90 - 24 = 66.
    constexpr size_t kKeyName = filename::kName - attr::kResidentHeader;
    for (size_t at = 0; at + entry::kParent <= entries.size();) {
        const u16 length = entries.Le16(at + entry::kLength).value_or(0);
        // A missing flags field reads as kLast, so a truncated entry ends the walk.
        const u16 flags = entries.Le16(at + entry::kFlags).value_or(entry::kLast);
        // The entry flagged last carries no key; a length below 16 stops the loop because it could
        // not advance past the entry's own header.
        if (length < entry::kParent || (flags & entry::kLast)) break;
        const u64 reference = entries.Le64(at).value_or(0);
        const ByteReader key = entries.Sub(at + entry::kParent, length - entry::kParent).value_or(ByteReader());
        const u8 units = key.U8(filename::kNameLength - attr::kResidentHeader).value_or(0);
        const u8 space = key.U8(filename::kNamespace - attr::kResidentHeader).value_or(filename::kDosNamespace);
        // DOS-namespace short names are skipped, and the name must fit inside the entry's key.
        if (units > 0 && space != filename::kDosNamespace && key.Has(kKeyName, 2 * size_t(units))) {
            // Wraps the key as a resident $FILE_NAME attribute so callers can parse it like one
            // from a record. Example: a 5-character name gives a value of 66 + 10 = 76 bytes and a
            // total of 100; the other header bytes stay zero, which marks it resident.
            std::vector<u8> attribute(attr::kResidentHeader + kKeyName + 2 * size_t(units), 0);
            const u32 value = u32(kKeyName + 2 * size_t(units));
            const u32 total = u32(attribute.size());
            std::memcpy(attribute.data(), &attr::kFileName, 4);
            std::memcpy(attribute.data() + attr::kLength, &total, 4);
            std::memcpy(attribute.data() + attr::kValueLength, &value, 4);
            attribute[attr::kValueOffset] = u8(attr::kResidentHeader);
            key.CopyTo(0, attribute.data() + attr::kResidentHeader, value);
            visit(reference, std::move(attribute));
        }
        at += length;
    }
}

}  // namespace

void VisitFolderIndexEntries(const CNTFSFileRecord& folder, IStorageDevice& device, i64 cluster0Sector,
                             u32 sectorsPerCluster, u32 maxBlocks,
                             const std::function<void(u64 reference, std::vector<u8>&& fileName)>& visit) {
    // Visits $INDEX_ROOT entries first, then the entries of up to maxBlocks INDX blocks read
    // through $INDEX_ALLOCATION's runs.
    if (!folder.IsValid() || !folder.IsFolder() || sectorsPerCluster == 0) return;
    const ByteReader root = Attribute::Value(folder.FindAttibute(attr::kIndexRoot, 0));
    // Bytes per index block, used to size every block read below.
    const u32 blockSize = root.Le32(8).value_or(0);
    const u32 first = root.Le32(indexroot::kEntriesOffset).value_or(0);
    const u32 used = root.Le32(indexroot::kEntriesTotal).value_or(0);
    // The entries offset and total both count from the field at 16, so Sub(16, used) spans the
    // node; if used runs past the value, the rest of the value is used.
    if (first < used) {
        const ByteReader node =
            root.Sub(indexroot::kEntriesOffset, used).value_or(root.From(indexroot::kEntriesOffset));
        VisitIndexNodeEntries(node.From(first), visit);
    }
    const u32 sectorSize = device.GetSectorSize();
    const ByteReader allocation = folder.FindAttibute(attr::kIndexAllocation, 0);
    // Blocks must be 512 to 65536 bytes and a whole number of sectors; otherwise only the root's
    // entries are visited.
    if (allocation.empty() || Attribute::IsResident(allocation) || sectorSize == 0 || blockSize < 512 ||
        blockSize > 65536 || blockSize % sectorSize != 0)
        return;
    CNTFSDataRunList blocks;
    if (!CNTFSFileRecordDataRunsAttribute::GetDataRunList(allocation, blocks)) return;
    const i64 total = device.GetTotalSectors();
    const u32 sectorsPerBlock = blockSize / sectorSize;
    std::vector<u8> block(blockSize, 0);
    u32 read = 0;
    for (const CDataRun& run : blocks.Runs()) {
        const i64 start = GetClusterStartSector(run.lcn, cluster0Sector, int(sectorsPerCluster));
        i64 sectors = 0;
        // Sparse runs, runs starting at a negative sector, empty runs and runs not lying wholly on
        // the device are skipped.
        if (run.lcn < 0 || start < 0 || run.length <= 0 ||
            __builtin_mul_overflow(run.length, i64(sectorsPerCluster), &sectors) || start > total ||
            sectors > total - start)
            continue;
        // `read` counts every block attempted, including unreadable or invalid ones, so maxBlocks
        // caps device reads across all runs.
        for (i64 at = 0; at + sectorsPerBlock <= sectors && read < maxBlocks; at += sectorsPerBlock, ++read) {
            if (!device.ReadSector(block.data(), start + at, sectorsPerBlock)) continue;
            // A block counts only with the INDX magic and a successful undo of its update-sequence
            // protection.
            if (!ByteReader(block.data(), block.size()).Equals(0, "INDX") ||
                !CIndexRecord::UnfixupIndexRecord(block.data(), blockSize))
                continue;
            const ByteReader indx(block.data(), block.size());
            // In the INDX header, the entries offset and in-use size both count from byte 24,
            // matching the root's layout.
            const u32 offset = indx.Le32(24).value_or(0);
            const u32 size = indx.Le32(28).value_or(0);
            if (offset >= size) continue;
            const ByteReader node = indx.Sub(24, size).value_or(indx.From(24));
            VisitIndexNodeEntries(node.From(offset), visit);
        }
    }
}

std::unique_ptr<CNTFSMultiFileRecord> GetMultiFileRecord(CNTFSFileNode& node, IStorageDevice& device) {
    auto* properties = dynamic_cast<CNTFSFileProperties*>(node.GetFileProperties());
    // Only non-directory nodes carrying NTFS properties get a record.
    if (!properties || (properties->GetAttribute() & ntfsattr::kDirectory)) return nullptr;
    const i64 sector = properties->GetFileRecordStartSector();
    const u32 s = device.GetSectorSize();
    if (s == 0 || sector < 0) return nullptr;
    // Up to 16 sectors from the record's sector, clipped to the device end; at least 1024 bytes
    // are needed.
    const i64 count = std::min<i64>(16, device.GetTotalSectors() - sector);
    if (count <= 0 || count * s < record::kHandledSize) return nullptr;
    // The sectors read are handed to the record as they are, not copied once more.
    std::vector<u8> buffer(size_t(count) * s, 0);
    if (!device.ReadSector(buffer.data(), sector, count)) return nullptr;
    // The node's record was taken by the scan: one whose magic alone is damaged was taken through the
    // folder index naming it, and is read with its magic restored.
    if (!ByteReader(buffer.data(), buffer.size()).Equals(record::kMagic, "FILE")) std::memcpy(buffer.data(), "FILE", 4);
    // The extension list stored with the node's properties is attached, so lookups continue into
    // those records.
    auto multi = std::make_unique<CNTFSMultiFileRecord>(std::move(buffer), sector, &device,
                                                        properties->GetExtendFileRecordInfoList());
    if (!multi->IsValid()) return nullptr;
    return multi;
}

// Returns the first unnamed $DATA attribute across all records; named streams are skipped. The out
// parameters describe the attribute returned.
ByteReader FindMainDataRunsAttribute(CNTFSMultiFileRecord& multi, u32* offsetInRecord, i64* recordSector) {
    for (u32 n = 0;; ++n) {
        const ByteReader a = multi.FindAttibute(attr::kData, n, offsetInRecord, recordSector);
        if (a.empty()) return {};
        if (!Attribute::IsNamed(a)) return a;
    }
}

bool GetResidentAttributeDatafromAttributeBuffer(const ByteReader& a, u8* out, u32 outSize, i64* length) {
    if (!out || !length || !Attribute::IsResident(a)) return false;
    const ByteReader value = Attribute::Value(a);
    // The value's size must equal what GetLengthOfAttribute reports and fit in outSize; otherwise
    // nothing is copied and false is returned.
    if (value.size() != Attribute::GetLengthOfAttribute(a) || value.size() > outSize) return false;
    value.CopyTo(0, out, value.size());
    *length = i64(value.size());
    return true;
}

bool GetAttributeDatafromAttributeBuffer(const ByteReader& a, i64* length, u8* out, u32 outSize, i64 cluster0Sector,
                                         int spc, IStorageDevice& device) {
    if (!length || !out) return false;
    if (Attribute::IsResident(a)) return GetResidentAttributeDatafromAttributeBuffer(a, out, outSize, length);
    const ByteReader pairs = CNTFSFileRecordDataRunsAttribute::GetDataRunsBuffer(a);
    *length = 0;
    // A non-resident attribute without run pairs succeeds with length 0.
    if (pairs.empty()) return true;
    std::vector<CDataRun> runs;
    CNTFSDataRunList::FormDataRunList(pairs.data(), int(pairs.size()), runs);
    u64 done = 0;
    // Cluster bytes are counted here with 512-byte sectors, not the device's sector size.
    const u64 clusterBytes = 512ull * u64(std::max(spc, 0));
    for (const CDataRun& run : runs) {
        // Stops at the first run that does not fit whole in the space left; the division keeps the
        // test free of overflow. Example: outSize 8192 with 4096-byte clusters fits 2 clusters, so
        // a 3-cluster run ends the loop.
        if (clusterBytes == 0 || u64(run.length) > (outSize - done) / clusterBytes) break;
        const u64 bytes = u64(run.length) * clusterBytes;
        if (run.lcn < 0) {
            std::memset(out + done, 0, size_t(bytes));
        } else {
            const i64 sector = GetClusterStartSector(run.lcn, cluster0Sector, spc);
            if (sector < 0 || !ReadBytesAt(device, sector, out + done, size_t(bytes))) return false;
        }
        done += bytes;
    }
    *length = std::min<i64>(outSize, Attribute::GetInitializedDataSize(a));
    return true;
}
