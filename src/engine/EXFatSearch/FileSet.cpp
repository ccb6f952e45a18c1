#include "engine/EXFatSearch/FileSet.h"

#include <algorithm>
#include <bit>

#include "engine/EXFatSearch/ExFatLayout.h"

bool CClusterClaims::Claim(u32 first, u64 count) {
    if (count == 0) count = 1;
    if (!exfat::IsCluster(first) || count - 1 > u64{exfat::kLastCluster} - first) return false;
    const u32 last = static_cast<u32>(first + (count - 1));
    auto after = m_runs.upper_bound(first);
    if (after != m_runs.end() && after->first <= last) return false;
    if (after != m_runs.begin() && std::prev(after)->second >= first) return false;
    // A claim that touches its neighbours joins them (files mostly lie one after the other): the runs
    // stay few, and most claims allocate nothing.
    const bool joinsNext = after != m_runs.end() && after->first == last + 1;
    if (after != m_runs.begin()) {
        const auto before = std::prev(after);
        if (before->second + 1 == first) {
            before->second = joinsNext ? after->second : last;
            if (joinsNext) m_runs.erase(after);
            return true;
        }
    }
    if (joinsNext) {
        const u32 end = after->second;
        m_runs.emplace_hint(m_runs.erase(after), first, end);
        return true;
    }
    m_runs.emplace_hint(after, first, last);
    return true;
}

bool CClusterClaims::Contains(u32 cluster) const {
    auto after = m_runs.upper_bound(cluster);
    return after != m_runs.begin() && std::prev(after)->second >= cluster;
}

void CFileSet::Reset() {
    m_inUse.clear();
    m_deleted.clear();
    m_names.clear();
    m_folders.clear();
    m_minCluster = kNoMinCluster;
    m_minOwnedCluster = kNoMinCluster;
    m_maxCluster = 0;
    m_minClusterSize = kStartMinClusterSize;
    m_pairlessMinClusterSize = kStartMinClusterSize;
    m_maxClusterSize = kStartMaxClusterSize;
    m_folderBounds.fill(0);
    m_firstSector = -1;
    m_sectorCount = 0;
    m_flags = 0;
    m_rootCluster = exfat::kFirstCluster;
    m_totalCluster = 0;
    m_upcaseCluster = 0;
    m_upcaseLength = 0;
    m_next = nullptr;
    m_last = nullptr;
}

void CFileSet::RecordSector(i64 sector) {
    if (m_firstSector < 0) m_firstSector = sector;
    const i64 span = sector - m_firstSector + 1;
    m_sectorCount = span > 0 && span <= 0xFFFFFFFF ? static_cast<u32>(span) : m_sectorCount;
}

void CFileSet::AddFile(const _tagFileBaseInfo& file) {
    m_minCluster = std::min(m_minCluster, file.firstCluster);
    if (exfat::IsCluster(file.firstCluster)) m_minOwnedCluster = std::min(m_minOwnedCluster, file.firstCluster);
    m_maxCluster = std::max(m_maxCluster, file.firstCluster);
    if (file.IsDirectory()) NoteFolderLength(file.dataLength);
    CExFatSetFile kept;
    static_cast<_tagFileBaseFields&>(kept) = file;
    // Most names are ASCII: their units are their bytes.
    const std::u16string_view units = file.NameUnits();
    kept.nameAt = static_cast<u32>(m_names.size());
    if (units.size() <= _tagFileBaseInfo::kMaxNameUnits) {
        m_names.resize(m_names.size() + units.size());
        size_t length = 0;
        if (ExFatAsciiName(units, m_names.data() + kept.nameAt, length)) {
            kept.nameBytes = static_cast<u16>(length);
        } else {
            m_names.resize(kept.nameAt);
        }
    }
    if (m_names.size() == kept.nameAt && !units.empty()) {
        const std::string name = ExFatNameToUtf8(units);
        kept.nameBytes = static_cast<u16>(name.size());
        m_names.insert(m_names.end(), name.begin(), name.end());
    }
    if (file.inUse == 0) {
        m_deleted.push_back(kept);
        return;
    }
    // Files mostly come in cluster order.
    auto at = !m_inUse.empty() && m_inUse.back().firstCluster <= file.firstCluster
                  ? m_inUse.end()
                  : std::upper_bound(m_inUse.begin(), m_inUse.end(), file.firstCluster,
                                     [](u32 cluster, const CExFatSetFile& f) { return cluster < f.firstCluster; });
    m_inUse.insert(at, kept);
    if (file.IsDirectory()) m_folders.push_back(file.firstCluster);
}

void CFileSet::NoteFolderLength(i64 length) {
    // A folder's length is a whole number of clusters: its lowest set bit bounds the cluster size. A length
    // that is no whole number of sectors (the smallest is 512 bytes) is damage to that entry, and says
    // nothing about the volume; of the others, the bound at least half of the folders allow holds, so that
    // one damaged length does not refuse every other folder's geometry.
    const u64 low = static_cast<u64>(length) & (kStartMaxClusterSize - 1);
    const u32 shift = low == 0 ? kMaxClusterShift : static_cast<u32>(std::countr_zero(low));
    if (shift < kSmallestSectorShift) return;
    ++m_folderBounds[shift];
    u32 folders = 0;
    for (const u16 count : m_folderBounds) folders += count;
    u32 allowing = 0;
    for (u32 k = kMaxClusterShift + 1; k-- > 0;) {
        allowing += m_folderBounds[k];
        if (2 * allowing >= folders) {
            m_maxClusterSize = u64{1} << k;
            return;
        }
    }
}

