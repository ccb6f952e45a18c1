// The driver over hostile images, end to end: recorded sizes that no extent and no volume can hold
// (HFS+ and APFS) are copied as far as their extents go and counted unreadable instead of walked; a
// chain of folders 60,000 deep is listed and copied in memory for its folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/FailingFuseDisk.h"
#include "support/FatOfFiles.h"
#include "support/Fixtures.h"
#include "support/HfsPlusWriter.h"
#include "support/HostileTable.h"
#include "support/SyscallStop.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

const std::string& kDriver = testsupport::kDriverPath;
using testsupport::DriverRun;

DriverRun Drive(const TempDir& dir, const std::string& arguments) { return testsupport::RunDriver(dir, arguments); }

// The one file called name below folder, wherever it lies.
std::optional<fs::path> FindFile(const fs::path& folder, const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() == name) return entry.path();
    return std::nullopt;
}

class DriverOnHostileImages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kDriver)) GTEST_SKIP() << kDriver << " is not built";
    }
    TempDir dir;
};

// An HFS+ data fork that records 2^63 - 1 bytes over its two blocks.
TEST_F(DriverOnHostileImages, AnHfsPlusSizeOfTwoToThe63IsCopiedAsFarAsItsExtents) {
    namespace hfs = testsupport::hfs;
    hfs::Writer writer(hfs::Options{});
    const std::string data = hfs::TextContent("huge", 5000);
    writer.Add({.path = "huge.bin", .data = data});
    writer.Add({.path = "small.txt", .data = hfs::TextContent("small", 700)});
    hfs::Layout layout;
    std::vector<u8> image = writer.Build(&layout);
    // The file record (type 2) of huge.bin: its data fork's logical size, big-endian, at +88.
    const u32 id = layout.ids.at("huge.bin");
    const u8 record[] = {0, 2};
    const u8 idBytes[] = {u8(id >> 24), u8(id >> 16), u8(id >> 8), u8(id)};
    int patched = 0;
    for (size_t at = 0; at + 96 <= image.size(); ++at) {
        if (std::memcmp(&image[at], record, 2) != 0 || std::memcmp(&image[at + 8], idBytes, 4) != 0) continue;
        const u8 size[] = {0, 0, 0, 0, 0, 0, 0x13, 0x88};  // 5000
        if (std::memcmp(&image[at + 88], size, 8) != 0) continue;
        const u8 huge[] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(&image[at + 88], huge, 8);
        ++patched;
    }
    ASSERT_EQ(patched, 1);
    testsupport::WriteFile(dir / "huge.img", std::string(image.begin(), image.end()));

    const DriverRun run = Drive(dir, "--deep --list " + (dir / "list.txt").string() + " --recover " +
                                         (dir / "out").string() + " " + (dir / "huge.img").string());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find(", unreadable 1\n"), std::string::npos) << run.out;
    const auto copy = FindFile(dir / "out", "huge.bin");
    ASSERT_TRUE(copy);
    const std::string copied = testsupport::ReadFile(*copy);
    EXPECT_EQ(copied.size(), 8192u) << "its two blocks";
    // The list says what a copy holds, not the size no volume can hold.
    const std::string list = testsupport::ReadFile(dir / "list.txt");
    EXPECT_NE(list.find("/huge.bin\t8192\t"), std::string::npos) << list;
    EXPECT_EQ(list.find("9223372036854775807"), std::string::npos) << list;
    EXPECT_EQ(copied.substr(0, data.size()), data);
    const auto small = FindFile(dir / "out", "small.txt");
    ASSERT_TRUE(small);
    EXPECT_EQ(testsupport::ReadFile(*small), hfs::TextContent("small", 700));
}

