// An exFAT volume as mkfs.exfat and exfat-fuse leave it (tests/fixtures/exfat-damage), whole and with the
// damage a failing stick or a bad unplug leaves (both boot regions gone, entries of no set in the root
// before its first file set), against The Sleuth Kit's listing and bytes of the undamaged volume; and the
// names of 255 units it holds, kept whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/Common/FileSystemTraits.h"
#include "engine/EXFatSearch/ExFatCompleteSearch.h"
#include "engine/EXFatSearch/ExFatQuickSearch.h"
#include "engine/FATLib/FatTestSupport.h"
#include "engine/Utility/SearchedPartitionInfo.h"
#include "support/CapturingTreeBuilder.h"
#include "support/DeepBlockFeeder.h"
#include "support/Fixtures.h"
#include "support/RecordingProgress.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace exfatdamage {

constexpr const char* kFolder = "exfat-damage";

// fls's paths with the two long names whole (fls cuts them), by inode.
std::map<std::string, std::string> WholeNames() {
    std::map<std::string, std::string> out;
    std::ifstream in(testsupport::FixturePath(std::string(kFolder) + "/damage.names.txt"));
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

struct Want {
    bool deleted;
    bool directory;
    std::string sha256;  // empty when icat does not give the file whole
};

// Every entry fls lists of the undamaged volume, by whole path.
std::map<std::string, Want> Expected() {
    const auto whole = WholeNames();
    std::map<std::string, std::string> sumByInode;
    {
        std::ifstream in(testsupport::FixturePath(std::string(kFolder) + "/damage.icat.txt"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string inode, sum;
            std::getline(fields, inode, '\t');
            std::getline(fields, sum, '\t');
            sumByInode[inode] = sum;
        }
    }
    std::map<std::string, Want> out;
    for (const auto& e : fattest::FlsListing("damage", kFolder)) {
        if (e.path.rfind("$", 0) == 0) continue;
        const auto name = whole.find(e.inode);
        const auto sum = sumByInode.find(e.inode);
        out[name != whole.end() ? name->second : e.path] = {e.deleted, e.directory,
                                                            sum != sumByInode.end() ? sum->second : ""};
    }
    return out;
}

// A quick search of an image: the nodes it handed over and its record (null when it made none).
struct QuickScan {
    explicit QuickScan(const std::filesystem::path& image) : device(image, 512) {
        testsupport::RecordingProgress progress;
        CExFatQuickSearch searcher;
        searcher.SetDirecotryTreeBuilder(&builder);
        result = searcher.QuickSearchFiles(&device, &progress);
        CSearchedPartitionInfo* raw = nullptr;
        if (searcher.GetSearchedPartitionInfo(&raw, 1) == 1) record.reset(raw);
    }
    fattest::FileDevice device;
    fattest::RecordingTreeBuilder builder;
    u64 result = 1;
    std::unique_ptr<CSearchedPartitionInfo> record;
};

std::string Utf8Repeat(const char* character, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += character;
    return out;
}

}  // namespace exfatdamage

// The quick search hands over both names of 255 units whole, with their extension, and their bytes.
TEST(ExFatDamage, NamesOf255UnitsAreKeptWhole) {
    exfatdamage::QuickScan scan(fattest::Image("damage", exfatdamage::kFolder));
    ASSERT_EQ(scan.result, 0u);
    ASSERT_NE(scan.record, nullptr);
    const auto listed = scan.builder.ByPath();
    const auto expected = exfatdamage::Expected();
    const std::string cjk = exfatdamage::Utf8Repeat("\xE6\x96\x87", 251) + ".txt";
    const std::string accents = "Docs/" + exfatdamage::Utf8Repeat("\xC3\xA9", 251) + ".txt";
    for (const std::string& path : {cjk, accents}) {
        SCOPED_TRACE(path.substr(0, 20));
        ASSERT_EQ(expected.count(path), 1u);
        const auto it = listed.find(path);
        ASSERT_NE(it, listed.end());
        EXPECT_EQ(it->second.deleted, expected.at(path).deleted);
        std::string bytes;
        ASSERT_TRUE(fattest::ReadThroughRuns(&scan.device, *scan.record, it->second.node, bytes));
        EXPECT_EQ(testsupport::Sha256Hex(bytes), expected.at(path).sha256);
    }
    EXPECT_EQ(cjk.size(), 757u);
}

// Each damage case, scanned deep: every entry of the volume at its path with its deleted mark, no path the
// volume does not hold, and icat's bytes for every file it gives whole (chained ones too). Empty files
// whose entries the damage overwrote may be missing.
TEST(ExFatDamage, EveryCaseKeepsWhatIsStillOnTheDisk) {
    const auto expected = exfatdamage::Expected();
    const auto patches = fattest::HostilePatches(exfatdamage::kFolder, "damage.tsv");
    ASSERT_GE(patches.size(), 7u);
    testsupport::TempDir dir;
    std::vector<std::string> cases{"undamaged"};
    for (const auto& [name, rows] : patches) cases.push_back(name);
    // Each case in a function of its own: a failed assertion ends that case only.
    const auto check = [&](const std::string& name) {
        SCOPED_TRACE(name);
        const auto image = name == "undamaged"
                               ? fattest::Image("damage", exfatdamage::kFolder)
                               : fattest::PatchedImage(name, dir.path(), exfatdamage::kFolder, "damage.tsv");
        fattest::FileDevice device(image, 512, STORAGE_DEVICE_DISK);
        CExFatCompleteSearch search;
        testsupport::CapturingTreeBuilder tree;
        testsupport::DeepBlockFeeder(search, device, &tree).Run();
        ASSERT_EQ(search.GetSearchedPartitionInfo(nullptr, 0), 1);
        CSearchedPartitionInfo* raw = nullptr;
        ASSERT_EQ(search.GetSearchedPartitionInfo(&raw, 1), 1);
        const std::unique_ptr<CSearchedPartitionInfo> record(raw);

        std::map<std::string, testsupport::CapturingTreeBuilder::Entry> listed;
        for (const auto& e : tree.List(SEARCHER_EXFAT)) {
            SCOPED_TRACE(e.path.substr(0, 40));
            const auto want = expected.find(e.path);
            ASSERT_NE(want, expected.end()) << "not on the volume";
            EXPECT_EQ(e.deleted, want->second.deleted);
            EXPECT_EQ(e.directory, want->second.directory);
            listed.emplace(e.path, e);
        }
        size_t whole = 0;
        for (const auto& [path, want] : expected) {
            SCOPED_TRACE(path.substr(0, 40));
            const auto it = listed.find(path);
            if (it == listed.end()) {
                EXPECT_TRUE(path.rfind("placeholder", 0) == 0) << "missing";
                continue;
            }
            if (want.sha256.empty() || want.directory) continue;
            std::string bytes;
            ASSERT_TRUE(fattest::ReadThroughRuns(&device, *record, it->second.node, bytes));
            EXPECT_EQ(testsupport::Sha256Hex(bytes), want.sha256);
            ++whole;
        }
        EXPECT_GE(whole, 10u);
    };
    for (const std::string& name : cases) check(name);
}

namespace exfatdamage {

// Where a case changes a name (a unit no name may hold), the path it is listed at instead.
std::string ListedPath(const std::string& caseName, const std::string& path) {
    if (path != "readme.txt") return path;
    if (caseName == "file-name-unit-less-than") return "_eadme.txt";
    if (caseName == "file-name-unit-slash") return "r_adme.txt";
    return path;
}

// The root's file whose entry set crosses a sector edge.
std::string CrossingFile() {
    std::string name;
    for (int i = 0; i < 251; ++i) name += "\u6587";
    return name + ".txt";
}

struct Found {
    bool deleted;
    bool directory;
    IFileNode* node;
};

// Every entry of the undamaged volume is listed at its path (deleted ones marked so, and, under a deleted
// folder, every entry), no path the volume does not hold is, and every file icat gives whole reads back
// with icat's bytes through the record's geometry.
void ExpectEveryEntry(const std::string& caseName, const std::map<std::string, Found>& listed,
                      IStorageDevice* device, const CSearchedPartitionInfo& record) {
    std::map<std::string, std::string> paths;  // listed path -> path on the volume
    for (const auto& [path, want] : Expected()) paths[ListedPath(caseName, path)] = path;
    for (const auto& [path, found] : listed) {
        EXPECT_EQ(paths.count(path), 1u) << path.substr(0, 40) << ": not on the volume";
    }
    const auto expected = Expected();
    for (const auto& [shown, path] : paths) {
        SCOPED_TRACE(shown.substr(0, 40));
        const Want& want = expected.at(path);
        // The file whose own length or first cluster the case damaged: its bytes are not the undamaged
        // ones to any reader.
        if (caseName == "file-length-over-sibling" && path == "contiguous.bin") continue;
        if (caseName == "crossing-file-first-cluster-of-later-folders-file" && path == CrossingFile()) continue;
        if (caseName.rfind("nested-file-first-cluster-of-sibling", 0) == 0 && path == "Docs/Nested/chain three.bin")
            continue;
        const auto it = listed.find(shown);
        if (it == listed.end()) {
            // (The file whose own file entry the case damaged may be lost with it.)
            EXPECT_TRUE(path.rfind("placeholder", 0) == 0 ||
                        (caseName == "root-sector-first-entry-type" && path == "chain two.txt"))
                << "missing";
            continue;
        }
        EXPECT_EQ(it->second.deleted, want.deleted);
        // A file whose entry gained the folder bit is a folder to every reader (fls too).
        if (caseName == "file-attribute-folder-bit" && path == "readme.txt") continue;
        EXPECT_EQ(it->second.directory, want.directory);
        if (want.sha256.empty() || want.directory) continue;
        std::string bytes;
        ASSERT_TRUE(fattest::ReadThroughRuns(device, record, it->second.node, bytes));
        EXPECT_EQ(testsupport::Sha256Hex(bytes), want.sha256);
    }
}

std::vector<std::string> ByteCases() {
    std::vector<std::string> out;
    for (const auto& [name, rows] : fattest::HostilePatches(kFolder, "bytes.tsv")) out.push_back(name);
    return out;
}

}  // namespace exfatdamage

// One damaged byte of a field that says nothing about where a file lies (times, 10-ms bytes, a secondary
// count too large, a valid length past the size, name flags, a unit past the name's length or one no name
// may hold, the up-case length, a byte past the label, a folder length that is no whole number of
// clusters, a file gaining the folder bit) costs the quick scan nothing: every file and folder, live and
// deleted, at its path with its bytes. So does a damaged main boot sector (the backup); a file whose length
// reaches over its sibling's clusters costs that file at most.
TEST(ExFatDamage, OneDamagedByteCostsTheQuickScanNothing) {
    const auto cases = exfatdamage::ByteCases();
    ASSERT_GE(cases.size(), 30u);
    testsupport::TempDir dir;
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        exfatdamage::QuickScan scan(fattest::PatchedImage(name, dir.path(), exfatdamage::kFolder, "bytes.tsv"));
        ASSERT_EQ(scan.result, 0u);
        ASSERT_NE(scan.record, nullptr);
        std::map<std::string, exfatdamage::Found> listed;
        for (const auto& e : scan.builder.List()) listed[e.path] = {e.deleted, e.directory, e.node};
        exfatdamage::ExpectEveryEntry(name, listed, &scan.device, *scan.record);
    }
}

