/*
 * Recovers files from an NTFS volume that begins at the device's first sector. It reads the boot
 * sector (or its backup), finds the master file table's runs from the table's own record, from its
 * mirror or from a scan of consecutive FILE records, then reads the table in batches and turns
 * each record into a file node for the builder. Per-scan maps (record sequence states, folder
 * parents, the below-$Extend cache) let a parent reference be checked against the record it names,
 * and records not reached yet are read on demand. Records with a damaged magic, and live files
 * placed in no folder, are set aside and matched afterwards against the folders' index entries.
 * Deleted files with clusters are held back until every live file's clusters are known.
 * QuickSearchFiles sets the device, sector size and cluster size that every other method reads, so
 * it must run first.
 */
#include "engine/NTFSSearch/NTFSQuickSearch.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/Common/IProgress.h"
#include "engine/Common/ResultCode.h"
#include "engine/NTFSLib/NTFSFileLinks.h"
#include "engine/NTFSLib/NTFSFileNode.h"
#include "engine/NTFSLib/NTFSFilePropertiesBuilder.h"
#include "engine/NTFSLib/NTFSFileRecord.h"
#include "engine/NTFSLib/NTFSFindings.h"
#include "engine/NTFSLib/NTFSIndexRecord.h"
#include "engine/NTFSLib/NTFSLayout.h"
#include "engine/NTFSLib/NTFSMultiFileRecord.h"
#include "engine/NTFSLib/NTFSRecordAnalyzer.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

using namespace ntfs;

namespace {

// Upper bound for one read of the table's own record: count sectors times the sector size must
// fit, so a 4096-byte record on 512-byte sectors (8 sectors) passes easily.
constexpr size_t kMFTRecordBuffer = 64 * 1024;

// Progress goes nowhere without a sink; code is carried as the signed field of the progress
// record.
void Send(IProgress* progress, u32 status, u64 total, u64 current, u64 code = 0) {
    if (!progress) return;
    _PROGRESS_INFO record = MakeProgressInfo(status, total, current, i64(code));
    progress->UpdateProgress(&record);
}

// Drops the entries naming record 0 (the master file table's own record).
void RemoveMainMFTFileRecordInfofromList(CExtendFileRecordInfoList& list) {
    // An attribute list also names the base record itself; dropping it keeps the table's record
    // from being read again as its own extension.
    std::erase_if(list, [](const CAttributeListExtendFileRecordInfo& e) { return e.number == 0; });
}

}  // namespace

CNTFSQuickSearch::CNTFSQuickSearch() = default;

// Nodes held back as deleted own their properties until CreateFileNode takes them, so any left
// here are freed.
CNTFSQuickSearch::~CNTFSQuickSearch() {
    for (const DeletedNode& d : m_deletedNodes) delete d.properties;
}

// The only partition reported is the one QuickSearchFiles describes, covering the whole device
// from sector 0.
int CNTFSQuickSearch::GetSearchedPartitionInfo(CSearchedPartitionInfo** out, int capacity) {
    return CopySearchedPartitionInfo(m_records, out, capacity);
}

// The progress sink sees a code only when it marks a failure; the caller gets the code unchanged
// either way.
u64 CNTFSQuickSearch::Finish(u64 code) {
    Send(m_progress, PROGRESS_FINISHED, 100, 100, result::IsFailure(code) ? code : 0);
    return code;
}

// The boot sector is read into a 4096-byte buffer whatever the device's sector size, which
// QuickSearchFiles caps at 4096. A device whose bound is 1 or less, or a sector past the bound, is
// refused before any read.
bool CNTFSQuickSearch::ReadDBR(IStorageDevice* device, i64 sector, i64 totalSectors, CNTFSDBR& dbr) {
    if (!device || totalSectors <= 1 || sector < 0 || sector > totalSectors) return false;
    std::vector<u8> buffer(CNTFSDBR::kMaxSectorSize, 0);
    if (!device->ReadSector(buffer.data(), sector, 1)) return false;
    return dbr.InitFromBuffer(buffer.data());
}

