// brelvox-scan over the NTFS images of tests/fixtures/ntfs-fidelity, end to end, against The Sleuth
// Kit's listings and icat's bytes (ntfsls and ntfscat where The Sleuth Kit cannot read the volume): two
// volumes with a folder of one name and record number, references to records that now hold something
// else, a stale size in $FILE_NAME, a name holding an unpaired surrogate, clusters of 2 MiB, a recycle bin,
// the transaction log below $Extend, a folder's index in part of a 128 KiB cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/DriverListing.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

using Listed = testsupport::ListedLine;

// The type-35 lines of a listing, in its order.
std::vector<Listed> Parse(const std::string& text) { return testsupport::ListedLinesOf(text, "35"); }

// icat's bytes of a golden: inode, SHA-256, size, path per line.
struct Sum {
    std::string sha256;
    long long size;
    std::string path;
};

std::vector<Sum> IcatSums(const std::string& name) {
    std::vector<Sum> out;
    std::istringstream in(testsupport::ReadFile(testsupport::FixturePath("ntfs-fidelity/" + name)));
    for (std::string line; std::getline(in, line);) {
        const auto f = testsupport::SplitFields(line);
        if (f.size() == 4) out.push_back({f[1], std::stoll(f[2]), f[3]});
    }
    return out;
}

std::map<std::string, std::string> Copies(const fs::path& root) { return testsupport::CopiedSha256(root); }

class NtfsFidelity : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kDriver)) GTEST_SKIP() << kDriver << " is not built";
    }
    fs::path Image(const std::string& name) {
        return testsupport::UnpackXzShared(testsupport::FixturePath("ntfs-fidelity/" + name + ".img.xz"));
    }
    int Run(const std::string& arguments, std::string& text) {
        const int status = testsupport::RunCommand(kDriver + " " + arguments + " 2>" + (dir / "err.txt").string(), &text);
        return status;
    }
    testsupport::TempDir dir;

    // What ntfscat read of a volume's live files: size and SHA-256 by path.
    struct LiveFiles {
        std::map<std::string, long long> sizes;
        std::map<std::string, std::string> sums;
    };
    static LiveFiles ReadNtfscat(const std::string& golden) {
        LiveFiles live;
        std::istringstream in(testsupport::ReadFile(testsupport::FixturePath("ntfs-fidelity/" + golden)));
        for (std::string line; std::getline(in, line);) {
            const auto f = testsupport::SplitFields(line);
            if (f.size() != 3) continue;
            live.sizes[f[2]] = std::stoll(f[1]);
            live.sums[f[2]] = f[0];
        }
        return live;
    }
    // The first line of a planted listing: SHA-256, size and name of the file as written.
    static std::vector<std::string> FirstPlanted(const std::string& golden) {
        const std::string text = testsupport::ReadFile(testsupport::FixturePath("ntfs-fidelity/" + golden));
        return testsupport::SplitFields(text.substr(0, text.find('\n')));
    }
    // Both scans of image list and copy the planted deleted file; the deep scan also lists and copies
    // the live files and gives exactly one partition record whose fields from recordFrom on are record.
    void ExpectBothScans(const fs::path& image, const std::vector<std::string>& planted, const LiveFiles& live,
                         size_t recordFrom, const std::vector<std::string>& record) {
        for (const std::string mode : {"--quick", "--deep"}) {
            SCOPED_TRACE(mode);
            const bool deep = mode == "--deep";
            const fs::path recovered = dir / ("recovered" + mode);
            const fs::path partitions = dir / "partitions.txt";
            const std::string listPartitions = deep ? " --partitions '" + partitions.string() + "'" : "";
            std::string text;
            ASSERT_EQ(Run(mode + " --list -" + listPartitions + " --recover '" + recovered.string() + "' '" + image.string() + "'",
                          text),
                      0)
                << testsupport::ReadFile(dir / "err.txt");
            std::map<std::string, long long> expected{{planted[2], std::stoll(planted[1])}};
            if (deep) expected.insert(live.sizes.begin(), live.sizes.end());
            std::map<std::string, long long> listed;
            for (const Listed& l : Parse(text))
                if (!l.directory) listed[l.path] = l.size;
            EXPECT_EQ(listed, expected);
            const std::string root = deep ? "Disk(NTFS)/" : image.filename().string() + "(NTFS)/";
            std::map<std::string, std::string> expectedCopies{{root + planted[2], planted[0]}};
            if (deep) {
                for (const auto& [path, sha] : live.sums) expectedCopies[root + path] = sha;
                const std::string records = testsupport::ReadFile(partitions);
                ASSERT_EQ(std::count(records.begin(), records.end(), '\n'), 1) << records;
                const auto fields = testsupport::SplitFields(records.substr(0, records.find('\n')));
                ASSERT_GE(fields.size(), recordFrom + record.size()) << records;
                EXPECT_EQ(std::vector<std::string>(fields.begin() + long(recordFrom), fields.begin() + long(recordFrom + record.size())),
                          record);
            }
            EXPECT_EQ(Copies(recovered), expectedCopies);
        }
    }
};

}  // namespace

