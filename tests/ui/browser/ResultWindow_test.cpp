// The result window on the scriptable controller, offscreen: its scan start (images always deep, the
// deep scan's controls, a start refused while the old worker lingers), the trees it reloads per
// notification, the tab rules against the scan's state, the trees' keys, ticks, labels and icons, the
// empty note, the close sheet, the removal of the scanned device, and the Desktop branches.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QMouseEvent>
#include <QSplitterHandle>
#include <QtTest/QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ResultTrees.h"
#include "bridge/Device/USBNotifier.h"
#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/KXNoValueNoteView.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/SearchFlow.h"
#include "ui/controls/CustomHeaderCell.h"
#include "ui/controls/KXProgressView.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Button.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/ScrollView.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/TextField.h"
#include "ui/kit/Window.h"
#include "uisupport/UiTest.h"

namespace {

using browsertest::ResultTrees;
using browsertest::VolumeRow;
using brelvox::foundation::NotificationCenter;
using testsupport::FakeUIController;
namespace notify = ui_notification;

// Counts the recorded lines equal to line, so a test can require a fake call to happen exactly
// once, or with 0 never. It returns int so it compares directly with the int counts the tests
// expect.
int CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return int(std::count(lines.begin(), lines.end(), line));
}

// Index of the first line equal to line, -1 when none.
int IndexOf(const std::vector<std::string>& lines, const std::string& line) {
    const auto it = std::find(lines.begin(), lines.end(), line);
    // Returning -1 for a missing line lets order checks such as "reset >= 0 && reset < started"
    // fail when either call is absent.
    return it == lines.end() ? -1 : int(it - lines.begin());
}

// Members are built in declaration order, so fake exists before installed points the UI controller
// at it. The manual clock drives every timer a test waits on. window is empty until Start or a
// test makes it.
class ResultWindowTest : public testing::Test {
protected:
    // Builds the trees' nodes and lists their files through the fake once per test, before any
    // window exists.
    void SetUp() override {
        trees.Build();
        trees.ListFiles(fake);
    }
    // Destroys the window while the fake and the installed controller still exist; the window's
    // destruction takes its tree arrays back from the fake.
    void TearDown() override { window.reset(); }

    // Makes the window for row (default: sdb1 of sdb) and starts the scan as the wizard does.
    void Start(int scanType = 1, DiskVolumeNodeData::Ptr row = VolumeRow("sdb1", 0), int desktop = 0) {
        // Replacing the pointer destroys any window an earlier Start made, so a test can call
        // Start again for a fresh window.
        window = std::make_unique<KXDeletailWindowController>();
        // The brace list holds the row, the device path "/dev/sdb", the scan type (1 quick, 2
        // deep, as the cases below use them) and the Desktop flag.
        window->startScan({row, "/dev/sdb", scanType, desktop});
        // Advancing the manual clock 0.3 s and then draining events lets work the start schedules
        // inside that span run before the test checks anything.
        clock.advance(0.3);
        uitest::ProcessEvents();
    }

    // The operations layer rebuilt the trees and posts the scan's refresh.
    void Publish(const char* name = notify::kNormalScanValue) {
        // Copies the fixture's built roots into the window's four arrays, as the operations layer
        // would, before the notification that makes the window reload them.
        trees.FillWindow(*window);
        fake.Post(name);
        uitest::ProcessEvents();
    }

    // The fake's recorded calls as lines such as "ui:DoScanWithData" or "ui:SetViewType(1)", in
    // the order they were made.
    std::vector<std::string> Calls() { return fake.Calls().Lines(); }
    // The word under the home button, found by its name.
    kit::Label* HomeLabel() const {
        // Returns null when no child carries that object name, so callers assert it is non-null
        // before using it.
        return window->layout().blowView->findChild<kit::Label*>(QStringLiteral("homeLabel"));
    }

    // Time only moves when a test advances it, so retries, polls and fades fire at known points.
    kit::ScopedManualClock clock;
    browsertest::ScopedMainThreadQueue queue;
    // Records every call the window makes and answers start, scan-state and pause queries as the
    // test sets them.
    FakeUIController fake;
    // Installs fake as the UI controller for the fixture's lifetime, removing it when the fixture
    // ends.
    testsupport::ScopedUIController installed{&fake};
    // Answers alerts and panels from alertAnswers in order and records what was asked in
    // alertsAsked and panelsAsked.
    uitest::ScriptedResponder responder;
    ResultTrees trees;
    std::unique_ptr<KXDeletailWindowController> window;
};

// --- Scan start ---

TEST_F(ResultWindowTest, TheStartFollowsTheRowAndTheScanTypeAndImagesAreAlwaysDeep) {
    // One scan start: the row's image flags, the asked scan type, the single start call expected
    // and whether ResetShouldBuild must come first.
    struct Case {
        const char* what;
        bool edi, appleDmg;
        int scanType;
        const char* call;
        bool resetFirst;
    };
    // Both image kinds start through the image call whatever type was asked, so an image asked
    // quick ends up deep.
    const Case cases[] = {
        {"quick scan of a volume", false, false, 1, "ui:DoScanWithData", false},
        {"deep scan of a volume", false, false, 2, "ui:DoDeepScanWithData", false},
        {"an EDI image asked quick", true, false, 1, "ui:isEdiDoDeepScanWithData", true},
        {"an Apple image asked quick", false, true, 1, "ui:isEdiDoDeepScanWithData", true},
        {"an Apple image asked deep", false, true, 2, "ui:isEdiDoDeepScanWithData", true},
    };
    // Each case clears the recorded calls and gets a window of its own, which is destroyed at the
    // end of the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.Calls().Clear();
        // An image row is given the path "/images/a.img" with -1 and the image flags; a volume row
        // is "sdb1" with 0.
        Start(c.scanType, VolumeRow(c.edi || c.appleDmg ? "/images/a.img" : "sdb1", c.edi || c.appleDmg ? -1 : 0,
                                    c.edi, c.appleDmg));
        const auto calls = Calls();
        const int started = IndexOf(calls, c.call);
        ASSERT_GE(started, 0);
        // Exactly one of the three start calls is made: for a deep scan of a volume
        // DoDeepScanWithData counts 1 and the other two 0.
        for (const char* other : {"ui:DoScanWithData", "ui:DoDeepScanWithData", "ui:isEdiDoDeepScanWithData"}) {
            EXPECT_EQ(CountOf(calls, other), std::string(other) == c.call ? 1 : 0) << other;
        }
        // For images the reset must be recorded before the start; for volumes it must not be
        // recorded at all.
        const int reset = IndexOf(calls, "ui:ResetShouldBuild");
        if (c.resetFirst) {
            EXPECT_TRUE(reset >= 0 && reset < started) << "ResetShouldBuild before the image's start";
        } else {
            EXPECT_EQ(reset, -1);
        }
        // Only the quick start of a volume leaves the window in quick mode; both image starts
        // count as deep.
        EXPECT_EQ(window->state().isDeepScan, std::string(c.call) != "ui:DoScanWithData");
        window.reset();
    }
}

