#include "engine/FATLib/FATBuildDataRun.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "engine/FATLib/FATTable.h"
#include "engine/Utility/IDataRunList.h"

namespace {

// An entry that puts its cluster in a chain: a link or an end mark (not free, not a bad-cluster mark).
bool ClusterHeldByChain(u64 entry) {
    return entry >= 2 && entry != fat::kBadCluster;
}

}  // namespace

CFATBuildDataRun::CFATBuildDataRun(IFATTable* table, u32 sectorSize, u32 sectorsPerCluster, u64 totalSectors,
                                   std::vector<bool>* clusterBits)
    : m_table(table),
      m_sectorSize(sectorSize),
      m_sectorsPerCluster(sectorsPerCluster),
      m_totalSectors(totalSectors),
      m_clusterBits(clusterBits) {}

bool CFATBuildDataRun::FitsVolume(i64 runStart, u64 runLength) const {
    if (runStart < 0) return false;
    const unsigned __int128 end =
        static_cast<unsigned __int128>(static_cast<u64>(runStart) + runLength) * m_sectorsPerCluster;
    return end <= m_totalSectors;
}

IDataRunList* CFATBuildDataRun::BuildDataRunList(u64 firstCluster, u64 size, bool deleted) {
    m_guessed = false;
    if (m_table == nullptr || m_totalSectors == 0 || m_sectorsPerCluster == 0 || m_sectorSize == 0) return nullptr;
    IDataRunList* list = CreateDataRunList();
    if (list == nullptr) return nullptr;
    // Without a table a live file's chain is unknown: it is taken to lie in consecutive clusters, as a
    // deleted file is (most files do), never as its first cluster followed by nothing. That is a guess.
    if (deleted || !m_table->HasEntries()) {
        if (!deleted) m_guessed = true;
        // A deleted file whose first cluster the table gives to a chain that is not its own (a chain
        // never freed ends where the file's size does): other files hold its clusters now, and its bytes
        // are gone. It keeps an empty list, which says so to the copy.
        if (deleted && HeldByOtherChain(firstCluster, size)) {
            if (m_liveFirstClusters == nullptr || m_liveFirstClusters->count(firstCluster) != 0 ||
                !ChainBeginsAndEndsShort(firstCluster, size))
                return list;
            // The chain may be the file's own: what it holds is copied, the rest is cut, and the copy is a
            // guess (a live entry met later may name it).
            bool fallsShort = false;
            if (!WalkChain(list, firstCluster, size, fallsShort) || list->GetFirst() == nullptr) {
                list->Release();
                return CreateDataRunList();
            }
            m_guessed = true;
            return list;
        }
        BuildDeleteFileDataRunList(list, firstCluster, size, m_table, m_sectorsPerCluster, m_totalSectors,
                                   m_sectorSize);
        if (list->GetFirst() == nullptr) {
            list->Release();
            return nullptr;
        }
        // A damaged table's word that a cluster is held may be junk: a deleted file that passed over
        // clusters so may hold bytes that are not its own.
        if (deleted && m_table->ChainsNeedProof()) {
            list->GetFirst();
            if (list->GetNext() != nullptr) m_guessed = true;
        }
        return list;
    }
    if (m_table->ChainsNeedProof()) {
        list = ProvenChainList(list, firstCluster, size);
        if (list == nullptr) return nullptr;
        MarkClusters(list);
        return list;
    }
    if (firstCluster < 2 || firstCluster >= fat::kEndOfChain) {
        list->Release();
        return nullptr;
    }
    bool fallsShort = false;
    bool ok = WalkChain(list, firstCluster, size, fallsShort);
    // A chain that ends before its size, or starts at a free cluster, shows that the table lost entries:
    // the table's other copy may still hold them.
    if (ok && fallsShort && m_table->MendFromOtherCopy()) {
        list->Release();
        list = CreateDataRunList();
        if (list == nullptr) return nullptr;
        ok = WalkChain(list, firstCluster, size, fallsShort);
    }
    if (!ok) {
        list->Release();
        return nullptr;
    }
    MarkClusters(list);
    return list;
}

void CFATBuildDataRun::MarkClusters(IDataRunList* list) const {
    if (m_clusterBits == nullptr) return;
    for (DataRun* r = list->GetFirst(); r != nullptr; r = list->GetNext()) {
        for (u64 i = 0; i < r->length; ++i) {
            const u64 bit = static_cast<u64>(r->start) + i;
            if (bit < m_clusterBits->size()) (*m_clusterBits)[bit] = true;
        }
    }
}

bool CFATBuildDataRun::HeldByOtherChain(u64 firstCluster, u64 size) const {
    return m_table != nullptr && firstCluster >= 2 && firstCluster < fat::kEndOfChain &&
           ClusterHeldByChain(m_table->GetNextCluster(static_cast<u32>(firstCluster))) &&
           !ChainEndsWithSize(firstCluster, size);
}

