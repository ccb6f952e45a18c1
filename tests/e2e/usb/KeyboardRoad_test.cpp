// The road of a user without a mouse, through the real program and its windows: Tab, Space, Return and
// Escape only (the panel that names the destination is answered by the script, as every road's is).
// The wizard's tiles, box and modes take the focus and Space; Return presses Next; on the device page
// Tab reaches "Open Disk Image..." and Scan, Space scans; in the result window Tab reaches the list's
// select-all box and Recover; the recovery's Escape asks whether to stop and Escape again says No; the
// end window's Return closes it. Each focused control shows its ring in the window grabs. The program
// runs on Qt's offscreen platform: on a display shared with other programs the keyboard's focus is
// theirs to take at any moment, which no user's keyboard road meets.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <fstream>
#include <utility>
#include <string>

#include "../Harness.h"
#include "engine/FATLib/FatTestSupport.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"
#include "ui/kit/Button.h"

namespace {

namespace fs = std::filesystem;

// Pixels of the focus ring's colour in a grab.
int RingPixels(const std::string& png) {
    const QImage image(QString::fromStdString(png));
    const QRgb ring = kit::FocusRingColor().rgb();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += (image.pixel(x, y) | 0xff000000u) == ring;
    return count;
}

TEST(KeyboardRoad, TabSpaceReturnAndEscapeAloneScanTickAndRecover) {
    testsupport::TempDir dir;
    const auto stick = e2e::PlugIn(e2e::kFat16Disk, dir.path());
    ASSERT_TRUE(stick);
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path recovered = dir / "recovered";
    fs::create_directories(recovered);
    const std::string o = (e2e::ArtifactDir() / "keyboard").string();
    testsupport::WriteFile(dir / "road.steps",
                           "wait-for shown main 60\n"
                           "grab main " + o + "-type.png\n"
                           "# the file-type page: every control is reached by Tab\n"
                           "tab-to type.all-types\n"
                           "tab-to type.complete\n"
                           "tab-to type.deleted\n"
                           "grab main " + o + "-type-focus.png\n"
                           "press space\n"
                           "tab-to type.next\n"
                           "press return\n"
                           "# the device page: the disk chosen, Tab to Open Disk Image and to Scan\n"
                           "wait-for focused disk.outline 60\n"
                           "dump disk.outline " + o + "-devices.txt\n"
                           "grab main " + o + "-device.png\n"
                           "tab-to disk.open-image\n"
                           "grab main " + o + "-device-open-focus.png\n"
                           "tab-to disk.scan\n"
                           "grab main " + o + "-device-scan-focus.png\n"
                           "press space\n"
                           "wait NormalScranValue 60\n"
                           "wait-for hidden result.stop 900\n"
                           "# the result: the list's files ticked by its box, then Recover\n"
                           "grab result " + o + "-result.png\n"
                           "tab-to result.select-all\n"
                           "press space\n"
                           "dump result.list " + o + "-ticked.txt\n"
                           "tab-to result.recover\n"
                           "grab result " + o + "-recover-focus.png\n"
                           "answer-panel \"" + recovered.string() + "\"\n"
                           "hold-reads\n"
                           "press space\n"
                           "wait-for shown recovery-progress 60\n"
                           "# Escape: Stop, which asks; Escape again: No, the recovery goes on\n"
                           "press escape\n"
                           "wait-for shown recovery-progress.no 30\n"
                           "grab recovery-progress " + o + "-stop-asked.png\n"
                           "press escape\n"
                           "wait-for shown recovery-progress.stop 30\n"
                           "grab recovery-progress " + o + "-progress.png\n"
                           "release-reads\n"
                           "wait-for shown recovery-end 1800\n"
                           "grab recovery-end " + o + "-end.png\n"
                           "dump recovery-end " + o + "-end.txt\n"
                           "press return\n"
                           "wait-for gone recovery-end 60\n"
                           "quit\n");
    const e2e::ProgramRun run = e2e::RunBrelvox(dir / "kernel", dir / "road.steps", dir.path(), "offscreen");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // Every focused control showed its ring: the grab with the focus on it has a ring's worth of the
    // ring's blue more than the same window's grab before.
    const std::pair<const char*, const char*> grabs[] = {{"-type.png", "-type-focus.png"},
                                                         {"-result.png", "-recover-focus.png"}};
    for (const auto& [before, focused] : grabs)
        EXPECT_GT(RingPixels(o + focused) - RingPixels(o + before), 100) << focused;
    // The device page opens with the focus on its list, brought there by the keyboard (Return on the
    // file-type page): the list shows its ring round its rows, which then moves to the buttons.
    EXPECT_GT(RingPixels(o + "-device.png"), 1000);
    for (const char* focused : {"-device-open-focus.png", "-device-scan-focus.png"})
        EXPECT_LT(RingPixels(o + focused), RingPixels(o + "-device.png")) << focused << ": the list's ring went";
    // The list's box ticked every file the list showed; those were recovered, all of them, and the end
    // window says so.
    int ticked = 0;
    std::ifstream list(o + "-ticked.txt");
    for (std::string line; std::getline(list, line);) ticked += line.rfind("row\t", 0) == 0;
    ASSERT_GT(ticked, 0) << testsupport::ReadFile(o + "-ticked.txt");
    EXPECT_EQ(e2e::FilesUnder(recovered).size(), size_t(ticked));
    e2e::ExpectEndCounts(o, size_t(ticked));
}

// The focused control's place in a tab-round's stop: "stop N NAME CLASS X Y W H".
struct Stop {
    int number = 0;
    std::string name, kind;
    QRect place;
};

std::vector<Stop> ReadStops(const std::string& file) {
    std::vector<Stop> stops;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = e2e::Fields(line);
        if (f.size() != 8 || f[0] != "stop") continue;
        stops.push_back({std::stoi(f[1]), f[2], f[3], QRect(std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7]))});
    }
    return stops;
}

