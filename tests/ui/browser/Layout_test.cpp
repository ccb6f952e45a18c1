// The result window's title bar and control bar: the bar's controls by their frames, containers and
// autoresizing masks at two window widths, a second build that makes nothing twice, the search
// field's menu and recent searches, the About button, and the resize rules (the tree pane's limits,
// the hint kept beside the window).
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <filesystem>

#include "ProgressFixture.h"
#include "platform/foundation/ResourcePropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/browser/DeepScanHint.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/controls/KXProgressView.h"
#include "ui/controls/MAAttachedWindow.h"
#include "ui/controls/MainMenuButton.h"
#include "ui/controls/TCImageButton.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/kit/Application.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Menu.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/TextField.h"
#include "ui/kit/Window.h"

namespace {

using brelvox::foundation::ResourcePropertyList;
using brelvox::foundation::UserDefaults;

// Fixture for every test below; it adds only Resize to the progress-window fixture, whose Running,
// Start, Publish and End drive the scan the window shows.
class ControlBarTest : public browsertest::ProgressWindowTest {
protected:
    // Height defaults to the controller's own kHeight and the origin to (100, 100); events are
    // processed afterwards so the children's autoresizing has run before any test reads a frame.
    void Resize(double width, double height = KXDeletailWindowController::kHeight, double x = 100, double y = 100) {
        window->window()->setFrame(kit::MakeRect(x, y, width, height));
        uitest::ProcessEvents();
    }
};

// One expected control of the bar: the name used in traces, the widget, the parent it must sit in,
// its frame when the window is 900 wide, and its autoresizing mask.
struct BarRow {
    const char* field;
    QWidget* view;
    QWidget* container;
    kit::Rect frame;  // at 900 wide
    int mask;
};

// Built anew on each call, so it reads the layout's current pointers; mainBox has no layout field
// and is looked up by object name, giving null if absent, which the caller's ASSERT_TRUE on the
// view catches.
std::vector<BarRow> BarTable(KXDeletailWindowController& c) {
    using kit::MakeRect;
    // The box of the scan's controls, found by its name.
    QWidget* mainBox = c.layout().blowView->findChild<QWidget*>(QStringLiteral("mainBox"));
    // The frames are relative to each container: pauseButton and continueButton share one spot at
    // x 322 in abox, and the stop button sits 30 to their right.
    return {
        {"backHomeButton", c.layout().homeButton, c.layout().blowView, MakeRect(20, 15, 60, 60), 0},
        {"progressView", c.layout().progressView, c.layout().blowView, MakeRect(0, 86, 900, 4), 2},
        {"exportButton", c.layout().exportButton, c.layout().blowView, MakeRect(80, 15, 60, 60), 0},
        {"mainBox", mainBox, c.layout().blowView, MakeRect(175, 0, 720, 90), 2},
        {"abox", c.layout().abox, mainBox, MakeRect(0, 0, 720, 90), 2},
        {"pauseButton", c.layout().pauseButton, c.layout().abox, MakeRect(322, 32, 18, 18), 1},
        {"continueScanButton", c.layout().continueButton, c.layout().abox, MakeRect(322, 32, 18, 18), 1},
        {"stopButton", c.layout().stopButton, c.layout().abox, MakeRect(352, 32, 18, 18), 1},
        // Up to 10 before the recovery button: the totals of six- and seven-digit counts fit.
        {"selectFilesLabel", c.layout().selectFilesLabel, c.layout().abox, MakeRect(0, 32, 376, 22), 2},
        {"recovertyButton", c.layout().recoveryButton, c.layout().abox, MakeRect(386, 22, 138, 41), 1},
        {"advButton", c.layout().deepScanButton, c.layout().abox, MakeRect(534, 22, 166, 41), 1},
        {"findFilesLabel", c.layout().findFilesLabel, c.layout().abox, MakeRect(0, 43, 300, 17), 0},
        {"remainTimeLabel", c.layout().remainTimeLabel, c.layout().abox, MakeRect(0, 23, 300, 17), 0},
    };
}

// The widget must be a kit::ViewFrame, which keeps a frame in points apart from the Qt geometry.
kit::Rect FrameOf(QWidget* view) {
    return dynamic_cast<kit::ViewFrame*>(view)->frame();
}

// Same cast as FrameOf; the mask is returned as its raw integer so rows compare it with 0, 1 or 2.
int MaskOf(QWidget* view) {
    return dynamic_cast<kit::ViewFrame*>(view)->autoresizingMask();
}

TEST_F(ControlBarTest, TheBarsControlsSitAndResizeByTheirMasksAtTwoWidths) {
    Running(0, 0);
    Start();
    // 900 is the width the table was written for, so the first pass checks the table as it stands
    // and the second checks the resizing.
    for (const double width : {900.0, 1260.0}) {
        SCOPED_TRACE(width);
        Resize(width);
        ASSERT_EQ(window->layout().blowView->frame().size.width, width);
        // At 1260 the growth is 360: stopButton (mask 1) moves from 352 to 712, progressView (mask
        // 2) widens from 900 to 1260, and backHomeButton (mask 0) stays at x 20.
        const double grow = width - 900;
        for (const BarRow& row : BarTable(*window)) {
            SCOPED_TRACE(row.field);
            ASSERT_TRUE(row.view);
            EXPECT_EQ(row.view->parentWidget(), row.container);
            EXPECT_EQ(MaskOf(row.view), row.mask);
            // Mask 1 keeps the right margin, 2 stretches the width; with mainBox and abox stretched,
            // a right-kept control moves by the growth and a stretched one widens by it.
            const kit::Rect frame = FrameOf(row.view);
            // The deep-scan check after the loop follows from the same table: 534 + 166 = 700 =
            // 720 − 20 at 900 wide, and both sides grow by 360 at 1260.
            EXPECT_DOUBLE_EQ(frame.origin.x, row.frame.origin.x + (row.mask == 1 ? grow : 0));
            EXPECT_DOUBLE_EQ(frame.origin.y, row.frame.origin.y);
            EXPECT_DOUBLE_EQ(frame.size.width, row.frame.size.width + (row.mask == 2 ? grow : 0));
            EXPECT_DOUBLE_EQ(frame.size.height, row.frame.size.height);
        }
        // The deep-scan button keeps its 20 points to the right edge.
        EXPECT_DOUBLE_EQ(FrameOf(window->layout().deepScanButton).origin.x + 166,
                         window->layout().abox->frame().size.width - 20);
    }
    // The scan can be left from its first moment, before its first refresh.
    EXPECT_TRUE(window->layout().homeButton->isEnabled());
    // State straight after Start: export is off and pause shows, while continue is hidden yet
    // already enabled and the selection line is hidden.
    EXPECT_FALSE(window->layout().exportButton->isEnabled());
    EXPECT_FALSE(window->layout().pauseButton->isHidden());
    EXPECT_TRUE(window->layout().continueButton->isHidden());
    EXPECT_TRUE(window->layout().continueButton->isEnabled());
    EXPECT_TRUE(window->layout().selectFilesLabel->isHidden());
    // The tips are compared with fixed English texts, so these checks depend on the English
    // strings being the ones loaded.
    EXPECT_EQ(window->layout().homeButton->toolTip(), "Back home");
    EXPECT_EQ(window->layout().pauseButton->toolTip(), "Pause");
    EXPECT_EQ(window->layout().continueButton->toolTip(), "Continue");
    EXPECT_EQ(window->layout().stopButton->toolTip(), "Stop");
    EXPECT_EQ(window->layout().deepScanButton->toolTip(), "deep scan");
    // The pause button must be a TCImageButton whose normal image really loaded rather than
    // falling back to a placeholder.
    auto* pause = dynamic_cast<TCImageButton*>(window->layout().pauseButton);
    ASSERT_TRUE(pause);
    EXPECT_FALSE(pause->normalImage().isPlaceholder());
}

// The status line's totals are never cut: the longest texts of the two labels it shows fit in its
// width, which ends before the recovery button, before and after the deep scan moves the button.
TEST_F(ControlBarTest, TheStatusLineHoldsSixAndSevenDigitCountsWholeBeforeTheRecoveryButton) {
    Running(0, 0);
    Start();
    // The widest texts the line can get: six- and seven-digit counts beside the longest sizes, for
    // both the selection format and the all-files format.
    const QString texts[] = {
        kit::localizedFormat("DYD_FOUR_SELECT_FILES", QStringLiteral("999.99 GB"), 120000),
        kit::localizedFormat("DYD_FOUR_SELECT_FILES", QStringLiteral("1023.99 GB"), 9999999),
        kit::localizedFormat("DYD_FOUR_ALL_FILES_SIZE", QStringLiteral("1023.99 GB"), 9999999ULL),
    };
    // The deep pass moves the controls and they stay moved, so the quick pass must run first.
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep scan" : "quick scan");
        if (deep) window->progress().placeControlsForDeepScan();
        const kit::Rect line = FrameOf(window->layout().selectFilesLabel);
        // At 900 wide the label ends at 0 + 376 = 376, leaving the 10 points the table notes
        // before the recovery button at 386.
        EXPECT_LE(line.origin.x + line.size.width, FrameOf(window->layout().recoveryButton).origin.x);
        const QFontMetrics metrics(window->layout().selectFilesLabel->font());
        for (const QString& text : texts) {
            window->layout().selectFilesLabel->setStringValue(text);
            // contentsRect leaves out the label's margins, so the text must fit the space it is
            // actually drawn in, not the whole frame.
            EXPECT_LE(metrics.horizontalAdvance(text), window->layout().selectFilesLabel->contentsRect().width())
                << text.toStdString();
        }
    }
}

