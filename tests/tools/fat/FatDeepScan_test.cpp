// brelvox-scan --deep over the fixture disk without its MBR, end to end: the partition records against
// mmls, fsstat and TestDisk, the listing against fls (orphans included, files of size 0 left out) and the copied bytes against icat.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FATSearch/FatDiskSupport.h"
#include "support/DriverListing.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace {

const std::string kDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";
// Where the driver's listing and copy-out put the files no folder names.
const std::string kLostFolder = "Other lost files";

struct Line {
    std::string root;  // the volume's root folder
    std::string path;  // below it
    i64 size;
    bool deleted;
    bool directory;
};

class FatDeepScan : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kDriver)) GTEST_SKIP() << kDriver << " is not built";
    }
    // Runs the driver's deep scan of image with its partitions, listing and copy-out; its exit status.
    int RunDeep(const std::filesystem::path& image, const std::filesystem::path& out) {
        const std::string command = kDriver + " --deep --partitions - --list '" + (dir.path() / "list.txt").string() +
                                    "' --recover '" + out.string() + "' '" + image.string() + "' >'" +
                                    (dir.path() / "out.txt").string() + "' 2>'" + (dir.path() / "err.txt").string() +
                                    "'";
        return testsupport::RunCommand(command);
    }
    // The type-32 partition records of the last run's standard output.
    std::vector<std::vector<std::string>> Records() {
        std::vector<std::vector<std::string>> records;
        std::istringstream stdoutText(testsupport::ReadFile(dir.path() / "out.txt"));
        for (std::string text; std::getline(stdoutText, text);) {
            const auto f = fatdisk::Fields(text);
            if (f.size() == 9 && f[0] == "32") records.push_back(f);
        }
        return records;
    }
    testsupport::TempDir dir;
};

// The type-32 lines of the driver's listing by their root and comparable path below it.
std::multimap<std::string, Line> ReadListing(const std::filesystem::path& file) {
    std::multimap<std::string, Line> out;
    std::ifstream in(file);
    for (std::string text; std::getline(in, text);) {
        const auto f = fatdisk::Fields(text);
        if (f.size() != 6 || f[0] != "32") continue;
        const size_t cut = f[1].find(")/");
        if (cut == std::string::npos) continue;
        Line line{f[1].substr(0, cut + 1), f[1].substr(cut + 2), std::stoll(f[2]), f[3] == "1", f[4] == "1"};
        out.emplace(line.root + "/" + fattest::Comparable(line.path), line);
    }
    return out;
}

}  // namespace