// Pixels of the ring's colour within 4 pixels of place's edges, inside or out: a button's ring runs just
// outside its frame, a list's and the grid's just inside their rows.
int RingAround(const QImage& image, const QRect& place) {
    const QRect outer = place.adjusted(-4, -4, 4, 4).intersected(image.rect());
    const QRect inner = place.adjusted(4, 4, -4, -4);
    const QRgb ring = kit::FocusRingColor().rgb();
    int count = 0;
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x)
            if (!inner.contains(x, y)) count += (image.pixel(x, y) | 0xff000000u) == ring;
    return count;
}

// Every Tab stop of a page: the grab at that stop shows a ring round the focused control, at least its
// perimeter's worth of the ring's colour along its edges more than the grab of the next stop (the focus
// on another control) shows there. Measured against the next stop, what is drawn in the ring's blue
// whatever the focus (a chosen tile, a blue button) does not count.
void ExpectEveryStopShowsFocus(const std::string& prefix, size_t leastStops) {
    const std::vector<Stop> stops = ReadStops(prefix + ".txt");
    ASSERT_GE(stops.size(), leastStops) << testsupport::ReadFile(prefix + ".txt");
    std::vector<QImage> grabs;
    for (const Stop& stop : stops) {
        grabs.emplace_back(QString::fromStdString(prefix + "-" + std::to_string(stop.number) + ".png"));
        ASSERT_FALSE(grabs.back().isNull()) << stop.number;
    }
    for (size_t i = 0; i < stops.size(); ++i) {
        const Stop& stop = stops[i];
        SCOPED_TRACE(prefix + "-" + std::to_string(stop.number) + ".png: " + stop.name + " (" + stop.kind + ")");
        const QImage& next = grabs[(i + 1) % grabs.size()];
        EXPECT_GE(RingAround(grabs[i], stop.place) - RingAround(next, stop.place),
                  2 * (stop.place.width() + stop.place.height()) - 16);
    }
}

// The rows of a view's dump: depth, tick ("2" ticked, "0" not, "-" no box) and the columns.
struct DumpRow {
    int depth = 0;
    std::string tick;
    std::vector<std::string> columns;
};

std::vector<DumpRow> ReadRows(const std::string& file) {
    std::vector<DumpRow> rows;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = e2e::Fields(line);
        if (f.size() < 4 || f[0] != "row") continue;
        rows.push_back({std::stoi(f[1]), f[2], std::vector<std::string>(f.begin() + 3, f.end())});
    }
    return rows;
}

