/*
 * Decodes NTFS mapping pairs into runs that map an attribute's clusters (VCN) to volume clusters
 * (LCN), answers lookups over those runs, saves and restores them, and estimates cluster size in
 * sectors from an attribute's sizes. WalkPairs is the one parser. IsValid runs it strictly
 * (terminator required, fields of up to 4 bytes), and FormDataRunList runs it leniently (fields of
 * up to 8 bytes) while adding each signed LCN delta to a running LCN. InitFromBuffer and
 * AddDataRunsfromBuffer validate first and then decode. CNTFSFileRecordDataRunsAttribute cuts the
 * pairs out of an attribute's bytes and passes them to these routines.
 */
#include "engine/NTFSLib/NTFSDataRun.h"

#include <algorithm>
#include <cmath>

#include "engine/FileArchive/IRSData.h"
#include "engine/NTFSLib/NTFSFileRecord.h"
#include "engine/NTFSLib/NTFSLayout.h"

namespace GetSectorsPerCluster {

// For example, 4096 stays 4096, while 0 and 520 both become 512.
u32 EffectiveSectorSize(u32 sectorSize) { return (sectorSize == 0 || sectorSize % 512 != 0) ? 512 : sectorSize; }

u32 MaxSectorsPerCluster(u32 sectorSize) { return ntfs::boot::kMaxClusterBytes / EffectiveSectorSize(sectorSize); }

namespace {

// A quotient of sectors per cluster raised to the power of two the volume uses (0 at 0 or above
// maxSectors).
u32 RoundUp(double q, u32 maxSectors) {
    // Written as !(q > 0) so that a NaN quotient is refused as well.
    if (!(q > 0)) return 0;
    const double whole = std::ceil(q);
    if (whole > maxSectors) return 0;
    u32 p = 1;
    while (p < whole) p <<= 1;
    return p;
}

}  // namespace

u32 Estimate(i64 bytes, i64 clusters, u32 sectorSize) {
    // Dividing by zero clusters, or estimating from no bytes, has no meaning, so either case gives
    // 0 (unknown).
    if (bytes < 1 || clusters < 1) return 0;
    return RoundUp(double(bytes) / double(clusters) / EffectiveSectorSize(sectorSize), MaxSectorsPerCluster(sectorSize));
}

u32 Estimate(i64 allocated, i64 bytes, i64 clusters, u32 sectorSize) {
    // Example: allocated 4096, bytes 100, clusters 1 gives a cluster of 4096 bytes, so 8 sectors
    // of 512. The bytes alone would give ceil(100/512) = 1 sector.
    if (allocated >= bytes && bytes >= 1 && clusters >= 1 && allocated % clusters == 0) {
        const i64 cluster = allocated / clusters;
        const u32 sector = EffectiveSectorSize(sectorSize);
        // cluster is at least 1 here because allocated >= bytes >= 1, so the bit test checks only
        // for a power of two.
        if (cluster % sector == 0 && cluster <= i64(ntfs::boot::kMaxClusterBytes) && (cluster & (cluster - 1)) == 0)
            return u32(cluster / sector);
    }
    // Used when the allocated size does not divide into clean power-of-two clusters.
    return Estimate(bytes, clusters, sectorSize);
}

}  // namespace GetSectorsPerCluster

namespace {

// Sign-extends the low `bytes` bytes of v.
i64 SignExtend(u64 v, u32 bytes) {
    if (bytes == 0 || bytes >= 8) return i64(v);
    const u32 shift = 64 - 8 * bytes;
    // Example: bytes 1 and v 0xFF shift left by 56, and the arithmetic right shift gives -1.
    return i64(v << shift) >> shift;
}

// Walks the run headers of mapping pairs: visit(at, lengthBytes, offsetBytes) per run. True at the
// terminator, or (unless it is required) when the runs reach the end of the buffer; false when a field
// is wider than maxBytes, a run does not fit, or visit refuses.
template <class Visit>
bool WalkPairs(const u8* pairs, int size, u32 maxBytes, bool terminatorRequired, Visit&& visit) {
    if (!pairs || size < 1) return false;
    const ByteReader r(pairs, size_t(size));
    for (size_t at = 0;;) {
        const auto header = r.U8(at);
        if (!header) return false;
        // A zero header byte ends the list.
        if (*header == 0) return true;
        // Header 0x21, for example, means 1 length byte followed by 2 offset bytes.
        const u32 lengthBytes = *header & 0x0F;
        const u32 offsetBytes = *header >> 4;
        if (lengthBytes > maxBytes || offsetBytes > maxBytes) return false;
        if (!r.Has(at + 1, lengthBytes + offsetBytes)) return false;
        if (!visit(r, at, lengthBytes, offsetBytes)) return false;
        at += 1 + lengthBytes + offsetBytes;
        // Reaching the buffer's end without a zero byte is an error only when the terminator is
        // required.
        if (at >= size_t(size)) return !terminatorRequired;
    }
}

}  // namespace

