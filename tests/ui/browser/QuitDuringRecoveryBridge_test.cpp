// Quitting while a recovery runs, over the real operations layer, in process, offscreen: the FAT16
// volume of mbr-fat16 as a USB stick is scanned in a real result window, its path root ticked and
// recovered with the stick's reads held; Quit (the menu item Control+Q triggers) asks whether to stop
// the recovery and quit, "Stop and Quit" stops it, and once its worker has returned the result window
// offers to save the scan's result, which is written; the program then leaves its event loop. The
// saved file, loaded again from the main window, gives the same four trees and totals.
#include <gtest/gtest.h>

#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <set>

#include "FatStick.h"
#include "RecoveryScript.h"
#include "StickWindowTest.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Dispatch/WorkerRegistry.h"
#include "engine/Utility/IFileNode.h"
#include "program/NamedWidgets.h"
#include "support/DiskReadHook.h"
#include "support/FakeUIController.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "ui/app/CompositionRoot.h"
#include "ui/app/ResultWindowAdapter.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/RecoveryFlow.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/kit/Application.h"
#include "ui/kit/Button.h"
#include "ui/kit/Menu.h"
#include "ui/kit/Window.h"
#include "ui/shell/KXAppDelegate.h"
#include "ui/shell/KXRootWindowController.h"
#include "ui/shell/ShellSandbox.h"
#include "ui/shell/UsageStatistics.h"
#include "ui/windows/QuitGuard.h"
#include "uisupport/UiTest.h"

namespace {

namespace fs = std::filesystem;
using browsertest::ModalScript;
using browsertest::Stick;
using namespace std::chrono_literals;

// The files under every row of a tree, by their comparable names.
std::multiset<std::string> FilesOfTree(const IUIController::TreeArray* array, IUIController& controller) {
    std::multiset<std::string> out;
    std::function<void(const OpNodeData*)> walk = [&](const OpNodeData* row) {
        const std::vector<OpNodeData*> rows = CommOutlineView::rowChildren(row);
        if (rows.empty() || row->type() == OPNODE_ENGINE) {
            std::vector<IFileNode*> files;
            controller.GetFileNodeToArray(&files, const_cast<OpNodeData*>(row));
            for (IFileNode* file : files) out.insert(fattest::Comparable(file ? file->GetFileName() : std::string()));
        }
        for (const OpNodeData* sub : rows) walk(sub);
    };
    if (array)
        for (const auto& root : *array) walk(root.get());
    return out;
}

class NoRoot : public shell::IRootWindow {
public:
    kit::Window* window() override { return &m_window; }
    void showWindow() override { m_window.show(); }
    void importSavedResult(const std::string&) override {}

private:
    kit::Window m_window{kit::MakeSize(200, 100)};
};

class QuitDuringRecoveryBridge : public browsertest::StickWindowTest {};

TEST_F(QuitDuringRecoveryBridge, QuittingDuringARecoveryOffersToSaveTheResultWhichLoadsBackWhole) {
    testsupport::TempDir dest;
    Stick stick;
    ASSERT_NE(stick.volume(), nullptr);
    app::CompositionRoot composition;
    IUIController& controller = stick.side.Controller();
    testsupport::ScopedUIController scope{&controller};
    testsupport::DiskReadHook reads{stick.dir / "kernel", *stick.side.Clock()};
    Open(stick);
    ASSERT_TRUE(UntilEnded());
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    std::vector<std::multiset<std::string>> scanned;
    for (long tree = 0; tree < 4; ++tree) scanned.push_back(FilesOfTree(window->trees().outline(tree)->dataArr(), controller));
    ASSERT_FALSE(scanned[0].empty());
    u64 size = 0, count = 0;
    controller.GetScanFileSize(&size, &count);
    ASSERT_GT(count, 1u);

    // The path root ticked with a click on its box.
    window->trees().selectTab(ResultTreesPane::kPathTree);
    CommOutlineView* tree = window->layout().pathOutlineView;
    OpNodeData* root = window->trees().roots(ResultTreesPane::kPathTree).front().get();
    const QRect rect = tree->visualRect(tree->adapter().indexForItem(root));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.topLeft() + QPoint(7, rect.height() / 2));
    stick.side.Advance(1s);
    ASSERT_EQ(root->state(), 2);
    ASSERT_TRUE(window->layout().recoveryButton->isEnabled());

