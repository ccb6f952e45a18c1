// Quick scan of an NTFS image (mkntfs, many small files, half of them deleted through ntfs-3g) that lies
// on an ntfs-3g mount of another NTFS volume (mkntfs), against the same image in the work folder (the
// build folder's file system, ext4 on the machines these were taken on). The driver scans each in
// alternating rounds; the headline is the ratio FUSE / local of each side's best round (on a shared
// machine the other load only ever adds time), beside the median of the rounds' ratios and the
// driver's processor time. Both scans must end with status 0 and list the same files.
//   fuse_source_quick [--smoke] WORKDIR [ROUNDS]
// --smoke: a 48 MiB image with 400 files, one round, no ratio judged. Needs root, FUSE, mkntfs and
// ntfs-3g (it says so and ends well without them).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/Machine.h"

namespace fs = std::filesystem;

namespace {

const std::string kDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

// An ntfs-3g mount, unmounted when it goes.
class Mount {
public:
    Mount(const fs::path& image, const fs::path& at) : m_at(at) {
        fs::create_directories(at);
        m_mounted = testsupport::RunCommand("ntfs-3g " + Quote(image) + " " + Quote(at) + " 2>/dev/null") == 0;
    }
    ~Mount() { Unmount(); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool Mounted() const { return m_mounted; }
    bool Unmount() {
        if (!m_mounted) return true;
        m_mounted = testsupport::RunCommand("umount " + Quote(m_at)) != 0;
        return !m_mounted;
    }

private:
    fs::path m_at;
    bool m_mounted = false;
};

struct Scan {
    double seconds = 0;
    double processor = 0;  // the driver's, user and system
    int status = 0;
    std::vector<std::uint8_t> listing;
};

double ChildrenProcessorSeconds() {
    struct rusage use {};
    ::getrusage(RUSAGE_CHILDREN, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

Scan QuickScan(const fs::path& image, const fs::path& work) {
    const fs::path list = work / "list.txt";
    const double processorBefore = ChildrenProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    Scan s;
    s.status = testsupport::RunCommand(kDriver + " --quick --list " + Quote(list) + " " + Quote(image) +
                                       " >/dev/null 2>" + Quote(work / "err.txt"));
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.processor = ChildrenProcessorSeconds() - processorBefore;
    s.listing = testsupport::ReadFileBytes(list);
    return s;
}

std::string FileSystemOf(const fs::path& p) {
    struct statfs st {};
    if (::statfs(p.c_str(), &st) != 0) return "unknown";
    if (st.f_type == 0xEF53) return "ext4";
    char hex[32];
    std::snprintf(hex, sizeof hex, "type 0x%lx", static_cast<unsigned long>(st.f_type));
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc >= 3 && std::string(argv[1]) == "--smoke";
    const int first = smoke ? 2 : 1;
    if (argc < first + 1 || argc > first + 2) {
        std::fprintf(stderr, "usage: fuse_source_quick [--smoke] WORKDIR [ROUNDS]\n");
        return 2;
    }
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        std::printf("[  SKIPPED ] needs root and /dev/fuse\n");
        return 0;
    }
    if (testsupport::RunCommand("command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null") != 0) {
        std::printf("[  SKIPPED ] needs mkntfs and ntfs-3g\n");
        return 0;
    }
    const fs::path work = fs::absolute(argv[first]);
    const int rounds = argc == first + 2 ? std::max(1, std::atoi(argv[first + 1])) : (smoke ? 1 : 7);
    testsupport::RunCommand("umount " + Quote(work / "host") + " 2>/dev/null; umount " + Quote(work / "inner") +
                            " 2>/dev/null");
    fs::remove_all(work);
    fs::create_directories(work);
    const int innerMiB = smoke ? 48 : 1024;
    const int files = smoke ? 400 : 40000;

    // The scanned image: many small files in folders of 1,000, every other one deleted.
    const fs::path inner = work / "scanned.img";
    if (testsupport::RunCommand("truncate -s " + std::to_string(innerMiB) + "M " + Quote(inner) +
                                " && mkntfs -F -Q -q " + Quote(inner) + " >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "cannot make the scanned image\n");
        return 1;
    }
    {
        Mount m(inner, work / "inner");
        if (!m.Mounted()) {
            std::printf("[  SKIPPED ] ntfs-3g cannot mount here\n");
            return 0;
        }
        std::mt19937 random(7);
        std::vector<char> data(8192);
        for (char& c : data) c = static_cast<char>(random());
        for (int k = 0; k < files; ++k) {
            const fs::path folder = work / "inner" / ("d" + std::to_string(k / 1000));
            if (k % 1000 == 0) fs::create_directories(folder);
            std::ofstream(folder / ("f" + std::to_string(k) + ".bin"), std::ios::binary)
                .write(data.data(), static_cast<std::streamsize>(random() % data.size()));
        }
        for (int k = 0; k < files; k += 2)
            fs::remove(work / "inner" / ("d" + std::to_string(k / 1000)) / ("f" + std::to_string(k) + ".bin"));
        if (!m.Unmount()) {
            std::fprintf(stderr, "cannot unmount the scanned image\n");
            return 1;
        }
    }

    // The volume that holds it, on an ntfs-3g mount.
    const fs::path host = work / "host.img";
    if (testsupport::RunCommand("truncate -s " + std::to_string(innerMiB + 128) + "M " + Quote(host) +
                                " && mkntfs -F -Q -q " + Quote(host) + " >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "cannot make the host volume\n");
        return 1;
    }
    Mount hostMount(host, work / "host");
    if (!hostMount.Mounted()) {
        std::printf("[  SKIPPED ] ntfs-3g cannot mount here\n");
        return 0;
    }
    const fs::path onFuse = work / "host" / "scanned.img";
    if (testsupport::RunCommand("cp " + Quote(inner) + " " + Quote(onFuse) + " && sync") != 0) {
        std::fprintf(stderr, "cannot copy the image onto the mount\n");
        return 1;
    }

    std::printf("scanned image %d MiB, %d files (%d deleted); local copy on %s; %ld processors, load %.2f\n",
                innerMiB, files, files / 2, FileSystemOf(work).c_str(), ::sysconf(_SC_NPROCESSORS_ONLN),
                machine::LoadAverage());
    std::printf("%-6s %9s %9s %7s %11s %11s\n", "round", "local s", "FUSE s", "ratio", "local proc", "FUSE proc");
    std::vector<double> ratios;
    double bestLocal = 1e30;
    double bestFuse = 1e30;
    double bestLocalProcessor = 1e30;
    double bestFuseProcessor = 1e30;
    for (int r = 0; r < rounds; ++r) {
        // Alternating which goes first, so that neither always meets the other's leftovers.
        Scan local;
        Scan fuse;
        if (r % 2 == 0) {
            local = QuickScan(inner, work);
            fuse = QuickScan(onFuse, work);
        } else {
            fuse = QuickScan(onFuse, work);
            local = QuickScan(inner, work);
        }
        if (local.status != 0 || fuse.status != 0) {
            std::fprintf(stderr, "FAIL: the scans ended with status %d (local) and %d (FUSE)\n", local.status,
                         fuse.status);
            return 1;
        }
        if (local.listing != fuse.listing || local.listing.empty()) {
            std::fprintf(stderr, "FAIL: the scans listed different files (or none)\n");
            return 1;
        }
        ratios.push_back(fuse.seconds / local.seconds);
        bestLocal = std::min(bestLocal, local.seconds);
        bestFuse = std::min(bestFuse, fuse.seconds);
        bestLocalProcessor = std::min(bestLocalProcessor, local.processor);
        bestFuseProcessor = std::min(bestFuseProcessor, fuse.processor);
        std::printf("%-6d %9.3f %9.3f %7.2f %11.3f %11.3f\n", r + 1, local.seconds, fuse.seconds, ratios.back(),
                    local.processor, fuse.processor);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    const double best = bestFuse / bestLocal;
    std::printf("best FUSE / best local %.2f (%.3f / %.3f s), median of the rounds' ratios %.2f%s; load %.2f\n", best,
                bestFuse, bestLocal, median, smoke ? " (smoke: not judged)" : "", machine::LoadAverage());
    std::printf("driver's processor time, best FUSE / best local %.2f (%.3f / %.3f s)\n",
                bestFuseProcessor / std::max(bestLocalProcessor, 1e-6), bestFuseProcessor, bestLocalProcessor);
    if (!smoke && best > 1.3) {
        std::fprintf(stderr, "FAIL: the ratio of the best rounds is above 1.3\n");
        return 1;
    }
    return 0;
}
