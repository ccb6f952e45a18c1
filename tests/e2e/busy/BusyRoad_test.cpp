// Scanning, searching and browsing at once, through the real program (the test command also runs this
// suite with the ThreadSanitizer build's program, where a data race ends the program with a report): a
// deep scan of a large USB disk is paused and searched, continued while the search runs and the tabs
// are switched, and searched again at its end; what the trees then show is browsed folder by folder.
// The windows are drawn offscreen: the road is about the program's threads, not the display's.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../Harness.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"

namespace {

namespace fs = std::filesystem;

std::string TabSwitches() {
    return "click result.type-tab\n"
           "click result.created-tab\n"
           "click result.modified-tab\n"
           "click result.path-tab\n";
}

TEST(BusyRoad, ADeepScanIsSearchedWhileItRunsAndItsTabsAreSwitchedAndBrowsed) {
    testsupport::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    // The FAT16 stick grown to 32 GiB of zeros (sparse): its deep scan runs long enough after its first
    // report for the pause, the search and the tabs to meet it running.
    testsupport::UsbStick stick(dir / "kernel", fattest::Image("mbr-fat16", "fat"),
                                testsupport::UsbStick::Partition{.start = 2048, .sectors = 36864, .major = 240, .minor = 17},
                                std::uint64_t(32) << 30);
    const std::string o = (e2e::ArtifactDir() / "busy").string();
    testsupport::WriteFile(dir / "road.steps",
                           "wait-for shown main 120\n"
                           "click type.complete\n"
                           "click type.next\n"
                           "wait-for shown disk.outline 120\n"
                           "click disk.row:0\n"
                           "click disk.scan\n"
                           "wait NormalScranValue 1800\n"
                           "# paused: the search field takes a search\n"
                           "click result.pause\n"
                           "wait-for enabled result.search 600\n"
                           "type result.search one\n"
                           "wait DoSearchFinished 600\n" +
                               TabSwitches() +
                               "# continued: the scan adds nodes while the search for everything runs and the\n"
                               "# tabs change\n"
                               "click result.continue\n" +
                               TabSwitches() + TabSwitches() +
                               "grab result " + o + "-scanning.png\n"
                               "# at the scan's end, searched again\n"
                               "wait-for hidden result.stop 1800\n"
                               "type result.search one\n"
                               "wait DoSearchFinished 600\n" +
                               TabSwitches() +
                               "grab result " + o + "-found.png\n"
                               "dump-files result.type-tree result.list " + o + "-types.txt\n"
                               "click result.path-tab\n"
                               "dump-files result.path-tree result.list " + o + "-files.txt\n"
                               "quit\n");
    const e2e::ProgramRun run = e2e::RunBrelvox(dir / "kernel", dir / "road.steps", dir.path(), "offscreen");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("ThreadSanitizer"), std::string::npos) << run.output;

    // The volume's files whose names hold "one", found by the deep scan's FAT search, and nothing else.
    std::set<std::string> names;
    for (const e2e::FileRow& row : e2e::ReadFileDump(o + "-files.txt")) names.insert(row.columns.at("Name"));
    EXPECT_TRUE(names.count("gone away.txt")) << testsupport::ReadFile(o + "-files.txt");
    EXPECT_TRUE(names.count("inside one.txt")) << testsupport::ReadFile(o + "-files.txt");
    for (const std::string& name : names) EXPECT_NE(fattest::Comparable(name).find("one"), std::string::npos) << name;
    EXPECT_FALSE(e2e::ReadFileDump(o + "-types.txt").empty());
}

}  // namespace