bool CNTFSDataRunList::IsValid(const u8* pairs, int size) {
    return WalkPairs(pairs, size, 4, true, [](const ByteReader&, size_t, u32, u32) { return true; });
}

bool CNTFSDataRunList::FormDataRunList(const u8* pairs, int size, std::vector<CDataRun>& out) {
    // Each offset is relative to the previous run's LCN, so the LCN accumulates across runs.
    i64 lcn = 0;
    i64 vcn = 0;
    return WalkPairs(pairs, size, 8, false, [&](const ByteReader& r, size_t at, u32 lengthBytes, u32 offsetBytes) {
        // A length field of zero width gives a run of length 0.
        const u64 length = lengthBytes ? r.LeN(at + 1, lengthBytes).value_or(0) : 0;
        if (length > u64(INT64_MAX)) return false;
        CDataRun run;
        run.vcn = vcn;
        run.length = i64(length);
        // With no offset field the run is sparse: run.lcn keeps its -1, and the running LCN is
        // unchanged for the next run.
        if (offsetBytes) {
            const u64 raw = r.LeN(at + 1 + lengthBytes, offsetBytes).value_or(0);
            // Example: a running LCN of 1000 and a 2-byte offset of 0xFFF0 (which is -16) give
            // 984.
            if (__builtin_add_overflow(lcn, SignExtend(raw, offsetBytes), &lcn)) return false;
            run.lcn = lcn;
        }
        if (__builtin_add_overflow(vcn, run.length, &vcn)) return false;
        out.push_back(run);
        return true;
    });
}

i64 CNTFSDataRunList::GetTotalClusters(const u8* pairs, int size) {
    std::vector<CDataRun> runs;
    // The result is ignored, so runs decoded before a failure are still counted.
    FormDataRunList(pairs, size, runs);
    i64 total = 0;
    for (const CDataRun& run : runs) {
        // Saturates at INT64_MAX instead of wrapping around.
        if (__builtin_add_overflow(total, run.length, &total)) return INT64_MAX;
    }
    return total;
}

bool CNTFSDataRunList::InitFromBuffer(const u8* pairs, int size) {
    // Cleared first, so the list is empty when validation fails.
    m_runs.clear();
    if (!IsValid(pairs, size)) return false;
    return FormDataRunList(pairs, size, m_runs);
}

bool CNTFSDataRunList::AddDataRunsfromBuffer(const u8* pairs, int size, i64 startVCN) {
    // A VCN is never negative; one read from a corrupt attribute is refused (the lookups subtract VCNs).
    if (startVCN < 0 || !IsValid(pairs, size)) return false;
    std::vector<CDataRun> runs;
    if (!FormDataRunList(pairs, size, runs)) return false;
    // Shifts the list's VCNs from 0-based to the attribute's first VCN. The runs are then appended
    // after any existing ones, unsorted.
    for (CDataRun& run : runs) {
        if (__builtin_add_overflow(run.vcn, startVCN, &run.vcn)) return false;
    }
    m_runs.insert(m_runs.end(), runs.begin(), runs.end());
    return true;
}

i64 CNTFSDataRunList::GetLCN(i64 vcn) const {
    for (const CDataRun& run : m_runs) {
        // Comparing vcn - run.vcn with the length avoids computing run.vcn + run.length, which
        // could overflow. A sparse run maps to -1. Example: a run at VCN 10, LCN 500, length 4
        // maps VCN 12 to 502. The first matching run wins.
        if (vcn >= run.vcn && vcn - run.vcn < run.length) return run.lcn < 0 ? -1 : run.lcn + (vcn - run.vcn);
    }
    return -1;
}