// An HFS+ data fork whose record claims counts no volume holds: a first extent of 2^32 - 1 blocks, a
// fork of 2^32 - 1 blocks, each with a size of 2^63 - 1. The runs end at the volume's last block: the
// copy and the listed size stay inside the volume, the file's own bytes come first, and the copy counts
// as unreadable past them.
TEST_F(DriverOnHostileImages, HfsPlusExtentCountsPastTheVolumeStayInsideIt) {
    namespace hfs = testsupport::hfs;
    struct Case {
        const char* name;
        bool hugeExtent;
        bool hugeFork;
    };
    for (const Case c : {Case{"extent", true, false}, Case{"fork", false, true}, Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        hfs::Writer writer(hfs::Options{});
        const std::string data = hfs::TextContent("huge", 5000);
        writer.Add({.path = "huge.bin", .data = data});
        hfs::Layout layout;
        std::vector<u8> image = writer.Build(&layout);
        // The file record (type 2) of huge.bin: its data fork at +88: logical size (8 bytes), clump size
        // (4), total blocks (4), then its extents (start block, block count), all big-endian.
        const u32 id = layout.ids.at("huge.bin");
        const u8 record[] = {0, 2};
        const u8 idBytes[] = {u8(id >> 24), u8(id >> 16), u8(id >> 8), u8(id)};
        int patched = 0;
        for (size_t at = 0; at + 112 <= image.size(); ++at) {
            if (std::memcmp(&image[at], record, 2) != 0 || std::memcmp(&image[at + 8], idBytes, 4) != 0) continue;
            const u8 size[] = {0, 0, 0, 0, 0, 0, 0x13, 0x88};  // 5000
            if (std::memcmp(&image[at + 88], size, 8) != 0) continue;
            const u8 huge[] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(&image[at + 88], huge, 8);
            if (c.hugeFork) std::memset(&image[at + 100], 0xFF, 4);
            if (c.hugeExtent) std::memset(&image[at + 108], 0xFF, 4);
            ++patched;
        }
        ASSERT_EQ(patched, 1);
        const fs::path run = dir / c.name;
        fs::create_directory(run);
        testsupport::WriteFile(run / "huge.img", std::string(image.begin(), image.end()));

        const DriverRun result = Drive(dir, "--deep --list " + (run / "list.txt").string() + " --recover " +
                                                (run / "out").string() + " " + (run / "huge.img").string());
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.out.find(", unreadable 1\n"), std::string::npos) << result.out;
        const auto copy = FindFile(run / "out", "huge.bin");
        ASSERT_TRUE(copy);
        EXPECT_LE(fs::file_size(*copy), image.size());
        EXPECT_EQ(testsupport::ReadFile(*copy).substr(0, data.size()), data);
        const std::string list = testsupport::ReadFile(run / "list.txt");
        const size_t line = list.find("/huge.bin\t");
        ASSERT_NE(line, std::string::npos) << list;
        const u64 listed = std::stoull(list.substr(list.find('\t', line) + 1));
        EXPECT_EQ(listed, fs::file_size(*copy)) << list;
    }
}

// An APFS data stream of 2^62 bytes over one block (the hostile table's case).
TEST_F(DriverOnHostileImages, AnApfsDataStreamOfTwoToThe62IsCopiedAsFarAsItsExtent) {
    const auto cases = testsupport::ReadHostileTable(testsupport::FixturePath("apfs/hostile.tsv"));
    const auto it = std::find_if(cases.begin(), cases.end(),
                                 [](const testsupport::HostileCase& c) { return c.name == "data-stream-2-to-62"; });
    ASSERT_NE(it, cases.end());
    const auto records = testsupport::UnpackXzShared(testsupport::FixturePath("apfs/apfs-records.img.xz"));
    testsupport::ApplyPatches(records, it->patches, dir / "huge.img");

    const DriverRun run = Drive(dir, "--deep --list " + (dir / "list.txt").string() + " --recover " +
                                         (dir / "out").string() + " " + (dir / "huge.img").string());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find(", unreadable 1\n"), std::string::npos) << run.out;
    const auto copy = FindFile(dir / "out", "readme.txt");
    ASSERT_TRUE(copy);
    EXPECT_EQ(fs::file_size(*copy), 4096u) << "its one block";
    const std::string list = testsupport::ReadFile(dir / "list.txt");
    EXPECT_NE(list.find("/readme.txt\t4096\t"), std::string::npos) << list;
}

