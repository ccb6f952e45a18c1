// The result window's recovery over the real operations layer, in process, offscreen, beside the
// window side in real-window mode. The FAT16 fixture as a USB stick, its path root ticked in the
// window and recovered into a folder chosen through the responder: exactly the deleted files The
// Sleuth Kit lists with data, each with its bytes and its creation time as modification time, and
// the end window's counts. With the fake data recovery behind the real adapter: a copy waiting for
// room, a failing read, a file without a data-recovery object, a destination on the scanned device.
// With root, loop devices and FUSE: a quick exFAT scan of a loop device refuses a folder inside its own
// exfat-fuse mount.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QtTest/QTest>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "../../bridge/Scan/ScanTestSupport.h"
#include "FatStick.h"
#include "RecoveryScript.h"
#include "bridge/Recovery/KXUIRecovery.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/EXFatSearch/ExFatTestSupport.h"
#include "engine/VolumeAnalyze/FileSystemType.h"
#include "support/DriverListing.h"
#include "support/FakeKernelTree.h"
#include "support/FakeRecovery.h"
#include "support/Fixtures.h"
#include "support/LoopDevice.h"
#include "support/Sha256.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/RecoveryFlow.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/controls/NewButton.h"
#include "ui/kit/Button.h"
#include "ui/kit/Window.h"
#include "ui/windows/KXScanEndSaveWindowController.h"
#include "ui/windows/KXShowScanProgressWindowController.h"
#include "uisupport/UiTest.h"

namespace {

namespace fs = std::filesystem;
using browsertest::ModalScript;
using browsertest::Stick;
using windows::KXShowScanProgressWindowController;
using testsupport::FakeWindowSide;
using namespace std::chrono_literals;
namespace notify = ui_notification;

// "2021-03-04 05:06:08 (UTC)" -> Unix seconds.
i64 FlsSeconds(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    return i64(timegm(&tm));
}

i64 MTime(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? i64(st.st_mtime) : -1;
}

// Every regular file under dest by its path below the numbered folder and the volume's folder.
std::map<std::string, fs::path> RecoveredFiles(const fs::path& dest) {
    std::map<std::string, fs::path> out;
    if (!fs::exists(dest)) return out;
    for (const auto& f : fs::recursive_directory_iterator(dest)) {
        if (!f.is_regular_file()) continue;
        fs::path below;
        size_t i = 0;
        for (const auto& part : fs::relative(f.path(), dest))
            if (i++ >= 2) below /= part;
        out[below.string()] = f.path();
    }
    return out;
}

// The window of a scan through the real layer, started as the wizard starts it and run to its end.
struct RecoveryWindow {
    RecoveryWindow(FakeWindowSide& side, const DiskVolumeNodeData::Ptr& row, const std::string& disk, int scanType)
        : side(side) {
        side.Controller().initFileType();
        side.Controller().SetRecoveryType(127);
        window.startScan({row, disk, scanType, 0});
        side.Advance(300ms);
        ended = side.RunUntilScanEnds();
        EXPECT_TRUE(uitest::ShowAndActivate(window.window()));
    }

    // Ticks the path tree's first root with a click on its box, as the user does.
    void TickPathRoot() {
        window.trees().selectTab(ResultTreesPane::kPathTree);
        CommOutlineView* tree = window.layout().pathOutlineView;
        ASSERT_FALSE(window.trees().roots(ResultTreesPane::kPathTree).empty());
        OpNodeData* root = window.trees().roots(ResultTreesPane::kPathTree).front().get();
        const QRect rect = tree->visualRect(tree->adapter().indexForItem(root));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.topLeft() + QPoint(7, rect.height() / 2));
        side.Advance(std::chrono::milliseconds(int(NewButton::kClickLatchSeconds * 1000)));
        EXPECT_EQ(root->state(), 2);
        // The tick is counted at once: the count and size show and the recovery button takes clicks.
        EXPECT_TRUE(window.layout().recoveryButton->isEnabled()) << "a ticked tree enables the recovery";
        EXPECT_TRUE(window.layout().selectFilesLabel->stringValue().startsWith("You have selected"))
            << window.layout().selectFilesLabel->stringValue().toStdString();
    }

    // Presses the recovery button; the sheet answers with folder.
    void Press(const std::string& folder) {
        responder.panelAnswers.push_back({kit::kPanelOKButton, {QString::fromStdString(folder)}});
        window.layout().recoveryButton->setEnabled(true);
        QTest::mouseClick(window.layout().recoveryButton, Qt::LeftButton);
        uitest::ProcessEvents();
    }