// The same cases scanned deep: every entry at its path with its bytes (the file whose run reaches over its
// sibling's clusters, or whose damaged first cluster is its sibling's, is left out, not its folder).
TEST(ExFatDamage, OneDamagedByteCostsTheDeepScanNothing) {
    testsupport::TempDir dir;
    for (const std::string& name : exfatdamage::ByteCases()) {
        SCOPED_TRACE(name);
        const auto image = fattest::PatchedImage(name, dir.path(), exfatdamage::kFolder, "bytes.tsv");
        fattest::FileDevice device(image, 512, STORAGE_DEVICE_DISK);
        CExFatCompleteSearch search;
        testsupport::CapturingTreeBuilder tree;
        testsupport::DeepBlockFeeder(search, device, &tree).Run();
        CSearchedPartitionInfo* raw = nullptr;
        ASSERT_EQ(search.GetSearchedPartitionInfo(&raw, 1), 1);
        const std::unique_ptr<CSearchedPartitionInfo> record(raw);
        std::map<std::string, exfatdamage::Found> listed;
        for (const auto& e : tree.List(SEARCHER_EXFAT)) listed[e.path] = {e.deleted, e.directory, e.node};
        exfatdamage::ExpectEveryEntry(name, listed, &device, *record);
        // Of two files on one cluster, the one whose set checksum is off is left out: its sibling and their
        // folder are kept (above).
        if (name == "nested-file-first-cluster-of-sibling") {
            EXPECT_EQ(listed.count("Docs/Nested/chain three.bin"), 0u);
        }
        // When both sets are sound nothing tells which entry is the damaged one: both files are kept (the
        // sound one with its bytes, above) and the copies of both count as guesses; no other file does.
        const FileSystemTraits* traits = FindFileSystemTraits(SEARCHER_EXFAT);
        ASSERT_NE(traits, nullptr);
        ASSERT_NE(traits->placementGuessed, nullptr);
        for (const auto& [path, found] : listed) {
            const bool clash = name == "nested-file-first-cluster-of-sibling-checksum-sound" &&
                               (path == "Docs/Nested/chain three.bin" || path == "Docs/Nested/chain four.txt");
            EXPECT_EQ(traits->placementGuessed(found.node), clash) << path;
        }
        if (name == "nested-file-first-cluster-of-sibling-checksum-sound") {
            EXPECT_EQ(listed.count("Docs/Nested/chain three.bin"), 1u);
            EXPECT_EQ(listed.count("Docs/Nested/chain four.txt"), 1u);
        }
    }
}

