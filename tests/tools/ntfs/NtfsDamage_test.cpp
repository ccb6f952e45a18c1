// brelvox-scan over the NTFS images of tests/fixtures/ntfs-damage, end to end, against The Sleuth Kit's
// listing and icat's bytes of the images as made: files with several names (hard links across folders,
// a DOS name) are listed under each of their names; a master file table whose own record is damaged
// (runs past the volume or elsewhere, sizes of 2^62, its mirror's copy damaged too) loses no file; a
// quick scan that finds no table says so.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "brelvox-scan/ScanRun.h"
#include "engine/StorageDevice/KXReadAsyncData.h"
#include "support/DriverListing.h"
#include "support/Fixtures.h"
#include "support/HostileTable.h"
#include "support/SyscallStop.h"
#include "support/TempDir.h"

namespace {
namespace ntfsdamage {

namespace fs = std::filesystem;

const std::string kDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

// A file as The Sleuth Kit has it: icat's size and bytes, and whether fls marks it deleted.
struct Known {
    long long size;
    std::string sha256;
    bool deleted;
};

// Every file fls names in an image (by path), with icat's bytes.
std::map<std::string, Known> Golden(const std::string& name) {
    std::map<std::string, bool> deleted;
    std::istringstream fls(testsupport::ReadFile(testsupport::FixturePath("ntfs-damage/" + name + ".fls.txt")));
    for (std::string line; std::getline(fls, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) deleted[line.substr(tab + 1)] = line.find(" * ") < tab;
    }
    std::map<std::string, Known> out;
    std::istringstream icat(testsupport::ReadFile(testsupport::FixturePath("ntfs-damage/" + name + ".icat.txt")));
    for (std::string line; std::getline(icat, line);) {
        const auto f = testsupport::SplitFields(line);
        if (f.size() == 4) out[f[3]] = {std::stoll(f[2]), f[1], deleted.at(f[3])};
    }
    return out;
}

struct Scan {
    int status = -1;
    std::map<std::string, long long> files;  // listed files (not folders) by path below the root
    std::map<std::string, std::string> copies;
    std::string err;
};

class NtfsDamage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kDriver)) GTEST_SKIP() << kDriver << " is not built";
    }
    // A copy of the image with the damage case's patches ("" for none).
    fs::path Damaged(const std::string& image, const std::string& damage) {
        const fs::path clean =
            testsupport::UnpackXzShared(testsupport::FixturePath("ntfs-damage/" + image + ".img.xz"));
        if (damage.empty()) return clean;
        for (const auto& c : testsupport::ReadHostileTable(testsupport::FixturePath("ntfs-damage/damage.tsv"))) {
            if (c.name != damage) continue;
            const fs::path target = dir / (damage + ".img");
            testsupport::ApplyPatches(clean, c.patches, target);
            return target;
        }
        ADD_FAILURE() << "no damage case " << damage;
        return clean;
    }
    Scan Run(const std::string& mode, const fs::path& image) {
        Scan scan;
        const fs::path list = dir / "list.txt", recovered = dir / ("recovered" + mode), err = dir / "err.txt";
        fs::remove_all(recovered);
        scan.status = testsupport::RunCommand(kDriver + " " + mode + " --list '" + list.string() + "' --recover '" +
                                              recovered.string() + "' '" + image.string() + "' > /dev/null 2> '" +
                                              err.string() + "'");
        for (const auto& [path, line] : testsupport::ReadListedLines(list, "35"))
            if (!line.directory) scan.files[path] = line.size;
        const std::string root = mode == "--quick" ? image.filename().string() + "(NTFS)/" : "Disk(NTFS)/";
        for (const auto& [path, sha] : testsupport::CopiedSha256(recovered))
            if (path.rfind(root, 0) == 0) scan.copies[path.substr(root.size())] = sha;
        scan.err = testsupport::ReadFile(err);
        return scan;
    }
    // What a scan must list and copy: every file of the golden (only the deleted ones for a quick scan).
    static void ExpectEveryFile(const Scan& scan, const std::map<std::string, Known>& golden, bool quick) {
        std::map<std::string, long long> sizes;
        std::map<std::string, std::string> bytes;
        for (const auto& [path, known] : golden) {
            if ((quick && !known.deleted) || known.size == 0) continue;
            sizes[path] = known.size;
            bytes[path] = known.sha256;
        }
        ASSERT_FALSE(sizes.empty());
        EXPECT_EQ(scan.files, sizes);
        EXPECT_EQ(scan.copies, bytes);
    }
    testsupport::TempDir dir;
};

}  // namespace ntfsdamage
}  // namespace

