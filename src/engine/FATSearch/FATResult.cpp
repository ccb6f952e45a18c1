#include "engine/FATSearch/FATResult.h"

namespace fat {

std::string DescribeFailure(u64 code) {
    if (!result::IsFailure(code) || result::ModuleOf(code) != result::kModuleFATSearch) return {};
    switch (result::SiteOf(code)) {
        case kSiteNoBootSector:
            return "the FAT boot sector or the tables it names are damaged (and on FAT32 its backup too)";
        case kSiteLayoutPastEnd: return "the FAT boot sector is damaged: its layout runs past the end of the volume";
        case kSiteRootUnreadable: return "the FAT root folder cannot be read";
        case kSiteNotFat16Or32: return "the volume is no FAT16 or FAT32 volume";
        case kSiteStopped: return "the FAT search was stopped";
        default: return {};
    }
}

}  // namespace fat
