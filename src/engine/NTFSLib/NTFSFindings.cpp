/*
 * Builds the search's findings from NTFS file records. Each raw-buffer InitFromBuffer wraps the
 * bytes in a CNTFSFileRecord (copy flag 0) and passes it to the record form, which fails on an
 * invalid record. System-file findings take their unnamed $DATA runs through the record analyzer;
 * $LogFile, $MFTMirr and $MFT must first pass the analyzer's cluster-size estimate. Directories
 * take their $INDEX_ALLOCATION runs and the owner read from $INDEX_ROOT, and plain records keep
 * parent, sequence and use. CMFTInfo and the position runs go to and from a framed archive in one
 * fixed field order, and CValidFileRecordSectors keeps sectors as ascending runs for binary
 * search.
 */
#include "engine/NTFSLib/NTFSFindings.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "engine/FileArchive/IRSData.h"
#include "engine/NTFSLib/NTFSDBR.h"
#include "engine/NTFSLib/NTFSFileLinks.h"
#include "engine/NTFSLib/NTFSFileRecord.h"
#include "engine/NTFSLib/NTFSLayout.h"
#include "engine/NTFSLib/NTFSRecordAnalyzer.h"

using namespace ntfs;

bool CMetaFileInfo::InitFromBuffer(const CNTFSFileRecord& record, i64 sector) {
    if (!record.IsValid()) return false;
    // The runs are built in a local list, so a record without runs leaves this object's earlier
    // runs as they were.
    CNTFSDataRunList runs;
    CNTFSFileRecordAnalyzer::AddDataRunListfromFileRecordBuffer(record, runs, 0, nullptr);
    if (runs.IsEmpty()) return false;
    m_runs = runs;
    m_sector = sector;
    m_logSequence = record.GetLogFileSequenceNumber();
    return true;
}

bool CMetaFileInfo::InitFromBuffer(const u8* buf, int size, i64 sector) {
    CNTFSFileRecord record(buf, size, 0);
    return InitFromBuffer(record, sector);
}

bool CMetaFileInfo::Equals(const CMetaFileInfo* other) const {
    // A null other gives false; otherwise sector, log sequence and runs must all match.
    return other && other->m_sector == m_sector && other->m_logSequence == m_logSequence && other->m_runs.IsEqual(m_runs);
}

bool CLogFileInfo::InitFromBuffer(const CNTFSFileRecord& record, i64 sector, u32 sectorSize) {
    // The && short-circuits, so the runs are collected only after the estimate succeeds; an
    // estimate of 0 still passes here, unlike in CMFTInfo.
    return CNTFSFileRecordAnalyzer::GetSectorsPerClusterfrom0x80(record, m_sectorsPerCluster, sectorSize) &&
           CMetaFileInfo::InitFromBuffer(record, sector);
}
bool CLogFileInfo::InitFromBuffer(const u8* buf, int size, i64 sector, u32 sectorSize) {
    CNTFSFileRecord record(buf, size, 0);
    return InitFromBuffer(record, sector, sectorSize);
}

CMFTMirrInfo* CMFTMirrInfo::Build(const CNTFSFileRecord& record, i64 sector, u32 sectorSize) {
    // With nothrow new a failed allocation gives null rather than an exception; a failed
    // initialisation deletes the object and also returns null.
    auto* info = new (std::nothrow) CMFTMirrInfo();
    if (info && info->InitFromBuffer(record, sector, sectorSize)) return info;
    delete info;
    return nullptr;
}
bool CMFTMirrInfo::InitFromBuffer(const CNTFSFileRecord& record, i64 sector, u32 sectorSize) {
    return CNTFSFileRecordAnalyzer::GetSectorsPerClusterfrom0x80(record, m_sectorsPerCluster, sectorSize) &&
           CMetaFileInfo::InitFromBuffer(record, sector);
}
bool CMFTMirrInfo::InitFromBuffer(const u8* buf, int size, i64 sector, u32 sectorSize) {
    CNTFSFileRecord record(buf, size, 0);
    return InitFromBuffer(record, sector, sectorSize);
}

CMFTInfo* CMFTInfo::Build(const CNTFSFileRecord& record, i64 sector, u32 sectorSize) {
    auto* info = new (std::nothrow) CMFTInfo();
    // Beyond initialisation, the runs must map VCN 0 to a non-negative LCN.
    if (info && info->InitFromBuffer(record, sector, sectorSize) && info->GetFirstClusterNO() >= 0) return info;
    delete info;
    return nullptr;
}

