// A tree builder that records what it is given, in order, and owns the nodes it accepts.
#pragma once

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RawTestSupport.h"
#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/RAWSearch/Controller/RAWSearchController.h"
#include "engine/RAWSearch/Tree/RAWFileNode.h"
#include "engine/Utility/IFileNode.h"

namespace rawtest {

struct Received {
    _tagSearcherType type;
    i64 id, parent;
    std::string name;
    bool directory;
    i64 size;
    _FILETIME time;
    IFileNode* node;
};

class RecordingTreeBuilder : public IDirecotryTreeBuilder {
public:
    ~RecordingTreeBuilder() override {
        for (auto& r : received) r.node->Release();
    }
    int Initialize(const char*, IDrirectoryTree*, IRecoveryFilter*) override { return 1; }
    int AddNode(IFileNode* node, _tagSearcherType type) override {
        Received r{type,
                   node->GetCurrentNodeID(),
                   node->GetParentNodeID(),
                   node->GetFileName() != nullptr ? node->GetFileName() : "",
                   node->IsDirectory() != 0,
                   node->GetFileSize(),
                   node->GetCreationTime(),
                   node};
        if (refuse && refuse(r)) {
            ++refused;
            return 0;
        }
        received.push_back(r);
        return 1;
    }
    int AddSearcherInfo(_tagSearcherType type, i64 root) override {
        searchers.emplace_back(type, root);
        return 1;
    }
    void FlashBuild(_tagSearcherType type) override { flashed.push_back(type); }
    void Release() override {}
    void SetPartitonDevice(CSearchedPartitionInfo*, IStorageDevice*) override {}

    std::vector<Received> Files() const {
        std::vector<Received> out;
        for (auto& r : received) {
            if (!r.directory) out.push_back(r);
        }
        return out;
    }

    std::vector<Received> received;
    std::vector<std::pair<_tagSearcherType, i64>> searchers;
    std::vector<_tagSearcherType> flashed;
    std::function<bool(const Received&)> refuse;
    int refused = 0;
};

// Runs the signature search over the whole device in blocks of blockSectors sectors (8192 as a deep
// scan feeds it), publishing into builder; false when the search does not start.
inline bool SearchInBlocks(IStorageDevice& device, RecordingTreeBuilder& builder, FileSectorMap* sectorMap = nullptr,
                           i64 blockSectors = 8192) {
    CRAWSearchController controller;
    controller.SetDevice(&device);
    controller.SetBlockSize(static_cast<int>(blockSectors));
    controller.SetDirecotryTreeBuilder(&builder);
    if (sectorMap != nullptr) controller.SetFileSectorMap(sectorMap);
    if (controller.PreparetoSearch() != 1) return false;
    for (i64 s = 0; s < device.GetTotalSectors(); s += blockSectors) {
        controller.AnalyzeBlock(s, std::min<i64>(blockSectors, device.GetTotalSectors() - s));
    }
    controller.EndSearch(1);
    return true;
}

// A file the search published: its name and size.
struct FoundFile {
    std::string name;
    i64 size = 0;
};

// Searches the device and returns what it published, by start sector.
inline std::map<i64, FoundFile> SearchByStart(IStorageDevice& device) {
    RecordingTreeBuilder builder;
    std::map<i64, FoundFile> found;
    if (!SearchInBlocks(device, builder)) return found;
    for (const auto& r : builder.Files()) {
        const DataRun* run = static_cast<CRAWFileNode*>(r.node)->GetDataRunList()->GetFirst();
        if (run != nullptr) found[run->start] = FoundFile{r.name, r.size};
    }
    return found;
}

// The first sector of a published file: the start of its one run.
inline i64 StartOf(const Received& file) {
    DataRun* run = static_cast<CRAWFileNode*>(file.node)->GetDataRunList()->GetFirst();
    return run != nullptr ? run->start : -1;
}

// The published files whose bytes do not all lie on the device, one line each ("name at start: size");
// empty when every file ends at or before the device's end.
inline std::string FilesPastTheEnd(IStorageDevice& device, const RecordingTreeBuilder& builder) {
    const i64 deviceBytes = device.GetTotalSectors() * static_cast<i64>(device.GetSectorSize());
    std::ostringstream past;
    for (const Received& file : builder.Files()) {
        const i64 start = StartOf(file);
        const i64 first = start * static_cast<i64>(device.GetSectorSize());
        if (start >= 0 && first < deviceBytes && file.size >= 0 && file.size <= deviceBytes - first) continue;
        past << file.name << " at " << start << ": " << file.size << "\n";
    }
    return past.str();
}

// What a search of an image with every analyser listed: the size of the file found at one sector (-1
// when none was), and what FilesPastTheEnd says of all it listed.
struct Listing {
    i64 sizeAt = -1;
    std::string pastTheEnd;
};

// Searches image (sectors of sectorSize bytes, blocks of blockSectors) and reports on the file at start.
inline Listing SearchedListing(const std::vector<unsigned char>& image, unsigned sectorSize, i64 blockSectors,
                               i64 start = 0) {
    MemoryDevice device(image, sectorSize);
    RecordingTreeBuilder builder;
    Listing listing;
    if (!SearchInBlocks(device, builder, nullptr, blockSectors)) {
        listing.pastTheEnd = "the search did not start";
        return listing;
    }
    for (const Received& file : builder.Files()) {
        if (StartOf(file) == start) listing.sizeAt = file.size;
    }
    listing.pastTheEnd = FilesPastTheEnd(device, builder);
    return listing;
}

}  // namespace rawtest