// A folder sector whose first entry is refused (its type byte damaged): the sets after it in that sector
// are read as after any other refused entry, by both scans; every other entry at its path with its bytes.
TEST(ExFatDamage, ASectorWhoseFirstEntryIsRefusedKeepsItsOtherSets) {
    const auto patches = fattest::HostilePatches(exfatdamage::kFolder, "sectors.tsv");
    ASSERT_EQ(patches.size(), 1u);
    testsupport::TempDir dir;
    for (const auto& [name, rows] : patches) {
        SCOPED_TRACE(name);
        const auto image = fattest::PatchedImage(name, dir.path(), exfatdamage::kFolder, "sectors.tsv");
        {
            SCOPED_TRACE("deep");
            fattest::FileDevice device(image, 512, STORAGE_DEVICE_DISK);
            CExFatCompleteSearch search;
            testsupport::CapturingTreeBuilder tree;
            testsupport::DeepBlockFeeder(search, device, &tree).Run();
            CSearchedPartitionInfo* raw = nullptr;
            ASSERT_EQ(search.GetSearchedPartitionInfo(&raw, 1), 1);
            const std::unique_ptr<CSearchedPartitionInfo> record(raw);
            std::map<std::string, exfatdamage::Found> listed;
            for (const auto& e : tree.List(SEARCHER_EXFAT)) listed[e.path] = {e.deleted, e.directory, e.node};
            EXPECT_EQ(listed.count("Docs/report.txt"), 1u);
            exfatdamage::ExpectEveryEntry(name, listed, &device, *record);
        }
        {
            SCOPED_TRACE("quick");
            exfatdamage::QuickScan scan(image);
            ASSERT_EQ(scan.result, 0u);
            ASSERT_NE(scan.record, nullptr);
            std::map<std::string, exfatdamage::Found> listed;
            for (const auto& e : scan.builder.List()) listed[e.path] = {e.deleted, e.directory, e.node};
            exfatdamage::ExpectEveryEntry(name, listed, &scan.device, *scan.record);
        }
    }
}