// The list under the cover flow: its columns fit its width (no horizontal scroll bar over its rows),
// and it shows whole rows, at least four.
TEST_F(ControlBarTest, TheCoverFlowListShowsWholeRowsAndNoHorizontalScrollBar) {
    Running(0, 0);
    Start();
    // The scan is run to its end before the view is switched, so the list under the cover flow is
    // checked in the ended state.
    End();
    KXNSTableView* list = window->layout().coverFlowerTableView;
    ASSERT_TRUE(list);
    window->layout().segment->setSelectedSegment(2);
    // The segment is set by code and segmentSelect is then called directly, so the switch does not
    // depend on a click reaching the control.
    window->segmentSelect();
    uitest::ProcessEvents();
    for (const double width : {900.0, 1260.0}) {
        SCOPED_TRACE(width);
        Resize(width);
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        int columns = 0;
        // Sums every header section; if the total stayed within the viewport, no horizontal
        // scrolling would be needed.
        for (int c = 0; c < list->horizontalHeader()->count(); ++c) columns += list->horizontalHeader()->sectionSize(c);
        EXPECT_LE(columns, list->viewport()->width());
        const int row = list->verticalHeader()->defaultSectionSize();
        ASSERT_GT(row, 0);
        // Whole rows only: with a 20-point row a 100-point viewport shows 5 rows and passes, while
        // a 110-point one would cut the sixth row and fail.
        EXPECT_EQ(list->viewport()->height() % row, 0) << list->viewport()->height() << " / " << row;
        EXPECT_GE(list->viewport()->height() / row, 4);
    }
}

