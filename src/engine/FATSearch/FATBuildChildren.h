// Turns the directory entries of one FAT folder (or of the root directory) into file and folder nodes
// for the engine's tree builder, and on FAT32 repairs the first cluster of deleted entries whose high
// cluster word was cleared. Folder reading is in FATBuildChildren.cpp, the repair in
// FATFirstClusterRevision.cpp.
#pragma once

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/Common/FileSectorMap.h"
#include "engine/FATLib/FATTypes.h"
#include "engine/RAWSearch/Core/RawFileAnalyserListSingle.h"

class CFATFileNode;
class CFATFileProperties;
class CSectorReadAhead;
class CSearchedPartitionInfo;
class IDataRunList;
class IDirecotryTreeBuilder;
class IFATTable;
class IFileNode;
class IProgress;
class IStorageDevice;

// The clusters of the folders read so far, kept as runs: a folder's clusters are read a run at a time,
// so a run is one entry however long it is (a set of single clusters cost a node per cluster).
class FATClusterRuns {
public:
    // Adds count clusters from first on.
    void Insert(u32 first, u32 count) {
        if (count == 0) return;
        u64 start = first;
        u64 end = u64{first} + count;
        // Runs that overlap or touch [start, end) become one.
        auto it = m_runs.upper_bound(start);
        if (it != m_runs.begin() && std::prev(it)->second >= start) --it;
        while (it != m_runs.end() && it->first <= end) {
            start = std::min(start, it->first);
            end = std::max(end, it->second);
            it = m_runs.erase(it);
        }
        m_runs.emplace_hint(it, start, end);
    }
    bool Contains(u32 cluster) const {
        auto it = m_runs.upper_bound(cluster);
        return it != m_runs.begin() && cluster < std::prev(it)->second;
    }
    size_t RunCount() const { return m_runs.size(); }

private:
    std::map<u64, u64> m_runs;  // first cluster -> the cluster after the run; runs apart and not touching
};

// Unique first clusters for empty files, above every real cluster number.
class CEmptyFileVirtualClusterNum {
public:
    static constexpr u64 kFirst = 0x100000000ULL;
    void ResetVirtualClusterNum() { m_next = kFirst; }
    u64 GetVirtualClusterNum() { return m_next++; }

private:
    u64 m_next = kFirst;
};

// What one FAT search carries from folder to folder. The searcher owns it, so two searches running at
// once share nothing.
struct FATSearchState {
    // The cluster just after the last deleted FAT32 file placed; reset by every FAT32 folder builder.
    u64 preReadFileCluNum = 0;
    // The number of the next lost-folder name ("DIR%d").
    u32 lostFolderCounter = 0;
    CEmptyFileVirtualClusterNum virtualClusters;

    void Reset() { *this = FATSearchState{}; }
};

// The two lists that only the folder builder fills. Temporary nodes in them belong to no tree and are
// released when the lists are emptied.
struct FATSecondaryLists {
    std::vector<IFileNode*> deletedFolders;
    std::vector<IFileNode*> files;
    std::vector<std::unique_ptr<CFATFileNode>> temporaries;
    FATSecondaryLists();
    ~FATSecondaryLists();
    void Clear();
};

// Long-name pieces that the end of a folder's last cluster left open, and the last sector read.
struct FATOpenRun {
    i64 lastSector = -1;
    std::vector<u8> bytes;
};

// Geometry and shared indexes handed to the folder builder by the tree worker.
struct FATBuildContext {
    IDirecotryTreeBuilder* builder = nullptr;
    IProgress* progress = nullptr;
    CSearchedPartitionInfo* record = nullptr;
    IStorageDevice* device = nullptr;
    FATClusterRuns* builtClusters = nullptr;
    std::map<u32, CFATFileNode*>* folderMap = nullptr;
    u64 totalSectors = 0;
    u32 type = FILE_SYSTEM_UNKNOWN;
    IFATTable* table = nullptr;
    u32 sectorsPerCluster = 0;
    u32 rootCluster = 0;
    u64 rootStart = 0;
    u32 rootSectors = 0;
    u64 dataStart = 0;
    // The volume's first sector on the device: the sectors above are absolute, the total is the volume's.
    u64 volumeStart = 0;
    // The search's state; a builder made without one keeps its own.
    FATSearchState* state = nullptr;
};

class CFATBuildChildren {
public:
    static constexpr u32 kFailed = 0xFFFFFFFF;

    explicit CFATBuildChildren(const FATBuildContext& context);
    ~CFATBuildChildren();
    CFATBuildChildren(const CFATBuildChildren&) = delete;
    CFATBuildChildren& operator=(const CFATBuildChildren&) = delete;

    void SetFileSectorMap(FileSectorMap* map) { m_fileSectorMap = map; }
    void SetQuickScan(bool on) { m_quickScan = on; }
    bool ReviseSwitch() const { return m_revise; }

    int BuildRoot(std::vector<IFileNode*>& folders, int allEntries, int enabled);
    // openRun (when given) receives the long-name pieces left open where the folder's chain ended (their
    // 8.3 entry lies in a cluster the chain no longer names), or nothing.
    int BuildChildren(IFileNode* parent, u32 firstCluster, std::vector<IFileNode*>& folders, int isRoot,
                      int allEntries, FATOpenRun* openRun = nullptr);
    // Queues the runs of sectors that BuildChildren will read of the folder at firstCluster to the
    // read-ahead, in its order; the number of the last one, or none when it would read nothing.
    std::optional<u64> ReadAheadFolder(CSectorReadAhead& ahead, u32 firstCluster) const;
    // Makes the nodes of the entries in buffer from byte `from` on (a folder's own two entries skipped).
    u32 BuildChildrenFromBuffer(const u8* buffer, u32 length, IFileNode* parent, std::vector<IFileNode*>& folders,
                                FATSecondaryLists& secondary, int stopAtInvalid, int allEntries, u32 from = 0);

