// The wizard through the real operations layer (in-process, the fake window side beside real windows):
// the FAT fixture on a fake USB stick is listed with its FAT16 volume, a raw image chosen in the panel
// becomes an image row, a scan started on the volume hands its row to the result window (a double
// that scans), the quick scan finds the fixture's deleted files with data, and that result, saved
// through the bridge, is imported from a new main window: the progress window runs modally and ends,
// the hidden result window is shown on "ShowDetailWindow" and the totals are the saved ones.
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>

#include <QTimer>
#include <filesystem>
#include <optional>

#include "bridge/Device/KXUIDeviceData.h"
#include "bridge/Dispatch/WorkerRegistry.h"
#include "bridge/Utilities/UINotifications.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "engine/FATLib/FatTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/FakeWindowSide.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"
#include "support/Wait.h"
#include "ui/app/CompositionRoot.h"
#include "ui/controls/TCImageButton.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/shell/APFSScanWindowController.h"
#include "ui/shell/FatListing.h"
#include "ui/shell/KXCustomOutlineView.h"
#include "ui/shell/WizardTestSupport.h"
#include "uisupport/RealWindows.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeWindowSide;
using ui_notification::kNormalScanValue;

// Real windows over the real bridge on a stick's devices, with the shell's composition, a sandbox for
// its files and scripted answers to alerts and panels; the main window's layout registered.
struct RealShell {
    explicit RealShell(testsupport::UsbStick& stick)
        : side{{.devices = stick.Devices(), .realWindows = windows.loop()}}, scope(&side.Controller()) {
        shell::KXRootWindowController::RegisterNib();
    }
    uitest::RealWindows windows;
    FakeWindowSide side;
    app::CompositionRoot composition;
    testsupport::ScopedUIController scope;
    shelltest::ShellSandbox sandbox;
    wizardtest::Responder responder;
};