CMFTInfo CMFTInfo::Sequence(i64 sector, i64 lcn, i64 clusters, u32 sectorsPerCluster) {
    CMFTInfo info;
    info.m_sector = sector;
    info.m_sectorsPerCluster = sectorsPerCluster;
    // One run of `clusters` clusters from lcn; m_sectorsPerRecord keeps its default of 2.
    info.m_runs.AddRun({lcn, 0, clusters});
    return info;
}

bool CMFTInfo::InitFromBuffer(const CNTFSFileRecord& record, i64 sector, u32 sectorSize) {
    u32 spc = 0;
    if (!CNTFSFileRecordAnalyzer::GetSectorsPerClusterfrom0x80(record, spc, sectorSize) || spc == 0) return false;
    m_sectorsPerCluster = spc;
    // The table's records are as large as its own (4096 bytes on volumes formatted for 4096-byte sectors).
    const u32 recordBytes = CNTFSFileRecordHeader::RecordSize(record.GetBuffer(), size_t(record.GetSize()));
    // A RecordSize of 0 falls back to 1024 bytes, and a sectorSize of 0 counts as 1; the quotient
    // is clamped to 1..8. Example: 4096 / 512 = 8, 4096 / 4096 = 1, and 1024 / 4096 = 0, which is
    // clamped to 1.
    m_sectorsPerRecord = u8(std::clamp<u32>((recordBytes != 0 ? recordBytes : 1024) / std::max<u32>(sectorSize, 1), 1, 8));
    // Cleared first so that a second initialisation does not add to the old runs.
    m_runs.ClearDataRunList();
    CNTFSFileRecordAnalyzer::AddDataRunListfromFileRecordBuffer(record, m_runs, 0, nullptr);
    m_sector = sector;
    return !m_runs.IsEmpty();
}

bool CMFTInfo::InitFromBuffer(const u8* buf, int size, i64 sector, u32 sectorSize) {
    CNTFSFileRecord record(buf, size, 0);
    return InitFromBuffer(record, sector, sectorSize);
}

bool CMFTInfo::Save(IRSData& data) const {
    // The cluster size goes into one byte in the boot sector's encoding; Restore decodes it.
    const u8 spc = CNTFSDBR::EncodeSectorsPerCluster(m_sectorsPerCluster);
    return data.WriteCurFrame(&m_sector, 8) && data.WriteCurFrame(&m_sectorsPerRecord, 1) &&
           data.WriteCurFrame(&spc, 1) && m_runs.Save(data);
}

bool CMFTInfo::Restore(IRSData& data) {
    u8 spc = 0;
    // The fields are read in the order Save writes them, and any failed read stops the restore
    // with false.
    if (!data.ReadCurFrame(&m_sector, 8) || !data.ReadCurFrame(&m_sectorsPerRecord, 1) || !data.ReadCurFrame(&spc, 1))
        return false;
    // Clusters of up to 128 sectors stand in the byte as they are (all that older files hold).
    m_sectorsPerCluster = CNTFSDBR::DecodeSectorsPerCluster(spc, 512);
    return m_runs.Restore(data);
}

bool CBitmapFileInfo::InitFromBuffer(const CNTFSFileRecord& record, i64 sector) {
    if (!record.IsValid()) return false;
    CNTFSDataRunList runs;
    i64 size = 0;
    // Unlike the other callers, this one passes 1 and takes the size back; the finding needs a
    // positive size and at least one cluster.
    if (!CNTFSFileRecordAnalyzer::AddDataRunListfromFileRecordBuffer(record, runs, 1, &size)) return false;
    if (size < 1 || runs.GetTotalClusters() < 1) return false;
    m_size = size;
    m_sector = sector;
    return true;
}

bool CFolderIndexAllocationInfo::InitFromBuffer(const u8* buf, int size, i64 sector, u32 sectorSize) {
    CNTFSFileRecord record(buf, size, 0);
    return InitFromBuffer(record, sector, sectorSize);
}

