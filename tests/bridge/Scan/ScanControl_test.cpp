// Scans started, paused, stopped and refused through the controller, with fake controllers and fake
// disks; what the windows receive; the whole-disk quick loop; the remaining time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "ScanTestSupport.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Dispatch/Dispatch.h"
#include "bridge/Dispatch/ResultTreeArrays.h"
#include "bridge/Notify/CMyNotifyCenter.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/MessageCenter.h"
#include "engine/NTFSSearch/NTFSQuickSearch.h"
#include "engine/RecoveryController/RecoveryControllerCodes.h"
#include "engine/Utility/IFilesystemNode.h"
#include "platform/foundation/Localization.h"
#include "support/FakeRecovery.h"
#include "support/FakeWindowSide.h"

namespace {

using namespace scantest;
using std::chrono::milliseconds;
using testsupport::CallLog;
using testsupport::FakeControllerFactory;
using testsupport::FakeRecoveryController;
using testsupport::FakeWindowSide;
using ui_notification::kNormalScanValue;

constexpr u8 kEfi[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11, 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

FakeWindowSide::Options Options(std::vector<FakeEnumDevice::Disk> disks, FakeRecoveryController::Config controller,
                                CallLog* log) {
    FakeWindowSide::Options options;
    options.devices = Devices(std::move(disks));
    options.controllers = FakeControllerFactory(std::move(controller), log);
    return options;
}

std::vector<std::string> Names(const std::vector<IFileNode*>& nodes) {
    std::vector<std::string> names;
    for (IFileNode* node : nodes) names.emplace_back(node->GetFileName() ? node->GetFileName() : "");
    return names;
}

size_t Lines(CallLog& log, const std::string& line) {
    const auto all = log.Lines();
    return size_t(std::count(all.begin(), all.end(), line));
}

// Walks a quick scan end to end: the device rows come from InitDeviceInfo, the disk row's first
// child is the volume passed to DoScanWithData, and after the end the scan's type, time and folder
// indexes and its name search are read back.
TEST(ScanControl, AQuickScanFromTheDeviceRowToTheLastRefresh) {
    CallLog log;
    auto tree = FoundFiles();
    // Four blocks over the FoundFiles tree: five files, whose sizes the scanSize check below adds
    // up.
    FakeWindowSide window(Options({UsbDisk({Volume("STICK", "sdb1")})}, {.blocks = 4, .tree = tree}, &log));
    ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
    DiskVolumeNodeData::Rows rows;
    window.Controller().GetDeviceInfoToArray(&rows);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_NE(rows[0]->children(), nullptr);
    // DoScanWithData takes a row object rather than indexes; the volume is the first child of the
    // only disk row.
    const DiskVolumeNodeData* volume = rows[0]->children()->front().get();

    // A null row is refused without starting a worker, so the start on the next line is still
    // accepted.
    EXPECT_FALSE(window.Controller().DoScanWithData(nullptr, kNormalScanValue));
    ASSERT_TRUE(window.Controller().DoScanWithData(volume, kNormalScanValue));
    EXPECT_TRUE(window.Controller().IsScanRunning());
    ASSERT_TRUE(window.RunUntilScanEnds());

    EXPECT_EQ(log.Calls("type=0").size(), 1u) << "a quick scan of a volume: the deleted-file controller";
    EXPECT_EQ(Lines(log, "controller:shouldBuild=1"), 1u);
    // Last gives the final refresh the windows got for the normal scan value: it must say the scan
    // ended, at full percent, with all five files.
    const auto last = window.Last(kNormalScanValue);
    EXPECT_FALSE(last.scanRunning);
    EXPECT_DOUBLE_EQ(last.percent, 100.0);
    EXPECT_EQ(last.files, 5u);
    EXPECT_EQ(last.scanCount, 5u);
    // 150000 + 90000 + 30000 + 1200 + 10 = 271210 bytes, the five file sizes of the tree.
    EXPECT_EQ(last.scanSize, 150000u + 90000 + 30000 + 1200 + 10);
    EXPECT_FALSE(window.Controller().IsDeepScan());

    KXUIScan& scan = ScanSession::Current().Scan();
    size_t typed = 0;
    // The type map spreads the files over categories; across all of them the five files appear
    // once in total and no directory appears.
    for (const auto& [category, nodes] : scan.GetTypeMap()) {
        for (IFileNode* node : nodes) EXPECT_FALSE(node->IsDirectory()) << "folders are never filed by type";
        typed += nodes.size();
    }
    EXPECT_EQ(typed, 5u);
    size_t created = 0;
    // The creation-time index is years mapping to months mapping to nodes, so counting needs both
    // levels.
    for (const auto& [year, months] : scan.GetCreateTimeMap())
        for (const auto& [month, nodes] : months) created += nodes.size();
    EXPECT_EQ(created, 4u) << "a file with creation time 0 enters no month";
    // Two files were created in July 2019, and three were modified in March 2021.
    EXPECT_EQ(scan.GetCreateTimeMap().at(2019).at(7).size(), 2u);
    EXPECT_EQ(scan.GetModifyTimeMap().at(2021).at(3).size(), 3u);

    // KXGetNewPathNode hands out only the folders not yet handed out, so its second call returns
    // nothing, while KXGetAllPathNode still holds all four.
    const auto fresh = Names(scan.KXGetNewPathNode());
    EXPECT_EQ(fresh.front(), "") << "the partition root comes first";
    EXPECT_EQ(std::vector<std::string>(fresh.begin() + 1, fresh.end()),
              (std::vector<std::string>{"DCIM", "Docs", "old"}));
    EXPECT_TRUE(scan.KXGetNewPathNode().empty()) << "drained";
    EXPECT_EQ(scan.KXGetAllPathNode().size(), 4u);
    EXPECT_NE(scan.GetFileNodeDataRecover(tree->Node("Docs/report.doc")), nullptr)
        << "a quick scan keeps the data-recovery object of its root";

    // Searches by name over the indexes: matching files shown and listed, the others hidden.
    std::vector<IFileNode*> found;
    // The key matches regardless of case: the lower-case "img_" finds both upper-case IMG names,
    // and every file that does not match is hidden.
    scan.SetSearchKey("img_");
    scan.DoSearch(found);
    EXPECT_EQ(Names(found), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
    EXPECT_FALSE(tree->Node("Docs/report.doc")->IsNodeShow());
    // An empty key lists every file again and shows the nodes the last search hid.
    scan.SetSearchKey("");
    scan.DoSearch(found);
    EXPECT_EQ(found.size(), 5u) << "no key: every file again";
    EXPECT_TRUE(tree->Node("Docs/report.doc")->IsNodeShow());
    // FindRemoveData answers true for a folder but false for a file the current search does not
    // keep.
    EXPECT_TRUE(scan.FindRemoveData(tree->Node("DCIM"))) << "a folder always answers true";
    EXPECT_FALSE(scan.FindRemoveData(tree->Node("timeless.bin")));
}

// A scan that ends with a failure the windows show: its text key is known from the finished record on,
// before the worker returns (the windows ask as soon as they see the scan ended), and given once. A
// source that changed size wins over the searcher's own failure; a stop, a success and another failure
// give nothing to show. Sectors the device could not read are said with their count, after the
// failure's own text when there is one.
TEST(ScanControl, TheFailureAScanEndsWithIsKnownWhenItEndsAndGivenOnce) {
    // One row per ending; key is the text the windows must receive, or empty when nothing is to be
    // shown.
    struct Case {
        const char* what;
        u64 code;
        bool changedSize;
        bool stop;
        std::string key;
        // Left at 0 except in the last two rows, which make the fake device report 2048 unreadable
        // sectors.
        long long unreadable = 0;
    };
    // The expected sector text for 2048 unreadable sectors, used alone and after the missing-table
    // text.
    const std::string lost = "2048 sectors (1.0 MiB) of the source could not be read: what they held is missing";
    const Case cases[] = {
        {"no master file table", ntfsquick::kNoMFTRecord, false, false, "SCAN_NO_MASTER_FILE_TABLE"},
        {"the source changed size", ntfsquick::kNoMFTRecord, true, false, "SCAN_SOURCE_CHANGED_SIZE"},
        {"a success", 0, false, false, ""},
        {"another failure", controllercode::kQuickNoSearcher, false, false, ""},
        {"stopped", ntfsquick::kNoMFTRecord, false, true, ""},
        {"sectors unreadable", 0, false, false, lost, 2048},
        {"no master file table and sectors unreadable", ntfsquick::kNoMFTRecord, false, false,
         brelvox::foundation::Localized("SCAN_NO_MASTER_FILE_TABLE") + "\n\n" + lost, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallLog log;
        // The read control is handed to the fake device, which reports a changed source size or
        // unreadable sectors from these two fields.
        auto control = std::make_shared<testsupport::FakeReadControl>();
        control->sourceChangedSize = c.changedSize;
        control->unreadableSectors = c.unreadable;
        std::string atFinish = "not asked";
        // The run and the finished record carry the same code, so the failure is already known by
        // the time onFinished runs.
        FakeRecoveryController::Config config{.blocks = 2, .tree = FoundFiles(), .code = c.code, .finishedCode = c.code};
        // Stopping from inside the engine's start turns the run into a stop, which must show
        // nothing even though its code is a failure.
        config.onStart = [&](IProgress*) {
            if (c.stop) KXUIController::StopScan(0);
        };
        // Asked from inside the finished callback, before the worker returns, which is when the
        // windows ask.
        config.onFinished = [&] { atFinish = KXUIController::TakeScanFailure(); };
        FakeWindowSide::Options options;
        options.devices = Devices({UsbDisk({Volume("STICK", "sdb1", FILE_SYSTEM_NTFS)})}, control);
        options.controllers = FakeControllerFactory(std::move(config), &log);
        FakeWindowSide window(std::move(options));
        ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
        DiskVolumeNodeData::Rows rows;
        window.Controller().GetDeviceInfoToArray(&rows);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_TRUE(window.Controller().DoScanWithData(rows[0]->children()->front().get(), kNormalScanValue));
        ASSERT_TRUE(window.RunUntilScanEnds());
        // With unreadable sectors only the beginning of the text is checked: rfind at position 0
        // returns 0 only when atFinish starts with the key.
        if (c.unreadable) {
            EXPECT_EQ(atFinish.rfind(c.key, 0), 0u) << atFinish;
        } else {
            EXPECT_EQ(atFinish, c.key);
        }
        // The first take cleared the failure, so a second take gives the empty string.
        EXPECT_EQ(window.Controller().TakeScanFailure(), "") << "given once";
    }
}

TEST(ScanControl, AStartIsRefusedUntilTheOldWorkerHasReturned) {
    CallLog log;
    // The promise is shared with the engine callback; setting it below lets the first run go on.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    std::atomic<int> starts{0};
    FakeRecoveryController::Config controller{.blocks = 3, .blockMs = 1};
    // The first scan's engine ignores the stop until the gate opens.
    controller.onStart = [&, opened](IProgress*) {
        // fetch_add returns the previous count, so only the first start waits on the gate and the
        // second scan runs straight through.
        if (starts.fetch_add(1) == 0) opened.wait();
    };
    FakeWindowSide window(Options({UsbDisk({Volume("STICK", "sdb1")})}, controller, &log));
    ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
    IUIController& ui = window.Controller();

    ASSERT_TRUE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue));
    // While the first worker runs, any further start is refused.
    EXPECT_FALSE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue)) << "never two workers";
    ASSERT_TRUE(window.RunUntil([&] { return starts.load() == 1; }));
    ui.StopScan(0);
    EXPECT_TRUE(ui.IsScanRunning()) << "asked to stop";
    // The condition never holds, so this only lets 300 ms pass while the worker stays blocked
    // inside the engine.
    window.RunUntil([] { return false; }, milliseconds(300));
    // Stopped but not returned: the status reads stop-requested and a new start is still refused.
    EXPECT_FALSE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue)) << "the stopped worker is still inside the engine";
    EXPECT_EQ(ScanSession::Current().Scan().GetStatus(), u32(OP_STOP_REQUESTED));

    // Opening the gate lets the first worker leave the engine; with StopScan(0) the controller is
    // still told to build the tree from what was found.
    gate->set_value();
    ASSERT_TRUE(window.RunUntilScanEnds());
    EXPECT_EQ(Lines(log, "controller:shouldBuild=1"), 1u) << "a stop that keeps what was found";
    ASSERT_TRUE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue));
    // Once the second scan is running, a further start is refused again.
    EXPECT_FALSE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue));
    ASSERT_TRUE(window.RunUntilScanEnds());
    // Two starts reached the engine in all; none of the refused calls did.
    EXPECT_EQ(starts.load(), 2) << "started once";
}