TEST(WizardRealBridge, AUsbStickAndAnImageAreListedTheScanRunsAndItsSavedResultIsImported) {
    testsupport::TempDir dir;
    testsupport::UsbStick stick{dir / "kernel", fattest::Image("mbr-fat16"),
                                testsupport::UsbStick::Partition{.start = 2048, .sectors = 36864}};
    const auto carving = testsupport::UnpackXz(testsupport::FixturePath("raw/carving.img.xz"), dir.path());
    const auto image = dir / "carving.dd";
    std::filesystem::rename(carving, image);

    RealShell bed(stick);
    FakeWindowSide& side = bed.side;
    IUIController& controller = side.Controller();
    wizardtest::Responder& responder = bed.responder;
    std::vector<std::string> log;
    std::vector<std::string> scanned;
    shell::SetResultWindowFactory([&]() -> std::unique_ptr<shell::IResultWindow> {
        auto result = std::make_unique<wizardtest::ResultDouble>(&log);
        result->onGetData = [&](wizardtest::ResultDouble& self) {
            scanned.push_back(self.row_ ? self.row_->name() : "none");
            controller.SetRecoveryType(127);
            EXPECT_TRUE(controller.DoScanWithData(self.row_.get(), kNormalScanValue));
        };
        // A loaded result's window polls the load, as the result window does.
        result->onImport = [&](const std::string&) { controller.RestorPostUIUpdate(kNormalScanValue, 0); };
        return result;
    });

    auto main = std::make_unique<shell::KXRootWindowController>();
    main->showWindow();
    ASSERT_TRUE(uitest::ShowAndActivate(main->window()));
    QTest::mouseClick(main->selectTypeVC()->nextButton, Qt::LeftButton);
    ASSERT_TRUE(side.RunUntil([&] { return main->selectDiskVC() != nullptr; }));
    auto* page = main->selectDiskVC();
    auto* outline = page->outlineView;
    auto text = [&](int row, const char* column) {
        return page->cellText(column, static_cast<DiskVolumeNodeData*>(outline->itemAtRow(row))).toStdString();
    };
    ASSERT_EQ(outline->numberOfRows(), 2);
    auto* volume = static_cast<DiskVolumeNodeData*>(outline->itemAtRow(1));
    EXPECT_EQ(text(1, "FileSystem"), "FAT16");
    EXPECT_EQ(text(1, "Size"), KXPublicUtilities::longlongDiskSize(static_cast<i64>(volume->capacity())));
    EXPECT_EQ(shell::KXSelectDiskViewController::iconName(static_cast<DiskVolumeNodeData*>(outline->itemAtRow(0))),
              "icon_usb");
    EXPECT_EQ(text(0, "FileSystem"), "Disk");

    // The raw image, chosen in the panel, becomes an image row.
    responder.panelAnswers.push_back({kit::kPanelOKButton, {QString::fromStdString(image.string())}});
    QTest::mouseClick(page->openImageButton, Qt::LeftButton);
    ASSERT_TRUE(responder.alertsAsked.empty()) << responder.alertsAsked.front().toStdString();
    ASSERT_TRUE(side.RunUntil([&] { return outline->numberOfRows() == 3; }, 5s)) << outline->numberOfRows() << " " << page->allDiskArr().size();
    auto* imageRow = static_cast<DiskVolumeNodeData*>(outline->itemAtRow(2));
    EXPECT_EQ(text(2, "FileSystem"), "Disk Image");
    EXPECT_EQ(shell::KXSelectDiskViewController::iconName(imageRow), "icon_mirror");
    // It is the chosen row, and the main window's.
    EXPECT_EQ(outline->selectedRow(), 2);
    EXPECT_EQ(outline->isSelectRow(), 2);
    ASSERT_NE(main->selectVolumeData(), nullptr);
    EXPECT_EQ(main->selectVolumeData().get(), imageRow);
    EXPECT_EQ(imageRow->diskPath(), image.string());

    // Scan the FAT16 volume: the result window gets its row and scans 0.3 s after the start. (The
    // rows were made anew by the refresh.)
    volume = static_cast<DiskVolumeNodeData*>(outline->itemAtRow(1));
    EXPECT_EQ(text(1, "FileSystem"), "FAT16");
    const int rowHeight = outline->visualRect(outline->adapter().index(0, 0)).height();
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(40, rowHeight + rowHeight / 2));
    ASSERT_EQ(main->selectVolumeData()->name(), volume->name());
    QTest::mouseClick(page->scanButton, Qt::LeftButton);
    ASSERT_TRUE(side.RunUntil([&] { return !scanned.empty(); }));
    EXPECT_EQ(scanned, std::vector<std::string>{volume->name()});
    ASSERT_TRUE(side.RunUntilScanEnds());
    const FakeWindowSide::Delivery last = side.Last(kNormalScanValue);
    EXPECT_FALSE(last.scanRunning);
    EXPECT_DOUBLE_EQ(last.percent, 100.0);
    const std::vector<fatlisting::Found> expected = fatlisting::DeletedFilesWithData("fat/mbr-fat16.fls-l.txt");
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(fatlisting::FilesOfTheScan(controller), expected);
    i64 bytes = 0;
    for (const auto& file : expected) bytes += file.size;
    EXPECT_EQ(last.scanSize, u64(bytes));
    u64 size = 0, count = 0;
    controller.GetScanFileSize(&size, &count);
    ASSERT_GT(count, 0u);

    // Saved through the bridge.
    const std::string saved = (dir / "result.Brelvox").string();
    controller.RestorPostUIUpdate("QueryProgressInfo", 1);
    ASSERT_TRUE(controller.beginSaveOrRestoreNode(1, saved, ""));
    const size_t finishes = side.Count(ui_notification::kQueryProgressFinish);
    ASSERT_TRUE(side.RunUntil([&] { return side.Count(ui_notification::kQueryProgressFinish) > finishes; }));
    ASSERT_TRUE(side.RunUntil([&] { return WorkerRegistry::Instance().RunningCount() == 0; }));

    // Imported from a new main window: the progress window runs modally until the load ends.
    main.reset();
    auto second = std::make_unique<shell::KXRootWindowController>();
    second->showWindow();
    ASSERT_TRUE(uitest::ShowAndActivate(second->window()));
    responder.panelAnswers.push_back({kit::kPanelOKButton, {QString::fromStdString(saved)}});
    bool ranModal = false;
    QTimer::singleShot(0, [&] {
        ranModal = kit::Application::shared().modalDepth() == 1;
        side.RunUntil([&] { return !kit::Application::shared().modalWindow() ||
                                   !kit::Application::shared().modalWindow()->isVisible(); });
    });
    QTest::mouseClick(second->importButton, Qt::LeftButton);
    EXPECT_TRUE(ranModal);
    EXPECT_TRUE(responder.informative.empty());
    ASSERT_NE(second->deletailWC(), nullptr);
    EXPECT_TRUE(second->deletailWC()->window()->isVisible());
    EXPECT_FALSE(second->window()->isVisible());
    u64 loadedSize = 0, loadedCount = 0;
    controller.GetScanFileSize(&loadedSize, &loadedCount);
    EXPECT_EQ(loadedCount, count);
    EXPECT_EQ(loadedSize, size);
    second.reset();
    shell::SetResultWindowFactory(nullptr);
}

}  // namespace

