// The result window's search and export over the real operations layer, in process, offscreen, beside
// the window side in real-window mode (which records the search deliveries), with the FAT16 volume of
// mbr-fat16 as a USB stick. A search for part of a long name shows exactly the deleted files with data
// (fls) whose names hold it, case ignored, in the list, the grid and the four trees, and clearing the
// field restores what the scan showed. An export into a folder on the scanned partition is refused with
// nothing written; one into another folder, imported again from the main window, gives the same four
// trees and totals. And a search while the scan adds nodes again, with the tabs switched meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QTimer>
#include <QtTest/QTest>
#include <set>

#include "FatStick.h"
#include "StickWindowTest.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Utility/IFileNode.h"
#include "program/NamedWidgets.h"
#include "support/DiskReadHook.h"
#include "support/FakeUIController.h"
#include "ui/app/CompositionRoot.h"
#include "ui/app/ResultWindowAdapter.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/controls/CNGridView.h"
#include "ui/controls/CNGridViewItem.h"
#include "ui/kit/Application.h"
#include "ui/kit/Button.h"
#include "ui/kit/Localized.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Window.h"
#include "ui/shell/KXRootWindowController.h"
#include "uisupport/UiTest.h"

namespace {

namespace fs = std::filesystem;
using browsertest::DeletedFilesBySize;
using browsertest::Stick;
using testsupport::FakeWindowSide;
using namespace std::chrono_literals;
namespace notify = ui_notification;

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The comparable names of fls's deleted files with data whose names hold part, case ignored.
std::multiset<std::string> ExpectedNames(const std::string& part) {
    std::string lower;
    for (char c : part) lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    std::multiset<std::string> out;
    for (const auto& [path, size] : DeletedFilesBySize()) {
        const std::string name = BaseName(path);
        if (size > 0 && name.find(lower) != std::string::npos) out.insert(name);
    }
    return out;
}

std::string NameOf(IFileNode* file) { return fattest::Comparable(file ? file->GetFileName() : std::string()); }

// What the window shows of the result: the list's names, the files under every row of each tree.
struct Shown {
    std::multiset<std::string> list;
    std::multiset<std::string> grid;
    std::vector<std::multiset<std::string>> trees;
    bool operator==(const Shown&) const = default;
};

std::multiset<std::string> TreeFiles(const IUIController::TreeArray* array, IUIController& controller) {
    std::multiset<std::string> out;
    std::function<void(const OpNodeData*)> walk = [&](const OpNodeData* row) {
        const std::vector<OpNodeData*> rows = CommOutlineView::rowChildren(row);
        if (rows.empty()) {
            // A row without row children lists its files.
            std::vector<IFileNode*> files;
            controller.GetFileNodeToArray(&files, const_cast<OpNodeData*>(row));
            for (IFileNode* file : files) out.insert(NameOf(file));
        } else {
            for (const OpNodeData* sub : rows) walk(sub);
            std::vector<IFileNode*> files;
            if (row->type() == OPNODE_ENGINE) {
                controller.GetFileNodeToArray(&files, const_cast<OpNodeData*>(row));
                for (IFileNode* file : files) out.insert(NameOf(file));
            }
        }
    };
    if (array)
        for (const auto& root : *array) walk(root.get());
    return out;
}

class SearchExportBridge : public browsertest::StickWindowTest {
protected:
    Shown What() {
        Shown s;
        IUIController& controller = t->side.Controller();
        for (IFileNode* file : window->rows().files) s.list.insert(NameOf(file));
        for (int64_t i = 0; i < int64_t(window->layout().gridMainView->numberOfItems()); ++i)
            if (auto* item = dynamic_cast<CNGridViewItem*>(window->layout().gridMainView->visibleItemAtIndex(i)))
                s.grid.insert(fattest::Comparable(item->itemTitle().toStdString()));
        for (long tree = 0; tree < 4; ++tree)
            s.trees.push_back(TreeFiles(window->trees().outline(tree)->dataArr(), controller));
        return s;
    }
};

TEST_F(SearchExportBridge, PartOfALongNameShowsExactlyItsFilesEverywhereAndClearingRestoresTheResult) {
    Stick stick;
    ASSERT_NE(stick.volume(), nullptr);
    Open(stick);
    ASSERT_TRUE(UntilEnded());
    // The grid shows the same rows as the list.
    window->layout().segment->setSelectedSegment(1);
    window->segmentSelect();
    t->side.Pump();
    const Shown before = What();
    ASSERT_FALSE(before.trees[0].empty());

    const std::multiset<std::string> expected = ExpectedNames("ONE");
    ASSERT_EQ(expected, (std::multiset<std::string>{"gone away.txt", "inside one.txt"})) << "two folders";
    const size_t values = t->side.Count(notify::kDoSearchValue);
    ASSERT_TRUE(Search("ONE"));
    EXPECT_EQ(t->side.Count(notify::kDoSearchValue), values + 1);
    EXPECT_EQ(t->side.Controller().GetSearchString(), "ONE");
    // The grid makes its items for the search's rows on a later turn of the loop.
    Shown found = What();
    t->side.RunUntil([&] {
        found = What();
        return found.grid == expected;
    });
    EXPECT_EQ(found.list, expected);
    EXPECT_EQ(found.grid, expected);
    for (long tree = 0; tree < 4; ++tree) EXPECT_EQ(found.trees[size_t(tree)], expected) << "tree " << tree;

    // Cleared: what the scan showed comes back.
    const size_t finished = t->side.Count(notify::kDoSearchFinished);
    window->layout().search->cancel();
    ASSERT_TRUE(t->side.RunUntil([&] { return t->side.Count(notify::kDoSearchFinished) > finished; }));
    t->side.Pump();
    EXPECT_EQ(t->side.Controller().GetSearchString(), "");
    EXPECT_EQ(What(), before);
}

TEST_F(SearchExportBridge, AnExportOntoTheScannedPartitionIsRefusedWithNothingWritten) {
    testsupport::TempDir dest;
    struct stat st {};
    ASSERT_EQ(::stat(dest.str().c_str(), &st), 0);
    // The stick's partition has the device number of the destination's file system.
    Stick stick(fattest::Image("mbr-fat16", "fat"),
                testsupport::UsbStick::Partition{.start = 2048, .sectors = 36864, .major = major(st.st_dev),
                                                 .minor = minor(st.st_dev)});
    ASSERT_NE(stick.volume(), nullptr);
    Open(stick);
    ASSERT_TRUE(UntilEnded());
    ASSERT_TRUE(window->layout().exportButton->isEnabled());
    responder.panelAnswers = {{kit::kPanelOKButton, {QString::fromStdString((dest / "result").string())}},
                              {kit::kPanelOKButton, {QString::fromStdString((dest / "again.Brelvox").string())}}};
    // The panel again after the refusal, refused again, then given up.
    responder.alertAnswers = {kit::kAlertDefaultReturn, kit::kAlertAlternateReturn};
    QTest::mouseClick(window->layout().exportButton, Qt::LeftButton, {}, QPoint(5, 5));
    t->side.Pump();
    EXPECT_EQ(responder.panelsAsked.size(), 2u);
    EXPECT_EQ(responder.alertsAsked, std::vector<QString>(2, kit::localizedString("SAVE_SAME_DISK_REFUSED")));
    EXPECT_EQ(t->side.Count(notify::kQueryProgressFinish), 0u) << "no save began";
    EXPECT_TRUE(fs::is_empty(dest.path())) << "nothing written";
    EXPECT_EQ(window->state().bSave, 0);
    EXPECT_FALSE(t->side.Controller().GetSavePath().has_value() &&
                 t->side.Controller().GetSavePath()->rfind(dest.str(), 0) == 0);
}

TEST_F(SearchExportBridge, AnExportedResultImportedFromTheMainWindowGivesTheSameTreesAndTotals) {
    testsupport::TempDir dest;
    Stick stick;
    ASSERT_NE(stick.volume(), nullptr);
    app::CompositionRoot composition;
    testsupport::ScopedUIController scope{&stick.side.Controller()};
    Open(stick);
    ASSERT_TRUE(UntilEnded());
    const Shown scanned = What();
    u64 size = 0, count = 0;
    stick.side.Controller().GetScanFileSize(&size, &count);
    ASSERT_GT(count, 0u);

    const fs::path file = dest / "result.Brelvox";
    responder.panelAnswers = {{kit::kPanelOKButton, {QString::fromStdString((dest / "result").string())}}};
    TurnWhileModal();
    QTest::mouseClick(window->layout().exportButton, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(modalSeen) << "the progress window ran modally";
    EXPECT_TRUE(responder.alertsAsked.empty());
    ASSERT_TRUE(fs::exists(file)) << "the result was written";
    EXPECT_GT(fs::file_size(file), 132u);
    EXPECT_EQ(window->state().bSave, 1);
    EXPECT_EQ(stick.side.Controller().GetSavePath(), file.string());
    ASSERT_TRUE(stick.side.RunUntil([&] { return !stick.side.Controller().KXGetIsSearching(); }));
    window.reset();

    // Imported from the main window: the program's own result window shows it.
    shell::SetResultWindowFactory(nullptr);
    app::InstallWizardWindows();
    auto main = std::make_unique<shell::KXRootWindowController>();
    main->showWindow();
    modalSeen = false;
    TurnWhileModal();
    main->importSavedResult(file.string());
    EXPECT_TRUE(modalSeen);
    auto* adapter = dynamic_cast<app::ResultWindowAdapter*>(main->deletailWC());
    ASSERT_NE(adapter, nullptr) << "the load succeeded";
    // The loaded result's window, reached by the names of its controls.
    CommOutlineView* loadedTrees[4] = {};
    const char* treeNames[4] = {"pathOutlineView", "typeOutlineView", "createTimeOutlineView", "modifyTimeOutlineView"};
    for (long tree = 0; tree < 4; ++tree) {
        loadedTrees[tree] =
            dynamic_cast<CommOutlineView*>(testbuild::FindNamed(std::string("ExhibitionXib/") + treeNames[tree]));
        ASSERT_NE(loadedTrees[tree], nullptr) << treeNames[tree];
    }
    ASSERT_TRUE(stick.side.RunUntil([&] {
        return !stick.side.Controller().IsScanRunning() && loadedTrees[0]->dataArr() &&
               !loadedTrees[0]->dataArr()->empty();
    }));
    stick.side.Pump();
    QWidget* exportButton = testbuild::FindNamed("ExhibitionXib/exportButton");
    QWidget* deepScanButton = testbuild::FindNamed("ExhibitionXib/deepScanButton");
    ASSERT_NE(exportButton, nullptr);
    ASSERT_NE(deepScanButton, nullptr);
    EXPECT_TRUE(exportButton->isHidden());
    EXPECT_TRUE(deepScanButton->isHidden());
    u64 loadedSize = 0, loadedCount = 0;
    stick.side.Controller().GetScanFileSize(&loadedSize, &loadedCount);
    EXPECT_EQ(loadedSize, size);
    EXPECT_EQ(loadedCount, count);
    Shown imported;
    for (long tree = 0; tree < 4; ++tree)
        imported.trees.push_back(TreeFiles(loadedTrees[tree]->dataArr(), stick.side.Controller()));
    EXPECT_EQ(imported.trees, scanned.trees);
    main.reset();
    app::ForgetReturnedMainWindows();
    shell::SetResultWindowFactory(nullptr);
}

// Searching while a deep scan adds nodes (the continue button's search for everything runs while the
// scan goes on) with the tabs switched at every refresh: what the window reads is only what the layer
// finished on the main thread (the ThreadSanitizer run of this suite watches it).
TEST_F(SearchExportBridge, ASearchWhileTheScanAddsNodesAndTheTabsSwitchEndsWithTheWholeResult) {
    Stick stick;
    ASSERT_NE(stick.volume(), nullptr);
    testsupport::DiskReadHook reads{stick.dir / "kernel", *stick.side.Clock()};
    // Each read is held for many turns: the refresh that shows the first nodes must come while a read is
    // still held, however slowly the scan runs.
    OpenHeldDeepScan(stick, reads);
    IUIController& controller = stick.side.Controller();
    // Paused while a read is held: the clock stands still between turns, so the scan cannot end before
    // the click reaches it.
    ASSERT_TRUE(stick.side.RunUntil([&] {
        return controller.IsScanRunning() && window->layout().pauseButton->isEnabled() &&
               !window->trees().roots(ResultTreesPane::kPathTree).empty() && reads.HeldNow() > 0;
    }));
    QTest::mouseClick(window->layout().pauseButton, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(controller.IsPause());
    ASSERT_TRUE(Search("ONE"));
    // Continue: the scan goes on and the emptied field searches for everything while it adds nodes.
    const size_t finished = stick.side.Count(notify::kDoSearchFinished);
    QTest::mouseClick(window->layout().continueButton, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(controller.IsPause());
    kit::Button* tabs[] = {window->layout().typeButton, window->layout().timeButton, window->layout().pathButton};
    size_t turn = 0, refreshes = stick.side.Count(notify::kNormalScanValue);
    ASSERT_TRUE(stick.side.RunUntil([&] {
        if (stick.side.Count(notify::kNormalScanValue) != refreshes ||
            stick.side.Count(notify::kDoSearchFinished) > finished) {
            refreshes = stick.side.Count(notify::kNormalScanValue);
            tabs[turn++ % 3]->click();
        }
        return stick.side.Count(notify::kDoSearchFinished) > finished;
    }));
    reads.StopHolding();
    ASSERT_TRUE(stick.side.RunUntilScanEnds());
    ASSERT_TRUE(stick.side.RunUntil([&] { return window->layout().pauseButton->isHidden(); }));
    window->layout().pathButton->click();
    stick.side.Pump();
    EXPECT_EQ(controller.GetSearchString(), "");
    // Every deleted file with data is in the path tree again.
    const std::multiset<std::string> all = TreeFiles(window->trees().outline(0)->dataArr(), controller);
    for (const auto& [path, size] : DeletedFilesBySize())
        if (size > 0) {
            EXPECT_GE(all.count(BaseName(path)), 1u) << path;
        }
}

}  // namespace