i64 CNTFSDataRunList::GetVCN(i64 lcn) const {
    for (const CDataRun& run : m_runs) {
        // Sparse runs are skipped because they occupy no clusters on the volume.
        if (run.lcn >= 0 && lcn >= run.lcn && lcn - run.lcn < run.length) return lcn - run.lcn + run.vcn;
    }
    return -1;
}

bool CNTFSDataRunList::IsLCNContained(i64 lcn) const { return GetVCN(lcn) != -1; }

i64 CNTFSDataRunList::GetTotalClusters() const {
    i64 total = 0;
    for (const CDataRun& run : m_runs) {
        if (__builtin_add_overflow(total, run.length, &total)) return INT64_MAX;
    }
    return total;
}

void CNTFSDataRunList::Sort() {
    // Stable, so runs with equal VCNs keep their insertion order.
    std::stable_sort(m_runs.begin(), m_runs.end(), [](const CDataRun& a, const CDataRun& b) { return a.vcn < b.vcn; });
}

bool CNTFSDataRunList::Save(IRSData& data) const {
    const u64 count = m_runs.size();
    // Writes each field as its 8 in-memory bytes. Restore reads the fields back in the same order:
    // count, then LCN, length and VCN.
    if (!data.WriteCurFrame(&count, 8)) return false;
    for (const CDataRun& run : m_runs) {
        if (!data.WriteCurFrame(&run.lcn, 8) || !data.WriteCurFrame(&run.length, 8) || !data.WriteCurFrame(&run.vcn, 8))
            return false;
    }
    return true;
}

bool CNTFSDataRunList::Restore(IRSData& data) {
    u64 count = 0;
    if (!data.ReadCurFrame(&count, 8)) return false;
    // Three 8-byte fields per run: a count the frame cannot hold is damage, not a size to allocate.
    if (count > data.GetFrameSize() / 24) return false;
    // Appends to m_runs without clearing it first.
    for (u64 i = 0; i < count; ++i) {
        CDataRun run;
        if (!data.ReadCurFrame(&run.lcn, 8) || !data.ReadCurFrame(&run.length, 8) || !data.ReadCurFrame(&run.vcn, 8))
            return false;
        m_runs.push_back(run);
    }
    return true;
}

ByteReader CNTFSFileRecordDataRunsAttribute::GetDataRunsBuffer(const ByteReader& a) {
    // Clamped to the buffer, so a declared length past the bytes present cannot reach beyond them.
    const u32 length = std::min<u32>(CNTFSFileRecordAttribute::GetLength(a), u32(a.size()));
    const u32 offset = a.Le16(ntfs::attr::kPairsOffset).value_or(0xFFFF);
    // An offset at or past the end gives an empty reader, which the list parsers then refuse.
    if (offset >= length) return {};
    return a.Sub(offset, length - offset).value_or(ByteReader());
}

int CNTFSFileRecordDataRunsAttribute::GetDataRunsLength(const ByteReader& a) { return int(GetDataRunsBuffer(a).size()); }

i64 CNTFSFileRecordDataRunsAttribute::GetStartVCN(const ByteReader& a) {
    // A missing field reads as VCN 0.
    return i64(a.Le64(ntfs::attr::kFirstVcn).value_or(0));
}

bool CNTFSFileRecordDataRunsAttribute::GetDataRunList(const ByteReader& a, CNTFSDataRunList& list) {
    const ByteReader pairs = GetDataRunsBuffer(a);
    return list.InitFromBuffer(pairs.data(), int(pairs.size()));
}

i64 CNTFSFileRecordDataRunsAttribute::GetTotalClusters(const ByteReader& a) {
    const ByteReader pairs = GetDataRunsBuffer(a);
    return CNTFSDataRunList::GetTotalClusters(pairs.data(), int(pairs.size()));
}

u32 CNTFSFileRecordDataRunsAttribute::GetSectorsPerCluster(const ByteReader& a, u32 sectorSize) {
    // The allocated size and the initialized size serve as the estimate's allocated and bytes.
    return GetSectorsPerCluster::Estimate(CNTFSFileRecordAttribute::GetAllocSizeofAttribute(a),
                                          CNTFSFileRecordAttribute::GetInitializedDataSize(a), GetTotalClusters(a),
                                          sectorSize);
}