// The windows offer the next scan as soon as the end's refresh arrives, while the ended scan's worker
// may still be unwinding: the new scan waits for it to return instead of being refused (the result
// window was left waiting for a deep scan that never began).
TEST(ScanControl, AScanStartedWhileTheEndedScansWorkerUnwindsWaitsForItAndStarts) {
    CallLog log;
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    std::atomic<int> finished{0};
    FakeRecoveryController::Config controller{.blocks = 2, .blockMs = 1};
    // Only the first scan's finished callback blocks on the gate, which keeps its worker alive
    // after the scan already reports it is not running.
    controller.onFinished = [&, opened] {
        if (finished.fetch_add(1) == 0) opened.wait();
    };
    FakeWindowSide window(Options({UsbDisk({Volume("STICK", "sdb1")})}, controller, &log));
    ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
    IUIController& ui = window.Controller();

    ASSERT_TRUE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue));
    ASSERT_TRUE(window.RunUntil([&] { return finished.load() == 1 && !ui.IsScanRunning(); }));
    ASSERT_TRUE(KXUIController::IsScanWorkerAlive()) << "the ended scan's worker has not returned";
    // Opens the gate after 200 ms from another thread, while the main thread is inside
    // DoScanWithDiskIndex waiting for the old worker.
    std::thread opener([gate] {
        std::this_thread::sleep_for(milliseconds(200));
        gate->set_value();
    });
    // The start blocks until the old worker returns and then succeeds, where it would otherwise be
    // refused.
    EXPECT_TRUE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue)) << "started once the worker returned";
    opener.join();
    ASSERT_TRUE(window.RunUntilScanEnds());
    EXPECT_EQ(finished.load(), 2) << "the second scan ran to its end";
}