// Two volumes on one disk whose first folder is Shared, record 64 on both: each volume's files are
// listed below its own Shared with their sizes (fls -o of each), including the file named alike on
// both, and every copy holds icat's bytes.
TEST_F(NtfsFidelity, TwoVolumesWithAFolderOfOneNumberAndNameListBothTrees) {
    const fs::path image = Image("two");
    const fs::path recovered = dir / "recovered";
    std::string text;
    ASSERT_EQ(Run("--deep --list - --recover '" + recovered.string() + "' '" + image.string() + "'", text), 0)
        << testsupport::ReadFile(dir / "err.txt");
    const std::vector<Listed> out = Parse(text);
    std::multiset<std::pair<std::string, long long>> expected, listed;
    std::multiset<std::string> expectedBytes, copiedBytes;
    for (const char* golden : {"two-p1.icat.txt", "two-p2.icat.txt"}) {
        for (const Sum& s : IcatSums(golden)) {
            if (s.size == 0) continue;
            expected.insert({s.path, s.size});
            expectedBytes.insert(s.sha256);
        }
    }
    ASSERT_EQ(expected.size(), 6u);
    for (const Listed& l : out)
        if (!l.directory) listed.insert({l.path, l.size});
    EXPECT_EQ(listed, expected);
    for (const auto& [path, sum] : Copies(recovered)) copiedBytes.insert(sum);
    EXPECT_EQ(copiedBytes, expectedBytes);
}

// shrunk.txt was cut from 20000 to 5000 bytes and its $FILE_NAME still says 20000: the deep scan lists
// it at its $DATA size, and the copy is icat's 5000 bytes, not the older bytes of the cluster's slack.
TEST_F(NtfsFidelity, AFileThatShrankHasTheSizeOfItsData) {
    const fs::path image = Image("records");
    const fs::path recovered = dir / "recovered";
    std::string text;
    Run("--deep --list - --recover '" + recovered.string() + "' '" + image.string() + "'", text);
    const std::vector<Listed> out = Parse(text);
    const Sum* icat = nullptr;
    const auto sums = IcatSums("records.icat.txt");
    for (const Sum& s : sums)
        if (s.path == "shrunk.txt") icat = &s;
    ASSERT_TRUE(icat);
    ASSERT_EQ(icat->size, 5000);
    size_t found = 0;
    for (const Listed& l : out) {
        if (l.path != "shrunk.txt") continue;
        ++found;
        EXPECT_EQ(l.size, icat->size);
    }
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(Copies(recovered)["Disk(NTFS)/shrunk.txt"], icat->sha256);
}

// The deleted files whose parent reference names a record that now holds something else (Old's record
// holds the folder New, Gone's the file taker.txt, both with a raised sequence number): fls lists them
// under $OrphanFiles, both scans under "Other lost files" (never inside New, never dropped); the copies
// hold icat's bytes.
TEST_F(NtfsFidelity, FilesOfAReusedParentRecordAreListedWithTheLostFiles) {
    const fs::path image = Image("records");
    for (const std::string mode : {"--quick", "--deep"}) {
        SCOPED_TRACE(mode);
        const fs::path recovered = dir / ("recovered" + mode);
        std::string text;
        ASSERT_EQ(Run(mode + " --list - --recover '" + recovered.string() + "' '" + image.string() + "'", text), 0)
            << testsupport::ReadFile(dir / "err.txt");
        const std::string root = mode == "--quick" ? "records.img(NTFS)/" : "Disk(NTFS)/";
        std::map<std::string, long long> expected, listed;
        std::map<std::string, std::string> bytes, copied;
        for (const Sum& s : IcatSums("records.icat.txt")) {
            if (s.path.rfind("$OrphanFiles/", 0) != 0) continue;
            const std::string path = "Other lost files/" + s.path.substr(13);
            expected[path] = s.size;
            bytes[root + path] = s.sha256;
        }
        ASSERT_EQ(expected.size(), 3u);
        for (const Listed& l : Parse(text))
            if (!l.directory && l.deleted) listed[l.path] = l.size;
        EXPECT_EQ(listed, expected);
        for (const auto& [path, sum] : Copies(recovered))
            if (path.find("/Other lost files/") != std::string::npos || path.find("/New/") != std::string::npos)
                copied[path] = sum;
        EXPECT_EQ(copied, bytes);
    }
}

