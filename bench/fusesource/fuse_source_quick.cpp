// Quick scan of an NTFS image (mkntfs, many small files, half of them deleted through ntfs-3g) that lies
// on a FUSE mount, against the same image in the work folder (the build folder's file system, ext4 on the
// machines these were taken on). The FUSE mounts a user would keep an image on: ntfs-3g and exfat-fuse
// over volumes of their own file systems (mkntfs, mkfs.exfat), fuse2fs over an ext4 volume (mkfs.ext4),
// and bindfs over a folder of the work folder. The driver scans each in rounds (the order turned each
// round); the headline of each mount is the ratio FUSE / local of the best rounds (on a shared machine
// the other load only ever adds time), beside the median of the rounds' ratios and the driver's
// processor time. Every scan must end with status 0 and list the same files.
//   fuse_source_quick [--smoke] WORKDIR [ROUNDS]
// --smoke: a 48 MiB image with 400 files, one round, no ratio judged. Needs root, FUSE, mkntfs and
// ntfs-3g (it says so and ends well without them); a mount whose tool is missing is named and left out.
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
#include <memory>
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

// A FUSE mount made by command (its mount point last), unmounted when it goes.
class Mount {
public:
    // then runs once it is unmounted (or could not be mounted).
    Mount(const std::string& command, const fs::path& at, std::string then = "") : m_at(at), m_then(std::move(then)) {
        fs::create_directories(at);
        m_mounted = testsupport::RunCommand(command + " " + Quote(at) + " >/dev/null 2>&1") == 0;
        if (!m_mounted) Then();
    }
    ~Mount() { Unmount(); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool Mounted() const { return m_mounted; }
    bool Unmount() {
        if (!m_mounted) return true;
        m_mounted = testsupport::RunCommand("umount " + Quote(m_at)) != 0;
        if (!m_mounted) Then();
        return !m_mounted;
    }

private:
    void Then() {
        if (!m_then.empty()) testsupport::RunCommand(m_then + " >/dev/null 2>&1");
        m_then.clear();
    }
    fs::path m_at;
    std::string m_then;
    bool m_mounted = false;
};

std::string NtfsMount(const fs::path& image) {
    return "ntfs-3g " + Quote(image);
}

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
    for (const char* at : {"inner", "host", "ntfs-3g", "exfat-fuse", "fuse2fs", "bindfs"})
        testsupport::RunCommand("umount " + Quote(work / at) + " 2>/dev/null");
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
        Mount m(NtfsMount(inner), work / "inner");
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

    // The mounts that hold a copy of it: a volume image of each FUSE file system, made by its own mkfs
    // and mounted by its FUSE server, and bindfs over a folder of the work folder.
    struct Host {
        const char* name = "";
        const char* needs = "";  // the tools, for `command -v`
        std::string make;   // makes the host volume at its image ("" for none)
        std::string mount;  // the mount command, less its mount point
        std::string then;   // run once it is unmounted
        std::shared_ptr<Mount> mounted;
        fs::path image;     // the scanned image on the mount
        std::vector<double> ratios;
        double best = 1e30;
        double bestProcessor = 1e30;
    };
    const std::string hostMiB = std::to_string(innerMiB + 128) + "M ";
    std::vector<Host> hosts;
    const auto add = [&](const char* name, const char* needs, std::string make, std::string mount,
                         std::string then = "") {
        Host h;
        h.then = std::move(then);
        h.name = name;
        h.needs = needs;
        h.make = std::move(make);
        h.mount = std::move(mount);
        hosts.push_back(std::move(h));
    };
    const auto volume = [&](const char* file, const std::string& mkfs) {
        return "truncate -s " + hostMiB + Quote(work / file) + " && " + mkfs + " " + Quote(work / file);
    };
    add("ntfs-3g", "mkntfs ntfs-3g", volume("ntfs.img", "mkntfs -F -Q -q"), NtfsMount(work / "ntfs.img"));
    // exfat-fuse mounts block devices only: the volume on a loop device, detached after.
    const fs::path loop = work / "exfat.loop";
    add("exfat-fuse", "mkfs.exfat mount.exfat-fuse losetup", volume("exfat.img", "mkfs.exfat"),
        "losetup -f --show " + Quote(work / "exfat.img") + " >" + Quote(loop) + " && mount.exfat-fuse \"$(cat " +
            Quote(loop) + ")\"",
        "[ -s " + Quote(loop) + " ] && losetup -d \"$(cat " + Quote(loop) + ")\"");
    add("fuse2fs", "mkfs.ext4 fuse2fs", volume("ext4.img", "mkfs.ext4 -q -F"), "fuse2fs -o rw " + Quote(work / "ext4.img"));
    fs::create_directories(work / "plain");
    add("bindfs", "bindfs", "", "bindfs " + Quote(work / "plain"));
    for (Host& h : hosts) {
        if (testsupport::RunCommand(std::string("for t in ") + h.needs + "; do command -v $t >/dev/null || exit 1; done") != 0) {
            std::printf("[  SKIPPED ] %s: needs %s\n", h.name, h.needs);
            continue;
        }
        if (!h.make.empty() && testsupport::RunCommand(h.make + " >/dev/null 2>&1") != 0) {
            std::fprintf(stderr, "cannot make the %s volume\n", h.name);
            return 1;
        }
        h.mounted = std::make_shared<Mount>(h.mount, work / h.name, h.then);
        if (!h.mounted->Mounted()) {
            std::printf("[  SKIPPED ] %s cannot mount here\n", h.name);
            h.mounted.reset();
            continue;
        }
        h.image = work / h.name / "scanned.img";
        if (testsupport::RunCommand("cp " + Quote(inner) + " " + Quote(h.image) + " && sync") != 0) {
            std::fprintf(stderr, "cannot copy the image onto the %s mount\n", h.name);
            return 1;
        }
    }
    std::erase_if(hosts, [](const Host& h) { return !h.mounted; });
    if (hosts.empty()) {
        std::printf("[  SKIPPED ] no FUSE mount could be made\n");
        return 0;
    }