TEST_F(FatDeepScan, PartitionsListingAndBytesOfTheDiskWithoutItsMBR) {
    const auto image = fatdisk::Copy("disk-mbr-zeroed", dir.path());
    const auto out = dir.path() / "recovered";
    ASSERT_EQ(RunDeep(image, out), 0) << testsupport::ReadFile(dir.path() / "err.txt");

    // Two type-32 records, at mmls's starts, with fsstat's layout; TestDisk names the same volumes.
    const auto records = Records();
    const auto volumes = fatdisk::Volumes("disk");
    const auto testdisk = fatdisk::TestDiskPartitions();
    ASSERT_EQ(records.size(), 2u);
    ASSERT_GE(testdisk.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(volumes[k].name);
        const auto& f = records[k];
        const fatdisk::Fsstat fs = fatdisk::FsstatOf(volumes[k].name);
        EXPECT_EQ(f[1], std::to_string(k));
        EXPECT_EQ(f[2], k == 0 ? "1" : "2");
        EXPECT_EQ(std::stoll(f[3]), volumes[k].start);
        EXPECT_EQ(std::stoll(f[4]), volumes[k].start + fs.clusterArea);
        EXPECT_EQ(std::stoll(f[5]), fs.sectors);
        EXPECT_EQ(std::stoll(f[6]) * fs.sectorSize, fs.clusterBytes);
        EXPECT_EQ(std::stoll(f[7]), fs.sectorSize);
        EXPECT_TRUE(f[8] == "100" || f[8] == "95") << f[8];
        EXPECT_EQ(testdisk[k].type, k == 0 ? "FAT16" : "FAT32");
        EXPECT_EQ(testdisk[k].start, volumes[k].start);
        EXPECT_EQ(testdisk[k].length, fs.sectors);
    }

    // Each volume's entries stand at fls's paths below a root of its own (orphans in the lost-files
    // folder by their own names) with fls's deleted marks and the entries' sizes; nothing else is listed.
    const auto listed = ReadListing(dir.path() / "list.txt");
    std::multimap<std::string, fatdisk::Expected> expected;
    for (const char* volume : {"p1", "p2"}) {
        const std::string root = volume == std::string("p1") ? "Disk(FAT_FAT32)" : "Disk(FAT_FAT32 2)";
        // A file of size 0 is never listed, nor a folder holding only such files.
        const auto volumeListing = fatdisk::ExpectedListing(volume);
        std::vector<testsupport::ReferenceEntry> reference;
        for (const auto& [key, x] : volumeListing) reference.push_back({x.path, x.directory, x.size});
        const auto published = testsupport::PublishedPaths(reference);
        for (auto [key, x] : volumeListing) {
            if (!published.count(x.path)) continue;
            if (x.path.rfind("<lost>/", 0) == 0) x.path = kLostFolder + x.path.substr(6);
            expected.emplace(root + "/" + fattest::Comparable(x.path), x);
        }
    }
    auto matches = [](const Line& l, const fatdisk::Expected& x) {
        return l.deleted == x.deleted && l.directory == x.directory && (x.directory || l.size == x.size);
    };
    size_t checkedBytes = 0;
    for (const auto& [key, x] : expected) {
        SCOPED_TRACE(x.path);
        const auto [from, to] = listed.equal_range(key);
        bool found = false;
        for (auto it = from; it != to; ++it) found = found || matches(it->second, x);
        EXPECT_TRUE(found);
        // The bytes of every file with intact clusters whose path is its own.
        if (x.directory || x.sha256.empty() || listed.count(key) != 1 || expected.count(key) != 1) continue;
        const auto copied = out / from->second.root / from->second.path;
        ASSERT_TRUE(std::filesystem::exists(copied));
        EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(copied)), x.sha256);
        ++checkedBytes;
    }
    EXPECT_GE(checkedBytes, 180u);
    for (const auto& [key, l] : listed) {
        if (l.path == kLostFolder) continue;
        const auto [from, to] = expected.equal_range(key);
        bool found = false;
        for (auto it = from; it != to; ++it) found = found || matches(l, it->second);
        EXPECT_TRUE(found) << "not in fls: " << l.path;
    }
}

// --partitions never writes into the scanned source, and only a deep scan has partitions to list.
TEST_F(FatDeepScan, PartitionsFileIsRefusedOnTheSourceAndForAQuickScan) {
    const auto image = fatdisk::Copy("disk-mbr-zeroed", dir.path());
    const std::string before = testsupport::Sha256Hex(testsupport::ReadFile(image));
    for (const std::string mode : {"--deep", "--quick"}) {
        SCOPED_TRACE(mode);
        const std::string target = mode == "--deep" ? image.string() : (dir.path() / "p.txt").string();
        const std::string command = kDriver + " " + mode + " --partitions '" + target + "' '" + image.string() +
                                    "' >/dev/null 2>'" + (dir.path() / "err.txt").string() + "'";
        EXPECT_NE(testsupport::RunCommand(command), 0);
        EXPECT_NE(testsupport::ReadFile(dir.path() / "err.txt").find("brelvox-scan:"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "p.txt"));
    }
    EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(image)), before);
}

// The one copied file called name below folder (empty when there is none).
std::filesystem::path FoundFile(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.path().filename() == name) return entry.path();
    return {};
}

