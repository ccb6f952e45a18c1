// The tree builder on folders nested deep: a chain of N levels and one of 10 N in every shape a
// searcher hands them over (top down or bottom up, a file in the deepest folder or in every one, the
// top folder deleted), built and flushed. Reports the processor time (user + sys) of each and the ratio:
// about 10 when the work grows with the nodes, about 100 when it grows with the nodes times the depth.
// Exits 1 when a chain comes out broken.
// Usage: tree_deep_chain [depth] [rounds]
//        tree_deep_chain --smoke   (the test run's check: 400 and 4,000 levels, once)
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/DirectoryTreeBuilder/DirectoryTreeBuilder.h"
#include "engine/RecoveryFilter/RecoveryFilter.h"
#include "support/RecordingTree.h"
#include "support/SimpleFileNode.h"

namespace {

using testsupport::RecordingTree;
using testsupport::SimpleFileNode;

constexpr i64 kRoot = 2;

double ProcessorSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Shape {
    bool bottomUp;
    bool filePerLevel;
    bool deletedTop;
    _SCAN_TYPE scan;
    const char* what;
};

struct Result {
    double seconds = 0;
    bool whole = false;
};

Result Build(int depth, const Shape& s) {
    RecordingTree tree;
    CRecoveryFilter filter;
    filter.SetFilterTypes(FILTER_ALL);
    filter.SetScanType(s.scan);
    CDirectoryTreeBuilder builder(false);
    builder.SetClock([] { return i64(0); }, [](int) {});
    builder.Initialize("Dev", &tree, &filter);
    builder.AddSearcherInfo(SEARCHER_FAT, kRoot);
    std::vector<CFileNode*> nodes;
    for (int level = 0; level < depth; ++level) {
        auto* folder = new SimpleFileNode(1000 + level, level == 0 ? kRoot : 1000 + level - 1, "d" + std::to_string(level), true);
        folder->Deleted(level == 0 && s.deletedTop).Type(SEARCHER_FAT);
        nodes.push_back(folder);
        if (s.filePerLevel || level == depth - 1) {
            auto* file = new SimpleFileNode(10'000'000 + level, 1000 + level, "f" + std::to_string(level), false, 10);
            file->Deleted().Type(SEARCHER_FAT);
            nodes.push_back(file);
        }
    }
    if (s.bottomUp) std::reverse(nodes.begin(), nodes.end());
    const size_t count = nodes.size();
    Result r;
    const double start = ProcessorSeconds();
    for (CFileNode* node : nodes) {
        if (!builder.AddNode(node, SEARCHER_FAT)) node->Release();
    }
    builder.FlashBuild(SEARCHER_FAT);
    r.seconds = ProcessorSeconds() - start;
    r.whole = tree.PublishedCount() == count;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int depth = smoke ? 400 : (argc > 1 ? std::max(1, std::atoi(argv[1])) : 40000);
    const int rounds = smoke ? 1 : (argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    const Shape shapes[] = {
        {false, false, false, SCAN_QUICK, "top down, one file at the bottom"},
        {true, false, false, SCAN_QUICK, "bottom up, one file at the bottom"},
        {false, true, false, SCAN_DEEP, "top down, a file in every folder"},
        {true, true, false, SCAN_DEEP, "bottom up, a file in every folder"},
        {false, false, true, SCAN_QUICK, "top down, the top folder deleted"},
        {true, false, true, SCAN_QUICK, "bottom up, the top folder deleted"},
    };
    int status = 0;
    std::printf("%-36s %12s %12s %7s   (processor seconds, best of %d)\n", "shape", std::to_string(depth).c_str(),
                std::to_string(10 * depth).c_str(), "ratio", rounds);
    for (const Shape& s : shapes) {
        double small = 1e300, large = 1e300;
        for (int round = 0; round < rounds; ++round) {
            const Result a = Build(depth, s);
            const Result b = Build(10 * depth, s);
            if (!a.whole || !b.whole) {
                std::printf("%s: the chain came out broken\n", s.what);
                status = 1;
            }
            small = std::min(small, a.seconds);
            large = std::min(large, b.seconds);
        }
        std::printf("%-36s %12.4f %12.4f %7.1f\n", s.what, small, large, small > 0 ? large / small : 0.0);
    }
    return status;
}
