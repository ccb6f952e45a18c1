#include "engine/EXFatSearch/ExFatCompleteSearch.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/EXFatSearch/ExFatDBR.h"
#include "engine/EXFatSearch/ExFatFileNode.h"
#include "engine/EXFatSearch/ExFatLayout.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/StorageDevice/StorageDeviceWithCache.h"
#include "engine/Utility/SearchedPartitionInfo.h"

namespace exfatdeep {

namespace {
// The reserved entries 0 and 1 that begin every exFAT FAT.
constexpr u32 kFatMediaEntry = 0xFFFFFFF8u;
constexpr u32 kFatSecondEntry = 0xFFFFFFFFu;
// An up-case table begins with the identity mapping of 0, 1, 2, ...: its first eight values are probed.
constexpr u16 kUpCaseProbe = 8;
static_assert(kFatHead == (u64{kFatSecondEntry} << 32 | kFatMediaEntry));
// How many sectors ahead the block loop prefetches; the quiet-sector loop also asks far ahead (into the
// outer caches), so that more of the block's lines are on their way at once.
constexpr size_t kPrefetchSectors = 16;
constexpr size_t kFarPrefetchSectors = 64;
}  // namespace

SectorKind ClassifySector(ByteReader sector, u32 sectorSize) {
    if (sector.U8(0).value_or(0) == 0) {
        for (u16 k = 0; k < kUpCaseProbe; ++k) {
            if (sector.Le16(size_t{k} * 2) != k) return SectorKind::Zero;
        }
        return SectorKind::UpCase;
    }
    const auto whole = sector.Sub(0, sectorSize);
    if (whole && sector.U8(exfat::boot::kSignature) == 0x55 && sector.U8(exfat::boot::kSignature + 1) == 0xAA) {
        // A volume made for sectors larger than the device's (4 KiB sectors in an image file) is taken
        // at its own sector size; its fields all lie in the first 512 bytes.
        const CExFatDBR dbr(*whole);
        const u32 own = dbr.GetBytePerSector();
        if (dbr.IsValid(sectorSize) || (own > sectorSize && own <= exfat::kMaxSectorSize && dbr.IsValid(own))) {
            return SectorKind::Boot;
        }
    }
    if (sector.Le32(0) == kFatMediaEntry && sector.Le32(4) == kFatSecondEntry) return SectorKind::Fat;
    return SectorKind::Entries;
}

}  // namespace exfatdeep

CExFatCompleteSearch::CExFatCompleteSearch() = default;

CExFatCompleteSearch::~CExFatCompleteSearch() {
    for (CSearchedPartitionInfo* record : m_records) delete record;
}

void CExFatCompleteSearch::SetDevice(IStorageDevice* device) {
    m_device = device;
    m_cache = dynamic_cast<CStorageDeviceWithCache*>(device);
}

int CExFatCompleteSearch::GetSearchedPartitionInfo(CSearchedPartitionInfo** out, int capacity) {
    const int count = static_cast<int>(m_records.size());
    // A count of 0 (or too small) asks for the number.
    if (out == nullptr || capacity == 0 || capacity < count) return count;
    return CopySearchedPartitionInfo(m_records, out, capacity);
}

int CExFatCompleteSearch::PreparetoSearch() {
    for (CSearchedPartitionInfo* record : m_records) delete record;
    m_records.clear();
    m_chosen.clear();
    m_builder.Clear();
    m_pre.Clear();
    m_folderClusters.clear();
    m_buffer.clear();
    m_edge.clear();
    m_bootSectors = m_fatSectors = m_upcaseSectors = 0;
    m_endSeconds = 0;
    m_blockSeconds = 0;
    m_carriedFrom = -1;
    m_prepared = false;
    m_ended = false;
    return 1;
}

