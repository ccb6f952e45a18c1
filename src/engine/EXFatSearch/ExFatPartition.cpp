/*
 * Maps clusters to sectors for one exFAT volume, follows FAT chains only below the cluster bound,
 * and turns entry-set records into file nodes with data run lists. BuildFile sets a node's fields
 * and then asks BuildFileDataRun for its runs. For deleted files those runs continue past a freed
 * chain, and a deleted file whose clusters the allocation bitmap marks in use gets an empty list
 * instead. The bitmap is looked for on the first IsClusterInUse call after UseAllocationBitmap,
 * and the result is kept in m_bitmapState. It is then read a sector at a time, with the last
 * sector cached. The geometry setters must run first, because the bitmap search checks sector and
 * cluster sizes against them.
 */
#include "engine/EXFatSearch/ExFatPartition.h"

#include <algorithm>
#include <new>

#include "engine/EXFatSearch/ExFatDirEntry.h"
#include "engine/EXFatSearch/ExFatFileNode.h"
#include "engine/EXFatSearch/ExFatLayout.h"
#include "engine/Common/ByteReader.h"
#include "engine/FATLib/FATDirEntry.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/Utility/IDataRunList.h"

// The high 16 bits go in as the DOS date and the low 16 bits as the time.
_FILETIME DosTime2FileTime(u32 stamp) {
    _FILETIME out = 0;
    DosDateTimeToFileTime(static_cast<u16>(stamp >> 16), static_cast<u16>(stamp & 0xFFFF), &out);
    return out;
}

i64 CExFatPartition::ConvertClusterNumToSector(u32 cluster) const {
    if (cluster < exfat::kFirstCluster) return 0;
    // With 8 sectors per cluster and the heap at sector 2048, cluster 5 gives 8 * (5 - 2) + 2048 =
    // 2072.
    return i64{m_sectorsPerCluster} * (i64{cluster} - exfat::kFirstCluster) + m_dataStart;
}

u32 CExFatPartition::ConvertSectorToClusterNum(i64 sector) const {
    if (m_sectorsPerCluster == 0) return 0;
    const i64 spc = m_sectorsPerCluster;
    // Partial clusters round up: with the heap at 2048 and 8 sectors per cluster, sector 2048
    // gives cluster 2 and sector 2049 gives (1 + 7) / 8 + 2 = 3.
    return static_cast<u32>((sector - m_dataStart + spc - 1) / spc + exfat::kFirstCluster);
}

u32 CExFatPartition::GetNextCluster(u32 cluster, int /*fatIndex*/) {
    // The FAT index is ignored, and a cluster at or past the bound never reaches the table.
    return cluster < m_clusterBound ? CFatTable::GetNextCluster(cluster) : exfat::kNoCluster;
}

i64 CExFatPartition::NodeIdOf(const _tagFileBaseFields& record) {
    if (record.firstCluster >= exfat::kFirstCluster) return ConvertClusterNumToSector(record.firstCluster);
    // Each call for a clusterless record uses up one ID, so asking twice for the same record gives
    // two different IDs.
    return m_nextVirtualId++;
}

CExFatFileNode* CExFatPartition::BuildFile(const _tagFileBaseInfo& record) {
    return BuildFile(record, record.NameUnits());
}

CExFatFileNode* CExFatPartition::BuildFile(const _tagFileBaseFields& record, std::u16string_view name) {
    char ascii[_tagFileBaseInfo::kMaxNameUnits];
    size_t length = 0;
    // The ASCII form is tried first in a stack buffer; longer names, and names ExFatAsciiName
    // refuses, go through UTF-8 instead. The temporary string lives until the nested call returns.
    if (name.size() <= sizeof ascii && ExFatAsciiName(name, ascii, length)) {
        return BuildFile(record, std::string_view(ascii, length));
    }
    return BuildFile(record, std::string_view(ExFatNameToUtf8(name)));
}

CExFatFileNode* CExFatPartition::BuildFile(const _tagFileBaseFields& record, std::string_view utf8Name) {
    auto* node = new (std::nothrow) CExFatFileNode();
    if (node == nullptr) return nullptr;
    node->SetFirstCluster(record.firstCluster);
    node->SetFileAttributes(record.attributes);
    // The three stamps are often one: converted once then.
    const _FILETIME created = DosTime2FileTime(record.createTime);
    const _FILETIME modified =
        record.modifiedTime == record.createTime ? created : DosTime2FileTime(record.modifiedTime);
    const _FILETIME accessed = record.accessedTime == record.createTime     ? created
                               : record.accessedTime == record.modifiedTime ? modified
                                                                            : DosTime2FileTime(record.accessedTime);
    node->SetFileTime(created, modified, accessed);
    node->SetFileName(utf8Name.data(), utf8Name.size());
    node->SetFileSize(record.dataLength);
    node->UpdateValidDataSize(record.validLength);
    node->SetMetaDataSector(static_cast<u64>(record.sector));
    // The deleted mark is set before the runs are built, and the bitmap test below depends on
    // inUse as well.
    if (record.inUse == 0) node->SetFileDeleted();
    IDataRunList* runs = BuildFileDataRun(record);
    if (runs == nullptr) {
        // A node without runs is not handed out: it is released and null is returned, as on memory
        // exhaustion.
        node->Release();
        return nullptr;
    }
    // A deleted file any of whose clusters the bitmap gives to the volume now: later files hold them, and
    // its bytes there are theirs. It keeps an empty list, which says so to the copy.
    if (record.inUse == 0 && !record.IsDirectory() && HeldByOthers(runs)) {
        runs->Release();
        runs = CreateDataRunList();
        if (runs == nullptr) {
            node->Release();
            return nullptr;
        }
    }
    node->SetDataRunList(runs);
    return node;
}

