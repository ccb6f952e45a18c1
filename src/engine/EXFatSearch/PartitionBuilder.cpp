/*
 * Builds exFAT volume candidates for a deep search from three kinds of evidence: boot sectors read
 * on the device (Build), recorded FAT and up-case sectors, and directory entry sets (CFileSet)
 * pushed as they are found. Candidates are owned in m_ranked and looked up by (heap start, sectors
 * per cluster) in m_index, and Trim keeps the ranked list bounded. Pushed sets wait in
 * m_processing. ProcessOne either matches a set to a ranked candidate or guesses new candidates:
 * from a root set's up-case table and root cluster, or from a folder set and a neighbour it may
 * point to, each guess scored by the folder tree it explains (CheckTree). FinishBuid then
 * processes what is left, lets candidates in rank order take the sets they explain, and hands
 * those not covered by a better one to the caller.
 */
#include "engine/EXFatSearch/PartitionBuilder.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <set>

#include "engine/EXFatSearch/ExFatDBR.h"
#include "engine/EXFatSearch/ExFatLayout.h"

namespace {

i64 Distance(i64 a, i64 b) { return a > b ? a - b : b - a; }

constexpr auto ClusterOf = &CExFatPartitionEx::ClusterOf;

}  // namespace

// Starts a new search, so every earlier candidate and set is dropped. A sector size of zero counts
// as 512, and a device size past INT64_MAX is clamped so that sector arithmetic stays in i64.
void CPartitionBuilder::PrepareBuild(unsigned int sectorSize, unsigned long long totalSectors) {
    Clear();
    m_sectorSize = sectorSize != 0 ? sectorSize : 512;
    m_totalSectors = static_cast<i64>(std::min<unsigned long long>(totalSectors, INT64_MAX));
}

void CPartitionBuilder::Clear() {
    m_survivors.clear();
    m_rejected.clear();
    m_assigned.clear();
    m_ranked.clear();
    m_index.clear();
    m_processing.clear();
    m_byFirstSector = {};
    m_sets.clear();
    m_nextToProcess = 0;
    m_progressBound = 0;
    m_upcaseSectors.clear();
    m_fatSectors.clear();
    m_rootPairsTried = 0;
}

// Gives the sectors from sector to the end of the device, or zero when sector lies at or past the
// end.
i64 CPartitionBuilder::DeviceSectorsFrom(i64 sector) const {
    return sector < m_totalSectors ? m_totalSectors - sector : 0;
}

// Returns a non-owning view of every pushed set; the sets stay owned by m_sets.
std::vector<CFileSet*> CPartitionBuilder::PushedSets() const {
    std::vector<CFileSet*> out;
    out.reserve(m_sets.size());
    for (const auto& set : m_sets) out.push_back(set.get());
    return out;
}

size_t CPartitionBuilder::PushedFiles() const {
    size_t files = 0;
    for (const auto& set : m_sets) files += set->InUseFiles().size() + set->DeletedFiles().size();
    return files;
}

std::vector<CExFatPartitionEx*> CPartitionBuilder::Candidates() const {
    std::vector<CExFatPartitionEx*> out;
    out.reserve(m_ranked.size());
    for (const Owned& c : m_ranked) out.push_back(c.get());
    return out;
}

// Orders best first by CExFatPartitionGreater. The sort is stable, so candidates that rank equal
// keep the order they were added in.
void CPartitionBuilder::Sort() {
    std::stable_sort(m_ranked.begin(), m_ranked.end(),
                     [](const Owned& a, const Owned& b) { return CExFatPartitionGreater()(*a, *b); });
}

// Takes ownership of a candidate unless one with the same heap start and cluster size is indexed
// already. A duplicate is destroyed when candidate goes out of scope, so callers must not keep its
// raw pointer.
void CPartitionBuilder::Index(Owned candidate) {
    const Identity id{candidate->GetDataRegionStart(), candidate->GetSectorsPerCluster()};
    if (m_index.count(id) != 0) return;
    m_index[id] = candidate.get();
    m_ranked.push_back(std::move(candidate));
}

// Unindexes and destroys the candidate; raw pointers to it must not be used afterwards.
void CPartitionBuilder::Remove(CExFatPartitionEx* candidate) {
    m_index.erase(Identity{candidate->GetDataRegionStart(), candidate->GetSectorsPerCluster()});
    auto it = std::find_if(m_ranked.begin(), m_ranked.end(), [&](const Owned& c) { return c.get() == candidate; });
    if (it != m_ranked.end()) m_ranked.erase(it);
}