    // Recover into folder, which is on the scanned disk: the alert says so, the sheet comes again half a
    // second later (and is cancelled), and nothing starts.
    void ExpectRefusedAsOnTheScannedDisk(const std::string& folder) {
        Press(folder);
        ASSERT_EQ(responder.alertsAsked.size(), 1u);
        EXPECT_EQ(responder.alertsAsked.front(), "The folder is on the scanned disk");
        side.Advance(600ms);
        uitest::ProcessEvents();
        EXPECT_EQ(responder.panelsAsked.size(), 2u);
        EXPECT_FALSE(side.Controller().IsRecoveryRunning());
        EXPECT_EQ(side.Count(notify::kDoRecovery), 0u);
    }

    // What the end window showed.
    struct End {
        bool shown = false;
        bool sawProgress = false;
        QString counts;
        QString path;
    };
    // Presses the recovery button into folder and runs the recovery to its end window, which it closes
    // with OK. during runs once inside the progress window's modal run (when the recovery lasts long
    // enough to have one). The script is queued first: a short recovery may end within the press.
    End RecoverTo(const std::string& folder, const std::function<void(KXShowScanProgressWindowController&)>& during = {}) {
        End end;
        ModalScript script;
        const auto endShown = [this] {
            return window.recoveryFlow().scanEndSaveWC() &&
                   window.recoveryFlow().scanEndSaveWC()->window()->isVisible();
        };
        script.add(
            "the progress window (or already the end)",
            [&] {
                if (KXShowScanProgressWindowController* progress = window.recoveryFlow().recoveryProgressWindow()) {
                    end.sawProgress = true;
                    if (during) during(*progress);
                    side.RunUntil([&] { return window.recoveryFlow().scanEndSaveWC() != nullptr; });
                }
            },
            [&] {
                return (window.recoveryFlow().recoveryProgressWindow() &&
                        kit::Application::shared().modalDepth() >= 1) ||
                       endShown();
            });
        script.add("the end window", [&] {
            end.shown = true;
            end.counts = window.recoveryFlow().scanEndSaveWC()->countsLabel->stringValue();
            end.path = window.recoveryFlow().scanEndSaveWC()->savePathLabel->stringValue();
            QTest::mouseClick(window.recoveryFlow().scanEndSaveWC()->okButton, Qt::LeftButton);
        }, endShown);
        script.start();
        Press(folder);
        EXPECT_TRUE(responder.alertsAsked.empty()) << "the destination passes every check";
        EXPECT_TRUE(side.RunUntilRecoveryEnds());
        side.RunUntil([&] { return script.done(); }, 5000ms);
        script.finish();
        EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
        EXPECT_EQ(window.recoveryFlow().recoveryProgressWindow(), nullptr);
        return end;
    }

    FakeWindowSide& side;
    uitest::ScriptedResponder responder;
    KXDeletailWindowController window;
    bool ended = false;
};

TEST(RecoveryBridge, TheTickedPathRootOfTheFatStickIsRecoveredWithItsBytesAndTimes) {
    Stick t;
    ASSERT_NE(t.volume(), nullptr);
    RecoveryWindow w(t.side, t.rows[0]->children()->front(), t.rows[0]->diskPath(), 1);
    ASSERT_TRUE(w.ended);
    w.TickPathRoot();
    const fs::path dest = t.dir / "recovered";
    fs::create_directories(dest);
    const auto end = w.RecoverTo(dest.string());

    // The deleted files with data, none named with a leading ".".
    std::map<std::string, i64> created;  // comparable path -> creation time
    std::map<i64, std::string> inodes;
    for (const auto& f : browsertest::DeletedRows("fat/mbr-fat16.fls-l.txt")) {
        const std::string name = fs::path(f[1]).filename().string();
        if (std::stoll(f[6]) <= 0 || name.front() == '.') continue;
        created[fattest::Comparable(f[1])] = FlsSeconds(f[5]);
    }
    ASSERT_FALSE(created.empty());
    std::map<std::string, std::string> sums;
    for (const auto& [path, sum] : fattest::IcatSums("mbr-fat16")) sums[fattest::Comparable(path)] = sum;

    // Every recovered file, an empty copy of a deleted file of size 0 among them if one was written.
    const auto files = RecoveredFiles(dest);
    std::set<std::string> got, want;
    for (const auto& [path, file] : files) got.insert(fattest::Comparable(path));
    for (const auto& [path, time] : created) want.insert(path);
    EXPECT_EQ(got, want);
    for (const auto& [path, file] : files) {
        SCOPED_TRACE(path);
        const std::string key = fattest::Comparable(path);
        if (!created.count(key)) continue;
        EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(file)), sums.at(key));
        EXPECT_EQ(MTime(file), created.at(key)) << "the found creation time, to the second";
    }
    ASSERT_TRUE(end.shown);
    EXPECT_EQ(end.counts.toStdString(), std::to_string(files.size()) + " recovered, 0 failed, 0 skipped.");
    EXPECT_EQ(files.size(), created.size());
    EXPECT_EQ(end.path.toStdString(), dest.string());
}