using ntfsdamage::NtfsDamage;
namespace nd = ntfsdamage;
namespace fs = std::filesystem;

// Links/first name.txt is also Links/other/second name.txt, Triple/one.txt also Triple/two.txt and
// Triple/deep/three.txt: each name is listed in its own folder (never a name under another name's
// folder) and each copy holds icat's bytes of the record. The DOS name of Docs/Long Document Name.txt
// is no file of its own. The freed record of Gone/a.txt and Gone/b/ba.txt is a deleted file under both
// names, which the quick scan lists with Gone/plain.txt.
TEST_F(NtfsDamage, FilesWithSeveralNamesAreListedUnderEachName) {
    const fs::path image = Damaged("links", "");
    const auto golden = nd::Golden("links");
    ASSERT_EQ(golden.at("Links/other/second name.txt").sha256, golden.at("Links/first name.txt").sha256);
    ASSERT_EQ(golden.at("Gone/b/ba.txt").sha256, golden.at("Gone/a.txt").sha256);
    const nd::Scan deep = Run("--deep", image);
    ASSERT_EQ(deep.status, 0) << deep.err;
    ExpectEveryFile(deep, golden, false);

    // The quick scan lists deleted files: fls marks Gone/plain.txt; the freed record's names stand in
    // their folders' indexes, which fls does not mark.
    std::map<std::string, nd::Known> deleted = golden;
    deleted.at("Gone/a.txt").deleted = deleted.at("Gone/b/ba.txt").deleted = true;
    const nd::Scan quick = Run("--quick", image);
    ASSERT_EQ(quick.status, 0) << quick.err;
    ExpectEveryFile(quick, deleted, true);
    EXPECT_EQ(quick.files.size(), 3u);
}

// The master file table's own record damaged as a failing medium leaves it: the mirror's copy serves;
// with that damaged too, the FILE records found in sequence where the boot sector places the table.
// Both scans list and copy every file (the quick scan the deleted ones) as of the undamaged volume.
TEST_F(NtfsDamage, ADamagedTableRecordLosesNoFile) {
    const auto golden = nd::Golden("table");
    ASSERT_EQ(golden.size(), 450u);
    for (const char* damage : {"", "table-runs-past-volume", "table-runs-elsewhere", "table-sizes-2p62",
                               "table-and-mirror-runs-past-volume", "table-and-mirror-runs-elsewhere"}) {
        SCOPED_TRACE(damage);
        const fs::path image = Damaged("table", damage);
        for (const bool quick : {true, false}) {
            SCOPED_TRACE(quick ? "--quick" : "--deep");
            const nd::Scan scan = Run(quick ? "--quick" : "--deep", image);
            ASSERT_EQ(scan.status, 0) << scan.err;
            ExpectEveryFile(scan, golden, quick);
        }
    }
}

// The boot sector places the table on zeros and the mirror's record is damaged: the quick scan, which
// finds the table through them, ends non-zero naming the master file table; the deep scan finds the
// table where it lies and loses nothing.
TEST_F(NtfsDamage, AQuickScanThatFindsNoTableSaysSo) {
    const fs::path image = Damaged("table", "table-location-holds-no-record");
    const nd::Scan quick = Run("--quick", image);
    EXPECT_EQ(quick.status, 1);
    EXPECT_TRUE(quick.files.empty());
    EXPECT_NE(quick.err.find("brelvox-scan: the master file table cannot be read"), std::string::npos) << quick.err;

    const nd::Scan deep = Run("--deep", image);
    ASSERT_EQ(deep.status, 0) << deep.err;
    ExpectEveryFile(deep, nd::Golden("table"), false);
}

