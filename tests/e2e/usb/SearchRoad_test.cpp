// The search road on a USB disk, through the real program and its windows: a quick scan of the FAT16
// stick, a part of a long name typed into the search field, the hits ticked (the root's tick box ticks
// what the search shows) and recovered into a folder chosen in the panel. Exactly the files whose names
// hold the text come out, with icat's bytes, and the end window counts them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../Harness.h"
#include "engine/FATLib/FatTestSupport.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(SearchRoad, APartOfALongNameFindsItsFilesAndOnlyTheTickedHitsAreRecovered) {
    E2E_NEEDS_DISPLAY();
    testsupport::TempDir dir;
    const auto stick = e2e::PlugIn(e2e::kFat16Disk, dir.path());
    ASSERT_TRUE(stick);
    const fs::path recovered = dir / "recovered";
    fs::create_directories(recovered);
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    const std::string o = (e2e::ArtifactDir() / "search").string();
    // "one" is inside "gone away.txt" and "inside one.txt", in two folders; no folder's name holds it.
    const std::string text = "one";
    testsupport::WriteFile(dir / "road.steps", e2e::QuickScanSteps(o) +
                                                   "dump-files result.path-tree result.list " + o + "-all-files.txt\n"
                                                   "type result.search " + text + "\n"
                                                   "wait DoSearchFinished 120\n"
                                                   "grab result " + o + "-found.png\n"
                                                   "dump result.path-tree " + o + "-path-tree.txt\n"
                                                   "dump-files result.path-tree result.list " + o + "-files.txt\n"
                                                   "click result.path-root-tick:0\n"
                                                   "dump result.path-tree " + o + "-ticked.txt\n" +
                                                   e2e::RecoverAndEndSteps(recovered, o));
    const e2e::ProgramRun run = e2e::RunBrelvox(dir / "kernel", dir / "road.steps", dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const e2e::Comparer comparable = [](const std::string& path) { return fattest::Comparable(path); };
    const std::vector<e2e::ExpectedFile> all = e2e::QuickScanFiles("fat/mbr-fat16.fls-l.txt", "fat/mbr-fat16.icat.txt");
    std::vector<e2e::ExpectedFile> hits;
    for (const e2e::ExpectedFile& f : all)
        if (e2e::Lower(fs::path(f.path).filename().string()).find(text) != std::string::npos) hits.push_back(f);
    ASSERT_GE(hits.size(), 2u);
    ASSERT_LT(hits.size(), all.size()) << "the search must leave files out";

    // Before the search the tree listed every file; after it, only the hits, under their folders.
    std::multiset<std::string> everyFile, found;
    for (const e2e::ExpectedFile& f : all) everyFile.insert(comparable("/" + f.path));
    for (const e2e::ExpectedFile& f : hits) found.insert(comparable("/" + f.path));
    EXPECT_EQ(e2e::ShownFiles(o + "-all-files.txt", comparable), everyFile);
    EXPECT_EQ(e2e::ShownFiles(o + "-files.txt", comparable), found);
    EXPECT_EQ(e2e::TreeFolders(o + "-path-tree.txt", comparable), e2e::FoldersAbove(hits, comparable));

    // Only the hits come out, with their bytes and times; the end window counts them.
    e2e::ExpectRecovered(recovered, hits, comparable);
    e2e::ExpectEndCounts(o, hits.size());
}

}  // namespace
