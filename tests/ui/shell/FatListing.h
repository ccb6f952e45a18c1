// What a quick scan of the FAT fixture must find: the deleted files of its listing (fls -l) whose size
// is above 0, compared by name without the first letter (FAT loses it when a name is deleted) and size.
#pragma once

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/UIController/IUIController.h"
#include "engine/Utility/IFileNode.h"
#include "support/Fixtures.h"

namespace fatlisting {

struct Found {
    std::string name;  // lower case, without its first letter (FAT's lost letter of a deleted name)
    i64 size = 0;
    bool operator<(const Found& other) const { return std::tie(name, size) < std::tie(other.name, other.size); }
    bool operator==(const Found& other) const { return name == other.name && size == other.size; }
    friend void PrintTo(const Found& found, std::ostream* out) { *out << found.name << " " << found.size; }
};

inline std::string Comparable(std::string name) {
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name.empty() ? name : name.substr(1);
}

// The deleted files of the listing (fls -l) whose size is above 0: what a quick scan lists.
inline std::vector<Found> DeletedFilesWithData(const std::string& listing) {
    std::ifstream in(testsupport::FixturePath(listing));
    std::vector<Found> files;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("r/r * ", 0) != 0) continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // head, path, four times, size, uid, gid
        if (fields.size() < 9) continue;
        const i64 size = std::stoll(fields[fields.size() - 3]);
        if (size > 0) files.push_back({Comparable(fields[1]), size});
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The files with data that the scan filed by category, once each.
inline std::vector<Found> FilesOfTheScan(IUIController& controller) {
    std::set<IFileNode*> nodes;
    for (const auto& [bit, list] : controller.GetTypeMap()) nodes.insert(list.begin(), list.end());
    std::vector<Found> files;
    for (IFileNode* node : nodes) {
        EXPECT_TRUE(node->IsDeleted()) << node->GetFileName();
        if (node->GetFileSize() <= 0) continue;
        files.push_back({Comparable(node->GetFileName() ? node->GetFileName() : ""), node->GetFileSize()});
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace fatlisting
