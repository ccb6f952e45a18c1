// The result window over the real operations layer, in process, on NTFS sticks of
// tests/fixtures/ntfs-damage and a FAT one: a quick scan that finds no master file table, one of a FAT
// volume whose tables are damaged, and one whose stick shrinks while it runs (its node cut while a read is
// held), end with an alert on the window that says which.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "FatStick.h"
#include "support/DiskReadHook.h"
#include "support/Fixtures.h"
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

// fat16.img (16 MiB, 4 reserved sectors, two tables of 32 sectors) with the first bytes of both tables
// zeroed: the boot sector is whole, but neither table begins with a table's header.
fs::path FatTablesDamaged(const fs::path& dir) {
    const fs::path clean = testsupport::UnpackXzShared(testsupport::FixturePath("fat/fat16.img.xz"));
    const fs::path target = dir / "fat16.img";
    const std::string zeros(4, '\0');
    testsupport::ApplyPatches(clean, {{"fat16.img", 4 * 512, zeros}, {"fat16.img", 36 * 512, zeros}}, target);
    return target;
}

// The window on the stick's volume (the bare volume as its one partition), a quick scan started as the
// wizard does.
struct QuickScan {
    // On table.img with one case of damage.tsv.
    QuickScan(const std::string& damage, bool hold) : image(TableImage(made.path(), damage)), t(image, 0, kVolumeSectors) {
        Start(hold);
    }
    // On a volume image made elsewhere.
    struct Volume {
        fs::path path;
    };
    // scanType: 1 quick, 2 deep (the wizard's numbers).
    QuickScan(const Volume& volume, bool hold, u64 sectors = kVolumeSectors, int scanType = 1)
        : image(volume.path), t(image, 0, sectors) {
        Start(hold, scanType);
    }
    void Start(bool hold, int scanType = 1) {
        IUIController& controller = t.side.Controller();
        controller.initFileType();
        controller.SetRecoveryType(127);
        if (hold) reads.HoldReads(200ms);
        if (t.volume() == nullptr) return;
        window.startScan({t.rows[0]->children()->front(), t.rows[0]->diskPath(), scanType, 0});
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

// A FAT volume whose tables are damaged: the quick scan cannot read it, and the window says so.
TEST(ScanFailureBridge, AQuickScanOfAFatVolumeWithDamagedTablesSaysSo) {
    testsupport::TempDir dir;
    scanfailure::QuickScan s(scanfailure::QuickScan::Volume{scanfailure::FatTablesDamaged(dir.path())}, false);
    ASSERT_NE(s.t.volume(), nullptr);
    ASSERT_TRUE(s.t.side.RunUntilScanEnds());
    ASSERT_TRUE(s.UntilAlert());
    ASSERT_EQ(s.responder.alertsAsked.size(), 1u);
    EXPECT_EQ(s.responder.alertDetails[0], kit::localizedString("SCAN_FAT_VOLUME_DAMAGED"));
}

// An 8 MiB FAT12 volume made by mkfs.fat -F 12: FAT12 is not read, and the window says so after a quick
// and after a deep scan, rather than showing an empty result as if the volume held nothing.
TEST(ScanFailureBridge, AScanOfAFat12VolumeSaysFat12IsNotSupported) {
    testsupport::TempDir dir;
    const std::filesystem::path image = dir.path() / "fat12.img";
    ASSERT_EQ(testsupport::RunCommand("mkfs.fat -C -F 12 -s 4 -n CARD -i 1234ABCD --invariant '" + image.string() +
                                      "' 8192 >/dev/null"),
              0);
    for (const int scanType : {1, 2}) {
        SCOPED_TRACE(scanType == 1 ? "quick" : "deep");
        scanfailure::QuickScan s(scanfailure::QuickScan::Volume{image}, false, 16384, scanType);
        ASSERT_NE(s.t.volume(), nullptr);
        ASSERT_TRUE(s.t.side.RunUntilScanEnds());
        ASSERT_TRUE(s.UntilAlert());
        ASSERT_EQ(s.responder.alertsAsked.size(), 1u);
        EXPECT_EQ(s.responder.alertDetails[0], kit::localizedString("SCAN_FAT12_NOT_SUPPORTED"));
        EXPECT_TRUE(s.responder.alertDetails[0].contains("FAT12 is not supported"));
    }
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
