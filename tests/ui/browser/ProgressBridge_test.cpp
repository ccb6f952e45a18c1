// The result window's scan controls over the real operations layer, in process, beside the window side
// in real-window mode, with mbr-fat16 as a USB stick whose reads are held on the one time source: pause
// holds what the window shows, continue goes on, stop through its sheet ends the scan with its tree
// built, a finished quick scan shows the side's count and totals, deep after quick scans the same
// volume and lists its existing files too, and home during a scan goes back with the devices re-read.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "FatStick.h"
#include "bridge/Utilities/UINotifications.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "engine/Utility/IFileNode.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/DiskReadHook.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/controls/KXProgressView.h"
#include "ui/kit/Button.h"
#include "ui/kit/Localized.h"
#include "ui/kit/TextField.h"
#include "uisupport/UiTest.h"

namespace {

using browsertest::DeletedFilesBySize;
using browsertest::Stick;
using testsupport::FakeWindowSide;
using namespace std::chrono_literals;
namespace notify = ui_notification;

// The existing (not deleted) files of size > 0 of an fls -l listing, by comparable path.
std::set<std::string> ExistingFiles(const std::string& listing = "fat/mbr-fat16.fls-l.txt") {
    std::set<std::string> out;
    std::ifstream in(testsupport::FixturePath(listing));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() < 7 || fields[0].rfind("r/r ", 0) != 0 || fields[0].rfind("r/r * ", 0) == 0) continue;
        const std::string name = fields[1].substr(fields[1].find_last_of('/') + 1);
        if (std::stoll(fields[6]) > 0 && name.front() != '.') out.insert(fattest::Comparable(fields[1]));
    }
    return out;
}

// Every file below the path tree, by comparable path below its root.
std::set<std::string> PathTreeFiles(KXDeletailWindowController& window, IUIController& controller) {
    std::set<std::string> out;
    std::function<void(const OpNodeData*, const std::string&)> walk = [&](const OpNodeData* folder,
                                                                           const std::string& path) {
        std::vector<IFileNode*> files;
        controller.GetFileNodeToArray(&files, const_cast<OpNodeData*>(folder));
        for (IFileNode* file : files) out.insert(fattest::Comparable(path + file->GetFileName()));
        for (const OpNodeData* sub : CommOutlineView::rowChildren(folder)) walk(sub, path + sub->name() + "/");
    };
    for (const auto& root : window.trees().roots(ResultTreesPane::kPathTree)) walk(root.get(), "");
    return out;
}

// The window on the stick's volume, a quick scan started as the wizard does, its reads held.
struct Scanning {
    // A deep scan refreshes the window while it runs (its tree builder on the side's clock publishes what
    // its block pass found while later reads are held); the quick scan of this stick only at its end.
    explicit Scanning(int scanType, std::chrono::milliseconds hold = 1000ms) {
        IUIController& controller = t.side.Controller();
        controller.initFileType();
        controller.SetRecoveryType(127);
        window.setShowRootWindowHook([this] { ++homeShown; });
        t.side.BuildersOnTheFakeClock();
        if (hold > 0ms) reads.HoldReads(hold);
        window.startScan({t.rows[0]->children()->front(), t.rows[0]->diskPath(), scanType, 0});
    }
    // Runs until the scan runs with a read held and the window has had a refresh.
    bool UntilRunning() {
        return t.side.RunUntil([&] {
            return t.side.Controller().IsScanRunning() && reads.HeldNow() > 0 &&
                   t.side.Count(notify::kNormalScanValue) > 0 && window.layout().pauseButton->isEnabled();
        });
    }
    void Click(kit::Button* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
        t.side.Pump();
    }
    // What the window shows of the running scan: the found count without what its dots' timer adds (one
    // to three dots, or a blank), which moves on its own once no refresh has come for a while.
    std::vector<std::string> Shown() {
        std::string found = window.layout().findFilesLabel->stringValue().toStdString();
        while (!found.empty() && (found.back() == '.' || found.back() == ' ')) found.pop_back();
        return {found,
                window.layout().remainTimeLabel->stringValue().toStdString(),
                std::to_string(window.layout().progressView->progressBar()->frame().size.width)};
    }

