/*
 * Turns failure codes of the FAT search module into words, and sorts out which of them name a
 * damaged volume. Successes and codes of other modules give an empty text or false.
 * DescribeFailure tries the code's site first and falls back to its kind.
 */
#include "engine/FATSearch/FATResult.h"

namespace fat {

std::string DescribeFailure(u64 code) {
    if (!result::IsFailure(code) || result::ModuleOf(code) != result::kModuleFATSearch) return {};
    switch (result::SiteOf(code)) {
        case kSiteNoBootSector:
            return "the FAT boot sector or the tables it names are damaged or cut off (and on FAT32 its backup too)";
        case kSiteLayoutPastEnd:
            return "the FAT volume is cut short or its boot sector is damaged: its layout runs past the end of the "
                   "volume";
        case kSiteTableUnreadable: return "the FAT file allocation table cannot be read";
        case kSiteRootUnreadable: return "the FAT root folder cannot be read";
        case kSiteNotFat16Or32: return "the volume is no FAT16 or FAT32 volume";
        case kSiteFat12: return "FAT12 is not supported";
        case kSiteStopped: return "the FAT search was stopped";
        default: break;
    }
    // Reached only for a site not listed above. The kind alone then decides, and a kind with no
    // text here gives an empty string.
    switch (result::KindOf(code)) {
        case result::kKindNoMemory: return "the FAT volume does not fit in memory";
        case 1: return "the FAT root folder is damaged";
        case 0xc: return "the FAT boot sector or its file allocation tables are damaged or cut off";
        default: return {};
    }
}

// Only the four sites of an unreadable boot sector, layout, table or root count as damage. A stop,
// FAT12 or a volume of another type does not.
bool DescribesDamage(u64 code) {
    if (!result::IsFailure(code) || result::ModuleOf(code) != result::kModuleFATSearch) return false;
    switch (result::SiteOf(code)) {
        case kSiteNoBootSector:
        case kSiteLayoutPastEnd:
        case kSiteTableUnreadable:
        case kSiteRootUnreadable: return true;
        default: return false;
    }
}

}  // namespace fat
