// The quick search of an intact NTFS volume: boot sector, the master file table's own record (or its
// mirror's), the log-file analysis, then every record of the table in order, one node per file,
// keyed by record number and parent record number.
#pragma once

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/Common/IQuickFileSystemSearchController.h"
#include "engine/NTFSLib/NTFSDBR.h"
#include "engine/NTFSLib/NTFSDataRun.h"
#include "engine/NTFSLib/NTFSFilePropertiesBuilder.h"
#include "engine/NTFSSearch/FindFileFromLogFile.h"
#include "engine/NTFSSearch/NTFSLiveClusters.h"
#include "engine/Utility/SearchedPartitionInfo.h"

class CCommonFileRecordInfo;
class CMFTInfo;
class CNTFSFileRecord;
class CNTFSFileProperties;
class IDirecotryTreeBuilder;
class IProgress;
class IStorageDevice;

namespace ntfsquick {
// Result codes of the quick search (module 0x12).
inline constexpr u64 kBadArgument = 0x0112006500000005ULL;
inline constexpr u64 kNotNTFS = 0x0112007500000010ULL;
inline constexpr u64 kNoMFTRecord = 0x0112007e00000011ULL;
inline constexpr u32 kNoMFTRecordKind = 0x11;
// Sectors read per batch of the table.
inline constexpr u32 kBatchSectors = 128;
}  // namespace ntfsquick

class CNTFSQuickSearch : public IQuickFileSystemSearchController {
public:
    CNTFSQuickSearch();
    ~CNTFSQuickSearch() override;
    CNTFSQuickSearch(const CNTFSQuickSearch&) = delete;
    CNTFSQuickSearch& operator=(const CNTFSQuickSearch&) = delete;

    void SetDirecotryTreeBuilder(IDirecotryTreeBuilder* builder) override { m_builder = builder; }
    int GetSearchedPartitionInfo(CSearchedPartitionInfo** out, int capacity) override;
    u64 QuickSearchFiles(IStorageDevice* device, IProgress* progress) override;

    bool ReadDBR(IStorageDevice* device, i64 sector, i64 totalSectors, CNTFSDBR& dbr);
    // The table's runs from its own record, else from the mirror's, else from the FILE records found in
    // sequence where the table begins; false when none serves.
    bool GetMFTInfo(CNTFSDataRunList& runs);
    // What a record of the table must hold to be taken: its runs inside the volume and its sizes
    // within them, or runs cut at the volume's end. Either way they begin at the table's first cluster.
    enum class TableCheck { kWhole, kCutAtVolumeEnd };
    bool ReadMFTInfoFromFileRecord(i64 sector, u32 sectorCount, CNTFSDataRunList& runs, TableCheck check);
    // A table of the FILE records found one after another from sector `first` (up to kSequenceGap
    // slots without a record between two); false when there is none.
    bool GetMFTInfoFromRecordsInSequence(i64 first, CNTFSDataRunList& runs);
    // Reads the table in batches and hands a node per file record to the tree builder.
    u64 BuildFileNodeFromMFTFileRecord(const CNTFSDataRunList& runs);
    // Parses the records of one batch: `first` is the table sector of its first byte, numbers the
    // device sector of each buffered sector (-1 where a read failed).
    void BuildFileNodeFromBuffer(u8* buffer, u32 sectorCount, u64 first, const CNTFSDataRunList& runs,
                                 const std::vector<i64>& numbers);
    // Hands a node to the tree builder; 1 for null properties (no node), else the builder's answer.
    // settled: a deleted file whose clusters AddDeletedNodes looked at (else it may wait for them).
    int CreateFileNode(i64 number, i64 parent, CNTFSFileProperties* properties, bool settled = false);