// A folder whose first cluster lies past the volume's end cannot be read: the quick scan names it in its
// record (by its path in the volume) and lists everything else; nothing under it is listed elsewhere.
TEST(ExFatDamage, AFolderTheQuickScanCannotReadIsNamed) {
    const std::map<std::string, std::string> folderOf{{"folder-first-cluster-past-volume", "Docs"},
                                                      {"nested-folder-first-cluster-past-volume", "Docs/Nested"}};
    const auto patches = fattest::HostilePatches(exfatdamage::kFolder, "unread.tsv");
    ASSERT_EQ(patches.size(), folderOf.size());
    const auto expected = exfatdamage::Expected();
    testsupport::TempDir dir;
    for (const auto& [name, rows] : patches) {
        SCOPED_TRACE(name);
        const std::string folder = folderOf.at(name);
        exfatdamage::QuickScan scan(fattest::PatchedImage(name, dir.path(), exfatdamage::kFolder, "unread.tsv"));
        ASSERT_EQ(scan.result, 0u);
        ASSERT_NE(scan.record, nullptr);
        EXPECT_EQ(scan.record->m_unreadFolders, std::vector<std::string>{folder});
        std::map<std::string, exfatdamage::Found> listed;
        for (const auto& e : scan.builder.List()) listed[e.path] = {e.deleted, e.directory, e.node};
        for (const auto& [path, found] : listed) {
            EXPECT_EQ(expected.count(path), 1u) << path.substr(0, 40) << ": not on the volume";
            EXPECT_NE(path.rfind(folder + "/", 0), 0u) << path.substr(0, 40) << ": under the unread folder";
        }
        for (const auto& [path, want] : expected) {
            if (path.rfind(folder + "/", 0) == 0 || path.rfind("placeholder", 0) == 0) continue;
            EXPECT_EQ(listed.count(path), 1u) << path.substr(0, 40) << ": missing";
        }
    }
    // The undamaged volume names none.
    exfatdamage::QuickScan whole(fattest::Image("damage", exfatdamage::kFolder));
    ASSERT_NE(whole.record, nullptr);
    EXPECT_TRUE(whole.record->m_unreadFolders.empty());
}

