/*
 * Classifies single file records. System records are recognised by matching the first $FILE_NAME
 * against the table of system names and by the hidden and system bits of $STANDARD_INFORMATION.
 * The unnamed $DATA extents of a record are collected into a run list, optionally checked against
 * their VCN ranges, and that list feeds the cluster-size estimate. Folders with a non-resident
 * index and the $Volume label are detected as well. The buffer forms wrap the bytes in a
 * CNTFSFileRecord, sized record::kHandledSize where no size is given, and then defer to the record
 * forms.
 */
#include "engine/NTFSLib/NTFSRecordAnalyzer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/Common/SafeName.h"
#include "engine/NTFSLib/NTFSDataRun.h"
#include "engine/NTFSLib/NTFSFileRecord.h"
#include "engine/NTFSLib/NTFSLayout.h"

using namespace ntfs;

namespace {

using Attribute = CNTFSFileRecordAttribute;
using FileName = CNTFSFileRecordFileNameAttribute;
using StdInfo = CNTFSFileRecordStandardInformationAttribute;

// 0x06 is the hidden (0x02) and system (0x04) DOS bits together, and both must be set. A record
// without $STANDARD_INFORMATION fails.
bool HiddenAndSystem(const CNTFSFileRecord& record) {
    const ByteReader si = record.FindAttibute(attr::kStandardInformation, 0);
    return !si.empty() && (StdInfo::GetDosFilePermission(si) & 0x06) == 0x06;
}

}  // namespace

// Every refusal returns 0xFFFFFFFF. Extension records are refused before any name is read. The
// names in the table are distinct, so at most one entry can match.
u32 CMetaFileRecordTypeAnalyzer::GetMetaFileRecordIndex(const CNTFSFileRecord& record) {
    if (!record.IsValid() || record.IsExtendFileRecord()) return 0xFFFFFFFF;
    const ByteReader name = record.FindAttibute(attr::kFileName, 0);
    if (name.empty()) return 0xFFFFFFFF;
    // Every name of the table begins with "$" but the root's ".": other records end here.
    const auto first = FileName::GetFileName(name).Le16(0);
    // An empty name gives no first character, which is unequal to both, so it is refused here too.
    if (first != u16('$') && first != u16('.')) return 0xFFFFFFFF;
    // A linear search over the fixed table: the entry's number is returned, not the record's own
    // number.
    for (const MetaFileRecordEntry& e : metaFileRecordMFTNumberandFileNameArray) {
        if (FileName::IsFileNameEqual(name, e.name)) return e.number;
    }
    return 0xFFFFFFFF;
}

bool CMetaFileRecordTypeAnalyzer::IsValidMetaFileRecord(const CNTFSFileRecord& record) {
    return IsValidMetaFileRecordOfIndex(record, GetMetaFileRecordIndex(record));
}

// Callers that already hold the index skip a second name search; 0xFFFFFFFF fails without reading
// the flags.
bool CMetaFileRecordTypeAnalyzer::IsValidMetaFileRecordOfIndex(const CNTFSFileRecord& record, u32 index) {
    return index != 0xFFFFFFFF && HiddenAndSystem(record);
}

// The flags are checked first and then only the first $FILE_NAME is compared, so the table is not
// consulted and any name can be tested.
bool CMetaFileRecordTypeAnalyzer::IsValidMetaFileRecord(const CNTFSFileRecord& record, const wchar_t* name) {
    if (!record.IsValid() || !HiddenAndSystem(record)) return false;
    const ByteReader first = record.FindAttibute(attr::kFileName, 0);
    return !first.empty() && FileName::IsFileNameEqual(first, name);
}

// No size is passed: buf must hold at least record::kHandledSize bytes.
bool CMetaFileRecordTypeAnalyzer::IsValidMetaFileRecord(const u8* buf, const wchar_t* name) {
    if (!buf) return false;
    CNTFSFileRecord record(buf, int(record::kHandledSize), 0);
    return IsValidMetaFileRecord(record, name);
}

bool CFolderFileRecordAnalyzer::IsValidFolderFileRecordHavingIndexAllocation(const CNTFSFileRecord& record) {
    if (!record.IsValid() || !record.IsFolder()) return false;
    const ByteReader a = record.FindAttibute(attr::kIndexAllocation, 0);
    // A resident $INDEX_ALLOCATION counts as no external index.
    return !a.empty() && !Attribute::IsResident(a);
}

bool CNTFSFileRecordAnalyzer::AddDataRunListfromNonResidentAttributeBuffer(const ByteReader& a, i64* realSize,
                                                                         i64& startVCN, CNTFSDataRunList& list) {
    // Named, resident or malformed attributes are refused without touching the list or the
    // outputs.
    if (Attribute::IsNamed(a) || Attribute::IsResident(a) || !Attribute::IsValid(a, a.size())) return false;
    startVCN = CNTFSFileRecordDataRunsAttribute::GetStartVCN(a);
    const ByteReader pairs = CNTFSFileRecordDataRunsAttribute::GetDataRunsBuffer(a);
    if (pairs.size() > 0) list.AddDataRunsfromBuffer(pairs.data(), int(pairs.size()), startVCN);
    // A header with no mapping pairs still succeeds, adding no runs and giving realSize 0.
    if (realSize) *realSize = pairs.size() > 0 ? Attribute::GetRealSizeOfAttribute(a) : 0;
    return true;
}