TEST(ScanControl, AStopWithoutTheTreeAndTheStopOfAnIdleScan) {
    CallLog log;
    // 1000 blocks at 1 ms each keep the scan running long enough for the scripted stop at block
    // 10.
    FakeRecoveryController::Config controller{.blocks = 1000, .blockMs = 1};
    FakeWindowSide window(Options({UsbDisk({Volume("STICK", "sdb1")})}, controller, &log));
    ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
    IUIController& ui = window.Controller();
    // Stopping with no scan running changes neither the idle status nor the build flag.
    ui.StopScan(1);
    EXPECT_EQ(ScanSession::Current().Scan().GetStatus(), u32(OP_IDLE)) << "an idle scan stays idle";
    EXPECT_EQ(ScanSession::Current().Scan().shouldBuild(), 1);

    // When registers a script: once at least 10 blocks are done it stops with argument 1 and logs
    // the name "stop".
    window.When([] { return ScanSession::Current().Scan().GetProgressInfo().current >= 10; }, [&] { ui.StopScan(1); }, "stop");
    ASSERT_TRUE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue));
    ASSERT_TRUE(window.RunUntilScanEnds());
    EXPECT_EQ(window.ScriptLog(), std::vector<std::string>{"stop"});
    // StopScan(1) tells the controller not to build the tree, unlike StopScan(0), which keeps it.
    EXPECT_EQ(Lines(log, "controller:shouldBuild=0"), 1u);
    // ResetShouldBuild puts the flag back to 1 for the next scan.
    ui.ResetShouldBuild();
    EXPECT_EQ(ScanSession::Current().Scan().shouldBuild(), 1);
    EXPECT_FALSE(window.Last(kNormalScanValue).scanRunning);
}