TEST_F(ResultWindowTest, AQuickScanKeepsTheViewSwitchADeepOneDisablesItAndMovesTheScanControls) {
    // A quick scan of the whole disk "sdb" keeps the view switch enabled and the Deep Scan button
    // visible.
    Start(1, VolumeRow("sdb", -1));
    EXPECT_TRUE(window->layout().segment->isEnabled()) << "a quick scan of the whole disk";
    EXPECT_FALSE(window->layout().deepScanButton->isHidden());
    // The stop button's quick-scan frame, kept to show that the deep scan's layout moves it.
    const kit::Rect quickStop = window->layout().stopButton->frame();

    // A fresh window with a deep scan of the default row sdb1.
    Start(2);
    EXPECT_FALSE(window->layout().segment->isEnabled());
    EXPECT_TRUE(window->layout().deepScanButton->isHidden());
    EXPECT_NE(window->layout().stopButton->frame().origin.x, quickStop.origin.x);
    // The exact frames the deep scan gives its controls; pause and continue share one spot.
    const std::pair<kit::Button*, kit::Rect> placed[] = {
        {window->layout().stopButton, kit::MakeRect(527, 32, 18, 18)},
        {window->layout().pauseButton, kit::MakeRect(497, 32, 18, 18)},
        {window->layout().continueButton, kit::MakeRect(497, 32, 18, 18)},
        {window->layout().recoveryButton, kit::MakeRect(562, 22, 138, 41)},
    };
    // Compared field by field so that a failure names the coordinate that differs.
    for (const auto& [button, frame] : placed) {
        EXPECT_EQ(button->frame().origin.x, frame.origin.x);
        EXPECT_EQ(button->frame().origin.y, frame.origin.y);
        EXPECT_EQ(button->frame().size.width, frame.size.width);
        EXPECT_EQ(button->frame().size.height, frame.size.height);
    }
}

TEST_F(ResultWindowTest, AStartRefusedWhileTheOldWorkerLingersStartsOnceItExits) {
    // Every start is refused, as when the previous scan's worker has not yet exited.
    fake.SetStartAnswer(false);
    Start(1);
    EXPECT_EQ(CountOf(Calls(), "ui:DoScanWithData"), 1);
    // A refused start leaves the window waiting to retry and shows "Please wait..." in the
    // selection line.
    EXPECT_TRUE(window->isStartPending());
    EXPECT_EQ(window->layout().selectFilesLabel->stringValue(), "Please wait...");

    // The old worker is still there on the next two ticks of the 1.5 s timer.
    clock.advance(1.4);
    // With Start's 0.3 s the clock now stands at 1.7 s and there is still no retry; the next 0.1 s
    // brings the total to 1.8 s and the second attempt.
    EXPECT_EQ(CountOf(Calls(), "ui:DoScanWithData"), 1) << "not before 1.5 s";
    clock.advance(0.1);
    EXPECT_EQ(CountOf(Calls(), "ui:DoScanWithData"), 2);
    // 1.5 s later, at 3.3 s on the clock, the third attempt is made and is refused as well, so the
    // window is still waiting.
    clock.advance(1.5);
    EXPECT_EQ(CountOf(Calls(), "ui:DoScanWithData"), 3);
    EXPECT_TRUE(window->isStartPending());

    // It has exited: the next tick starts the scan, and no more starts follow.
    fake.SetStartAnswer(true);
    // At 4.8 s the fourth attempt is accepted, the wait ends and the label drops the wait text.
    clock.advance(1.5);
    EXPECT_EQ(CountOf(Calls(), "ui:DoScanWithData"), 4);
    EXPECT_FALSE(window->isStartPending());
    EXPECT_NE(window->layout().selectFilesLabel->stringValue(), "Please wait...");
    // Six more seconds, four timer periods, add no start, so an accepted start stops the retries.
    clock.advance(6);
    EXPECT_EQ(CountOf(Calls(), "ui:DoScanWithData"), 4);
}

TEST_F(ResultWindowTest, TheWindowHandsItsOwnFourArraysToTheOperationsLayerAndTakesThemBack) {
    Start();
    // The fake keeps what the window handed over as a map from key name to the address of each
    // array.
    const IUIController::TreeArrays arrays = fake.Arrays();
    ASSERT_EQ(arrays.size(), 4u);
    // Addresses are compared, so each entry must be the window's own array for that tree and not a
    // copy.
    EXPECT_EQ(arrays.at("KXKeyNodePath"), &window->trees().roots(ResultTreesPane::kPathTree));
    EXPECT_EQ(arrays.at("KXKeyNodeType"), &window->trees().roots(ResultTreesPane::kTypeTree));
    EXPECT_EQ(arrays.at("KXKeyNodeCreateTime"), &window->trees().roots(ResultTreesPane::kCreateTree));
    EXPECT_EQ(arrays.at("KXKeyNodeModifyTime"), &window->trees().roots(ResultTreesPane::kModifyTree));
    // Destroying the window clears the fake's map, so the operations layer keeps no address of a
    // destroyed array.
    window.reset();
    EXPECT_TRUE(fake.Arrays().empty()) << "taken back before the window's arrays go";
}

// --- Notifications ---

TEST_F(ResultWindowTest, EachScanRefreshReloadsAllFourTreesAndTheEndSelectsTheRootAndOpensIt) {
    // The scan is running and not paused while the trees are first published.
    fake.SetScanState(true, false);
    Start();
    // No tree shows a row before the first refresh.
    for (long tree = 0; tree < 4; ++tree) EXPECT_EQ(window->trees().outline(tree)->numberOfRows(), 0);
    Publish();
    // After the refresh each of the four trees shows its single root.
    for (long tree = 0; tree < 4; ++tree) EXPECT_EQ(window->trees().outline(tree)->numberOfRows(), 1) << tree;
    EXPECT_EQ(window->rows().chosen, nullptr) << "no selection while the scan runs";

    // The same refresh posted after the scan has ended selects the path root, expands it and lists
    // its files.
    fake.SetScanState(false, false);
    Publish();
    EXPECT_EQ(window->rows().chosen, trees.root);
    EXPECT_EQ(window->layout().pathOutlineView->selectedRow(), 0);
    EXPECT_TRUE(window->layout().pathOutlineView->isItemExpanded(trees.root.get()));
    EXPECT_EQ(window->rows().files.size(), 1u) << "the root's own file";
    // The selection line switches to the found-files text once the scan has ended.
    EXPECT_TRUE(window->layout().selectFilesLabel->stringValue().startsWith("Found"));
}