// Once the list reaches kTrimAt, sorts it and destroys the worst candidates, index entries
// included, until kTrimTo remain. Callers trim before adding, so the list stays under kTrimAt.
void CPartitionBuilder::Trim() {
    if (m_ranked.size() < kTrimAt) return;
    Sort();
    while (m_ranked.size() > kTrimTo) {
        const CExFatPartitionEx& last = *m_ranked.back();
        m_index.erase(Identity{last.GetDataRegionStart(), last.GetSectorsPerCluster()});
        m_ranked.pop_back();
    }
}

CExFatPartitionEx* CPartitionBuilder::FindPartition(long long dataStart, unsigned int sectorsPerCluster) const {
    auto it = m_index.find(Identity{dataStart, sectorsPerCluster});
    return it == m_index.end() ? nullptr : it->second;
}

// Removes a candidate only when its flags are exactly kBackupBoot, that is, when it rests on
// nothing but a backup boot reading. A candidate with any other evidence stays.
void CPartitionBuilder::RemovePartion(long long dataStart, unsigned int sectorsPerCluster) {
    CExFatPartitionEx* found = FindPartition(dataStart, sectorsPerCluster);
    if (found != nullptr && found->GetFlags() == CExFatPartitionEx::kBackupBoot) Remove(found);
}

// Returns the set pushed first at that sector, or null.
CFileSet* CPartitionBuilder::FindFileSet(long long sector) const {
    CFileSet* const* found = m_byFirstSector.Find(sector);
    return found == nullptr ? nullptr : *found;
}

// Records the boot sector read at sector as two readings: the main one starting there and, if it
// could be a backup copy, one starting the scaled backup distance earlier. Geometry is scaled to
// device sectors: with 4096-byte volume sectors on a 512-byte device, scale is 8, so a heap 128
// volume sectors in becomes 1024 device sectors, and 8 sectors per cluster become 64.
void CPartitionBuilder::Build(long long sector, CExFatDBR* dbr) {
    if (dbr == nullptr || sector < 0) return;
    // A volume made for larger sectors than the device's (4 KiB sectors in an image file read in 512-byte
    // ones) counts in its own: its geometry is taken over in the device's sectors.
    const u32 volumeSector = dbr->GetBytePerSector();
    // Volume sectors that are smaller than the device's, or not a whole multiple of them, cannot
    // be expressed in device sectors.
    if (volumeSector < m_sectorSize || volumeSector % m_sectorSize != 0) return;
    const u32 scale = volumeSector / m_sectorSize;
    const i64 heap = i64{dbr->GetDataRegionStartSector()} * scale;
    const u64 spcWide = u64{dbr->GetSectorsperCluster()} * scale;
    // Rejects a zero cluster size and one that overflows the u32 that candidates keep.
    if (spcWide == 0 || spcWide > 0xFFFFFFFFu) return;
    const u32 spc = static_cast<u32>(spcWide);
    const i64 backup = i64{exfat::boot::kBackupDistance} * scale;
    if (CExFatPartitionEx* main = FindPartition(sector - backup + heap, spc)) {
        // The backup of a main boot sector read 12 sectors earlier: that sector's own backup reading goes.
        main->AddFlags(CExFatPartitionEx::kBackupBoot);
        // When the main sector was seen, the reading that took it as a backup starts one backup
        // distance before it. That reading is removed only if nothing else supports it.
        RemovePartion(sector - 2 * backup + heap, spc);
        Sort();
        return;
    }
    const u32 clusterCount = dbr->GetTotalCluster();
    // FAT entries are four bytes, so this counts the entries the FAT has room for, in the volume's
    // own sector size.
    const u64 fatEntries = u64{dbr->GetSectorsPerFat()} * dbr->GetBytePerSector() / 4;
    // Adds one reading starting at start. An existing candidate with the same heap and cluster
    // size is overwritten with this geometry and gains the flag. Otherwise a new one is made,
    // after Trim so the list stays bounded, and indexed once it is filled.
    auto reading = [&](i64 start, u32 clusterBound, u32 flag) {
        if (start < 0) return;
        CExFatPartitionEx* candidate = FindPartition(start + heap, spc);
        Owned made;
        if (candidate == nullptr) {
            Trim();
            made = std::make_unique<CExFatPartitionEx>();
            candidate = made.get();
        }
        candidate->SetSectorSize(m_sectorSize);
        candidate->SetSectorsPerCluster(spc);
        candidate->SetDataRegionStart(start + heap);
        candidate->SetPartitionStart(start);
        const u64 length = dbr->GetTotalSectors();
        // Length in device sectors, clamped at INT64_MAX instead of overflowing.
        candidate->SetPartitionLength(
            static_cast<i64>(length > u64{INT64_MAX} / scale ? u64{INT64_MAX} : length * scale));
        candidate->SetClusterBound(clusterBound);
        candidate->SetRootCluster(dbr->GetRootDirStartCluster());
        candidate->SetFatInfo(dbr->GetNumberOfFat(),
                              static_cast<u32>(std::min<u64>(u64{dbr->GetSectorsPerFat()} * scale, 0xFFFFFFFFu)),
                              static_cast<u32>(std::min<u64>(u64{dbr->GetFatStartSector()} * scale, 0xFFFFFFFFu)));
        candidate->AddFlags(flag);
        if (made) Index(std::move(made));
    };
    // The main reading allows clusters up to what the FAT can describe when that is more than the
    // stated count; the backup reading keeps the stated count.
    reading(sector, static_cast<u32>(std::min<u64>(std::max<u64>(clusterCount, fatEntries), 0xFFFFFFFFu)),
            CExFatPartitionEx::kMainBoot);
    // A backup reading needs room for the main boot sector before it.
    if (sector >= backup) reading(sector - backup, clusterCount, CExFatPartitionEx::kBackupBoot);
    Sort();
}