// Both device and progress are required; a missing one still sends a finished report, as
// m_progress is set before the check.
u64 CNTFSQuickSearch::QuickSearchFiles(IStorageDevice* device, IProgress* progress) {
    m_progress = progress;
    // The partition record is built before any check, so even a failed search reports one NTFS
    // partition starting at sector 0 and spanning the whole device.
    if (!device || !progress) return Finish(ntfsquick::kBadArgument);
    m_device = device;
    m_sectorSize = device->GetSectorSize();
    m_partition = std::make_unique<CSearchedPartitionInfo>(m_sectorSize);
    m_partition->m_fileSystemType = FILE_SYSTEM_NTFS;
    m_partition->m_partitionStartSector = 0;
    m_partition->m_cluster0Sector = 0;
    m_partition->m_sectorsPerCluster = 1;
    // A negative device size from the device is clamped to 0 rather than wrapped into a huge
    // unsigned count.
    m_partition->SetTotalSectors(u64(std::max<i64>(device->GetTotalSectors(), 0)));
    m_records = {m_partition.get()};

    // Boot buffers are 4096 bytes: larger sectors are refused before anything is read.
    if (m_sectorSize < 512 || m_sectorSize > CNTFSDBR::kMaxSectorSize || m_sectorSize % 512 != 0)
        return Finish(ntfsquick::kNotNTFS);
    // A boot sector failing a check is read through its backup at the volume's end.
    if (!ReadDBR(device, 0, device->GetTotalSectors() - 1, m_dbr) && !m_dbr.InitFromBackup(device, 0))
        return Finish(ntfsquick::kNotNTFS);
    // A zero record size or cluster size would divide by zero in the record and cluster arithmetic
    // further on.
    m_recordSize = m_dbr.GetFileRecordSizeByByte();
    if (m_recordSize == 0 || m_dbr.GetSectorsperCluster() == 0) return Finish(ntfsquick::kNotNTFS);
    // Clusters in the device's sectors: a volume of 4096-byte sectors may lie in a 512-byte image.
    m_sectorsPerCluster = m_dbr.GetDeviceSectorsPerCluster(m_sectorSize);
    m_partition->m_sectorsPerCluster = m_sectorsPerCluster;

    // The runs found here drive every later lookup of a record by number, so a scan cannot start
    // without them.
    CNTFSDataRunList runs;
    if (!GetMFTInfo(runs)) return Finish(ntfsquick::kNoMFTRecord);
    if (m_builder) m_builder->AddSearcherInfo(SEARCHER_NTFS, 5);
    // The log is analysed before the table is read, so BuildFileNodeFromBuffer can ask it about
    // deleted files of zero size.
    if (m_log.Init(device, &runs, m_sectorsPerCluster)) m_log.Analyzer();
    m_recordStates.clear();
    m_deletedNodes.clear();
    m_liveClusters.Clear();
    m_folderParents.clear();
    m_belowSystem.clear();
    // The per-scan maps are emptied before the scan and released right after it, so a second
    // search starts clean and large maps do not outlive the scan.
    const u64 code = BuildFileNodeFromMFTFileRecord(runs);
    m_recordStates = {};
    m_folderParents = {};
    m_belowSystem = {};
    m_log.Reset();
    return code;
}

// Runs past the volume's end are dropped and the run that crosses it is shortened. The kept total
// never exceeds the volume's cluster count: with 1000 clusters, a run at cluster 990 of length 20
// keeps 10. The first run that starts outside the volume ends the list, so later runs are lost
// even if they would fit.
void CNTFSQuickSearch::BoundRunsByVolume(CNTFSDataRunList& runs) const {
    const i64 volumeClusters = m_device->GetTotalSectors() / std::max<i64>(m_sectorsPerCluster, 1);
    CNTFSDataRunList bounded;
    i64 kept = 0;
    for (CDataRun run : runs.Runs()) {
        if (run.lcn < 0 || run.lcn >= volumeClusters || kept >= volumeClusters) break;
        run.length = std::min(run.length, volumeClusters - run.lcn);
        run.length = std::min(run.length, volumeClusters - kept);
        kept += run.length;
        bounded.AddRun(run);
    }
    runs = bounded;
}

// The table's own record and the mirror are located from the boot sector's cluster numbers,
// counted from cluster 0 at sector 0.
bool CNTFSQuickSearch::GetMFTInfo(CNTFSDataRunList& runs) {
    const i64 mft = GetClusterStartSector(m_dbr.GetMFTStartCluster(), 0, m_sectorsPerCluster);
    const i64 mirror = GetClusterStartSector(m_dbr.GetMFTMirrorStartCluster(), 0, m_sectorsPerCluster);
    // Record size over sector size gives sectors per record, at least 1: a 1024-byte record on
    // 4096-byte sectors still reads one whole sector.
    const u32 count = std::max<u32>(1, m_recordSize / m_sectorSize);
    // The mirror's record is read as size / 512 sectors.
    const u32 mirrorCount = std::max<u32>(1, m_recordSize / 512);
    // The table's own record, else the copy $MFTMirr keeps: first one that holds whole, then one whose
    // runs are cut at the volume's end (a volume image cut short).
    for (const TableCheck check : {TableCheck::kWhole, TableCheck::kCutAtVolumeEnd}) {
        // Each attempt starts from an empty list, so runs from a rejected record never leak into
        // the next attempt.
        runs.ClearDataRunList();
        if (mft >= 0 && ReadMFTInfoFromFileRecord(mft, count, runs, check)) return true;
        runs.ClearDataRunList();
        if (mirror >= 0 && ReadMFTInfoFromFileRecord(mirror, mirrorCount, runs, check)) return true;
    }
    // Neither record tells where the table lies: the FILE records found one after another where the
    // boot sector places it.
    runs.ClearDataRunList();
    // The scan is a last resort and needs the table's start to lie on the device.
    return mft >= 0 && GetMFTInfoFromRecordsInSequence(mft, runs);
}

// Every run must lie wholly inside the volume with a positive length, and an empty list fails. The
// subtraction form of the end check cannot overflow where lcn plus length could.
bool CNTFSQuickSearch::RunsInsideVolume(const CNTFSDataRunList& runs) const {
    const i64 volumeClusters = m_device->GetTotalSectors() / std::max<i64>(m_sectorsPerCluster, 1);
    for (const CDataRun& run : runs.Runs()) {
        if (run.lcn < 0 || run.length <= 0 || run.lcn >= volumeClusters || run.length > volumeClusters - run.lcn)
            return false;
    }
    return !runs.IsEmpty();
}

