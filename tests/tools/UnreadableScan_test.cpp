// brelvox-scan over an image whose chosen sectors cannot be read (served by FUSE, failing with EIO):
// a sector of a FAT, an exFAT area, records of an NTFS master file table. Each is scanned twice, once
// with those bytes failing and once from a plain file with the same bytes zeroed (readable): the two
// list the same files and copy the same bytes, so a failing sector costs no more than its own bytes.
// The failing run names the unreadable sectors and ends with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/DriverRun.h"
#include "support/FailingFuseDisk.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace unreadable_scan_test {
namespace {

namespace fs = std::filesystem;

// Where an NTFS volume's master file table begins, and the bytes of one of its records.
struct MftPlace {
    std::uint64_t start = 0;
    std::uint64_t recordBytes = 0;
};

MftPlace NtfsMft(const std::vector<std::uint8_t>& image) {
    auto le = [&](size_t at, size_t n) {
        std::uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= std::uint64_t(image.at(at + i)) << (8 * i);
        return v;
    };
    const std::uint64_t cluster = le(0x0B, 2) * le(0x0D, 1);
    const auto perRecord = std::int8_t(image.at(0x40));
    return {le(0x30, 8) * cluster, perRecord > 0 ? std::uint64_t(perRecord) * cluster : std::uint64_t(1) << -perRecord};
}

struct Case {
    const char* what;
    const char* fixture;
    bool quick;
    // The failing byte range, from the image's bytes.
    std::pair<std::uint64_t, std::uint64_t> (*bad)(const std::vector<std::uint8_t>&);
    std::int64_t sectors;  // the 512-byte sectors that fail
};

std::pair<std::uint64_t, std::uint64_t> Fat16Table(const std::vector<std::uint8_t>&) { return {2048, 2560}; }
std::pair<std::uint64_t, std::uint64_t> Fat32Table(const std::vector<std::uint8_t>&) { return {20480, 20992}; }
std::pair<std::uint64_t, std::uint64_t> ExFatArea(const std::vector<std::uint8_t>&) {
    return {1 << 20, (1 << 20) + 512};
}
std::pair<std::uint64_t, std::uint64_t> MftRecords64To67(const std::vector<std::uint8_t>& image) {
    const MftPlace mft = NtfsMft(image);
    return {mft.start + 64 * mft.recordBytes, mft.start + 68 * mft.recordBytes};
}
std::pair<std::uint64_t, std::uint64_t> MftRecord0(const std::vector<std::uint8_t>& image) {
    const MftPlace mft = NtfsMft(image);
    return {mft.start, mft.start + 4096};
}

const Case kCases[] = {
    {"FAT16, a sector of its table", "fat/fat16.img.xz", false, Fat16Table, 1},
    {"FAT32, a sector of its table", "fat/fat32.img.xz", false, Fat32Table, 1},
    {"FAT32 quick, a sector of its table", "fat/fat32.img.xz", true, Fat32Table, 1},
    {"exFAT, a sector 1 MiB in", "exfat/exfat-4k.img.xz", false, ExFatArea, 1},
    {"NTFS, records 64-67 of its MFT", "ntfs/ntfs512.img.xz", false, MftRecords64To67, 8},
    {"NTFS quick, records 64-67 of its MFT", "ntfs/ntfs512.img.xz", true, MftRecords64To67, 8},
    {"NTFS, record 0 of its MFT", "ntfs/ntfs512.img.xz", false, MftRecord0, 8},
};

// Every file below root by its path, with the digest of its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = testsupport::Sha256Hex(testsupport::ReadFile(entry.path()));
    }
    return files;
}

size_t Lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

class UnreadableScan : public ::testing::TestWithParam<Case> {};

TEST_P(UnreadableScan, AFailingSectorCostsOnlyItsOwnBytes) {
    const Case& c = GetParam();
    if (!fs::exists(testsupport::kDriverPath)) GTEST_SKIP() << testsupport::kDriverPath << " is not built";
    testsupport::TempDir dir;
    const fs::path image = testsupport::UnpackXzShared(testsupport::FixturePath(c.fixture));
    std::vector<std::uint8_t> bytes = testsupport::ReadFileBytes(image);
    const auto [first, end] = c.bad(bytes);
    ASSERT_LT(end, bytes.size());
    ASSERT_EQ((end - first) / 512, std::uint64_t(c.sectors));
    testsupport::FailingFuseDisk disk(dir.path(), bytes);
    if (disk.empty()) GTEST_SKIP() << "no FUSE here: " << disk.Reason();
    disk.FailRanges({{first, end}});
    std::fill(bytes.begin() + std::ptrdiff_t(first), bytes.begin() + std::ptrdiff_t(end), 0);
    // Under the same name: a quick scan names the volume after its source.
    fs::create_directories(dir / "plain");
    const fs::path zeroed = dir / "plain" / "disk.img";
    testsupport::WriteFile(zeroed, std::string(bytes.begin(), bytes.end()));

    const std::string mode = c.quick ? "--quick" : "--deep";
    auto scan = [&](const fs::path& source, const std::string& tag) {
        fs::create_directories(dir / tag);
        return testsupport::RunDriver(dir, mode + " --list - --recover '" + (dir / tag / "copies").string() + "' '" +
                                               source.string() + "'");
    };
    const testsupport::DriverRun plain = scan(zeroed, "zeroed");
    const testsupport::DriverRun failing = scan(disk.Image(), "failing");
    EXPECT_GT(disk.FailedReads(), 0u);

    // The listing and the summary line after it.
    EXPECT_EQ(failing.out, plain.out);
    EXPECT_GT(Lines(plain.out), 10u) << plain.err;
    const std::map<std::string, std::string> copies = FilesBelow(dir / "failing" / "copies");
    EXPECT_EQ(copies, FilesBelow(dir / "zeroed" / "copies"));
    EXPECT_FALSE(copies.empty());

    EXPECT_EQ(failing.status, 1) << failing.err;
    const std::string said = std::to_string(c.sectors) + (c.sectors == 1 ? " sector (" : " sectors (");
    EXPECT_NE(failing.err.find(said), std::string::npos) << failing.err;
    EXPECT_NE(failing.err.find(" of the source could not be read (sector"), std::string::npos) << failing.err;
    const std::string where = c.sectors == 1 ? std::to_string(first / 512)
                                             : std::to_string(first / 512) + "-" + std::to_string(end / 512 - 1);
    EXPECT_NE(failing.err.find(where), std::string::npos) << failing.err;
    EXPECT_EQ(plain.err.find("could not be read"), std::string::npos) << plain.err;
}

INSTANTIATE_TEST_SUITE_P(Sources, UnreadableScan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* at = info.param.what; *at; ++at)
                                 if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
                             return name;
                         });

}  // namespace
}  // namespace unreadable_scan_test
