/*
 * Turns HFS+ failure codes into words and writes the error line that HFSPLUS_FAIL produces at each
 * failure site. FormatError cuts the directory from the source path, prints the line and answers
 * its code unchanged, so it can sit inside an expression. DescribeFailure picks a subject from the
 * code's site and a phrase from its kind.
 */
#include "engine/HFSPlusLib/HFSPlusResult.h"
#include "engine/Common/DebugChannel.h"

#include <cstdio>
#include <cstring>

i64 FormatError(i64 code, const char* sourceFile, i64 line, const char* function) {
    const char* name = sourceFile ? sourceFile : "";
    // The name starts after the last '/' or '\', so either separator works: "src/engine/x.cpp"
    // gives "x.cpp"; a null path prints as empty.
    for (const char* p = name; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    EngineDebug("Return Error:0x%llx\tFile:%s\tLine:%lld\tFuction:%s\n", static_cast<unsigned long long>(code), name,
                static_cast<long long>(line), function ? function : "");
    return code;
}

namespace hfsplus {

std::string DescribeFailure(u64 code) {
    // A success, or a failure from another module, answers an empty string, which callers can take
    // as "nothing to say".
    if (!result::IsFailure(code) || result::ModuleOf(code) != result::kModuleHFSPlus) return {};
    std::string what;
    // Only the four opening-step sites name a special file; every other site is a source line and
    // falls to the whole volume.
    switch (result::SiteOf(code)) {
        case kSiteVolumeHeader: what = "the HFS+ volume header"; break;
        case kSiteExtentsFile: what = "the HFS+ extents overflow file"; break;
        case kSiteAttributesFile: what = "the HFS+ attributes file"; break;
        case kSiteCatalogFile: what = "the HFS+ catalog file"; break;
        default: what = "the HFS+ volume"; break;
    }
    switch (result::KindOf(code)) {
        case kKindBadData:
        case kKindNotReady: return what + " is damaged";
        case kKindShortRead:
        case kKindReadFailed: return what + " cannot be read";
        case kKindNoMemory: return what + " does not fit in memory";
        case kKindNoLeafRead: return what + " cannot be read: every leaf node of it is damaged";
        // A stop is the same sentence whatever the site, as it is no damage of any file.
        case kKindStopped: return "the HFS+ search was stopped";
        default: return what + " cannot be used";
    }
}

}  // namespace hfsplus