IDataRunList* CExFatPartition::BuildFileDataRun(const _tagFileBaseFields& record) {
    IDataRunList* runs = CreateDataRunList();
    if (runs == nullptr) return nullptr;
    // These cases get an empty list rather than null, so null always means allocation failed.
    if (record.IsDirectory() || record.dataLength <= 0 || !exfat::IsCluster(record.firstCluster) ||
        m_clusterSize == 0) {
        return runs;
    }
    const u64 clusterBytes = m_clusterSize;
    const u64 length = static_cast<u64>(record.dataLength);
    if (record.noFatChain != 0) {
        // A contiguous file is one run: a length of 10000 with 4096-byte clusters gives (10000 +
        // 4095) / 4096 = 3 clusters.
        runs->AddDataRun(DataRun{i64{record.firstCluster} - exfat::kFirstCluster, (length + clusterBytes - 1) / clusterBytes});
        return runs;
    }
    // A chain that loops is caught by a checkpoint moved to every power-of-two step (Brent): it never
    // adds more runs than the length needs, and it ends at the first repeat it meets.
    u64 remaining = length;
    u32 cluster = record.firstCluster;
    u32 checkpoint = exfat::kNoCluster;
    u64 steps = 0;
    u64 nextCheckpoint = 1;
    for (;;) {
        runs->AddDataRun(DataRun{i64{cluster} - exfat::kFirstCluster, 1});
        u32 next = GetNextCluster(cluster, 0);
        // The loop stops after the cluster that holds the last byte. For a length of 10000 with
        // 4096-byte clusters, remaining goes 10000, 5904, 1808, so three clusters are added.
        if (remaining <= clusterBytes) break;
        if (!exfat::IsCluster(next)) {
            // A live file whose chain breaks early keeps only the clusters reached so far.
            if (record.inUse != 0) break;
            // The chain of a deleted file was freed: its clusters are free ones after the last.
            for (remaining -= clusterBytes; remaining > 0; remaining -= std::min(remaining, clusterBytes)) {
                cluster = NextFreeCluster(cluster);
                if (cluster == exfat::kNoCluster) break;
                runs->AddDataRun(DataRun{i64{cluster} - exfat::kFirstCluster, 1});
            }
            break;
        }
        remaining -= clusterBytes;
        // Trace for the chain 5→6→7→6: the checkpoint becomes 5 at step 1 and 6 at step 2. The
        // next cluster after 7 is 6, which equals the checkpoint, so the runs end as 5, 6, 7.
        if (next == checkpoint) break;
        if (++steps == nextCheckpoint) {
            checkpoint = cluster;
            nextCheckpoint *= 2;
        }
        cluster = next;
    }
    return runs;
}

void CExFatPartition::UseAllocationBitmap(IStorageDevice* device) {
    m_bitmapDevice = device;
    // Resetting to Unknown makes the next IsClusterInUse search again; a null device makes that
    // search fail, so the state becomes Missing.
    m_bitmapState = BitmapState::Unknown;
    m_bitmapLength = 0;
    m_bitmapClusters.clear();
    m_bitmapSector.clear();
    m_bitmapSectorAt = -1;
}

