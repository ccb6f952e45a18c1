// brelvox-scan --quick --recover over an NTFS volume whose deleted photos' clusters later files took
// (ntfs-reused): those photos are not copied ("not copied 3 (their clusters are in use)"), as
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

TEST(NtfsReusedClusters, DeletedFilesWhoseClustersLiveFilesHoldAreNotCopied) {
    if (!std::filesystem::exists(kReusedDriver)) GTEST_SKIP() << kReusedDriver << " is not built";
    testsupport::TempDir dir;
    const auto recovered = dir / "recovered";
    std::string text;
    ASSERT_EQ(testsupport::RunCommand(kReusedDriver + " --quick --recover '" + recovered.string() + "' '" +
                                          ntfstest::Image("reused", "ntfs-reused").string() + "' 2>" +
                                          (dir / "err.txt").string(),
                                      &text),
              0)
        << testsupport::ReadFile(dir / "err.txt");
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
    std::filesystem::path root;
    for (const auto& entry : std::filesystem::directory_iterator(recovered)) root = entry.path();
    size_t held = 0, copied = 0;
    for (const auto& [path, taken] : deleted) {
        SCOPED_TRACE(path);
        if (taken) {
            ++held;
            EXPECT_FALSE(std::filesystem::exists(root / path));
            continue;
        }
        ++copied;
        ASSERT_TRUE(std::filesystem::exists(root / path));
        EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(root / path)), sums.at(path).sha256);
    }
    EXPECT_EQ(held, 3u);
    EXPECT_NE(text.find("copied " + std::to_string(copied) + ", failed 0, not copied " + std::to_string(held) +
                        " (their clusters are in use)"),
              std::string::npos)
        << text;
}

}  // namespace
