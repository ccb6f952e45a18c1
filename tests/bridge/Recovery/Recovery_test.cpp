// Recoveries of fake scan results through the controller: folders and counters, failures, skips,
// the pause for the user, stops, and the refusal of the scanned device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <map>

#include "../Scan/ScanTestSupport.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Recovery/KXUIRecovery.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/Utilities/UINotifications.h"
#include "support/FakeRecovery.h"
#include "support/FakeWindowSide.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace scantest;
using std::chrono::milliseconds;
using testsupport::CallLog;
using testsupport::FakeCopyScript;
using testsupport::FakeDataRecovery;
using testsupport::FakeRecoveryController;
using testsupport::FakeWindowSide;
using testsupport::TempDir;
using ui_notification::kDoRecovery;
using ui_notification::kNormalScanValue;

// A pointer to its own address: a non-null value no other object shares, passed as the node list
// to DoRecovery. A null list is refused with kBadArguments.
const void* const kNodeList = &kNodeList;

// A scan of a fake USB volume whose finds are FoundFiles() (plus extra rows), all ticked.
class RecoveryTest : public testing::Test {
protected:
    // Scans the default volume (device 4000:17, not deep) and blocks until the window sees the
    // scan end. It then ticks every found file, so a later Recover selects all of them.
    void Scan(FakeRecoveryController::Config controller, dev_t volumeNumber = makedev(4000, 17), bool deep = false,
              std::vector<testsupport::FakeFileRow> extra = {}) {
        StartScan(std::move(controller), volumeNumber, deep, std::move(extra));
        ASSERT_TRUE(window->RunUntilScanEnds());
        // Ticking has to wait for the scan to end; until then the tree's nodes are still the
        // scan's.
        for (auto* file : tree->Files()) OpNodeData(file).setNodeState(CHECKED_ALL);
    }
    // Starts the scan but does not wait for it, so a test can act while the scan's worker is still
    // alive. The scanned device is one USB disk holding a single volume "STICK" on sdb1 with the
    // given device number.
    void StartScan(FakeRecoveryController::Config controller, dev_t volumeNumber = makedev(4000, 17), bool deep = false,
                   std::vector<testsupport::FakeFileRow> extra = {}) {
        // Each scan gets a fresh copy of FoundFiles(), plus any extra rows a test adds.
        tree = FoundFiles();
        for (const auto& row : extra) tree->Add(row);
        controller.tree = tree;
        // The copy script is shared with the fake controller, so a test can set failNames,
        // waitName or step before or after scanning.
        controller.copy = copy;
        FakeEnumDevice::Volume volume = Volume("STICK", "sdb1");
        volume.number = volumeNumber;
        FakeWindowSide::Options options;
        options.devices = Devices({UsbDisk({volume})});
        options.controllers = testsupport::FakeControllerFactory(controller, &log);
        window = std::make_unique<FakeWindowSide>(std::move(options));
        // Device info has to be loaded before the controller can scan by disk index.
        ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
        ScanSession::Current().Scan().SetDeepScan(deep ? 1 : 0);
        // Disk 0, volume 0: the single STICK volume. The whole-disk test below passes -1 instead.
        ASSERT_TRUE(window->Controller().DoScanWithDiskIndex(0, 0, kNormalScanValue));
    }
    // Records the controller's count of ticked files in selected, then starts the recovery into
    // dest and returns its code. Every accepted start in these tests returns 0.
    i64 Recover() {
        int count = 0;
        u64 size = 0;
        window->Controller().GetSelectedFilesAmout(&count, &size);
        selected = count;
        return window->Controller().DoRecovery(kNodeList, dest.str(), kDoRecovery);
    }
    // Relative path (below the numbered folder) -> bytes, of every file in the destination.
    std::map<std::string, std::string> Written(const std::string& folderSuffix = "_0001") {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dest.path())) {
            const std::string folder = entry.path().filename().string();
            // The size check keeps substr from being asked for a start before the name begins. A
            // folder "..._0001" matches the default suffix and "..._0002" does not.
            if (folder.size() < folderSuffix.size() || folder.substr(folder.size() - folderSuffix.size()) != folderSuffix)
                continue;
            // Keys are relative to the numbered folder, so a file appears as
            // "STICK/DCIM/IMG_0001.JPG", with the volume name first.
            for (const auto& f : fs::recursive_directory_iterator(entry.path()))
                if (f.is_regular_file())
                    files[fs::relative(f.path(), entry.path()).string()] = testsupport::ReadFile(f.path());
        }
        return files;
    }
    // The bytes the fake recovery produces for that found node: what a whole, correct copy must
    // hold.
    std::string Bytes(const std::string& path) { return FakeDataRecovery::Bytes(tree->Node(path)); }

    // Records the calls made to the fake controllers.
    CallLog log;
    std::shared_ptr<FakeCopyScript> copy = std::make_shared<FakeCopyScript>();
    std::shared_ptr<testsupport::FakeFileTree> tree;
    std::unique_ptr<FakeWindowSide> window;
    TempDir dest;
    // Ticked-file count read by the last Recover call.
    int selected = 0;
};