// Keeps FAT sectors in ascending order, up to kMaxFatSectors; a sector not above the last kept one
// is not stored. Only the first candidate in rank order that accepts the sector is credited, and
// the list is then re-sorted.
void CPartitionBuilder::RecordFAT(long long sector) {
    if (m_fatSectors.size() < kMaxFatSectors && (m_fatSectors.empty() || m_fatSectors.back() < sector)) {
        m_fatSectors.push_back(sector);
    }
    for (const Owned& candidate : m_ranked) {
        if (candidate->CheckFatSector(sector)) {
            Sort();
            return;
        }
    }
}

// Up-case sectors are kept in arrival order; UpCaseInference tries them from the last one back.
void CPartitionBuilder::RecordUpCaseTable(long long sector) { m_upcaseSectors.push_back(sector); }

// Takes ownership of set, queues it for ProcessOne and links it to the sets already pushed at
// previous and next, when those are non-negative and found.
void CPartitionBuilder::PushFileSet(CFileSet* set, long long previous, long long next) {
    if (set == nullptr) return;
    m_sets.emplace_back(set);
    m_processing.push_back(set);
    // The first set pushed at a sector keeps it.
    CFileSet*& bySector = m_byFirstSector.Get(set->GetFirstSector());
    if (bySector == nullptr) bySector = set;
    m_progressBound = set->GetFirstSector() + static_cast<i64>(set->GetMaxCluster());
    // Links two pieces both ways and gives each the tighter of the two bounds on each side, so
    // every further link can only narrow them. A set is never linked to itself.
    auto link = [](CFileSet* from, CFileSet* to) {
        if (from == to) return;
        from->SetNext(to);
        to->SetLast(from);
        // Both pieces lie in clusters of one folder: each bounds the other's cluster size.
        const u64 smallest = std::max(from->GetMinClusterSize(), to->GetMinClusterSize());
        const u64 largest = std::min(from->GetMaxClusterSize(), to->GetMaxClusterSize());
        from->SetClusterSizeBounds(smallest, largest);
        to->SetClusterSizeBounds(smallest, largest);
    };
    if (previous >= 0) {
        if (CFileSet* before = FindFileSet(previous)) link(before, set);
    }
    if (next >= 0) {
        if (CFileSet* after = FindFileSet(next)) link(set, after);
    }
}

void CPartitionBuilder::ProcessWaiting() {
    while (m_nextToProcess < m_processing.size()) ProcessOne();
}

// Handles one queued set. A root set (label, bitmap and up-case entries all seen) proposes
// candidates by its up-case table and its root cluster. Any other set is skipped when a ranked
// candidate already explains it or when it has no folder to lead to children. Otherwise it is
// tried as the parent of each folder set within kNeighboursBefore before it and kNeighboursAfter
// after it in push order.
void CPartitionBuilder::ProcessOne() {
    if (m_nextToProcess >= m_processing.size()) return;
    const size_t at = m_nextToProcess++;
    CFileSet* set = m_processing[at];
    if (set->IsRoot()) {
        UpCaseInference(set);
        RootInference(set);
        return;
    }
    if (Belongs(set) || !set->HasFolder()) return;
    const size_t from = at >= kNeighboursBefore ? at - kNeighboursBefore : 0;
    const size_t to = std::min(m_processing.size(), at + kNeighboursAfter + 1);
    for (size_t i = from; i < to; ++i) {
        CFileSet* neighbour = m_processing[i];
        if (neighbour == set || neighbour->IsRoot() || !neighbour->HasFolder() || neighbour->IsAbridged()) continue;
        TreeInference(set, neighbour);
    }
}