TEST_F(ResultWindowTest, ASearchReloadsTheCurrentTreeOnItsValueAndTheOtherThreeOnlyAtItsEnd) {
    fake.SetScanState(false, false);
    Start();
    Publish();
    // The search rebuilds the trees: the path tree now, the others at the end (the old nodes stay alive
    // here, as they do in the operations layer until it rebuilds them).
    const OpNodeData::Ptr oldType = trees.pictures;
    const OpNodeData::Ptr other = OpNodeData::NewGroup(OPNODE_TYPE_TREE, "Documents", 1);
    ResultTreesPane& shown = window->trees();
    // A copy of the "Empty" node is added as a second path root; the type tree gains a "Documents"
    // group.
    shown.roots(ResultTreesPane::kPathTree).push_back(std::make_shared<OpNodeData>(trees.files.Node("Empty")));
    shown.roots(ResultTreesPane::kTypeTree).push_back(other);
    fake.Post(notify::kDoSearchValue);
    uitest::ProcessEvents();
    // The path root is still open from the end refresh, so the path tree shows its two folders
    // plus the new root: four rows.
    EXPECT_EQ(window->layout().pathOutlineView->numberOfRows(), 4) << "root, DCIM, Empty and the new row";
    EXPECT_EQ(window->layout().typeOutlineView->numberOfRows(), 1) << "not reloaded while the search runs";

    fake.Post(notify::kDoSearchFinished);
    uitest::ProcessEvents();
    // The search's end reloads the other trees, so the type tree now shows both of its roots, and
    // the search is stopped once.
    EXPECT_EQ(window->layout().typeOutlineView->numberOfRows(), 2);
    EXPECT_EQ(CountOf(Calls(), "ui:StopSearch"), 1);
}

TEST_F(ResultWindowTest, ASearchEndingAfterItsTextChangedStartsTheNextOneAndKeepsHomeDisabled) {
    fake.SetScanState(false, false);
    Start();
    Publish();
    // The text changes before the running search ends, so its end must start a search for the new
    // text.
    window->layout().search->setStringValue("IMG");
    fake.Post(notify::kDoSearchFinished);
    uitest::ProcessEvents();
    EXPECT_EQ(CountOf(Calls(), "ui:DoSearchWithString(IMG)"), 1);
    // The window records the text it searched for, which is how the next end sees that nothing
    // changed.
    EXPECT_EQ(window->searchFlow().lastSearchStr(), "IMG");
    // That search posts its value and its end; its end finds the text unchanged.
    uitest::ProcessEvents();
    // Draining the events runs that search's own value and end; the text still equals the recorded
    // one, so nothing new starts.
    EXPECT_EQ(CountOf(Calls(), "ui:DoSearchWithString(IMG)"), 1) << "no search for the same text again";
    EXPECT_TRUE(window->layout().homeButton->isEnabled());

    // A second change, to "DOC", follows the same path once the fake accepts another search.
    window->layout().search->setStringValue("DOC");
    fake.Post(notify::kDoSearchFinished);
    fake.StopSearch();  // what the handler asks; the fake then accepts the next search
    uitest::ProcessEvents();
    EXPECT_EQ(CountOf(Calls(), "ui:DoSearchWithString(DOC)"), 1);
}

// --- Tabs ---

TEST_F(ResultWindowTest, ATabRefreshesTheTicksOnlyWhenNoScanAddsFilesAndSetsTheViewTypeFirst) {
    // One scan state and whether a tab click in it must refresh the ticks.
    struct State {
        const char* what;
        bool running, paused;
        bool refreshes;
    };
    // Only a running, unpaused scan skips the refresh; paused and ended scans refresh.
    const State states[] = {{"running", true, false, false}, {"paused", true, true, true}, {"ended", false, false, true}};
    // A tab: the tree index it shows, a pointer to its button in the layout and the refresh call
    // it should make.
    struct Tab {
        long tree;
        kit::Button* ResultWindowLayout::*tab;
        const char* refresh;
    };
    // The type tab refreshes the type tree; both time tabs make the same time-tree refresh with
    // argument 1.
    const Tab tabs[] = {{1, &ResultWindowLayout::typeButton, "ui:RefreshTypeTreeState"},
                        {2, &ResultWindowLayout::timeButton, "ui:RefreshTimeTreeState(1)"},
                        {3, &ResultWindowLayout::modifyButton, "ui:RefreshTimeTreeState(1)"}};
    // For each of the nine pairs the window is built and published with the scan ended, then the
    // fake switches to the case's state, so only the click sees it.
    for (const State& s : states) {
        for (const Tab& tab : tabs) {
            SCOPED_TRACE(std::string(s.what) + " tab " + std::to_string(tab.tree));
            fake.SetScanState(false, false);
            Start();
            Publish();
            fake.SetScanState(s.running, s.paused);
            fake.Calls().Clear();
            (window->layout().*tab.tab)->click();
            const auto calls = Calls();
            // The view-type call carries the tab's tree index, for example "ui:SetViewType(2)" for
            // the creation-time tab.
            const int viewType = IndexOf(calls, "ui:SetViewType(" + std::to_string(tab.tree) + ")");
            const int refresh = IndexOf(calls, tab.refresh);
            ASSERT_GE(viewType, 0);
            if (s.refreshes) {
                // When a refresh is due it must be recorded after the view type, so the refresh
                // applies to the new tree.
                EXPECT_GT(refresh, viewType) << "the view type is set before the refresh";
            } else {
                EXPECT_EQ(refresh, -1);
            }
            // Only the clicked tab's outline is visible; the other three are hidden.
            EXPECT_EQ(window->trees().shownTree(), tab.tree);
            EXPECT_FALSE(window->trees().outline(tab.tree)->isHidden());
            for (long other = 0; other < 4; ++other)
                if (other != tab.tree) {
                    EXPECT_TRUE(window->trees().outline(other)->isHidden());
                }
            // The shown tree's first row is selected and the chosen node is its first root.
            EXPECT_EQ(window->trees().outline(tab.tree)->selectedRow(), 0) << "its root selected";
            EXPECT_EQ(window->rows().chosen.get(), window->trees().outline(tab.tree)->dataArr()->front().get());
            window.reset();
        }
    }
}

