// The program's two windows joined, through the real operations layer (in-process, the fake window
// side beside real windows): the wizard's Start on the FAT16 stick's volume opens the result browser's
// window, which scans and ends with the fixture's deleted files that hold data; and pulling the stick
// while that window scans stops the scan.
#include <gtest/gtest.h>

#include "bridge/Device/USBNotifier.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/FATLib/FatTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "program/NamedWidgets.h"
#include "support/DiskReadHook.h"
#include "support/FakeWindowSide.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"
#include "ui/app/CompositionRoot.h"
#include "ui/app/ResultWindowAdapter.h"
#include "ui/browser/CommOutlineView.h"
#include "ui/controls/TCImageButton.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Window.h"
#include "ui/shell/FatListing.h"
#include "ui/shell/KXCustomOutlineView.h"
#include "ui/shell/WizardTestSupport.h"
#include "uisupport/RealWindows.h"

namespace {

using brelvox::foundation::NotificationCenter;
using testsupport::FakeWindowSide;
namespace notify = ui_notification;

// The wizard opened on the stick, its volume chosen and Start clicked; the result window it made.
struct Started {
    explicit Started(bool pullWhileScanning) {
        shell::SetResultWindowFactory(nullptr);
        app::InstallWizardWindows();
        main = std::make_unique<shell::KXRootWindowController>();
        main->showWindow();
        EXPECT_TRUE(uitest::ShowAndActivate(main->window()));
        QTest::mouseClick(main->selectTypeVC()->nextButton, Qt::LeftButton);
        EXPECT_TRUE(side.RunUntil([&] { return main->selectDiskVC() != nullptr; }));
        auto* outline = main->selectDiskVC()->outlineView;
        EXPECT_EQ(outline->numberOfRows(), 2);
        const int rowHeight = outline->visualRect(outline->adapter().index(0, 0)).height();
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(40, rowHeight + rowHeight / 2));
        EXPECT_EQ(main->selectVolumeData()->diskPath(), "/dev/sdb1");
        // Reads move with the fake clock, so the scan refreshes while it runs.
        if (pullWhileScanning) reads.HoldReads(std::chrono::milliseconds(400));
        QTest::mouseClick(main->selectDiskVC()->scanButton, Qt::LeftButton);
        adapter = dynamic_cast<app::ResultWindowAdapter*>(main->deletailWC());
        // The window starts its scan 0.3 s after it shows.
        if (pullWhileScanning && adapter && side.RunUntil([&] { return reads.HeldNow() > 0; })) {
            // A read of the stick is held: the scan runs, and the stick's whole disk goes away.
            pulled = side.Controller().IsScanRunning();
            NotificationCenter::Default().Post(notify::kRefreshDetachDevice, usb_notifier::Object(),
                                               usb_notifier::DetachRecord{"STICK", "/dev/sdb"});
            // A pulled stick answers its reads with errors at once: the stopped scan's worker returns
            // while the way home waits for it (the wait blocks the loop that moves the held reads' clock).
            for (const char* node : {"sdb", "sdb1"}) reads.FailSectors(node, 0, std::uint64_t(1) << 40);
            reads.StopHolding();
        }
        ended = adapter && side.RunUntil([&] { return side.Count(notify::kNormalScanValue) > 0; }) &&
                side.RunUntilScanEnds();
    }
    ~Started() {
        NotificationCenter::Default().RemoveObserver(this);
        app::ForgetReturnedMainWindows();
        main.reset();
        shell::SetResultWindowFactory(nullptr);
    }

    testsupport::TempDir dir;
    testsupport::UsbStick stick{dir / "kernel", fattest::Image("mbr-fat16"),
                                testsupport::UsbStick::Partition{.start = 2048, .sectors = 36864}};
    uitest::RealWindows windows;
    FakeWindowSide side{{.devices = stick.Devices(), .realWindows = windows.loop()}};
    testsupport::DiskReadHook reads{dir / "kernel", *side.Clock()};
    app::CompositionRoot composition;
    testsupport::ScopedUIController scope{&side.Controller()};
    shelltest::ShellSandbox sandbox;
    wizardtest::Responder responder;
    std::unique_ptr<shell::KXRootWindowController> main;
    app::ResultWindowAdapter* adapter = nullptr;
    bool pulled = false;
    bool ended = false;
};