    u64 ConvertClusterNumToSector(u64 cluster) const;
    IDataRunList* BuildDataRunList(u64 firstCluster, u64 size, bool deleted);

    // First-cluster revision of deleted FAT32 entries. The entry's bytes stay as read: the revised first
    // cluster goes to entryCluster (which starts as the entry's own).
    void ReverseDelFileFirstNum(const u8* entry, u32& entryCluster, u32 folderStart, u64& nextCluster,
                                CFATFileProperties* properties, bool inLostFolder);
    u64 TryGetRealFirstNum(u64 start, bool& found, int limit, bool isFolder);
    void bInDelFileOrDIRMap(u64& cluster, u32& entryCluster, CFATFileProperties* properties, bool& found, u64& lastEnd,
                            bool isFolder);
    bool bReviseFAT32FileFirstClu(u64 cluster, bool flag);
    bool bEffectiveDIRFDT(u64 cluster);
    bool IniRawDllValue();
    bool bInAnalyzeMap(u32 key) const;
    bool bInAnalyzeMultimap(u16 key, u8* sector) const;
    bool bInAnalyzeList(u8* sector) const;
    static bool bWindowsPEFiles(const u8* sector, u64 length);

private:
    // The run of a folder's chain that starts at cluster c: count clusters that follow each other on
    // disk (at most one read's worth), and the cluster after them.
    struct FolderRun {
        u32 count = 0;
        u64 next = 0;
    };
    FolderRun NextRun(u64 c) const;
    // Whether the first cluster of a folder opens with its "." and ".." (one damaged byte allowed, see
    // fat::IsDotEntry): "." naming firstCluster, ".." the parent's cluster when folder's properties know it.
    bool OpensWithDots(const u8* cluster, u32 firstCluster, IFileNode* folder) const;
    // Whether the entries' bytes 20-21 belong to their first cluster (FAT32).
    bool HighWord() const;
    // The folder's path from the volume's top, as far as its parents are linked ("" for the root).
    static std::string PathOf(IFileNode* folder);
    // Reads sectors at sector into m_runBuffer after its first `carried` bytes (kept), growing it as
    // needed. False when the read failed or timed out.
    bool ReadRun(u32 carried, u64 sector, u64 sectors);
    void MakeNode(const u8* buffer, u32 entryOffset, i64 lfnStart, IFileNode* parent, u32 parentCluster,
                  bool parentDeleted, u32 folderStart, u64& nextCluster, bool inLostFolder,
                  std::vector<IFileNode*>& folders, FATSecondaryLists& secondary);
    CFATFileProperties* BuildProperties(const u8* buffer, u32 entryOffset, i64 lfnStart) const;
    void MakeTemporaryNode(const u8* buffer, u32 entryOffset, i64 lfnStart, u32 parentCluster,
                           FATSecondaryLists& secondary) const;
    u8* SectorBuffer();
    // The sector a probe of the first-cluster revision reads, copied into the probe buffer (which is
    // otherwise zeros); false when it cannot be read. Served from the block last read where it holds the
    // sector, else from a new block read from that sector on: the deleted entries of a folder probe
    // clusters near each other, and one larger read replaces many single-sector ones.
    bool ReadProbeSector(u8* probe, u64 sector);
    // What a probe of a cluster answered (the content of a cluster does not change during a search):
    // cross-linked entries, many with the same first cluster, probe it once. Bounded: emptied when full.
    enum ProbeBits : u8 { kFileKnown = 1, kFileFree = 2, kFolderKnown = 4, kFolderFound = 8 };
    u8& ProbeMemo(u64 cluster);

    FATBuildContext m_ctx;
    FATSearchState m_ownState;
    FATSearchState* m_state;
    u32 m_sectorSize;
    FileSectorMap* m_fileSectorMap = nullptr;
    bool m_quickScan = false;
    bool m_revise = false;
    // The last run list built was a guess (CFATBuildDataRun::LastListGuessed).
    bool m_lastRunsGuessed = false;
    // The first clusters the live entries read so far name (CFATBuildDataRun::SetLiveFirstClusters).
    std::unordered_set<u64> m_liveFirstClusters;
    std::string m_currentExt;
    bool m_currentExtMayConfirm = true;
    std::vector<u8> m_sectorBuffer;
    // The runs BuildChildren reads, after the bytes carried from the run before: kept from folder to
    // folder, so that it is made only when it grows. Shared with a read that timed out, which keeps it.
    std::shared_ptr<u8[]> m_runBuffer;
    size_t m_runBufferSize = 0;
    std::vector<u8> m_probeBlock;
    u64 m_probeBlockStart = 0;
    u64 m_probeBlockSectors = 0;
    std::unordered_map<u64, u8> m_probeMemo;
    bool m_analysersLoaded = false;
    RawAnalyserList m_analyserList;
    RawAnalyserMap m_analyserMap;
    RawAnalyserMultimap m_analyserMultimap;
    std::map<u64, std::string> m_folderNames;
    std::map<u64, std::string> m_fileNames;
};

namespace fat {
// "UIConfig.ini" in the application's work folder.
std::string UIConfigPath();
// The revise switch of that file: off only when bRevise in [UserExperience] is exactly "0".
bool ReadReviseSwitch(const std::string& iniPath);
// Whether a signature analyser may confirm the start of a file with this extension at a cluster: the
// extension is one of a signature type's (or no extension is known); false for plain text and the like.
bool SignatureMayConfirm(const std::string& extension);
}  // namespace fat