// A live file whose chain ends after its second cluster, or loops back to its first from its third (a
// table with a loop fails the deep search's check, which then trusts no chain past a first cluster):
// the copy keeps clusters of its chain, the rest is zeros (never the clusters that follow), and the run
// counts unreadable copies.
TEST_F(FatDeepScan, AChainThatEndsEarlyOrLoopsIsCountedUnreadable) {
    constexpr size_t kCluster = 2048;
    std::string whole;
    {
        const auto out = dir.path() / "clean";
        testsupport::RunCommand(kDriver + " --deep --recover '" + out.string() + "' '" + fattest::Image("fat16").string() +
                                "' >/dev/null 2>&1");
        whole = testsupport::ReadFile(FoundFile(out, "Fragmented File.bin"));
    }
    ASSERT_EQ(testsupport::Sha256Hex(whole), fattest::IcatSums("fat16").at("Fragmented File.bin"));
    for (const auto& [caseName, chain] : {std::pair<std::string, size_t>{"fat16-file-chain-ends-early", 2},
                                          std::pair<std::string, size_t>{"fat16-file-chain-loops", 3}}) {
        SCOPED_TRACE(caseName);
        const auto image = fattest::PatchedImage(caseName, dir.path());
        const auto out = dir.path() / caseName;
        std::string summary;
        const int status = testsupport::RunCommand(
            kDriver + " --deep --recover '" + out.string() + "' '" + image.string() + "' 2>/dev/null", &summary);
        EXPECT_EQ(status, 1) << summary;
        EXPECT_NE(summary.find(", failed 0, unreadable "), std::string::npos) << summary;
        const std::string copy = testsupport::ReadFile(FoundFile(out, "Fragmented File.bin"));
        ASSERT_EQ(copy.size(), whole.size());
        size_t kept = 0;
        while (kept < chain && copy.compare(kept * kCluster, kCluster, whole, kept * kCluster, kCluster) == 0) ++kept;
        EXPECT_GE(kept, 1u);
        EXPECT_TRUE(copy.find_first_not_of('\0', kept * kCluster) == std::string::npos)
            << "past the chain's " << kept << " cluster(s): zeros";
    }
    // The chain that ends early is read up to its end.
    const std::string early = testsupport::ReadFile(FoundFile(dir.path() / "fat16-file-chain-ends-early", "Fragmented File.bin"));
    EXPECT_TRUE(early.substr(0, 2 * kCluster) == whole.substr(0, 2 * kCluster));
}

// The damage a failing stick leaves in one entry of the tables (a one-cluster folder's entry pointing at
// itself in both copies, a cross-link in the first copy) loses nothing: the deep scan copies every file
// the undamaged volume holds whole, with icat's bytes, and counts none unreadable.
TEST_F(FatDeepScan, OneBadTableEntryLosesNoFile) {
    // Random bytes over free clusters' entries of both table copies leave every chain whole: no file is
    // read straight on, none is a guess.
    // A first copy blank but for its header: the root's chain (and every other) comes from the second.
    for (const char* caseName : {"f16-folder-loops-in-both", "f32-cross-link-in-first", "f32-free-stretch-junk-in-both",
                                 "f16-first-copy-blank", "f32-first-copy-blank"}) {
        SCOPED_TRACE(caseName);
        const std::string volume = caseName[1] == '1' ? "damage16" : "damage32";
        const auto image = fattest::PatchedImage(caseName, dir.path(), "fat-damage", "damage.tsv");
        const auto out = dir.path() / caseName;
        std::string summary;
        const int status = testsupport::RunCommand(
            kDriver + " --deep --recover '" + out.string() + "' '" + image.string() + "' 2>&1", &summary);
        EXPECT_EQ(status, 0) << summary;
        EXPECT_EQ(summary.find("unreadable"), std::string::npos) << summary;
        EXPECT_EQ(summary.find("guessed"), std::string::npos) << summary;
        // Every file icat gives whole, found by its name among the copies with icat's bytes.
        std::multimap<std::string, std::string> copied;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
            if (!entry.is_regular_file()) continue;
            // Every file at its path: none lost from its folder.
            EXPECT_EQ(entry.path().string().find(kLostFolder), std::string::npos) << entry.path();
            copied.emplace(fattest::Comparable(entry.path().filename().string()),
                           testsupport::Sha256Hex(testsupport::ReadFile(entry.path())));
        }
        size_t checked = 0;
        for (const auto& [path, sum] : fattest::IcatSums(volume, "fat-damage")) {
            if (sum == testsupport::kEmptySha256) continue;
            SCOPED_TRACE(path);
            const auto [from, to] = copied.equal_range(fattest::Comparable(path.substr(path.rfind('/') + 1)));
            bool same = false;
            for (auto it = from; it != to; ++it) same = same || it->second == sum;
            EXPECT_TRUE(same);
            ++checked;
        }
        EXPECT_GE(checked, 30u);
    }
}