// Tries, in rank order, at most kBelongingTries candidates whose span holds the set. The set must
// start on a cluster boundary past the heap start, with a cluster size its bounds allow. Returns
// true when the candidate has matched the set already, or when a tree rooted at the set scores at
// least minScore; in that case the tree is matched to that candidate.
bool CPartitionBuilder::Belongs(CFileSet* set) {
    size_t tried = 0;
    for (size_t i = 0; i < m_ranked.size() && tried < kBelongingTries; ++i) {
        CExFatPartitionEx* candidate = m_ranked[i].get();
        if (!candidate->IsFileSetInPartition(set)) continue;
        ++tried;
        const i64 spc = candidate->GetSectorsPerCluster();
        const i64 offset = set->GetFirstSector() - candidate->GetDataRegionStart();
        if (candidate->IsClusterSizeConflicted(set) || spc <= 0 || offset <= 0 || offset % spc != 0) continue;
        if (candidate->IsMatched(set)) return true;
        if (!set->HasFolder()) continue;
        std::list<CFileSet*> tree;
        // A candidate whose flag value is above kTreeFits needs only a score of 1; others need
        // kTreeMinScore.
        const u32 minScore = candidate->GetFlags() > CExFatPartitionEx::kTreeFits ? 1 : kTreeMinScore;
        if (CheckTree(set, candidate->GetDataRegionStart(), static_cast<u32>(spc), tree, minScore) > 0) {
            MatchTree(*candidate, tree);
            Sort();
            return true;
        }
    }
    return false;
}

void CPartitionBuilder::MatchTree(CExFatPartitionEx& candidate, const std::list<CFileSet*>& tree) {
    for (CFileSet* member : tree) candidate.InsertMathedFileSet(member);
}

// Weighs one guess of heap start, cluster size and root cluster; true means the search can stop.
// That happens when a candidate with this geometry and root cluster exists: if it is ranked, it
// becomes local.found and every guess of this inference is dropped; if this inference made it, it
// alone is kept. A candidate of that geometry with another root cluster refutes the guess.
// Otherwise a new guess is added to local, unless local is full, and false lets the search go on.
bool CPartitionBuilder::TryRootCandidate(Local& local, i64 heap, u32 spc, u32 clusterCount, u32 rootCluster) {
    ++m_rootPairsTried;
    const Identity id{heap, spc};
    CExFatPartitionEx* existing = FindPartition(heap, spc);
    if (existing == nullptr) {
        auto it = local.byIdentity.find(id);
        if (it != local.byIdentity.end()) existing = it->second;
    }
    if (existing != nullptr) {
        if (existing->GetRootCluster() != rootCluster) return false;
        existing->AddFlags(CExFatPartitionEx::kRootSetFits);
        const bool indexed = FindPartition(heap, spc) == existing;
        if (!indexed) {
            // Made by this inference: it stays, alone.
            for (Owned& made : local.made) {
                if (made.get() == existing) {
                    Owned keep = std::move(made);
                    local.Drop();
                    local.byIdentity[id] = keep.get();
                    local.made.push_back(std::move(keep));
                    return true;
                }
            }
        }
        local.Drop();
        local.found = existing;
        return true;
    }
    // The list never holds more than the trim bound: further guesses are not made.
    if (local.Size() >= kTrimAt - 1) return false;
    auto made = std::make_unique<CExFatPartitionEx>();
    made->SetSectorSize(m_sectorSize);
    made->SetSectorsPerCluster(spc);
    made->SetDataRegionStart(heap);
    made->SetPartitionStart(heap);
    made->SetClusterBound(clusterCount);
    // Length is clusters times cluster size, or the rest of the device when the count is zero or
    // reaches past the device's end.
    const u64 product = u64{spc} * clusterCount;
    const i64 fromHeap = DeviceSectorsFrom(heap);
    made->SetPartitionLength(product == 0 || product > static_cast<u64>(fromHeap) ? fromHeap
                                                                                  : static_cast<i64>(product));
    made->SetRootCluster(rootCluster);
    made->AddFlags(CExFatPartitionEx::kRootSetFits);
    local.byIdentity[id] = made.get();
    local.made.push_back(std::move(made));
    return false;
}