// Only the first unnamed, non-resident $DATA instance whose first VCN is 0 is judged. A first VCN
// that cannot be read counts as nonzero and is skipped, and running out of instances fails the
// check. The data must be non-empty, within its allocation, and the allocation must fit the
// clusters the runs hold.
bool CNTFSQuickSearch::TableSizesHold(const CNTFSFileRecord& record, const CNTFSDataRunList& runs) const {
    using Attribute = CNTFSFileRecordAttribute;
    for (u32 n = 0;; ++n) {
        const ByteReader a = record.FindAttibute(attr::kData, n);
        if (a.empty()) return false;
        if (Attribute::IsNamed(a) || Attribute::IsResident(a) || a.Le64(attr::kFirstVcn).value_or(1) != 0) continue;
        const i64 allocated = Attribute::GetAllocSizeofAttribute(a);
        const i64 real = Attribute::GetRealSizeOfAttribute(a);
        const i64 clusterBytes = i64(m_sectorsPerCluster) * m_sectorSize;
        i64 held = 0;
        // An overflowing byte count fails the check rather than wrapping into a value small enough
        // to pass.
        if (__builtin_mul_overflow(runs.GetTotalClusters(), clusterBytes, &held)) return false;
        return real > 0 && real <= allocated && allocated <= held;
    }
}

bool CNTFSQuickSearch::ReadMFTInfoFromFileRecord(i64 sector, u32 count, CNTFSDataRunList& runs, TableCheck check) {
    // Both the buffer bound and the device end are checked before reading, so a record near the
    // last sector is refused instead of read short.
    if (u64(count) * m_sectorSize > kMFTRecordBuffer) return false;
    if (sector + i64(count) > m_device->GetTotalSectors()) return false;
    std::vector<u8> buffer(kMFTRecordBuffer, 0);
    if (!m_device->ReadSector(buffer.data(), sector, count)) return false;
    // The record is wrapped at no less than the size the record code handles, even when fewer
    // sectors were read; the rest of the buffer is zeros.
    const int size = int(std::max<u32>(count * m_sectorSize, record::kHandledSize));
    // The attribute list is read from a protected copy; the wrapped buffer loses its protection.
    std::vector<u8> copy(buffer.begin(), buffer.begin() + size);
    // Wrapping the buffer applies the record's protection in place, which is why the copy is taken
    // first.
    CNTFSFileRecord record(buffer.data(), size, 0);
    // The record must pass both the generic checks and the checks for the $MFT metadata record.
    if (!record.IsValid() || !CMetaFileRecordTypeAnalyzer::IsValidMetaFileRecord(record, FILE_NAME_MFT)) return false;
    runs.ClearDataRunList();
    // The runs alone: the cluster size is the boot sector's (one guessed from the sizes in $DATA would
    // not fit clusters above 64 KiB).
    CNTFSFileRecordAnalyzer::AddDataRunListfromFileRecordBuffer(record, runs, 0, nullptr);
    // Runs kept in extension records are added only when the base record has an attribute list,
    // and they are parsed from the untouched copy.
    if (CNTFSFileRecord::HasAttributeList(record.GetBuffer(), record.GetSize())) AddExtensionRuns(copy, size, runs);
    // The table's first cluster holds this very record (or the one it copies): a record whose runs
    // begin elsewhere is damaged, and reading there would take other data for the table.
    if (runs.GetLCN(0) != m_dbr.GetMFTStartCluster()) return false;
    // The strict pass demands runs inside the volume and consistent $DATA sizes. The lenient pass
    // only cuts the runs at the volume's end, and succeeds if any run is left.
    if (check == TableCheck::kWhole) return RunsInsideVolume(runs) && TableSizesHold(record, runs);
    BoundRunsByVolume(runs);
    return !runs.IsEmpty();
}

// Each extension record is found through the runs gathered so far, so an extension whose slot is
// described only by a later extension cannot be reached.
void CNTFSQuickSearch::AddExtensionRuns(std::vector<u8>& copy, int size, CNTFSDataRunList& runs) {
    auto list = GetExtendFileRecordInfoList(copy.data(), u32(size), 0, m_sectorsPerCluster, *m_device);
    // A cast of record size over sector size, at least 1; with 1024-byte records on 512-byte
    // sectors it is 2.
    const u8 spr = u8(std::max<u32>(1, m_recordSize / m_sectorSize));
    if (list) {
        RemoveMainMFTFileRecordInfofromList(*list);
        std::vector<u8> ext(4096, 0);
        for (const CAttributeListExtendFileRecordInfo& e : *list) {
            const i64 at = GetFileRecordStartSectorfromMFTNumber(e.number, m_sectorsPerCluster, 0, &runs, spr);
            // 4096 bytes are read per extension: 8 sectors of 512 bytes, or 1 of 4096.
            const i64 sectors = std::max<i64>(1, 4096 / m_sectorSize);
            // An extension whose slot falls outside the device, or whose read fails, is skipped
            // while the others are still read.
            if (at < 0 || at + sectors > m_device->GetTotalSectors()) continue;
            std::fill(ext.begin(), ext.end(), 0);
            if (!m_device->ReadSector(ext.data(), at, sectors)) continue;
            // The bytes handed to the parser are one record's worth, capped at 4096 and raised to
            // at least 1024. With 512-byte sectors and spr 2 that is 1024; with 4096-byte sectors
            // and 1024-byte records (spr 1) it is 4096.
            const int length = int(std::min<u32>(m_sectorSize * spr, 4096));
            CNTFSFileRecordAnalyzer::AddDataRunListfromFileRecordBuffer(ext.data(), std::max(length, 1024), runs, 0, nullptr);
        }
    }
    // Runs from extensions arrive in list order, not table order, and are sorted even when no list
    // was read.
    runs.Sort();
}

