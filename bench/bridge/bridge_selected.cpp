// What one tick in the result window's list costs the main thread: GetSelectedFilesAmout walks every
// file of the result for the count and bytes of the ticked ones. A fake engine's files are filed into
// the scan's indexes as a scan files them, half of them ticked, and the call is timed.
// Usage: bridge_selected [files] [rounds]      (defaults: 100000 files, 50 rounds)
//        bridge_selected --smoke               (the test run's check: 300 files)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/Controller/KXUIController.h"
#include "bridge/Scan/KXUIScan.h"
#include "engine/Utility/IFileNode.h"
#include "support/FakeFileTree.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    int count = 0;
    u64 bytes = 0;
    double median = 0, longest = 0;
};

Result Measure(int files, int rounds) {
    std::vector<testsupport::FakeFileRow> rows;
    rows.reserve(size_t(files));
    u64 wantBytes = 0;
    int wantCount = 0;
    for (int i = 0; i < files; ++i) {
        static const char* const kExtensions[] = {".jpg", ".doc", ".txt", ".mp3", ".zip", ".xyz"};
        char path[96];
        std::snprintf(path, sizeof path, "tree/folder %04d/file %06d%s", i / 200, i, kExtensions[i % 6]);
        const i64 when = 1230000000 + i64(i) * 4700;
        const bool ticked = i % 2 == 0;
        const i64 size = 100 + i % 5000;
        rows.push_back({path, size, testsupport::FakeFileTime(when), testsupport::FakeFileTime(when),
                        testsupport::kFakeDeleted | (ticked ? testsupport::kFakeTicked : 0u)});
        if (ticked) {
            wantBytes += u64(size);
            ++wantCount;
        }
    }
    testsupport::FakeFileTree tree("BENCH", SEARCHER_FAT, rows);
    KXUIController::initFileType();
    KXUIController::SetRecoveryType(127);
    std::vector<IFileNode*> nodes;
    for (const auto& row : rows) nodes.push_back(tree.Node(row.path));
    KXUIScan::instance().ShowNodes(nodes.data(), u32(nodes.size()), 0);

    Result result;
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        KXUIController::GetSelectedFilesAmout(&result.count, &result.bytes);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    result.median = times[times.size() / 2];
    result.longest = times.back();
    if (result.count != wantCount || result.bytes != wantBytes) {
        std::fprintf(stderr, "wrong totals: %d files, %llu bytes; want %d, %llu\n", result.count,
                     static_cast<unsigned long long>(result.bytes), wantCount,
                     static_cast<unsigned long long>(wantBytes));
        result.count = -1;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int files = smoke ? 300 : (argc > 1 ? std::atoi(argv[1]) : 100000);
    const int rounds = smoke ? 3 : (argc > 2 ? std::atoi(argv[2]) : 50);
    if (files <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bridge_selected [files] [rounds] | --smoke\n");
        return 2;
    }
    const Result result = Measure(files, rounds);
    if (result.count < 0) return 1;
    std::printf("GetSelectedFilesAmout over %d files (%d ticked, %llu bytes): median %.2f ms, longest %.2f ms "
                "of %d calls\n",
                files, result.count, static_cast<unsigned long long>(result.bytes), result.median, result.longest,
                rounds);
    return 0;
}
