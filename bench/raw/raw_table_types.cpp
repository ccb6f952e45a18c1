// The types the signature search's table names, for the benchmark's check that its pool plants a file
// of each: one line per type, its extension in upper case, sorted; a row whose analyser tells the type
// from the content prints "by content: <analyser>".
//
//   raw_table_types
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>

#include "engine/RAWSearch/Core/RawFileTypes.h"
#include "engine/RAWSearch/Core/SignatureTable.h"

int main() {
    std::set<std::string> lines;
    for (const RawSignatureRow& row : RawSignatureRows()) {
        if (row.type == kTypeByContent) {
            lines.insert(std::string("by content: ") + row.analyser);
            continue;
        }
        std::string extension = RawFileExtension(RAW_FILE_TYPE(row.type));
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        if (!extension.empty()) lines.insert(extension);
    }
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return 0;
}
