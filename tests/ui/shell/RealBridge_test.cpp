// Quitting through the real operations layer: the FAT fixture's FAT16 volume on a fake USB stick is
// scanned quickly with its reads held; Quit pauses the scan while the alert asks and "no" resumes it;
// the scan then ends as the fake window side records (not running, 100 %, the deleted files of size
// above 0 of the fixture's listing); Quit again runs the save prompt, and quitting joins every worker
// through CloseApp and leaves the event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "bridge/Controller/KXUIController.h"
#include "bridge/Dispatch/WorkerRegistry.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/FATLib/FatTestSupport.h"
#include "engine/Utility/IFileNode.h"
#include "support/DiskReadHook.h"
#include "support/FakeWindowSide.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"
#include "ui/app/CompositionRoot.h"
#include "ui/kit/Menu.h"
#include "ui/shell/FatListing.h"
#include "ui/shell/KXAppDelegate.h"
#include "ui/shell/SecondStart.h"
#include "ui/shell/ShellSandbox.h"
#include "ui/shell/UsageStatistics.h"
#include "ui/windows/QuitGuard.h"
#include "uisupport/RealWindows.h"
#include "uisupport/UiTest.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeWindowSide;
using ui_notification::kInitFinished;
using ui_notification::kNormalScanValue;
using namespace fatlisting;

class EmptyRoot : public shell::IRootWindow {
public:
    explicit EmptyRoot(std::vector<std::string>* imports = nullptr) : m_imports(imports) {}
    kit::Window* window() override { return &m_window; }
    void showWindow() override { m_window.show(); }
    void importSavedResult(const std::string& path) override {
        if (m_imports) m_imports->push_back(path);
    }

private:
    std::vector<std::string>* m_imports;
    kit::Window m_window{kit::MakeSize(200, 100)};
};

struct AlertWatch : uitest::ScriptedResponder {
    explicit AlertWatch(IUIController& controller) : controller(controller) {}
    int answerAlert(const kit::Alert& alert) override {
        pausedWhileAsking.push_back(controller.IsPause());
        return uitest::ScriptedResponder::answerAlert(alert);
    }
    IUIController& controller;
    std::vector<bool> pausedWhileAsking;
};

// The FAT16 volume of the fixture on a fake USB stick, the real operations layer beside real windows,
// a launched delegate; Scan starts a quick scan of the volume with its reads held.
struct QuitBed {
    QuitBed() {
        options.controller = &controller;
        options.rootWindow = [this] { return std::make_unique<EmptyRoot>(&imports); };
        options.secondStartChannel = (dir / "second-start").string();
        options.statistics = &statistics;
        options.hardExit = [this](int code) { hardExits.push_back(code); };
        delegate = std::make_unique<shell::KXAppDelegate>(options);
        delegate->applicationDidFinishLaunching();
    }
    // The volume's row once the device list is read; null when it is not listed as it should be.
    const DiskVolumeNodeData* Volume() {
        controller.NotifiyDeviceInfoAfterInit(kInitFinished);
        if (!side.RunUntil([&] { return side.Count(kInitFinished) == 1; })) return nullptr;
        controller.GetDeviceInfoToArray(&rows);
        if (rows.size() != 1u || !rows[0]->children() || rows[0]->children()->size() != 1u) return nullptr;
        return rows[0]->children()->front().get();
    }
    // Starts the scan of volume and waits until its first read is held.
    bool Scan(const DiskVolumeNodeData* volume) {
        hook.HoldReads(10s);
        controller.initFileType();
        controller.SetRecoveryType(127);
        return controller.DoScanWithData(volume, kNormalScanValue) &&
               side.RunUntil([&] { return hook.HeldNow() == 1; });
    }

    testsupport::TempDir dir;
    testsupport::UsbStick stick{dir / "kernel", fattest::Image("mbr-fat16"),
                                testsupport::UsbStick::Partition{.start = 2048, .sectors = 36864}};
    uitest::RealWindows windows;
    FakeWindowSide side{{.devices = stick.Devices(), .realWindows = windows.loop()}};
    app::CompositionRoot composition;
    IUIController& controller = side.Controller();
    shelltest::ShellSandbox sandbox;
    testsupport::TempDir noLibrary;
    shell::UsageStatistics statistics{sandbox.defaults, noLibrary.str()};
    std::vector<int> hardExits;
    std::vector<std::string> imports;
    shell::KXAppDelegate::Options options;
    std::unique_ptr<shell::KXAppDelegate> delegate;
    DiskVolumeNodeData::Rows rows;
    testsupport::DiskReadHook hook{dir / "kernel", *side.Clock()};
};

