// Result codes of the FAT searches: the sites of the failures a damaged volume gives, named so that a
// message can say what is damaged.
#pragma once

#include <string>

#include "engine/Common/ResultCode.h"
#include "engine/Common/Types.h"

namespace fat {

// Sites (bytes 4-5 of a failure code of module kModuleFATSearch).
enum ResultSite : u16 {
    kSiteNotFat16Or32 = 0x0061,    // the volume is recorded as no FAT16 or FAT32 volume (FAT12 among them)
    kSiteFat12 = 0x0062,           // the source holds a FAT12 volume, which no FAT search reads
    kSiteRootUnreadable = 0x008e,  // the root folder could not be read
    kSiteStopped = 0x0098,         // the user stopped the search
    // Neither sector 0 nor (FAT32) its backup at sector 6 is a boot sector whose first or second table
    // begins with a table's header (or the sector size is one the FAT readers refuse).
    kSiteNoBootSector = 0x00ca,
    kSiteLayoutPastEnd = 0x00cb,  // the boot sector's data area starts past the volume's end
    kSiteTableUnreadable = 0x00d8,  // no copy of the allocation table could be read
};

constexpr u64 Code(u16 site, u32 kind) {
    return result::Make(result::kModuleFATSearch, site, kind);
}

// What a FAT failure code says, in words ("the FAT boot sector is damaged"); empty for a code of another
// module or of a site that names no damage.
std::string DescribeFailure(u64 code);

// The failure a scan of a source holding a FAT12 volume ends with.
inline constexpr u64 kFat12NotSupported = Code(kSiteFat12, 0xc);

// Whether a FAT failure code says the volume's boot sector, tables or root folder are damaged or cut off
// (not a stop, not a volume of another kind).
bool DescribesDamage(u64 code);

}  // namespace fat