// "a_b.txt" with its '_' patched into an unpaired surrogate (U+D800), in its record and its folder's
// index: listed whole with U+FFFD in the surrogate's place, its extension kept, and copied with the
// bytes icat reads (record 70) and the generator wrote.
TEST_F(NtfsFidelity, ANameWithAnUnpairedSurrogateIsNeverCut) {
    const fs::path image = Image("records");
    const fs::path recovered = dir / "recovered";
    std::string text;
    Run("--deep --list - --recover '" + recovered.string() + "' '" + image.string() + "'", text);
    const std::string name = "a\xef\xbf\xbd" "b.txt";
    const Sum* icat = nullptr;
    const auto sums = IcatSums("records.icat.txt");
    for (const Sum& s : sums)
        if (s.path == "a^.txt") icat = &s;  // fls shows the name as "a^.txt"
    ASSERT_TRUE(icat);
    std::map<std::string, long long> listed;
    for (const Listed& l : Parse(text))
        if (!l.directory) listed[l.path] = l.size;
    ASSERT_TRUE(listed.count(name)) << text;
    EXPECT_EQ(listed.at(name), icat->size);
    EXPECT_EQ(listed.count("a"), 0u);
    EXPECT_EQ(Copies(recovered)["Disk(NTFS)/" + name], icat->sha256);
    const std::string planted = testsupport::ReadFile(testsupport::FixturePath("ntfs-fidelity/records.planted.txt"));
    EXPECT_NE(planted.find(icat->sha256 + "\t700\ta_b.txt"), std::string::npos);
}

// A volume of 2 MiB clusters (a sectors-per-cluster byte of 0xF4, an exponent): recognised by both
// scans. The quick scan lists its deleted gone.txt with the bytes it was written with; the deep scan
// lists it too, with the two live files that ntfsls lists and ntfscat's bytes of them (The Sleuth Kit
// 4.11 cannot read such a volume), and one partition record of the boot sector's size and clusters.
TEST_F(NtfsFidelity, AVolumeOfTwoMebibyteClustersIsRead) {
    const fs::path image = Image("big-cluster");
    const auto planted = FirstPlanted("big-cluster.planted.txt");
    ASSERT_EQ(planted.size(), 3u);
    EXPECT_EQ(testsupport::ReadFile(testsupport::FixturePath("ntfs-fidelity/big-cluster.ntfsls.txt")), "one.txt\ntwo.bin\n");
    const LiveFiles live = ReadNtfscat("big-cluster.ntfscat.txt");
    ASSERT_EQ(live.sizes.size(), 2u);
    // Start, sectors, sectors per cluster and sector size of the only record.
    ExpectBothScans(image, planted, live, 4, {"0", "131071", "4096", "512"});
}

// A Windows recycle bin with its desktop.ini and one recycled file: neither scan lists the bin's own
// desktop.ini (a live file of the bin, which fls lists but which is no recycled file); the recycled file
// and the deleted Docs/gone.txt are listed and copied with the bytes written (bin.planted.txt; fls lists
// the same files). The quick scan gives the recycled file the name its index file keeps. In bin-early the
// desktop.ini's record (64) comes before its folders' (65, 66): the scans meet it before its bin.
TEST_F(NtfsFidelity, TheRecycleBinsDesktopIniIsNotListed) {
    for (const std::string name : {"bin", "bin-early"}) {
        SCOPED_TRACE(name);
        const fs::path image = Image(name);
        const std::string sid = "$RECYCLE.BIN/S-1-5-21-1111111111-2222222222-3333333333-1001/";
        const std::string fls = testsupport::ReadFile(testsupport::FixturePath("ntfs-fidelity/" + name + ".fls.txt"));
        ASSERT_NE(fls.find(sid + "desktop.ini\n"), std::string::npos);
        ASSERT_NE(fls.find(sid + "$RK3J2X9.txt\n"), std::string::npos);
        if (name == "bin-early") {
            ASSERT_NE(fls.find("r/r 64-128-2:\t" + sid + "desktop.ini\n"), std::string::npos);
            ASSERT_NE(fls.find("d/d 66-144-2:\t" + sid.substr(0, sid.size() - 1) + "\n"), std::string::npos);
        }
        std::map<std::string, std::string> planted;  // path -> SHA-256
        std::istringstream in(
            testsupport::ReadFile(testsupport::FixturePath("ntfs-fidelity/" + name + ".planted.txt")));
        for (std::string line; std::getline(in, line);) {
            const auto f = testsupport::SplitFields(line);
            if (f.size() == 3) planted[f[2]] = f[0];
        }
        ASSERT_EQ(planted.size(), 2u);
        struct Case {
            std::string mode;
            std::string root;
            std::string recycled;  // the recycled file's listed name
        };
        for (const Case& c : {Case{"--quick", name + ".img(NTFS)/", "quarterly notes.txt"},
                              Case{"--deep", "Disk(NTFS)/", "$RK3J2X9.txt"}}) {
            SCOPED_TRACE(c.mode);
            const fs::path recovered = dir / ("recovered-" + name + c.mode);
            std::string text;
            ASSERT_EQ(Run(c.mode + " --list - --recover '" + recovered.string() + "' '" + image.string() + "'", text),
                      0)
                << testsupport::ReadFile(dir / "err.txt");
            std::map<std::string, bool> listed;  // file path -> deleted
            for (const Listed& l : Parse(text))
                if (!l.directory && l.path.rfind("$Extend", 0) != 0 && l.path.rfind("$Secure", 0) != 0)
                    listed[l.path] = l.deleted;
            EXPECT_EQ(listed.count(sid + "desktop.ini"), 0u) << text;
            EXPECT_EQ(listed.count(sid + c.recycled), 1u) << text;
            EXPECT_EQ(listed.count("Docs/gone.txt"), 1u) << text;
            const auto copies = Copies(recovered);
            EXPECT_EQ(copies.count(c.root + sid + "desktop.ini"), 0u);
            EXPECT_EQ(copies.at(c.root + sid + c.recycled), planted.at(sid + "$RK3J2X9.txt"));
            EXPECT_EQ(copies.at(c.root + "Docs/gone.txt"), planted.at("Docs/gone.txt"));
        }
    }
}