TEST(ScanControl, AFailedStartLeavesTheScanIdle) {
    CallLog log;
    FakeWindowSide::Options options = Options({UsbDisk({Volume("STICK", "sdb1")})}, {}, &log);
    // No controller can be made: the scan ends before it began.
    options.controllers = [&](_RECOVERY_CONTROLLER_TYPE type) -> IRecoveryController* {
        log.Add("factory:type=" + std::to_string(int(type)));
        return nullptr;
    };
    FakeWindowSide window(std::move(options));
    ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
    IUIController& ui = window.Controller();
    // Disk 5 and volume 3 are past the enumerated rows and disk -1 is below them; each is refused
    // and leaves the scan idle.
    EXPECT_FALSE(ui.DoScanWithDiskIndex(5, -1, kNormalScanValue));
    EXPECT_FALSE(ui.DoScanWithDiskIndex(0, 3, kNormalScanValue));
    EXPECT_FALSE(ui.DoScanWithDiskIndex(-1, 0, kNormalScanValue));
    EXPECT_EQ(ScanSession::Current().Scan().GetStatus(), u32(OP_IDLE));
    EXPECT_FALSE(ui.IsScanRunning());

    // A valid row is accepted although no controller can be made; the worker ends at once and
    // still posts an end refresh.
    ASSERT_TRUE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue));
    ASSERT_TRUE(window.RunUntilScanEnds());
    EXPECT_EQ(ScanSession::Current().Scan().GetStatus(), u32(OP_IDLE));
    EXPECT_GE(window.Count(kNormalScanValue), 1u) << "the end is posted";
    EXPECT_FALSE(window.Last(kNormalScanValue).scanRunning);
    ASSERT_TRUE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue)) << "and the next start is accepted";
    ASSERT_TRUE(window.RunUntilScanEnds());
}