bool CExFatCompleteSearch::Prepare() {
    if (m_prepared) return true;
    const u32 sectorSize = m_device->GetSectorSize();
    // Boot sectors are checked in views of up to 4096 bytes, and the pre-analyser counts in powers of two.
    if (sectorSize < 512 || sectorSize > exfat::kMaxSectorSize || !std::has_single_bit(sectorSize)) return false;
    m_sectorSize = sectorSize;
    m_totalSectors = std::max<i64>(m_device->GetTotalSectors(), 0);
    // A new search: the pre-analyser's process-wide record and the builder start empty.
    m_pre.PrepareAnayze(static_cast<unsigned>(std::countr_zero(sectorSize)), exfatdeep::kDeepClusterShift,
                        static_cast<u64>(m_totalSectors));
    m_builder.PrepareBuild(sectorSize, static_cast<u64>(m_totalSectors));
    // The block buffer is made when a block cannot be read in place (most are, through the deep scan's
    // cache).
    m_buffer.clear();
    try {
        m_edge.assign(static_cast<size_t>(2 * exfatdeep::kCarriedSectors) * sectorSize, 0);
    } catch (const std::bad_alloc&) {
        m_buffer.clear();
        m_edge.clear();
        return false;
    }
    m_carriedFrom = -1;
    m_prepared = true;
    return true;
}

int CExFatCompleteSearch::AnalyzeBlock(i64 firstSector, i64 sectorCount) {
    const auto started = std::chrono::steady_clock::now();
    const int done = AnalyzeBlockIn(firstSector, sectorCount);
    m_blockSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return done;
}

int CExFatCompleteSearch::AnalyzeBlockIn(i64 firstSector, i64 sectorCount) {
    if (m_device == nullptr || m_tree == nullptr || m_blockSectors <= 0) return 0;
    if (!Prepare()) return 0;
    if (firstSector < 0 || sectorCount <= 0 || firstSector >= m_totalSectors) return 1;
    // Never more than the buffer holds, never past the device's end.
    const i64 count = std::min({sectorCount, m_blockSectors, m_totalSectors - firstSector});
    constexpr i64 kCarried = exfatdeep::kCarriedSectors;
    const size_t sectorSize = m_sectorSize;
    const size_t carried = static_cast<size_t>(kCarried) * sectorSize;
    // The previous block's last two sectors are analysed only when they are the two just before this
    // block (not before the first block, after a failed read or a gap).
    const bool carriedFits = m_carriedFrom >= 0 && m_carriedFrom + kCarried == firstSector;
    // The block where the read-ahead cache holds it, else read out of the device.
    const u8* block = m_cache != nullptr ? m_cache->CurrentBlockSectors(firstSector, count) : nullptr;
    if (block == nullptr) {
        const size_t bufferBytes = static_cast<size_t>(m_blockSectors) * sectorSize;
        if (m_buffer.size() != bufferBytes) {
            try {
                m_buffer.assign(bufferBytes, 0);
            } catch (const std::bad_alloc&) {
                m_buffer.clear();
                m_carriedFrom = -1;
                return 0;
            }
        }
        if (m_device->ReadSector(m_buffer.data(), firstSector, count) == 0) {
            m_carriedFrom = -1;
            return 0;
        }
        block = m_buffer.data();
    }
    const size_t blockBytes = static_cast<size_t>(count) * sectorSize;
    u8* edge = m_edge.data();
    // Sectors first - 2 and first - 1, with the block's first two sectors behind them in memory.
    if (carriedFits) {
        const size_t head = std::min(blockBytes, carried);
        std::memcpy(edge + carried, block, head);
        for (i64 i = 0; i < std::min(kCarried, count); ++i) {
            const size_t at = static_cast<size_t>(i) * sectorSize;
            AnalyzeSector(firstSector - kCarried + i, ByteReader(edge + at, carried + head - at));
        }
    }
    // Sectors first .. first + count - 3: the last two wait for the next block. Most sectors of a disk
    // give no evidence; those are told by their first bytes and only move the builder on, a run at a time.
    const bool quick = m_pre.QuickRefusal();
    const size_t ahead = exfatdeep::kPrefetchSectors * sectorSize;
    const i64 end = count - kCarried;
    for (i64 i = 0; i < end;) {
        if (quick) {
            const i64 quietEnd = QuietRunEnd(block, i, end, blockBytes);
            if (quietEnd > i) {
                m_builder.BuildRange(firstSector + i, firstSector + quietEnd);
                i = quietEnd;
                continue;
            }
        }
        const size_t at = static_cast<size_t>(i) * sectorSize;
        if (at + ahead < blockBytes) __builtin_prefetch(block + at + ahead);
        AnalyzeSector(firstSector + i, ByteReader(block + at, blockBytes - at));
        ++i;
    }
    if (count >= kCarried) {
        std::memcpy(edge, block + blockBytes - carried, carried);
    } else {
        // A block of one sector: it follows the second carried sector.
        std::memmove(edge, edge + sectorSize, sectorSize);
        std::memcpy(edge + sectorSize, block, sectorSize);
    }
    m_carriedFrom = carriedFits || count >= kCarried ? firstSector + count - kCarried : -1;
    return 1;
}

