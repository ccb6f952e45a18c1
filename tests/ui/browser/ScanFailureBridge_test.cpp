// The result window over the real operations layer, in process, on NTFS sticks of
// tests/fixtures/ntfs-damage: a quick scan that finds no master file table, and one whose stick shrinks
// while it runs (its node cut while a read is held), end with an alert on the window that says which.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "FatStick.h"
#include "support/DiskReadHook.h"
#include "support/HostileTable.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/kit/Localized.h"
#include "uisupport/UiTest.h"

namespace {
namespace scanfailure {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr u64 kVolumeSectors = 32768;  // table.img: 16 MiB

// table.img with the patches of one case of damage.tsv ("" for none), in dir.
fs::path TableImage(const fs::path& dir, const std::string& damage) {
    const fs::path clean = testsupport::UnpackXzShared(testsupport::FixturePath("ntfs-damage/table.img.xz"));
    const fs::path target = dir / "table.img";
    std::vector<testsupport::BytePatch> patches;
    for (const auto& c : testsupport::ReadHostileTable(testsupport::FixturePath("ntfs-damage/damage.tsv")))
        if (c.name == damage) patches = c.patches;
    EXPECT_TRUE(damage.empty() || !patches.empty()) << damage;
    testsupport::ApplyPatches(clean, patches, target);
    return target;
}

// The window on the stick's volume (the bare volume as its one partition), a quick scan started as the
// wizard does.
struct QuickScan {
    explicit QuickScan(const std::string& damage, bool hold)
        : image(TableImage(made.path(), damage)), t(image, 0, kVolumeSectors) {
        IUIController& controller = t.side.Controller();
        controller.initFileType();
        controller.SetRecoveryType(127);
        if (hold) reads.HoldReads(200ms);
        window.startScan({t.rows[0]->children()->front(), t.rows[0]->diskPath(), 1, 0});
    }
    // Runs until the window has asked one alert.
    bool UntilAlert() {
        return t.side.RunUntil([&] { return !responder.alertsAsked.empty(); });
    }

    testsupport::TempDir made;
    fs::path image;
    browsertest::Stick t;
    testsupport::DiskReadHook reads{t.dir / "kernel", *t.side.Clock()};
    uitest::ScriptedResponder responder;
    KXDeletailWindowController window;
};

}  // namespace scanfailure
}  // namespace

// The boot sector places the table on zeros and its mirror's record is damaged: the quick scan finds
// no table, and the window says so over its (empty) result.
TEST(ScanFailureBridge, AQuickScanThatFindsNoMasterFileTableSaysSo) {
    scanfailure::QuickScan s("table-location-holds-no-record", false);
    ASSERT_NE(s.t.volume(), nullptr);
    ASSERT_TRUE(s.t.side.RunUntilScanEnds());
    ASSERT_TRUE(s.UntilAlert());
    ASSERT_EQ(s.responder.alertsAsked.size(), 1u);
    EXPECT_EQ(s.responder.alertsAsked[0], kit::localizedString("SCAN_ENDED_EARLY_TITLE"));
    EXPECT_EQ(s.responder.alertDetails[0], kit::localizedString("SCAN_NO_MASTER_FILE_TABLE"));
}

// The stick's node is cut to 256 KiB while the scan's first read is held: the scan ends and the window
// says the stick shrank.
TEST(ScanFailureBridge, AStickThatShrinksDuringTheScanSaysSo) {
    scanfailure::QuickScan s("", true);
    ASSERT_NE(s.t.volume(), nullptr);
    ASSERT_TRUE(s.t.side.RunUntil([&] { return s.reads.HeldNow() > 0; }));
    std::filesystem::resize_file(s.t.dir / "kernel" / "dev" / "sdb1", 256 * 1024);
    s.reads.StopHolding();
    ASSERT_TRUE(s.t.side.RunUntilScanEnds());
    ASSERT_TRUE(s.UntilAlert());
    ASSERT_EQ(s.responder.alertsAsked.size(), 1u);
    EXPECT_EQ(s.responder.alertDetails[0], kit::localizedString("SCAN_SOURCE_CHANGED_SIZE"));
}