    std::printf("scanned image %d MiB, %d files (%d deleted); local copy on %s; %ld processors, load %.2f\n",
                innerMiB, files, files / 2, FileSystemOf(work).c_str(), ::sysconf(_SC_NPROCESSORS_ONLN),
                machine::LoadAverage());
    std::printf("%-6s %-11s %9s %9s %7s %11s %11s\n", "round", "mount", "local s", "FUSE s", "ratio", "local proc",
                "FUSE proc");
    std::vector<Scan> locals;
    double bestLocal = 1e30;
    double bestLocalProcessor = 1e30;
    for (int r = 0; r < rounds; ++r) {
        // The local scan and each mount's in an order turned each round, so that none always meets
        // another's leftovers.
        const size_t sides = hosts.size() + 1;
        std::vector<Scan> scans(sides);
        for (size_t k = 0; k < sides; ++k) {
            const size_t side = (k + size_t(r)) % sides;
            scans[side] = QuickScan(side == 0 ? inner : hosts[side - 1].image, work);
        }
        const Scan& local = scans[0];
        if (local.status != 0 || local.listing.empty()) {
            std::fprintf(stderr, "FAIL: the local scan ended with status %d (or listed nothing)\n", local.status);
            return 1;
        }
        bestLocal = std::min(bestLocal, local.seconds);
        bestLocalProcessor = std::min(bestLocalProcessor, local.processor);
        for (size_t i = 0; i < hosts.size(); ++i) {
            Host& h = hosts[i];
            const Scan& fuse = scans[i + 1];
            if (fuse.status != 0) {
                std::fprintf(stderr, "FAIL: the scan from %s ended with status %d\n", h.name, fuse.status);
                return 1;
            }
            if (fuse.listing != local.listing) {
                std::fprintf(stderr, "FAIL: the scan from %s listed other files than the local one\n", h.name);
                return 1;
            }
            h.ratios.push_back(fuse.seconds / local.seconds);
            h.best = std::min(h.best, fuse.seconds);
            h.bestProcessor = std::min(h.bestProcessor, fuse.processor);
            std::printf("%-6d %-11s %9.3f %9.3f %7.2f %11.3f %11.3f\n", r + 1, h.name, local.seconds, fuse.seconds,
                        h.ratios.back(), local.processor, fuse.processor);
        }
    }
    bool over = false;
    for (Host& h : hosts) {
        std::sort(h.ratios.begin(), h.ratios.end());
        const double median = h.ratios[h.ratios.size() / 2];
        const double best = h.best / bestLocal;
        std::printf("%s: best FUSE / best local %.2f (%.3f / %.3f s), median of the rounds' ratios %.2f%s; "
                    "driver's processor time, best rounds %.2f (%.3f / %.3f s)\n",
                    h.name, best, h.best, bestLocal, median, smoke ? " (smoke: not judged)" : "",
                    h.bestProcessor / std::max(bestLocalProcessor, 1e-6), h.bestProcessor, bestLocalProcessor);
        if (!smoke && best > 1.3) {
            std::fprintf(stderr, "FAIL: %s: the ratio of the best rounds is above 1.3\n", h.name);
            over = true;
        }
    }
    std::printf("load %.2f\n", machine::LoadAverage());
    return over ? 1 : 0;
}