namespace exfatdamage {

// (inode, SHA-256 of icat's bytes) of a fixture's icat golden, by path.
std::map<std::string, std::string> IcatSums(const std::string& golden) {
    std::map<std::string, std::string> out;
    std::ifstream in(testsupport::FixturePath(std::string(kFolder) + "/" + golden));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string inode, sum, path;
        std::getline(fields, inode, '\t');
        std::getline(fields, sum, '\t');
        std::getline(fields, path);
        out[path] = sum;
    }
    return out;
}

}  // namespace exfatdamage

namespace exfatdamage {

// Every entry fls lists of many.img, by path (directory or not), and icat's sums of its sampled files.
std::map<std::string, bool> ManyExpected() {
    std::map<std::string, bool> out;
    for (const auto& e : fattest::FlsListing("many", kFolder)) {
        if (e.path.rfind("$", 0) == 0 || e.path.find("(Volume Label Entry)") != std::string::npos) continue;
        EXPECT_FALSE(e.deleted) << e.path;
        out[e.path] = e.directory;
    }
    return out;
}

// Both scans of an image made from many.img: every path fls lists (none under a lost folder, none it
// does not list), and the sampled files with icat's bytes. skip: a file whose bytes the case changed.
void ExpectManyListedWhole(const std::filesystem::path& image, const std::string& skip = "") {
    const auto expected = ManyExpected();
    ASSERT_EQ(expected.size(), 10065u);
    const auto sums = IcatSums("many.icat.txt");
    ASSERT_EQ(sums.size(), 73u);
    const auto check = [&](const std::map<std::string, Found>& listed, IStorageDevice* device,
                           const CSearchedPartitionInfo& record) {
        for (const auto& [path, found] : listed) EXPECT_EQ(expected.count(path), 1u) << path << ": not in fls";
        size_t missing = 0;
        for (const auto& [path, directory] : expected) {
            const auto it = listed.find(path);
            if (it == listed.end()) {
                if (++missing <= 5) ADD_FAILURE() << path << ": missing";
                continue;
            }
            EXPECT_EQ(it->second.directory, directory) << path;
            EXPECT_FALSE(it->second.deleted) << path;
        }
        EXPECT_EQ(missing, 0u);
        for (const auto& [path, sum] : sums) {
            SCOPED_TRACE(path);
            const auto it = listed.find(path);
            if (it == listed.end() || path == skip) continue;
            std::string bytes;
            ASSERT_TRUE(fattest::ReadThroughRuns(device, record, it->second.node, bytes));
            EXPECT_EQ(testsupport::Sha256Hex(bytes), sum);
        }
    };
    {
        SCOPED_TRACE("deep");
        fattest::FileDevice device(image, 512, STORAGE_DEVICE_DISK);
        CExFatCompleteSearch search;
        testsupport::CapturingTreeBuilder tree;
        testsupport::DeepBlockFeeder(search, device, &tree).Run();
        CSearchedPartitionInfo* raw = nullptr;
        ASSERT_EQ(search.GetSearchedPartitionInfo(&raw, 1), 1);
        const std::unique_ptr<CSearchedPartitionInfo> record(raw);
        std::map<std::string, Found> listed;
        for (const auto& e : tree.List(SEARCHER_EXFAT)) listed[e.path] = {e.deleted, e.directory, e.node};
        check(listed, &device, *record);
    }
    {
        SCOPED_TRACE("quick");
        QuickScan scan(image);
        ASSERT_EQ(scan.result, 0u);
        ASSERT_NE(scan.record, nullptr);
        std::map<std::string, Found> listed;
        for (const auto& e : scan.builder.List()) listed[e.path] = {e.deleted, e.directory, e.node};
        check(listed, &scan.device, *scan.record);
    }
}

}  // namespace exfatdamage