// The table lies at its first cluster and the root set in the root folder, so their distance d is
// a whole number of clusters. Sectors are tried from the latest recorded back. Cluster sizes are
// powers of two up to the root's bound and the largest power of two dividing d. For example, if d
// is 96 sectors, c is at most 32; with the table at cluster 3 and c at 8, the heap starts 8
// sectors before the table.
void CPartitionBuilder::UpCaseInference(CFileSet* root) {
    const u64 length = root->GetUpaCaseTableSize();
    const u32 upcaseCluster = root->GetUpaCaseTableCluster();
    if (m_upcaseSectors.empty() || length == 0 || upcaseCluster < exfat::kFirstCluster) return;
    const i64 lengthSectors = static_cast<i64>(std::min<u64>((length + m_sectorSize - 1) / m_sectorSize, INT64_MAX));
    const i64 first = root->GetFirstSector();
    Local local;
    bool found = false;
    for (auto u = m_upcaseSectors.rbegin(); u != m_upcaseSectors.rend() && !found; ++u) {
        const i64 d = Distance(first, *u);
        // The table must fit between the two, and the root set cannot lie on the table.
        if (d < lengthSectors || d == 0) continue;
        const u64 largest = std::min<u64>(root->GetMaxClusterSize(), u64{1} << std::countr_zero(static_cast<u64>(d)));
        for (u64 c = root->GetMinClusterSize(); c != 0 && c <= largest && !found; c <<= 1) {
            // Once a power of two does not divide d, no larger one does.
            if (static_cast<u64>(d) % c != 0) break;
            const u64 before = c * (u64{upcaseCluster} - exfat::kFirstCluster);
            // The heap would start before the device, as it would for every larger size.
            if (before > static_cast<u64>(*u)) break;
            const i64 heap = *u - static_cast<i64>(before);
            const u32 r = ClusterOf(first, heap, c);
            // The root folder must lie before every cluster owned by its files.
            if (r != 0 && r < root->GetMinOwnedCluster()) {
                found = TryRootCandidate(local, heap, static_cast<u32>(c), root->GetTotalCluster(), r);
            }
        }
    }
    AddCandidates(local, root);
}

// Proposes candidates from a root set alone. It tries root cluster r, starting at the set's
// recorded root cluster and at least cluster 2, with cluster sizes c doubling within the set's
// bounds; the heap then starts c times (r minus 2) sectors before the set. For example, r at 5 and
// c at 8 put the heap 24 sectors before the set.
void CPartitionBuilder::RootInference(CFileSet* root) {
    // The root folder lies before the first cluster its files own; empty files own none and bound nothing.
    const u32 smallestFile = root->GetMinOwnedCluster();
    if (!exfat::IsCluster(smallestFile)) return;
    const i64 first = root->GetFirstSector();
    const u64 minSize = std::max<u64>(1, root->GetMinClusterSize());
    const u64 maxSize = root->GetMaxClusterSize();
    Local local;
    bool found = false;
    bool full = false;
    u32 r = std::max<u32>(root->GetRootCluster(), exfat::kFirstCluster);
    u64 c = minSize;
    // Every pair (root cluster, cluster size) whose heap lies on the device, until one finds a candidate
    // already there or the guesses fill the list.
    for (; r < smallestFile && !found && !full; ++r) {
        if (minSize * (u64{r} - exfat::kFirstCluster) > static_cast<u64>(first)) break;  // and every later r
        for (c = minSize; c <= maxSize; c <<= 1) {
            const u64 back = c * (u64{r} - exfat::kFirstCluster);
            // Larger sizes reach farther back, so none of them fits either.
            if (back > static_cast<u64>(first)) break;
            if (local.Size() >= kTrimAt - 1) {
                full = true;
                break;
            }
            found = TryRootCandidate(local, first - static_cast<i64>(back), static_cast<u32>(c),
                                     root->GetTotalCluster(), r);
            if (found) break;
        }
        if (full) break;
    }
    if (full) {
        // The guesses fill the list: the pairs not tried, from (r, c) on, can only still find a candidate
        // already there with their root cluster. Those are looked for among the candidates themselves,
        // in the order the pairs would have been tried.
        CExFatPartitionEx* best = nullptr;
        for (const Owned& candidate : m_ranked) {
            const u32 cr = candidate->GetRootCluster();
            const u64 spc = candidate->GetSectorsPerCluster();
            // Keeps only the pairs the loop would have tried: a root cluster below the first owned
            // one, a power-of-two size within the bounds, and a heap matching the set's place.
            if (cr >= smallestFile || spc < minSize || spc > maxSize || !std::has_single_bit(spc)) continue;
            if (cr < r || (cr == r && spc < c)) continue;
            const u64 back = spc * (u64{cr} - exfat::kFirstCluster);
            if (back > static_cast<u64>(first) || candidate->GetDataRegionStart() != first - static_cast<i64>(back)) {
                continue;
            }
            // The smallest pair wins, as it would have been met first.
            if (best == nullptr || cr < best->GetRootCluster() ||
                (cr == best->GetRootCluster() && spc < best->GetSectorsPerCluster())) {
                best = candidate.get();
            }
        }
        if (best != nullptr) {
            best->AddFlags(CExFatPartitionEx::kRootSetFits);
            local.Drop();
            local.found = best;
        }
    }
    AddCandidates(local, root);
}

