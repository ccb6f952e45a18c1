// brelvox-scan --quick and --deep --recover over an NTFS volume whose deleted photos' clusters later
// files took (ntfs-reused): those photos are not copied ("not copied 3 (their clusters are in use)"), as
// reused.runs.txt says from istat; the deleted file whose clusters stay free is copied with icat's
// bytes; no copy holds another file's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/NTFSSearch/NtfsTestSupport.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace {

const std::string kReusedDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

// The quick scan copies the deleted files only, the deep scan the live files too; neither copies a
// deleted file whose clusters a live file holds.
TEST(NtfsReusedClusters, DeletedFilesWhoseClustersLiveFilesHoldAreNotCopied) {
    if (!std::filesystem::exists(kReusedDriver)) GTEST_SKIP() << kReusedDriver << " is not built";
    // path -> held (a live file holds one of its clusters)
    std::map<std::string, bool> deleted;
    std::ifstream in(testsupport::FixturePath("ntfs-reused/reused.runs.txt"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string inode, path, state;
        std::getline(fields, inode, '\t');
        std::getline(fields, path, '\t');
        std::getline(fields, state);
        deleted[path] = state == "held";
    }
    ASSERT_EQ(deleted.size(), 4u);
    const auto sums = ntfstest::IcatSums("reused", "ntfs-reused");
    ASSERT_EQ(sums.size(), 8u);
    for (const std::string mode : {"--quick", "--deep"}) {
        SCOPED_TRACE(mode);
        testsupport::TempDir dir;
        const auto recovered = dir / "recovered";
        std::string text;
        ASSERT_EQ(testsupport::RunCommand(kReusedDriver + " " + mode + " --recover '" + recovered.string() + "' '" +
                                              ntfstest::Image("reused", "ntfs-reused").string() + "' 2>" +
                                              (dir / "err.txt").string(),
                                          &text),
                  0)
            << testsupport::ReadFile(dir / "err.txt");
        std::filesystem::path root;
        for (const auto& entry : std::filesystem::directory_iterator(recovered)) root = entry.path();
        size_t held = 0, copied = 0;
        for (const auto& [path, sum] : sums) {
            SCOPED_TRACE(path);
            const auto d = deleted.find(path);
            if (d != deleted.end() && d->second) {
                ++held;
                EXPECT_FALSE(std::filesystem::exists(root / path));
                continue;
            }
            // A live file: copied by the deep scan only.
            if (d == deleted.end() && mode == "--quick") continue;
            ++copied;
            ASSERT_TRUE(std::filesystem::exists(root / path));
            EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(root / path)), sum.sha256);
        }
        EXPECT_EQ(held, 3u);
        EXPECT_EQ(copied, mode == "--quick" ? 1u : 5u);
        EXPECT_NE(text.find("copied " + std::to_string(copied) + ", failed 0, not copied " + std::to_string(held) +
                            " (their clusters are in use)"),
                  std::string::npos)
            << text;
    }
}

}  // namespace