    Stick t;
    testsupport::DiskReadHook reads{t.dir / "kernel", *t.side.Clock()};
    uitest::ScriptedResponder responder;
    KXDeletailWindowController window;
    int homeShown = 0;
};

TEST(ScanControlsBridge, PauseHoldsWhatTheWindowShowsAndContinueGoesOnToTheEnd) {
    // Reads are held 8 s of the clock each. The pause comes while a read that began at most one step
    // before is held, and the checks below end before it is let go. The blocks read ahead of it may
    // still be searched after the click (the pass looks for a pause between blocks): the figures may
    // move until the pass rests, and from then on hold.
    Scanning s(2, 8000ms);
    ASSERT_NE(s.t.volume(), nullptr);
    ASSERT_TRUE(s.UntilRunning());
    IUIController& controller = s.t.side.Controller();
    const size_t seen = s.reads.ReadsSeen();
    ASSERT_TRUE(s.t.side.RunUntil([&] { return s.reads.ReadsSeen() > seen && s.reads.HeldNow() > 0; }));
    // Before the pause the window catches up with the scan's figures: 2 s of the clock, in which its
    // progress timer (every 1.5 s) and the refreshes (every 0.1 s) come.
    int turns = 0;
    s.t.side.RunUntil([&] { return ++turns > 20; });

    s.Click(s.window.layout().pauseButton);
    ASSERT_TRUE(controller.IsPause());
    const size_t readsPaused = s.reads.ReadsSeen();
    // The pass rests: its figures stay the same for a while of real time, the clock standing (nothing
    // held is let go). Then the window's progress timer comes once.
    auto figures = [&] {
        double percent = 0;
        u64 count = 0;
        controller.GetScanProgress(&percent, &count);
        return std::make_pair(percent, count);
    };
    auto last = figures();
    for (auto since = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - since < 1500ms;) {
        std::this_thread::sleep_for(10ms);
        s.t.side.Pump();
        if (figures() != last) {
            last = figures();
            since = std::chrono::steady_clock::now();
        }
    }
    s.t.side.Advance(1600ms);
    s.t.side.Pump();
    ASSERT_GT(s.reads.HeldNow(), 0u) << "the read held at the pause still is";
    const size_t refreshes = s.t.side.Count(notify::kNormalScanValue);
    const auto shown = s.Shown();
    const FakeWindowSide::Delivery before = s.t.side.Last(notify::kNormalScanValue);
    EXPECT_LT(before.percent, 100.0) << "paused before the end";
    s.t.side.Advance(1600ms);
    s.t.side.Pump();
    EXPECT_EQ(s.Shown(), shown) << "paused: the progress and the found count hold";
    EXPECT_TRUE(controller.IsScanRunning()) << "the paused scan waits";
    EXPECT_LE(s.reads.ReadsSeen(), readsPaused + 1) << "at most the read under way ends";
    if (s.t.side.Count(notify::kNormalScanValue) > refreshes) {
        EXPECT_EQ(s.t.side.Last(notify::kNormalScanValue).percent, before.percent);
        EXPECT_EQ(s.t.side.Last(notify::kNormalScanValue).files, before.files);
    }

    s.Click(s.window.layout().continueButton);
    EXPECT_FALSE(controller.IsPause());
    ASSERT_TRUE(s.t.side.RunUntilScanEnds()) << "the scan goes on";
    EXPECT_DOUBLE_EQ(s.t.side.Last(notify::kNormalScanValue).percent, 100.0);
    EXPECT_TRUE(s.t.side.RunUntil([&] { return s.window.layout().pauseButton->isHidden(); })) << "the end steps ran";
}