namespace {

// Home after a scan of the second of two opened images: the new main window's device page chooses that
// image again (its row made anew by the device read), so Next and Scan read it, not row 0. Its disk
// collapsed over a chosen volume makes the disk the row shown and scanned.
TEST(WizardRealBridge, AfterHomeThePageChoosesTheImageScannedLastAndScanReadsIt) {
    testsupport::TempDir dir;
    testsupport::UsbStick stick{dir / "kernel", fattest::Image("mbr-fat16"),
                                testsupport::UsbStick::Partition{.start = 2048, .sectors = 36864}};
    const auto first = dir / "first.img";
    const auto second = dir / "second.img";
    std::filesystem::copy_file(fattest::Image("fat16"), first);
    std::filesystem::copy_file(fattest::Image("fat16"), second);

    RealShell bed(stick);
    FakeWindowSide& side = bed.side;
    wizardtest::Responder& responder = bed.responder;
    shell::KXSelectDiskViewController::forgetScannedRow();
    std::vector<std::string> log;
    std::vector<std::string> scanned;
    shell::SetResultWindowFactory([&]() -> std::unique_ptr<shell::IResultWindow> {
        auto result = std::make_unique<wizardtest::ResultDouble>(&log);
        result->onGetData = [&](wizardtest::ResultDouble& self) {
            scanned.push_back(self.row_ ? self.row_->diskPath() : "none");
        };
        return result;
    });

    // Next, then both images opened through the panel.
    auto toDevicePage = [&](shell::KXRootWindowController& main) {
        main.showWindow();
        EXPECT_TRUE(uitest::ShowAndActivate(main.window()));
        QTest::mouseClick(main.selectTypeVC()->nextButton, Qt::LeftButton);
        EXPECT_TRUE(side.RunUntil([&] { return main.selectDiskVC() && !main.selectDiskVC()->devicesPending(); }));
        return main.selectDiskVC();
    };
    auto chosenPath = [](shell::KXRootWindowController& main) {
        return main.selectVolumeData() ? main.selectVolumeData()->diskPath() : std::string("none");
    };
    auto main = std::make_unique<shell::KXRootWindowController>();
    auto* page = toDevicePage(*main);
    ASSERT_NE(page, nullptr);
    for (const auto& image : {first, second}) {
        responder.panelAnswers.push_back({kit::kPanelOKButton, {QString::fromStdString(image.string())}});
        QTest::mouseClick(page->openImageButton, Qt::LeftButton);
        ASSERT_TRUE(side.RunUntil([&] { return !page->devicesPending() && chosenPath(*main) == image.string(); }, 5s))
            << chosenPath(*main);
    }
    ASSERT_EQ(page->outlineView->numberOfRows(), 4);
    QTest::mouseClick(page->scanButton, Qt::LeftButton);
    ASSERT_TRUE(side.RunUntil([&] { return !scanned.empty(); }));
    EXPECT_EQ(scanned.back(), second.string());

    // Home: a new main window; its page, built from a new device read, chooses the second image.
    auto home = std::make_unique<shell::KXRootWindowController>();
    page = toDevicePage(*home);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->outlineView->numberOfRows(), 4);
    EXPECT_EQ(chosenPath(*home), second.string());
    const int row = page->outlineView->selectedRow();
    EXPECT_EQ(static_cast<DiskVolumeNodeData*>(page->outlineView->itemAtRow(row))->diskPath(), second.string());
    EXPECT_EQ(page->selectedRow(), row) << "painted as chosen";
    QTest::mouseClick(page->scanButton, Qt::LeftButton);
    ASSERT_TRUE(side.RunUntil([&] { return scanned.size() == 2; }));
    EXPECT_EQ(scanned.back(), second.string());