i64 CExFatCompleteSearch::QuietRunEnd(const u8* block, i64 from, i64 end, size_t blockBytes) const {
    // An idle pre-analyser stays idle through a sector that gives no evidence. Otherwise only a sector
    // starting with 0 that is no up-case table is passed over, and only when no finished set waits to be
    // handed over.
    const bool idle = m_pre.Idle();
    if (!idle && m_pre.HasFileSet()) return from;
    const size_t sectorSize = m_sectorSize;
    // The first bytes of a sector a little ahead are asked for early: one cache line per sector is all
    // most sectors cost, and waiting for it would be most of that cost.
    const size_t ahead = exfatdeep::kPrefetchSectors * sectorSize;
    const size_t farAhead = exfatdeep::kFarPrefetchSectors * sectorSize;
    const ByteReader view(block, blockBytes);
    i64 i = from;
    for (size_t at = static_cast<size_t>(i) * sectorSize; i < end; ++i, at += sectorSize) {
        if (at + farAhead < blockBytes) __builtin_prefetch(block + at + farAhead, 0, 1);
        if (at + ahead < blockBytes) __builtin_prefetch(block + at + ahead);
        // Most such sectors start with 0 (free space, the tails of clusters).
        const u64 first = view.Le64(at).value_or(0);
        if (static_cast<u8>(first) == 0) {
            if (first == exfatdeep::kUpCaseHead) break;
            continue;
        }
        if (!idle || exfatdeep::MayGiveEvidence(block + at)) break;
    }
    return i;
}

void CExFatCompleteSearch::AnalyzeSector(i64 sector, ByteReader window) {
    bool take = false;
    switch (exfatdeep::ClassifySector(window, m_sectorSize)) {
        case exfatdeep::SectorKind::UpCase:
            m_builder.RecordUpCaseTable(sector);
            ++m_upcaseSectors;
            take = true;
            break;
        case exfatdeep::SectorKind::Zero:
            take = true;
            break;
        case exfatdeep::SectorKind::Boot: {
            CExFatDBR dbr(window.Sub(0, m_sectorSize).value_or(ByteReader()));
            m_builder.Build(sector, &dbr);
            ++m_bootSectors;
            take = true;
            break;
        }
        case exfatdeep::SectorKind::Fat:
            m_builder.RecordFAT(sector);
            ++m_fatSectors;
            take = true;
            break;
        case exfatdeep::SectorKind::Entries:
            take = m_pre.Analyze(sector, window);
            break;
    }
    // Most sectors (file data, zeros) finish no set that holds anything.
    if (take && m_pre.HasFileSet()) {
        CFileSet* set = nullptr;
        m_pre.GetFileSet(&set);
        if (set != nullptr) {
            const i64 at = set->GetFirstSector();
            const i64 next = set->IsNotEnd() ? m_pre.GetNext(at) : -1;
            const i64 previous = set->IsAbridged() ? m_pre.GetLast(at) : -1;
            m_builder.PushFileSet(set, previous, next);
        }
    }
    m_builder.Build(sector);
}

int CExFatCompleteSearch::EndSearch(int build) {
    // Built once per search: a second end would hand the same partitions over again.
    if (build == 0 || m_ended) return 1;
    m_ended = true;
    const auto started = std::chrono::steady_clock::now();
    // The sets cut at a sector's end that nothing completed: once a volume's FAT is known, a folder's
    // next cluster may complete them.
    m_waitingCuts = m_pre.WaitingCuts();
    m_pre.Clear();
    m_builder.FinishBuid(m_chosen);
    // Chosen by their evidence, the volumes are handed over in the order they lie on the disk: their
    // indices, their records and which of two same-named files is met first follow the disk, never the
    // ranking (a volume with a damaged boot-sector copy would otherwise come after the one behind it).
    m_chosen.sort([](const auto& a, const auto& b) { return a->GetPartitionStart() < b->GetPartitionStart(); });
    BuildNodes();
    if (m_tree != nullptr) {
        m_tree->SetPartitonDevice(nullptr, m_device);
        m_tree->FlashBuild(SEARCHER_EXFAT);
    }
    // The chosen partitions keep only their geometry: the sets they point to leave with the builder.
    for (const auto& partition : m_chosen) partition->ForgetMatched();
    m_builder.Clear();
    m_waitingCuts.clear();
    m_prepared = false;
    m_endSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return 1;
}