TEST_F(ControlBarTest, ASecondBuildMakesNoSecondControlAndWritesTheFirstTextsAgain) {
    Running(30, 8);
    Start();
    Publish();
    auto* bar = dynamic_cast<TCImageWindow*>(window->window());
    ASSERT_TRUE(bar);
    // Child counts of the bar, of abox and of the title bar view; a second build that added
    // widgets would raise at least one of them.
    const auto counts = [&] {
        return std::vector<size_t>{size_t(window->layout().blowView->children().size()),
                                   size_t(window->layout().abox->children().size()),
                                   size_t(bar->titleBarView()->children().size())};
    };
    const auto before = counts();
    const std::vector<QWidget*> controls = {window->layout().homeButton,     window->layout().pauseButton,
                                            window->layout().recoveryButton, window->layout().deepScanButton,
                                            window->layout().aboutButton,    window->layout().titleLabel};
    // Rebuilding must reuse the same widgets (the pointer list is compared) and write the first
    // texts again over whatever the scan had shown.
    window->buildDetailViewWindowTitleBar();
    EXPECT_EQ(counts(), before);
    const std::vector<QWidget*> again = {window->layout().homeButton,     window->layout().pauseButton,
                                         window->layout().recoveryButton, window->layout().deepScanButton,
                                         window->layout().aboutButton,    window->layout().titleLabel};
    EXPECT_EQ(again, controls);
    EXPECT_EQ(window->layout().findFilesLabel->stringValue(), "Please wait...");
    EXPECT_EQ(window->layout().remainTimeLabel->stringValue(), "Prepare to scan your drive");
    // Five is the number of items the search menu test below expects from a single build.
    EXPECT_EQ(window->layout().search->searchMenuTemplate()->numberOfItems(), 5)
        << "the menu is set up anew, not added to";
}