// The keyboard alone, every page: each Tab stop of the file-type page, the device page and the result
// window shows where the focus is; in the path tree Down then Return ticks the folder after the volume's
// root (every file under it), Up goes back to the root, and in its list Down then Return ticks the
// second file; the grid, chosen by the view switch's Right arrow, moves its selection by the arrows and Space previews the file;
// Recover by Tab and Space. The files recovered are those ticked, each with icat's bytes.
TEST(KeyboardRoad, EveryTabStopShowsFocusAndKeysAloneTickInTheTreeAndTheListMoveTheGridAndRecover) {
    testsupport::TempDir dir;
    const auto stick = e2e::PlugIn(e2e::kFat16Disk, dir.path());
    ASSERT_TRUE(stick);
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path recovered = dir / "recovered";
    fs::create_directories(recovered);
    const std::string o = (e2e::ArtifactDir() / "keys").string();
    // A user past the first two scans: the deep-scan hint no longer shows. On Qt's offscreen platform
    // a tool window that shows takes the activation (no desktop gives it to a window that takes no
    // focus), and the hint is made anew as the result window changes.
    fs::create_directories(dir / "home" / "Brelvox");
    testsupport::WriteFile(dir / "home" / "Brelvox" / "PrivateData.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                           "\t<key>IsFristTime</key>\n\t<string>2</string>\n</dict>\n</plist>\n");
    testsupport::WriteFile(dir / "road.steps",
                           "wait-for shown main 60\n"
                           "# the file-type page: every Tab stop, then the deleted mode and Next\n"
                           "tab-to type.all-types\n"
                           "tab-round main " + o + "-type\n"
                           "tab-to type.deleted\n"
                           "press space\n"
                           "tab-to type.next\n"
                           "press return\n"
                           "# the device page: every Tab stop, then Scan\n"
                           "wait-for focused disk.outline 60\n"
                           "tab-round main " + o + "-device\n"
                           "tab-to disk.scan\n"
                           "press space\n"
                           "wait NormalScranValue 60\n"
                           "wait-for hidden result.stop 900\n"
                           "# the result window: every Tab stop from the path tree\n"
                           "tab-to result.path-tree\n"
                           "tab-round result " + o + "-result\n"
                           "# the tree: the row after the root ticked by Return\n"
                           "tab-to result.path-tree\n"
                           "press down\n"
                           "press return\n"
                           "grab result " + o + "-tree-ticked.png\n"
                           "press up\n"
                           "# the root's list: its second file ticked by Return\n"
                           "tab-to result.list\n"
                           "press down\n"
                           "press return\n"
                           "grab result " + o + "-list-ticked.png\n"
                           "dump result.list " + o + "-list.txt\n"
                           "# the grid: the view switch's Right arrow chooses it, the arrows move its selection\n"
                           "tab-to result.list-view\n"
                           "press right\n"
                           "wait-for shown result.grid 30\n"
                           "tab-to result.grid\n"
                           "press right\n"
                           "press right\n"
                           "press left\n"
                           "press right\n"
                           "grab result " + o + "-grid.png\n"
                           "dump result.grid " + o + "-grid.txt\n"
                           "press space\n"
                           "wait-for shown preview 30\n"
                           "grab preview " + o + "-preview.png\n"
                           "dump preview " + o + "-preview.txt\n"
                           "# Space in the grid again closes it (the preview, when it has the keys, closes on its own\n"
                           "# Space as well)\n"
                           "key result.grid space\n"
                           "wait-for gone preview 30\n"
                           "dump result.path-tree " + o + "-tree.txt\n"
                           "# Recover, by Tab and Space\n"
                           "tab-to result.recover\n"
                           "answer-panel \"" + recovered.string() + "\"\n"
                           "press space\n"
                           "wait-for shown recovery-end 1800\n"
                           "dump recovery-end " + o + "-end.txt\n"
                           "press return\n"
                           "wait-for gone recovery-end 60\n"
                           "quit\n");
    const e2e::ProgramRun run = e2e::RunBrelvox(dir / "kernel", dir / "road.steps", dir.path(), "offscreen");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    ExpectEveryStopShowsFocus(o + "-type", 8);
    ExpectEveryStopShowsFocus(o + "-device", 3);
    ExpectEveryStopShowsFocus(o + "-result", 6);

    // The grid's selection: the second item, moved there by the arrows.
    std::vector<std::string> selected;
    std::ifstream grid(o + "-grid.txt");
    for (std::string line; std::getline(grid, line);)
        if (line.rfind("selected\t", 0) == 0) selected.push_back(line);
    ASSERT_EQ(selected.size(), 1u) << testsupport::ReadFile(o + "-grid.txt");
    const std::vector<std::string> chosen = e2e::Fields(selected[0]);
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[1], "1");
    // Space previewed that item's file.
    const std::vector<std::string> labels = e2e::ReadLabels(o + "-preview.txt");
    EXPECT_NE(std::find(labels.begin(), labels.end(), chosen[2]), labels.end()) << testsupport::ReadFile(o + "-preview.txt");

    // What was ticked: in the tree the folder row after the root, in the root's list its first file.
    const e2e::Comparer comparable = [](const std::string& path) { return fattest::Comparable(path); };
    const std::vector<DumpRow> tree = ReadRows(o + "-tree.txt");
    ASSERT_GE(tree.size(), 2u);
    ASSERT_EQ(tree[1].depth, 1);
    EXPECT_EQ(tree[1].tick, "2") << "Return ticked the tree's row";
    const std::string folder = tree[1].columns.at(0);
    // Tab into the list makes its first row the current one, Down the second: Return ticked that file.
    const std::vector<DumpRow> list = ReadRows(o + "-list.txt");
    ASSERT_GE(list.size(), 2u);
    ASSERT_GE(list[1].columns.size(), 2u);
    const std::string file = list[1].columns.at(1);
    std::vector<e2e::ExpectedFile> ticked;
    for (const e2e::ExpectedFile& f : e2e::QuickScanFiles("fat/mbr-fat16.fls-l.txt", "fat/mbr-fat16.icat.txt")) {
        const std::string path = comparable(f.path);
        if (path.rfind(comparable(folder) + "/", 0) == 0 || path == comparable(file)) ticked.push_back(f);
    }
    ASSERT_GE(ticked.size(), 2u) << folder << " and " << file;
    e2e::ExpectRecovered(recovered, ticked, comparable);
    e2e::ExpectEndCounts(o, ticked.size());
}

}  // namespace