// A lost FAT32 volume (boot sector and backup zeroed) with more disk after it than two tables in the
// room before its data area could map: the volume is found, sized from its two tables, and every file
// fls lists comes out with icat's bytes. The same when the first sector of each table copy is zeroed
// too (no table to size it from: the highest cluster its folders name does).
TEST_F(FatDeepScan, ALostVolumeFollowedByMoreDiskThanItsTablesMapIsFound) {
    for (const bool tableHeadsZeroed : {false, true}) {
        SCOPED_TRACE(tableHeadsZeroed ? "table heads zeroed" : "tables whole");
        const testsupport::TempDir run;
        const auto image = testsupport::UnpackXz(testsupport::FixturePath("fat-lost-tail/tail.img.xz"), run.path());
        if (tableHeadsZeroed) {
            // The sectors between the volume's start (2048) and its data area that begin with FAT32's
            // media entry: the two table copies' first sectors.
            std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
            int zeroed = 0;
            for (i64 sector = 2048; sector < 8192; ++sector) {
                char head[4] = {};
                disk.seekg(sector * 512);
                disk.read(head, 4);
                if (std::string(head, 4) != std::string("\xF8\xFF\xFF\x0F", 4)) continue;
                const std::string zeros(512, '\0');
                disk.seekp(sector * 512);
                disk.write(zeros.data(), 512);
                ++zeroed;
            }
            ASSERT_EQ(zeroed, 2);
        }
        std::filesystem::resize_file(image, std::filesystem::file_size(image) + (u64{100} << 20));
        const auto out = run.path() / "recovered";
        // Without a table the files of more than one cluster are read straight on: the copies are right
        // here (none is fragmented), but they are guesses, and the run says so.
        ASSERT_EQ(RunDeep(image, out), tableHeadsZeroed ? 1 : 0) << testsupport::ReadFile(dir.path() / "err.txt");
        EXPECT_EQ(testsupport::ReadFile(dir.path() / "err.txt").find("guessed") != std::string::npos, tableHeadsZeroed);
        // One type-32 record, of a FAT32 (type 2).
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u) << testsupport::ReadFile(dir.path() / "out.txt");
        EXPECT_EQ(records[0][2], "2");
        if (tableHeadsZeroed) {
            // No table sizes it: its folders do, so the record ends inside the 64 MiB volume (at sector
            // 2048) rather than where the room before its data area would let tables reach.
            EXPECT_LE(std::stoll(records[0][3]) + std::stoll(records[0][5]), 2048 + 65536);
        }

        const auto listed = ReadListing(dir.path() / "list.txt");
        const auto sums = fattest::IcatSums("tail", "fat-lost-tail");
        size_t files = 0;
        for (const auto& [path, sum] : sums) {
            if (path.find("(Volume Label Entry)") != std::string::npos) continue;
            SCOPED_TRACE(path);
            const auto it = listed.find("Disk(FAT_FAT32)/" + fattest::Comparable(path));
            ASSERT_NE(it, listed.end());
            const std::string bytes = testsupport::ReadFile(out / it->second.root / it->second.path);
            EXPECT_EQ(testsupport::Sha256Hex(bytes), sum);
            ++files;
        }
        EXPECT_EQ(files, 7u);
    }
}