// A root of 10,000 files (313 clusters in a FAT chain, each between files' clusters), a folder whose entry
// lies in the root's last cluster, and a folder of 60 files whose clusters lie apart: both scans list
// every file fls lists at its path, none under a lost folder, and the sampled files read back with
// icat's bytes.
TEST(ExFatDamage, ARootOfTenThousandFilesIsListedWhole) {
    exfatdamage::ExpectManyListedWhole(fattest::Image("many", exfatdamage::kFolder));
}

// An entry set running from the last sector of a folder's cluster into the folder's next cluster (not
// the next one on the disk), one of its bytes damaged so that its checksum fails (the checksum itself, a
// time, the name's flags in the next cluster): the file is still read whole by both scans, with every
// other file.
TEST(ExFatDamage, ASetRunningIntoTheFoldersNextClusterIsReadWhole) {
    const auto patches = fattest::HostilePatches(exfatdamage::kFolder, "cross.tsv");
    ASSERT_EQ(patches.size(), 3u);
    testsupport::TempDir dir;
    for (const auto& [name, rows] : patches) {
        SCOPED_TRACE(name);
        exfatdamage::ExpectManyListedWhole(fattest::PatchedImage(name, dir.path(), exfatdamage::kFolder, "cross.tsv"));
    }
}