// The table's size is estimated from the last slot holding a FILE record, stopping once more than
// kSequenceGap slots in a row hold none. The table is taken as one contiguous run from the boot
// sector's start cluster.
bool CNTFSQuickSearch::GetMFTInfoFromRecordsInSequence(i64 first, CNTFSDataRunList& runs) {
    const u32 s = m_sectorSize;
    const u32 perRecord = std::max<u32>(1, m_recordSize / s);
    const i64 total = m_device->GetTotalSectors();
    std::vector<u8> buffer(size_t(ntfsquick::kBatchSectors) * s, 0);
    i64 records = 0;  // slots up to the last FILE record taken
    i64 missing = 0;  // slots without a record since
    for (i64 at = first; at < total && missing <= kSequenceGap;) {
        // Each read covers whole records only: with 7 sectors left and 2 per record, 6 are read.
        // Fewer sectors left than one record gives 0 and ends the scan.
        const u32 piece = u32(std::min<i64>(ntfsquick::kBatchSectors, total - at) / perRecord * perRecord);
        if (piece == 0 || !m_device->ReadSector(buffer.data(), at, piece)) break;
        for (u32 k = 0; k < piece && missing <= kSequenceGap; k += perRecord) {
            // Slots count from the table's start across batches, so a slot's index is the record
            // number it should hold.
            const i64 slot = (at - first + k) / perRecord;
            const ByteReader header(buffer.data() + size_t(k) * s, size_t(perRecord) * s);
            // A record of another place (its own number says so) is no slot of this table.
            const bool numbered = CNTFSFileRecord::HasXPNumber(header.data(), int(header.size()));
            // Records without their own number are taken on the magic alone.
            const bool taken = header.Equals(record::kMagic, "FILE") &&
                               (!numbered || CNTFSFileRecord::XPNumber(header.data(), int(header.size())) == u64(slot));
            if (taken) {
                // Only the last taken slot sets the size; the gaps before it stay inside the
                // estimate.
                records = slot + 1;
                missing = 0;
            } else {
                ++missing;
            }
        }
        at += piece;
    }
    if (records == 0) return false;
    const i64 clusterBytes = i64(m_sectorsPerCluster) * s;
    // Rounded up to whole clusters: 100 records of 1024 bytes in 4096-byte clusters give 102400 /
    // 4096 = 25 clusters.
    const i64 clusters = (records * m_recordSize + clusterBytes - 1) / clusterBytes;
    runs.ClearDataRunList();
    runs.AddRun({m_dbr.GetMFTStartCluster(), 0, clusters});
    BoundRunsByVolume(runs);
    return !runs.IsEmpty();
}

// The table's runs are read in order into one batch buffer, so a batch can hold the end of one run
// and the start of the next. The table sector count already processed tells each record its
// number. The method returns 0 even when the user stops it.
u64 CNTFSQuickSearch::BuildFileNodeFromMFTFileRecord(const CNTFSDataRunList& runs) {
    const u32 s = m_sectorSize;
    std::vector<u8> buffer(size_t(ntfsquick::kBatchSectors) * s, 0);
    // Device sector of each buffered sector, or -1 where the read failed, so records from failed
    // reads are skipped.
    std::vector<i64> numbers(ntfsquick::kBatchSectors, -1);
    u64 total = 0;
    // The total progress range is every sector the runs cover, in device sectors.
    for (const CDataRun& run : runs.Runs()) total += u64(run.length) * m_sectorsPerCluster;
    Send(m_progress, PROGRESS_RUNNING, total, 0);
    u64 done = 0;       // table sectors processed
    u32 filled = 0;     // sectors in the buffer
    bool stopped = false;
    // Analyses the filled part of the buffer, then moves the table offset past it and resets the
    // sector map for the next batch.
    auto flush = [&] {
        if (filled == 0) return;
        BuildFileNodeFromBuffer(buffer.data(), filled, done, runs, numbers);
        done += filled;
        filled = 0;
        std::fill(numbers.begin(), numbers.end(), -1);
        Send(m_progress, PROGRESS_RUNNING, total, done);
    };
    for (const CDataRun& run : runs.Runs()) {
        // Cancellation is checked before each run and before each read, and it skips the final
        // flush and the set-aside matching.
        if (m_progress && !m_progress->Continued()) {
            stopped = true;
            break;
        }
        const i64 first = GetClusterStartSector(run.lcn, 0, m_sectorsPerCluster);
        const i64 sectors = run.length * m_sectorsPerCluster;
        for (i64 offset = 0; offset < sectors && !stopped;) {
            if (m_progress && !m_progress->Continued()) {
                stopped = true;
                break;
            }
            // A read stops where the buffer fills or the run ends, whichever comes first.
            const u32 piece = u32(std::min<i64>(ntfsquick::kBatchSectors - filled, sectors - offset));
            u8* at = buffer.data() + size_t(filled) * s;
            // A start sector below 0 from a bad run is treated like a failed read.
            if (first >= 0 && m_device->ReadSector(at, first + offset, piece)) {
                for (u32 i = 0; i < piece; ++i) numbers[filled + i] = first + offset + i;
            } else {
                // A failed read is not analysed: its sectors stay zeros, which no record passes.
                std::memset(at, 0, size_t(piece) * s);
            }
            filled += piece;
            offset += piece;
            if (filled == ntfsquick::kBatchSectors) flush();
        }
        if (stopped) break;
    }
    // The last, partly filled batch is analysed only if the user has not stopped the search
    // meanwhile.
    if (!stopped && (!m_progress || m_progress->Continued())) flush();
    // Set-aside records can be matched only after the whole table is read, when every folder's
    // record number is known.
    if (!stopped && (!m_unmarked.empty() || !m_misplaced.empty())) BuildSetAsideRecords(runs);
    // The files no index names stay among the lost files.
    for (auto& [number, m] : m_misplaced) CreateFileNode(number, -1, m.properties.release());
    m_unmarked.clear();
    m_misplaced.clear();
    // Deleted files are added last, once every live file's clusters have been counted.
    AddDeletedNodes();
    if (m_builder) {
        m_builder->SetPartitonDevice(m_partition.get(), m_device);
        m_builder->FlashBuild(SEARCHER_NTFS);
    }
    Send(m_progress, PROGRESS_FINISHED, total, total);
    return 0;
}