// A lost FAT32 (boot sector and backup zeroed) whose two table copies lost their first sectors, the rest
// holding every chain of a live file (a folder of 40 files, nested folders, a fragmented file): the
// tables are found by their content and give each chain, so every file fls lists comes out at its path
// with icat's bytes, none in the lost-files folder and none guessed, exit 0.
TEST_F(FatDeepScan, ALostVolumeWhoseTablesLostTheirFirstSectorsIsReadFromTheirOtherSectors) {
    const testsupport::TempDir run;
    const auto image = testsupport::UnpackXz(testsupport::FixturePath("fat-lost-heads/heads.img.xz"), run.path());
    const auto out = run.path() / "recovered";
    ASSERT_EQ(RunDeep(image, out), 0) << testsupport::ReadFile(dir.path() / "err.txt");
    EXPECT_EQ(testsupport::ReadFile(dir.path() / "err.txt").find("guessed"), std::string::npos);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u) << testsupport::ReadFile(dir.path() / "out.txt");
    EXPECT_EQ(records[0][2], "2");
    const auto listed = ReadListing(dir.path() / "list.txt");
    for (const auto& [key, line] : listed) EXPECT_EQ(line.path.find(kLostFolder), std::string::npos) << line.path;
    size_t files = 0;
    for (const auto& [path, sum] : fattest::IcatSums("heads", "fat-lost-heads")) {
        if (path.find("(Volume Label Entry)") != std::string::npos) continue;
        SCOPED_TRACE(path);
        const auto it = listed.find("Disk(FAT_FAT32)/" + fattest::Comparable(path));
        ASSERT_NE(it, listed.end());
        EXPECT_EQ(it->second.deleted, path.find("/_") != std::string::npos);
        EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(out / it->second.root / it->second.path)), sum);
        ++files;
    }
    EXPECT_EQ(files, 47u);
}

// A lost FAT16 (boot sector and the first sector of each table copy zeroed) inside the partition its
// disk's MBR lists, with so much disk after it that the room to the disk's end would hold more clusters
// than a FAT16 has: the partition types and sizes it, so its root folder's files (which lie before its
// data area) come out with its folders' ones, every file with icat's bytes. Without the partition's
// entry (and no table left to tell) the root folder's entries right before the data area type it: a
// FAT16 again, every file at its own path (never under invented folders or a FAT32's root).
TEST_F(FatDeepScan, ALostVolumeNoTableSizesIsTypedAndSizedByThePartitionHoldingIt) {
    for (const bool recordKept : {true, false}) {
        SCOPED_TRACE(recordKept ? "partition entry kept" : "partition entry zeroed");
        const testsupport::TempDir run;
        const auto image = testsupport::UnpackXz(testsupport::FixturePath("fat-lost-record/record.img.xz"), run.path());
        if (!recordKept) {
            std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
            const std::string zeros(16, '\0');
            disk.seekp(446);
            disk.write(zeros.data(), 16);
        }
        std::filesystem::resize_file(image, std::filesystem::file_size(image) + (u64{300} << 20));
        const auto out = run.path() / "recovered";
        // No table: the live files of more than one cluster are read straight on, guesses the run
        // reports.
        ASSERT_EQ(RunDeep(image, out), 1) << testsupport::ReadFile(dir.path() / "err.txt");
        EXPECT_NE(testsupport::ReadFile(dir.path() / "err.txt").find("guessed"), std::string::npos);
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u) << testsupport::ReadFile(dir.path() / "out.txt");
        // A FAT16 (type 1) whose data area begins after its root folder (sector 2168).
        EXPECT_EQ(records[0][2], "1");
        EXPECT_EQ(records[0][4], "2168");
        if (recordKept) {
            // From the partition's first sector (2048) to its end (81,920 sectors).
            EXPECT_EQ(records[0][3], "2048");
            EXPECT_EQ(records[0][5], "81920");
        }

        const auto listed = ReadListing(dir.path() / "list.txt");
        for (const auto& [key, line] : listed) EXPECT_EQ(line.path.find(kLostFolder), std::string::npos) << line.path;
        size_t files = 0;
        for (const auto& [path, sum] : fattest::IcatSums("record", "fat-lost-record")) {
            if (path.find("(Volume Label Entry)") != std::string::npos) continue;
            SCOPED_TRACE(path);
            const auto it = listed.find("Disk(FAT_FAT32)/" + fattest::Comparable(path));
            ASSERT_NE(it, listed.end());
            EXPECT_EQ(it->second.deleted, path.find('_') != std::string::npos);
            const std::string bytes = testsupport::ReadFile(out / it->second.root / it->second.path);
            EXPECT_EQ(testsupport::Sha256Hex(bytes), sum);
            ++files;
        }
        EXPECT_EQ(files, 6u);
        // Every folder listed is one fls lists, live as it is there.
        for (const char* folder : {"Docs", "Docs/Deep", "Photos"}) {
            const auto it = listed.find(std::string("Disk(FAT_FAT32)/") + fattest::Comparable(folder));
            ASSERT_NE(it, listed.end()) << folder;
            EXPECT_TRUE(it->second.directory);
            EXPECT_FALSE(it->second.deleted);
        }
        size_t folders = 0;
        for (const auto& [key, line] : listed) folders += line.directory ? 1 : 0;
        EXPECT_EQ(folders, 3u);
    }
}