void CExFatCompleteSearch::BuildNodes() {
    if (m_chosen.empty()) return;
    if (m_tree != nullptr) m_tree->AddSearcherInfo(SEARCHER_EXFAT, -1);
    i32 index = 0;
    // Empty files of every partition draw from one counter, so no two share an ID in the search.
    i64 nextVirtualId = CExFatPartition::kFirstVirtualId;
    // One list for the nodes of each partition in turn, made once with room for all of them.
    std::vector<CExFatFileNode*> nodes;
    nodes.reserve(m_builder.PushedFiles());
    for (const auto& partition : m_chosen) {
        auto* record = new (std::nothrow) CSearchedPartitionInfo(partition->GetSectorSize());
        if (record != nullptr) {
            record->m_fileSystemType = FILE_SYSTEM_EXFAT;
            record->m_sectorsPerCluster = partition->GetSectorsPerCluster();
            record->m_cluster0Sector = partition->GetDataRegionStart();
            record->m_partitionStartSector = partition->GetPartitionStart();
            record->SetTotalSectors(static_cast<u64>(std::max<i64>(partition->GetPartitionLength(), 0)));
            record->m_partitionIndex = index;
            m_records.push_back(record);
        }
        // A boot sector's FAT is read where it says when its first sector is among the evidence; a volume
        // known without a boot sector takes the FAT found before its heap. Without either every chain
        // ends after its first cluster.
        if ((partition->GetFlags() & CExFatPartitionEx::kFirstFat) != 0 && m_device != nullptr) {
            partition->CreateFatTable(m_device, partition->GetPartitionStart() + partition->GetFatOffset(),
                                      partition->GetFatLength(), partition->GetClusterBound());
        } else if (partition->GetFlags() < CExFatPartitionEx::kBackupBoot && m_device != nullptr) {
            LoadFoundFat(*partition);
        }
        partition->UseAllocationBitmap(m_device);
        JoinCutsThroughFat(*partition);
        nodes.clear();
        partition->ResetVirtualIds(nextVirtualId);
        BuildFileTree(*partition, nodes);
        nextVirtualId = partition->NextVirtualId();
        if (m_tree != nullptr) m_tree->ExpectNodes(SEARCHER_EXFAT, nodes.size());
        for (CExFatFileNode* node : nodes) {
            node->SetBelongedPartition(static_cast<u16>(index));
            if (m_tree == nullptr || m_tree->AddNode(node, SEARCHER_EXFAT) == 0) node->Release();
        }
        partition->ClearFatData();
        ++index;
    }
}

void CExFatCompleteSearch::JoinCutsThroughFat(CExFatPartitionEx& partition) {
    const i64 spc = partition.GetSectorsPerCluster();
    const i64 heap = partition.GetDataRegionStart();
    if (spc <= 0 || heap < 0 || m_device == nullptr) return;
    std::vector<u8> start;
    const i64 length = partition.GetPartitionLength();
    const i64 end = length > 0 ? partition.GetPartitionStart() + length : m_totalSectors;
    for (auto cut = m_waitingCuts.begin(); cut != m_waitingCuts.end();) {
        // Only a set cut at the last sector of a cluster of this volume: within a cluster the next sector
        // is the set's.
        const i64 offset = cut->entrySector - heap;
        if (offset < 0 || cut->entrySector >= end || (offset + 1) % spc != 0 || offset / spc > i64{exfat::kLastCluster}) {
            ++cut;
            continue;
        }
        const u32 cluster = static_cast<u32>(offset / spc + exfat::kFirstCluster);
        const u32 next = partition.GetNextCluster(cluster, 0);
        CFileSet* set = m_builder.FindFileSet(cut->setSector);
        // The start of the next cluster, as much as the longest set's rest takes (its first entry may be
        // one the walk refused, a name whose flags are damaged).
        const i64 at = exfat::IsCluster(next) && next != cluster + 1 ? partition.ConvertClusterNumToSector(next) : -1;
        const i64 count = static_cast<i64>((CFDTPreAnaylze::kAbridgedCopyBytes + m_sectorSize - 1) / m_sectorSize);
        _tagFileBaseInfo file;
        if (set == nullptr || at < 0 || at + count > m_totalSectors) {
            ++cut;
            continue;
        }
        start.assign(static_cast<size_t>(count) * m_sectorSize, 0);
        if (m_device->ReadSector(start.data(), at, count) == 0 || !m_pre.ReadChainedSet(*cut, ByteReader(start), file)) {
            ++cut;
            continue;
        }
        set->AddFile(file);
        cut->inSector = 0;  // joined: never again
        ++cut;
    }
}