// The image is cut when the scan first reads at or past `cut` (through the engine's read path), as a
// stick pulled or an image truncated meanwhile: the session keeps what it found before, lists it, and
// says the source changed size (the driver then ends non-zero).
class NtfsCutDuringTheScan : public NtfsDamage {
protected:
    void TearDown() override { kxread::SetChunkReader({}); }
    // The session's listing (type-35 files by path) after a scan of a copy of table.img cut at `cut`.
    std::map<std::string, long long> ScanCut(bool quick, u64 cut, std::string& report) {
        const fs::path image = dir / "cut.img";
        fs::copy_file(Damaged("table", ""), image, fs::copy_options::overwrite_existing);
        std::atomic<bool> done{false};
        kxread::SetChunkReader([image, cut, &done](int f, void* b, size_t n, std::int64_t off) -> ssize_t {
            if (u64(off) >= cut && !done.exchange(true)) fs::resize_file(image, cut);
            return platform::disks::ReadOnce(f, b, n, off);
        });
        scan::Options options;
        options.quick = quick;
        options.source = image.string();
        options.listPath = (dir / "cut.txt").string();
        scan::ScanRun session(options);
        std::string reason;
        EXPECT_TRUE(session.Run(reason)) << reason;
        EXPECT_TRUE(done);
        EXPECT_TRUE(session.SourceChangedSize());
        report = session.SourceChangeReport();
        EXPECT_TRUE(session.WriteList(reason)) << reason;
        kxread::SetChunkReader({});
        std::map<std::string, long long> files;
        for (const auto& [path, line] : testsupport::ReadListedLines(dir / "cut.txt", "35"))
            if (!line.directory) files[path] = line.size;
        return files;
    }
};

// Cut inside the table (at 256 KiB): the deleted files of the records read before are listed with
// their sizes, none of another name or size; the report gives both sizes.
TEST_F(NtfsCutDuringTheScan, AQuickScanKeepsTheRecordsReadBeforeTheCut) {
    std::string report;
    const auto files = ScanCut(true, 256 * 1024, report);
    const auto golden = nd::Golden("table");
    EXPECT_GE(files.size(), 5u);
    for (const auto& [path, size] : files) {
        ASSERT_TRUE(golden.count(path)) << path;
        EXPECT_TRUE(golden.at(path).deleted) << path;
        EXPECT_EQ(size, golden.at(path).size) << path;
    }
    EXPECT_NE(report.find("changed size during the scan (16777216 bytes when it began, it holds 262144 bytes now)"),
              std::string::npos)
        << report;
}

// Cut after the table (at 8 MiB, in the deep scan's third block): the pass ends there, and every file
// of the table (all its records lie before the cut) is listed, as of the whole volume.
TEST_F(NtfsCutDuringTheScan, ADeepScanKeepsEveryFileWhoseRecordWasRead) {
    std::string report;
    const auto files = ScanCut(false, 8 << 20, report);
    std::map<std::string, long long> expected;
    for (const auto& [path, known] : nd::Golden("table")) expected[path] = known.size;
    EXPECT_EQ(files, expected);
    EXPECT_NE(report.find("it holds 8388608 bytes now"), std::string::npos) << report;
}

// The driver itself: its quick scan's source is cut (to 256 KiB) as its main thread first reads at or
// past that offset. It lists what it found, says the source changed size, and ends with 1.
TEST_F(NtfsDamage, TheDriverSaysTheSourceChangedSizeAndEndsNonZero) {
    const fs::path image = dir / "cut.img";
    fs::copy_file(Damaged("table", ""), image);
    constexpr std::uint64_t kCut = 256 * 1024;
    const fs::path list = dir / "list.txt", out = dir / "out.txt", err = dir / "err.txt";
    const int status = testsupport::RunAndActAtSyscall(
        nd::kDriver, {"--quick", "--list", list.string(), image.string()}, out, err,
        [](const testsupport::SyscallEntry& call) { return call.number == SYS_preadv2 && call.args[3] >= kCut; },
        [&](const testsupport::SyscallEntry&) {
            fs::resize_file(image, kCut);
            return true;
        });
    EXPECT_EQ(fs::file_size(image), kCut) << "the cut was made";
    EXPECT_EQ(status, 1);
    EXPECT_NE(testsupport::ReadFile(err).find("brelvox-scan: " + image.string() + " changed size during the scan"),
              std::string::npos)
        << testsupport::ReadFile(err);
    const auto listed = testsupport::ReadListedLines(list, "35");
    EXPECT_FALSE(listed.empty());
    const auto golden = nd::Golden("table");
    for (const auto& [path, line] : listed) EXPECT_TRUE(line.directory || golden.count(path)) << path;
}