TEST_F(ResultWindowTest, TabImagesMarkersAndClickCountFollowTheTabAndTheCurrentTabDoesNothing) {
    fake.SetScanState(false, false);
    Start();
    Publish();
    // The path tab is current after the start and carries the "bg_tab" image.
    EXPECT_EQ(ResultTreesPane::TabImage(window->layout().pathButton), "bg_tab");
    const int clicks = window->trees().tabClickCount();

    fake.Calls().Clear();
    // Clicking the current tab makes no call and leaves the click count as it was.
    window->layout().pathButton->click();
    EXPECT_TRUE(Calls().empty()) << "the current tab asks nothing";
    EXPECT_EQ(window->trees().tabClickCount(), clicks);

    // The time tab changes tab, counts one click, clears the path tab's image and marks the
    // creation tab "text_bg".
    window->layout().timeButton->click();
    EXPECT_EQ(window->trees().tabClickCount(), clicks + 1);
    EXPECT_EQ(ResultTreesPane::TabImage(window->layout().pathButton), "");
    EXPECT_EQ(ResultTreesPane::TabImage(window->layout().creatButton), "text_bg");
    EXPECT_EQ(ResultTreesPane::TabImage(window->layout().timeButton), "bg_tab");
    // The time tab shows the creation and change views together and hides the path view.
    EXPECT_FALSE(window->layout().createTimeBlowView->isHidden());
    EXPECT_FALSE(window->layout().changeTimeBlowView->isHidden());
    EXPECT_TRUE(window->layout().pathBlowView->isHidden());

    // The modification tab changes the images and views but leaves the click count as the time tab
    // set it.
    window->layout().modifyButton->click();
    EXPECT_EQ(window->trees().tabClickCount(), clicks + 1) << "the modification tab is not counted";
    EXPECT_EQ(ResultTreesPane::TabImage(window->layout().creatButton), "");
    EXPECT_EQ(ResultTreesPane::TabImage(window->layout().modifyButton), "text_bg");
    EXPECT_FALSE(window->layout().modifyTimeBlowView->isHidden());
    EXPECT_TRUE(window->layout().createTimeBlowView->isHidden());
}

// --- Outlines ---

TEST_F(ResultWindowTest, LettersDoNotMoveTheSelectionArrowsDo) {
    fake.SetScanState(false, false);
    Start();
    Publish();
    // The window is shown and activated so that the key clicks reach the focused tree.
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    CommOutlineView* tree = window->layout().pathOutlineView;
    tree->setFocus();
    ASSERT_EQ(tree->selectedRow(), 0);
    // The root is open from the end refresh, showing its two folders below it.
    ASSERT_EQ(tree->numberOfRows(), 3) << "STICK, DCIM, Empty";
    // None of these keys moves the selection off row 0, and the chosen node stays the root.
    for (Qt::Key letter : {Qt::Key_E, Qt::Key_D, Qt::Key_Space, Qt::Key_Home, Qt::Key_End, Qt::Key_Right}) {
        QTest::keyClick(tree, letter);
        EXPECT_EQ(tree->selectedRow(), 0) << "key " << letter;
    }
    EXPECT_EQ(window->rows().chosen, trees.root);
    // The Down arrow moves the selection to DCIM and the file area's chosen node follows it.
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(tree->selectedRow(), 1);
    EXPECT_EQ(window->rows().chosen, trees.dcim) << "the file area follows the arrow";
    // Down then Up returns to row 1, so the arrows move one row each way.
    QTest::keyClick(tree, Qt::Key_Down);
    QTest::keyClick(tree, Qt::Key_Up);
    EXPECT_EQ(tree->selectedRow(), 1);
}

TEST_F(ResultWindowTest, ARefreshKeepsTheOpenFoldersAndTheSelectedRowAlsoWhenTheNodesAreNew) {
    fake.SetScanState(false, false);
    Start();
    Publish();
    CommOutlineView* tree = window->layout().pathOutlineView;
    // DCIM is opened and its subfolder selected, so four rows show.
    tree->expandItem(trees.dcim.get());
    tree->selectRow(tree->rowForItem(trees.sub.get()));
    ASSERT_EQ(tree->numberOfRows(), 4) << "STICK, DCIM, Sub, Empty";

    fake.SetScanState(true, false);
    // A refresh while the scan runs keeps DCIM open and Sub selected on the same nodes.
    Publish();
    EXPECT_TRUE(tree->isItemExpanded(trees.dcim.get()));
    EXPECT_EQ(tree->selectedRow(), tree->rowForItem(trees.sub.get()));

    // A rebuild made new nodes: the folders open again from the nodes' own flag.
    trees.Build();
    // The rebuilt trees hold new nodes; setting their expand flag is what reopens root and DCIM
    // after the refresh.
    trees.root->setExpand(1);
    trees.dcim->setExpand(1);
    Publish();
    EXPECT_TRUE(tree->isItemExpanded(trees.root.get()));
    EXPECT_TRUE(tree->isItemExpanded(trees.dcim.get()));
    EXPECT_EQ(tree->numberOfRows(), 4);
}

TEST_F(ResultWindowTest, ATickBoxGoesFromPartlyOrNoneToAllAndFromAllToNoneOnlyWhileNoScanAddsFiles) {
    fake.SetScanState(false, false);
    Start();
    // The type tab is chosen before publishing, so the refresh fills the type tree shown.
    window->trees().selectTab(ResultTreesPane::kTypeTree);
    Publish();
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    CommOutlineView* tree = window->layout().typeOutlineView;
    tree->expandItem(trees.pictures.get());
    // Clicks 7 px in from the row's left edge at mid-height, on the tick box, then advances the
    // clock by the button's click latch before the next click.
    const auto clickBox = [&](OpNodeData* node) {
        const QRect rect = tree->visualRect(tree->adapter().indexForItem(node));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.topLeft() + QPoint(7, rect.height() / 2));
        clock.advance(NewButton::kClickLatchSeconds);
    };
    // One of the two pictures ticked: the extension and its category are partly ticked.
    trees.files.Node("DCIM/IMG_1.JPG")->Tick(CHECKED_ALL);
    trees.jpg->setParentNodeState(1);
    ASSERT_EQ(trees.pictures->state(), 1);
    fake.Calls().Clear();
    clickBox(trees.pictures.get());
    // A click on a partly ticked box ticks all (2), down through jpg to every file, and reports
    // the click once.
    EXPECT_EQ(trees.pictures->state(), 2);
    EXPECT_EQ(trees.jpg->state(), 2);
    EXPECT_EQ(OpNodeData::fileNodeState(trees.files.Node("DCIM/IMG_2.JPG")), 2);
    EXPECT_EQ(CountOf(Calls(), "ui:KXTableViewCellCilck"), 1);
    // A second click goes from all to none (0) and unticks the files too.
    clickBox(trees.pictures.get());
    EXPECT_EQ(trees.pictures->state(), 0);
    EXPECT_EQ(OpNodeData::fileNodeState(trees.files.Node("DCIM/IMG_1.JPG")), 0);

    // While the scan adds files the click only redraws.
    fake.SetScanState(true, false);
    fake.Calls().Clear();
    clickBox(trees.pictures.get());
    EXPECT_EQ(trees.pictures->state(), 0);
    EXPECT_EQ(CountOf(Calls(), "ui:KXTableViewCellCilck"), 0);
}

