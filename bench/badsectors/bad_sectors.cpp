// Deep scan of a disk with 1, 10 and 100 unreadable sectors spread over it, against the same disk
// whole: a FAT32 image (mkfs.fat, one large file filling most of it) served by the tests' FUSE file
// system, which fails reads of the chosen sectors with EIO at once, as a dead sector does after the
// drive gives up. The driver scans each best of three; the ratio to the whole disk's time is printed,
// and the scans with bad sectors must end with status 1 and name them.
//   bad_sectors [--smoke] WORKDIR
// --smoke: a 64 MiB image, one run of each, no ratio judged. Needs root and FUSE (it says so and ends
// well without them).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/FailingFuseDisk.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

const std::string kDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

struct Run {
    double seconds = 0;
    int status = 0;
    std::string err;
    size_t lines = 0;
};

Run Scan(const fs::path& image, const fs::path& work, int runs) {
    Run best;
    best.seconds = 1e30;
    for (int r = 0; r < runs; ++r) {
        const fs::path list = work / "list.txt";
        const fs::path err = work / "err.txt";
        const auto start = std::chrono::steady_clock::now();
        const int status = testsupport::RunCommand(kDriver + " --deep --list '" + list.string() + "' '" +
                                                   image.string() + "' 2>'" + err.string() + "'");
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (took < best.seconds) {
            best.seconds = took;
            best.status = status;
            best.err = testsupport::ReadFileBytes(err).empty() ? "" : [&] {
                const auto bytes = testsupport::ReadFileBytes(err);
                return std::string(bytes.begin(), bytes.end());
            }();
            const auto listed = testsupport::ReadFileBytes(list);
            best.lines = size_t(std::count(listed.begin(), listed.end(), '\n'));
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc == 3 && std::string(argv[1]) == "--smoke";
    if (argc != (smoke ? 3 : 2)) {
        std::fprintf(stderr, "usage: bad_sectors [--smoke] WORKDIR\n");
        return 2;
    }
    const fs::path work = fs::absolute(argv[argc - 1]);
    fs::create_directories(work);
    const int mib = smoke ? 64 : 1024;
    const int runs = smoke ? 1 : 3;
    const fs::path made = work / "made.img";
    const std::string make = "rm -f '" + made.string() + "' && truncate -s " + std::to_string(mib) + "M '" +
                             made.string() + "' && mkfs.fat -F 32 -s 1 '" + made.string() + "' >/dev/null && head -c " +
                             std::to_string(mib * 3 / 4) + "M /dev/urandom > '" + (work / "fill.bin").string() +
                             "' && MTOOLS_SKIP_CHECK=1 mcopy -i '" + made.string() + "' '" +
                             (work / "fill.bin").string() + "' ::/fill.bin && rm -f '" + (work / "fill.bin").string() +
                             "'";
    if (testsupport::RunCommand(make) != 0) {
        std::fprintf(stderr, "cannot make the image\n");
        return 1;
    }
    std::vector<std::uint8_t> bytes = testsupport::ReadFileBytes(made);
    fs::remove(made);
    testsupport::FailingFuseDisk disk(work, std::move(bytes));
    if (disk.empty()) {
        std::printf("[  SKIPPED ] %s\n", disk.Reason().c_str());
        return 0;
    }
    const std::uint64_t sectors = disk.Size() / 512;
    const Run clean = Scan(disk.Image(), work, runs);
    if (clean.status != 0) {
        std::fprintf(stderr, "FAIL: the whole disk's scan ended with status %d\n%s", clean.status, clean.err.c_str());
        return 1;
    }
    std::printf("%-12s %9s %7s %7s\n", "bad sectors", "seconds", "ratio", "lines");
    std::printf("%-12d %9.2f %7.2f %7zu\n", 0, clean.seconds, 1.0, clean.lines);
    double worst = 1;
    for (const int n : {1, 10, 100}) {
        // Spread evenly past the first MiB (the boot sector and tables), so the listings stay alike.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> bad;
        for (int k = 1; k <= n; ++k) {
            const std::uint64_t sector = 2048 + (sectors - 2048) * std::uint64_t(k) / std::uint64_t(n + 1);
            bad.emplace_back(sector * 512, sector * 512 + 512);
        }
        disk.FailRanges(bad);
        const Run failing = Scan(disk.Image(), work, runs);
        const std::string said = std::to_string(n) + (n == 1 ? " sector (" : " sectors (");
        if (failing.status != 1 || failing.err.find(said) == std::string::npos) {
            std::fprintf(stderr, "FAIL: %d bad sectors: status %d\n%s", n, failing.status, failing.err.c_str());
            return 1;
        }
        const double ratio = failing.seconds / clean.seconds;
        worst = std::max(worst, ratio);
        std::printf("%-12d %9.2f %7.2f %7zu\n", n, failing.seconds, ratio, failing.lines);
    }
    disk.FailRanges({});
    std::printf("worst ratio %.2f%s\n", worst, smoke ? " (smoke: not judged)" : "");
    if (!smoke && worst > 1.5) {
        std::fprintf(stderr, "FAIL: the worst ratio is above 1.5\n");
        return 1;
    }
    return 0;
}