// A fake USB volume whose finds are the scan tests' files, recovered through the fake data recovery.
struct FakeStick {
    explicit FakeStick(testsupport::FakeRecoveryController::Config controller, dev_t number = makedev(4000, 17),
                       std::shared_ptr<testsupport::FakeFileTree> files = scantest::FoundFiles())
        : tree(std::move(files)) {
        controller.tree = tree;
        controller.copy = copy;
        auto volume = scantest::Volume("STICK", "sdb1");
        volume.number = number;
        FakeWindowSide::Options options;
        options.devices = scantest::Devices({scantest::UsbDisk({volume})});
        options.controllers = testsupport::FakeControllerFactory(controller, &log);
        options.realWindows = windows.loop();
        side = std::make_unique<FakeWindowSide>(std::move(options));
        side->Controller().NotifiyDeviceInfoAfterInit(notify::kInitFinished);
        EXPECT_TRUE(side->RunUntil([&] { return side->Count(notify::kInitFinished) == 1; }));
        side->Controller().GetDeviceInfoToArray(&rows);
    }
    DiskVolumeNodeData::Ptr volume() const {
        return rows.size() == 1 && rows[0]->children() && rows[0]->children()->size() == 1 ? rows[0]->children()->front()
                                                                                            : nullptr;
    }
    std::string Bytes(const std::string& path) { return testsupport::FakeDataRecovery::Bytes(tree->Node(path)); }

    testsupport::CallLog log;
    std::shared_ptr<testsupport::FakeCopyScript> copy = std::make_shared<testsupport::FakeCopyScript>();
    std::shared_ptr<testsupport::FakeFileTree> tree;
    uitest::RealWindows windows;
    std::unique_ptr<FakeWindowSide> side;
    DiskVolumeNodeData::Rows rows;
    testsupport::TempDir dest;
};

TEST(RecoveryBridge, ACopyWaitingForRoomShowsOutOfSpaceAndContinueEndsByteExact) {
    FakeStick s({});
    s.copy->waitName = "report.doc";
    ASSERT_NE(s.volume(), nullptr);
    RecoveryWindow w(*s.side, s.volume(), s.rows[0]->diskPath(), 1);
    ASSERT_TRUE(w.ended);
    w.TickPathRoot();
    bool sawOutOfSpace = false;
    const auto end = w.RecoverTo(s.dest.str(), [&](KXShowScanProgressWindowController& progress) {
        ASSERT_TRUE(s.side->RunUntil([&] { return progress.face() == KXShowScanProgressWindowController::Face::OutOfSpace; }));
        sawOutOfSpace = true;
        EXPECT_TRUE(s.side->Controller().IsRecoveryPaused());
        QTest::mouseClick(progress.noMemeryContinueButton, Qt::LeftButton);
        EXPECT_EQ(progress.face(), KXShowScanProgressWindowController::Face::Progress);
    });
    EXPECT_TRUE(sawOutOfSpace);
    ASSERT_TRUE(end.shown);
    EXPECT_EQ(end.counts.toStdString(), "5 recovered, 0 failed, 0 skipped.");
    const auto files = RecoveredFiles(s.dest.path());
    ASSERT_EQ(files.size(), 5u);
    for (const auto& [path, file] : files) EXPECT_EQ(testsupport::ReadFile(file), s.Bytes(path)) << path;
}