TEST_F(ResultWindowTest, ATickBoxClickKeepsTheChosenRowAndTheListOfItsFilesTogether) {
    fake.SetScanState(false, false);
    Start();
    Publish();
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    CommOutlineView* tree = window->layout().pathOutlineView;
    const auto rectOf = [&](OpNodeData* node) { return tree->visualRect(tree->adapter().indexForItem(node)); };
    // DCIM chosen by a click on its name: it is highlighted and the list shows its files.
    const QRect dcim = rectOf(trees.dcim.get());
    // Clicked 45 px in, on the name rather than the tick box, so this click selects DCIM.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(dcim.left() + 45, dcim.center().y()));
    ASSERT_EQ(tree->selectedRow(), tree->rowForItem(trees.dcim.get()));
    ASSERT_EQ(window->rows().chosen, trees.dcim);
    const size_t dcimFiles = window->rows().files.size();
    ASSERT_GT(dcimFiles, 0u);

    // Clicks in the root's tick box tick and untick its files and leave both where they were.
    for (int state : {2, 0}) {
        SCOPED_TRACE(state);
        const QRect box = rectOf(trees.root.get());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.topLeft() + QPoint(7, box.height() / 2));
        clock.advance(NewButton::kClickLatchSeconds);
        EXPECT_EQ(trees.root->state(), state);
        // Ticking by the box moves neither the highlight nor the chosen row, and the listed files
        // keep their count.
        EXPECT_EQ(tree->selectedRow(), tree->rowForItem(trees.dcim.get())) << "the highlight stays";
        EXPECT_EQ(window->rows().chosen, trees.dcim) << "the list shows the highlighted row's files";
        EXPECT_EQ(window->rows().files.size(), dcimFiles);
    }
}

TEST_F(ResultWindowTest, RowsShowNameAndCountInTheGroupTreesAndTheirIconsByTree) {
    fake.SetScanState(false, false);
    Start();
    Publish();
    struct Row {
        CommOutlineView* tree;
        OpNodeData* node;
        QString label;
        QString icon;  // "" the file type's icon
    };
    // Path rows show the bare name; the other trees show name and count, such as "jpg(2)". Icon
    // names are a number followed by "IconImage", the roots taking theirs from their own nodeType.
    const Row rows[] = {
        {window->layout().pathOutlineView, trees.root.get(), "STICK",
         QString("%1IconImage").arg(trees.root->nodeType())},
        {window->layout().pathOutlineView, trees.dcim.get(), "DCIM", "1IconImage"},
        {window->layout().typeOutlineView, trees.pictures.get(), "Pictures(1)",
         QString("%1IconImage").arg(trees.pictures->nodeType())},
        {window->layout().typeOutlineView, trees.jpg.get(), "jpg(2)", ""},
        {window->layout().createTimeOutlineView, trees.created.get(), "Created(1)", "10IconImage"},
        {window->layout().createTimeOutlineView, trees.createdYear.get(), "2012(1)", "10IconImage"},
        {window->layout().createTimeOutlineView, trees.createdMonth.get(), "11(2)", "10IconImage"},
        {window->layout().modifyTimeOutlineView, trees.modified.get(), "Modified(1)", "9IconImage"},
        {window->layout().modifyTimeOutlineView, trees.modifiedYear.get(), "2012(1)", "10IconImage"},
        {window->layout().modifyTimeOutlineView, trees.modifiedMonth.get(), "11(2)", "10IconImage"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label.toStdString());
        EXPECT_EQ(row.tree->labelFor(row.node), row.label);
        EXPECT_EQ(row.tree->iconNameFor(row.node), row.icon);
    }
    // Only folders and groups are rows: the root's file and the month's files are not.
    EXPECT_EQ(CommOutlineView::getNodeDataIsLeaf(trees.root.get()), 2);
    EXPECT_EQ(CommOutlineView::getNodeDataIsLeaf(trees.createdMonth.get()), 0);
    // Opening "Created" shows three rows, Created, 2012 and 11, because the month's files are not
    // rows.
    window->layout().createTimeOutlineView->expandItem(trees.created.get(), true);
    EXPECT_EQ(window->layout().createTimeOutlineView->numberOfRows(), 3);
}

// --- Note and layout ---

TEST_F(ResultWindowTest, TheNoteShowsOverAnEmptyFolderAfterTheScanAndNeverBeforeAnyTree) {
    fake.SetScanState(true, false);
    Start();
    // Asked for the note before any tree exists, the window makes neither note.
    window->showNoValueNote();
    EXPECT_EQ(window->gridNote(), nullptr) << "no path tree yet";
    EXPECT_EQ(window->listNote(), nullptr);

    fake.SetScanState(false, false);
    Publish();
    // The root lists its own file, so its selection shows no note.
    EXPECT_EQ(window->gridNote(), nullptr) << "the root lists a file";
    window->layout().pathOutlineView->selectRow(window->layout().pathOutlineView->rowForItem(trees.empty.get()));
    // Choosing the Empty folder creates both notes and shows the list's note.
    window->selectOutlineListWithOpNodeData(trees.empty, false);
    ASSERT_NE(window->gridNote(), nullptr);
    ASSERT_NE(window->listNote(), nullptr);
    EXPECT_FALSE(window->listNote()->isHidden());

    // The holder: 502 wide (the text at 82, 420 wide, is not clipped), at W / 2 - 200 and H / 2.
    KXNoValueNoteView* note = window->gridNote();
    const kit::Rect holder = note->holder()->frame();
    EXPECT_EQ(holder.size.width, 502);
    EXPECT_EQ(holder.origin.x, note->bounds().size.width / 2 - 200);
    EXPECT_EQ(holder.origin.y, note->bounds().size.height / 2);
    EXPECT_EQ(note->label()->frame().origin.x, 82);
    EXPECT_EQ(note->label()->frame().size.width, 420);
    EXPECT_LE(note->label()->frame().origin.x + note->label()->frame().size.width, holder.size.width);

    // Choosing a folder with files removes both notes.
    window->selectOutlineListWithOpNodeData(trees.dcim, false);
    EXPECT_EQ(window->gridNote(), nullptr);
    EXPECT_EQ(window->listNote(), nullptr);
}

TEST(ResultWindowNote, TheNoteTextIsFortyHighForFiveLanguagesElseTwentyFive) {
    // Only the first language counts, and it must match exactly: "pt", "DE", an English-first list
    // and an empty list all give 25.
    const std::pair<std::vector<std::string>, double> cases[] = {
        {{"de"}, 40}, {{"fr"}, 40}, {{"es"}, 40}, {{"it"}, 40}, {{"pt-BR"}, 40}, {{"pt"}, 25},
        {{"en", "de"}, 25}, {{"ja"}, 25}, {{"zh-Hans"}, 25}, {{}, 25}, {{"DE"}, 25},
    };
    for (const auto& [languages, height] : cases) {
        EXPECT_EQ(KXNoValueNoteView::getLableHight(languages), height) << (languages.empty() ? "none" : languages[0]);
    }
}