// first is the table sector index of the buffer's start; records are numbered by their byte offset
// in the table, not on the device.
void CNTFSQuickSearch::BuildFileNodeFromBuffer(u8* buffer, u32 sectorCount, u64 first, const CNTFSDataRunList& runs,
                                               const std::vector<i64>& numbers) {
    const u32 s = m_sectorSize;
    const u64 bytes = u64(sectorCount) * s;
    const u64 firstByte = first * s;
    const u8 spr = u8(std::max<u32>(1, m_recordSize / s));
    // Records are taken at record-size steps, whatever the sector size, starting at a record boundary.
    u64 at = (m_recordSize - firstByte % m_recordSize) % m_recordSize;
    for (; at < bytes; at += m_recordSize) {
        const u32 length = u32(std::min<u64>(m_recordSize, bytes - at));
        // A piece shorter than the handled size cannot be parsed, and every later piece in the
        // batch is shorter still.
        if (length < record::kHandledSize) break;
        const i64 sector = numbers[size_t(at / s)];
        // A sector whose read failed holds zeros and is passed over.
        if (sector < 0) continue;
        const i64 number = i64((firstByte + at) / m_recordSize);
        u8* rec = buffer + at;
        // Validated and unprotected once; every reader below works on the wrapped record.
        CNTFSFileRecord record(rec, int(length), 0);
        if (!record.IsValid()) {
            // An invalid record may be a sound record whose magic alone is damaged; it is kept for
            // matching against index entries later.
            NoteUnmarkedRecord(rec, length, number, sector);
            continue;
        }
        // Every valid record's sequence and use, for the references of the records after it.
        if (number >= 0 && u64(number) < kMaxRecordStates) {
            // States are kept only below kMaxRecordStates, so a huge record number cannot grow the
            // vector without bound.
            if (m_recordStates.size() <= size_t(number)) m_recordStates.resize(size_t(number) + 1, 0);
            // The low 16 bits hold the record's sequence, with kSeen and kStateInUse above them;
            // ParentReferenceHolds reads this layout back.
            m_recordStates[size_t(number)] = kSeen | (record.IsinUse() ? kStateInUse : 0) |
                                             record.View().Le16(record::kSequence).value_or(0);
        }
        // Extension records carry no file of their own; their attributes reach the file through
        // its base record's list.
        if (record.IsExtendFileRecord()) continue;
        // A metadata record number is skipped only when its content validates as that metadata
        // record; otherwise it is treated as a user file.
        if (CIsMetaFileRecord::IsMetaFileRecord(number) && CMetaFileRecordTypeAnalyzer::IsValidMetaFileRecord(record))
            continue;

        CCommonFileRecordInfo info;
        if (!info.InitFromBuffer(record, sector)) continue;
        info.SetMFTFileRecordNumber(number);
        std::unique_ptr<CExtendFileRecordInfoList> extensions;
        // Attributes kept in extension records are gathered for records whose base has an
        // attribute list.
        if (CNTFSFileRecord::HasAttributeList(record.GetBuffer(), int(length)))
            extensions = InitExtendFileRecord(record.GetBuffer(), length, sector, m_sectorsPerCluster, 0, *m_device,
                                              &runs, spr);
        CNTFSMultiFileRecord multi(record, sector, m_device, extensions.get());
        i64 parent = -1;
        // Filled by BuildFileProperties with the file's names other than the primary one.
        m_otherNames.clear();
        CNTFSFileProperties* properties = CNTFSFilePropertiesBuilder::BuildFileProperties(
            sector, multi, i64(m_sectorsPerCluster) * s, &parent, &m_otherNames);
        // The parent from the properties is used only where the record's info gives none.
        if (info.GetFileRecordNumberofParentDirectory() == -1 && parent != -1) info.SetFileRecordNumberofParentDirectory(parent);
        // A reference to a record that now holds something else names no parent: the file is lost.
        const bool stale = !ParentReferenceHolds(info, runs);
        if (stale) info.SetFileRecordNumberofParentDirectory(-1);
        const i64 parentNumber = info.GetFileRecordNumberofParentDirectory();
        // Every folder's parent is noted, even one later dropped as a system folder, so walks up
        // the tree avoid reading the record again.
        if (record.IsFolder() && number >= 0) m_folderParents[number] = parentNumber;
        // What lies below $Extend ($RmMetadata/$TxfLog and its files) is the file system's, not the user's.
        if (IsBelowSystemRecord(parentNumber, runs)) {
            // Nodes below a system folder are not created, and their properties are freed here, as
            // nothing else owns them.
            delete properties;
            continue;
        }
        if (properties) {
            const bool folder = record.IsFolder();
            // Bit 0 of the state marks a deleted file. A deleted, non-folder file of size zero may
            // have its record details replaced from the analysed log.
            if (!folder && properties->GetFileSize() == 0 && (properties->GetState() & 1) && m_log.IsDone())
                m_log.ReplaceFileRecordInfo(multi.GetMainRecord().data(), *properties, number, extensions.get());
            CNTFSFilePropertiesBuilder::AdjustFileSizeAccordinttoDataRunsWhenFileSizeLessThanZero(properties,
                                                                                                  m_sectorsPerCluster);
            properties->SetExtendFileRecordInfoList(std::move(extensions));
        }
        // The file under its other names: their properties taken before the node takes the primary's.
        m_otherNodes.clear();
        // The other names are cloned before the primary properties are handed to a node, as
        // CreateFileNode may pass them on or free them.
        if (properties) OtherNameNodes(info, *properties, runs);
        // A user's live file whose record places it in no folder (not a folder reference gone stale: a
        // deleted file's entry is gone) waits for the folders' indexes (a folder of the table may name it
        // after this batch).
        if (properties && parentNumber == -1 && !stale && record.IsinUse() &&
            number >= CNTFSFileLinks::kFirstUserRecord && m_misplaced.size() < kMaxUnmarked &&
            !m_misplaced.count(number)) {
            // The held record's sequence and its in-use flag are kept, so an index entry can be
            // checked against them later.
            m_misplaced[number] = {record.View().Le16(record::kSequence).value_or(0), true,
                                   std::unique_ptr<CNTFSFileProperties>(properties)};
        } else {
            CreateFileNode(number, parentNumber, properties);
        }
        // The other names become separate nodes under the same record number, each in its own
        // folder.
        for (auto& [otherParent, otherProperties] : m_otherNodes) CreateFileNode(number, otherParent, otherProperties);
    }
}