// The transaction log folders Windows keeps below $Extend ($RmMetadata/$TxfLog with its log files, one
// of them deleted, its record 67 before its folders' 68 and 69; fls lists them): neither scan lists any
// of them, as lost files or elsewhere, while the deleted Docs/gone.txt (both scans) and the live
// Docs/kept.txt (deep) come with icat's bytes.
TEST_F(NtfsFidelity, TheTransactionLogBelowExtendIsNotListed) {
    const fs::path image = Image("txf");
    const std::string fls = testsupport::ReadFile(testsupport::FixturePath("ntfs-fidelity/txf.fls.txt"));
    ASSERT_NE(fls.find("$Extend/$RmMetadata/$TxfLog/$TxfLog.blf\n"), std::string::npos);
    ASSERT_NE(fls.find("* 67-128-2:\t$Extend/$RmMetadata/$TxfLog/$TxfLogContainer00000000000000000002\n"), std::string::npos);
    std::map<std::string, Sum> icat;
    for (const Sum& sum : IcatSums("txf.icat.txt")) icat[sum.path] = sum;
    ASSERT_EQ(icat.size(), 2u);
    struct Case {
        std::string mode;
        std::string root;
        std::set<std::string> files;
    };
    for (const Case& c : {Case{"--quick", "txf.img(NTFS)/", {"Docs/gone.txt"}},
                          Case{"--deep", "Disk(NTFS)/", {"Docs/gone.txt", "Docs/kept.txt"}}}) {
        SCOPED_TRACE(c.mode);
        const fs::path recovered = dir / ("recovered" + c.mode);
        std::string text;
        ASSERT_EQ(Run(c.mode + " --list - --recover '" + recovered.string() + "' '" + image.string() + "'", text), 0)
            << testsupport::ReadFile(dir / "err.txt");
        std::set<std::string> files;
        for (const Listed& l : Parse(text)) {
            EXPECT_EQ(l.path.find("$RmMetadata"), std::string::npos) << l.path;
            EXPECT_EQ(l.path.find("$TxfLog"), std::string::npos) << l.path;
            if (!l.directory) files.insert(l.path);
        }
        EXPECT_EQ(files, c.files) << text;
        std::map<std::string, std::string> expected;
        for (const std::string& f : c.files) expected[c.root + f] = icat.at(f).sha256;
        EXPECT_EQ(Copies(recovered), expected);
    }
}

// A volume of 128 KiB clusters whose folder Many has an index of 11 blocks of 4 KiB in one cluster
// (The Sleuth Kit 4.11 cannot read it; ntfsls and ntfscat can): the deep scan gives one partition
// record, with the boot sector's size and clusters (the index blocks, read as of smaller clusters,
// made a second record of score 0), and lists the 150 files with ntfscat's bytes and the deleted
// gone.bin with the bytes it was written with; the quick scan lists gone.bin.
TEST_F(NtfsFidelity, AFolderIndexInPartOfALargeClusterConfirmsItsOwnVolume) {
    const fs::path image = Image("many");
    const LiveFiles live = ReadNtfscat("many.ntfscat.txt");
    ASSERT_EQ(live.sizes.size(), 150u);
    const auto planted = FirstPlanted("many.planted.txt");
    ASSERT_EQ(planted.size(), 3u);
    // The only record: type 35, index 0, file system 3, start 0, cluster 0 at 0, the boot sector's
    // 32767 sectors, 256 sectors per cluster, 512-byte sectors.
    ExpectBothScans(image, planted, live, 0, {"35", "0", "3", "0", "0", "32767", "256", "512"});
}