bool CFolderIndexAllocationInfo::InitFromBuffer(const CNTFSFileRecord& record, i64 sector, u32 sectorSize) {
    // Extension records are refused. The owner read from $INDEX_ROOT replaces m_directory only
    // when that attribute exists; otherwise it stays -1.
    if (!record.IsValid() || record.IsExtendFileRecord()) return false;
    const ByteReader root = record.FindAttibute(attr::kIndexRoot, 0);
    if (!root.empty()) m_directory = CNTFSFileRecordIndexRootAttribute::GetMFTFileRecordNumberfrom0x90(root);
    const ByteReader a = record.FindAttibute(attr::kIndexAllocation, 0);
    // A resident or zero-length $INDEX_ALLOCATION gives no runs to follow, so it is refused.
    if (a.empty() || CNTFSFileRecordAttribute::GetLength(a) < 1 || CNTFSFileRecordAttribute::IsResident(a)) return false;
    if (!CNTFSFileRecordDataRunsAttribute::GetDataRunList(a, m_runs)) return false;
    m_sectorsPerCluster = CNTFSFileRecordDataRunsAttribute::GetSectorsPerCluster(a, sectorSize);
    if (m_sectorsPerCluster == 0) return false;
    m_sector = sector;
    m_logSequence = record.GetLogFileSequenceNumber();
    if (record.HasXPNumberOfthisMFTRecord()) {
        m_hasNumber = 1;
        m_number = record.GetXPNumberOfthisMFTRecord();
        // When the root gave no usable owner (-1 or -2), the record's own number is taken instead.
        if (m_directory == -1 || m_directory == -2) m_directory = m_number;
    }
    // Negative numbers and record 5 are refused.
    return m_directory >= 0 && m_directory != 5;
}

i64 CFolderIndexAllocationInfo::GetFirstClusterNO() const {
    for (const CDataRun& run : m_runs.Runs()) {
        // Returns the LCN of the run that starts at VCN 0, or -1 when no run does.
        if (run.vcn == 0) return run.lcn;
    }
    return -1;
}

bool CCommonFileRecordPositionInfo::Merge(i64 sector) {
    // Records are two sectors apart. Example: first 100, count 3 → only sector 106 extends the
    // run.
    if (sector != m_first + 2 * m_count) return false;
    ++m_count;
    return true;
}

bool CCommonFileRecordPositionInfo::Save(IRSData& data) const {
    return data.WriteCurFrame(&m_first, 8) && data.WriteCurFrame(&m_count, 8);
}
bool CCommonFileRecordPositionInfo::Restore(IRSData& data) {
    return data.ReadCurFrame(&m_first, 8) && data.ReadCurFrame(&m_count, 8);
}

bool CCommonFileRecordInfo::InitFromBuffer(const CNTFSFileRecord& record, i64 sector) {
    if (!record.IsValid()) return false;
    m_directory = record.IsFolder() ? 1 : 0;
    if (record.HasXPNumberOfthisMFTRecord()) m_number = record.GetXPNumberOfthisMFTRecord();
    // The parent of the name the record is listed under first, as its properties are named.
    const CNTFSFileLinks links = CNTFSFileLinks::Of(record);
    const CNTFSFileLink* primary = links.Primary();
    // A parent below kFirstFolderRecord becomes -1; with no primary link the parent is -1 and the
    // parent sequence is 0.
    m_parent = primary && primary->parent >= CNTFSFileLinks::kFirstFolderRecord ? primary->parent : -1;
    m_parentSequence = primary ? primary->parentSequence : 0;
    // A view too short for the sequence field gives 0.
    m_sequence = record.View().Le16(record::kSequence).value_or(0);
    m_inUse = record.IsinUse();
    m_sector = sector;
    return true;
}

bool CCommonFileRecordInfo::InitFromBuffer(const u8* buf, int size, i64 sector) {
    CNTFSFileRecord record(buf, size, 0);
    return InitFromBuffer(record, sector);
}

void CValidFileRecordSectors::Add(i64 sector) {
    if (!m_runs.empty()) {
        Run& last = m_runs.back();
        // Example with step 2 and a last run {100, 3}: next is 106, so 106 raises the count to 4,
        // 104 or a duplicate is dropped, and 110 starts a new run.
        const i64 next = last.first + last.count * m_step;
        if (sector == next) {
            ++last.count;
            return;
        }
        if (sector < next) return;
    }
    // Negative sectors are dropped, and so is any new run once kMaxRuns runs exist.
    if (sector >= 0 && m_runs.size() < kMaxRuns) m_runs.push_back({sector, 1});
}

bool CValidFileRecordSectors::Contains(i64 sector) const {
    // upper_bound finds the first run that starts after sector, so only the run before it can hold
    // sector.
    auto after = std::upper_bound(m_runs.begin(), m_runs.end(), sector,
                                  [](i64 s, const Run& run) { return s < run.first; });
    if (after == m_runs.begin()) return false;
    const Run& run = *std::prev(after);
    const i64 d = sector - run.first;
    // Example with step 2 and a run {100, 4}: 104 holds (d = 4, 4 / 2 = 2 < 4), while 108 and 103
    // do not.
    return d % m_step == 0 && d / m_step < run.count;
}