bool CExFatCompleteSearch::LoadFoundFat(CExFatPartitionEx& partition) {
    const i64 heap = partition.GetDataRegionStart();
    const u64 sectorSize = m_sectorSize;
    const u64 spc = partition.GetSectorsPerCluster();
    if (heap <= 0 || spc == 0) return false;
    // The clusters the volume may hold: its known count, else as many as the device has room for.
    const u64 deviceClusters = static_cast<u64>(std::max<i64>(m_totalSectors - heap, 0)) / spc;
    const u64 known = partition.GetClusterBound();
    const u64 bound = std::min<u64>(known != 0 ? known : deviceClusters + exfat::kFirstCluster, exfat::kLastCluster);
    const u64 needed = (bound * 4 + sectorSize - 1) / sectorSize;
    // The FAT, and the room mkfs leaves between it and an aligned heap (up to 32 MiB).
    const u64 farthest = needed + (u64{32} << 20) / sectorSize;
    const std::vector<i64>& fats = m_builder.FatSectors();
    for (auto it = std::lower_bound(fats.begin(), fats.end(), heap); it != fats.begin();) {
        const i64 start = *--it;
        const u64 room = static_cast<u64>(heap - start);
        if (room > farthest) break;
        if (room < needed && known != 0) continue;
        const u64 length = known != 0 ? needed : room;
        partition.CreateFatTable(m_device, start, static_cast<u32>(std::min<u64>(length, 0xFFFFFFFFu)),
                                 static_cast<u32>(bound));
        const u32 root = partition.GetRootCluster();
        // The root folder's clusters are always in the FAT: a FAT that says its cluster is free is another.
        const bool rootInUse = !exfat::IsCluster(root) || partition.GetNextCluster(root) != 0;
        if (partition.IsValid() && rootInUse) {
            if (known == 0) partition.SetClusterBound(static_cast<u32>(std::min<u64>(bound, length * sectorSize / 4)));
            return true;
        }
        partition.ClearFatData();
    }
    return false;
}

std::optional<i64> CExFatCompleteSearch::FolderOwning(i64 sector) const {
    auto it = m_folderClusters.upper_bound(sector);
    if (it == m_folderClusters.begin()) return std::nullopt;
    --it;
    if (sector >= it->second.first) return std::nullopt;
    return it->second.second;
}

void CExFatCompleteSearch::NoteRootClusters(CExFatPartitionEx& partition) {
    const u64 spc = partition.GetSectorsPerCluster();
    const u64 clusterBytes = partition.GetClusterSize();
    if (spc == 0 || clusterBytes == 0) return;
    // The root has no length of its own: its chain is followed as far as the largest folder reaches, and
    // stops at a cluster met before (a damaged FAT may loop).
    const u64 most = std::max<u64>(1, (u64{exfatdeep::kMaxFolderBytes} + 1) / clusterBytes);
    std::unordered_set<u32> seen;
    u32 cluster = partition.GetRootCluster();
    for (u64 n = 0; n < most && exfat::IsCluster(cluster) && seen.insert(cluster).second; ++n) {
        const i64 first = partition.ConvertClusterNumToSector(cluster);
        m_folderClusters.emplace(first, std::make_pair(first + static_cast<i64>(spc), i64{-1}));
        cluster = partition.GetNextCluster(cluster, 0);
    }
}

void CExFatCompleteSearch::MakeNodes(CExFatPartitionEx& partition, const CFileSet& set,
                                     const std::vector<CExFatSetFile>& files, i64 parent,
                                     std::vector<CExFatFileNode*>& nodes) {
    for (const CExFatSetFile& record : files) {
        if (m_condemned.count(&record) != 0) continue;
        CExFatFileNode* node = partition.BuildFile(record, set.NameBytes(record));
        if (node == nullptr) continue;
        if (m_guessed.count(&record) != 0) node->SetPlacementGuessed();
        const i64 id = partition.NodeIdOf(record);
        node->SetID(id);
        node->SetParentID(parent);
        nodes.push_back(node);
    }
}

