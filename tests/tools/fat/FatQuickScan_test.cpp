// brelvox-scan --quick over the FAT images, end to end: the listing against fls, the recovered bytes
// against icat, FAT12 refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FATLib/FatTestSupport.h"
#include "support/Fixtures.h"
#include "support/LoopDevice.h"
#include "support/DriverListing.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace {

const std::string kDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

using Line = testsupport::ListedLine;

// The driver's listing, keyed by the comparable path below the root folder.
std::map<std::string, Line> ReadListing(const std::filesystem::path& file) {
    return testsupport::ReadListedLines(file, "32", [](const std::string& p) { return fattest::Comparable(p); });
}

class FatQuickScan : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kDriver)) GTEST_SKIP() << kDriver << " is not built";
    }
    void CheckListing(const std::string& name, const std::string& source);
    // Copies out every listed file and checks each copied file against icat; answers how many failed.
    int RecoverAndCheck(const std::string& name, const std::string& source);
    int Run(const std::string& image, const std::string& extra) {
        const std::string command = kDriver + " --quick --list " + (dir / "list.txt").string() + " " + extra + " '" +
                                    image + "' >" + (dir / "out.txt").string() + " 2>" + (dir / "err.txt").string();
        return testsupport::RunCommand(command);
    }
    testsupport::TempDir dir;
};

}  // namespace

void FatQuickScan::CheckListing(const std::string& name, const std::string& source) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Run(source, ""), 0) << testsupport::ReadFile(dir / "err.txt");
    const auto listed = ReadListing(dir / "list.txt");
    // fls's entries but the files of size 0 (icat gives no bytes for them) and folders holding only such.
    const auto fls = fattest::FlsListing(name);
    const auto sums = fattest::IcatSums(name);
    std::vector<testsupport::ReferenceEntry> reference;
    for (const auto& e : fls) {
        const auto sum = sums.find(e.path);
        reference.push_back({e.path, e.directory, sum != sums.end() && sum->second == testsupport::kEmptySha256 ? 0 : -1});
    }
    const auto published = testsupport::PublishedPaths(reference);
    size_t deleted = 0;
    for (const auto& e : fls) {
        const auto it = listed.find(fattest::Comparable(e.path));
        if (!published.count(e.path)) {
            EXPECT_EQ(it, listed.end()) << "a file of size 0 is never listed: " << e.path;
            continue;
        }
        if (!e.deleted) {
            // Existing entries are published only where the tree builder shows them (folders on the way).
            if (it != listed.end()) {
                EXPECT_FALSE(it->second.deleted) << e.path;
            }
            continue;
        }
        ++deleted;
        ASSERT_NE(it, listed.end()) << e.path;
        EXPECT_TRUE(it->second.deleted) << e.path;
        EXPECT_EQ(it->second.directory, e.directory) << e.path;
    }
    EXPECT_GE(deleted, 8u);
    for (const auto& [path, line] : listed) EXPECT_TRUE(line.deleted || line.directory) << line.path;
}

TEST_F(FatQuickScan, ListsTheDeletedEntriesOfFlsWithTheirNames) {
    for (const char* name : {"fat16", "fat32"}) CheckListing(name, fattest::Image(name).string());
}

TEST_F(FatQuickScan, ListsA4096ByteSectorVolumeThroughALoopDevice) {
    // Read only, with 4096-byte sectors (the driver reads image files as 512-byte sectors).
    testsupport::LoopDevice loop(fattest::Image("fat32-4k"), 4096, true);
    if (loop.Device().empty()) GTEST_SKIP() << "no loop device with 4096-byte sectors here (needs root and losetup)";
    CheckListing("fat32-4k", loop.Device());
}

int FatQuickScan::RecoverAndCheck(const std::string& name, const std::string& source) {
    SCOPED_TRACE(name);
    const auto out = dir / (std::string("recovered-") + name);
    Run(source, "--recover '" + out.string() + "'");
    const auto listed = ReadListing(dir / "list.txt");
    const auto sums = fattest::IcatSums(name);
    std::filesystem::path root;
    if (std::filesystem::exists(out)) {
        for (const auto& entry : std::filesystem::directory_iterator(out)) root = entry.path();
    }
    int missing = 0;
    for (const auto& [key, line] : listed) {
        if (line.directory) continue;
        SCOPED_TRACE(line.path);
        std::string icatPath;
        for (const auto& [path, sum] : sums) {
            if (fattest::Comparable(path) == key) icatPath = path;
        }
        EXPECT_FALSE(icatPath.empty());
        if (root.empty() || !std::filesystem::exists(root / line.path)) {
            ++missing;
            continue;
        }
        const std::string bytes = testsupport::ReadFile(root / line.path);
        EXPECT_EQ(static_cast<i64>(bytes.size()), line.size);
        if (!icatPath.empty()) {
            EXPECT_EQ(testsupport::Sha256Hex(bytes), sums.at(icatPath));
        }
    }
    return missing;
}

// Every file the driver copies holds the bytes icat gives.
TEST_F(FatQuickScan, RecoveredBytesEqualIcat) {
    for (const char* name : {"fat16", "fat32"}) RecoverAndCheck(name, fattest::Image(name).string());
}

