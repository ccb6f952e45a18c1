// What one tick in the result window's list costs the main thread: GetSelectedFilesAmout walks every
// file of the result for the count and bytes of the ticked ones. A fake engine's files are filed into
// the scan's indexes as a scan files them, half of them ticked, and the call is timed, beside its peer in
// the same run: a plain pass over the same files' sizes and ticks held in one array (the least such a
// count can cost), timed the same way, the rounds alternating. Prints both medians and the median of the
// rounds' ratios, ours / plain.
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
#include "bridge/Session/ScanSession.h"
#include "engine/Utility/IFileNode.h"
#include "support/FakeFileTree.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    int count = 0;
    u64 bytes = 0;
    double median = 0, longest = 0;
    double plainMedian = 0, plainLongest = 0;
    double ratio = 0;  // median of the rounds' ours / plain
};

struct PlainRow {
    u64 size;
    bool ticked;
};

// The peer's pass: the ticked rows' count and bytes. noinline, so that the loop is not hoisted out of
// the rounds.
[[gnu::noinline]] void PlainCount(const std::vector<PlainRow>& rows, int* count, u64* bytes) {
    int n = 0;
    u64 sum = 0;
    for (const PlainRow& row : rows) {
        if (row.ticked) {
            ++n;
            sum += row.size;
        }
    }
    *count = n;
    *bytes = sum;
}

void Medians(std::vector<double>& times, double& median, double& longest) {
    std::sort(times.begin(), times.end());
    median = times[times.size() / 2];
    longest = times.back();
}

Result Measure(int files, int rounds) {
    std::vector<testsupport::FakeFileRow> rows;
    rows.reserve(size_t(files));
    std::vector<PlainRow> plain;
    plain.reserve(size_t(files));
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
        plain.push_back({u64(size), ticked});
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
    ScanSession::Current().Scan().ShowNodes(nodes.data(), u32(nodes.size()), 0);

    // Rounds alternate: ours, then the plain pass.
    Result result;
    std::vector<double> times, plainTimes, ratios;
    int plainCount = 0;
    u64 plainBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        KXUIController::GetSelectedFilesAmout(&result.count, &result.bytes);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        PlainCount(plain, &plainCount, &plainBytes);
        plainTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (plainTimes.back() > 0) ratios.push_back(times.back() / plainTimes.back());
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        result.ratio = ratios[ratios.size() / 2];
    }
    Medians(times, result.median, result.longest);
    Medians(plainTimes, result.plainMedian, result.plainLongest);
    if (plainCount != wantCount || plainBytes != wantBytes) {
        std::fprintf(stderr, "the plain pass counted %d files, %llu bytes; want %d, %llu\n", plainCount,
                     static_cast<unsigned long long>(plainBytes), wantCount,
                     static_cast<unsigned long long>(wantBytes));
        result.count = -1;
        return result;
    }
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
    std::printf("plain pass over an array of the same sizes and ticks: median %.3f ms, longest %.3f ms "
                "(ours / plain = %.1f, median of the rounds' ratios)\n",
                result.plainMedian, result.plainLongest, result.ratio);
    return 0;
}
