/*
 * Classifies a FAT boot sector as FAT16, FAT32 or neither, gives a separate static test for FAT12,
 * and reads the geometry. A type text that names a type is believed; when it names none,
 * MayClassifyByLayout gates a check of the layout fields and, for the 16-bit types, of the cluster
 * count. The constructor fixes the type once, and the cluster, reserved, FAT-count and FAT-length
 * getters then return 0 while it is unknown.
 */
#include "engine/FATLib/FATBootSector.h"

#include <strings.h>
#include <cassert>

namespace {

// Only the powers of two from 1 to 128 sectors per cluster are accepted.
bool IsClusterSize(u32 sectorsPerCluster) {
    switch (sectorsPerCluster) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
        case 64:
        case 128:
            return true;
        default:
            return false;
    }
}

bool HasSignature(const u8* b) {
    return ByteReader(b, fat_boot_layout::kSize).Le16(fat_boot_layout::kSignature) == 0xAA55;
}

// The comparison ignores case over the fixed text width, so a lower-case type text counts too.
bool HasTypeText(const u8* b, size_t at, const char* text) {
    return strncasecmp(reinterpret_cast<const char*>(b + at), text, fat_boot_layout::kTypeTextSize) == 0;
}

// The type text is a label nothing reads: one damaged byte of it must not lose the volume. A boot sector
// whose text names no FAT type is classified by its layout instead, with the jump and media bytes every
// FAT boot sector has as a guard against sectors that only happen to fit. A text naming another FAT
// type (FAT12) is believed.
bool MayClassifyByLayout(const u8* b) {
    using namespace fat_boot_layout;
    if (HasTypeText(b, kFat16TypeText, "FAT12   ") || HasTypeText(b, kFat16TypeText, "FAT16   ") ||
        HasTypeText(b, kFat32TypeText, "FAT32   "))
        return false;
    const u8 jump = b[kJump];
    const u8 media = b[kMedia];
    return (jump == 0xEB || jump == 0xE9) && (media == 0xF0 || media >= 0xF8);
}

}  // namespace

CTempFATDBR::CTempFATDBR(const u8* buffer, u32 sectorSize)
    : m_buffer(buffer), m_bytes(buffer, fat_boot_layout::kSize), m_sectorSize(sectorSize) {
    assert(buffer != nullptr && "FATBootSector.cpp: null boot sector buffer");
    InitFileSystemType();
}

bool CTempFATDBR::IsFat12(const u8* b, u32 sectorSize) {
    using namespace fat_boot_layout;
    if (!HasSignature(b) || !fat::IsSupportedSectorSize(sectorSize)) return false;
    if (HasTypeText(b, kFat16TypeText, "FAT12   ")) return true;
    if (!MayClassifyByLayout(b)) return false;
    const ByteReader r(b, kSize);
    const u32 spc = r.U8(kSectorsPerCluster).value_or(0);
    const u32 fats = r.U8(kNumberOfFats).value_or(0);
    const u32 reserved = r.Le16(kReservedSectors).value_or(0);
    const u32 rootEntries = r.Le16(kRootEntries).value_or(0);
    const u32 perFat = r.Le16(kSectorsPerFat16).value_or(0);
    // Unlike the FAT16 and FAT32 tests, one FAT is accepted as well as two.
    if (r.Le16(kBytesPerSector).value_or(0) != sectorSize || !IsClusterSize(spc) || (fats != 1 && fats != 2)) return false;
    if (reserved == 0 || rootEntries == 0 || perFat == 0) return false;
    const u16 total16 = r.Le16(kTotalSectors16).value_or(0);
    const u64 total = total16 != 0 ? total16 : r.Le32(kTotalSectors32).value_or(0);
    // Metadata is the reserved sectors, every FAT and the root folder rounded up to whole sectors.
    // For a 1.44 MB floppy: 1 + 2*9 + 14 (224 entries of 32 bytes in 512-byte sectors) = 33, and
    // (2880 - 33) / 1 = 2847 clusters, under 4085, so FAT12.
    const u64 meta = u64{reserved} + u64{fats} * perFat +
                     (u64{rootEntries} * fat_dir_entry_layout::kSize + sectorSize - 1) / sectorSize;
    if (total <= meta) return false;
    return (total - meta) / spc < 4085;
}

bool CTempFATDBR::SimpleCheck(const u8* buffer) {
    return buffer[fat_boot_layout::kJump] != 0 && HasSignature(buffer);
}

// FAT16 is tried before FAT32, and FAT12 is never set here: a FAT12 sector ends as unknown, and
// IsFat12 is asked separately.
void CTempFATDBR::InitFileSystemType() {
    // Sector sizes below 512, above 4096 or not a multiple of 512 never hold a FAT volume we can read.
    if (!fat::IsSupportedSectorSize(m_sectorSize)) {
        m_type = FILE_SYSTEM_UNKNOWN;
    } else if (IsFAT16()) {
        m_type = FILE_SYSTEM_FAT16;
    } else if (IsFAT32()) {
        m_type = FILE_SYSTEM_FAT32;
    } else {
        m_type = FILE_SYSTEM_UNKNOWN;
    }
}