TEST_F(ControlBarTest, TheTitleBarShowsTheTitleAndTheAboutButton) {
    Start();
    auto* bar = dynamic_cast<TCImageWindow*>(window->window());
    ASSERT_TRUE(bar && window->layout().titleLabel && window->layout().aboutButton);
    // The title bar is 36 high; About sits at x 860, 16 wide, and mask 1 keeps its distance to the
    // right edge as the window resizes.
    EXPECT_EQ(bar->titleBarHeight(), 36);
    EXPECT_TRUE(bar->showsTitle());
    EXPECT_EQ(window->layout().titleLabel->parentWidget(), bar->titleBarView());
    EXPECT_EQ(window->layout().titleLabel->stringValue(), kit::localizedString("WINDOW_TOP_TITLE"));
    EXPECT_EQ(window->layout().aboutButton->parentWidget(), bar->titleBarView());
    const kit::Rect about = window->layout().aboutButton->frame();
    EXPECT_EQ(about.origin.x, 860);
    EXPECT_EQ(about.size.width, 16);
    EXPECT_EQ(window->layout().aboutButton->autoresizingMask(), 1);
    EXPECT_EQ(window->layout().aboutButton->toolTip(), "About us");
}

// The main menu has a place in the result window too: the bar's menu button, left of About, drops it
// down below itself.
TEST_F(ControlBarTest, TheTitleBarHoldsTheMainMenuButton) {
    Start();
    auto* bar = dynamic_cast<TCImageWindow*>(window->window());
    ASSERT_TRUE(bar);
    auto* button = bar->titleBarView()->findChild<TCImageButton*>(kMainMenuButtonName);
    ASSERT_NE(button, nullptr);
    // The menu button ends at 836 + 16 = 852, which leaves 8 points before About at 860, on the
    // same mask as About.
    EXPECT_EQ(button->frame(), kit::MakeRect(836, 10, 16, 16));
    EXPECT_EQ(button->autoresizingMask(), 1u);
    kit::Menu menu;
    menu.addItemWithTitle("Quit");
    // The menu lives on the stack, so it is cleared from the application before the test returns.
    kit::Application::shared().setMainMenu(&menu);
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(menu.isVisible());
    // The menu drops down from the button's bottom edge, compared in global coordinates.
    EXPECT_EQ(menu.geometry().top(), button->mapToGlobal(QPoint(0, button->height())).y());
    menu.hide();
    kit::Application::shared().setMainMenu(nullptr);
}

TEST_F(ControlBarTest, TheSearchMenuCarriesTheRecentSearchTagsAndTheFieldTheStoredSearches) {
    // Seeded before Start, and the field is then expected to show exactly these entries.
    UserDefaults::Standard().SetStringArray("searchRecent", {"holiday", "invoice"});
    Start();
    kit::Menu* menu = window->layout().search->searchMenuTemplate();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), kit::localizedString("SEARCH_MENU"));
    // Expected tags and texts by position; the entry with an empty text is the separator, whose
    // text is not compared.
    const std::vector<std::pair<int, QString>> items = {
        {1000, kit::localizedString("RECENT_SEARCH")},
        {1003, kit::localizedString("NO_RECENT_SEARCH")},
        {1001, kit::localizedString("RECENTS")},
        {1000, QString()},
        {0, kit::localizedString("CLEAR")},
    };
    ASSERT_EQ(menu->numberOfItems(), int(items.size()));
    for (int i = 0; i < int(items.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(menu->itemAtIndex(i)->tag(), items[size_t(i)].first);
        // An empty expected text skips the text check for that item, leaving only its tag.
        if (!items[size_t(i)].second.isEmpty()) {
            EXPECT_EQ(menu->itemAtIndex(i)->text(), items[size_t(i)].second);
        }
    }
    EXPECT_TRUE(menu->itemAtIndex(3)->isSeparator());
    EXPECT_EQ(window->layout().search->recentSearches(), QStringList({"holiday", "invoice"}));
    EXPECT_EQ(window->layout().search->maximumRecents(), 10);
    EXPECT_FALSE(window->layout().search->isEnabled()) << "until the scan pauses or ends";
    EXPECT_EQ(window->layout().search->autoresizingMask(), 13);
    // The key is emptied again so later tests do not inherit these searches.
    UserDefaults::Standard().SetStringArray("searchRecent", {});
}