// A lost FAT16 without anything that tells its type: no partition entry, and everything before its
// data area zeroed (boot sector, both tables, the whole root folder region), its folders' entries naming
// clusters below 65,536. With as much disk after it as a FAT16 may hold and with so much that only a
// FAT32 would fit, the type is a guess and the root unknown: the folders found, whose names the lost root
// held, are listed under the lost-files folder with what they hold (each top folder's files together,
// nested folders under their own names, live files live), never under invented names at the volume's
// top. A copy whose bytes are not the file's (read straight on without a table) is counted a guess,
// exit 1.
TEST_F(FatDeepScan, ALostVolumeOfUnknownTypeListsItsFoldersAmongTheLostFiles) {
    const auto sums = fattest::IcatSums("type", "fat-lost-type");
    for (const u64 extra : {u64{0}, u64{300} << 20}) {
        SCOPED_TRACE(extra == 0 ? "room for a FAT16" : "room for a FAT32");
        const testsupport::TempDir run;
        const auto image = testsupport::UnpackXz(testsupport::FixturePath("fat-lost-type/type.img.xz"), run.path());
        std::filesystem::resize_file(image, std::filesystem::file_size(image) + extra);
        const auto out = run.path() / "recovered";
        ASSERT_EQ(RunDeep(image, out), 1) << testsupport::ReadFile(dir.path() / "err.txt");
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u) << testsupport::ReadFile(dir.path() / "out.txt");
        // The data area and cluster size are told by the folders' own entries.
        EXPECT_EQ(records[0][4], "2244");
        EXPECT_EQ(records[0][6], "4");

        // Every line is the lost-files folder or below it: the root's entries are gone, so no path at
        // the volume's top exists on it.
        const auto listed = ReadListing(dir.path() / "list.txt");
        const std::string lost = fattest::Comparable(kLostFolder);
        for (const auto& [key, line] : listed) {
            EXPECT_EQ(fattest::Comparable(line.path).rfind(lost, 0), 0u) << line.path;
            if (line.directory) EXPECT_FALSE(line.deleted) << line.path;
        }
        // Each file below a top folder is listed under one lost folder per top folder, at its path
        // below it; the root's own file is not listed.
        std::map<std::string, std::string> lostFolderOf;
        std::map<std::string, std::string> copies;  // fls path -> the copy's SHA-256
        for (const auto& [path, sum] : sums) {
            const size_t slash = path.find('/');
            if (slash == std::string::npos) continue;
            SCOPED_TRACE(path);
            const std::string below = fattest::Comparable(path.substr(slash));
            const Line* found = nullptr;
            for (const auto& [key, line] : listed) {
                const std::string comparable = fattest::Comparable(line.path);
                if (comparable.size() > below.size() &&
                    comparable.compare(comparable.size() - below.size(), below.size(), below) == 0 &&
                    comparable.find('/', lost.size() + 1) == comparable.size() - below.size()) {
                    EXPECT_EQ(found, nullptr) << "listed twice";
                    found = &line;
                }
            }
            ASSERT_NE(found, nullptr);
            // Live as fls says: a folder found without a parent deletes none of its files.
            EXPECT_EQ(found->deleted, path.find("/_") != std::string::npos);
            const std::string folder = found->path.substr(0, found->path.size() - below.size());
            const auto [it, first] = lostFolderOf.emplace(path.substr(0, slash), folder);
            EXPECT_EQ(it->second, folder) << "files of one folder split";
            copies[path] = testsupport::Sha256Hex(testsupport::ReadFile(out / found->root / found->path));
        }
        EXPECT_EQ(copies.size(), 11u);
        EXPECT_EQ(lostFolderOf.size(), 3u);
        std::set<std::string> folders;
        for (const auto& [top, folder] : lostFolderOf) folders.insert(folder);
        EXPECT_EQ(folders.size(), 3u) << "two folders merged";

        // A live file of one cluster is its entry's cluster: icat's bytes. The fragmented file cannot
        // be read without a table; every copy that is not the file's bytes is counted a guess.
        for (const char* path : {"Photos/small.txt", "Docs/Deep/note.txt", "Music/frag_c.bin", "Music/Live/set.txt"}) {
            EXPECT_EQ(copies[path], sums.at(path)) << path;
        }
        EXPECT_NE(copies["Music/Fragmented File.bin"], sums.at("Music/Fragmented File.bin"));
        size_t wrong = 0;
        for (const auto& [path, sum] : copies) wrong += sum != sums.at(path) ? 1 : 0;
        const std::string summary = testsupport::ReadFile(dir.path() / "out.txt");
        const size_t at = summary.find(", guessed ");
        ASSERT_NE(at, std::string::npos) << summary;
        EXPECT_GE(std::stoul(summary.substr(at + 10)), wrong) << summary;
    }
}