TEST(RecoveryBridge, AFailingReadGivesOneFailedAndNoPartialFile) {
    FakeStick s({});
    s.copy->failNames = {"notes.txt"};
    ASSERT_NE(s.volume(), nullptr);
    RecoveryWindow w(*s.side, s.volume(), s.rows[0]->diskPath(), 1);
    ASSERT_TRUE(w.ended);
    w.TickPathRoot();
    const auto end = w.RecoverTo(s.dest.str());
    ASSERT_TRUE(end.shown);
    EXPECT_EQ(end.counts.toStdString(), "4 recovered, 1 failed, 0 skipped.");
    const auto files = RecoveredFiles(s.dest.path());
    EXPECT_EQ(files.size(), 4u);
    EXPECT_EQ(files.count("Docs/old/notes.txt"), 0u) << "no partial file";
}

TEST(RecoveryBridge, AFileWithoutADataRecoveryObjectIsSkipped) {
    // A deep scan whose controller has data-recovery objects only for raw finds.
    auto one = std::make_shared<testsupport::FakeFileTree>(
        "STICK", SEARCHER_FAT,
        std::vector<testsupport::FakeFileRow>{{"lost.doc", 3000, scantest::kMarch2021, scantest::kMarch2021,
                                               testsupport::kFakeDeleted}});
    FakeStick s({.recoveryTypes = {SEARCHER_RAW}}, makedev(4000, 17), one);
    ASSERT_NE(s.volume(), nullptr);
    RecoveryWindow w(*s.side, s.volume(), s.rows[0]->diskPath(), 2);
    ASSERT_TRUE(w.ended);
    w.TickPathRoot();
    const auto end = w.RecoverTo(s.dest.str());
    ASSERT_TRUE(end.shown);
    EXPECT_EQ(end.counts.toStdString(), "0 recovered, 0 failed, 1 skipped.");
    EXPECT_TRUE(fs::is_empty(s.dest.path()));
}

TEST(RecoveryBridge, ADestinationOnTheScannedPartitionIsRefusedWithNothingWritten) {
    testsupport::TempDir dest;
    struct stat st {};
    ASSERT_EQ(::stat(dest.str().c_str(), &st), 0);
    FakeStick s({}, st.st_dev);
    ASSERT_NE(s.volume(), nullptr);
    RecoveryWindow w(*s.side, s.volume(), s.rows[0]->diskPath(), 1);
    ASSERT_TRUE(w.ended);
    w.TickPathRoot();
    w.ExpectRefusedAsOnTheScannedDisk(dest.str());
    EXPECT_TRUE(fs::is_empty(dest.path())) << "nothing written";
    EXPECT_EQ(w.window.recoveryFlow().recoveryProgressWindow(), nullptr);
}

// Every entry below folder, recursively, with its size (what a refused recovery must leave as it was).
std::map<std::string, std::uintmax_t> Listing(const fs::path& folder) {
    std::map<std::string, std::uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? e.file_size() : 0;
    return out;
}

// The line of the kernel's mount table for the mount at mountPoint, or empty.
std::string MountInfoLine(const fs::path& mountPoint) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        fields >> id >> parent >> numbers >> root >> point;
        if (point == mountPoint.string()) return line;
    }
    return {};
}

// exfat-4k behind a loop device, mounted through exfat-fuse, and listed by a fake kernel tree as a USB
// stick whose node is the loop device itself (its numbers, no partition table): the scan reads the
// real device. The kernel's line for the mount is copied into the fake tree's mount table, so the device
// model sees the volume mounted where it is (a FUSE block-device mount carries the device's own number).
struct MountedLoopStick {
    MountedLoopStick() {
        image = testsupport::UnpackXz(testsupport::FixturePath("exfat/exfat-4k.img.xz"), dir.path());
        loop = std::make_unique<testsupport::LoopDevice>(image, 512, false);
        if (loop->empty()) return;
        struct stat device {};
        if (::stat(loop->Device().c_str(), &device) != 0) return;
        mountPoint = dir / "mounted";
        fs::create_directories(mountPoint);
        const std::string mount =
            "mount.exfat-fuse " + loop->Device() + " '" + mountPoint.string() + "' >/dev/null 2>&1";
        if (std::system(mount.c_str()) != 0) return;
        mounted = true;
        const std::string line = MountInfoLine(mountPoint);
        if (line.empty()) return;
        tree = std::make_unique<testsupport::FakeKernelTree>(dir / "kernel");
        tree->AddDisk({.name = "sdb",
                       .major = ::major(device.st_rdev),
                       .minor = ::minor(device.st_rdev),
                       .size512 = fs::file_size(image) / 512,
                       .removable = true,
                       .vendor = "Brelvox",
                       .model = "Loop Stick",
                       .udev = {"ID_BUS=usb"}});
        fs::create_symlink(loop->Device(), tree->Roots().dev / "sdb");
        tree->AddMountLine(line);
        KXUIDeviceData::Config config;
        config.roots = tree->Roots();
        side = std::make_unique<FakeWindowSide>(FakeWindowSide::Options{.devices = config, .realWindows = windows.loop()});
        side->Controller().NotifiyDeviceInfoAfterInit(notify::kInitFinished);
        EXPECT_TRUE(side->RunUntil([&] { return side->Count(notify::kInitFinished) == 1; }));
        side->Controller().GetDeviceInfoToArray(&rows);
    }
    ~MountedLoopStick() {
        rows.clear();
        side.reset();
        if (mounted) std::system(("umount '" + mountPoint.string() + "' >/dev/null 2>&1").c_str());
    }
    DiskVolumeNodeData::Ptr volume() const {
        return rows.size() == 1 && rows[0]->children() && rows[0]->children()->size() == 1 ? rows[0]->children()->front()
                                                                                            : nullptr;
    }