// Proposes candidates by taking neighbour as a child folder of set. For each cluster size c
// allowed by set's bounds and each folder cluster f of set, neighbour is placed at cluster f,
// which fixes the heap, and the tree rooted at set is scored. For example, neighbour at sector
// 1000 with f at 6 and c at 8 gives heap 968. A higher score drops the guesses made so far, and an
// equal one adds to them.
void CPartitionBuilder::TreeInference(CFileSet* set, CFileSet* neighbour) {
    std::list<u32> folders;
    set->GetFolder(folders);
    const i64 first = set->GetFirstSector();
    const i64 other = neighbour->GetFirstSector();
    u32 best = kTreeMinScore - 2;
    Local local;
    for (u64 c = std::max<u64>(1, set->GetMinClusterSize()); c <= set->GetMaxClusterSize(); c <<= 1) {
        // The set is a run of sectors inside one cluster, so it cannot span more sectors than a
        // cluster has.
        if (neighbour->IsClusterSizeConflict(c) || set->GetSectorCounts() > c) continue;
        // Both sets lie on cluster boundaries only if their distance is a multiple of c; when it
        // is not, every larger power of two fails too.
        if (static_cast<u64>(Distance(other, first)) % c != 0) break;
        for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
            if (!exfat::IsCluster(*f) || *f > neighbour->GetMaxCluster()) continue;
            const u64 back = (u64{*f} - exfat::kFirstCluster) * c;
            if (back > static_cast<u64>(other)) break;
            const i64 heap = other - static_cast<i64>(back);
            if (heap + 3 * static_cast<i64>(c) > first) break;
            const u32 own = ClusterOf(first, heap, c);
            if (own == 0 || own > set->GetMaxCluster()) continue;
            std::list<CFileSet*> tree;
            const u32 score = CheckTree(set, heap, static_cast<u32>(c), tree, kTreeMinScore);
            // Scores below best are ignored; best starts at kTreeMinScore minus 2, and CheckTree
            // already refuses scores below kTreeMinScore.
            if (score == 0 || score < best) continue;
            if (score > best) local.Drop();
            const Identity id{heap, static_cast<u32>(c)};
            CExFatPartitionEx* candidate = FindPartition(heap, static_cast<u32>(c));
            if (candidate == nullptr) {
                auto it = local.byIdentity.find(id);
                if (it != local.byIdentity.end()) candidate = it->second;
            }
            if (candidate == nullptr) {
                auto made = std::make_unique<CExFatPartitionEx>();
                made->SetSectorSize(m_sectorSize);
                made->SetSectorsPerCluster(static_cast<u32>(c));
                made->SetDataRegionStart(heap);
                made->SetPartitionStart(heap);
                made->SetPartitionLength(DeviceSectorsFrom(heap));
                candidate = made.get();
                local.byIdentity[id] = candidate;
                local.made.push_back(std::move(made));
            }
            // A ranked candidate found here is marked and matched at once, even if a better score
            // later drops the local guesses.
            candidate->AddFlags(CExFatPartitionEx::kTreeFits);
            MatchTree(*candidate, tree);
            best = score;
        }
    }
    AddCandidates(local, nullptr);
}