bool CTempFATDBR::IsFAT16() const {
    using namespace fat_boot_layout;
    // byLayout is true when the text does not say FAT16; only then must the layout gate pass and
    // the cluster count fall in FAT16's range.
    const bool byLayout = !HasTypeText(m_buffer, kFat16TypeText, "FAT16   ");
    if (byLayout && !MayClassifyByLayout(m_buffer)) return false;
    if (U8(kNumberOfFats) != 2 || !IsClusterSize(U8(kSectorsPerCluster))) return false;
    if (U16(kBytesPerSector) != m_sectorSize) return false;
    const u32 rootEntries = U16(kRootEntries);
    // The root folder must fill whole sectors, which also makes the root's sector count in the
    // metadata below an exact division.
    if (rootEntries < 224 || (rootEntries * fat_dir_entry_layout::kSize) % m_sectorSize != 0) return false;
    if (U16(kSectorsPerFat16) == 0) return false;
    if (byLayout) {
        // Without the text, the cluster count tells FAT16 from FAT12 (fewer than 4085 clusters).
        const u64 total = U16(kTotalSectors16) != 0 ? U16(kTotalSectors16) : U32(kTotalSectors32);
        const u64 meta = u64{U16(kReservedSectors)} + 2 * u64{U16(kSectorsPerFat16)} +
                         u64{rootEntries} * fat_dir_entry_layout::kSize / m_sectorSize;
        if (U16(kReservedSectors) == 0 || total <= meta) return false;
        // With 4 sectors per cluster and 200,000 sectors after the metadata there are 50,000
        // clusters, within FAT16's 4085 to 65524.
        const u64 clusters = (total - meta) / U8(kSectorsPerCluster);
        if (clusters < 4085 || clusters >= 65525) return false;
    }
    return HasSignature(m_buffer);
}

bool CTempFATDBR::IsFAT32() const {
    using namespace fat_boot_layout;
    // A FAT32 text skips the layout checks; the checks after this block hold either way.
    if (!HasTypeText(m_buffer, kFat32TypeText, "FAT32   ")) {
        // Without the text: FAT32's layout has no fixed root and no 16-bit table length.
        if (!MayClassifyByLayout(m_buffer)) return false;
        if (U16(kRootEntries) != 0 || U16(kSectorsPerFat16) != 0 || U16(kReservedSectors) == 0) return false;
        if (U32(kTotalSectors32) == 0 || U32(kRootCluster) < 2) return false;
    }
    if (U8(kNumberOfFats) != 2 || !IsClusterSize(U8(kSectorsPerCluster))) return false;
    if (U16(kBytesPerSector) != m_sectorSize) return false;
    if (U32(kSectorsPerFat32) == 0) return false;
    return HasSignature(m_buffer);
}

u32 CTempFATDBR::GetSectorsperCluster() const {
    return HasKnownType() ? U8(fat_boot_layout::kSectorsPerCluster) : 0;
}
u32 CTempFATDBR::GetReservedSector() const {
    return HasKnownType() ? U16(fat_boot_layout::kReservedSectors) : 0;
}
u32 CTempFATDBR::GetNumberOfFat() const {
    return HasKnownType() ? U8(fat_boot_layout::kNumberOfFats) : 0;
}

u32 CTempFATDBR::GetSectorsPerFat() const {
    if (!HasKnownType()) return 0;
    return m_type == FILE_SYSTEM_FAT32 ? U32(fat_boot_layout::kSectorsPerFat32)
                                       : U16(fat_boot_layout::kSectorsPerFat16);
}

// Only FAT32 keeps its root in a cluster chain; any other type gives 0.
u32 CTempFATDBR::GetRootDirStartCluster() const {
    return m_type == FILE_SYSTEM_FAT32 ? U32(fat_boot_layout::kRootCluster) : 0;
}

// FAT32 reads only the 32-bit count, FAT16 falls back to it when the 16-bit count is zero, and
// FAT12 reads only the 16-bit count.
u64 CTempFATDBR::GetTotalSectors() const {
    const u32 total16 = U16(fat_boot_layout::kTotalSectors16);
    const u32 total32 = U32(fat_boot_layout::kTotalSectors32);
    switch (m_type) {
        case FILE_SYSTEM_FAT32:
            return total32;
        case FILE_SYSTEM_FAT16:
            return total16 != 0 ? total16 : total32;
        case FILE_SYSTEM_FAT12:
            return total16;
        default:
            return 0;
    }
}