TEST(WizardToResult, StartOpensTheResultWindowWhichScansToTheFixturesDeletedFiles) {
    Started t(false);
    ASSERT_NE(t.adapter, nullptr) << "the wizard made no result browser window";
    ASSERT_TRUE(t.ended);
    // The browser's window, found by its name as the step driver finds it, titled by the chosen volume.
    auto* result = dynamic_cast<kit::Window*>(testbuild::FindNamed("ExhibitionXib"));
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->isVisible());
    EXPECT_FALSE(t.main->window()->isVisible());
    ASSERT_NE(t.main->selectVolumeData(), nullptr);
    EXPECT_EQ(result->title().toStdString(), t.main->selectVolumeData()->name());
    const FakeWindowSide::Delivery last = t.side.Last(notify::kNormalScanValue);
    EXPECT_FALSE(last.scanRunning);
    EXPECT_DOUBLE_EQ(last.percent, 100.0);
    const auto expected = fatlisting::DeletedFilesWithData("fat/mbr-fat16.fls-l.txt");
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(fatlisting::FilesOfTheScan(t.side.Controller()), expected);
    auto* pathTree = dynamic_cast<CommOutlineView*>(testbuild::FindNamed("ExhibitionXib/pathOutlineView"));
    ASSERT_NE(pathTree, nullptr);
    ASSERT_NE(pathTree->dataArr(), nullptr);
    EXPECT_FALSE(pathTree->dataArr()->empty()) << "the window shows the path tree the scan built";
    EXPECT_TRUE(t.responder.alertsAsked.empty());
}

TEST(WizardToResult, PullingTheScannedStickStopsTheScan) {
    Started t(true);
    ASSERT_NE(t.adapter, nullptr);
    ASSERT_TRUE(t.pulled) << "the scan was not running when the stick was pulled";
    ASSERT_TRUE(t.ended);
    EXPECT_FALSE(t.side.Controller().IsScanRunning());
    // The running scan's sheet (only OK), not the ended scan's offer to save.
    ASSERT_EQ(t.responder.alertsAsked.size(), 1u);
    ASSERT_EQ(t.responder.informative.size(), 1u);
    EXPECT_EQ(t.responder.informative[0], kit::localizedString("The usb device is detatched!"));
}

}  // namespace

namespace {

TEST(WizardToResult, HomeAfterTheScanAsksToSaveAndShowsTheWizardAgainWithTheDevicesReadAgain) {
    Started t(false);
    ASSERT_NE(t.adapter, nullptr);
    ASSERT_TRUE(t.ended);
    auto* result = dynamic_cast<kit::Window*>(testbuild::FindNamed("ExhibitionXib"));
    QWidget* homeButton = testbuild::FindNamed("ExhibitionXib/homeButton");
    ASSERT_NE(result, nullptr);
    ASSERT_NE(homeButton, nullptr);
    ASSERT_TRUE(t.side.RunUntil([&] { return homeButton->isEnabled(); }));
    ASSERT_EQ(app::LastReturnedMainWindow(), nullptr);
    // The save prompt: leave without saving.
    t.responder.alertAnswers = {kit::kAlertOtherReturn};
    QTest::mouseClick(homeButton, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(t.responder.alertsAsked.size(), 1u);
    EXPECT_EQ(t.responder.alertsAsked[0], kit::localizedString("SAVE_SAME_DISK_WARNING"));
    t.side.Advance(std::chrono::milliseconds(300));
    t.side.Pump();
    shell::IRootWindow* again = app::LastReturnedMainWindow();
    ASSERT_NE(again, nullptr) << "the wizard came back";
    EXPECT_TRUE(again->window()->isVisible());
    EXPECT_FALSE(result->isVisible());
    DiskVolumeNodeData::Rows rows;
    t.side.Controller().GetDeviceInfoToArray(&rows);
    ASSERT_EQ(rows.size(), 1u) << "the stick is listed again";
}

}  // namespace
