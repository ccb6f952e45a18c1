#include "FailureText.h"

#include <cstdio>

#include "engine/Common/FileSystemTraits.h"
#include "engine/Common/ResultCode.h"

namespace scan {

namespace {

constexpr u8 kAnyModule = 0xFF;
constexpr u16 kAnySite = 0xFFFF;

struct Words {
    u8 module;
    u16 site;
    u32 kind;
    bool withCode;  // the code follows the words
    const char* text;
};

// The first row that matches a code says it: a row of one site before the rows of any site. The file
// systems' own codes are said by their rows of the file systems' table, after these.
constexpr Words kWords[] = {
    {kAnyModule, kAnySite, result::kKindNoQuickSearcher, false, "no quick search for this file system"},
    {kAnyModule, kAnySite, result::kKindNoDeepSearcher, false, "no deep searcher is available"},
    {kAnyModule, kAnySite, result::kKindWholeDiskForQuickScan, false, "a whole disk cannot be scanned quickly"},
};

bool Matches(const Words& row, u64 code) {
    return (row.module == kAnyModule || row.module == result::ModuleOf(code)) &&
           (row.site == kAnySite || row.site == result::SiteOf(code)) && row.kind == result::KindOf(code);
}

}  // namespace

std::string DescribeScanFailure(u64 code) {
    char number[64];
    std::snprintf(number, sizeof number, "(code 0x%016llx)", static_cast<unsigned long long>(code));
    for (const Words& row : kWords)
        if (Matches(row, code)) return row.withCode ? std::string(row.text) + " " + number : row.text;
    if (FailureText text; DescribeFileSystemFailure(code, &text) && !text.words.empty())
        return text.withCode ? text.words + " " + number : text.words;
    return std::string("scan failed ") + number;
}

}  // namespace scan