// Records that already carry the FILE magic are not noted: their damage lies elsewhere. A cap
// keeps the map bounded.
void CNTFSQuickSearch::NoteUnmarkedRecord(const u8* bytes, u32 length, i64 number, i64 sector) {
    if (number < 0 || m_unmarked.size() >= kMaxUnmarked || ByteReader(bytes, length).Equals(record::kMagic, "FILE")) return;
    std::vector<u8> copy(bytes, bytes + length);
    // The kept copy has its magic patched, so the record code can parse it when an index entry
    // names it.
    std::memcpy(copy.data() + record::kMagic, "FILE", 4);
    const CNTFSFileRecord restored(copy.data(), int(length), 1);
    if (!restored.IsValid() || restored.IsExtendFileRecord()) return;
    // A second copy goes through the record code's own restoration; the record counts as sound
    // only if that succeeds and any number it carries matches its slot.
    std::vector<u8> strict(bytes, bytes + length);
    const bool sound = CNTFSFileRecord::RestoreUnmarkedRecord(strict.data(), int(length)) &&
                       (!CNTFSFileRecord::HasXPNumber(strict.data(), int(length)) ||
                        i64(CNTFSFileRecord::XPNumber(strict.data(), int(length))) == number);
    m_unmarked[number] = {sector, std::move(copy), sound};
}

