// brelvox-scan on a FAT12 volume, which it does not read: both scans say so and end non-zero, the
// volume alone or as the partition of a disk (the deep scan looks where the partition table puts it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/FATLib/FatTestSupport.h"
#include "support/DriverRun.h"
#include "support/TempDir.h"

namespace {

class FatTwelve : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(testsupport::kDriverPath)) GTEST_SKIP() << "the driver is not built";
    }
    testsupport::TempDir dir;
};

// The FAT12 fixture as the first partition of a disk: an MBR naming it at sector 2048.
std::filesystem::path DiskOf(const std::filesystem::path& volume, const std::filesystem::path& dir) {
    const auto disk = dir / "disk12.img";
    const auto bytes = std::filesystem::file_size(volume);
    std::string mbr(2048 * 512, '\0');
    const u32 start = 2048;
    const u32 sectors = static_cast<u32>(bytes / 512);
    char* entry = mbr.data() + 446;
    entry[4] = 0x01;  // FAT12
    for (int k = 0; k < 4; ++k) {
        entry[8 + k] = static_cast<char>(start >> (8 * k));
        entry[12 + k] = static_cast<char>(sectors >> (8 * k));
    }
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    std::ofstream out(disk, std::ios::binary);
    out << mbr;
    std::ifstream in(volume, std::ios::binary);
    out << in.rdbuf();
    return disk;
}

}  // namespace

// The FAT12 fixture with one byte of its type text ("FAT12   " at 54) damaged: its layout still says FAT12.
std::filesystem::path DamagedTypeTextOf(const std::filesystem::path& volume, const std::filesystem::path& dir) {
    const auto copy = dir / "text12.img";
    std::filesystem::copy_file(volume, copy, std::filesystem::copy_options::overwrite_existing);
    std::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(58);
    out.put('x');
    return copy;
}

TEST_F(FatTwelve, BothScansSayFat12IsNotSupported) {
    const auto volume = fattest::Image("fat12");
    const auto damaged = DamagedTypeTextOf(volume, dir.path());
    const struct {
        const char* what;
        std::string arguments;
    } runs[] = {
        {"quick", "--quick --list '" + (dir / "quick.txt").string() + "' '" + volume.string() + "'"},
        {"deep", "--deep --list '" + (dir / "deep.txt").string() + "' '" + volume.string() + "'"},
        {"deep, a disk's partition",
         "--deep --list '" + (dir / "disk.txt").string() + "' '" + DiskOf(volume, dir.path()).string() + "'"},
        {"quick, type text damaged", "--quick --list '" + (dir / "quick2.txt").string() + "' '" + damaged.string() + "'"},
        {"deep, type text damaged", "--deep --list '" + (dir / "deep2.txt").string() + "' '" + damaged.string() + "'"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        const auto run = testsupport::RunDriver(dir, r.arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find("FAT12 is not supported"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("found no volume"), std::string::npos) << run.err;
    }
}
