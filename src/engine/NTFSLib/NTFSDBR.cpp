/*
 * Checks NTFS boot sectors, keeps a 512-byte copy of one, and reads the volume's layout from that
 * copy. A sector given in a buffer is taken only when every field check passes. Otherwise
 * InitFromBackup tries candidate sectors near the volume's end and takes the first one that passes
 * the same checks, names its own position, and fits the damaged first sector. All getters read the
 * held copy, so they give zeros until an Init call succeeds. CreateNTFSVolumeAnalyze chains the
 * two Init paths to build the recogniser.
 */
#include "engine/NTFSLib/NTFSDBR.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/NTFSLib/NTFSLayout.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/VolumeAnalyze/VolumeAnalyzerFactories.h"

namespace {

constexpr char kOem[] = "NTFS    ";

// Reads through this view stop at ntfs::boot::kSize bytes, so a field outside it comes back empty
// and takes its value_or default.
ByteReader View(const u8* sector) { return ByteReader(sector, ntfs::boot::kSize); }

}  // namespace

bool CNTFSDBR::IsValidDBR(const u8* sector) {
    return sector && View(sector).Equals(ntfs::boot::kOemId, kOem, 8);
}

bool CNTFSDBR::IsFullValidDBR(const u8* sector) {
    using namespace ntfs::boot;
    if (!IsValidDBR(sector)) return false;
    const ByteReader b = View(sector);
    const u16 bps = b.Le16(kBytesPerSector).value_or(0);
    // Bytes per sector must be a nonzero multiple of 512: 512 and 4096 pass, 768 fails.
    if (bps == 0 || (bps & 511) != 0) return false;
    // The default of 1 makes an unreadable field fail, just as a nonzero one does.
    if (b.Le16(kReservedSectors).value_or(1) != 0) return false;
    if (DecodeSectorsPerCluster(b.U8(kSectorsPerCluster).value_or(0), bps) == 0) return false;
    for (size_t at : kZeroFields) {
        if (b.U8(at).value_or(1) != 0) return false;
    }
    return b.U8(kEndMarker) == 0x55 && b.U8(kEndMarker + 1) == 0xAA;
}

bool CNTFSDBR::InitFromBuffer(const u8* sector) {
    if (!IsFullValidDBR(sector)) return false;
    std::memcpy(m_sector, sector, sizeof m_sector);
    return true;
}

bool CNTFSDBR::InitFromBackup(IStorageDevice* device, i64 startSector) {
    if (!device || startSector < 0) return false;
    const u32 sectorSize = device->GetSectorSize();
    if (sectorSize < 512 || sectorSize > kMaxSectorSize) return false;
    const i64 total = device->GetTotalSectors();
    std::vector<u8> first(kMaxSectorSize, 0);
    if (startSector >= total || !device->ReadSector(first.data(), startSector, 1)) return false;
    std::vector<i64> sectors;
    // Candidates are kept in order. For 1000 sectors of 512 bytes at sector 0, they are 999 and
    // then 992: there are 125 whole 4096-byte sectors, and the last one starts at 124 x 8.
    if (startSector == 0) sectors.push_back(total - 1);
    // A volume of 4096-byte sectors read in smaller ones keeps its backup in its own last sector.
    if (startSector == 0 && sectorSize < kMaxSectorSize && total > i64(kMaxSectorSize / sectorSize))
        sectors.push_back((total * sectorSize / kMaxSectorSize - 1) * (kMaxSectorSize / sectorSize));
    const u64 counted = View(first.data()).Le64(ntfs::boot::kTotalSectors).value_or(0);
    // The first sector's own count adds startSector + count when it stays inside the device; a sum
    // equal to the device's last sector is not added again.
    if (counted > 0 && counted < u64(total - startSector) && i64(counted) + startSector != total - 1)
        sectors.push_back(startSector + i64(counted));
    std::vector<u8> backup(kMaxSectorSize, 0);
    for (const i64 sector : sectors) {
        // A candidate at or before startSector, one that cannot be read, or one that fails the
        // checks is passed over.
        if (sector <= startSector || !device->ReadSector(backup.data(), sector, 1)) continue;
        if (!IsFullValidDBR(backup.data())) continue;
        // Its count, in its own sectors, names the sector it lies in.
        const u16 bytes = View(backup.data()).Le16(ntfs::boot::kBytesPerSector).value_or(0);
        // Scale turns the backup's sector count into device sectors. A backup with 4096-byte
        // sectors read in 512-byte ones gets scale 8, so a count of 124 must lie 992 sectors past
        // startSector.
        const u64 scale = bytes > sectorSize && bytes % sectorSize == 0 ? bytes / sectorSize : 1;
        const u64 count = View(backup.data()).Le64(ntfs::boot::kTotalSectors).value_or(0);
        // The first test keeps count * scale from overflowing.
        if (count > u64(INT64_MAX) / scale || count * scale != u64(sector - startSector)) continue;
        u32 differences = 0;
        for (size_t i = 0; i < ntfs::boot::kSize; ++i) differences += first[i] != backup[i];
        // A first sector wiped (all zeros) or holding no boot sector at all (no end marker) names no
        // other file system: the backup stands for it. Another file system's boot sector does not
        // give way.
        const bool blank = std::all_of(first.begin(), first.begin() + ntfs::boot::kSize, [](u8 b) { return b == 0; }) ||
                           first[ntfs::boot::kEndMarker] != 0x55 || first[ntfs::boot::kEndMarker + 1] != 0xAA;
        // A backup is refused only when the first sector has lost the identifier, is not blank,
        // and differs in more than kMaxBackupDifferences bytes.
        if (!IsValidDBR(first.data()) && !blank && differences > kMaxBackupDifferences) continue;
        std::memcpy(m_sector, backup.data(), sizeof m_sector);
        return true;
    }
    return false;
}