// Moves the guesses of one inference into the ranked list. When set is given, the found candidate
// and each guess are matched with it and with its tree at any score of at least 1. Each guess goes
// through Index, so one whose heap and cluster size are ranked already is discarded.
void CPartitionBuilder::AddCandidates(Local& local, CFileSet* set) {
    auto withSet = [&](CExFatPartitionEx& candidate) {
        if (set == nullptr || candidate.IsMatched(set)) return;
        candidate.InsertMathedFileSet(set);
        std::list<CFileSet*> tree;
        if (CheckTree(set, candidate.GetDataRegionStart(), candidate.GetSectorsPerCluster(), tree, 1) > 0) {
            MatchTree(candidate, tree);
        }
    };
    if (local.found != nullptr) withSet(*local.found);
    for (Owned& made : local.made) {
        // Trimmed as the guesses are added, so the list stays within its bound.
        Trim();
        withSet(*made);
        Index(std::move(made));
    }
    local.Drop();
    Sort();
}

// Scores the folder tree that follows from placing root in a heap at dataStart with
// sectorsPerCluster. The walk is breadth first: each folder cluster of a set leads to the set
// pushed at that cluster's first sector. Each child found adds its parent's depth, with the root
// at depth 1, so two children of the root and one grandchild score 1 + 1 + 2 = 4. Returns 0 for no
// child, a score below minScore, or any contradiction; tree lists the root and every child found.
u32 CPartitionBuilder::CheckTree(CFileSet* root, long long dataStart, unsigned int sectorsPerCluster,
                                 std::list<CFileSet*>& tree, unsigned int minScore) {
    tree.clear();
    const u64 c = sectorsPerCluster;
    const u32 rootCluster = ClusterOf(root->GetFirstSector(), dataStart, c);
    if (rootCluster == 0 || dataStart < 0) return 0;
    std::set<u32> visited{rootCluster};
    tree.push_back(root);
    u64 score = 0;
    std::deque<std::pair<CFileSet*, u64>> queue{{root, 1}};
    const i64 lastSector = m_totalSectors - 1;
    while (!queue.empty()) {
        auto [set, level] = queue.front();
        queue.pop_front();
        std::list<u32> folders;
        set->GetFolder(folders);
        u64 found = 0;
        for (const u32 f : folders) {
            if (!exfat::IsCluster(f)) continue;
            // A folder cluster reached twice means a loop or two folders sharing a cluster, so the
            // whole placement fails.
            if (!visited.insert(f).second) return 0;
            const u64 offset = (u64{f} - exfat::kFirstCluster) * c;
            // A folder past the end of the device rules the placement out.
            if (offset > static_cast<u64>(lastSector - dataStart) || dataStart > lastSector) return 0;
            CFileSet* child = FindFileSet(dataStart + static_cast<i64>(offset));
            // A folder whose set was not found neither adds to the score nor refutes the
            // placement.
            if (child == nullptr) continue;
            // A child is placed by its parent's entry: a lone pair of its files bounds nothing.
            if (child->IsMatched() || child->IsAbridged() || child->IsClusterSizeConflict(c, true)) return 0;
            if (exfat::IsCluster(child->GetMaxCluster())) {
                const u64 reach = (u64{child->GetMaxCluster()} - exfat::kFirstCluster) * c;
                if (reach > static_cast<u64>(lastSector - dataStart)) return 0;
            }
            tree.push_back(child);
            ++found;
            if (child->HasFolder()) queue.emplace_back(child, level + 1);
        }
        score = std::min<u64>(score + found * level, 0xFFFFFFFFu);
    }
    if (score < minScore || score == 0) return 0;
    // All members' files must claim disjoint clusters, the root folder's own cluster included.
    // Non-root members are placed by their parents' entries, so a lone pair of their files is let
    // pass.
    CClusterClaims claims;
    claims.Claim(rootCluster, 1);
    const u64 clusterBytes = c * m_sectorSize;
    for (CFileSet* member : tree) {
        if (!member->GetAndCheckClusterSet(claims, clusterBytes, member != root)) return 0;
    }
    return static_cast<u32>(score);
}

// Ends the build: queued sets are processed, candidates are narrowed to those with evidence of
// their own, and those not covered by a better one go to chosen, which takes ownership.
void CPartitionBuilder::FinishBuid(std::list<std::unique_ptr<CExFatPartitionEx>>& chosen) {
    ProcessWaiting();
    WinnowPartition();
    RemovePartionBeCoveredByOther(chosen);
}