    const CFindFileFromLogFile& GetLogAnalysis() const { return m_log; }

private:
    u64 Finish(u64 code);
    // Drops or cuts the runs that reach past the volume: a bogus $MFT run must not make us read past it.
    void BoundRunsByVolume(CNTFSDataRunList& runs) const;
    bool RunsInsideVolume(const CNTFSDataRunList& runs) const;
    // Whether the sizes of the table's $DATA fit its runs (a real size within the allocated one, which
    // the clusters hold).
    bool TableSizesHold(const CNTFSFileRecord& record, const CNTFSDataRunList& runs) const;
    // The runs of the table's extension records (named by its attribute list, read from copy).
    void AddExtensionRuns(std::vector<u8>& copy, int size, CNTFSDataRunList& runs);
    // Whether the record's parent reference still names its folder (CCommonFileRecordInfo::ReferenceHolds)
    // as the table holds it: from the records read so far, else read now. True when it cannot be told.
    bool ParentReferenceHolds(const CCommonFileRecordInfo& info, const CNTFSDataRunList& runs);
    // Whether the folder numbered `folder` lies below a system record other than the root (its
    // ancestors from the folders read so far, else read now): what it holds is system metadata.
    bool IsBelowSystemRecord(i64 folder, const CNTFSDataRunList& runs);
    // A folder's parent number from the folders read so far, else from its record read now (-1 when it
    // holds no folder or cannot be read).
    i64 FolderParent(i64 number, const CNTFSDataRunList& runs);
    // The parent and properties of the nodes of the file under its other names (m_otherNames) into
    // m_otherNodes.
    void OtherNameNodes(const CCommonFileRecordInfo& info, CNTFSFileProperties& primary, const CNTFSDataRunList& runs);

    // A record slot whose bytes hold a sound record but for its magic: kept aside (a copy with the magic
    // restored) until a folder's index names it.
    void NoteUnmarkedRecord(const u8* bytes, u32 length, i64 number, i64 sector);
    // The set-aside records that a folder's index entry names (its reference's sequence theirs): listed
    // with the name and folder of that entry. Nothing else makes raw bytes without the magic a record.
    // So are the files set aside because their record names no folder (m_misplaced, those listed
    // taken out of it).
    void BuildSetAsideRecords(const CNTFSDataRunList& runs);

    struct UnmarkedRecord {
        i64 sector = -1;
        std::vector<u8> bytes;
        // The bytes pass CNTFSFileRecord::RestoreUnmarkedRecord (and tell this slot's number, if any):
        // the record is listed under its own name and folder when no index names it (a deleted file).
        bool sound = false;
    };
    std::map<i64, UnmarkedRecord> m_unmarked;
    // A user's live file whose record places it in no folder (its $FILE_NAME's parent or type damaged):
    // its properties, until the folders' indexes are searched for it.
    struct MisplacedRecord {
        u16 sequence = 0;
        bool inUse = false;
        std::unique_ptr<CNTFSFileProperties> properties;
    };
    std::map<i64, MisplacedRecord> m_misplaced;
    static constexpr size_t kMaxUnmarked = 4096;

    IDirecotryTreeBuilder* m_builder = nullptr;
    IStorageDevice* m_device = nullptr;
    IProgress* m_progress = nullptr;
    std::unique_ptr<CSearchedPartitionInfo> m_partition;
    std::vector<CSearchedPartitionInfo*> m_records;  // what GetSearchedPartitionInfo hands out
    CNTFSDBR m_dbr;
    u32 m_recordSize = 1024;
    u32 m_sectorSize = 512;
    u32 m_sectorsPerCluster = 1;
    CFindFileFromLogFile m_log;
    // Per record number read so far: 0 unknown, else kSeen | (in use ? kStateInUse : 0) | its sequence.
    std::vector<u32> m_recordStates;
    // Folders read so far, by number: their parent's number; and which of them lie below a system record.
    std::unordered_map<i64, i64> m_folderParents;
    std::unordered_map<i64, bool> m_belowSystem;
    // The other names of the record in hand, and the nodes made of them (kept: most records have none).
    std::vector<CNTFSOtherName> m_otherNames;
    std::vector<std::pair<i64, CNTFSFileProperties*>> m_otherNodes;
    // Deleted files with clusters: made nodes once every live file's clusters are known (AddDeletedNodes),
    // marked kNtfsClustersHeldByOthers where a live file holds one of their clusters now. The clusters
    // of the live files' data, as [first, end) ranges, all of them unless too many to keep.
    struct DeletedNode {
        i64 number;
        i64 parent;
        CNTFSFileProperties* properties;
    };
    std::vector<DeletedNode> m_deletedNodes;
    CNTFSLiveClusters m_liveClusters;
    void AddDeletedNodes();
    static constexpr u32 kSeen = 1u << 17;
    static constexpr u32 kStateInUse = 1u << 16;
    // Records past this number are not remembered (their headers are read when a reference needs them).
    static constexpr u64 kMaxRecordStates = u64(1) << 24;
    // Slots without a record that still do not end a table found in sequence.
    static constexpr i64 kSequenceGap = 16;
};

IQuickFileSystemSearchController* CreateNTFSQuickSearcher();