TEST_F(ControlBarTest, TheTreePaneStaysBetween223And400WhenTheWindowNarrowsOrWidens) {
    Start();
    // At 560 wide the pane is held at its lower limit; the check accepts 223 or 224.
    Resize(560);
    const double narrow = window->layout().splistLeftView->frame().size.width;
    EXPECT_GE(narrow, 223);
    EXPECT_LE(narrow, 224);
    Resize(1900);
    EXPECT_LE(window->layout().splistLeftView->frame().size.width, 400);
    EXPECT_GE(window->layout().splistLeftView->frame().size.width, 223);
    // Narrowing again after the wide step must not push the pane below its lower limit.
    Resize(900);
    EXPECT_GE(window->layout().splistLeftView->frame().size.width, 223);
}

TEST_F(ControlBarTest, AResizeWhileTheHintShowsKeepsItBesideTheWindowBeforeOrAfterItMakesNone) {
    // Starts without the user's overlay file, so nothing stored there by an earlier run takes part
    // in this test.
    std::filesystem::remove(ResourcePropertyList::PrivateData().OverlayPath());
    Running(50, 4);
    Start();
    Publish();
    // The resize comes before End, while no hint exists yet, so it must not make one.
    Resize(1000, 620);
    EXPECT_FALSE(window->hint().attachedWindow()) << "no hint before the scan's end";

    End();
    ASSERT_TRUE(window->hint().attachedWindow());
    // The hint's origin relative to the window's origin; this pair must survive a move and a
    // resize.
    const auto offset = [&] {
        const kit::Rect hint = window->hint().attachedWindow()->frame();
        const kit::Rect frame = window->window()->frame();
        return std::make_pair(hint.origin.x - frame.origin.x, hint.origin.y - frame.origin.y);
    };
    const auto before = offset();
    // Moves the window to (160, 140) and resizes it; the hint stays the window's only child
    // window, anchored at (80, 400).
    Resize(1100, 640, 160, 140);
    ASSERT_TRUE(window->hint().attachedWindow());
    EXPECT_EQ(window->window()->childWindows().size(), 1u);
    EXPECT_EQ(window->hint().attachedWindow()->attachedToWindow(), window->window());
    EXPECT_EQ(window->hint().attachedWindow()->point().x, 80);
    EXPECT_EQ(window->hint().attachedWindow()->point().y, 400);
    EXPECT_EQ(offset(), before) << "the hint stands at the same place of the moved window";
    EXPECT_TRUE(window->hint().attachedWindow()->isVisible());

    // Advancing the fixture's clock by 8 takes the hint down; a later resize must not bring it
    // back.
    clock.advance(8);
    ASSERT_FALSE(window->hint().attachedWindow());
    Resize(950, 600);
    EXPECT_FALSE(window->hint().attachedWindow()) << "none after it was taken down";
    EXPECT_TRUE(window->window()->childWindows().empty());
}

}  // namespace

namespace {

TEST_F(ControlBarTest, ClearEmptiesTheStoredRecentSearchesAndHomeKeepsTheHistoryInTheUsersOverlay) {
    std::filesystem::remove(ResourcePropertyList::PrivateData().OverlayPath());
    UserDefaults::Standard().SetStringArray("searchRecent", {"holiday", "invoice"});
    // The fake's scan state is set before Start, so the window is built with it already in place.
    fake.SetScanState(false, false);
    Start();
    Publish();
    EXPECT_EQ(window->layout().search->recentSearches(), QStringList({"holiday", "invoice"}));

    // Home without saving: the field's recent searches become the stored history.
    responder.alertAnswers = {kit::kAlertOtherReturn};
    // With the alert answered as Other, Home leaves without saving and writes the field's recent
    // searches into the overlay's SearchHistory.
    Click(window->layout().homeButton);
    ASSERT_EQ(window->state().isBackHome, 1);
    const auto history = ResourcePropertyList::PrivateData().Read()->GetStringArray("SearchHistory");
    ASSERT_TRUE(history);
    EXPECT_EQ(*history, (std::vector<std::string>{"holiday", "invoice"}));

    // Index 4 is the Clear item, tag 0 in the menu table above; its action is called directly
    // rather than through the open menu.
    kit::MenuItem* clear = window->layout().search->searchMenuTemplate()->itemAtIndex(4);
    ASSERT_TRUE(clear && clear->hasAction());
    clear->action()();
    EXPECT_TRUE(window->layout().search->recentSearches().isEmpty());
    // Clearing empties both the field and the stored searchRecent key, so the searches do not come
    // back on the next build.
    EXPECT_TRUE(UserDefaults::Standard().GetStringArray("searchRecent").empty());
}

}  // namespace