bool CFATBuildDataRun::ClustersFreeFor(u64 firstCluster, u64 size) const {
    if (m_table == nullptr || !m_table->HasEntries() || m_sectorsPerCluster == 0 || m_sectorSize == 0) return false;
    const u64 clusterBytes = u64{m_sectorsPerCluster} * m_sectorSize;
    const u64 needed = size / clusterBytes + (size % clusterBytes != 0 ? 1 : 0);
    if (needed == 0 || firstCluster < 2 || firstCluster >= fat::kEndOfChain ||
        !FitsVolume(static_cast<i64>(firstCluster) - 2, needed))
        return false;
    for (u64 c = firstCluster; c < firstCluster + needed; ++c)
        if (!m_table->IsFreeOfChains(static_cast<u32>(c))) return false;
    return true;
}

bool CFATBuildDataRun::ChainIsWhole(IFATTable* table, u64 first, u64 size) const {
    const u64 clusterBytes = u64{m_sectorsPerCluster} * m_sectorSize;
    const u64 needed = size / clusterBytes + (size % clusterBytes != 0 ? 1 : 0);
    if (needed == 0 || first < 2 || first >= fat::kBadCluster) return false;
    u64 c = first;
    for (u64 length = 1;; ++length) {
        if (!FitsVolume(static_cast<i64>(c) - 2, 1)) return false;
        // A file of one cluster needs no chain: its entry places it whole.
        if (needed == 1) return true;
        const u64 n = table->GetNextCluster(static_cast<u32>(c));
        if (length == needed) return n >= fat::kEndOfChain && n <= 0x0FFFFFFF;
        // Within the size a chain goes on to a cluster of its own (a loop needs a cluster met again,
        // and a cluster two chains lead to is claimed by another).
        if (n < 2 || n >= fat::kBadCluster || table->IsLedTwice(static_cast<u32>(n))) return false;
        c = n;
    }
}

IDataRunList* CFATBuildDataRun::ProvenChainList(IDataRunList* list, u64 firstCluster, u64 size) {
    std::vector<IFATTable*> tables{m_table};
    if (auto* pair = dynamic_cast<CDoubleFATTable*>(m_table)) {
        for (IFATTable* copy : {static_cast<IFATTable*>(pair->First()), static_cast<IFATTable*>(pair->Second())})
            if (copy != nullptr) tables.push_back(copy);
    }
    for (IFATTable* table : tables) {
        if (!ChainIsWhole(table, firstCluster, size)) continue;
        CFATBuildDataRun walk(table, m_sectorSize, m_sectorsPerCluster, m_totalSectors);
        bool fallsShort = false;
        if (walk.WalkChain(list, firstCluster, size, fallsShort)) return list;
        list->Release();
        list = CreateDataRunList();
        if (list == nullptr) return nullptr;
    }
    // No copy gives the chain: the file is taken to lie in consecutive clusters, and that is a guess.
    m_guessed = true;
    BuildDeleteFileDataRunList(list, firstCluster, size, nullptr, m_sectorsPerCluster, m_totalSectors, m_sectorSize);
    if (list->GetFirst() == nullptr) {
        list->Release();
        return nullptr;
    }
    return list;
}

bool CFATBuildDataRun::ChainEndsWithSize(u64 first, u64 size) const {
    const u64 clusterBytes = u64{m_sectorsPerCluster} * m_sectorSize;
    const u64 needed = size / clusterBytes + (size % clusterBytes != 0 ? 1 : 0);
    u64 length = 0;
    for (u64 x = first; x >= 2 && x < fat::kBadCluster && length <= needed; x = m_table->GetNextCluster(static_cast<u32>(x)))
        ++length;
    return length == needed;
}

bool CFATBuildDataRun::ChainBeginsAndEndsShort(u64 first, u64 size) const {
    const u64 clusterBytes = u64{m_sectorsPerCluster} * m_sectorSize;
    if (m_table == nullptr || clusterBytes == 0 || first < 2 || first >= fat::kBadCluster) return false;
    const u64 needed = size / clusterBytes + (size % clusterBytes != 0 ? 1 : 0);
    if (m_table->IsLed(static_cast<u32>(first))) return false;
    u64 c = first;
    for (u64 length = 1; length < needed; ++length) {
        if (!FitsVolume(static_cast<i64>(c) - 2, 1)) return false;
        const u64 n = m_table->GetNextCluster(static_cast<u32>(c));
        if (n >= fat::kEndOfChain && n <= 0x0FFFFFFF) return true;
        // Within the chain every link goes on to a cluster of its own, led to by this chain alone (a
        // length within the size bounds a loop).
        if (n < 2 || n >= fat::kBadCluster || m_table->IsLedTwice(static_cast<u32>(n))) return false;
        c = n;
    }
    return false;
}

bool CFATBuildDataRun::OwnsLedCluster(u64 c, u64 n, u64 walked, u64 needed) const {
    if (n == c + 1) return true;
    // The cluster before n leads to it too: that consecutive link is the one believed.
    if (m_table->GetNextCluster(static_cast<u32>(n - 1)) == n) return false;
    // Otherwise the link is believed when the chain from n ends exactly where the file's size does.
    if (walked >= needed) return false;
    return ChainEndsWithSize(n, (needed - walked) * (u64{m_sectorsPerCluster} * m_sectorSize));
}