    // Home again, the stick's volume chosen, its disk collapsed: the disk is chosen and scanned.
    auto again = std::make_unique<shell::KXRootWindowController>();
    page = toDevicePage(*again);
    ASSERT_NE(page, nullptr);
    auto* outline = page->outlineView;
    const int rowHeight = outline->visualRect(outline->adapter().index(0, 0)).height();
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(40, rowHeight + rowHeight / 2));
    ASSERT_EQ(again->selectVolumeData()->volumeIndex(), 0) << "the stick's volume";
    outline->collapseItem(outline->itemAtRow(0));
    EXPECT_EQ(outline->selectedRow(), 0);
    EXPECT_EQ(page->selectedRow(), 0);
    ASSERT_EQ(again->selectVolumeData().get(), outline->itemAtRow(0));
    EXPECT_TRUE(page->scanButton->isDisabled()) << "usable";
    const std::string disk = static_cast<DiskVolumeNodeData*>(outline->itemAtRow(0))->diskPath();
    EXPECT_EQ(disk, "/dev/sdb");
    QTest::mouseClick(page->scanButton, Qt::LeftButton);
    ASSERT_TRUE(side.RunUntil([&] { return scanned.size() == 3; }));
    EXPECT_EQ(scanned.back(), disk);

    again.reset();
    home.reset();
    main.reset();
    shell::SetResultWindowFactory(nullptr);
    shell::KXSelectDiskViewController::forgetScannedRow();
}

