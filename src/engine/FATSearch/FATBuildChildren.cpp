#include "engine/FATSearch/FATBuildChildren.h"

#include <cstring>
#include <optional>
#include <string>
#include <new>
#include <unordered_set>

#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/FATLib/FATBuildDataRun.h"
#include "engine/FATLib/FATDirEntry.h"
#include "engine/FATLib/FATFileNode.h"
#include "engine/FATLib/FATFileProperties.h"
#include "engine/FATLib/FATLayout.h"
#include "engine/FATLib/FATTable.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/StorageDevice/KXReadAsyncData.h"
#include "engine/StorageDevice/SectorReadAhead.h"
#include "engine/Utility/IDataRunList.h"
#include "engine/Utility/SearchedPartitionInfo.h"

FATSecondaryLists::FATSecondaryLists() = default;
FATSecondaryLists::~FATSecondaryLists() = default;

void FATSecondaryLists::Clear() {
    deletedFolders.clear();
    files.clear();
    temporaries.clear();
}

namespace {

constexpr u32 kRunSectors = 128;

CFATFileProperties* PropertiesOf(IFileNode* node) {
    auto* fatNode = dynamic_cast<CFATFileNode*>(node);
    return fatNode != nullptr ? fatNode->GetFileProperties() : nullptr;
}

}  // namespace

CFATBuildChildren::CFATBuildChildren(const FATBuildContext& context)
    : m_ctx(context),
      m_state(context.state != nullptr ? context.state : &m_ownState),
      m_sectorSize(context.device != nullptr ? context.device->GetSectorSize() : 512) {
    if (m_ctx.type == FILE_SYSTEM_FAT32) {
        m_state->preReadFileCluNum = 0;
        m_revise = fat::ReadReviseSwitch(fat::UIConfigPath());
    }
}

CFATBuildChildren::~CFATBuildChildren() = default;

u64 CFATBuildChildren::ConvertClusterNumToSector(u64 cluster) const {
    if (cluster < 2) return 0;
    return (cluster - 2) * m_ctx.sectorsPerCluster + m_ctx.dataStart;
}

IDataRunList* CFATBuildChildren::BuildDataRunList(u64 firstCluster, u64 size, bool deleted) {
    CFATBuildDataRun runs(m_ctx.table, m_sectorSize, m_ctx.sectorsPerCluster, m_ctx.totalSectors);
    runs.SetLiveFirstClusters(&m_liveFirstClusters);
    IDataRunList* list = runs.BuildDataRunList(firstCluster, size, deleted);
    m_lastRunsGuessed = runs.LastListGuessed();
    return list;
}

// ---- reading folders -----------------------------------------------------------------------------------