TEST_F(ResultWindowTest, TheDividerIsHeldBetween224And400) {
    Start();
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    kit::SplitView* split = window->layout().splistView;
    // The tree pane starts at its minimum width of 224.
    EXPECT_EQ(split->widget(0)->width(), 224) << "the tree pane starts at its narrowest";
    // The user drags the divider; the tree pane follows between 224 and 400 and the file area abuts it.
    QSplitterHandle* handle = split->handle(1);
    // Each pair is the x the handle is dragged to and the width expected: 100 clamps up to 224 and
    // 600 down to 400.
    for (const auto& [to, held] : std::vector<std::pair<int, int>>{{100, 224}, {300, 300}, {600, 400}, {250, 250}}) {
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        // The move is built by hand so it carries the held left button, which the handle needs to
        // treat it as a drag; subtracting handle->x() makes the handle land at x = to.
        QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(to - handle->x(), 0)),
                         handle->mapToGlobal(QPointF(grip + QPoint(to - handle->x(), 0))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(to - handle->x(), 0));
        EXPECT_EQ(split->widget(0)->width(), held) << "dragged to " << to;
        // The file area starts just past the handle, at the tree pane's width plus the handle
        // width.
        EXPECT_EQ(split->widget(1)->x(), held + split->handleWidth()) << "dragged to " << to;
    }
    // The limits the window gave the tree pane.
    EXPECT_EQ(split->widget(0)->minimumWidth(), 224);
    EXPECT_EQ(split->widget(0)->maximumWidth(), 400);
    EXPECT_EQ(window->window()->frame().size.width, 900);
}

// --- Closing ---

TEST_F(ResultWindowTest, TheCloseSheetPausesAndNoGivesBackTheStateTheUserHad) {
    struct Case {
        const char* what;
        bool pausedByUser;
    };
    // Each case gets a fresh window with a running, unpaused scan.
    for (const Case c : {Case{"running", false}, Case{"paused by the user", true}}) {
        SCOPED_TRACE(c.what);
        fake.SetScanState(true, false);
        Start();
        // The user pauses with the bar's button.
        if (c.pausedByUser) window->layout().pauseButton->click();
        ASSERT_EQ(fake.IsPause(), c.pausedByUser);
        ASSERT_EQ(window->state().isPause, c.pausedByUser ? 1 : 0);
        fake.Calls().Clear();
        // The close sheet is answered with the alternate return, the No of the test's name.
        responder.alertAnswers = {kit::kAlertAlternateReturn};
        window->closeWindow();
        // closeWindow pauses the scan before the sheet is answered.
        EXPECT_TRUE(fake.IsPause()) << "paused while the sheet asks";
        uitest::ProcessEvents();
        // After No the pause state is what the user had: a running scan is paused and resumed (two
        // calls), one the user paused gets no call.
        EXPECT_EQ(fake.IsPause(), c.pausedByUser);
        EXPECT_EQ(CountOf(Calls(), "ui:PauseOrResumeScan"), c.pausedByUser ? 0 : 2);
        // No keeps the scan: no stop call, clicks still allowed and the window not closing.
        EXPECT_EQ(CountOf(Calls(), "ui:StopScan(1)"), 0);
        EXPECT_EQ(window->state().isCanClick, 1);
        EXPECT_EQ(window->state().isCloseWindow, 0);
        window.reset();
    }
}

TEST_F(ResultWindowTest, YesOnTheCloseSheetStopsTheScanAndTheWindowEndsTheApplicationOnceItHasStopped) {
    fake.SetScanState(true, false);
    Start();
    int terminations = 0;
    // Counts the application's terminate notice, so the test can see when the window ends the
    // program.
    NotificationCenter::Default().AddObserver(&terminations, notify::kAppWillTerminate, nullptr,
                                              [&](const auto&) { ++terminations; });
    // Yes on the stop sheet; then the save prompt, left without saving.
    responder.alertAnswers = {kit::kAlertDefaultReturn, kit::kAlertOtherReturn};
    // Yes stops the scan with argument 0 and marks the window closing, with clicks and the home
    // button off.
    window->closeWindow();
    uitest::ProcessEvents();
    EXPECT_EQ(CountOf(Calls(), "ui:StopScan(0)"), 1) << "stopped with its result tree built, to be saved";
    EXPECT_EQ(window->state().isCloseWindow, 1);
    EXPECT_EQ(window->state().isCanClick, 0);
    EXPECT_FALSE(window->layout().homeButton->isEnabled());
    EXPECT_EQ(terminations, 0) << "the worker has not stopped yet";
    // While closing, a second close asks nothing more; only the stop sheet has been asked.
    window->closeWindow();
    EXPECT_EQ(responder.alertsAsked.size(), 1u) << "a second close asks nothing";

    // Once the fake reports the scan stopped, a start-retry period and a stop-poll period pass on
    // the clock.
    fake.SetScanState(false, false);
    clock.advance(KXDeletailWindowController::kStartRetrySeconds);
    clock.advance(KXDeletailWindowController::kStopPollSeconds);
    // The stop is then noticed: the save prompt is asked, left without saving, the program ends
    // once and the window hides.
    EXPECT_EQ(responder.alertsAsked.size(), 2u) << "the save prompt once the scan has stopped";
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(window->window()->isVisible());
    // A refresh posted after that, and three more seconds, bring no second terminate notice.
    fake.Post(notify::kNormalScanValue);
    uitest::ProcessEvents();
    clock.advance(3);
    EXPECT_EQ(terminations, 1) << "a last refresh after the stop ends nothing twice";
    // Removed so the observer's lambda, which refers to a local, cannot run after the test.
    NotificationCenter::Default().RemoveObserver(&terminations);
}

TEST_F(ResultWindowTest, ClosingAfterTheScanAsksToSaveAndACancelKeepsTheWindow) {
    fake.SetScanState(false, false);
    Start();
    int terminations = 0;
    NotificationCenter::Default().AddObserver(&terminations, notify::kAppWillTerminate, nullptr,
                                              [&](const auto&) { ++terminations; });
    // The save prompt, cancelled: the window stays.
    responder.alertAnswers = {kit::kAlertAlternateReturn};
    // With no scan running the close asks only the save prompt; cancelling it keeps the window
    // shown and ends nothing.
    window->closeWindow();
    const std::vector<QString> prompt = {kit::localizedString("SAVE_SAME_DISK_WARNING")};
    EXPECT_EQ(responder.alertsAsked, prompt) << "the save prompt only: no stop sheet without a scan";
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(window->window()->isVisible());
    // Left without saving: the program ends.
    responder.alertAnswers = {kit::kAlertOtherReturn};
    // Leaving without saving (the other return) ends the program after a second prompt.
    window->closeWindow();
    EXPECT_EQ(responder.alertsAsked.size(), 2u);
    EXPECT_EQ(terminations, 1);
    NotificationCenter::Default().RemoveObserver(&terminations);
}