void CFileSet::SeeBitmap(u32 firstCluster, u64 length) {
    m_flags |= kBitmapSeen;
    m_rootCluster = std::max<u32>(m_rootCluster, firstCluster + 1);
    m_totalCluster = static_cast<u32>(std::min<u64>(length, u64{0xFFFFFFFF} / 8) * 8);
}

void CFileSet::SeeUpcase(u32 firstCluster, u64 length) {
    m_flags |= kUpcaseSeen;
    m_rootCluster = std::max<u32>(m_rootCluster, firstCluster + 1);
    m_upcaseCluster = firstCluster;
    m_upcaseLength = length;
}

void CFileSet::CalculateClusterSize(u32 sectorShift) {
    // Each contiguous file followed by another needs clusters large enough to hold its length in the gap;
    // one damaged length is damage to that entry, so the size at least half of those files allow holds.
    std::vector<u64> needs;
    const CExFatSetFile* previous = nullptr;
    for (const CExFatSetFile& file : m_inUse) {
        if (!exfat::IsCluster(file.firstCluster)) continue;
        if (previous != nullptr && previous->noFatChain != 0) {
            const u64 gap = file.firstCluster == previous->firstCluster
                                ? 0xFFFFFFFFu
                                : u64{file.firstCluster} - previous->firstCluster;
            // A file whose lengths disagree needs room for the shorter one only: the other may be the
            // damaged one (a length one cluster too long would ask for clusters twice their size).
            const i64 sure = ClaimRound(*previous) == 1 ? std::min(previous->dataLength, previous->validLength)
                                                        : previous->dataLength;
            const u64 length = static_cast<u64>(std::max<i64>(sure, 0));
            const u64 need = length / gap + (length % gap != 0 ? 1 : 0);
            // 64-bit, and never above the largest cluster a volume can have.
            needs.push_back(std::bit_ceil(std::min<u64>(std::max<u64>(need, 1), kStartMaxClusterSize)));
        }
        previous = &file;
    }
    m_pairlessMinClusterSize = m_minClusterSize;
    if (!needs.empty()) {
        std::sort(needs.begin(), needs.end());
        m_minClusterSize = std::max(m_minClusterSize, needs[(needs.size() + 1) / 2 - 1]);
        if (needs.size() > 1) m_pairlessMinClusterSize = m_minClusterSize;
    }
    m_minClusterSize = std::max<u64>(1, m_minClusterSize >> sectorShift);
    m_pairlessMinClusterSize = std::max<u64>(1, m_pairlessMinClusterSize >> sectorShift);
    m_maxClusterSize = m_maxClusterSize >> sectorShift;
}

u64 CFileSet::ClaimedClusters(const _tagFileBaseFields& file, u64 clusterBytes) {
    if (file.noFatChain == 0 || clusterBytes == 0) return 1;
    const u64 length = static_cast<u64>(std::max<i64>(file.dataLength, 0));
    return std::max<u64>(1, length / clusterBytes + (length % clusterBytes != 0 ? 1 : 0));
}

int CFileSet::ClaimRound(const _tagFileBaseFields& file, u64 clusterBytes, u64 heapEnd) {
    if (file.doubtful != 0) return 2;
    if (file.noFatChain == 0 || file.IsDirectory()) return 0;
    const bool lengthsDisagree = file.validLength >= 0 && file.validLength != file.dataLength;
    const bool pastHeap = clusterBytes != 0 && heapEnd != 0 && exfat::IsCluster(file.firstCluster) &&
                          u64{file.firstCluster} + ClaimedClusters(file, clusterBytes) > heapEnd;
    return lengthsDisagree || pastHeap ? 1 : 0;
}

bool CFileSet::GetAndCheckClusterSet(CClusterClaims& claims, u64 clusterBytes, bool lonePair) const {
    // One file whose clusters another holds is damage to that file's entry (its length or first cluster):
    // the set fails only when such files are not fewer than the others. A file whose set checksum is off,
    // or whose length disagrees with its valid length, claims after the sound ones, and its clash is
    // damage to its own entry, never a sign of a wrong geometry (a folder of two files, one of them
    // damaged, keeps its place).
    u64 claimed = 0, clashing = 0;
    for (const int round : {0, 1, 2}) {
        ForChain([&](const CFileSet& set) {
            for (const CExFatSetFile& file : set.m_inUse) {
                if (!exfat::IsCluster(file.firstCluster) || ClaimRound(file) != round) continue;
                if (!claims.Claim(file.firstCluster, ClaimedClusters(file, clusterBytes)) && round == 0) ++clashing;
                if (round < 2) ++claimed;
            }
        });
    }
    return clashing == 0 || 2 * clashing < claimed || (lonePair && claimed == 2 && clashing == 1);
}

bool CFileSet::IsClusterSizeConflict(u64 sectorsPerCluster, bool lonePair) const {
    return sectorsPerCluster > m_maxClusterSize ||
           sectorsPerCluster < (lonePair ? m_pairlessMinClusterSize : m_minClusterSize) ||
           sectorsPerCluster < m_sectorCount;
}

void CFileSet::GetFolder(std::list<u32>& folders) const {
    ForChain([&](const CFileSet& set) { folders.insert(folders.end(), set.m_folders.begin(), set.m_folders.end()); });
}