TEST(RealBridge, QuitPausesAScanNoResumesItAndQuittingAfterItsEndSavesAndJoinsEveryWorker) {
    const std::vector<Found> expected = DeletedFilesWithData("fat/mbr-fat16.fls-l.txt");
    ASSERT_EQ(expected.size(), 6u);
    QuitBed bed;
    ASSERT_NE(bed.delegate->rootWindowCon(), nullptr);
    const DiskVolumeNodeData* volume = bed.Volume();
    ASSERT_NE(volume, nullptr);
    ASSERT_TRUE(bed.Scan(volume));
    IUIController& controller = bed.controller;
    shell::KXAppDelegate& delegate = *bed.delegate;
    FakeWindowSide& side = bed.side;
    testsupport::DiskReadHook& hook = bed.hook;

    // Quit while the scan runs: paused behind the alert, "no" resumes it.
    {
        AlertWatch alert(controller);
        alert.alertAnswers.push_back(0);
        delegate.item(shell::KXAppDelegate::Outlets::kExit)->trigger();
        ASSERT_EQ(alert.alertsAsked.size(), 1u);
        EXPECT_EQ(alert.pausedWhileAsking, std::vector<bool>{true});
    }
    EXPECT_TRUE(controller.IsScanRunning());
    EXPECT_FALSE(controller.IsPause());
    EXPECT_FALSE(delegate.hasTerminated());

    hook.StopHolding();
    ASSERT_TRUE(side.RunUntilScanEnds());
    const FakeWindowSide::Delivery last = side.Last(kNormalScanValue);
    EXPECT_FALSE(last.scanRunning);
    EXPECT_DOUBLE_EQ(last.percent, 100.0);
    EXPECT_EQ(FilesOfTheScan(controller), expected);
    i64 bytes = 0;
    for (const Found& file : expected) bytes += file.size;
    EXPECT_EQ(last.scanSize, u64(bytes));
    EXPECT_FALSE(controller.IsScanRunning());

    // Quit after the scan: the result window's save prompt, then CloseApp leaves the event loop.
    int prompts = 0;
    windows::SetSavePromptHook([&] {
        ++prompts;
        return windows::SavePromptAnswer::Quit;
    });
    QTimer::singleShot(0, [&] { delegate.item(shell::KXAppDelegate::Outlets::kExit)->trigger(); });
    const int code = QCoreApplication::exec();
    windows::SetSavePromptHook({});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(delegate.hasTerminated());
    EXPECT_TRUE(bed.hardExits.empty());
    EXPECT_EQ(WorkerRegistry::Instance().RunningCount(), 0u);
    EXPECT_FALSE(KXUIController::IsScanWorkerAlive());
}