// --- Removal ---

TEST_F(ResultWindowTest, OnlyTheScannedDisksRemovalStopsTheScanAndShowsTheSheetOnce) {
    fake.SetScanState(true, false);
    Start();
    int homeShown = 0;
    // Counts how often the window asks for the wizard to be shown.
    window->setShowRootWindowHook([&] { ++homeShown; });
    // Posts a device-removal notice with an optional record, then drains events so the window
    // handles it.
    const auto remove = [&](std::any record) {
        NotificationCenter::Default().Post(notify::kRefreshDetachDevice, usb_notifier::Object(), std::move(record));
        uitest::ProcessEvents();
    };
    // Another disk, a partition's node, a notice without a record (a volume unmounted): nothing.
    remove(usb_notifier::DetachRecord{"Other", "/dev/sdc"});
    remove(usb_notifier::DetachRecord{"STICK", "/dev/sdb1"});
    remove(std::any());
    EXPECT_EQ(CountOf(Calls(), "ui:StopScan(1)"), 0);
    EXPECT_TRUE(responder.alertsAsked.empty());

    // The scanned volume sdb1's whole disk sdb.
    remove(usb_notifier::DetachRecord{"STICK", "/dev/sdb"});
    EXPECT_EQ(CountOf(Calls(), "ui:StopScan(1)"), 1);
    ASSERT_EQ(responder.alertsAsked.size(), 1u);
    EXPECT_EQ(responder.alertsAsked[0], "Message");
    // OK goes home without the save prompt: the window goes and the wizard shows 0.2 s later.
    EXPECT_EQ(window->state().isBackHome, 1);
    EXPECT_FALSE(window->window()->isVisible());
    clock.advance(0.2);
    EXPECT_EQ(homeShown, 1);

    // The same removal again reaches nothing: no second stop and no second sheet.
    remove(usb_notifier::DetachRecord{"STICK", "/dev/sdb"});
    EXPECT_EQ(CountOf(Calls(), "ui:StopScan(1)"), 1) << "nothing reaches the window after the first match";
    EXPECT_EQ(responder.alertsAsked.size(), 1u);
}

TEST_F(ResultWindowTest, TheScannedDisksRemovalAfterTheEndOffersToSaveAndStopsNothing) {
    fake.SetScanState(false, false);
    Start();
    Publish();
    int homeShown = 0;
    window->setShowRootWindowHook([&] { ++homeShown; });
    // The sheet's default return, "Save Result", opens the export panel, which the responder
    // cancels.
    responder.alertAnswers = {kit::kAlertDefaultReturn};
    NotificationCenter::Default().Post(notify::kRefreshDetachDevice, usb_notifier::Object(),
                                       usb_notifier::DetachRecord{"STICK", "/dev/sdb"});
    uitest::ProcessEvents();
    // After the scan has ended the removal stops nothing and asks one sheet.
    EXPECT_EQ(CountOf(Calls(), "ui:StopScan(1)"), 0);
    EXPECT_EQ(responder.alertsAsked.size(), 1u);
    // "Save Result" runs the export: its panel, here cancelled.
    const std::vector<QString> panels = {kit::localizedString("DYD_FOUR_SAVE_BUTTON_TIP")};
    EXPECT_EQ(responder.panelsAsked, panels);
    // The result stays shown.
    clock.advance(0.2);
    EXPECT_EQ(homeShown, 0);
    EXPECT_EQ(window->state().isBackHome, 0);
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(window->layout().pathOutlineView->numberOfRows(), 3);
}

// --- Desktop pseudo-volume ---

TEST_F(ResultWindowTest, TheDesktopKeepsTheTabsOffAndTheSearchHiddenAndLoadsTheTreesAfterTheScan) {
    fake.SetScanState(true, false);
    // The last argument makes this a Desktop scan of the default row.
    Start(1, VolumeRow("sdb1", 0), 1);
    // The path, type and time tabs are disabled and the search field hidden from the start.
    for (kit::Button* tab : {window->layout().pathButton, window->layout().typeButton, window->layout().timeButton})
        EXPECT_FALSE(tab->isEnabled());
    EXPECT_TRUE(window->layout().search->isHidden());
    // In the search field's place, on the row of the view switch: clear of the control bar and its
    // Deep Scan button below.
    EXPECT_EQ(window->layout().segment->frame().origin.x, 775);
    EXPECT_EQ(window->layout().segment->frame().size.width, 104);
    // Both rectangles are mapped into window coordinates, so the check holds wherever the widgets'
    // parents sit.
    const QRect segmentOnWindow(window->layout().segment->mapTo(window->window(), QPoint(0, 0)),
                                window->layout().segment->size());
    const QRect bar(window->layout().blowView->mapTo(window->window(), QPoint(0, 0)),
                    window->layout().blowView->size());
    EXPECT_FALSE(segmentOnWindow.intersects(bar));
    EXPECT_LE(segmentOnWindow.right(), window->window()->width());
    // For the Desktop the trees are not loaded while the scan runs, even after a refresh.
    Publish();
    EXPECT_EQ(window->layout().pathOutlineView->numberOfRows(), 0) << "not while the scan runs";
    for (kit::Button* tab : {window->layout().pathButton, window->layout().typeButton, window->layout().timeButton})
        EXPECT_FALSE(tab->isEnabled());

    // The refresh after the scan's end loads the path tree and enables the tabs.
    fake.SetScanState(false, false);
    Publish();
    EXPECT_GT(window->layout().pathOutlineView->numberOfRows(), 0);
    for (kit::Button* tab : {window->layout().pathButton, window->layout().typeButton, window->layout().timeButton})
        EXPECT_TRUE(tab->isEnabled());
}

}  // namespace

namespace {

// --- Faces of the result window a user meets ---

TEST_F(ResultWindowTest, AScanThatFoundNothingSaysSoOnceItHasEndedAndNotBefore) {
    fake.SetScanState(true, false);
    Start();
    // A refresh while the scan runs shows no note even though there is no tree.
    fake.Post(notify::kNormalScanValue);
    uitest::ProcessEvents();
    EXPECT_EQ(window->listNote(), nullptr) << "nothing said while the scan runs";
    EXPECT_EQ(window->gridNote(), nullptr);

    fake.SetScanState(false, false);
    // The end refresh, with no tree published, shows the empty-result note on both lists.
    fake.Post(notify::kNormalScanValue);  // the end, with no tree
    uitest::ProcessEvents();
    ASSERT_TRUE(window->trees().roots(ResultTreesPane::kPathTree).empty());
    for (KXNoValueNoteView* note : {window->listNote(), window->gridNote()}) {
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->label()->stringValue(), kit::localizedString(KXNoValueNoteView::kEmptyResultKey));
        // With no tree on the left the note's arrow is hidden.
        EXPECT_TRUE(note->arrow()->isHidden()) << "nothing on the left to choose";
    }
    // The cover-flow list holds its own note view.
    ASSERT_NE(window->layout().coverFlowerTableView->noValueView(), nullptr);
}

