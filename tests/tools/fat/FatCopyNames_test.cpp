// brelvox-scan lists every file under the path its copy gets: two FAT volumes of one disk each under a
// root of its own (the fixture disk without its MBR, deep), and two files of one name in one folder
// under the names their copies take (fat-siblings, quick). No two listed files share a path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "engine/FATSearch/FatDiskSupport.h"
#include "support/DriverRun.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace {

class FatCopyNames : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(testsupport::kDriverPath)) GTEST_SKIP() << testsupport::kDriverPath << " is not built";
    }
    // Runs the driver on image, listing and copying; the listed files' paths, each once.
    std::map<std::string, int> Run(const std::string& mode, const std::filesystem::path& image) {
        const std::string command = testsupport::kDriverPath + " " + mode + " --list '" + (dir.path() / "list.txt").string() +
                                    "' --recover '" + out.string() + "' '" + image.string() + "' >'" + (dir.path() / "out.txt").string() + "' 2>'" +
                                    (dir.path() / "err.txt").string() + "'";
        EXPECT_EQ(testsupport::RunCommand(command), 0) << testsupport::ReadFile(dir.path() / "err.txt");
        std::map<std::string, int> files;
        std::ifstream in(dir.path() / "list.txt");
        for (std::string text; std::getline(in, text);) {
            const auto f = fatdisk::Fields(text);
            if (f.size() == 6 && f[0] == "32" && f[4] == "0") ++files[f[1]];
        }
        return files;
    }
    // Every listed file lies at its listed path below the copy's folder, but the deleted files whose
    // clusters live files hold now, which are not copied and counted so in the driver's summary.
    void ExpectCopiedWhereListed(const std::map<std::string, int>& files) {
        size_t notCopied = 0;
        for (const auto& [path, count] : files) {
            SCOPED_TRACE(path);
            EXPECT_EQ(count, 1) << "listed twice";
            if (!std::filesystem::exists(out / path)) {
                ++notCopied;
                continue;
            }
            EXPECT_TRUE(std::filesystem::is_regular_file(out / path)) << "no copy there";
        }
        const std::string summary = testsupport::ReadFile(dir.path() / "out.txt");
        const std::string said = "not copied " + std::to_string(notCopied) + " (their clusters are in use)";
        if (notCopied) EXPECT_NE(summary.find(said), std::string::npos) << summary;
    }
    testsupport::TempDir dir;
    std::filesystem::path out = dir.path() / "recovered";
};

}  // namespace

TEST_F(FatCopyNames, EachVolumeOfADiskHasARootOfItsOwn) {
    const auto files = Run("--deep", fatdisk::Copy("disk-mbr-zeroed", dir.path()));
    ExpectCopiedWhereListed(files);
    // The two volumes' files under two roots, the first as before and the second numbered.
    std::set<std::string> roots;
    for (const auto& [path, count] : files) roots.insert(path.substr(0, path.find(")/") + 1));
    EXPECT_EQ(roots, (std::set<std::string>{"Disk(FAT_FAT32)", "Disk(FAT_FAT32 2)"}));
    EXPECT_GE(files.size(), 180u);
}

TEST_F(FatCopyNames, FilesOfOneNameInOneFolderAreListedAsTheirCopiesAreNamed) {
    const auto image = fattest::Image("siblings", "fat-siblings");
    const auto files = Run("--quick", image);
    ExpectCopiedWhereListed(files);
    // Both deleted "same name.txt" of Beta: one under its name, the other under the copy's second name,
    // each with bytes icat gives for one of them.
    const std::string root = image.filename().string() + "(FAT_FAT32)/Beta/";
    ASSERT_EQ(files.count(root + "same name.txt"), 1u);
    ASSERT_EQ(files.count(root + "same name_0001.txt"), 1u);
    std::set<std::string> icat;
    std::ifstream listing(testsupport::FixturePath("fat-siblings/siblings.icat.txt"));
    for (std::string line; std::getline(listing, line);) {
        const auto f = fatdisk::Fields(line);
        if (f.size() == 3 && f[2] == "Beta/same name.txt") icat.insert(f[1]);
    }
    ASSERT_EQ(icat.size(), 2u);
    std::set<std::string> copied;
    for (const char* name : {"same name.txt", "same name_0001.txt"})
        copied.insert(testsupport::Sha256Hex(testsupport::ReadFile(out / (root + name))));
    EXPECT_EQ(copied, icat);
}