// Every listed file is copied, however deep its folder (the driver makes every folder of the path).
TEST_F(FatQuickScan, RecoversEveryListedFile) {
    for (const char* name : {"fat16", "fat32"}) EXPECT_EQ(RecoverAndCheck(name, fattest::Image(name).string()), 0);
}

// The 4096-byte-sector volume as an image file, which has no sector size of its own: the boot sector's
// decides. Listed as through the loop device, every file copied with icat's bytes.
TEST_F(FatQuickScan, A4096ByteSectorVolumeInAnImageFile) {
    const std::string image = fattest::Image("fat32-4k").string();
    CheckListing("fat32-4k", image);
    EXPECT_EQ(RecoverAndCheck("fat32-4k", image), 0);
}

TEST_F(FatQuickScan, Fat12IsRefused) {
    EXPECT_NE(Run(fattest::Image("fat12").string(), ""), 0);
    EXPECT_NE(testsupport::ReadFile(dir / "err.txt").find("brelvox-scan:"), std::string::npos);
}

// A volume whose boot sector the quick scan refuses, or whose root it cannot read, fails with a message
// that says what is damaged (the code beside it), never a bare code.
TEST_F(FatQuickScan, ADamagedVolumeSaysWhatIsDamaged) {
    const struct {
        const char* hostileCase;
        const char* words;
    } cases[] = {
        {"fat32-absurd-counts", "the FAT volume is cut short or its boot sector is damaged: its layout runs past the end of the "
                                 "volume (code "},
        {"fat32-data-past-end", "the FAT volume is cut short or its boot sector is damaged: its layout runs past the end of the "
                                 "volume (code "},
        {"fat16-root-entries-huge", "the FAT root folder cannot be read (code "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostileCase);
        const auto image = fattest::PatchedImage(c.hostileCase, dir.path());
        EXPECT_EQ(Run(image.string(), ""), 1);
        const std::string err = testsupport::ReadFile(dir / "err.txt");
        EXPECT_NE(err.find(c.words), std::string::npos) << err;
        EXPECT_EQ(err.find("scan failed"), std::string::npos) << err;
    }
}

// One damaged byte of the boot sector's type text (FAT32: in the backup at sector 6 too, or not), or
// entry 1's flags cleared in both table copies: the quick scan lists what it lists on the undamaged
// volume (fls lists the damaged volumes as the sound ones).
TEST_F(FatQuickScan, OneDamagedBootOrFlagByteListsTheWholeVolume) {
    for (const char* name : {"f32-boot-type-text", "f32-boot-type-text-and-backup", "f16-boot-type-text",
                             "f16-entry1-flags-cleared", "f32-entry1-flags-cleared"}) {
        SCOPED_TRACE(name);
        const auto image = fattest::PatchedImage(name, dir.path(), "fat-damage", "damage.tsv");
        const std::string volume = fattest::HostilePatches("fat-damage", "damage.tsv").at(name).front().image;
        ASSERT_EQ(Run(fattest::Image(volume.substr(0, volume.size() - 4), "fat-damage").string(), ""), 0);
        const auto clean = ReadListing(dir / "list.txt");
        ASSERT_GE(clean.size(), 4u);
        ASSERT_EQ(Run(image.string(), ""), 0) << testsupport::ReadFile(dir / "err.txt");
        const auto damaged = ReadListing(dir / "list.txt");
        ASSERT_EQ(damaged.size(), clean.size());
        for (const auto& [key, line] : clean) {
            const auto it = damaged.find(key);
            ASSERT_NE(it, damaged.end()) << key;
            EXPECT_EQ(it->second.size, line.size) << key;
            EXPECT_EQ(it->second.deleted, line.deleted) << key;
        }
    }
}

// A deleted file whose clusters a live file holds now (frag_b.bin's went to "Fragmented File.bin") is
// listed but not copied, as no failure of the run: its bytes are gone, and a copy would be the live
// file's. The other deleted files are copied with icat's bytes.
TEST_F(FatQuickScan, ADeletedFileWhoseClustersAreInUseIsNotCopiedAndNoFailure) {
    const auto image = dir / "damage16.img";
    std::filesystem::copy_file(fattest::Image("damage16", "fat-damage"), image);
    const auto out = dir / "out";
    ASSERT_EQ(Run(image.string(), "--recover '" + out.string() + "'"), 0) << testsupport::ReadFile(dir / "err.txt");
    EXPECT_EQ(testsupport::ReadFile(dir / "out.txt"), "copied 3, failed 0, not copied 1 (their clusters are in use)\n");
    const auto listed = ReadListing(dir / "list.txt");
    EXPECT_EQ(listed.count(fattest::Comparable("_rag_b.bin")), 1u);
    std::filesystem::path root;
    for (const auto& entry : std::filesystem::directory_iterator(out)) root = entry.path();
    EXPECT_FALSE(std::filesystem::exists(root / "#rag_b.bin"));
    const auto sums = fattest::IcatSums("damage16", "fat-damage");
    int checked = 0;
    for (const auto& [path, sum] : sums) {
        const auto it = listed.find(fattest::Comparable(path));
        if (it == listed.end() || it->second.directory) continue;
        EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(root / it->second.path)), sum) << path;
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}