TEST(ScanControl, AWholeDiskQuickScanGoesThroughItsSupportedVolumes) {
    // Status after each volume's finished record: running while volumes remain, idle after the last.
    {
        CallLog log;
        // Three volumes of two blocks each on one disk; volume -1 asks for the whole disk.
        FakeWindowSide window(Options({UsbDisk({Volume("A", "sdb1"), Volume("B", "sdb2"), Volume("C", "sdb3")})},
                                      {.blocks = 2}, &log));
        ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
        ASSERT_TRUE(window.Controller().DoScanWithDiskIndex(0, -1, kNormalScanValue));
        ASSERT_TRUE(window.RunUntilScanEnds());
        EXPECT_EQ(log.Calls("StartDataRecovery").size(), 3u);
        // The first two finished records find the scan still running, and only the third finds it
        // idle.
        const auto statuses = log.Calls("status after finish=2");
        EXPECT_EQ(statuses.size(), 2u);
        EXPECT_EQ(Lines(log, "controller:status after finish=0"), 1u);
        // After the last volume no volume remains to be scanned.
        EXPECT_EQ(ScanSession::Current().Scan().GetRemainingVolumes(), 0);
    }
    // A stop during the second volume: the third never starts.
    {
        CallLog log;
        // 400 blocks at 1 ms keep the second volume busy when the stop fires.
        FakeWindowSide window(Options({UsbDisk({Volume("A", "sdb1"), Volume("B", "sdb2"), Volume("C", "sdb3")})},
                                      {.blocks = 400, .blockMs = 1}, &log));
        ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
        // The stop fires as soon as the second volume's recovery has been started.
        window.When([&] { return log.Calls("StartDataRecovery").size() == 2; },
                    [&] { window.Controller().StopScan(0); }, "stop");
        ASSERT_TRUE(window.Controller().DoScanWithDiskIndex(0, -1, kNormalScanValue));
        ASSERT_TRUE(window.RunUntilScanEnds());
        EXPECT_EQ(log.Calls("StartDataRecovery").size(), 2u);
        EXPECT_EQ(ScanSession::Current().Scan().GetStatus(), u32(OP_IDLE));
    }
    // No supported volume: nothing runs, the scan ends idle.
    {
        CallLog log;
        FakeEnumDevice::Volume efi = Volume("EFI", "sdb1");
        // Both volumes carry the kEfi type GUID, and neither is scanned.
        std::memcpy(efi.typeGuid, kEfi, 16);
        FakeEnumDevice::Disk disk = UsbDisk({efi, efi});
        disk.scheme = 2;
        FakeWindowSide window(Options({disk}, {}, &log));
        ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
        ASSERT_TRUE(window.Controller().DoScanWithDiskIndex(0, -1, kNormalScanValue));
        ASSERT_TRUE(window.RunUntilScanEnds());
        EXPECT_TRUE(log.Calls("StartDataRecovery").empty());
        EXPECT_FALSE(window.Last(kNormalScanValue).scanRunning);
    }
}