// pair.img (make-pair.sh): the folder Pair of exactly two contiguous files, first.bin and second.txt, one
// run right after the other. Intact, both scans list every file with icat's bytes and guess nothing. With
// first.bin's data length one cluster longer (its valid length kept, its set checksum right), or both its
// lengths reaching past the heap, its run holds second.txt's clusters: both scans keep Pair and second.txt
// with icat's bytes, and first.bin, the file whose lengths disagree or whose run leaves the volume, is left
// out or its copy counts as a guess, never passed as whole with its sibling's bytes. With second.txt's
// first cluster moved inside first.bin's run, nothing tells the two entries apart: both scans keep Pair
// and list both files, each as a guess. (Before, the deep scan lost Pair and both its files, and the quick
// scan passed first.bin as whole.)
TEST(ExFatDamage, AFolderOfTwoContiguousFilesKeepsTheSoundOneWhoseClustersItsSiblingsRunReaches) {
    std::map<std::string, std::string> sums;  // path -> SHA-256 of icat's bytes
    {
        std::ifstream in(testsupport::FixturePath(std::string(exfatdamage::kFolder) + "/pair.icat.txt"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string inode, sum, path;
            std::getline(fields, inode, '\t');
            std::getline(fields, sum, '\t');
            std::getline(fields, path, '\t');
            sums[path] = sum;
        }
    }
    ASSERT_EQ(sums.size(), 3u);
    std::vector<std::string> cases{"intact"};
    for (const auto& [name, rows] : fattest::HostilePatches(exfatdamage::kFolder, "pair.tsv")) cases.push_back(name);
    ASSERT_EQ(cases.size(), 4u);
    // The files whose copy must count as a guess, and the damaged one that may be left out instead.
    const std::map<std::string, std::pair<std::set<std::string>, std::string>> doubted = {
        {"intact", {{}, ""}},
        {"pair-first-length-over-sibling", {{}, "Pair/first.bin"}},
        {"pair-first-run-past-heap", {{}, "Pair/first.bin"}},
        {"pair-second-inside-first", {{"Pair/first.bin", "Pair/second.txt"}, ""}},
    };
    const FileSystemTraits* traits = FindFileSystemTraits(SEARCHER_EXFAT);
    ASSERT_NE(traits, nullptr);
    ASSERT_NE(traits->placementGuessed, nullptr);
    testsupport::TempDir dir;
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        ASSERT_EQ(doubted.count(name), 1u);
        const auto& [guessed, droppable] = doubted.at(name);
        const bool damaged = name != "intact";
        const auto image = damaged ? fattest::PatchedImage(name, dir.path(), exfatdamage::kFolder, "pair.tsv")
                                   : fattest::Image("pair", exfatdamage::kFolder);
        for (const bool quick : {true, false}) {
            SCOPED_TRACE(quick ? "quick" : "deep");
            std::map<std::string, exfatdamage::Found> listed;
            std::unique_ptr<exfatdamage::QuickScan> quickScan;
            std::unique_ptr<fattest::FileDevice> device;
            std::unique_ptr<CExFatCompleteSearch> search;
            testsupport::CapturingTreeBuilder tree;
            std::unique_ptr<CSearchedPartitionInfo> record;
            IStorageDevice* reader = nullptr;
            if (quick) {
                quickScan = std::make_unique<exfatdamage::QuickScan>(image);
                ASSERT_EQ(quickScan->result, 0u);
                ASSERT_NE(quickScan->record, nullptr);
                for (const auto& e : quickScan->builder.List()) listed[e.path] = {e.deleted, e.directory, e.node};
                reader = &quickScan->device;
            } else {
                device = std::make_unique<fattest::FileDevice>(image, 512, STORAGE_DEVICE_DISK);
                search = std::make_unique<CExFatCompleteSearch>();
                testsupport::DeepBlockFeeder(*search, *device, &tree).Run();
                CSearchedPartitionInfo* raw = nullptr;
                ASSERT_EQ(search->GetSearchedPartitionInfo(&raw, 1), 1);
                record.reset(raw);
                for (const auto& e : tree.List(SEARCHER_EXFAT)) listed[e.path] = {e.deleted, e.directory, e.node};
                reader = device.get();
            }
            CSearchedPartitionInfo& partition = quick ? *quickScan->record : *record;
            EXPECT_EQ(listed.count("Pair"), 1u) << "the folder is kept";
            if (listed.count("Pair") == 1) EXPECT_TRUE(listed.at("Pair").directory);
            for (const auto& [path, found] : listed) {
                EXPECT_TRUE(path == "Pair" || sums.count(path) == 1) << path << ": not on the volume";
            }
            size_t guesses = 0;
            for (const auto& [path, found] : listed) {
                if (!found.directory && traits->placementGuessed(found.node)) ++guesses;
            }
            EXPECT_EQ(guesses, guessed.size() + (listed.count(droppable) == 1 ? 1u : 0u));
            for (const auto& [path, sum] : sums) {
                SCOPED_TRACE(path);
                const auto it = listed.find(path);
                if (path == droppable) {
                    if (it != listed.end()) EXPECT_TRUE(traits->placementGuessed(it->second.node)) << "passed as whole";
                    continue;
                }
                if (it == listed.end()) {
                    ADD_FAILURE() << "missing";  // the other cases still run
                    continue;
                }
                if (guessed.count(path) == 1) {
                    EXPECT_TRUE(traits->placementGuessed(it->second.node)) << "passed as whole";
                    continue;
                }
                EXPECT_FALSE(it->second.deleted);
                EXPECT_FALSE(traits->placementGuessed(it->second.node));
                std::string bytes;
                ASSERT_TRUE(fattest::ReadThroughRuns(reader, partition, it->second.node, bytes));
                EXPECT_EQ(testsupport::Sha256Hex(bytes), sum);
            }
        }
    }
}