    testsupport::TempDir dir;
    fs::path image;
    std::unique_ptr<testsupport::LoopDevice> loop;
    fs::path mountPoint;
    bool mounted = false;
    std::unique_ptr<testsupport::FakeKernelTree> tree;
    uitest::RealWindows windows;
    std::unique_ptr<FakeWindowSide> side;
    DiskVolumeNodeData::Rows rows;
};

// A quick scan of the loop device through the real layer refuses a folder inside its own exfat-fuse
// mount with nothing written there, and recovers elsewhere exactly the deleted files with data, but the
// one whose cluster a later file took (skipped: its bytes are that file's).
TEST(RecoveryBridge, AFolderInsideTheMountOfTheScannedLoopDeviceIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device and mount it";
    if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices on this machine";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no FUSE on this machine (/dev/fuse)";
    ASSERT_TRUE(fs::exists("/usr/sbin/mount.exfat-fuse") || fs::exists("/sbin/mount.exfat-fuse"))
        << "exfat-fuse (scripts/install-deps) is missing";
    MountedLoopStick s;
    if (s.loop->empty()) GTEST_SKIP() << "no loop device could be attached";
    ASSERT_TRUE(s.mounted) << "exfat-fuse could not mount " << s.loop->Device();
    ASSERT_NE(s.side, nullptr) << "the mount is not in the kernel's mount table";
    const auto volume = s.volume();
    ASSERT_NE(volume, nullptr) << "the loop device is listed as a stick with one volume";
    EXPECT_EQ(volume->fileSystem(), int(FILE_SYSTEM_EXFAT));
    const fs::path inside = s.mountPoint / "Docs";
    ASSERT_TRUE(fs::is_directory(inside));
    const auto before = Listing(s.mountPoint);

    RecoveryWindow w(*s.side, volume, s.rows[0]->diskPath(), 1);
    ASSERT_TRUE(w.ended);
    EXPECT_FALSE(w.window.state().isDeepScan);
    w.TickPathRoot();
    w.ExpectRefusedAsOnTheScannedDisk(inside.string());
    EXPECT_EQ(Listing(s.mountPoint), before) << "nothing written inside the scanned volume";

    // A folder elsewhere: the deleted files with data (fls, without names beginning with "."), each
    // with icat's bytes.
    w.responder.alertsAsked.clear();
    testsupport::TempDir dest;
    const auto end = w.RecoverTo(dest.str());
    ASSERT_TRUE(end.shown);
    const auto sums = exfattest::IcatSums("exfat-4k");
    std::set<std::string> want;
    for (const auto& e : exfattest::FlsListing("exfat-4k")) {
        if (e.directory || !e.deleted || sums.at(e.path) == testsupport::kEmptySha256) continue;
        if (fs::path(e.path).filename().string().front() == '.') continue;
        if (e.path.ends_with("reused old.txt")) continue;
        want.insert(e.path);
    }
    ASSERT_FALSE(want.empty());
    const auto files = RecoveredFiles(dest.path());
    std::set<std::string> got;
    for (const auto& [path, file] : files) {
        got.insert(path);
        if (sums.count(path)) {
            EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFile(file)), sums.at(path)) << path;
        }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(end.counts.toStdString(), std::to_string(want.size()) + " recovered, 0 failed, 1 skipped.");
    EXPECT_EQ(Listing(s.mountPoint), before) << "nothing written inside the scanned volume";
}

}  // namespace