TEST(ScanControlsBridge, StopThroughItsSheetEndsTheScanWithItsTreeBuiltAndRunsTheEndSteps) {
    Scanning s(2);
    ASSERT_TRUE(s.UntilRunning());
    IUIController& controller = s.t.side.Controller();
    s.responder.alertAnswers = {kit::kAlertDefaultReturn};
    s.Click(s.window.layout().stopButton);
    ASSERT_EQ(s.responder.alertsAsked.size(), 1u);
    EXPECT_TRUE(controller.IsPause()) << "the scan waited for the answer";
    s.reads.StopHolding();
    ASSERT_TRUE(s.t.side.RunUntilScanEnds());
    EXPECT_TRUE(s.t.side.RunUntil([&] { return s.window.layout().pauseButton->isHidden(); })) << "the end steps ran";
    EXPECT_FALSE(s.window.layout().recoveryButton->isHidden());
    EXPECT_TRUE(s.window.layout().exportButton->isEnabled());
    EXPECT_FALSE(s.window.trees().roots(ResultTreesPane::kPathTree).empty()) << "the stopped scan's tree was built";
    EXPECT_EQ(s.homeShown, 0);
}

// A deep scan whose first reads are held has found nothing and sent no refresh: it is still preparing
// for the window. Stop and home work all the same, each through its sheet, and the scan ends.
TEST(ScanControlsBridge, BeforeItsFirstRefreshTheScanIsStoppedOrLeftThroughItsSheet) {
    for (const bool home : {false, true}) {
        SCOPED_TRACE(home ? "home" : "stop");
        Scanning s(2, 10s);
        IUIController& controller = s.t.side.Controller();
        ASSERT_TRUE(s.t.side.RunUntil([&] { return controller.IsScanRunning() && s.reads.HeldNow() > 0; }));
        ASSERT_EQ(s.t.side.Count(notify::kNormalScanValue), 0u) << "nothing was refreshed yet";
        for (kit::Button* button :
             {s.window.layout().stopButton, s.window.layout().pauseButton, s.window.layout().homeButton})
            EXPECT_TRUE(button->isEnabled());
        s.responder.alertAnswers = {kit::kAlertDefaultReturn};
        s.Click(home ? s.window.layout().homeButton : s.window.layout().stopButton);
        ASSERT_EQ(s.responder.alertsAsked.size(), 1u);
        s.reads.StopHolding();
        ASSERT_TRUE(s.t.side.RunUntilScanEnds());
        if (home)
            EXPECT_TRUE(s.t.side.RunUntil([&] { return s.homeShown == 1; })) << "the main window came back";
        else
            EXPECT_TRUE(s.t.side.RunUntil([&] { return s.window.layout().pauseButton->isHidden(); }))
                << "the end steps ran";
    }
}

TEST(ScanControlsBridge, AFinishedQuickScanShowsTheCountAndTotalsTheSideRecorded) {
    Scanning s(1, 0ms);
    ASSERT_TRUE(s.t.side.RunUntilScanEnds());
    s.t.side.RunUntil([&] { return s.window.layout().pauseButton->isHidden(); });
    const FakeWindowSide::Delivery last = s.t.side.Last(notify::kNormalScanValue);
    EXPECT_FALSE(last.scanRunning);
    // The totals are those of the deleted files with data (fls), which the path tree lists.
    u64 withData = 0;
    std::set<std::string> deletedWithData;
    for (const auto& [path, size] : DeletedFilesBySize()) {
        if (size <= 0) continue;
        withData += u64(size);
        deletedWithData.insert(path);
    }
    ASSERT_EQ(deletedWithData.size(), 6u);
    EXPECT_EQ(last.scanSize, withData);
    const std::set<std::string> listed = PathTreeFiles(s.window, s.t.side.Controller());
    for (const std::string& path : deletedWithData) EXPECT_EQ(listed.count(path), 1u) << path;
    EXPECT_EQ(last.files, last.scanCount);
    EXPECT_EQ(s.window.layout().findFilesLabel->stringValue(),
              kit::localizedFormat("DYD_FOUR_FILESFOUND", std::to_string(static_cast<long long>(last.files))));
    EXPECT_EQ(
        s.window.layout().selectFilesLabel->stringValue(),
        kit::localizedFormat("DYD_FOUR_ALL_FILES_SIZE", KXPublicUtilities::longlongConvertVolSpace(i64(last.scanSize)),
                             static_cast<unsigned long long>(last.scanCount)));
    EXPECT_FALSE(s.window.layout().selectFilesLabel->isHidden());
    EXPECT_TRUE(s.window.layout().deepScanButton->isEnabled());
}

