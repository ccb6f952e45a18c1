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

#include <fstream>
#include <utility>
#include <string>

#include "../Harness.h"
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
                                                         {"-device.png", "-device-open-focus.png"},
                                                         {"-device.png", "-device-scan-focus.png"},
                                                         {"-result.png", "-recover-focus.png"}};
    for (const auto& [before, focused] : grabs)
        EXPECT_GT(RingPixels(o + focused) - RingPixels(o + before), 100) << focused;
    // The list's box ticked every file the list showed; those were recovered, all of them, and the end
    // window says so.
    int ticked = 0;
    std::ifstream list(o + "-ticked.txt");
    for (std::string line; std::getline(list, line);) ticked += line.rfind("row\t", 0) == 0;
    ASSERT_GT(ticked, 0) << testsupport::ReadFile(o + "-ticked.txt");
    EXPECT_EQ(e2e::FilesUnder(recovered).size(), size_t(ticked));
    e2e::ExpectEndCounts(o, size_t(ticked));
}

}  // namespace