void CExFatCompleteSearch::NoteFolderClusters(CExFatPartitionEx& partition, const std::vector<CExFatSetFile>& files) {
    const u64 spc = partition.GetSectorsPerCluster();
    const u64 clusterBytes = partition.GetClusterSize();
    if (clusterBytes == 0) return;
    for (const CExFatSetFile& record : files) {
        if (m_condemned.count(&record) != 0 || !record.IsDirectory() || record.dataLength > exfatdeep::kMaxFolderBytes ||
            !exfat::IsCluster(record.firstCluster)) {
            continue;
        }
        // The folder's ID (NodeIdOf), and its clusters as far as its length reaches: through the FAT, or
        // one after the other for a folder written without a chain.
        const i64 id = partition.ConvertClusterNumToSector(record.firstCluster);
        i64 remaining = exfat::FolderBytes(record.dataLength, clusterBytes);
        u32 cluster = record.firstCluster;
        do {
            if (!exfat::IsCluster(cluster)) break;
            const i64 first = partition.ConvertClusterNumToSector(cluster);
            // A cluster claimed by two folders stays with the first one noted.
            m_folderClusters.emplace(first, std::make_pair(first + static_cast<i64>(spc), id));
            remaining -= static_cast<i64>(clusterBytes);
            if (remaining <= 0) break;
            cluster = record.noFatChain != 0 ? cluster + 1 : partition.GetNextCluster(cluster, 0);
        } while (true);
    }
}

void CExFatCompleteSearch::MakeNodesOfSet(CExFatPartitionEx& partition, const CFileSet& set, i64 parent,
                                          std::vector<CExFatFileNode*>& nodes) {
    MakeNodes(partition, set, set.InUseFiles(), parent, nodes);
    MakeNodes(partition, set, set.DeletedFiles(), parent, nodes);
}

void CExFatCompleteSearch::CondemnOverlappingFiles(const CExFatPartitionEx& partition) {
    m_condemned.clear();
    m_guessed.clear();
    std::vector<const CExFatSetFile*> files;
    std::unordered_set<const CFileSet*> seen;
    for (const i64 sector : partition.AlignedDataSectors()) {
        const CFileSet* set = m_builder.FindFileSet(sector);
        if (set == nullptr) continue;
        set->ForChain([&](const CFileSet& member) {
            if (!seen.insert(&member).second) return;
            for (const CExFatSetFile& file : member.InUseFiles()) {
                if (exfat::IsCluster(file.firstCluster)) files.push_back(&file);
            }
        });
    }
    // A file whose set was read on past a sector edge though its checksum is off claims after the
    // others: where it meets a sound file, its own (damaged) entry is the likelier wrong one, and the
    // sound file keeps its clusters.
    // The sound files claim first (their first clusters, then the rest of their runs, so that a run
    // reaching over a sibling's first cluster is the one condemned); the doubtful ones claim after them
    // all, so that a doubtful file whose first cluster lies in a sound file's run costs that file nothing.
    // A file whose length disagrees with its valid length claims between them: where its run meets a
    // sound file's clusters, its length is the likelier damaged one.
    // So does a contiguous file whose run reaches past the volume's last whole cluster.
    const u64 clusterBytes = partition.GetClusterSize();
    const i64 heapSectors =
        partition.GetPartitionStart() + partition.GetPartitionLength() - partition.GetDataRegionStart();
    const u64 spc = partition.GetSectorsPerCluster();
    const u64 bound = heapSectors > 0 && spc != 0 ? static_cast<u64>(heapSectors) / spc + exfat::kFirstCluster : 0;
    const auto round = [&](const CExFatSetFile* file) { return CFileSet::ClaimRound(*file, clusterBytes, bound); };
    const auto soundEnd =
        std::stable_partition(files.begin(), files.end(), [&](const CExFatSetFile* file) { return round(file) == 0; });
    const auto suspectEnd =
        std::stable_partition(soundEnd, files.end(), [&](const CExFatSetFile* file) { return round(file) == 1; });
    CClusterClaims claims;
    // The sound file that claimed each first cluster: a second sound file naming it, or a sound file's run
    // reaching over it, is no likelier wrong than the first (nothing on the volume tells them apart), so
    // both are kept as guesses rather than one dropped and the other's copy passed as sound.
    std::map<u32, const CExFatSetFile*> firstOf;
    const auto claimAll = [&](auto from, auto to) {
        for (auto it = from; it != to; ++it) {
            const CExFatSetFile* file = *it;
            if (claims.Claim(file->firstCluster, 1)) {
                if (file->doubtful == 0) firstOf.emplace(file->firstCluster, file);
                continue;
            }
            if (file->IsDirectory()) continue;
            const auto holder = firstOf.find(file->firstCluster);
            if (round(file) == 0 && holder != firstOf.end() && !holder->second->IsDirectory()) {
                m_guessed.insert(holder->second);
                m_guessed.insert(file);
            } else {
                m_condemned.insert(file);
            }
        }
        for (auto it = from; it != to; ++it) {
            const CExFatSetFile* file = *it;
            const u64 count = CFileSet::ClaimedClusters(*file, clusterBytes);
            // A folder keeps its place: its files are judged on their own.
            if (count <= 1 || file->IsDirectory() || m_condemned.count(file) != 0 || m_guessed.count(file) != 0)
                continue;
            if (claims.Claim(file->firstCluster + 1, count - 1)) continue;
            // The first sound file whose first cluster the run holds: the run or that first cluster is
            // wrong, and nothing tells which.
            const auto inside = firstOf.upper_bound(file->firstCluster);
            const bool tied = round(file) == 0 && inside != firstOf.end() &&
                              u64{inside->first} < u64{file->firstCluster} + count &&
                              !inside->second->IsDirectory() && round(inside->second) == 0;
            if (tied) {
                m_guessed.insert(inside->second);
                m_guessed.insert(file);
            } else {
                m_condemned.insert(file);
            }
        }
    };
    claimAll(files.begin(), soundEnd);
    claimAll(soundEnd, suspectEnd);
    claimAll(suspectEnd, files.end());
}