TEST(ScanControl, AVolumeOfUnknownFileSystemIsScannedDeep) {
    CallLog log;
    // The volume has no known file system, so its scan must use the type=1 controller and report
    // itself deep.
    FakeWindowSide window(Options({UsbDisk({Volume("RAW", "sdb1", FILE_SYSTEM_UNKNOWN)})}, {}, &log));
    ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
    ASSERT_TRUE(window.Controller().DoScanWithDiskIndex(0, 0, kNormalScanValue));
    ASSERT_TRUE(window.RunUntilScanEnds());
    EXPECT_EQ(log.Calls("type=1").size(), 1u);
    EXPECT_TRUE(window.Controller().IsDeepScan());

    // A deep scan of the same device again, from the last scan; a deep disk scan is the partition kind.
    log.Clear();
    // DoDeepScan repeats on the device of the last scan, again with the type=1 controller.
    ASSERT_TRUE(window.Controller().DoDeepScan(kNormalScanValue));
    ASSERT_TRUE(window.RunUntilScanEnds());
    EXPECT_EQ(log.Calls("type=1").size(), 1u);
    log.Clear();
    // A whole-disk scan while the deep flag is set asks for the type=2 controller.
    ASSERT_TRUE(window.Controller().DoScanWithDiskIndex(0, -1, kNormalScanValue));  // the deep flag stays
    ASSERT_TRUE(window.RunUntilScanEnds());
    EXPECT_EQ(log.Calls("type=2").size(), 1u);
}

TEST(ScanControl, TheRemainingTime) {
    struct Case {
        const char* label;
        i64 elapsed;
        u64 total;
        u64 current;
        const char* text;
    };
    const Case cases[] = {
        {"10 %: halved", 100, 1000, 100, "00:07:30"},      // 100 * 900 / 100 = 900 s, x0.5
        {"30 %: times 0.7", 300, 1000, 300, "00:08:09"},   // 700 s x0.7, truncated
        {"60 %: plain", 600, 1000, 600, "00:06:40"},       // 400 s
        {"below 1 %", 100, 1000, 9, "-:-:-"},
        {"first second", 0, 1000, 500, "-:-:-"},
        {"nothing read", 100, 1000, 0, "-:-:-"},
        {"just under 101 h", 1, 1000, 500, "00:00:01"},
        {"101 hours", 363600, 1000, 500, "-:-:-"},        // 363600 s left
        {"100 h 59 min", 363540, 1000, 500, "100:59:00"},
        {"past the end", 100, 1000, 1200, "00:00:00"},     // nothing left
        {"a huge count", 1000000, u64(1) << 62, 1, "-:-:-"},
    };
    // The rows fix the edges: 9 of 1000 read (below 1 %), zero elapsed time or zero read give
    // dashes; 363540 s left prints 100:59:00 with a three-digit hour, while 363600 s (101 h) gives
    // dashes; reading past the total prints zero.
    for (const Case& c : cases) EXPECT_EQ(KXUIController::RemainingTimeText(c.elapsed, c.total, c.current), c.text) << c.label;
}

TEST(ScanControl, TheScanProgressReadsTheRecordAndTheClock) {
    FakeWindowSide window;
    KXUIScan& scan = ScanSession::Current().Scan();
    // Clears the scan's record, so the progress below comes only from this test's records and the
    // clock.
    scan.ClearData();
    // 100 s on the fake clock with 100 of 1000 done matches the first remaining-time row: 10 % and
    // 00:07:30.
    window.Clock()->Advance(std::chrono::seconds(100));
    _PROGRESS_INFO record = MakeProgressInfo(PROGRESS_RUNNING, 1000, 100);
    scan.UpdateProgress(&record);
    double percent = 0;
    u64 files = 7;
    // The file count written back comes from the record, so the 7 set before the call becomes 0.
    EXPECT_EQ(window.Controller().GetScanProgress(&percent, &files), "00:07:30");
    EXPECT_DOUBLE_EQ(percent, 10.0);
    EXPECT_EQ(files, 0u);
    // A record with total 0 yields 0 % and dashes, and a null file pointer is accepted.
    record = MakeProgressInfo(PROGRESS_RUNNING, 0, 0);
    scan.UpdateProgress(&record);
    EXPECT_EQ(window.Controller().GetScanProgress(&percent, nullptr), "-:-:-");
    EXPECT_DOUBLE_EQ(percent, 0.0);
}