// A deleted FAT32 file whose folder entry follows one above cluster 65,536 keeps the first cluster its
// entry names (free: nothing shows it wrong) in both scans, on an undamaged volume: icat's bytes, no
// guess, exit 0. When the table gives that cluster to another chain, the cluster 64 Ki clusters up whose
// run is free is taken, and the copy is reported as a guess (exit 1).
TEST_F(FatDeepScan, ADeletedFileKeepsItsOwnFirstClusterUnlessAnotherFileHoldsIt) {
    const auto sums = fattest::IcatSums("revision", "fat-revision");
    for (const char* mode : {"--quick", "--deep"}) {
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::string(mode) + (held ? " own cluster held" : " sound volume"));
            const testsupport::TempDir run;
            const auto image =
                held ? fattest::PatchedImage("own-cluster-held", run.path(), "fat-revision", "revision.tsv")
                     : testsupport::UnpackXz(testsupport::FixturePath("fat-revision/revision.img.xz"), run.path());
            const auto out = run.path() / "recovered";
            std::string summary;
            const int status = testsupport::RunCommand(
                kDriver + " " + mode + " --recover '" + out.string() + "' '" + image.string() + "' 2>&1", &summary);
            // The deleted 9 KB file's copy ("?o.bin" in D), and the live one's (the deep scan copies live
            // files too).
            const bool deep = std::string(mode) == "--deep";
            std::map<std::string, std::string> copies;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
                const std::string name = entry.path().filename().string();
                if (entry.is_regular_file() && entry.path().parent_path().filename() == "D")
                    copies[name.substr(1)] = testsupport::Sha256Hex(testsupport::ReadFile(entry.path()));
            }
            if (deep) {
                ASSERT_EQ(copies.count("i.bin"), 1u) << summary;
                EXPECT_EQ(copies["i.bin"], sums.at("D/hi.bin"));
            }
            if (held) {
                // Two guesses: the moved file, and the deleted big file whose first cluster the damage
                // turned into a one-cluster chain no live entry names (its chain copied, the rest cut).
                EXPECT_EQ(status, 1) << summary;
                EXPECT_NE(summary.find("guessed 2, failed 0, unreadable 1"), std::string::npos) << summary;
                continue;
            }
            EXPECT_EQ(status, 0) << summary;
            EXPECT_EQ(summary.find("guessed"), std::string::npos) << summary;
            ASSERT_EQ(copies.count("o.bin"), 1u) << summary;
            EXPECT_EQ(copies["o.bin"], sums.at("D/_o.bin"));
        }
    }
}

