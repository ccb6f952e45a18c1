// The user's road on a USB disk, through the real program and its windows: the wizard with every file
// type and the quick mode, the device page with the disk's volume, Scan to the end, the path tree's
// files, the root ticked and recovered into a folder chosen in the panel, the end window. Each disk is
// a fixture image listed through a kernel view of the test's own; what the windows show and what the
// recovery wrote are checked against The Sleuth Kit's listing and icat's sums.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    const char* name;     // the artifacts' prefix
    const char* image;    // the fixture image, tests/fixtures/<folder>/<image>.img.xz
    const char* folder;
    const char* flsL;     // `fls -r -p -l` of the volume, under tests/fixtures
    const char* icat;     // icat's sums, under tests/fixtures
    bool wholeDisk;       // the image is a disk with its partition already; else one is made with sfdisk
    u64 start;            // the partition's first sector
    u64 sectors;          // its length (0: the image's)
    bool fatNames;        // FAT's 8.3 names of deleted entries lose their first letter and case
};

// Names compared as both sides can show them: fls shows a deleted 8.3 entry's lost first letter as
// "_" and applies its lower-case flags; the scan shows "#" and the name as stored.
std::string Comparable(const Road& road, const std::string& path) {
    return road.fatNames ? fattest::Comparable(path) : path;
}

long long ModificationTime(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

// The script of the road: everything the user does, with the driver's dumps and grabs on the way.
std::string RoadScript(const fs::path& out, const fs::path& recovered, const std::string& name) {
    const std::string o = out.string() + "/" + name;
    return "# the wizard: every file type (the page opens with all chosen: the box takes them all off and\n"
           "# puts them all back), the quick mode\n"
           "wait-for shown main 60\n"
           "click type.all-types\n"
           "click type.all-types\n"
           "wait-for enabled type.next 30\n"
           "grab main " + o + "-type-page.png\n"
           "click type.deleted\n"
           "click type.next\n"
           "# the device page: the disk and its volume\n"
           "wait-for shown disk.outline 60\n"
           "dump disk.outline " + o + "-devices.txt\n"
           "click disk.row:1\n"
           "grab main " + o + "-device-page.png\n"
           "click disk.scan\n"
           "# the scan starts 0.3 s after the result window shows and reports as it goes (a short one\n"
           "# only at its end); the stop button goes when it ends\n"
           "wait NormalScranValue 60\n"
           "wait-for hidden result.stop 900\n"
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
    const fs::path image = fattest::Image(road.image, road.folder);
    fs::path disk = image;
    u64 sectors = road.sectors;
    if (!road.wholeDisk) {
        disk = dir / "disk.img";
        ASSERT_TRUE(e2e::MakeMbrDisk(disk, image, road.start, "7"));
        sectors = (fs::file_size(image) + 511) / 512;
    }
    // The volume's device number is one of the numbers kept for local use (240), so that no folder of
    // this machine (the recovery's destination) counts as lying on the scanned device.
    testsupport::UsbStick stick(dir / "kernel", disk,
                                testsupport::UsbStick::Partition{.start = road.start, .sectors = sectors, .major = 240, .minor = 17});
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
    std::multiset<std::string> want, shown;
    std::map<std::string, const e2e::ExpectedFile*> byPath;
    for (const e2e::ExpectedFile& f : expected) {
        want.insert(Comparable(road, "/" + f.path));
        byPath[Comparable(road, f.path)] = &f;
    }
    // The list's Path column names the file below the volume's folder ("/INSIDE/Docs/a.txt").
    for (const e2e::FileRow& row : e2e::ReadFileDump(o + "-files.txt")) {
        const std::string& path = row.columns.at("Path");
        const size_t below = path.find('/', 1);
        shown.insert(Comparable(road, below == std::string::npos ? path : path.substr(below)));
    }
    EXPECT_EQ(shown, want) << "each file once, under its folder";

    // Folders show only as the parents of listed files: the tree's rows below the volume's root are
    // exactly the folders above the expected files.
    std::set<std::string> folders, wantFolders;
    {
        std::ifstream tree(o + "-path-tree.txt");
        std::vector<std::string> parents;
        for (std::string line; std::getline(tree, line);) {
            const std::vector<std::string> f = e2e::Fields(line);
            if (f.size() < 4 || f[0] != "row") continue;
            const size_t depth = std::stoul(f[1]);
            parents.resize(depth);
            parents.push_back(f[3]);
            if (depth == 0) continue;
            std::string path;
            for (size_t i = 1; i < parents.size(); ++i) path += (i > 1 ? "/" : "") + parents[i];
            folders.insert(Comparable(road, path));
        }
    }
    for (const e2e::ExpectedFile& f : expected)
        for (fs::path up = fs::path(f.path).parent_path(); !up.empty(); up = up.parent_path())
            wantFolders.insert(Comparable(road, up.string()));
    EXPECT_EQ(folders, wantFolders);

    // The recovery: every published file once, with icat's bytes and its creation time.
    const auto files = e2e::FilesUnder(recovered);
    std::set<std::string> got;
    for (const auto& [relative, file] : files) {
        // Below the recovery's own folder and the volume's folder.
        fs::path below;
        size_t i = 0;
        for (const auto& part : fs::path(relative))
            if (i++ >= 2) below /= part;
        const std::string key = Comparable(road, below.string());
        got.insert(key);
        SCOPED_TRACE(below.string());
        const auto found = byPath.find(key);
        if (found == byPath.end()) continue;
        EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(file)), found->second->sha256);
        EXPECT_EQ(ModificationTime(file), found->second->created) << "the found creation time, to the second";
    }
    std::set<std::string> wantPaths;
    for (const auto& [key, f] : byPath) wantPaths.insert(key);
    EXPECT_EQ(got, wantPaths);

    // The end window: that many recovered, none failed or skipped.
    const std::vector<std::string> labels = e2e::ReadLabels(o + "-end.txt");
    const std::string counts = std::to_string(expected.size()) + " recovered, 0 failed, 0 skipped.";
    EXPECT_NE(std::find(labels.begin(), labels.end(), counts), labels.end()) << "end window labels:\n"
                                                                             << testsupport::ReadFile(o + "-end.txt");
}

INSTANTIATE_TEST_SUITE_P(Disks, UsbRoad,
                         ::testing::Values(Road{"fat16", "mbr-fat16", "fat", "fat/mbr-fat16.fls-l.txt", "fat/mbr-fat16.icat.txt",
                                                true, 2048, 36864, true},
                                           Road{"ntfs", "ntfs512", "ntfs", "ntfs/ntfs512.fls-l.txt", "ntfs/ntfs512.icat.txt",
                                                false, 2048, 0, false},
                                           Road{"exfat", "exfat-4k", "exfat", "exfat/exfat-4k.fls-l.txt",
                                                "exfat/exfat-4k.icat.txt", false, 2048, 0, false}),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