    // The program's delegate over the same layer.
    shelltest::ShellSandbox sandbox;
    testsupport::TempDir noLibrary;
    shell::UsageStatistics statistics{sandbox.defaults, noLibrary.str()};
    std::vector<int> hardExits;
    shell::KXAppDelegate::Options options;
    options.controller = &controller;
    options.rootWindow = [] { return std::make_unique<NoRoot>(); };
    options.statistics = &statistics;
    options.hardExit = [&](int code) { hardExits.push_back(code); };
    shell::KXAppDelegate delegate(options);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));

    const fs::path recovered = dest / "recovered";
    fs::create_directories(recovered);
    const fs::path saved = dest / "result.Brelvox";
    // The recovery's folder, then the save's file.
    responder.panelAnswers = {{kit::kPanelOKButton, {QString::fromStdString(recovered.string())}},
                              {kit::kPanelOKButton, {QString::fromStdString((dest / "result").string())}}};
    // "Stop and Quit", then "Save" in the save prompt.
    responder.alertAnswers = {kit::kAlertDefaultReturn, kit::kAlertDefaultReturn};

    reads.HoldReads(20s);
    bool recoveryRanAtQuit = false;
    size_t heldAtQuit = 0;
    bool saveProgressSeen = false;
    ModalScript script;
    script.add(
        "Quit while the recovery's progress window runs with a read held",
        [&] {
            // The recovery's first read comes on its worker and is held there.
            EXPECT_TRUE(testsupport::WaitUntil([&] { return reads.HeldNow() >= 1; }, std::chrono::seconds(60)));
            recoveryRanAtQuit = controller.IsRecoveryRunning();
            heldAtQuit = reads.HeldNow();
            delegate.item(shell::KXAppDelegate::Outlets::kExit)->trigger();
            EXPECT_TRUE(delegate.isStoppingScanToQuit());
            EXPECT_FALSE(delegate.hasTerminated());
            // The read held goes on; the stopped recovery unwinds from its next file. The layer is
            // turned from inside the progress window's modal run until the program has quit.
            reads.StopHolding();
            stick.side.RunUntil([&] { return delegate.hasTerminated(); });
        },
        [&] {
            return window->recoveryFlow().recoveryProgressWindow() && kit::Application::shared().modalDepth() >= 1;
        });
    // The save's progress window runs modally once the save prompt has chosen the file: the layer is
    // turned inside it until it ends (a timer of real time, which fires inside any modal run).
    QTimer turner;
    bool turning = false;
    turner.setInterval(5);
    QObject::connect(&turner, &QTimer::timeout, [&] {
        kit::Window* modal = kit::Application::shared().modalWindow();
        if (turning || responder.panelsAsked.size() != 2u || !modal || !modal->isVisible()) return;
        turning = true;
        saveProgressSeen = true;
        stick.side.RunUntil([] {
            return !kit::Application::shared().modalWindow() || !kit::Application::shared().modalWindow()->isVisible();
        });
        turning = false;
    });
    turner.start();
    script.start();
    QTest::mouseClick(window->layout().recoveryButton, Qt::LeftButton);
    ASSERT_TRUE(stick.side.RunUntil([&] { return delegate.hasTerminated(); }));
    script.finish();
    EXPECT_TRUE(uitest::TakeQuit()) << "the program leaves its event loop";

    EXPECT_TRUE(recoveryRanAtQuit);
    EXPECT_EQ(heldAtQuit, 1u) << "quit while a read of the recovery was held";
    ASSERT_GE(responder.alertsAsked.size(), 2u);
    EXPECT_EQ(responder.alertsAsked[0], "Stop the recovery and quit?");
    EXPECT_EQ(responder.alertsAsked.size(), 2u) << "the quit question and the save prompt once, no end window";
    if (responder.alertsAsked.size() >= 2u) EXPECT_EQ(responder.alertsAsked[1], "Save the scan result?");
    EXPECT_TRUE(saveProgressSeen);
    EXPECT_FALSE(controller.IsRecoveryRunning());
    EXPECT_EQ(window->recoveryFlow().scanEndSaveWC(), nullptr) << "no recovery end window on the way out";
    EXPECT_TRUE(hardExits.empty());
    EXPECT_EQ(WorkerRegistry::Instance().RunningCount(), 0u);
    ASSERT_TRUE(fs::exists(saved)) << "the result was saved before the program quit";
    EXPECT_EQ(controller.GetSavePath(), saved.string());

    // Loaded again from the main window: the same trees and totals.
    window.reset();
    shell::SetResultWindowFactory(nullptr);
    app::InstallWizardWindows();
    auto main = std::make_unique<shell::KXRootWindowController>();
    main->showWindow();
    modalSeen = false;
    TurnWhileModal();
    main->importSavedResult(saved.string());
    EXPECT_TRUE(modalSeen);
    ASSERT_NE(dynamic_cast<app::ResultWindowAdapter*>(main->deletailWC()), nullptr) << "the load succeeded";
    CommOutlineView* loadedTrees[4] = {};
    const char* treeNames[4] = {"pathOutlineView", "typeOutlineView", "createTimeOutlineView", "modifyTimeOutlineView"};
    for (long i = 0; i < 4; ++i) {
        loadedTrees[i] =
            dynamic_cast<CommOutlineView*>(testbuild::FindNamed(std::string("ExhibitionXib/") + treeNames[i]));
        ASSERT_NE(loadedTrees[i], nullptr) << treeNames[i];
    }
    ASSERT_TRUE(stick.side.RunUntil([&] {
        return !controller.IsScanRunning() && loadedTrees[0]->dataArr() && !loadedTrees[0]->dataArr()->empty();
    }));
    stick.side.Pump();
    u64 loadedSize = 0, loadedCount = 0;
    controller.GetScanFileSize(&loadedSize, &loadedCount);
    EXPECT_EQ(loadedSize, size);
    EXPECT_EQ(loadedCount, count);
    std::vector<std::multiset<std::string>> loaded;
    for (long i = 0; i < 4; ++i) loaded.push_back(FilesOfTree(loadedTrees[i]->dataArr(), controller));
    EXPECT_EQ(loaded, scanned);
    main.reset();
    app::ForgetReturnedMainWindows();
    shell::SetResultWindowFactory(nullptr);
}

}  // namespace
