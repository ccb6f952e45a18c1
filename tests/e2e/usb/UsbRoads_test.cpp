// The user's road on a USB disk, through the real program and its windows: the wizard with every file
// type and the quick mode, the device page with the disk's volume, Scan to the end, the path tree's
// files, the root ticked and recovered into a folder chosen in the panel, the end window. Each disk is
// a fixture image listed through a kernel view of the test's own; what the windows show and what the
// recovery wrote are checked against The Sleuth Kit's listing and icat's sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "../Harness.h"
#include "engine/FATLib/FatTestSupport.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"

namespace {

namespace fs = std::filesystem;

struct Road {
    const char* name;  // the artifacts' prefix
    e2e::UsbDisk disk;
    const char* flsL;  // `fls -r -p -l` of the volume, under tests/fixtures
    const char* icat;  // icat's sums, under tests/fixtures
    bool fatNames;     // FAT's 8.3 names of deleted entries lose their first letter and case
    // A deleted file whose clusters a later file took: listed, but skipped by the recovery (its bytes
    // are that file's); null when there is none.
    const char* held = nullptr;
};

// Names compared as both sides can show them: fls shows a deleted 8.3 entry's lost first letter as
// "_" and applies its lower-case flags; the scan shows "#" and the name as stored.
e2e::Comparer ComparerOf(const Road& road) {
    if (road.fatNames) return [](const std::string& path) { return fattest::Comparable(path); };
    return [](const std::string& path) { return path; };
}

// The script of the road: everything the user does, with the driver's dumps and grabs on the way.
std::string RoadScript(const fs::path& out, const fs::path& recovered, const std::string& name) {
    const std::string o = out.string() + "/" + name;
    return e2e::QuickScanSteps(o) +
           "grab result " + o + "-result.png\n"
           "dump result.path-tree " + o + "-path-tree.txt\n"
           "dump-files result.path-tree result.list " + o + "-files.txt\n"
           "click result.path-tick:0\n"
           "dump result.path-tree " + o + "-ticked.txt\n"
           "grab result " + o + "-ticked.png\n" +
           e2e::RecoverAndEndSteps(recovered, o);
}

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class UsbRoad : public ::testing::TestWithParam<Road> {};

TEST_P(UsbRoad, QuickScanListsTheDeletedFilesAndRecoversTheirBytesAndTimes) {
    E2E_NEEDS_DISPLAY();
    const Road& road = GetParam();
    testsupport::TempDir dir;
    const auto stick = e2e::PlugIn(road.disk, dir.path());
    ASSERT_TRUE(stick);
    const fs::path out = e2e::ArtifactDir();
    const fs::path recovered = dir / "recovered";
    fs::create_directories(recovered);
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path script = dir / "road.steps";
    testsupport::WriteFile(script, RoadScript(out, recovered, road.name));

    const e2e::ProgramRun run = e2e::RunBrelvox(dir / "kernel", script, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string o = (out / road.name).string();

    // The device page listed the stick and its one volume.
    std::ifstream devices(o + "-devices.txt");
    int deviceRows = 0;
    for (std::string line; std::getline(devices, line);) deviceRows += line.rfind("row\t", 0) == 0;
    EXPECT_EQ(deviceRows, 2) << "the disk and its volume";

    // The path tree shows exactly what the listing rules make of fls's listing.
    const std::vector<e2e::ExpectedFile> expected = e2e::QuickScanFiles(road.flsL, road.icat);
    ASSERT_FALSE(expected.empty());
    const e2e::Comparer comparable = ComparerOf(road);
    std::multiset<std::string> want;
    for (const e2e::ExpectedFile& f : expected) want.insert(comparable("/" + f.path));
    EXPECT_EQ(e2e::ShownFiles(o + "-files.txt", comparable), want) << "each file once, under its folder";

    // Folders show only as the parents of listed files: the tree's rows below the volume's root are
    // exactly the folders above the expected files.
    EXPECT_EQ(e2e::TreeFolders(o + "-path-tree.txt", comparable), e2e::FoldersAbove(expected, comparable));

    // The recovery: every published file once, with icat's bytes and its creation time, but the one whose
    // clusters a later file took; the end window: that many recovered, none failed, that one skipped.
    std::vector<e2e::ExpectedFile> copied;
    for (const e2e::ExpectedFile& f : expected)
        if (road.held == nullptr || f.path != road.held) copied.push_back(f);
    EXPECT_EQ(expected.size() - copied.size(), road.held ? 1u : 0u);
    e2e::ExpectRecovered(recovered, copied, comparable);
    e2e::ExpectEndCounts(o, copied.size(), expected.size() - copied.size());
}

INSTANTIATE_TEST_SUITE_P(Disks, UsbRoad,
                         ::testing::Values(Road{"fat16", e2e::kFat16Disk, "fat/mbr-fat16.fls-l.txt",
                                                "fat/mbr-fat16.icat.txt", true},
                                           Road{"ntfs", e2e::kNtfsDisk, "ntfs/ntfs512.fls-l.txt",
                                                "ntfs/ntfs512.icat.txt", false},
                                           Road{"exfat", {"exfat-4k", "exfat", false, 2048, 0}, "exfat/exfat-4k.fls-l.txt",
                                                "exfat/exfat-4k.icat.txt", false, "Docs/Nested/Deeper/reused old.txt"}),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