TEST(ScanControl, EngineEventsReachTheWindowsOnlyWhileTheScanRuns) {
    CallLog log;
    // 50 blocks at 2 ms each keep the scan running while the event is delivered.
    FakeRecoveryController::Config controller{.blocks = 50, .blockMs = 2};
    // The scan waits until the delivery thread has taken the event: on a loaded machine the short scan could
    // otherwise end, and delivery stop with the event still queued, before the thread first ran.
    controller.onStart = [](IProgress*) {
        // Pushes one bad-sector event, then polls for up to 30000 ms until the queue is empty.
        CMessageCenter::Instance()->PushEvent(EVENT_BAD_SECTOR, 0, nullptr);
        for (int i = 0; i < 30000 && CMessageCenter::Instance()->QueuedCount() > 0; ++i)
            std::this_thread::sleep_for(milliseconds(1));
    };
    FakeWindowSide window(Options({UsbDisk({Volume("STICK", "sdb1")})}, controller, &log));
    // A 5 ms delivery interval lets the queued event reach the windows within the scan.
    CMessageCenter::Instance()->SetDeliveryInterval(milliseconds(5));
    ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
    ASSERT_TRUE(window.Controller().DoScanWithDiskIndex(0, 0, kNormalScanValue));
    // Exactly one bad-sector notification arrives while the scan runs.
    ASSERT_TRUE(window.RunUntil([&] { return window.Count(ui_notification::kBadSectorNotify) == 1; }));
    ASSERT_TRUE(window.RunUntilScanEnds());
    // Delivery stopped, then the receiver went: nothing observes the engine's events any more.
    EXPECT_FALSE(CMessageCenter::Instance()->IsDelivering());
    EXPECT_EQ(CMyNotifyCenter::Instance()->ObserverCount(), 0u);
    // Sets the delivery interval back to 1000 ms after this test.
    CMessageCenter::Instance()->SetDeliveryInterval(milliseconds(1000));
}

// Reads the scan's indexes and the nodes in them on every refresh, as the result-tree arrays do.
class ReadingArrays : public IResultTreeArrays {
public:
    // Registering with the session makes each refresh call RebuildForRefresh on this object.
    ReadingArrays() { ScanSession::Current().SetArrays(this); }
    // Unregistering on destruction leaves the session without a pointer to this object after the
    // test.
    ~ReadingArrays() override { ScanSession::Current().SetArrays(nullptr); }
    // Touches every folder name, file size and month index during each refresh, while the engine
    // is still adding nodes; the counters only give the reads an effect.
    void RebuildForRefresh(int) override {
        KXUIScan& scan = ScanSession::Current().Scan();
        for (IFileNode* folder : scan.KXGetNewPathNode()) seen += folder->GetFileName() ? 1 : 0;
        for (const auto& [category, nodes] : scan.GetTypeMap())
            for (IFileNode* node : nodes) bytes += u64(node->GetFileSize());
        for (const auto& [year, months] : scan.GetModifyTimeMap()) seen += months.size();
        ++rebuilds;
    }
    void Reset() override {}
    u64 bytes = 0;
    size_t seen = 0;
    int rebuilds = 0;
};

TEST(ScanControl, TheMainThreadReadsTheResultsWhileTheEngineGrowsThem) {
    std::vector<testsupport::FakeFileRow> rows;
    // 3000 deleted files of sizes 100 to 3099, 50 to a folder, so i / 50 names 60 folders.
    for (int i = 0; i < 3000; ++i)
        rows.push_back({"folder " + std::to_string(i / 50) + "/file " + std::to_string(i) + ".jpg", 100 + i,
                        kJuly2019, kMarch2021, testsupport::kFakeDeleted});
    // A FAT-searcher tree named STICK built from these rows.
    auto tree = std::make_shared<testsupport::FakeFileTree>("STICK", SEARCHER_FAT, rows);
    CallLog log;
    FakeWindowSide window(Options({UsbDisk({Volume("STICK", "sdb1")})}, {.blocks = 300, .tree = tree}, &log));
    // Built after the window, so the session holds it throughout the scan.
    ReadingArrays arrays;
    ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
    ASSERT_TRUE(window.Controller().DoScanWithDiskIndex(0, 0, kNormalScanValue));
    // Refreshes go out as fast as the fake clock moves: every turn is 2 s.
    FakeWindowSide::Options unused;
    (void)unused;
    ASSERT_TRUE(window.RunUntilScanEnds());
    // At least one refresh reached the arrays, and the last refresh counts every file.
    EXPECT_GE(arrays.rebuilds, 1);
    EXPECT_EQ(window.Last(kNormalScanValue).scanCount, 3000u);
}

}  // namespace