TEST(ScanControlsBridge, DeepAfterQuickScansTheSameVolumeAndListsItsExistingFilesToo) {
    Scanning s(1, 0ms);
    IUIController& controller = s.t.side.Controller();
    ASSERT_TRUE(s.t.side.RunUntilScanEnds());
    ASSERT_TRUE(s.t.side.RunUntil([&] { return s.window.layout().deepScanButton->isEnabled(); }));
    const std::set<std::string> quick = PathTreeFiles(s.window, controller);
    for (const std::string& existing : ExistingFiles()) EXPECT_EQ(quick.count(existing), 0u) << existing;

    ASSERT_FALSE(controller.IsDeepScan());
    s.Click(s.window.layout().deepScanButton);
    EXPECT_FALSE(s.window.layout().pauseButton->isHidden());
    // The deep scan starts 0.2 s later; its end hides the scan controls again.
    ASSERT_TRUE(s.t.side.RunUntil([&] { return controller.IsDeepScan(); }));
    ASSERT_TRUE(s.t.side.RunUntilScanEnds());
    ASSERT_TRUE(s.t.side.RunUntil([&] { return s.window.layout().pauseButton->isHidden(); }));
    EXPECT_TRUE(controller.IsDeepScan());
    EXPECT_EQ(s.window.state().isDeepScan, 1);
    EXPECT_EQ(s.window.selectSegmentCount(), 0);
    EXPECT_TRUE(s.window.layout().deepScanButton->isHidden());
    const std::set<std::string> deep = PathTreeFiles(s.window, controller);
    // Listed by name wherever the deep scan put the volume's root.
    std::set<std::string> deepNames;
    for (const std::string& path : deep) deepNames.insert(path.substr(path.find_last_of('/') + 1));
    const std::set<std::string> existing = ExistingFiles();
    ASSERT_FALSE(existing.empty());
    for (const std::string& file : existing)
        EXPECT_EQ(deepNames.count(file.substr(file.find_last_of('/') + 1)), 1u) << "the deep scan lists " << file;
    EXPECT_EQ(s.homeShown, 0);
}

TEST(ScanControlsBridge, HomeDuringTheScanGoesBackWithTheDevicesReadAgain) {
    Scanning s(2);
    ASSERT_TRUE(s.UntilRunning());
    IUIController& controller = s.t.side.Controller();
    s.responder.alertAnswers = {kit::kAlertDefaultReturn};
    s.window.layout().homeButton->setEnabled(true);
    s.Click(s.window.layout().homeButton);
    ASSERT_EQ(s.responder.alertsAsked.size(), 1u);
    EXPECT_EQ(s.window.state().isSelectBackHome, 1);
    s.reads.StopHolding();
    ASSERT_TRUE(s.t.side.RunUntilScanEnds());
    ASSERT_TRUE(s.t.side.RunUntil([&] { return s.homeShown == 1; })) << "the main window came back";
    EXPECT_FALSE(s.window.window()->isVisible());
    EXPECT_EQ(s.responder.alertsAsked.size(), 1u) << "no save prompt after a confirmed home";
    // The device list was read again: the stick is there, whole.
    DiskVolumeNodeData::Rows rows;
    controller.GetDeviceInfoToArray(&rows);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0]->children());
    EXPECT_EQ(rows[0]->children()->size(), 1u);
    EXPECT_FALSE(controller.IsScanRunning());
}

}  // namespace
