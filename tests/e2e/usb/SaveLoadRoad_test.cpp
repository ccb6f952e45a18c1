// The save-and-load road on the NTFS stick, through the real program and its windows: a quick scan,
// its trees written down and its files recovered; the menu's quit, which asks first while the result
// is unsaved (the first answer keeps the program, the second saves through the save panel, after which
// it quits); the program started again with the same settings, the saved result imported from the
// main window: the same trees, and a second recovery with the same bytes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../Harness.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// What each tree shows, written to out + "-path-tree.txt" and out + "-type-tree.txt", then the path
// tree's root ticked and recovered into folder.
std::string TreesAndRecoverySteps(const std::string& out, const fs::path& folder) {
    return "dump result.path-tree " + out + "-path-tree.txt\n"
           "click result.type-tab\n"
           "dump result.type-tree " + out + "-type-tree.txt\n"
           "click result.path-tab\n"
           "click result.path-root-tick:0\n"
           "answer-panel \"" + folder.string() + "\"\n"
           "click result.recover\n"
           "wait-for shown recovery-end 1800\n"
           "dump recovery-end " + out + "-end.txt\n"
           "click recovery-end.ok\n"
           "wait-for gone recovery-end 60\n";
}

// Every file under folder by its path below the recovery's folder and the volume's, with its bytes.
std::map<std::string, std::string> RecoveredBytes(const fs::path& folder) {
    std::map<std::string, std::string> bytes;
    for (const auto& [relative, file] : e2e::FilesUnder(folder)) {
        fs::path below;
        size_t i = 0;
        for (const auto& part : fs::path(relative))
            if (i++ >= 2) below /= part;
        bytes[below.string()] = testsupport::ReadFile(file);
    }
    return bytes;
}

size_t AlertsAnswered(const std::string& output, const std::string& text) {
    size_t count = 0;
    for (size_t at = output.find("alert \"" + text + "\" answered"); at != std::string::npos;
         at = output.find("alert \"" + text + "\" answered", at + 1))
        ++count;
    return count;
}

TEST(SaveLoadRoad, AResultSavedAtTheGuardedQuitAndImportedAfterARestartShowsTheSameTreesAndRecoversTheSameBytes) {
    E2E_NEEDS_DISPLAY();
    testsupport::TempDir dir;
    const auto stick = e2e::PlugIn(e2e::kNtfsDisk, dir.path());
    ASSERT_TRUE(stick);
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path first = dir / "recovered-first", second = dir / "recovered-second";
    fs::create_directories(first);
    fs::create_directories(second);
    const fs::path saved = dir / "saved" / "ntfs stick.Brelvox";
    fs::create_directories(saved.parent_path());
    const std::string o = (e2e::ArtifactDir() / "saveload").string();

    // The first run: scan, trees, recovery; quit asks, is turned down, asks again and saves.
    testsupport::WriteFile(dir / "scan.steps", e2e::QuickScanSteps(o + "-scan") +
                                                   TreesAndRecoverySteps(o + "-scan", first) +
                                                   "# the guarded quit: \"cancel\" keeps the unsaved result\n"
                                                   "answer-alert 0\n"
                                                   "menu exit\n"
                                                   "wait-for shown result 30\n"
                                                   "grab result " + o + "-before-quit.png\n"
                                                   "# asked again: \"save\" writes it through the save panel, then the program quits\n"
                                                   "answer-alert 1\n"
                                                   "answer-panel \"" + saved.string() + "\"\n"
                                                   "menu exit\n"
                                                   "wait-for gone result 600\n");
    const e2e::ProgramRun scan = e2e::RunBrelvox(dir / "kernel", dir / "scan.steps", dir.path());
    ASSERT_EQ(scan.exitCode, 0) << scan.output;
    EXPECT_EQ(AlertsAnswered(scan.output, "Save the scan result?"), 2u) << scan.output;
    ASSERT_TRUE(fs::is_regular_file(saved)) << scan.output;
    EXPECT_GT(fs::file_size(saved), 0u);

    // The second run, with the same settings folder: the saved result imported from the main window.
    testsupport::WriteFile(dir / "load.steps", "wait-for shown main 60\n"
                                               "answer-panel \"" + saved.string() + "\"\n"
                                               "click main.import\n"
                                               "wait NormalScranValue 300\n"
                                               "wait-for shown result 300\n"
                                               "grab result " + o + "-imported.png\n" +
                                               TreesAndRecoverySteps(o + "-load", second) +
                                               "quit\n");
    const e2e::ProgramRun load = e2e::RunBrelvox(dir / "kernel", dir / "load.steps", dir.path());
    ASSERT_EQ(load.exitCode, 0) << load.output;

    // The same trees, row for row: each folder's subfolders in the order the scan showed them.
    const std::string typesBefore = testsupport::ReadFile(o + "-scan-type-tree.txt");
    EXPECT_NE(typesBefore.find("row\t"), std::string::npos) << "the scan's type tree has rows";
    EXPECT_EQ(testsupport::ReadFile(o + "-load-type-tree.txt"), typesBefore);
    const std::string pathsBefore = testsupport::ReadFile(o + "-scan-path-tree.txt");
    EXPECT_NE(pathsBefore.find("row\t1\t"), std::string::npos) << "the scan's path tree has folders";
    EXPECT_EQ(testsupport::ReadFile(o + "-load-path-tree.txt"), pathsBefore);

    // Both recoveries wrote every file the listing rules give, with icat's bytes and times; the
    // second the same files with the same bytes as the first.
    const std::vector<e2e::ExpectedFile> expected = e2e::QuickScanFiles("ntfs/ntfs512.fls-l.txt", "ntfs/ntfs512.icat.txt");
    ASSERT_FALSE(expected.empty());
    const e2e::Comparer same = [](const std::string& path) { return path; };
    {
        SCOPED_TRACE("the scanned result");
        e2e::ExpectRecovered(first, expected, same);
        e2e::ExpectEndCounts(o + "-scan", expected.size());
    }
    {
        SCOPED_TRACE("the imported result");
        e2e::ExpectRecovered(second, expected, same);
        e2e::ExpectEndCounts(o + "-load", expected.size());
    }
    const std::map<std::string, std::string> firstBytes = RecoveredBytes(first), secondBytes = RecoveredBytes(second);
    EXPECT_EQ(secondBytes.size(), firstBytes.size());
    for (const auto& [path, bytes] : firstBytes) {
        const auto again = secondBytes.find(path);
        ASSERT_NE(again, secondBytes.end()) << path << " was not recovered again";
        EXPECT_TRUE(again->second == bytes) << path << ": other bytes the second time";
    }
}

}  // namespace