// Sizes of the five found files summed: 150000 + 90000 + 30000 + 1200 + 10 = 271210 bytes.
const u64 kFoundBytes = 150000u + 90000 + 30000 + 1200 + 10;

TEST_F(RecoveryTest, TickedFilesGoToANumberedFolderAtTheirPaths) {
    Scan({});
    ASSERT_EQ(Recover(), 0);
    EXPECT_EQ(selected, 5);
    // The start marks the recovery running before its worker runs: what the window reads next is a
    // running recovery, or one whose worker has already copied every file.
    EXPECT_TRUE(window->Controller().IsRecoveryRunning() || copy->copies.load() == 5);
    ASSERT_TRUE(window->RunUntilRecoveryEnds());

    const auto files = Written();
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files.at("STICK/DCIM/IMG_0001.JPG"), Bytes("DCIM/IMG_0001.JPG"));
    EXPECT_EQ(files.at("STICK/Docs/old/notes.txt"), Bytes("Docs/old/notes.txt"));
    EXPECT_EQ(files.at("STICK/timeless.bin"), Bytes("timeless.bin"));
    // Only one numbered folder exists after the first recovery, so the first directory entry is
    // it.
    const auto folder = fs::directory_iterator(dest.path())->path().filename().string();
    EXPECT_EQ(folder.rfind("Fat_Recovered Data ", 0), 0u) << folder;

    const auto last = window->Last(kDoRecovery);
    EXPECT_FALSE(last.recoveryRunning);
    EXPECT_EQ(last.copied, 5u);
    EXPECT_EQ(last.failed, 0u);
    EXPECT_EQ(last.skipped, 0u);
    EXPECT_EQ(last.recoveryTotal, kFoundBytes);
    // With all five files copied, the progress count reaches the ticked total, 271210.
    EXPECT_EQ(last.recoveryCurrent, kFoundBytes) << "progress counts against the ticked total";
    EXPECT_EQ(last.recoveryCode, 0);
    EXPECT_EQ(KXUIController::GetRecoveridedSize(), kFoundBytes);
    EXPECT_EQ(KXUIController::GetCurrentScanRecoveryCnt(), 1);

    // Again: a new numbered folder; the first copies are left as they are.
    const auto first = Written();
    ASSERT_EQ(Recover(), 0);
    ASSERT_TRUE(window->RunUntilRecoveryEnds());
    EXPECT_EQ(Written("_0002").size(), 5u);
    EXPECT_EQ(Written(), first);
    EXPECT_EQ(KXUIController::GetCurrentScanRecoveryCnt(), 2);
}

// The window offers the recovery as soon as the scan says it ended, while the scan's worker may still
// be returning (summing the totals): the recovery waits for that worker instead of refusing.
TEST_F(RecoveryTest, ARecoveryStartedWhileTheEndedScansWorkerReturnsWaitsForIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> returning{false};
    FakeRecoveryController::Config config;
    // The hook marks the scan's worker as returning, then blocks it until release is set. This
    // keeps the worker alive after the scan has reported its end.
    config.onFinished = [released, &returning] {
        returning = true;
        released.wait();
    };
    StartScan(config);
    // The window sees the scan ended while its worker is still held in onFinished.
    ASSERT_TRUE(window->RunUntil([&] { return returning && !KXUIController::IsScanRunning(); }));
    EXPECT_TRUE(KXUIController::IsScanWorkerAlive());
    for (auto* file : tree->Files()) OpNodeData(file).setNodeState(CHECKED_ALL);
    // Frees the held worker after 50 ms. Recover, called meanwhile, has to wait for it rather than
    // return a refusal.
    std::thread releaser([&] {
        std::this_thread::sleep_for(milliseconds(50));
        release.set_value();
    });
    const i64 code = Recover();
    // Joined before the assertion, so a failed check does not leave the thread running.
    releaser.join();
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(window->RunUntilRecoveryEnds());
    EXPECT_EQ(Written().size(), 5u);
    EXPECT_EQ(window->Last(kDoRecovery).copied, 5u);
}

