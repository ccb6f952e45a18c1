// brelvox-scan over HFS+ volumes whose volume header is whole but every catalog leaf is damaged (each
// record's key length 0xFFFF, or the offset table broken): neither scan can list the volume's files,
// and neither passes that off as nothing found. The quick scan says the catalog cannot be read; the
// deep scan reports the volume with its folders unread (not "no volume"); both end with status 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace hfs_catalog_unread_test {
namespace {

namespace fs = std::filesystem;

std::uint64_t Be(const std::vector<std::uint8_t>& b, size_t at, size_t n) {
    std::uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | b.at(at + i);
    return v;
}

void PutBe16(std::vector<std::uint8_t>& b, size_t at, std::uint16_t v) {
    b.at(at) = std::uint8_t(v >> 8);
    b.at(at + 1) = std::uint8_t(v);
}

// Damages every leaf node of the catalog (read through the volume header's catalog extents); the
// number of leaves damaged.
size_t DamageCatalogLeaves(std::vector<std::uint8_t>& image, bool table) {
    constexpr size_t kHeader = 1024;
    const std::uint64_t block = Be(image, kHeader + 40, 4);
    std::vector<std::uint64_t> blocks;  // byte offsets of the catalog's blocks, in order
    for (size_t e = 0; e < 8; ++e) {
        const size_t at = kHeader + 0x110 + 16 + 8 * e;
        const std::uint64_t start = Be(image, at, 4);
        const std::uint64_t count = Be(image, at + 4, 4);
        for (std::uint64_t k = 0; k < count; ++k) blocks.push_back((start + k) * block);
    }
    if (blocks.empty()) return 0;
    const std::uint64_t nodeSize = Be(image, blocks[0] + 14 + 18, 2);
    const std::uint64_t nodes = blocks.size() * block / nodeSize;
    size_t damaged = 0;
    for (std::uint64_t n = 1; n < nodes; ++n) {
        const std::uint64_t byte = n * nodeSize;
        const size_t node = size_t(blocks[byte / block] + byte % block);
        const auto kind = std::int8_t(image.at(node + 8));
        const std::uint64_t records = Be(image, node + 10, 2);
        if (kind != -1 || records == 0) continue;
        ++damaged;
        for (std::uint64_t r = 0; r < records; ++r) {
            const size_t slot = size_t(node + nodeSize - 2 * (r + 1));
            if (table) {
                PutBe16(image, slot, std::uint16_t(0xFFF0 - r));
            } else {
                const std::uint64_t offset = Be(image, slot, 2);
                if (offset >= 14 && offset + 2 <= nodeSize) PutBe16(image, size_t(node + offset), 0xFFFF);
            }
        }
    }
    return damaged;
}

struct Case {
    const char* fixture;
    bool table;
};

class HfsCatalogUnread : public ::testing::TestWithParam<Case> {};

TEST_P(HfsCatalogUnread, NeitherScanPassesItOffAsNothingFound) {
    if (!fs::exists(testsupport::kDriverPath)) GTEST_SKIP() << testsupport::kDriverPath << " is not built";
    testsupport::TempDir dir;
    std::vector<std::uint8_t> image =
        testsupport::ReadFileBytes(testsupport::UnpackXzShared(testsupport::FixturePath(GetParam().fixture)));
    ASSERT_GT(DamageCatalogLeaves(image, GetParam().table), 0u);
    const fs::path damaged = dir / "damaged.img";
    testsupport::WriteFile(damaged, std::string(image.begin(), image.end()));

    const testsupport::DriverRun quick = testsupport::RunDriver(dir, "--quick --list - '" + damaged.string() + "'");
    EXPECT_EQ(quick.status, 1) << quick.err;
    EXPECT_NE(quick.err.find("the HFS+ catalog file cannot be read"), std::string::npos) << quick.err;
    // The volume is named by its place, all that can be read of it.
    EXPECT_NE(quick.err.find("(the volume at sector 0 of " + damaged.string() + ")"), std::string::npos) << quick.err;

    const testsupport::DriverRun deep = testsupport::RunDriver(dir, "--deep --list - '" + damaged.string() + "'");
    EXPECT_EQ(deep.status, 1) << deep.err;
    EXPECT_EQ(deep.err.find("found no volume"), std::string::npos) << deep.err;
    EXPECT_NE(deep.err.find("1 folder(s) could not be read, their files are missing: / (the whole HFS+ volume at "
                            "sector 0 of " +
                            damaged.string() + ")"),
              std::string::npos)
        << deep.err;

    // The same volume 2048 sectors into a disk: the deep scan names it by that place, in the message
    // and in the copy-out's summary.
    std::string disk(2048 * 512, '\0');
    disk.append(image.begin(), image.end());
    disk.append(1024 * 1024, '\0');
    const fs::path placed = dir / "disk.img";
    testsupport::WriteFile(placed, disk);
    const testsupport::DriverRun inDisk =
        testsupport::RunDriver(dir, "--deep --recover '" + (dir / "out").string() + "' '" + placed.string() + "'");
    EXPECT_EQ(inDisk.status, 1) << inDisk.err;
    const std::string named = "/ (the whole HFS+ volume at sector 2048 of " + placed.string() + ")";
    EXPECT_NE(inDisk.err.find("their files are missing: " + named), std::string::npos) << inDisk.err;
    EXPECT_NE(inDisk.out.find("folders not read 1 (" + named + ")"), std::string::npos) << inDisk.out;
}

INSTANTIATE_TEST_SUITE_P(Images, HfsCatalogUnread,
                         ::testing::Values(Case{"hfsplus/plain.img.xz", false}, Case{"hfsplus/plain.img.xz", true},
                                           Case{"hfsplus/journaled.img.xz", false},
                                           Case{"hfsplus/journaled.img.xz", true}));

}  // namespace
}  // namespace hfs_catalog_unread_test