bool CNTFSFileRecordAnalyzer::AddDataRunListfromFileRecordBuffer(const CNTFSFileRecord& record, CNTFSDataRunList& list,
                                                               int checkClusters, i64* realSize) {
    if (!record.IsValid()) return false;
    // Each $DATA is taken in order. The first missing one ends the walk with success, so a record
    // with no $DATA succeeds with nothing added.
    for (u32 n = 0;; ++n) {
        const ByteReader a = record.FindAttibute(attr::kData, n);
        if (a.empty()) return true;
        // A zero attribute length makes the whole record fail, not just this extent.
        if (Attribute::GetLength(a) == 0) return false;
        if (Attribute::IsNamed(a)) continue;
        if (Attribute::IsResident(a)) return false;
        // Compressed extents skip the check. For the rest, the runs must hold lastVCN - firstVCN +
        // 1 clusters: first 0 and last 99 needs exactly 100. A range that overflows fails.
        if (checkClusters && !Attribute::IsCompressed(a)) {
            const i64 first = i64(a.Le64(attr::kFirstVcn).value_or(0));
            const i64 last = i64(a.Le64(attr::kLastVcn).value_or(0));
            i64 span = 0;
            if (__builtin_sub_overflow(last, first, &span) || __builtin_add_overflow(span, 1, &span)) return false;
            if (CNTFSFileRecordDataRunsAttribute::GetTotalClusters(a) != span) return false;
        }
        i64 startVCN = 0;
        i64 size = 0;
        // A malformed extent is passed over rather than failing the record.
        if (!AddDataRunListfromNonResidentAttributeBuffer(a, &size, startVCN, list)) continue;
        // Only the extent starting at VCN 0 sets realSize, so a later extent's size never
        // overwrites it.
        if (startVCN == 0 && realSize) *realSize = size;
    }
}

bool CNTFSFileRecordAnalyzer::AddDataRunListfromFileRecordBuffer(const u8* buf, int size, CNTFSDataRunList& list,
                                                               int checkClusters, i64* realSize) {
    CNTFSFileRecord record(buf, size, 0);
    return AddDataRunListfromFileRecordBuffer(record, list, checkClusters, realSize);
}

bool CNTFSFileRecordAnalyzer::GetSectorsPerClusterfrom0x80(const CNTFSFileRecord& record, u32& sectorsPerCluster,
                                                           u32 sectorSize) {
    // Zeroed first, so a failure leaves 0.
    sectorsPerCluster = 0;
    CNTFSDataRunList runs;
    i64 realSize = 0;
    if (!AddDataRunListfromFileRecordBuffer(record, runs, 1, &realSize)) return false;
    // The allocated size of the first extent of the unnamed $DATA (which the real size comes from).
    i64 allocated = 0;
    for (u32 n = 0;; ++n) {
        const ByteReader a = record.FindAttibute(attr::kData, n);
        if (a.empty()) break;
        // value_or(1) makes an unreadable first VCN count as a later extent, so it is not used.
        if (Attribute::IsNamed(a) || Attribute::IsResident(a) || a.Le64(attr::kFirstVcn).value_or(1) != 0) continue;
        allocated = Attribute::GetAllocSizeofAttribute(a);
        break;
    }
    sectorsPerCluster = GetSectorsPerCluster::Estimate(allocated, realSize, runs.GetTotalClusters(), sectorSize);
    return true;
}

bool CNTFSFileRecordAnalyzer::GetSectorsPerClusterfrom0x80(const u8* buf, u32& sectorsPerCluster, u32 sectorSize) {
    CNTFSFileRecord record(buf, int(record::kHandledSize), 0);
    return GetSectorsPerClusterfrom0x80(record, sectorsPerCluster, sectorSize);
}

bool CIsMetaFileRecord::IsMetaFileRecord(const u8* buf, int size) {
    // A buffer shorter than record::kHandledSize is refused, and bytes beyond that length are
    // ignored.
    if (!buf || size < int(record::kHandledSize)) return false;
    CNTFSFileRecord record(buf, int(record::kHandledSize), 0);
    return CMetaFileRecordTypeAnalyzer::IsValidMetaFileRecord(record);
}

bool CVolumeFileAnalyzer::GetLabel(const u8* buf, char* label, int labelSize, int recordSize) {
    // labelSize must leave room for the terminator, and recordSize must cover a whole handled
    // record.
    if (!buf || !label || labelSize < 1 || recordSize < int(record::kHandledSize)) return false;
    CNTFSFileRecord record(buf, recordSize, 0);
    if (!CMetaFileRecordTypeAnalyzer::IsValidMetaFileRecord(record, FILE_NAME_VOLUME)) return false;
    const ByteReader a = record.FindAttibute(attr::kVolumeName, 0);
    if (a.empty()) return false;
    const ByteReader value = Attribute::Value(a);
    std::string text;
    if (!Utf16LeToUtf8(value.data(), value.size(), text)) return false;
    // The cut keeps at most labelSize - 1 bytes, so the terminator written below always fits.
    text = safename::CutAtUtf8Boundary(text, size_t(labelSize - 1));
    const size_t n = text.size();
    std::memcpy(label, text.data(), n);
    label[n] = '\0';
    return true;
}