// The devices read again (a device event) at each moment around the opening of a disk image: the page
// keeps the image just opened, or the row the user chose, as the chosen row (made anew by each read);
// row 0 is never chosen in its place. A scan asked for by a double click while the list is read again
// waits for the rebuild and reads the chosen image; the Scan button shows disabled meanwhile.
TEST(WizardRealBridge, EveryReadOfTheDevicesKeepsTheImageJustOpenedOrTheUsersChoiceAndAQueuedScanReadsIt) {
    enum class Moment { ReadWaitingToStart, RowsWaitingToBeShown, AfterTheImageWasChosen, AfterTheUserChoseTheVolume };
    const struct {
        const char* name;
        Moment moment;
    } cases[] = {
        {"an event before the open, its read not begun", Moment::ReadWaitingToStart},
        {"an event before the open, its rows read and waiting to be shown", Moment::RowsWaitingToBeShown},
        {"an event after the image was chosen", Moment::AfterTheImageWasChosen},
        {"an event after the user chose the stick's volume", Moment::AfterTheUserChoseTheVolume},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::UsbStick stick{dir / "kernel", fattest::Image("mbr-fat16"),
                                    testsupport::UsbStick::Partition{.start = 2048, .sectors = 36864}};
        const auto image = dir / "opened.img";
        std::filesystem::copy_file(fattest::Image("fat16"), image);
        RealShell bed(stick);
        FakeWindowSide& side = bed.side;
        shell::KXSelectDiskViewController::forgetScannedRow();
        std::vector<std::string> log;
        std::vector<std::string> scanned;
        shell::SetResultWindowFactory([&]() -> std::unique_ptr<shell::IResultWindow> {
            auto result = std::make_unique<wizardtest::ResultDouble>(&log);
            result->onGetData = [&](wizardtest::ResultDouble& self) {
                scanned.push_back(self.row_ ? self.row_->diskPath() + "|" + self.row_->name() : "none");
            };
            return result;
        });
        auto main = std::make_unique<shell::KXRootWindowController>();
        main->showWindow();
        ASSERT_TRUE(uitest::ShowAndActivate(main->window()));
        QTest::mouseClick(main->selectTypeVC()->nextButton, Qt::LeftButton);
        ASSERT_TRUE(side.RunUntil([&] { return main->selectDiskVC() && !main->selectDiskVC()->devicesPending(); }));
        shell::KXSelectDiskViewController* page = main->selectDiskVC();
        KXCustomOutlineView* outline = page->outlineView;
        ASSERT_EQ(outline->numberOfRows(), 2);
        const int rowHeight = outline->visualRect(outline->adapter().index(0, 0)).height();
        auto chosen = [&] {
            const DiskVolumeNodeData::Ptr& row = main->selectVolumeData();
            return row ? row->diskPath() + "|" + row->name() : std::string("none");
        };
        auto relist = [] { brelvox::foundation::NotificationCenter::Default().Post(ui_notification::kRefreshAttachDevice); };
        auto open = [&] {
            bed.responder.panelAnswers.push_back({kit::kPanelOKButton, {QString::fromStdString(image.string())}});
            QTest::mouseClick(page->openImageButton, Qt::LeftButton);
            ASSERT_TRUE(bed.responder.alertsAsked.empty());
        };
        auto settled = [&] {
            return side.RunUntil([&] { return !page->devicesPending(); }, 10s);
        };

        std::string wanted;
        switch (c.moment) {
        case Moment::ReadWaitingToStart:
            relist();
            ASSERT_TRUE(page->deviceReadScheduled());
            open();
            break;
        case Moment::RowsWaitingToBeShown:
            relist();
            // The read starts once the events have settled; its rows wait (on the clock) to be shown.
            side.Advance(150ms);
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] {
                    uitest::ProcessEvents();
                    return page->rebuildWaiting();
                },
                std::chrono::seconds(60)));
            open();
            break;
        case Moment::AfterTheImageWasChosen:
        case Moment::AfterTheUserChoseTheVolume:
            open();
            ASSERT_TRUE(settled());
            ASSERT_EQ(outline->numberOfRows(), 3);
            ASSERT_EQ(chosen(), image.string() + "|" + static_cast<DiskVolumeNodeData*>(outline->itemAtRow(2))->name());
            if (c.moment == Moment::AfterTheUserChoseTheVolume) {
                QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(40, rowHeight + rowHeight / 2));
                wanted = chosen();
                ASSERT_EQ(main->selectVolumeData()->volumeIndex(), 0) << "the stick's volume";
            }
            relist();
            break;
        }
        ASSERT_TRUE(settled());
        ASSERT_EQ(outline->numberOfRows(), 3);
        const int imageRow = 2;
        if (wanted.empty())
            wanted = image.string() + "|" + static_cast<DiskVolumeNodeData*>(outline->itemAtRow(imageRow))->name();
        EXPECT_EQ(chosen(), wanted);
        const int row = outline->selectedRow();
        ASSERT_GE(row, 0);
        auto* shown = static_cast<DiskVolumeNodeData*>(outline->itemAtRow(row));
        EXPECT_EQ(shown->diskPath() + "|" + shown->name(), wanted) << "the row shown chosen";
        EXPECT_EQ(page->selectedRow(), row) << "painted as chosen";
        EXPECT_EQ(main->selectVolumeData().get(), shown) << "the row made by the last read";
        EXPECT_TRUE(page->scanButton->isDisabled()) << "usable";

        // Read again once more, and a double click on the chosen row meanwhile: Scan shows disabled, the
        // scan waits for the rebuild and reads the chosen row.
        relist();
        EXPECT_FALSE(page->scanButton->isDisabled()) << "shown disabled while the list is read again";
        const QPoint onRow(40, rowHeight * row + rowHeight / 2);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, onRow);
        QTest::mouseDClick(outline->viewport(), Qt::LeftButton, {}, onRow);
        EXPECT_TRUE(page->scanQueued()) << page->devicesPending() << " " << outline->isSelectRow() << " " << row;
        EXPECT_TRUE(scanned.empty());
        ASSERT_TRUE(side.RunUntil([&] { return !scanned.empty(); }, 10s)) << "the click is not lost";
        EXPECT_EQ(scanned, std::vector<std::string>{wanted});
        main.reset();
        shell::SetResultWindowFactory(nullptr);
        shell::KXSelectDiskViewController::forgetScannedRow();
    }
}

}  // namespace