bool CExFatPartition::FindAllocationBitmap() {
    IStorageDevice* device = m_bitmapDevice;
    const u32 sectorSize = device != nullptr ? device->GetSectorSize() : 0;
    // The device's sector size must match the geometry, and the cluster size is capped so the
    // buffer holding the root cluster stays bounded.
    if (sectorSize == 0 || sectorSize != m_sectorSize || !exfat::IsCluster(m_rootCluster) ||
        m_rootCluster >= m_clusterBound || m_clusterSize == 0 || m_clusterSize > (1u << exfat::kMaxClusterShift))
        return false;
    std::vector<u8> root(m_clusterSize, 0);
    const i64 sector = ConvertClusterNumToSector(m_rootCluster);
    if (sector <= 0 || sector + m_sectorsPerCluster > device->GetTotalSectors() ||
        device->ReadSector(root.data(), sector, m_sectorsPerCluster) == 0)
        return false;
    namespace e = exfat::entry;
    const ByteReader entries(root.data(), root.size());
    for (size_t at = 0; entries.Has(at, e::kSize); at += e::kSize) {
        // An entry whose type byte cannot be read counts as the directory's end.
        const u8 type = entries.U8(at + e::kType).value_or(e::kEndOfDirectory);
        if (type == e::kEndOfDirectory) break;
        // The first bitmap (a volume with two FATs has a second one).
        if (type != e::kBitmap || (entries.U8(at + exfat::bitmap::kFlags).value_or(1) & 1) != 0) continue;
        const u32 first = entries.Le32(at + exfat::bitmap::kFirstCluster).value_or(0);
        const u64 length = entries.Le64(at + exfat::bitmap::kDataLength).value_or(0);
        // One bit per cluster of the heap, no more.
        if (!exfat::IsCluster(first) || first >= m_clusterBound || length == 0 || length > u64{m_clusterBound} / 8 + 1)
            return false;
        m_bitmapLength = length;
        // Its clusters through the FAT, one after the other where the FAT does not go on.
        const u64 count = (length + m_clusterSize - 1) / m_clusterSize;
        u32 cluster = first;
        for (u64 i = 0; i < count; ++i) {
            // Failing here also fails the search, so the state becomes Missing and the partly
            // filled cluster list is never consulted.
            if (!exfat::IsCluster(cluster) || cluster >= m_clusterBound) return false;
            m_bitmapClusters.push_back(cluster);
            const u32 next = GetNextCluster(cluster, 0);
            // A free entry or a self-loop in the FAT falls back to the next cluster in order.
            cluster = exfat::IsCluster(next) && next != cluster ? next : cluster + 1;
        }
        return true;
    }
    return false;
}

std::optional<bool> CExFatPartition::IsClusterInUse(u32 cluster) {
    if (m_bitmapState == BitmapState::Unknown)
        m_bitmapState = FindAllocationBitmap() ? BitmapState::Found : BitmapState::Missing;
    if (m_bitmapState != BitmapState::Found || !exfat::IsCluster(cluster)) return std::nullopt;
    // Bits count from the first heap cluster. Cluster 20 with 4096-byte clusters and 512-byte
    // sectors gives bit 18 in byte 2, the bitmap's first cluster, its first sector, and bit 2 of
    // that byte.
    const u64 bit = u64{cluster} - exfat::kFirstCluster;
    const u64 byte = bit / 8;
    if (byte >= m_bitmapLength) return std::nullopt;
    const u64 index = byte / m_clusterSize;
    if (index >= m_bitmapClusters.size()) return std::nullopt;
    const u64 inCluster = byte % m_clusterSize;
    const i64 sector = ConvertClusterNumToSector(m_bitmapClusters[index]) + i64(inCluster / m_sectorSize);
    // Lookups that land in the cached sector read nothing from the device.
    if (sector != m_bitmapSectorAt) {
        m_bitmapSector.assign(m_sectorSize, 0);
        if (sector >= m_bitmapDevice->GetTotalSectors() || m_bitmapDevice->ReadSector(m_bitmapSector.data(), sector, 1) == 0) {
            // A failed read clears the cache, so the next lookup tries the device again.
            m_bitmapSectorAt = -1;
            return std::nullopt;
        }
        m_bitmapSectorAt = sector;
    }
    return (m_bitmapSector[inCluster % m_sectorSize] >> (bit % 8) & 1) != 0;
}

bool CExFatPartition::HeldByOthers(IDataRunList* runs) {
    for (DataRun* run = runs->GetFirst(); run != nullptr; run = runs->GetNext()) {
        // Negative starts are not heap clusters and are skipped.
        if (run->start < 0) continue;
        for (u64 i = 0; i < run->length; ++i) {
            const u64 cluster = static_cast<u64>(run->start) + i + exfat::kFirstCluster;
            if (cluster >= m_clusterBound) break;
            const std::optional<bool> inUse = IsClusterInUse(static_cast<u32>(cluster));
            // Without a bitmap nothing is known of any cluster.
            if (!inUse.has_value() && m_bitmapState != BitmapState::Found) return false;
            // The first cluster marked in use settles the answer; clusters the bitmap cannot tell
            // about are passed over.
            if (inUse.value_or(false)) return true;
        }
    }
    return false;
}

u32 CExFatPartition::NextFreeCluster(u32 cluster) {
    for (u32 next = cluster + 1; exfat::IsCluster(next) && next < m_clusterBound; ++next) {
        // A cluster the bitmap cannot tell about counts as free.
        if (IsClusterInUse(next).value_or(false) == false) return next;
    }
    return exfat::kNoCluster;
}