TEST_F(RecoveryTest, AFailedFileLeavesNothingAndItsCodeIsKept) {
    // These two names fail in the fake copy. The extra row is deleted, ticked and hidden, and must
    // not be counted or copied.
    copy->failNames = {"IMG_0002.JPG", "notes.txt"};
    Scan({}, makedev(4000, 17), false,
         {{"hidden.jpg", 500, kJuly2019, kJuly2019, testsupport::kFakeDeleted | testsupport::kFakeTicked |
                                                        testsupport::kFakeHidden}});
    ASSERT_EQ(Recover(), 0);
    EXPECT_EQ(selected, 5) << "a hidden file is not among the ticked ones";
    ASSERT_TRUE(window->RunUntilRecoveryEnds());
    const auto files = Written();
    // Six rows, five of them counted as ticked because the hidden one is not. Two fail, leaving 3
    // files written.
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files.count("STICK/DCIM/IMG_0002.JPG"), 0u) << "no partial file";
    const fs::path folder = fs::directory_iterator(dest.path())->path();
    // Docs/old holds only the failed notes.txt, so its folder is removed. Docs keeps report.doc
    // and stays.
    EXPECT_FALSE(fs::exists(folder / "STICK/Docs/old")) << "no folder made for a failed copy stays";
    EXPECT_TRUE(fs::is_directory(folder / "STICK/Docs")) << "report.doc was copied there";
    EXPECT_EQ(files.count("STICK/hidden.jpg"), 0u);
    EXPECT_EQ(files.at("STICK/DCIM/IMG_0001.JPG"), Bytes("DCIM/IMG_0001.JPG"));
    const auto last = window->Last(kDoRecovery);
    EXPECT_EQ(last.copied, 3u);
    EXPECT_EQ(last.failed, 2u);
    EXPECT_EQ(last.skipped, 0u);
    EXPECT_EQ(u64(last.recoveryCode), testsupport::kFakeReadFailed) << "the end record carries the first failure";
    EXPECT_EQ(KXUIController::GetRecoveryFirstFailure(), testsupport::kFakeReadFailed);
}

TEST_F(RecoveryTest, AFileWithoutDataRecoveryObjectIsSkipped) {
    // A deep scan whose controller has no object for FAT files.
    Scan({.recoveryTypes = {SEARCHER_RAW}}, makedev(4000, 17), true);
    ASSERT_EQ(Recover(), 0);
    ASSERT_TRUE(window->RunUntilRecoveryEnds());
    EXPECT_TRUE(Written().empty());
    // Not even a numbered folder is made when every file is skipped.
    EXPECT_TRUE(fs::is_empty(dest.path())) << "nothing made for skipped files";
    const auto last = window->Last(kDoRecovery);
    EXPECT_EQ(last.copied, 0u);
    EXPECT_EQ(last.skipped, 5u);
    EXPECT_EQ(last.failed, 0u);
    EXPECT_EQ(KXUIController::GetRecoverySkippedFiles(), 5u);
}

TEST_F(RecoveryTest, AFileThatWaitsForTheUserPausesTheRecoveryAndResumeEndsItExactly) {
    // The fake copy of report.doc waits for the user, which pauses the recovery.
    copy->waitName = "report.doc";
    Scan({});
    ASSERT_EQ(Recover(), 0);
    ASSERT_TRUE(window->RunUntil([] { return ScanSession::Current().Recovery().GetStatus() == OP_PAUSED; }));
    const u64 total = ScanSession::Current().Recovery().GetRecoveryTotalSize();
    // Whatever else asks for a reset meanwhile leaves a paused recovery alone.
    ScanSession::Current().Recovery().ResetParam();
    EXPECT_EQ(ScanSession::Current().Recovery().GetRecoveryTotalSize(), total);
    ASSERT_TRUE(window->RunUntil([&] {
        // Waits for a recovery record whose code has 0xD03 in its low 32 bits.
        return window->Count(kDoRecovery) > 0 && (u64(window->Last(kDoRecovery).recoveryCode) & 0xFFFFFFFF) == 0xD03;
    }));
    EXPECT_TRUE(window->Last(kDoRecovery).recoveryRunning);
    EXPECT_EQ(window->Last(kDoRecovery).recoveryFile, "report.doc");
    // Runs the window for 300 ms with no condition, to show the pause does not end by itself.
    window->RunUntil([] { return false; }, milliseconds(300));
    EXPECT_EQ(ScanSession::Current().Recovery().GetStatus(), u32(OP_PAUSED)) << "it waits for the user";

    // Resumes. The waiting file is then copied whole and all five files end up copied.
    window->Controller().PauseOrResumeRecovery();
    ASSERT_TRUE(window->RunUntilRecoveryEnds());
    const auto files = Written();
    EXPECT_EQ(files.at("STICK/Docs/report.doc"), Bytes("Docs/report.doc"));
    EXPECT_EQ(window->Last(kDoRecovery).copied, 5u);
}