// Index entries of the root (record 5) and of every folder seen are searched for the set-aside
// record numbers. The first folder naming a record wins, and the search stops once all are found.
void CNTFSQuickSearch::BuildSetAsideRecords(const CNTFSDataRunList& runs) {
    // record number -> (folder, the entry's key as $FILE_NAME)
    std::map<i64, std::pair<i64, std::vector<u8>>> found;
    const size_t wanted = m_unmarked.size() + m_misplaced.size();
    const u32 perRecord = std::max<u32>(1, m_recordSize / m_sectorSize);
    const i64 total = m_device->GetTotalSectors();
    // The root is always searched, even if its record was never seen as a folder.
    std::vector<i64> folders{5};
    for (const auto& [number, parent] : m_folderParents) folders.push_back(number);
    std::sort(folders.begin(), folders.end());
    // The root may also appear among the folders seen; it is searched only once.
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const i64 folder : folders) {
        if (found.size() == wanted) break;
        const i64 sector = GetFileRecordStartSectorfromMFTNumber(folder, m_sectorsPerCluster, 0, &runs, u8(perRecord));
        std::vector<u8> bytes(size_t(perRecord) * m_sectorSize, 0);
        // A folder whose record lies off the device or cannot be read is skipped.
        if (sector < 0 || sector > total - i64(perRecord) || !m_device->ReadSector(bytes.data(), sector, perRecord)) continue;
        const CNTFSFileRecord record(bytes.data(), int(std::min<size_t>(m_recordSize, bytes.size())), 0);
        VisitFolderIndexEntries(
            record, *m_device, 0, m_sectorsPerCluster, kMaxUnmarked, [&](u64 reference, std::vector<u8>&& fileName) {
                // An index entry's reference holds the record number in its low bits and the
                // sequence in its top bits.
                const i64 number = i64(reference & record::kReferenceMask);
                const u16 sequence = u16(reference >> record::kReferenceSequenceShift);
                if (found.count(number)) return;
                // The entry names the record as it is now: the same sequence, or (the record freed
                // since) the next one.
                if (const auto it = m_unmarked.find(number); it != m_unmarked.end()) {
                    const ByteReader r(it->second.bytes.data(), it->second.bytes.size());
                    // A damaged record is matched only by the exact sequence it holds.
                    if (sequence == r.Le16(record::kSequence).value_or(0))
                        found[number] = {folder, std::move(fileName)};
                } else if (const auto m = m_misplaced.find(number);
                           m != m_misplaced.end() && sequence != 0 &&
                           CCommonFileRecordInfo::ReferenceHolds(sequence, m->second.sequence, m->second.inUse)) {
                    found[number] = {folder, std::move(fileName)};
                }
            });
    }
    const i64 bytesPerCluster = i64(m_sectorsPerCluster) * m_sectorSize;
    for (auto& [number, named] : found) {
        const CNTFSName name = CNTFSFilePropertiesBuilder::NameOf(ByteReader(named.second.data(), named.second.size()));
        if (auto m = m_misplaced.find(number); m != m_misplaced.end()) {
            // Under the entry's name: its key copies the $FILE_NAME whose type, parent or name is damaged.
            CNTFSFileProperties* listed = m->second.properties->CloneWithName(CNTFSName(name));
            if (!listed) continue;
            // The original properties are freed here; only the clone goes on to the node.
            m->second.properties.reset();
            m_misplaced.erase(m);
            CreateFileNode(number, named.first, listed);
            continue;
        }
        UnmarkedRecord& r = m_unmarked[number];
        // The patched copy is parsed without extensions: its attribute list is not followed.
        CNTFSMultiFileRecord multi(r.bytes.data(), u32(r.bytes.size()), r.sector, m_device, nullptr);
        i64 parent = -1;
        std::unique_ptr<CNTFSFileProperties> properties(
            CNTFSFilePropertiesBuilder::BuildFileProperties(r.sector, multi, bytesPerCluster, &parent, nullptr));
        if (!properties) continue;
        // A failed clone leaves CreateFileNode a null pointer, which adds nothing.
        CreateFileNode(number, named.first, properties->CloneWithName(CNTFSName(name)));
    }
    // A slot of the table that is a sound record but for its magic, named by no index (a deleted file):
    // under its own name and folder.
    for (auto& [number, r] : m_unmarked) {
        // Only records passing the stricter restoration are added without an index entry; merely
        // patched ones need an index match.
        if (!r.sound || found.count(number)) continue;
        const CNTFSFileRecord record(r.bytes.data(), int(r.bytes.size()), 0);
        CCommonFileRecordInfo info;
        if (!record.IsValid() || !info.InitFromBuffer(record, r.sector)) continue;
        info.SetMFTFileRecordNumber(number);
        CNTFSMultiFileRecord multi(record, r.sector, m_device, nullptr);
        i64 parent = -1;
        std::unique_ptr<CNTFSFileProperties> properties(
            CNTFSFilePropertiesBuilder::BuildFileProperties(r.sector, multi, bytesPerCluster, &parent, nullptr));
        if (!properties) continue;
        if (info.GetFileRecordNumberofParentDirectory() == -1 && parent != -1)
            info.SetFileRecordNumberofParentDirectory(parent);
        // A stale parent reference makes the file parentless, as it does for records found valid
        // in the table.
        if (!ParentReferenceHolds(info, runs)) info.SetFileRecordNumberofParentDirectory(-1);
        const i64 folder = info.GetFileRecordNumberofParentDirectory();
        if (IsBelowSystemRecord(folder, runs)) continue;
        CreateFileNode(number, folder, properties.release());
    }
}

// m_otherNames is consumed: each name is moved into its clone.
void CNTFSQuickSearch::OtherNameNodes(const CCommonFileRecordInfo& info, CNTFSFileProperties& primary,
                                      const CNTFSDataRunList& runs) {
    for (CNTFSOtherName& other : m_otherNames) {
        // A name in a folder that no longer holds it, or below $Extend, is not listed: the file is
        // listed under its primary name all the same.
        CCommonFileRecordInfo named = info;
        // The copy carries the other name's parent and sequence, so the same staleness check
        // applies to it.
        named.SetOtherNameParent(other.parent, other.parentSequence);
        if (!ParentReferenceHolds(named, runs) || IsBelowSystemRecord(other.parent, runs)) continue;
        if (CNTFSFileProperties* properties = primary.CloneWithName(std::move(other.name)))
            m_otherNodes.emplace_back(other.parent, properties);
    }
}