int CFATBuildChildren::BuildRoot(std::vector<IFileNode*>& folders, int allEntries, int enabled) {
    if (!enabled) return 0;
    if (m_ctx.type == FILE_SYSTEM_FAT32) return BuildChildren(nullptr, m_ctx.rootCluster, folders, 1, allEntries);
    if (m_ctx.device == nullptr || m_ctx.rootSectors == 0) return 0;
    std::vector<u8> buffer;
    try {
        buffer.resize(u64{m_ctx.rootSectors} * m_sectorSize);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (m_ctx.rootStart + m_ctx.rootSectors > static_cast<u64>(m_ctx.device->GetTotalSectors())) return 0;
    if (m_ctx.device->ReadSector(buffer.data(), static_cast<i64>(m_ctx.rootStart), m_ctx.rootSectors) == 0) return 0;
    FATSecondaryLists secondary;
    const u32 used = BuildChildrenFromBuffer(buffer.data(), static_cast<u32>(buffer.size()), nullptr, folders,
                                             secondary, 0, allEntries);
    return used == kFailed ? 0 : 1;
}

int CFATBuildChildren::BuildChildren(IFileNode* parent, u32 firstCluster, std::vector<IFileNode*>& folders, int isRoot,
                                     int allEntries, FATOpenRun* openRun) {
    if (openRun != nullptr) *openRun = FATOpenRun{};
    i64 lastSector = -1;
    if (m_ctx.device == nullptr || m_ctx.table == nullptr || m_ctx.sectorsPerCluster == 0 ||
        m_ctx.sectorsPerCluster > kRunSectors || m_ctx.builtClusters == nullptr) {
        return 0;
    }
    const u32 spc = m_ctx.sectorsPerCluster;
    // A live folder's first cluster is never free in a whole table (its chain ends in a mark): a copy
    // that says so lost entries, and the other copy may still hold them, this folder's chain among them.
    CFATFileProperties* own = PropertiesOf(parent);
    const bool live = parent == nullptr ? isRoot != 0 : own != nullptr && (own->m_state & 1) == 0;
    if (live && firstCluster >= 2 && m_ctx.table->GetNextCluster(firstCluster) == 0) m_ctx.table->MendFromOtherCopy();
    // m_runBuffer is grown to the largest run read and the bytes carried before it (a run is at most
    // kRunSectors), and kept for the next folder: a fresh buffer per folder cost a tenth of a quick scan's
    // time in clearing. Only the bytes read into it are looked at.
    FATSecondaryLists secondary;
    u32 carried = 0;
    u64 c = firstCluster;
    const u64 deviceSectors = static_cast<u64>(m_ctx.device->GetTotalSectors());
    while (c >= 2 && c < fat::kEndOfChain) {
        const FolderRun run = NextRun(c);
        const u32 count = run.count;
        const u64 next = run.next;

        // A cluster already read means a folder built before, or (past the first) a chain that loops or
        // crosses into another folder: the folder ends there, keeping what was read of it.
        if (m_ctx.builtClusters->Contains(static_cast<u32>(c))) {
            if (lastSector < 0) return 0;
            break;
        }
        m_ctx.builtClusters->Insert(static_cast<u32>(c), count);

        const u64 sector = ConvertClusterNumToSector(c);
        const u64 sectors = u64{count} * spc;
        // A folder whose clusters cannot be read ends here: a stale buffer must not become nodes. A live
        // folder whose chain runs past the source's end (a volume larger than its source) lost the files
        // listed there: it is named among the folders not read, so that the run says so.
        if (sector + sectors > deviceSectors) {
            if (live && m_ctx.record != nullptr) m_ctx.record->m_unreadFolders.push_back(PathOf(parent));
            return 0;
        }
        if (!ReadRun(carried, sector, sectors)) return 0;
        u8* const buffer = m_runBuffer.get();
        lastSector = static_cast<i64>(sector + sectors - 1);
        u32 from = 0;
        if (c == firstCluster) {
            // A sub-folder opens with its own two entries; a root folder has none.
            const bool dots = OpensWithDots(buffer, firstCluster, parent);
            if (isRoot != 0 && dots) return 0;
            // A live folder reached through its parent's entry is that folder whatever its two own entries
            // say (a damaged byte there must not cost its files); a deleted one's cluster may hold another
            // folder now, so its dots must still name it.
            if (isRoot == 0 && !dots && !(live && parent != nullptr)) return 0;
            if (isRoot == 0) from = 2 * fat_dir_entry_layout::kSize;
        }
        const u32 total = carried + static_cast<u32>(sectors * m_sectorSize);
        const u32 used = BuildChildrenFromBuffer(buffer, total, parent, folders, secondary, 0, allEntries, from);
        secondary.Clear();
        if (used == kFailed) break;
        const u32 rest = total - used;
        if (rest >= 1 && rest <= 1023) {
            std::memmove(buffer, buffer + used, rest);
            carried = rest;
        } else {
            carried = 0;
        }
        c = next;
    }
    if (openRun != nullptr && carried > 0) {
        openRun->lastSector = lastSector;
        openRun->bytes.assign(m_runBuffer.get(), m_runBuffer.get() + carried);
    }
    return 1;
}

std::string CFATBuildChildren::PathOf(IFileNode* folder) {
    std::string path;
    int depth = 0;
    for (IFileNode* at = folder; at != nullptr && depth < 256; at = at->GetParent(), ++depth) {
        const char* name = at->GetFileName();
        path = "/" + std::string(name != nullptr ? name : "_") + path;
    }
    return path;
}

bool CFATBuildChildren::HighWord() const {
    return m_ctx.type != FILE_SYSTEM_FAT12 && m_ctx.type != FILE_SYSTEM_FAT16;
}

bool CFATBuildChildren::OpensWithDots(const u8* cluster, u32 firstCluster, IFileNode* folder) const {
    // The ".." of a folder in the root names cluster 0; a folder of no known parent is taken at its word.
    std::optional<u32> parentCluster;
    if (CFATFileProperties* p = PropertiesOf(folder); p != nullptr && (p->m_state & fat::kLostFolderState) == 0) {
        parentCluster = static_cast<u32>(p->m_parentFirstCluster);
        if (m_ctx.type == FILE_SYSTEM_FAT32 && parentCluster == m_ctx.rootCluster) parentCluster = 0;
    }
    const bool highWord = HighWord();
    if (!fat::IsDotEntry(cluster, fat::DotEntry::kSelf, firstCluster, highWord)) return false;
    const u8* second = cluster + fat_dir_entry_layout::kSize;
    if (parentCluster) return fat::IsDotEntry(second, fat::DotEntry::kParent, parentCluster, highWord);
    // The parent's cluster unknown: ".." is the name, or the folder bit and a name one byte from it.
    return fat::IsDotEntry(second, fat::DotEntry::kParent, std::nullopt, highWord);
}

bool CFATBuildChildren::ReadRun(u32 carried, u64 sector, u64 sectors) {
    const size_t needed = carried + sectors * m_sectorSize;
    if (m_runBufferSize < needed) {
        std::shared_ptr<u8[]> bigger(new (std::nothrow) u8[needed]);
        if (!bigger) return false;
        if (carried > 0) std::memcpy(bigger.get(), m_runBuffer.get(), carried);
        m_runBuffer = std::move(bigger);
        m_runBufferSize = needed;
    }
    // The device reads straight into the buffer, without the copy through the reads' shared one (a
    // quick scan of a disk slower than it reads folders copied every byte of them so).
    const kxread::DirectTarget direct(m_runBuffer, m_runBufferSize);
    const bool read = m_ctx.device->ReadSector(m_runBuffer.get() + carried, static_cast<i64>(sector),
                                               static_cast<i64>(sectors)) != 0;
    if (!direct.Abandoned()) return read;
    // A read that timed out may still write into the buffer: it is left to that read.
    m_runBuffer.reset();
    m_runBufferSize = 0;
    return false;
}

CFATBuildChildren::FolderRun CFATBuildChildren::NextRun(u64 c) const {
    FolderRun run;
    u64 n = c;
    do {
        ++run.count;
        run.next = m_ctx.table->GetNextCluster(static_cast<u32>(n));
        if (run.next != n + 1) break;
        n = run.next;
    } while (u64{run.count} * m_ctx.sectorsPerCluster < kRunSectors);
    return run;
}

std::optional<u64> CFATBuildChildren::ReadAheadFolder(CSectorReadAhead& ahead, u32 firstCluster) const {
    if (m_ctx.device == nullptr || m_ctx.table == nullptr || m_ctx.sectorsPerCluster == 0 ||
        m_ctx.sectorsPerCluster > kRunSectors) {
        return std::nullopt;
    }
    const u64 spc = m_ctx.sectorsPerCluster;
    const u64 deviceSectors = static_cast<u64>(m_ctx.device->GetTotalSectors());
    // A folder holds at most 65,536 entries: a longer chain (a loop) is not followed further, and
    // BuildChildren stops at the loop anyway.
    const u64 clusterBytes = spc * m_sectorSize;
    u64 budget = (u64{65536} * fat_dir_entry_layout::kSize + clusterBytes - 1) / clusterBytes;
    std::optional<u64> last;
    std::unordered_set<u64> walked;
    u64 c = firstCluster;
    while (c >= 2 && c < fat::kEndOfChain && budget > 0) {
        // A chain that comes back to a cluster of its own is a loop: BuildChildren reads no further.
        if (!walked.insert(c).second) break;
        const FolderRun run = NextRun(c);
        for (u64 k = 1; k < run.count; ++k) walked.insert(c + k);
        const u64 sector = ConvertClusterNumToSector(c);
        const u64 sectors = u64{run.count} * spc;
        if (sector + sectors > deviceSectors) break;
        last = ahead.Add(static_cast<i64>(sector), static_cast<i64>(sectors));
        budget = budget > run.count ? budget - run.count : 0;
        c = run.next;
    }
    return last;
}

CFATFileProperties* CFATBuildChildren::BuildProperties(const u8* buffer, u32 entryOffset, i64 lfnStart) const {
    const u32 from = lfnStart >= 0 ? static_cast<u32>(lfnStart) : entryOffset;
    return CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(
        buffer + from, entryOffset + fat_dir_entry_layout::kSize - from);
}

void CFATBuildChildren::MakeTemporaryNode(const u8* buffer, u32 entryOffset, i64 lfnStart, u32 parentCluster,
                                          FATSecondaryLists& secondary) const {
    CFATFileProperties* p = BuildProperties(buffer, entryOffset, lfnStart);
    if (p == nullptr) return;
    p->m_parentFirstCluster = parentCluster;
    auto node = std::unique_ptr<CFATFileNode>(new (std::nothrow) CFATFileNode());
    if (!node) {
        delete p;
        return;
    }
    node->SetFileProperties(p);
    if (p->m_attribute & 0x10) {
        secondary.deletedFolders.push_back(node.get());
    } else {
        secondary.files.push_back(node.get());
    }
    secondary.temporaries.push_back(std::move(node));
}

u32 CFATBuildChildren::BuildChildrenFromBuffer(const u8* buffer, u32 length, IFileNode* parent,
                                               std::vector<IFileNode*>& folders, FATSecondaryLists& secondary,
                                               int stopAtInvalid, int allEntries, u32 from) {
    u32 parentCluster = 0;
    bool parentDeleted = false;
    u32 folderStart = 0;
    bool inLostFolder = false;
    if (parent != nullptr) {
        CFATFileProperties* pp = PropertiesOf(parent);
        if (pp == nullptr) return kFailed;
        parentCluster = static_cast<u32>(pp->m_firstCluster);
        folderStart = parentCluster;
        if ((pp->m_state & fat::kLostFolderState) != 0) {
            // A folder found without a parent is not a deleted one: its entries say what they are.
            folderStart = 0;
            inLostFolder = true;
        } else {
            parentDeleted = (pp->m_state & 1) != 0;
        }
    }
    u64 nextCluster = folderStart;
    i64 lfnStart = -1;
    int dots = from > 0 ? 2 : 0;
    u32 offset = from;
    const bool highWord = HighWord();
    while (offset + fat_dir_entry_layout::kSize <= length) {
        const u8* e = buffer + offset;
        CTempFATDirEntry entry(e);
        if (!entry.IsValidFATDirEntry(true, highWord)) {
            lfnStart = -1;
            if (stopAtInvalid) {
                offset = length;
                break;
            }
        } else if (entry.IsLongFileNameEntry()) {
            if (lfnStart < 0) lfnStart = offset;
        } else if (entry.IsVolumeLabel()) {
            lfnStart = -1;
        } else if (e[fat_dir_entry_layout::kName] == '.') {
            lfnStart = -1;
            if (++dots > 2) return kFailed;
        } else if (!entry.IsDirectory() && !entry.IsErased() && !parentDeleted && allEntries == 0) {
            if (m_revise) MakeTemporaryNode(buffer, offset, lfnStart, parentCluster, secondary);
            lfnStart = -1;
        } else {
            MakeNode(buffer, offset, lfnStart, parent, parentCluster, parentDeleted, folderStart, nextCluster,
                     inLostFolder, folders, secondary);
            lfnStart = -1;
        }
        offset += fat_dir_entry_layout::kSize;
    }
    if (lfnStart >= 0) return static_cast<u32>(lfnStart);
    return offset > length ? length : offset;
}

void CFATBuildChildren::MakeNode(const u8* buffer, u32 entryOffset, i64 lfnStart, IFileNode* parent, u32 parentCluster,
                                 bool parentDeleted, u32 folderStart, u64& nextCluster, bool inLostFolder,
                                 std::vector<IFileNode*>& folders, FATSecondaryLists& secondary) {
    const u8* e = buffer + entryOffset;
    CTempFATDirEntry entry(e);
    if (m_revise && entry.IsDirectory() && !entry.IsErased()) {
        MakeTemporaryNode(buffer, entryOffset, lfnStart, parentCluster, secondary);
    }
    const u64 c = entry.GetFirstCluster(HighWord());
    if (c > 2 && (c - 2) * m_ctx.sectorsPerCluster > m_ctx.totalSectors) return;
    if (parentCluster != 0 && c == parentCluster) return;  // an entry pointing at its own folder

    CFATFileProperties* p = BuildProperties(buffer, entryOffset, lfnStart);
    if (p == nullptr) return;
    p->m_firstCluster = c;
    if (parentDeleted) p->m_state |= 1;
    if ((p->m_state & 1) == 0 && c >= 2) m_liveFirstClusters.insert(c);
    p->m_parentFirstCluster = parentCluster;
    p->m_metadataSector = ConvertClusterNumToSector(parentCluster);

    const u32 saved = static_cast<u32>(c);
    u32 entryCluster = saved;
    ReverseDelFileFirstNum(e, entryCluster, folderStart, nextCluster, p, inLostFolder);
    if (parentCluster != 0 && entryCluster == parentCluster) {
        entryCluster = saved;
        p->m_firstCluster = saved;
    }

    IDataRunList* runs = nullptr;
    const bool isFolder = (p->m_attribute & 0x10) != 0;
    if (!isFolder) {
        if (p->m_size < 1) {
            p->m_firstCluster = m_state->virtualClusters.GetVirtualClusterNum();
        } else {
            p->m_firstCluster = entryCluster;
            runs = BuildDataRunList(p->m_firstCluster, static_cast<u64>(p->m_size), (p->m_state & 1) != 0);
            if (m_lastRunsGuessed) p->m_guessed = true;
        }
    } else {
        p->m_firstCluster = entryCluster;
    }

    auto* node = new (std::nothrow) CFATFileNode();
    if (node == nullptr) {
        delete p;
        if (runs != nullptr) runs->Release();
        return;
    }
    node->SetFileProperties(p);
    node->SetDataRunList(runs);
    if (m_ctx.record != nullptr) node->SetBelongedPartition(static_cast<u16>(m_ctx.record->m_partitionIndex));
    if (m_ctx.builder != nullptr && m_ctx.builder->AddNode(node, SEARCHER_FAT) == 0) {
        node->Release();
        return;
    }
    const u16 state = p->m_state;
    if (isFolder) {
        if (m_ctx.folderMap != nullptr) m_ctx.folderMap->emplace(static_cast<u32>(p->m_firstCluster), node);
        folders.push_back(node);
        if (state == 1) secondary.deletedFolders.push_back(node);
    } else if (state == 1) {
        secondary.files.push_back(node);
    }
}
