// brelvox-scan over a volume formatted for 4096-byte sectors (4 KiB file records), end to end: read as
// an image file (512-byte sectors) and through a loop device of 4096-byte sectors, quick and deep. Every
// file fls lists comes out under its own path with icat's bytes (none among the lost files), and the
// deep scan names one volume with the boot sector's size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/NTFSSearch/NtfsTestSupport.h"
#include "support/DriverListing.h"
#include "support/Fixtures.h"
#include "support/LoopDevice.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace {

const std::string k4kDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

class Ntfs4kSectors : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(k4kDriver)) GTEST_SKIP() << k4kDriver << " is not built";
    }
    // Scans source (mode --quick or --deep), copies everything out, and compares with fls and icat.
    void Check(const std::string& source, const std::string& mode);
    testsupport::TempDir dir;
};

void Ntfs4kSectors::Check(const std::string& source, const std::string& mode) {
    SCOPED_TRACE(source + " " + mode);
    const auto out = dir / ("recovered" + mode);
    const auto list = dir / ("list" + mode + ".txt");
    std::string text;
    ASSERT_EQ(testsupport::RunCommand(k4kDriver + " " + mode + " --list '" + list.string() + "'" + (mode == "--deep" ? " --partitions -" : "") + " --recover '" +
                                          out.string() + "' '" + source + "' 2>" + (dir / "err.txt").string(),
                                      &text),
              0)
        << testsupport::ReadFile(dir / "err.txt");
    const auto sums = ntfstest::IcatSums("n4k", "ntfs-4kn");
    const auto listed = testsupport::ReadListedLines(list, "35");
    // The quick scan lists the deleted files (with the folders above them), the deep scan every file.
    const bool deep = mode == "--deep";
    std::set<std::string> expected;
    size_t deleted = 0;
    for (const auto& e : ntfstest::FlsListing("n4k", "ntfs-4kn")) {
        if (e.directory || !sums.count(e.path) || (!deep && !e.deleted)) continue;
        deleted += e.deleted;
        expected.insert(e.path);
        for (size_t slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1))
            expected.insert(e.path.substr(0, slash));
    }
    ASSERT_EQ(deleted, 3u);
    std::set<std::string> got;
    for (const auto& [path, line] : listed) {
        got.insert(path);
        if (line.directory) continue;
        ASSERT_TRUE(sums.count(path)) << path;
        EXPECT_EQ(line.size, sums.at(path).size) << path;
    }
    EXPECT_EQ(got, expected);
    std::filesystem::path root;
    for (const auto& entry : std::filesystem::directory_iterator(out)) root = entry.path();
    size_t copied = 0;
    for (const std::string& path : expected) {
        if (!sums.count(path)) continue;  // a folder
        SCOPED_TRACE(path);
        ASSERT_TRUE(std::filesystem::exists(root / path));
        EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(root / path)), sums.at(path).sha256);
        ++copied;
    }
    EXPECT_NE(text.find("copied " + std::to_string(copied) + ", failed 0"), std::string::npos) << text;
    if (!deep) return;
    // One volume, at 0: the boot sector's 16383 sectors of 4096 bytes, in the source's sectors, with
    // 4 KiB clusters.
    std::vector<std::vector<std::string>> volumes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
        if (f.size() == 9 && f[0] == "35") volumes.push_back(f);
    }
    ASSERT_EQ(volumes.size(), 1u) << text;
    const u32 sector = u32(std::stoul(volumes[0][7]));
    ASSERT_TRUE(sector == 512 || sector == 4096) << sector;
    EXPECT_EQ(volumes[0][3], "0");
    EXPECT_EQ(std::stoll(volumes[0][5]), 16383 * 4096 / i64(sector));
    EXPECT_EQ(std::stoll(volumes[0][6]), 4096 / i64(sector));
}

TEST_F(Ntfs4kSectors, TheImageFileQuickAndDeep) {
    const auto image = ntfstest::Image("n4k", "ntfs-4kn");
    Check(image.string(), "--quick");
    Check(image.string(), "--deep");
}

// Its boot sector zeroed: the quick scan reads the volume through the backup in its last 4096-byte
// sector (the image's sector 8 before its end).
TEST_F(Ntfs4kSectors, TheImageFileWithItsBootSectorZeroedQuick) {
    const auto image = dir / "zeroed.img";
    std::filesystem::copy_file(ntfstest::Image("n4k", "ntfs-4kn"), image);
    {
        std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(4096, '\0');
        out.write(zeros.data(), std::streamsize(zeros.size()));
    }
    Check(image.string(), "--quick");
}

TEST_F(Ntfs4kSectors, ALoopDeviceOf4096ByteSectorsQuickAndDeep) {
    testsupport::LoopDevice loop(ntfstest::Image("n4k", "ntfs-4kn"), 4096, true);
    if (loop.Device().empty()) GTEST_SKIP() << "no loop device with 4096-byte sectors here (needs root and losetup)";
    Check(loop.Device(), "--quick");
    Check(loop.Device(), "--deep");
}

}  // namespace