// A FAT32 volume (mkfs.fat, one 512-byte sector per cluster) whose root holds a chain of `depth`
// folders "D", each in one cluster, with a deleted file "?EEP.TXT" of 5 bytes at its foot.
void MakeDeepFat(const fs::path& image, int depth) {
    testsupport::WriteFile(image, "");
    fs::resize_file(image, (64 + u64(depth) / 1500) << 20);
    ASSERT_EQ(testsupport::RunCommand("mkfs.fat -F 32 -s 1 '" + image.string() + "' >/dev/null 2>&1"), 0);
    std::string d = testsupport::ReadFile(image);
    auto le16 = [&](size_t at) { return u32(u8(d[at])) | u32(u8(d[at + 1])) << 8; };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    auto put16 = [&](size_t at, u32 v) { d[at] = char(v), d[at + 1] = char(v >> 8); };
    auto put32 = [&](size_t at, u32 v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    const u32 sector = le16(11), reserved = le16(14), fats = u8(d[16]), fatSectors = le32(36), rootCluster = le32(44);
    const size_t data = size_t(reserved + fats * fatSectors) * sector;
    auto clusterAt = [&](u32 c) { return data + size_t(c - 2) * sector; };
    u32 next = 3;
    auto allocate = [&] {
        for (u32 f = 0; f < fats; ++f) put32(size_t(reserved + f * fatSectors) * sector + 4 * next, 0x0FFFFFFF);
        return next++;
    };
    auto entry = [&](size_t at, const char* name, u8 attribute, u32 first, u32 size) {
        d.replace(at, 11, name, 11);
        d[at + 11] = char(attribute);
        put16(at + 20, first >> 16);
        put16(at + 26, first & 0xFFFF);
        put32(at + 28, size);
        put16(at + 22, 0x6000);  // 12:00:00
        put16(at + 24, 0x5621);  // 2023-01-01
    };
    size_t at = clusterAt(rootCluster);
    u32 parent = 0;
    for (int level = 0; level < depth; ++level) {
        const u32 folder = allocate();
        entry(at, "D          ", 0x10, folder, 0);
        const size_t inside = clusterAt(folder);
        entry(inside, ".          ", 0x10, folder, 0);
        entry(inside + 32, "..         ", 0x10, parent, 0);
        parent = folder;
        at = inside + 64;
    }
    const u32 file = allocate();
    d.replace(clusterAt(file), 5, "hello");
    entry(at, "XEEP    TXT", 0x20, file, 5);
    d[at] = char(0xE5);
    testsupport::WriteFile(image, d);
}

// Starts the driver as a child with arguments, its standard output to output and its standard error
// to errors; the child's pid, or -1.
pid_t StartDriver(const std::vector<std::string>& arguments, const fs::path& output, const fs::path& errors) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(kDriver.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(kDriver.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

// Runs the driver as a child; its exit status and its peak resident memory in KiB.
std::pair<int, long> DriveMeasured(const std::vector<std::string>& arguments, const fs::path& output) {
    const pid_t child = StartDriver(arguments, output, "/dev/null");
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return {-1, 0};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// 200 MiB; under a sanitizer the driver also holds its shadow memory (and AddressSanitizer's quarantine
// of freed memory, 256 MiB), still far below the gigabytes whole paths would take.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRELVOX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRELVOX_TEST_SANITIZED 1
#endif
#endif
#ifdef BRELVOX_TEST_SANITIZED
constexpr long kPeakBoundKiB = 640 * 1024;
#else
constexpr long kPeakBoundKiB = 200 * 1024;
#endif

// A folder is kept as its parent folder and its name, never as its whole path: listing and copying a
// chain of 60,000 folders takes memory for 60,000 folders (a whole path per folder took 3.6 GB), and
// the file is copied 60,000 folders down.
TEST_F(DriverOnHostileImages, AChainOf60000FoldersTakesMemoryForItsFoldersNotTheirPaths) {
    constexpr int kDepth = 60000;
    MakeDeepFat(dir / "deep.img", kDepth);
    ASSERT_FALSE(HasFatalFailure());
    const auto [status, peak] = DriveMeasured(
        {"--quick", "--list", "/dev/null", "--recover", (dir / "out").string(), (dir / "deep.img").string()},
        dir / "summary.txt");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(testsupport::ReadFile(dir / "summary.txt"), "copied 1, failed 0\n");
    EXPECT_LT(peak, kPeakBoundKiB) << "KiB at the peak";

    int fd = ::open((dir / "out" / "deep.img(FAT_FAT32)").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int depth = 0;
    for (int next; (next = ::openat(fd, "D", O_RDONLY | O_DIRECTORY | O_NOFOLLOW)) >= 0; ++depth) {
        ::close(fd);
        fd = next;
    }
    EXPECT_EQ(depth, kDepth);
    char bytes[8] = {};
    const int file = ::openat(fd, "#EEP.TXT", O_RDONLY);
    ::close(fd);
    ASSERT_GE(file, 0) << "the deleted file at the foot";
    EXPECT_EQ(::read(file, bytes, sizeof bytes), 5);
    ::close(file);
    EXPECT_EQ(std::string(bytes), "hello");
}

// A FAT32 volume (mkfs.fat, 4 KiB clusters) with `folders` folders in its root, each holding `perFolder`
// deleted files of 4096 bytes that all share one first cluster (cross-linked entries).
void MakeCrossLinkedFat(const fs::path& image, int folders, int perFolder) {
    testsupport::WriteFile(image, "");
    fs::resize_file(image, u64(64 + folders * perFolder / 8000) << 20);
    ASSERT_EQ(testsupport::RunCommand("mkfs.fat -F 32 -s 8 '" + image.string() + "' >/dev/null 2>&1"), 0);
    std::string d = testsupport::ReadFile(image);
    auto le16 = [&](size_t at) { return u32(u8(d[at])) | u32(u8(d[at + 1])) << 8; };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    auto put16 = [&](size_t at, u32 v) { d[at] = char(v), d[at + 1] = char(v >> 8); };
    auto put32 = [&](size_t at, u32 v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    const u32 sector = le16(11), spc = u8(d[13]), reserved = le16(14), fats = u8(d[16]), fatSectors = le32(36);
    const u32 rootCluster = le32(44);
    const size_t cluster = size_t(sector) * spc, data = size_t(reserved + fats * fatSectors) * sector;
    auto clusterAt = [&](u32 c) { return data + size_t(c - 2) * cluster; };
    u32 next = 3;
    auto allocate = [&](u32 count) {
        const u32 first = next;
        for (u32 i = 0; i < count; ++i, ++next)
            for (u32 f = 0; f < fats; ++f)
                put32(size_t(reserved + f * fatSectors) * sector + 4 * next, i + 1 < count ? next + 1 : 0x0FFFFFFF);
        return first;
    };
    auto entry = [&](size_t at, const std::string& name, u8 attribute, u32 first, u32 size) {
        d.replace(at, 11, name);
        d[at + 11] = char(attribute);
        put16(at + 20, first >> 16);
        put16(at + 26, first & 0xFFFF);
        put32(at + 28, size);
        put16(at + 22, 0x6000);
        put16(at + 24, 0x5621);
    };
    const u32 shared = allocate(1);
    d.replace(clusterAt(shared), 11, "shared data");
    for (int f = 0; f < folders; ++f) {
        const u32 first = allocate(u32((size_t(perFolder + 2) * 32 + cluster - 1) / cluster));
        std::string name = "DIR" + std::to_string(f);
        entry(clusterAt(rootCluster) + 32 * size_t(f), name + std::string(11 - name.size(), ' '), 0x10, first, 0);
        const size_t at = clusterAt(first);
        entry(at, ".          ", 0x10, first, 0);
        entry(at + 32, "..         ", 0x10, 0, 0);
        for (int i = 0; i < perFolder; ++i) {
            char short_[12];
            std::snprintf(short_, sizeof short_, "F%07dCHK", i);
            entry(at + 64 + 32 * size_t(i), short_, 0x20, shared, 4096);
            d[at + 64 + 32 * size_t(i)] = char(0xE5);
        }
    }
    testsupport::WriteFile(image, d);
}

// A file opened by the driver's main thread: its path as the driver gave it and the open's flags.
struct DriverOpen {
    std::string path;
    u64 flags;
};

// The open a stopped thread is entering, if its system call is one.
std::optional<DriverOpen> OpenEntered(const testsupport::SyscallEntry& call) {
    if (call.number == SYS_openat) return DriverOpen{testsupport::PeekString(call.pid, call.args[1]), call.args[2]};
#ifdef SYS_open
    if (call.number == SYS_open) return DriverOpen{testsupport::PeekString(call.pid, call.args[0]), call.args[1]};
#endif
    return std::nullopt;
}

// Runs the driver with arguments (its standard output to output, standard error to errors); when its
// main thread enters an open that at() accepts, the signals are sent to that thread, in order, and the
// driver runs on untraced (the open completes, then the signals' handlers run, in that thread: the
// driver's state when the signals land is fixed, whatever the machine's load). Its wait status once it
// ended, or -1.
int DriveAndSignalAt(const std::vector<std::string>& arguments, const fs::path& output, const fs::path& errors,
                     const std::function<bool(const DriverOpen&)>& at, const std::vector<int>& signals) {
    return testsupport::RunAndActAtSyscallWaitStatus(
        kDriver, arguments, output, errors,
        [&](const testsupport::SyscallEntry& call) {
            const auto open = OpenEntered(call);
            return open && at(*open);
        },
        [&](const testsupport::SyscallEntry& call) {
            for (const int signal : signals)
                if (syscall(SYS_tgkill, call.pid, call.pid, signal) != 0) return false;
            return true;
        });
}

// Accepts the open that creates the driver's first file once it has opened image. (A file created
// before the image is opened is a sanitizer runtime's, before the driver's own code.)
std::function<bool(const DriverOpen&)> FirstFileCreated(const fs::path& image) {
    return [image, opened = false](const DriverOpen& open) mutable {
        opened = opened || open.path == image.string();
        return opened && (open.flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    };
}

// The exit code of a wait status, -1 when the process did not exit.
int ExitCodeOf(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The regular files below folder.
std::vector<fs::path> FilesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

// A stop signal is an honest end (Ctrl-C, a service manager or `timeout`, a terminal that closed): a run
// stopped during its scan writes nothing and says so; one stopped during its copy-out ends the copy in
// hand (which is removed), tries no other and says how far it came; both end with 128 + the signal, as
// a shell reports a process the signal ended.
TEST_F(DriverOnHostileImages, StopSignalsEndWith128PlusTheSignalAndSayInterrupted) {
    MakeCrossLinkedFat(dir / "many.img", 4, 20000);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path image = fs::canonical(dir / "many.img");
    struct Case {
        int signal;
        const char* name;
    };
    for (const Case c : {Case{SIGINT, "SIGINT"}, Case{SIGTERM, "SIGTERM"}, Case{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        const fs::path run = dir / c.name;
        fs::create_directory(run);

        // During the scan: as the driver opens the image.
        const int duringScan = DriveAndSignalAt(
            {"--quick", "--list", (run / "list.txt").string(), "--recover", (run / "early").string(), image.string()},
            run / "scan-out.txt", run / "scan-err.txt",
            [&](const DriverOpen& open) { return open.path == image.string(); }, {c.signal});
        EXPECT_EQ(ExitCodeOf(duringScan), 128 + c.signal);
        EXPECT_EQ(testsupport::ReadFile(run / "scan-out.txt"), "copied 0, failed 0, interrupted\n");
        const std::string said = testsupport::ReadFile(run / "scan-err.txt");
        EXPECT_NE(said.find("brelvox-scan: interrupted during the scan: nothing listed or copied (" +
                            std::string(c.name) + ")"),
                  std::string::npos)
            << said;
        EXPECT_FALSE(fs::exists(run / "list.txt"));
        EXPECT_FALSE(fs::exists(run / "early"));

        // During the copy-out: as the driver creates its first file, whose copy ends there and is removed;
        // it tries no other.
        const fs::path out = run / "out";
        const int duringCopy = DriveAndSignalAt({"--quick", "--recover", out.string(), image.string()},
                                                run / "copy-out.txt", run / "copy-err.txt", FirstFileCreated(image),
                                                {c.signal});
        EXPECT_EQ(ExitCodeOf(duringCopy), 128 + c.signal);
        EXPECT_EQ(testsupport::ReadFile(run / "copy-out.txt"), "copied 0, failed 0, interrupted\n");
        EXPECT_NE(testsupport::ReadFile(run / "copy-err.txt").find("brelvox-scan: interrupted during the copy-out"),
                  std::string::npos);
        EXPECT_EQ(FilesBelow(out), std::vector<fs::path>{});
    }
}

// A FAT32 volume (mkfs.fat, mtools) holding one deleted file BIG.BIN of `bytes` bytes of a counting
// pattern (its clusters in one run; it is found as #IG.BIN): its bytes in content.
void MakeBigDeletedFat(const fs::path& image, size_t bytes, std::string& content) {
    content.resize(bytes);
    for (size_t at = 0; at + 4 <= bytes; at += 4) {
        const u32 word = u32(at / 4) * 2654435761u;
        std::memcpy(&content[at], &word, 4);
    }
    testsupport::WriteFile(image.parent_path() / "BIG.BIN", content);
    testsupport::WriteFile(image, "");
    fs::resize_file(image, bytes + (u64(16) << 20));
    const std::string img = "'" + image.string() + "'";
    ASSERT_EQ(testsupport::RunCommand("mkfs.fat -F 32 " + img + " >/dev/null 2>&1 && MTOOLS_SKIP_CHECK=1 mcopy -i " +
                                      img + " '" + (image.parent_path() / "BIG.BIN").string() +
                                      "' ::BIG.BIN && MTOOLS_SKIP_CHECK=1 mdel -i " + img + " ::BIG.BIN"),
              0);
    fs::remove(image.parent_path() / "BIG.BIN");
}

// The copy's write that lands at or past byte `from` of its file (a pwrite of the driver's main thread).
std::function<bool(const testsupport::SyscallEntry&)> WriteAtOrPast(u64 from) {
    return [from](const testsupport::SyscallEntry& call) { return call.number == SYS_pwrite64 && call.args[3] >= from; };
}

// How many times text holds part.
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A source that stops answering during the copy-out (here every read of it fails from the third file
// on, as a disk unplugged or a FUSE server gone): said once, the copy-out stops there, the copies made
// before are kept whole, and the run fails.
TEST_F(DriverOnHostileImages, ASourceThatStopsAnsweringStopsTheCopyOutOnce) {
    constexpr int kFiles = 10;
    constexpr size_t kBytes = size_t(5) << 20;
    std::string failed;
    const std::vector<std::string> contents = testsupport::MakeFatOfFiles(dir / "many.img", kFiles, kBytes, true, &failed);
    ASSERT_EQ(contents.size(), size_t(kFiles)) << failed;
    const std::string bytes = testsupport::ReadFile(dir / "many.img");
    fs::remove(dir / "many.img");
    testsupport::FailingFuseDisk disk(dir.path(), std::vector<u8>(bytes.begin(), bytes.end()));
    if (disk.empty()) GTEST_SKIP() << "no FUSE here: " << disk.Reason();
    const fs::path out = dir / "out";
    // The third file the driver creates once it opened the image (a sanitizer runtime can create one
    // of its own before).
    int created = 0;
    auto fileCreated = FirstFileCreated(disk.Image());
    const int status = testsupport::RunAndActAtSyscall(
        kDriver, {"--quick", "--recover", out.string(), disk.Image().string()}, dir / "out.txt", dir / "err.txt",
        [&](const testsupport::SyscallEntry& call) {
            const auto open = OpenEntered(call);
            return open && fileCreated(*open) && ++created == 3;
        },
        [&](const testsupport::SyscallEntry&) {
            disk.FailRanges({{0, bytes.size()}});
            return true;
        });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(testsupport::ReadFile(dir / "out.txt"), "copied 2, failed 1, the source stopped answering\n");
    const std::string err = testsupport::ReadFile(dir / "err.txt");
    EXPECT_EQ(Occurrences(err, "stopped answering during the copy-out"), 1u) << err;
    EXPECT_LE(Occurrences(err, "none of its data can be read"), 1u) << err;
    const std::vector<fs::path> copies = FilesBelow(out);
    ASSERT_EQ(copies.size(), 2u);
    for (int n = 0; n < 2; ++n) {
        const auto copy = FindFile(out, "#0" + std::to_string(n) + ".BIN");
        ASSERT_TRUE(copy) << n;
        EXPECT_TRUE(testsupport::ReadFile(*copy) == contents[size_t(n)]) << *copy;
    }
}

// A stop signal during one large file's copy ends that copy at its next chunk, not at the file's end:
// the part written is removed, nothing else is tried, and the driver ends as for the signal. A kill
// that no handler sees leaves the part under a temporary name only, which a later run neither takes
// for a copy nor counts as a name in use.
TEST_F(DriverOnHostileImages, AStopDuringALargeFilesCopyEndsItAndAKillLeavesNoFileUnderItsName) {
    constexpr size_t kBytes = size_t(24) << 20;  // six chunks of the copy
    std::string content;
    MakeBigDeletedFat(dir / "big.img", kBytes, content);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path image = fs::canonical(dir / "big.img");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const fs::path run = dir / std::to_string(signal);
        fs::create_directory(run);
        const fs::path out = run / "out";
        // As the second chunk is written.
        const int status = testsupport::RunAndActAtSyscallWaitStatus(
            kDriver, {"--quick", "--recover", out.string(), image.string()}, run / "out.txt", run / "err.txt",
            WriteAtOrPast(u64(4) << 20),
            [signal](const testsupport::SyscallEntry& call) { return syscall(SYS_tgkill, call.pid, call.pid, signal) == 0; });
        EXPECT_EQ(ExitCodeOf(status), 128 + signal);
        EXPECT_EQ(testsupport::ReadFile(run / "out.txt"), "copied 0, failed 0, interrupted\n");
        EXPECT_NE(testsupport::ReadFile(run / "err.txt").find("brelvox-scan: interrupted during the copy-out"),
                  std::string::npos);
        EXPECT_EQ(FilesBelow(out), std::vector<fs::path>{});
    }

    // Killed (SIGKILL: an act that answers false has the driver killed where it stands) as the third
    // chunk is written: only a temporary file is left, under no found name.
    const fs::path out = dir / "killed";
    const int killed = testsupport::RunAndActAtSyscallWaitStatus(
        kDriver, {"--quick", "--recover", out.string(), image.string()}, dir / "kill-out.txt", dir / "kill-err.txt",
        WriteAtOrPast(u64(8) << 20), [](const testsupport::SyscallEntry&) { return false; });
    ASSERT_EQ(killed, -1);
    EXPECT_EQ(testsupport::ReadFile(dir / "kill-out.txt"), "") << "killed before any summary";
    const std::vector<fs::path> left = FilesBelow(out);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filename().string().rfind(".brelvox-partial-", 0), 0u) << left[0];
    EXPECT_LT(fs::file_size(left[0]), kBytes);

    // A later run into the same folder: the copy whole under its own name, no counter taken.
    const DriverRun again = Drive(dir, "--quick --recover " + out.string() + " " + image.string());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "copied 1, failed 0\n");
    const auto copy = FindFile(out, "#IG.BIN");  // a deleted FAT name has lost its first letter
    ASSERT_TRUE(copy);
    EXPECT_TRUE(testsupport::ReadFile(*copy) == content) << "the copy's bytes";
    EXPECT_FALSE(FindFile(out, "#IG_0001.BIN"));
}

// A second stop signal ends the driver at once, as that signal ends a process, and takes the file it
// was writing with it: no part of a file is left to pass for a copy. (Both signals land as the first
// file is created: the first stops the run, the second ends it.)
TEST_F(DriverOnHostileImages, ASecondStopSignalEndsTheDriverAndLeavesNoPartOfAFile) {
    MakeCrossLinkedFat(dir / "many.img", 1, 200);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path image = fs::canonical(dir / "many.img");
    const fs::path out = dir / "out";
    const int status = DriveAndSignalAt({"--quick", "--recover", out.string(), image.string()}, dir / "out.txt",
                                        dir / "err.txt", FirstFileCreated(image), {SIGINT, SIGTERM});
    ASSERT_TRUE(status >= 0 && WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(FilesBelow(out), std::vector<fs::path>{});
    EXPECT_EQ(testsupport::ReadFile(dir / "out.txt"), "") << "ended before any summary";
}

// A deep scan stopped by a signal says only that: not that it found nothing.
TEST_F(DriverOnHostileImages, AnInterruptedDeepScanDoesNotSayItFoundNothing) {
    testsupport::WriteFile(dir / "zeros.img", std::string(8 << 20, '\0'));
    const fs::path image = fs::canonical(dir / "zeros.img");
    const int status = DriveAndSignalAt({"--deep", "--list", "-", image.string()}, dir / "out.txt", dir / "err.txt",
                                        [&](const DriverOpen& open) { return open.path == image.string(); }, {SIGTERM});
    EXPECT_EQ(ExitCodeOf(status), 128 + SIGTERM);
    const std::string err = testsupport::ReadFile(dir / "err.txt");
    EXPECT_EQ(err.find("found no volume"), std::string::npos) << err;
    EXPECT_NE(err.find("brelvox-scan: interrupted during the scan"), std::string::npos) << err;
    EXPECT_EQ(testsupport::ReadFile(dir / "out.txt"), "");
}

}  // namespace
