// brelvox-scan over exfat-damage/reused (three photos deleted, three later files written into their
// clusters): the photos are listed, quick and deep, and none is copied with the later files' bytes: the
// summary counts them as not copied because their clusters are in use; every live file is copied with
// icat's bytes. And over exfat-damage/pair with two files sharing clusters: neither copy passes as whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/FATLib/FatTestSupport.h"
#include "support/DriverListing.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace exfatheld {

const std::string kHeldDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";
constexpr const char* kFolder = "exfat-damage";

// The deleted files whose clusters the generator found in use (reused.held.txt).
std::set<std::string> HeldFiles() {
    std::set<std::string> out;
    std::ifstream in(testsupport::FixturePath(std::string(kFolder) + "/reused.held.txt"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

class ExFatHeldClusters : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kHeldDriver)) GTEST_SKIP() << kHeldDriver << " is not built";
    }
    testsupport::TempDir dir;
};

}  // namespace exfatheld

using exfatheld::ExFatHeldClusters;

TEST_F(ExFatHeldClusters, DeletedFilesWhoseClustersLaterFilesTookAreNotCopied) {
    const auto image = fattest::Image("reused", exfatheld::kFolder);
    const auto held = exfatheld::HeldFiles();
    ASSERT_EQ(held.size(), 3u);
    const auto live = fattest::IcatSums("reused", exfatheld::kFolder);
    ASSERT_EQ(live.size(), 4u);
    for (const std::string mode : {"--quick", "--deep"}) {
        SCOPED_TRACE(mode);
        const auto out = dir.path() / mode.substr(2);
        std::string text;
        ASSERT_EQ(testsupport::RunCommand(exfatheld::kHeldDriver + " " + mode + " --list - --recover '" + out.string() + "' '" +
                                              image.string() + "' 2>/dev/null",
                                          &text),
                  0)
            << text;
        std::set<std::string> listed;
        for (const auto& l : testsupport::ListedLinesOf(text, "33"))
            if (held.count(l.path)) {
                EXPECT_TRUE(l.deleted);
                listed.insert(l.path);
            }
        EXPECT_EQ(listed, held) << text;
        const auto copies = testsupport::CopiedSha256(out);
        for (const auto& [copied, sha] : copies) {
            const std::string base = copied.substr(copied.rfind('/') + 1);
            EXPECT_EQ(held.count(base), 0u) << copied << ": copied with other files' bytes";
        }
        // The quick scan copies deleted files only; the deep one the live files too, each with icat's bytes.
        const size_t copied = mode == "--quick" ? 0 : live.size();
        if (mode == "--deep") {
            for (const auto& [path, sum] : live) {
                bool found = false;
                for (const auto& [c, sha] : copies)
                    if (c.size() >= path.size() && c.ends_with(path)) found = sha == sum;
                EXPECT_TRUE(found) << path;
            }
        }
        EXPECT_NE(text.find("copied " + std::to_string(copied) + ", failed 0, not copied 3 (their clusters are in use)\n"),
                  std::string::npos)
            << text;
    }
}

// brelvox-scan --deep over exfat-damage/pair with second.txt's first cluster moved inside first.bin's run
// (pair.tsv): nothing on the volume tells which entry is damaged, so the folder and both files are listed
// and both copies count as guesses (exit 1), neither passed as whole; readme.txt is copied with icat's bytes.
TEST_F(ExFatHeldClusters, TwoOverlappingFilesWithNothingToTellThemApartAreBothGuessed) {
    const auto image = fattest::PatchedImage("pair-second-inside-first", dir.path(), exfatheld::kFolder, "pair.tsv");
    const auto sums = fattest::IcatSums("pair", exfatheld::kFolder);
    ASSERT_EQ(sums.count("readme.txt"), 1u);
    const auto out = dir.path() / "deep";
    std::string text;
    EXPECT_EQ(testsupport::RunCommand(exfatheld::kHeldDriver + " --deep --list - --recover '" + out.string() + "' '" +
                                          image.string() + "' 2>/dev/null",
                                      &text),
              1)
        << text;
    std::set<std::string> listed;
    for (const auto& l : testsupport::ListedLinesOf(text, "33")) {
        EXPECT_FALSE(l.deleted) << l.path;
        listed.insert(l.path);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"Pair", "Pair/first.bin", "Pair/second.txt", "readme.txt"})) << text;
    EXPECT_NE(text.find("copied 1, guessed 2, failed 0\n"), std::string::npos) << text;
    bool readme = false;
    for (const auto& [copied, sha] : testsupport::CopiedSha256(out))
        if (copied.ends_with("/readme.txt")) readme = sha == sums.at("readme.txt");
    EXPECT_TRUE(readme);
}