namespace {

// The device page and its rows after Next, through the real device model.
shell::KXSelectDiskViewController* ToDevicePage(FakeWindowSide& side, shell::KXRootWindowController& main) {
    main.showWindow();
    EXPECT_TRUE(uitest::ShowAndActivate(main.window()));
    QTest::mouseClick(main.selectTypeVC()->nextButton, Qt::LeftButton);
    EXPECT_TRUE(side.RunUntil([&] { return main.selectDiskVC() && !main.selectDiskVC()->devicesPending(); }));
    return main.selectDiskVC();
}

// A disk image that cannot be read as flat sectors is refused by the bridge: the alert says why when
// the file shows it (an encrypted image, a compressed UDIF image: not supported) and names the file;
// the device list is left as it was.
TEST(WizardRealBridge, AnEncryptedOrCompressedDiskImageIsRefusedWithItsReason) {
    const std::optional<std::filesystem::path> compressed = testsupport::SharedFixturePath("udif-zlib-compressed.dmg");
    ASSERT_TRUE(compressed) << "../shared/fixtures is always beside a checkout";
    testsupport::TempDir dir;
    testsupport::UsbStick stick{dir / "kernel", fattest::Image("mbr-fat16"),
                                testsupport::UsbStick::Partition{.start = 2048, .sectors = 36864}};
    const auto encrypted = dir / "locked.dmg";
    testsupport::WriteFile(encrypted, std::string("encrcdsa") + std::string(8192, '\x5a'));
    const auto plain = dir / "tiny.dmg";
    testsupport::WriteFile(plain, std::string(100, '\0'));
    RealShell bed(stick);
    FakeWindowSide& side = bed.side;
    auto main = std::make_unique<shell::KXRootWindowController>();
    shell::KXSelectDiskViewController* page = ToDevicePage(side, *main);
    ASSERT_NE(page, nullptr);
    const int rows = page->outlineView->numberOfRows();
    const struct {
        std::filesystem::path file;
        const char* says;  // null: no reason given
    } cases[] = {{*compressed, "compressed disk image"}, {encrypted, "encrypted disk image"}, {plain, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        bed.responder.alertsAsked.clear();
        bed.responder.informative.clear();
        bed.responder.panelAnswers.push_back({kit::kPanelOKButton, {QString::fromStdString(c.file.string())}});
        QTest::mouseClick(page->openImageButton, Qt::LeftButton);
        ASSERT_EQ(bed.responder.alertsAsked.size(), 1u);
        EXPECT_EQ(bed.responder.alertsAsked[0], "The disk image could not be opened.");
        const QString text = bed.responder.informative[0];
        EXPECT_TRUE(text.contains(QString::fromStdString(c.file.string()))) << text.toStdString();
        if (c.says) {
            EXPECT_TRUE(text.contains(c.says)) << text.toStdString();
            EXPECT_TRUE(text.contains("not supported")) << text.toStdString();
        } else {
            EXPECT_EQ(text, QString::fromStdString(c.file.string()));
        }
        side.RunUntil([&] { return !page->devicesPending(); }, 5s);
        EXPECT_EQ(page->outlineView->numberOfRows(), rows);
    }
    main.reset();
}

// A stick that is one FAT volume from its first sector (no partition table): the volume fills its disk.
// Next shows the device page, never a scan; Open Disk Image is there and an image opened through it
// becomes the chosen row.
TEST(WizardRealBridge, AStickWhoseOneVolumeFillsItsDiskShowsTheDevicePageWhereAnImageCanBeOpened) {
    testsupport::TempDir dir;
    testsupport::UsbStick stick{dir / "kernel", fattest::Image("fat16"), std::nullopt};
    const auto image = dir / "other.img";
    std::filesystem::copy_file(fattest::Image("fat16"), image);

    RealShell bed(stick);
    FakeWindowSide& side = bed.side;
    wizardtest::Responder& responder = bed.responder;
    shell::KXSelectDiskViewController::forgetScannedRow();
    std::vector<std::string> log;
    int resultWindows = 0;
    shell::SetResultWindowFactory([&]() -> std::unique_ptr<shell::IResultWindow> {
        ++resultWindows;
        return std::make_unique<wizardtest::ResultDouble>(&log);
    });

    auto main = std::make_unique<shell::KXRootWindowController>();
    auto* page = ToDevicePage(side, *main);
    ASSERT_NE(page, nullptr);
    auto* outline = page->outlineView;
    ASSERT_EQ(outline->numberOfRows(), 2);
    const auto* disk = static_cast<DiskVolumeNodeData*>(outline->itemAtRow(0));
    const auto* volume = static_cast<DiskVolumeNodeData*>(outline->itemAtRow(1));
    EXPECT_EQ(page->cellText("FileSystem", const_cast<DiskVolumeNodeData*>(volume)).toStdString(), "FAT16");
    EXPECT_EQ(volume->capacity(), disk->capacity()) << "the volume fills its disk";
    // The page, not a scan.
    EXPECT_EQ(main->whichPage(), 3);
    EXPECT_TRUE(main->window()->isVisible());
    EXPECT_TRUE(page->view()->isVisible());
    EXPECT_EQ(resultWindows, 0);
    side.RunUntil([] { return false; }, 500ms);
    EXPECT_EQ(resultWindows, 0) << "a scan started without Scan";
    EXPECT_TRUE(page->openImageButton->isVisible());
    EXPECT_TRUE(page->openImageButton->isEnabled());

    responder.panelAnswers.push_back({kit::kPanelOKButton, {QString::fromStdString(image.string())}});
    QTest::mouseClick(page->openImageButton, Qt::LeftButton);
    ASSERT_TRUE(responder.alertsAsked.empty()) << responder.alertsAsked.front().toStdString();
    ASSERT_TRUE(side.RunUntil([&] {
        return !page->devicesPending() && main->selectVolumeData() && main->selectVolumeData()->diskPath() == image.string();
    }, 5s));
    EXPECT_EQ(outline->numberOfRows(), 3);
    EXPECT_EQ(resultWindows, 0);

    main.reset();
    shell::SetResultWindowFactory(nullptr);
    shell::KXSelectDiskViewController::forgetScannedRow();
}

// Presses OK on the permission notice each time it runs modal, counting the notices.
struct NoticeAnswerer {
    void arm() { QTimer::singleShot(0, &scope, [this] { answer(); }); }
    void answer() {
        auto* notice = dynamic_cast<TCImageWindow*>(kit::Application::shared().modalWindow());
        if (!notice) {
            if (++waits < 200) QTimer::singleShot(0, &scope, [this] { answer(); });
            return;
        }
        ++notices;
        for (auto* button : notice->findChildren<KXHandButton*>())
            if (!button->isHidden() && button->titleText() == "OK") button->click();
    }
    QObject scope;
    int notices = 0;
    int waits = 0;
};

// A stick the user may not read (its nodes closed to all but root; the enumeration runs as another user):
// it is listed as not permitted; Next shows the page with its rows, Back and Open Disk Image, and no
// notice; Scan shows the permission notice once, after which the page stays as it was (no second notice,
// no result window); Back leads to the file-type page, and Next again shows the page without a notice.
TEST(WizardRealBridge, AStickThatCannotBeReadShowsOneNoticeOnScanAndLeavesThePageAndItsBack) {
    testsupport::TempDir dir;
    testsupport::UsbStick stick{dir / "kernel", fattest::Image("mbr-fat16"),
                                testsupport::UsbStick::Partition{.start = 2048, .sectors = 36864}};
    for (const char* node : {"sdb", "sdb1"}) ASSERT_EQ(::chmod(stick.tree.Node(node).c_str(), 0), 0);
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    ::chmod(dir.path().c_str(), 0755);

    uitest::RealWindows windows;
    FakeWindowSide side{{.devices = stick.Devices(), .realWindows = windows.loop()}};
    // Enumerated on this thread as a user who is not root (the file-system user is per thread), so
    // that the closed nodes refuse it; the wizard's request then finds the devices read.
    {
        const bool root = testsupport::IsRoot();
        if (root) ::setfsuid(65534);
        KXUIDeviceData& model = KXUIDeviceData::instance();
        ASSERT_TRUE(model.BeginInit());
        const bool read = model.InitDeviceInfo();
        if (root) ::setfsuid(0);
        ASSERT_TRUE(read);
        ASSERT_EQ(static_cast<int>(::setfsuid(-1)), 0) << "the test thread is root again";
    }
    app::CompositionRoot composition;
    IUIController& controller = side.Controller();
    testsupport::ScopedUIController scope(&controller);
    shelltest::ShellSandbox sandbox;
    wizardtest::Responder responder;
    shell::KXRootWindowController::RegisterNib();
    shell::APFSScanWindowController::RegisterNib();
    shell::KXSelectDiskViewController::forgetScannedRow();
    std::vector<std::string> log;
    int resultWindows = 0;
    shell::SetResultWindowFactory([&]() -> std::unique_ptr<shell::IResultWindow> {
        ++resultWindows;
        return std::make_unique<wizardtest::ResultDouble>(&log);
    });

    auto main = std::make_unique<shell::KXRootWindowController>();
    NoticeAnswerer answerer;
    auto* page = ToDevicePage(side, *main);
    ASSERT_NE(page, nullptr);
    auto* outline = page->outlineView;
    ASSERT_EQ(outline->numberOfRows(), 2);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(static_cast<DiskVolumeNodeData*>(outline->itemAtRow(row))->beCanOpen(), 0) << "row " << row;
    side.RunUntil([] { return false; }, 300ms);
    EXPECT_EQ(kit::Application::shared().modalDepth(), 0u) << "a notice before Scan";
    EXPECT_EQ(resultWindows, 0);
    EXPECT_TRUE(page->backButton->isVisible());
    EXPECT_TRUE(page->openImageButton->isVisible());
    EXPECT_TRUE(page->openImageButton->isEnabled());

    // Scan on the volume: one notice, then the page as it was.
    const int rowHeight = outline->visualRect(outline->adapter().index(0, 0)).height();
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(40, rowHeight + rowHeight / 2));
    ASSERT_EQ(main->selectVolumeData()->volumeIndex(), 0);
    answerer.arm();
    QTest::mouseClick(page->scanButton, Qt::LeftButton);
    side.RunUntil([] { return false; }, 300ms);
    EXPECT_EQ(answerer.notices, 1);
    EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
    EXPECT_EQ(resultWindows, 0);
    EXPECT_TRUE(main->window()->isVisible());
    EXPECT_EQ(main->selectDiskVC(), page);
    EXPECT_TRUE(page->view()->isVisible());
    EXPECT_TRUE(page->backButton->isVisible());
    EXPECT_EQ(outline->numberOfRows(), 2);
    EXPECT_EQ(main->whichPage(), 3);

    // Back: the file-type page; Next again: the page, and no notice until Scan.
    QTest::mouseClick(page->backButton, Qt::LeftButton);
    side.RunUntil([] { return false; }, 300ms);
    EXPECT_EQ(main->whichPage(), 2);
    EXPECT_EQ(answerer.notices, 1);
    QTest::mouseClick(main->selectTypeVC()->nextButton, Qt::LeftButton);
    ASSERT_TRUE(side.RunUntil([&] { return main->whichPage() == 3 && main->selectDiskVC() &&
                                           !main->selectDiskVC()->devicesPending(); }));
    side.RunUntil([] { return false; }, 300ms);
    EXPECT_EQ(answerer.notices, 1);
    EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
    EXPECT_EQ(resultWindows, 0);
    EXPECT_EQ(main->selectDiskVC()->outlineView->numberOfRows(), 2);

    main.reset();
    shell::SetResultWindowFactory(nullptr);
    shell::KXSelectDiskViewController::forgetScannedRow();
}

}  // namespace