TEST_F(RecoveryTest, AStopEndsTheWalkAndLeavesNoHalfFile) {
    // With 16 bytes per progress record, the copy moves slowly enough for the stop to land partway
    // through.
    copy->step = 16;  // a slow copy: one record per 16 bytes
    Scan({});
    // Fires the stop once more than 1000 bytes are recovered. ScriptLog then shows "stop" exactly
    // once.
    window->When([] { return KXUIController::GetRecoveridedSize() > 1000; },
                 [&] { window->Controller().StopRecvoery(); }, "stop");
    ASSERT_EQ(Recover(), 0);
    ASSERT_TRUE(window->RunUntilRecoveryEnds());
    EXPECT_EQ(window->ScriptLog(), std::vector<std::string>{"stop"});
    const auto files = Written();
    for (const auto& [path, bytes] : files) {
        // Drops the "STICK/" volume folder to get the found file's path for comparison.
        const std::string found = path.substr(std::string("STICK/").size());
        EXPECT_EQ(bytes, Bytes(found)) << path << ": only whole copies stay";
    }
    EXPECT_LT(window->Last(kDoRecovery).copied, 5u);
    // Every file that stays was counted as copied, and no half-copied file is left behind.
    EXPECT_EQ(window->Last(kDoRecovery).copied, files.size());
    EXPECT_FALSE(window->Controller().IsRecoveryRunning());
}

TEST_F(RecoveryTest, TheScannedDeviceIsNeverADestination) {
    // stat gives the destination's device number, which is then given to the scanned volume.
    struct stat st {};
    ASSERT_EQ(::stat(dest.str().c_str(), &st), 0);
    // The scanned volume has the destination's device number.
    Scan({}, st.st_dev);
    EXPECT_TRUE(window->Controller().IsRecoveryToSameDevice(dest.str()));
    // A path that does not exist yet still counts as being on the scanned device.
    EXPECT_TRUE(window->Controller().IsRecoveryToSameDevice(dest.str() + "/not/made/yet"));
    // Refused before anything starts: the destination stays empty and no recovery runs.
    EXPECT_EQ(u64(Recover()), KXUIRecovery::kDestinationOnScannedDevice);
    EXPECT_FALSE(window->Controller().IsRecoveryRunning());
    EXPECT_TRUE(fs::is_empty(dest.path())) << "nothing written";

    // Scanned as the whole disk, the same volume counts too.
    ASSERT_TRUE(window->Controller().DoScanWithDiskIndex(0, -1, kNormalScanValue));
    ASSERT_TRUE(window->RunUntilScanEnds());
    EXPECT_TRUE(window->Controller().IsRecoveryToSameDevice(dest.str()));
}

TEST_F(RecoveryTest, AnotherDeviceIsADestinationAndBadStartsAreRefused) {
    Scan({});
    EXPECT_FALSE(window->Controller().IsRecoveryToSameDevice(dest.str()));
    // A null node list is refused, as is an empty destination on the next line.
    EXPECT_EQ(u64(window->Controller().DoRecovery(nullptr, dest.str(), kDoRecovery)), KXUIRecovery::kBadArguments);
    EXPECT_EQ(u64(window->Controller().DoRecovery(kNodeList, "", kDoRecovery)), KXUIRecovery::kBadArguments);

    // Pauses on the first file, so the recovery stays in progress while the next starts are tried.
    copy->waitName = "IMG_0001.JPG";
    ASSERT_EQ(Recover(), 0);
    ASSERT_TRUE(window->RunUntil([] { return ScanSession::Current().Recovery().GetStatus() == OP_PAUSED; }));
    // A second recovery is refused while one is paused.
    EXPECT_EQ(u64(Recover()), KXUIRecovery::kRecoveryRunning);
    EXPECT_FALSE(window->Controller().DoScanWithDiskIndex(0, 0, kNormalScanValue))
        << "a scan would free the nodes being copied";
    // A stop also ends a paused recovery.
    window->Controller().StopRecvoery();
    ASSERT_TRUE(window->RunUntilRecoveryEnds());
    EXPECT_FALSE(window->Controller().IsRecoveryRunning());
}

}  // namespace