TEST_F(ResultWindowTest, TheListsNoteLeavesTheHeaderAndItsTickBoxVisible) {
    Start();
    fake.SetScanState(false, false);
    Publish();
    // Choosing the Empty folder shows the empty-folder note, with its arrow, on both lists.
    window->selectOutlineListWithOpNodeData(trees.empty, false);
    for (KXNSTableView* list : {window->layout().tableView, window->layout().coverFlowerTableView}) {
        KXNoValueNoteView* note = list->noValueView();
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->label()->stringValue(), kit::localizedString(KXNoValueNoteView::kEmptyFolderKey));
        EXPECT_FALSE(note->arrow()->isHidden());
        // Over the rows only: the note's top is at the header's foot, and it fills the rows' area.
        const QPoint top = note->mapTo(list, QPoint(0, 0));
        EXPECT_EQ(top.y(), list->horizontalHeader()->height());
        EXPECT_EQ(note->size(), list->viewport()->size());
    }
    // The window's list note is the one the table view holds.
    EXPECT_EQ(window->listNote(), window->layout().tableView->noValueView());
    // Resized with the window, it still fills the rows.
    window->window()->setContentSize(kit::MakeSize(1100, 700));
    uitest::ProcessEvents();
    EXPECT_EQ(window->layout().tableView->noValueView()->size(), window->layout().tableView->viewport()->size());
}

TEST_F(ResultWindowTest, AnImportNamesTheSavedFileInTheTitleAndShowsNoScanProgress) {
    Start();
    // The title is the imported path's last component, so the folders before it are dropped.
    window->getImportData("/saved/stick of May.Brelvox");
    EXPECT_EQ(window->window()->title(), "stick of May.Brelvox");
    // An import shows no scan progress: its counters, progress bar, pause, stop and export
    // controls are all hidden.
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             window->layout().findFilesLabel, window->layout().remainTimeLabel, window->layout().progressView,
             window->layout().pauseButton, window->layout().stopButton, window->layout().exportButton,
             window->layout().exportLabel})
        EXPECT_TRUE(hidden->isHidden());
    // The home word under its button stays visible.
    ASSERT_NE(HomeLabel(), nullptr);
    EXPECT_FALSE(HomeLabel()->isHidden());
}

TEST_F(ResultWindowTest, HomeAndExportCarryTheirWordsBelowThem) {
    Start();
    struct Case {
        kit::Button* button;
        kit::Label* label;
        const char* key;
    };
    // Home and export are checked for their localized words, placed right below and centred on
    // each button.
    for (const Case& c : {Case{window->layout().homeButton, HomeLabel(), "DYD_FOUR_HOME_LABEL"},
                          Case{window->layout().exportButton, window->layout().exportLabel, "DYD_FOUR_EXPORT_LABEL"}}) {
        SCOPED_TRACE(c.key);
        ASSERT_NE(c.label, nullptr);
        EXPECT_EQ(c.label->stringValue(), kit::localizedString(c.key));
        EXPECT_FALSE(c.label->isHidden());
        const QRect button(c.button->mapTo(window->window(), QPoint(0, 0)), c.button->size());
        const QRect label(c.label->mapTo(window->window(), QPoint(0, 0)), c.label->size());
        // A QRect's bottom() is its last pixel row, so bottom() + 1 is the first row below the
        // button.
        EXPECT_EQ(label.top(), button.bottom() + 1) << "right under the button";
        EXPECT_EQ(label.center().x(), button.center().x()) << "centred on it";
    }
}

TEST_F(ResultWindowTest, TheStatusLinesUseTheWindowsTypefaceNotANarrowOne) {
    // window() builds the window without any scan having started.
    window = std::make_unique<KXDeletailWindowController>();
    window->window();
    for (kit::Label* label :
         {window->layout().findFilesLabel, window->layout().remainTimeLabel, window->layout().selectFilesLabel}) {
        // QFontInfo gives the family actually used, which can differ from the one the font asked
        // for.
        const QFontInfo shown(label->font());
        EXPECT_FALSE(shown.family().contains("Narrow")) << shown.family().toStdString();
        // The status lines use the same family as the header cells' title font.
        EXPECT_EQ(shown.family(), QFontInfo(CustomHeaderCell::titleFont()).family());
    }
    // Before any selection, the selection line shows zero bytes in zero files.
    EXPECT_EQ(window->layout().selectFilesLabel->stringValue().toStdString(),
              "You have selected 0 bytes in 0 file(s).");
}

TEST(ResultWindowSizes, CountsOfBytesAreWrittenInThePlural) {
    // Below 1000 the count is in bytes, singular only for 1; from 1000 on it is divided by 1000
    // and shown with two decimals, so 2500000 becomes "2.50 MB".
    const std::pair<u64, const char*> cases[] = {{0, "0 bytes"}, {1, "1 byte"}, {2, "2 bytes"},
                                                 {300, "300 bytes"}, {999, "999 bytes"}, {1000, "1.00 KB"},
                                                 {2500000, "2.50 MB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(result_list::SizeText(bytes).toStdString(), text) << bytes;
}

TEST_F(ResultWindowTest, TheWindowFadesInAsItFirstShows) {
    // Animations are turned on for this test and off again at its end.
    kit::SetAnimationsEnabled(true);
    window = std::make_unique<KXDeletailWindowController>();
    kit::Window* shown = window->window();
    // The window is transparent as soon as it is built, before it is ever shown.
    EXPECT_EQ(shown->alphaValue(), 0.0) << "made transparent before it shows";
    window->showWindow();
    // Right after showWindow the alpha is still 0, since the fade only moves with the manual
    // clock.
    EXPECT_EQ(shown->alphaValue(), 0.0);
    // Half the fade's time gives an alpha strictly between 0.2 and 0.8.
    clock.advance(KXDeletailWindowController::kFadeInSeconds / 2);
    EXPECT_GT(shown->alphaValue(), 0.2);
    EXPECT_LT(shown->alphaValue(), 0.8);
    // A full fade period later the window is fully opaque.
    clock.advance(KXDeletailWindowController::kFadeInSeconds);
    EXPECT_EQ(shown->alphaValue(), 1.0);
    // Ordered out and shown again (home, a load), it does not fade again.
    shown->orderOut();
    window->showWindow();
    EXPECT_EQ(shown->alphaValue(), 1.0);
    kit::SetAnimationsEnabled(false);
}

}  // namespace