i64 CNTFSDBR::GetMFTStartCluster() const { return i64(View(m_sector).Le64(ntfs::boot::kMftCluster).value_or(0)); }
i64 CNTFSDBR::GetMFTMirrorStartCluster() const {
    return i64(View(m_sector).Le64(ntfs::boot::kMirrorCluster).value_or(0));
}
i64 CNTFSDBR::GetTotalSectors() const { return i64(View(m_sector).Le64(ntfs::boot::kTotalSectors).value_or(0)); }
i64 CNTFSDBR::GetSerialNumber() const { return i64(View(m_sector).Le64(ntfs::boot::kSerialNumber).value_or(0)); }
u32 CNTFSDBR::GetSectorsperCluster() const {
    return DecodeSectorsPerCluster(View(m_sector).U8(ntfs::boot::kSectorsPerCluster).value_or(0), GetBytesPerSector());
}

u32 CNTFSDBR::DeviceSectorsPerSector(u32 deviceSectorSize) const {
    const u32 bytes = GetBytesPerSector();
    return deviceSectorSize != 0 && bytes > deviceSectorSize && bytes % deviceSectorSize == 0 ? bytes / deviceSectorSize : 1;
}
u32 CNTFSDBR::GetDeviceSectorsPerCluster(u32 deviceSectorSize) const {
    return GetSectorsperCluster() * DeviceSectorsPerSector(deviceSectorSize);
}

u32 CNTFSDBR::DecodeSectorsPerCluster(u8 byte, u16 bytesPerSector) {
    if (byte == 0 || bytesPerSector == 0) return 0;
    // A plain byte must be a power of two: 0x40 gives 64, and 0x30 gives 0.
    if (byte <= 0x80) return (byte & (byte - 1)) == 0 ? byte : 0;
    // The exponent form serves the counts the byte cannot hold (above 128).
    const u32 shift = 256u - byte;
    if (shift < 8 || shift >= 32 || (u64{bytesPerSector} << shift) > ntfs::boot::kMaxClusterBytes) return 0;
    return u32{1} << shift;
}
u8 CNTFSDBR::EncodeSectorsPerCluster(u32 spc) {
    if (spc == 0 || (spc & (spc - 1)) != 0 || u64{spc} * 512 > ntfs::boot::kMaxClusterBytes) return 0;
    if (spc <= 0x80) return u8(spc);
    // 256 sectors: countr_zero gives 8, so the byte is 256 - 8 = 0xF8.
    return u8(256 - std::countr_zero(spc));
}

u16 CNTFSDBR::GetBytesPerSector() const { return View(m_sector).Le16(ntfs::boot::kBytesPerSector).value_or(0); }

u64 CNTFSDBR::RecordSizeRule(u8 byte64, u32 sectorsPerCluster, u16 bytesPerSector) {
    // 0xF6 gives 256 - 246 = 10, so 1 << 10 = 1024. The % 32 keeps the shift in range for any
    // byte.
    if (byte64 & 0x80) return u64{1} << ((256 - byte64) % 32);
    if (byte64 == 0) return 1024;
    return u64{byte64} * sectorsPerCluster * bytesPerSector;
}

u32 CNTFSDBR::GetFileRecordSizeByByte() const {
    const u8 byte64 = View(m_sector).U8(ntfs::boot::kClustersPerRecord).value_or(0);
    const u64 size = RecordSizeRule(byte64, GetSectorsperCluster(), GetBytesPerSector());
    // Bounds any size from a damaged byte 64 before a caller uses it to size a record read.
    if (size < kMinRecordSize || size > kMaxRecordSize) return 0;
    return u32(size);
}

bool CNTFSDBR::GetFileSystemID(u64* out) const {
    if (!out || !IsValidDBR(m_sector)) return false;
    *out = View(m_sector).Le64(ntfs::boot::kOemId).value_or(0);
    return true;
}

void CNTFSVolumeAnalyer::GetLabel(char* buffer, int length) {
    if (buffer && length >= 1) buffer[0] = '\0';
}

IVolumeAnalyze* CreateNTFSVolumeAnalyze(IStorageDevice* device, u64 startSector) {
    if (!device) return nullptr;
    const u32 sectorSize = device->GetSectorSize();
    if (sectorSize < 512 || sectorSize > CNTFSDBR::kMaxSectorSize) return nullptr;
    std::vector<u8> sector(CNTFSDBR::kMaxSectorSize, 0);
    if (!device->ReadSector(sector.data(), i64(startSector), 1)) return nullptr;
    CNTFSDBR dbr;
    if (!dbr.InitFromBuffer(sector.data()) && !dbr.InitFromBackup(device, i64(startSector))) return nullptr;
    // The total sector count comes from whichever copy was accepted; the result is null if
    // allocation fails.
    return new (std::nothrow) CNTFSVolumeAnalyer(dbr.GetTotalSectors());
}