// Quit while a real scan runs and choose to stop it: the scan stops with what it found built into its
// result (not discarded), the save prompt comes once the scan's worker has ended, and the program
// quits after it.
TEST(RealBridge, StoppingAScanToQuitOffersItsResultForSavingBeforeTheProgramQuits) {
    QuitBed bed;
    const DiskVolumeNodeData* volume = bed.Volume();
    ASSERT_NE(volume, nullptr);
    ASSERT_TRUE(bed.Scan(volume));
    IUIController& controller = bed.controller;
    shell::KXAppDelegate& delegate = *bed.delegate;

    struct Prompt {
        bool scanRunning = true;
        bool workerAlive = true;
    };
    std::vector<Prompt> prompts;
    windows::SetSavePromptHook([&] {
        prompts.push_back({controller.IsScanRunning(), KXUIController::IsScanWorkerAlive()});
        return windows::SavePromptAnswer::Quit;
    });
    AlertWatch alert(controller);
    alert.alertAnswers.push_back(1);
    delegate.item(shell::KXAppDelegate::Outlets::kExit)->trigger();
    EXPECT_TRUE(delegate.isStoppingScanToQuit());
    EXPECT_TRUE(prompts.empty());
    // The held read goes on; the stopped scan unwinds from its next step.
    bed.hook.StopHolding();
    EXPECT_TRUE(bed.side.RunUntil([&] { return delegate.hasTerminated(); }));
    windows::SetSavePromptHook({});
    EXPECT_TRUE(uitest::TakeQuit()) << "the program leaves its event loop";
    ASSERT_EQ(alert.alertsAsked.size(), 1u);
    EXPECT_EQ(alert.alertsAsked[0], "Stop the scan and quit?");
    EXPECT_EQ(alert.pausedWhileAsking, std::vector<bool>{true});
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_FALSE(prompts[0].scanRunning);
    EXPECT_FALSE(prompts[0].workerAlive);
    EXPECT_EQ(ScanSession::Current().Scan().shouldBuild(), 1) << "stopped with its result kept";
    EXPECT_TRUE(delegate.hasTerminated());
    EXPECT_TRUE(bed.hardExits.empty());
    EXPECT_EQ(WorkerRegistry::Instance().RunningCount(), 0u);
}

// A second start of the program hands what it was started with to the running one over its channel
// (the real bridge's scan beside it): a saved result is offered for loading while the main window is
// shown and nothing runs, and loaded as an import when the user agrees; a start naming nothing, or one
// while a scan runs, is refused in the running window with an alert that names the file. Before, the
// second start ended with nothing handed over and nothing said.
TEST(RealBridge, ASecondStartHandsItsSavedResultToTheRunningProgramOrIsRefusedThere) {
    QuitBed bed;
    ASSERT_TRUE(bed.delegate->isHearingSecondStarts());
    ASSERT_NE(bed.delegate->rootWindowCon(), nullptr);
    ASSERT_TRUE(uitest::ShowAndActivate(bed.delegate->rootWindowCon()->window()));
    const std::string channel = bed.options.secondStartChannel;
    const std::string saved = (bed.dir / "kept result.Brelvox").string();
    struct Case {
        const char* name;
        std::string handed;
        bool scanning;
        int answer;
        const char* title;
        std::vector<std::string> imports;
    };
    const Case cases[] = {
        {"a saved result, loaded", saved, false, kit::kAlertDefaultReturn, "Load the saved scan result?", {saved}},
        {"a saved result, not loaded", saved, false, kit::kAlertAlternateReturn, "Load the saved scan result?", {}},
        {"nothing named", "", false, kit::kAlertDefaultReturn, "Brelvox is already running", {}},
        {"a saved result while a scan runs", saved, true, kit::kAlertDefaultReturn, "Brelvox is already running", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bed.imports.clear();
        if (c.scanning) {
            const DiskVolumeNodeData* volume = bed.Volume();
            ASSERT_NE(volume, nullptr);
            ASSERT_TRUE(bed.Scan(volume));
        }
        uitest::ScriptedResponder responder;
        responder.alertAnswers.push_back(c.answer);
        ASSERT_TRUE(shell::HandOverSecondStart(channel, c.handed)) << "the running program takes it";
        ASSERT_TRUE(bed.side.RunUntil([&] { return !responder.alertsAsked.empty(); }, 10s));
        bed.side.Pump();
        ASSERT_EQ(responder.alertsAsked.size(), 1u);
        EXPECT_EQ(responder.alertsAsked[0], c.title);
        if (!c.handed.empty()) {
            EXPECT_TRUE(responder.alertDetails[0].contains(QString::fromStdString(c.handed)))
                << responder.alertDetails[0].toStdString();
        } else {
            EXPECT_TRUE(responder.alertDetails[0].contains("refused")) << responder.alertDetails[0].toStdString();
        }
        EXPECT_EQ(bed.imports, c.imports);
        EXPECT_FALSE(bed.delegate->hasTerminated());
        if (c.scanning) {
            EXPECT_TRUE(bed.controller.IsScanRunning()) << "the scan goes on";
            bed.hook.StopHolding();
            ASSERT_TRUE(bed.side.RunUntilScanEnds());
        }
    }
}

}  // namespace