// Unknown outcomes count as holding: no parent, no sequence to compare, a record off the device,
// an unreadable one, or one without the FILE magic.
bool CNTFSQuickSearch::ParentReferenceHolds(const CCommonFileRecordInfo& info, const CNTFSDataRunList& runs) {
    const i64 parent = info.GetFileRecordNumberofParentDirectory();
    if (parent < 0 || info.GetParentSequence() == 0) return true;
    // The stored state is used only when the parent's record was seen; otherwise the record is
    // read now.
    u32 state = size_t(parent) < m_recordStates.size() ? m_recordStates[size_t(parent)] : 0;
    if (!(state & kSeen)) {
        // Not read yet (a folder numbered after its file): its header, through the table's runs.
        const u8 perRecord = u8(std::max<u32>(1, m_recordSize / m_sectorSize));
        const i64 sector = GetFileRecordStartSectorfromMFTNumber(parent, m_sectorsPerCluster, 0, &runs, perRecord);
        // One sector is enough: the magic, flags and sequence lie in the record's header.
        std::vector<u8> bytes(m_sectorSize, 0);
        if (sector < 0 || sector >= m_device->GetTotalSectors() || !m_device->ReadSector(bytes.data(), sector, 1))
            return true;
        const ByteReader header(bytes.data(), bytes.size());
        if (!header.Equals(record::kMagic, "FILE")) return true;
        state = kSeen | ((header.Le16(record::kFlags).value_or(0) & record::kInUse) ? kStateInUse : 0) |
                header.Le16(record::kSequence).value_or(0);
    }
    // The low 16 bits are the stored sequence; the in-use bit says whether the record still holds
    // a file.
    return CCommonFileRecordInfo::ReferenceHolds(info.GetParentSequence(), u16(state & 0xFFFF), (state & kStateInUse) != 0);
}

// The walk up the tree uses FolderParent for each step and m_belowSystem to keep the answers it
// has found.
bool CNTFSQuickSearch::IsBelowSystemRecord(i64 folder, const CNTFSDataRunList& runs) {
    return CIsMetaFileRecord::IsBelowSystemRecord(
        folder, [&](i64 number) { return FolderParent(number, runs); }, m_belowSystem);
}

// Parents are cached, including -1 for records that are unreadable, not folders, or hold a stale
// parent reference, so each record is read at most once.
i64 CNTFSQuickSearch::FolderParent(i64 number, const CNTFSDataRunList& runs) {
    if (const auto it = m_folderParents.find(number); it != m_folderParents.end()) return it->second;
    // Not read yet (a folder numbered after what it holds): its record, through the table's runs.
    i64 parent = -1;
    const u32 perRecord = std::max<u32>(1, m_recordSize / m_sectorSize);
    const i64 sector = GetFileRecordStartSectorfromMFTNumber(number, m_sectorsPerCluster, 0, &runs, u8(perRecord));
    std::vector<u8> bytes(size_t(perRecord) * m_sectorSize, 0);
    if (sector >= 0 && sector <= m_device->GetTotalSectors() - i64(perRecord) &&
        m_device->ReadSector(bytes.data(), sector, perRecord)) {
        CNTFSFileRecord record(bytes.data(), int(std::min<size_t>(m_recordSize, bytes.size())), 0);
        CCommonFileRecordInfo info;
        // A parent reference that no longer holds gives -1, ending the walk up the tree here.
        if (record.IsValid() && record.IsFolder() && info.InitFromBuffer(record, sector) &&
            ParentReferenceHolds(info, runs))
            parent = info.GetFileRecordNumberofParentDirectory();
    }
    m_folderParents[number] = parent;
    return parent;
}

// Returns nonzero when the properties are taken (added, held back, or null) and 0 when the builder
// declines them or the allocation fails. With settled set, the cluster bookkeeping has already
// been done.
int CNTFSQuickSearch::CreateFileNode(i64 number, i64 parent, CNTFSFileProperties* properties, bool settled) {
    if (!properties) return 1;
    if (!settled) {
        // The clusters of a live file's data; a deleted file with clusters waits for all of them.
        if (!(properties->GetState() & 1)) {
            // Live files' clusters are counted before any deleted file is judged.
            m_liveClusters.AddLive(*properties);
        } else if (!(properties->GetAttribute() & ntfsattr::kDirectory) && CNTFSLiveClusters::HasClusters(*properties)) {
            // Held-back nodes keep their properties until AddDeletedNodes or the destructor.
            m_deletedNodes.push_back({number, parent, properties});
            return 1;
        }
    }
    auto* node = new (std::nothrow) CNTFSFileNode();
    if (!node) {
        // The node never took the properties, so they are freed here.
        delete properties;
        return 0;
    }
    node->SetFileProperties(properties);
    node->SetCurrentNodeID(number);
    node->SetParentNodeID(parent);
    const int taken = m_builder ? m_builder->AddNode(node, SEARCHER_NTFS) : 0;
    // A node the builder did not take is released here.
    if (taken == 0) node->Release();
    return taken;
}

// A deleted file whose clusters now hold live data is flagged before its node is added; the counts
// are cleared afterwards for the next search.
void CNTFSQuickSearch::AddDeletedNodes() {
    for (const DeletedNode& d : m_deletedNodes) {
        if (m_liveClusters.Holds(*d.properties))
            d.properties->SetState(d.properties->GetState() | kNtfsClustersHeldByOthers);
        CreateFileNode(d.number, d.parent, d.properties, true);
    }
    m_deletedNodes.clear();
    m_liveClusters.Clear();
}

// Returns null when allocation fails, instead of throwing.
IQuickFileSystemSearchController* CreateNTFSQuickSearcher() { return new (std::nothrow) CNTFSQuickSearch(); }