bool CFATBuildDataRun::WalkChain(IDataRunList* list, u64 firstCluster, u64 size, bool& fallsShort) const {
    fallsShort = false;
    const u64 clusterBytes = u64{m_sectorsPerCluster} * m_sectorSize;
    const u64 needed = size / clusterBytes + (size % clusterBytes != 0 ? 1 : 0);
    // A chain longer than the volume has clusters is a loop: the walk stops there.
    const u64 maxSteps = m_totalSectors / m_sectorsPerCluster + 2;
    DataRun run{static_cast<i64>(firstCluster) - 2, 1};
    if (!FitsVolume(run.start, run.length)) return false;
    u64 done = 0;
    u64 c = firstCluster;
    // The chain's runs so far, as clusters [first, end): a cluster met again closes a loop, and the chain
    // ends there. The run being built is [runFirst, c].
    std::map<u64, u64> earlier;
    u64 runFirst = c;
    auto visited = [&](u64 cluster) {
        if (cluster >= runFirst && cluster <= c) return true;
        auto after = earlier.upper_bound(cluster);
        return after != earlier.begin() && cluster < std::prev(after)->second;
    };
    for (u64 steps = 0;; ++steps) {
        const u64 n = m_table->GetNextCluster(static_cast<u32>(c));
        const bool ends = n < 2 || n >= fat::kBadCluster || steps >= maxSteps || visited(n);
        // A link past the volume ends the chain: the clusters read so far are kept.
        const bool outside = !ends && !FitsVolume(static_cast<i64>(n) - 2, 1);
        // A cluster two chains lead to belongs to one file at most: another file's chain is never read
        // on into it.
        const bool crossed = !ends && !outside && m_table->IsLedTwice(static_cast<u32>(n)) &&
                             !OwnsLedCluster(c, n, done / clusterBytes + run.length, needed);
        if (ends || outside || crossed) {
            // The chain's clusters, no more than the size needs. A chain cut at a cross-link reads on in
            // the clusters after it that no chain holds (where the file was most likely written); what
            // is still not covered has no place, and is read as an unreadable range of zeros, never as
            // whatever follows its last cluster.
            const u64 rest = size > done ? size - done : 0;
            const u64 want = rest / clusterBytes + (rest % clusterBytes != 0 ? 1 : 0);
            if (crossed) {
                while (run.length < want && FitsVolume(run.start, run.length + 1) &&
                       m_table->IsFreeOfChains(static_cast<u32>(c + 1))) {
                    ++run.length;
                    ++c;
                }
            }
            fallsShort = run.length < want || (steps == 0 && n == 0 && size > 0);
            run.length = std::min<u64>(run.length, want);
            list->AddDataRun(run);
            return true;
        }
        if (n != c + 1) {
            list->AddDataRun(run);
            done += run.length * clusterBytes;
            if (done >= size) return true;
            earlier.emplace(runFirst, c + 1);
            runFirst = n;
            run = DataRun{static_cast<i64>(n) - 2, 1};
        } else {
            ++run.length;
        }
        c = n;
    }
}

void CFATBuildDataRun::BuildDeleteFileDataRunList(IDataRunList* list, u64 firstCluster, u64 size, IFATTable* table,
                                                  u32 sectorsPerCluster, u64 totalSectors, u32 sectorSize) {
    if (list == nullptr || firstCluster < 2 || sectorsPerCluster == 0 || sectorSize == 0) return;
    const u64 clusterBytes = u64{sectorsPerCluster} * sectorSize;
    const u64 maxSteps = totalSectors / sectorsPerCluster + 2;
    u64 c = firstCluster;
    bool follow = table != nullptr;
    u64 bytes = 0;
    for (u64 steps = 0; bytes < size && (c - 2) * sectorsPerCluster < totalSectors && steps < maxSteps; ++steps) {
        if (c != fat::kBadCluster) {
            list->AddDataRun(DataRun{static_cast<i64>(c) - 2, 1});
            bytes += clusterBytes;
        }
        u64 next = c + 1;
        if (follow) {
            next = table->GetNextCluster(static_cast<u32>(c));
            if (next == 0) {
                next = c + 1;
                follow = false;  // the chain is gone; the rest is taken as consecutive
            }
        }
        // Past its chain the file lies in clusters the table marks free: those it gives to live files
        // (the file was written into the holes around them) are passed over.
        if (!follow && table != nullptr) {
            while ((next - 2) * sectorsPerCluster < totalSectors && next < fat::kEndOfChain &&
                   table->GetNextCluster(static_cast<u32>(next)) != 0)
                ++next;
        }
        if (next == 0x0FFFFFFF || next >= fat::kEndOfChain || next < 2) break;
        c = next;
    }
}
