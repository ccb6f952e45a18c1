#include "CopyNames.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/DataRecovery/CopyOut.h"

namespace scan {

namespace {

u64 KeyOf(const ListLine& line) {
    return std::hash<std::string_view>{}(line.name) * 0x9E3779B97F4A7C15ULL ^ line.folder;
}

}  // namespace

void GiveCopyNames(std::span<ListLine> lines, std::span<const bool> isFile, std::deque<std::string>& owned) {
    // Most scans hold no two files of one name in one folder: a sort of the keys' hashes finds that
    // without a set of the names.
    std::vector<u64> keys;
    keys.reserve(lines.size());
    for (size_t k = 0; k < lines.size(); ++k)
        if (isFile[k]) keys.push_back(KeyOf(lines[k]));
    std::sort(keys.begin(), keys.end());
    std::unordered_set<u64> repeated;
    for (size_t k = 1; k < keys.size(); ++k)
        if (keys[k] == keys[k - 1]) repeated.insert(keys[k]);
    if (repeated.empty()) return;
    // The folders that may hold a repeated name: all their files in the copy's order, each taking the
    // first name the copy would find free there.
    std::unordered_map<u32, std::vector<u32>> byFolder;
    for (size_t k = 0; k < lines.size(); ++k)
        if (isFile[k] && repeated.count(KeyOf(lines[k]))) byFolder[lines[k].folder];
    for (size_t k = 0; k < lines.size(); ++k) {
        if (!isFile[k]) continue;
        const auto folder = byFolder.find(lines[k].folder);
        if (folder != byFolder.end()) folder->second.push_back(u32(k));
    }
    for (auto& [folder, members] : byFolder) {
        std::stable_sort(members.begin(), members.end(),
                         [&](u32 a, u32 b) { return lines[a].name < lines[b].name; });
        std::unordered_set<std::string> taken;
        for (const u32 k : members) {
            const std::string name(lines[k].name);
            for (int n = 0;; ++n) {
                std::string candidate = copyout::CopyName(name, n);
                if (taken.insert(candidate).second) {
                    if (n != 0) lines[k].name = owned.emplace_back(std::move(candidate));
                    break;
                }
            }
        }
    }
}

}  // namespace scan