// Goes through the candidates best first. Each survivor rematches every still unassigned set that
// lies in it. The sets it then holds between its first and last data sector are assigned to it and
// leave m_processing, so a worse candidate cannot claim them. The ranked list is emptied here, so
// FindPartition finds nothing afterwards.
void CPartitionBuilder::WinnowPartition() {
    m_index.clear();
    Sort();
    std::vector<Owned> ranked = std::move(m_ranked);
    m_ranked.clear();
    for (Owned& candidate : ranked) {
        // More sets than are left, or a set a better candidate took: its evidence is spent.
        if (candidate->MatchedCount() > m_processing.size() || IsOverlaped(m_assigned, candidate->MatchedSets())) {
            m_rejected.push_back(std::move(candidate));
            continue;
        }
        candidate->ForgetMatched();
        // In push order; matching changes the candidate and the sets' flags, not the unassigned list. The
        // candidate's geometry is already chosen: a lone pair of a set's files does not refuse it.
        for (CFileSet* set : m_processing) {
            if (candidate->IsClusterSizeConflicted(set, true) || !candidate->IsFileSetInPartition(set)) continue;
            candidate->AddDataSector(set->GetFirstSector());
            UpdatePartitionMatched(*candidate, set);
            if (set->IsRoot()) candidate->SetRootFileSet(set);
        }
        if (candidate->AlignedDataSectors().empty() || candidate->MatchedCount() == 0) {
            m_rejected.push_back(std::move(candidate));
            continue;
        }
        UpdateFileSetUnMatched(*candidate);
        m_survivors.push_back(std::move(candidate));
    }
    // Leaves no queued set for ProcessOne.
    m_nextToProcess = m_processing.size();
}

// Only a set that starts on a cluster boundary at or after the heap, and is neither abridged nor
// already matched, is considered. The tree it roots is matched with its CheckTree score. Without a
// tree, a set that passes SimpleCheck is matched alone with score 1.
void CPartitionBuilder::UpdatePartitionMatched(CExFatPartitionEx& candidate, CFileSet* set) {
    const i64 spc = candidate.GetSectorsPerCluster();
    const i64 offset = set->GetFirstSector() - candidate.GetDataRegionStart();
    if (spc <= 0 || offset < 0 || offset % spc != 0 || set->IsAbridged() || candidate.IsMatched(set)) return;
    std::list<CFileSet*> tree;
    const u32 score = CheckTree(set, candidate.GetDataRegionStart(), static_cast<u32>(spc), tree, 1);
    if (score > 0) {
        for (CFileSet* member : tree) candidate.InsertMathedFileSet(member, score);
    } else if (candidate.SimpleCheck(set, m_sectorSize)) {
        candidate.InsertMathedFileSet(set, 1);
    }
}

// Assigns to the candidate each set it matched whose first sector lies between its first and last
// aligned data sector. The rest stay in m_processing in their order. The scan stops at the first
// set past the last aligned sector, and that set and all after it are kept.
void CPartitionBuilder::UpdateFileSetUnMatched(CExFatPartitionEx& candidate) {
    const std::vector<i64>& aligned = candidate.AlignedDataSectors();
    if (aligned.empty()) return;
    const i64 first = aligned.front();
    const i64 last = aligned.back();
    std::vector<CFileSet*> left;
    left.reserve(m_processing.size());
    size_t at = 0;
    for (; at < m_processing.size(); ++at) {
        CFileSet* set = m_processing[at];
        if (set->GetFirstSector() > last) break;
        if (set->GetFirstSector() >= first && candidate.IsMatched(set)) {
            m_assigned.insert(set);
        } else {
            left.push_back(set);
        }
    }
    left.insert(left.end(), m_processing.begin() + static_cast<std::ptrdiff_t>(at), m_processing.end());
    m_processing = std::move(left);
}

// Best first, each surviving candidate discards every later one whose scores it covers (IsCover),
// then has its parameters computed and is moved into chosen. A discarded candidate is destroyed.
void CPartitionBuilder::RemovePartionBeCoveredByOther(std::list<std::unique_ptr<CExFatPartitionEx>>& chosen) {
    std::stable_sort(m_survivors.begin(), m_survivors.end(),
                     [](const Owned& a, const Owned& b) { return CExFatPartitionGreater()(*a, *b); });
    std::vector<Owned> survivors = std::move(m_survivors);
    m_survivors.clear();
    for (size_t i = 0; i < survivors.size(); ++i) {
        if (!survivors[i]) continue;
        Owned best = std::move(survivors[i]);
        for (size_t j = i + 1; j < survivors.size(); ++j) {
            if (survivors[j] && IsCover(best->Scores(), survivors[j]->Scores())) survivors[j].reset();
        }
        best->CalcPartitionParam(m_sectorSize);
        chosen.push_back(std::move(best));
    }
}