// A live file's entry whose first byte turned into the deleted mark and whose size grew past its chain
// (fat-entries' report.txt: each damage alone loses nothing): its chain, never freed and named by no
// live entry, is its own most likely, so both scans copy what it holds and cut the rest, a guess with an
// unreadable range, never "not copied".
TEST_F(FatDeepScan, ADeletedMarkAndASizePastTheChainCopyTheChainCut) {
    for (const char* volume : {"entries16", "entries32"}) {
        const std::string v = std::string(volume).substr(7);
        // The entry's place: the row that damages byte 5 of its name.
        const auto patch = fattest::HostilePatches("fat-entries", "damage.tsv").at("f" + v + "-file-name-byte").front();
        const u64 entry = patch.offset - 5;
        const std::string sum = fattest::IcatSums(volume, "fat-entries").at("Docs/report.txt");
        for (const char* mode : {"--quick", "--deep"}) {
            SCOPED_TRACE(std::string(volume) + " " + mode);
            const testsupport::TempDir run;
            const auto image = run.path() / "damaged.img";
            std::filesystem::copy_file(fattest::Image(volume, "fat-entries"), image);
            {
                std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
                disk.seekp(static_cast<std::streamoff>(entry));
                disk.put('\xE5');
                const char size[4] = {0x00, 0x40, 0x00, 0x00};  // 16,384 bytes
                disk.seekp(static_cast<std::streamoff>(entry + 28));
                disk.write(size, 4);
            }
            const auto out = run.path() / "recovered";
            std::string summary;
            const int status = testsupport::RunCommand(
                kDriver + " " + mode + " --recover '" + out.string() + "' '" + image.string() + "' 2>&1", &summary);
            EXPECT_EQ(status, 1) << summary;
            EXPECT_NE(summary.find("guessed 1,"), std::string::npos) << summary;
            EXPECT_NE(summary.find("unreadable 1"), std::string::npos) << summary;
            EXPECT_EQ(summary.find("not copied"), std::string::npos) << summary;
            const auto copied = FoundFile(out, "#eport.txt");
            ASSERT_FALSE(copied.empty()) << summary;
            const std::string bytes = testsupport::ReadFile(copied);
            ASSERT_EQ(bytes.size(), 16384u);
            // The file's 1,500 bytes from its chain; past the chain's clusters (2,048 bytes at most) zeros.
            EXPECT_EQ(testsupport::Sha256Hex(bytes.substr(0, 1500)), sum);
            EXPECT_EQ(bytes.find_first_not_of('\0', 2048), std::string::npos);
        }
    }
}

// The same shape where a live entry names the chain (a deleted file's first cluster taken by a smaller
// live file, fat-entries' deleted gone.txt made to name report.txt's first cluster with 16,384 bytes):
// those are the live file's bytes, and the deleted file is not copied.
TEST_F(FatDeepScan, ADeletedFileWhoseFirstClusterALiveFileNamesIsNotCopied) {
    for (const char* volume : {"entries16", "entries32"}) {
        const std::string v = std::string(volume).substr(7);
        const auto patches = fattest::HostilePatches("fat-entries", "damage.tsv");
        const u64 live = patches.at("f" + v + "-file-name-byte").front().offset - 5;
        const u64 deleted = patches.at("f" + v + "-deleted-name-byte").front().offset - 5;
        for (const char* mode : {"--quick", "--deep"}) {
            SCOPED_TRACE(std::string(volume) + " " + mode);
            const testsupport::TempDir run;
            const auto image = run.path() / "damaged.img";
            std::filesystem::copy_file(fattest::Image(volume, "fat-entries"), image);
            {
                std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
                // The live entry's cluster words (high at 20, low at 26) into the deleted one's.
                for (const u64 field : {u64{20}, u64{26}}) {
                    char word[2];
                    disk.seekg(static_cast<std::streamoff>(live + field));
                    disk.read(word, 2);
                    disk.seekp(static_cast<std::streamoff>(deleted + field));
                    disk.write(word, 2);
                }
                const char size[4] = {0x00, 0x40, 0x00, 0x00};
                disk.seekp(static_cast<std::streamoff>(deleted + 28));
                disk.write(size, 4);
            }
            const auto out = run.path() / "recovered";
            std::string summary;
            testsupport::RunCommand(
                kDriver + " " + mode + " --recover '" + out.string() + "' '" + image.string() + "' 2>&1", &summary);
            EXPECT_NE(summary.find("not copied 1 (their clusters are in use)"), std::string::npos) << summary;
            EXPECT_EQ(summary.find("guessed"), std::string::npos) << summary;
            EXPECT_TRUE(FoundFile(out, "#one.txt").empty());
        }
    }
}