void CExFatCompleteSearch::BuildFileTree(CExFatPartitionEx& partition, std::vector<CExFatFileNode*>& nodes) {
    m_folderClusters.clear();
    // The root's clusters past its first: their sets are the root's files.
    NoteRootClusters(partition);
    CondemnOverlappingFiles(partition);
    const u32 rootCluster = partition.GetRootCluster();
    const i64 rootSector = exfat::IsCluster(rootCluster) ? partition.ConvertClusterNumToSector(rootCluster) : -2;
    // Each set in turn: the sets of the cluster-aligned sectors (with the sets that continue them), then
    // those that continue another whose start was never reached. Run twice: first every folder notes its
    // clusters, then the nodes are made, so that a folder's cluster met on the disk before the set that
    // holds the folder's entry still finds its folder.
    const auto walk = [&](auto&& take) {
        std::unordered_set<const CFileSet*> built;
        std::vector<const CFileSet*> aside;
        for (const i64 sector : partition.AlignedDataSectors()) {
            const CFileSet* set = m_builder.FindFileSet(sector);
            if (set == nullptr || built.count(set) != 0) continue;
            if (set->GetLast() != nullptr) {
                aside.push_back(set);
                continue;
            }
            const CFileSet* head = set;
            set->ForChain([&](const CFileSet& member) {
                if (built.insert(&member).second) take(*head, member);
            });
        }
        for (const CFileSet* set : aside) {
            if (built.insert(set).second) take(*set, *set);
        }
    };
    walk([&](const CFileSet&, const CFileSet& member) {
        NoteFolderClusters(partition, member.InUseFiles());
        NoteFolderClusters(partition, member.DeletedFiles());
    });
    walk([&](const CFileSet& head, const CFileSet& member) {
        // A set no known folder owns is a lost folder's: its files are kept under their own parent.
        const i64 first = head.GetFirstSector();
        const i64 parent = first == rootSector ? -1 : FolderOwning(first).value_or(first);
        MakeNodesOfSet(partition, member, parent, nodes);
    });
    m_folderClusters.clear();
    m_condemned.clear();
    m_guessed.clear();
}

ICompleteFileSystemSearchController* CreateEXFatSearcher() {
    return new (std::nothrow) CExFatCompleteSearch();
}
