// The main window's page flow on real widgets offscreen, driven by QTest clicks on the real buttons,
// with the scriptable controller and a result window double: the device page always shown, Back keeping the
// chosen categories, the scan start handing over to the result window 0.3 s later on the kit's clock,
// import (cancelled, failed, loaded, named at start), close, and the APFS notice.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/controls/DYDCustemButton.h"
#include "ui/controls/TCImageButton.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/kit/Menu.h"
#include "ui/shell/APFSScanWindowController.h"
#include "ui/shell/KXCustomOutlineView.h"
#include "ui/shell/WizardTestSupport.h"
#include "uisupport/FakeServices.h"

namespace {

using brelvox::foundation::NotificationCenter;
using wizardtest::Disk;
using wizardtest::WizardBed;

// Only the device page opens a disk image: it shows whatever is attached, one stick whose volume fills
// it included, and Next never starts a scan by itself.
TEST(Wizard, TheDevicePageAlwaysShowsSoThatADiskImageCanBeChosen) {
    struct Case {
        const char* what;
        DiskVolumeNodeData::Rows rows;
        const char* chosen;  // the row chosen and reported ("" for none)
    };
    const Case cases[] = {
        {"one volume 99,999 bytes smaller than its disk", {Disk("Stick", 1099999, {{"VOL", 1000000}})}, "Stick"},
        {"one volume 100,000 bytes smaller", {Disk("Stick", 1100000, {{"VOL", 1000000}})}, "Stick"},
        {"disks without volumes beside one that fills its disk",
         {Disk("Empty", 5000000, {}, false), Disk("Stick", 1000000, {{"VOL", 1000000}}), Disk("Bare", 9000000, {}, false)},
         "Stick"},
        {"two volumes on one disk", {Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})}, "Stick"},
        {"two disks of one volume each", {Disk("One", 1000000, {{"A", 1000000}}), Disk("Two", 1000000, {{"B", 1000000}})}, "One"},
        {"no device at all", {}, ""},
        {"only disks without volumes", {Disk("Bare", 9000000, {}, false)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WizardBed bed;
        bed.controller.SetDeviceRows(c.rows);
        auto& root = bed.open();
        bed.next();
        EXPECT_EQ(root.whichPage(), 3);
        EXPECT_EQ(bed.calls("NotifiyDeviceInfoAfterInit(aInitFinished)"), 1u);
        EXPECT_EQ(bed.calls("SetRecoveryType(127)"), 1u);
        ASSERT_NE(root.selectDiskVC(), nullptr);
        EXPECT_EQ(root.selectDiskVC()->view()->frame().origin.x, 0);
        EXPECT_EQ(root.selectTypeVC()->view()->frame().origin.x, -916);
        EXPECT_TRUE(root.selectDiskVC()->openImageButton->isVisible());
        EXPECT_EQ(bed.resultWindowsMade, 0);
        EXPECT_TRUE(root.window()->isVisible());
        EXPECT_EQ(root.selectVolumeData() ? root.selectVolumeData()->name() : std::string(), c.chosen);
    }
}

TEST(Wizard, TwoVolumesShowThePageWhichChoosesItsFirstRowAndAnEmptyListDisablesTheScan) {
    {
        WizardBed bed;
        bed.controller.SetDeviceRows({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
        auto& root = bed.open();
        bed.next();
        ASSERT_NE(root.selectVolumeData(), nullptr);
        EXPECT_EQ(root.selectVolumeData()->name(), "Stick");  // row 0, the disk
        EXPECT_TRUE(root.continueButton->isDisabled());
        EXPECT_TRUE(root.selectDiskVC()->scanButton->isDisabled());
        EXPECT_TRUE(root.selectDiskVC()->noDeviceLabel->isHidden());
    }
    WizardBed bed;
    auto& root = bed.open();
    bed.next();
    auto* page = root.selectDiskVC();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(root.selectVolumeData(), nullptr);
    EXPECT_FALSE(page->scanButton->isDisabled());
    EXPECT_FALSE(root.continueButton->isDisabled());
    EXPECT_FALSE(page->noDeviceLabel->isHidden());
    EXPECT_EQ(page->noDeviceLabel->stringValue().left(26), "No disk or volume to scan ");
    // A click on the disabled scan button starts nothing and shows no notice.
    QTest::mouseClick(page->scanButton, Qt::LeftButton);
    root.selectTypesContinouButtonClick();
    EXPECT_EQ(bed.resultWindowsMade, 0);
    EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
}

TEST(Wizard, TheResultWindowGetsItsSettingsBeforeItsWindowAndGetDataThreeTenthsOfASecondAfterTheStart) {
    WizardBed bed;
    bed.controller.SetDeviceRows({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
    auto& root = bed.open();
    // The complete search: a deep scan.
    QTest::mouseClick(root.selectTypeVC()->completeButton, Qt::LeftButton);
    bed.next();
    auto* page = root.selectDiskVC();
    // Choose the second volume, then scan with the page's button.
    auto& rows = page->outlineView->adapter();
    QTest::mouseClick(page->outlineView->viewport(), Qt::LeftButton, {},
                      page->outlineView->visualRect(rows.index(0, 0, rows.index(0, 0))).center());
    ASSERT_EQ(root.selectVolumeData()->name(), "A");
    const kit::Rect mainFrame = root.window()->frame();
    QTest::mouseClick(page->scanButton, Qt::LeftButton);
    const std::vector<std::string> start = {"setSelectDiskVolumeData(A)", "setScanTypeNum(2)", "setSelectDesktop(0)",
                                            "window"};
    EXPECT_EQ(bed.log, start);
    EXPECT_FALSE(root.window()->isVisible());
    ASSERT_NE(bed.last, nullptr);
    EXPECT_TRUE(bed.last->window()->isVisible());
    EXPECT_EQ(bed.last->window()->frame().origin.y, mainFrame.origin.y - 50);
    EXPECT_EQ(bed.last->window()->frame().origin.x, mainFrame.origin.x);
    bed.clock.advance(0.29);
    EXPECT_FALSE(bed.logged("getData"));
    bed.clock.advance(0.01);
    EXPECT_TRUE(bed.logged("getData"));
    // The page no longer follows device changes: a disk arriving cannot stop the scan.
    NotificationCenter::Default().Post(ui_notification::kRefreshAttachDevice);
    EXPECT_FALSE(page->devicesPending());
    bed.clock.advance(1);
    uitest::ProcessEvents();
    EXPECT_EQ(bed.calls("RefreshDeviceInfo"), 0u);
    EXPECT_FALSE(bed.sandbox.defaults.GetBool("isSelectDesktopDisk", true));
}

TEST(Wizard, BackKeepsTheChosenCategoriesAsTheTilesShowThem) {
    struct Case {
        const char* what;
        std::vector<int> clicks;  // -1 the all-categories box, else a tile's tag
        u32 bits;
    };
    const Case cases[] = {
        {"all chosen", {}, 127},
        {"music unchosen", {3}, 119},
        // None through the box, then music and documents: music must stay chosen after Back.
        {"music chosen after none", {-1, 3, 0}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WizardBed bed;
        bed.controller.SetDeviceRows({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
        auto& root = bed.open();
        auto* types = root.selectTypeVC();
        for (int click : c.clicks)
            QTest::mouseClick(click < 0 ? static_cast<QWidget*>(types->alltypesButton) : types->allTypeButton[click],
                              Qt::LeftButton);
        const QStringList before = types->selectArr();
        std::vector<bool> tiles;
        for (auto* tile : types->allTypeButton) tiles.push_back(tile->isSelected());
        bed.next();
        EXPECT_EQ(root.selectValues(), c.bits);
        QTest::mouseClick(root.selectDiskVC()->backButton, Qt::LeftButton);
        EXPECT_EQ(root.whichPage(), 2);
        EXPECT_EQ(types->view()->frame().origin.x, 0);
        EXPECT_EQ(root.selectDiskVC()->view()->frame().origin.x, 916);
        EXPECT_EQ(types->selectArr(), before);
        for (size_t tag = 0; tag < tiles.size(); ++tag) {
            EXPECT_EQ(types->allTypeButton[tag]->isSelected(), tiles[tag]) << tag;
            EXPECT_EQ(before.contains(QString::number(1 << tag)), tiles[tag]) << tag;
        }
        EXPECT_TRUE(root.continueButton->isHidden());
        EXPECT_EQ(root.backLabel->stringValue(), "Continue");
        // Continue from the bar: the scan keeps the same categories.
        QTest::mouseClick(root.backHomeButton, Qt::LeftButton);
        uitest::ProcessEvents();
        EXPECT_EQ(root.whichPage(), 3);
        EXPECT_EQ(bed.calls("SetRecoveryType(" + std::to_string(c.bits) + ")"), 2u);
    }
}

TEST(Wizard, ACancelledImportPanelChangesNothing) {
    WizardBed bed;
    auto& root = bed.open();
    QTest::mouseClick(root.importButton, Qt::LeftButton);
    ASSERT_EQ(bed.responder.panelsAsked.size(), 1u);
    EXPECT_EQ(bed.calls("beginSaveOrRestoreNode(0," ), 0u);
    EXPECT_TRUE(bed.controller.Calls().Calls("SetRecoveryType(127)").empty());
    EXPECT_EQ(bed.resultWindowsMade, 0);
    EXPECT_TRUE(root.window()->isVisible());
    EXPECT_EQ(root.whichPage(), 2);
}

// The close button, and the window manager's close (Alt-F4, a taskbar's Close), which asks the window's
// delegate as performClose does, quit: the window is not faded out leaving the program running without
// one. (tests/e2e/desktop sends the window manager's under a window manager.)
TEST(Wizard, TheCloseButtonQuitsThroughTheQuitPath) {
    const std::pair<const char*, std::function<void(shell::KXRootWindowController&)>> closes[] = {
        {"the close button",
         [](shell::KXRootWindowController& root) {
             root.imageWindow()->standardWindowButton(TCImageWindow::kCloseButton)->click();
         }},
        {"the window manager's close", [](shell::KXRootWindowController& root) { root.window()->performClose(); }},
    };
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        WizardBed bed;
        auto& root = bed.open();
        int quits = 0;
        NotificationCenter::Default().AddObserver(&quits, ui_notification::kAppWillTerminate, nullptr,
                                                  [&](const auto&) { ++quits; });
        close(root);
        uitest::ProcessEvents();
        NotificationCenter::Default().RemoveObserver(&quits);
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(root.window()->isVisible());
    }
}

// The main menu has a place in the window: the bar's menu button drops it down below itself.
TEST(Wizard, TheMenuButtonInTheBarDropsTheMainMenuDown) {
    WizardBed bed;
    auto& root = bed.open();
    kit::Menu menu;
    menu.addItemWithTitle("Quit");
    kit::Application::shared().setMainMenu(&menu);
    ASSERT_NE(root.menuButton, nullptr);
    EXPECT_EQ(root.menuButton->parentWidget(), root.imageWindow()->titleBarView());
    EXPECT_EQ(root.menuButton->frame(), kit::MakeRect(892, 20, 16, 16));
    EXPECT_EQ(root.menuButton->toolTip(), "Menu");
    EXPECT_FALSE(menu.isVisible());
    QTest::mouseClick(root.menuButton, Qt::LeftButton);
    EXPECT_TRUE(menu.isVisible());
    const QPoint below = root.menuButton->mapToGlobal(QPoint(0, root.menuButton->height()));
    EXPECT_EQ(menu.geometry().top(), below.y());
    EXPECT_LE(menu.geometry().left(), below.x()) << "at the button, or moved left to fit the screen";
    menu.hide();
    kit::Application::shared().setMainMenu(nullptr);
}

// The three scan modes stand beside the file-type panel, not over it, and the two stand in the middle
// of the page; every tile lies inside the panel.
TEST(Wizard, TheScanModesStandClearOfTheFileTypePanel) {
    WizardBed bed;
    auto& root = bed.open();
    shell::KXSelectTypeViewController& page = *root.selectTypeVC();
    const kit::Rect panel = page.diskButton->frame();
    double right = 0;
    for (TCImageButton* mode : {page.deleteButton, page.formatButton, page.completeButton}) {
        const kit::Rect frame = mode->frame();
        EXPECT_GE(frame.x(), panel.maxX() + 8) << "a gap between the panel and the modes";
        right = std::max(right, frame.maxX());
    }
    EXPECT_NEAR(panel.x(), page.view()->frame().width() - right, 1) << "as far from the left as from the right";
    for (DYDCustemButton* tile : page.allTypeButton) {
        const kit::Rect frame = tile->frame();
        EXPECT_TRUE(frame.x() >= panel.x() && frame.maxX() <= panel.maxX() && frame.y() >= panel.y() &&
                    frame.maxY() <= panel.maxY())
            << tile->objectName().toStdString();
    }
    for (QWidget* box : {static_cast<QWidget*>(page.alltypesButton), static_cast<QWidget*>(page.alltypesLabel)}) {
        const kit::Rect frame = kit::AsView(box)->frame();
        EXPECT_TRUE(frame.x() >= panel.x() && frame.maxX() <= panel.maxX()) << "the all-types box is in the panel";
    }
}

// The wizard follows its window's size (a window manager's zoom): the page shown stays in the middle,
// the other out of sight, the bar's buttons at their distance from the right edge; back at its own size
// everything is where it was.
TEST(Wizard, AResizedWindowKeepsThePageShownInTheMiddleAndTheBarButtonsAtTheRight) {
    WizardBed bed;
    bed.controller.SetDeviceRows({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
    auto& root = bed.open();
    kit::Window* window = root.window();
    const kit::Size normal = window->frame().size;
    auto rightMargins = [&] {
        std::vector<double> margins;
        const double width = root.imageWindow()->titleBarView()->frame().width();
        for (TCImageButton* button : {root.importButton, root.aboutButton, root.menuButton, root.continueButton})
            margins.push_back(width - button->frame().maxX());
        return margins;
    };
    const std::vector<double> margins = rightMargins();
    auto expectShown = [&](kit::View* shown, kit::View* hidden, const char* when) {
        SCOPED_TRACE(when);
        const kit::Rect content = window->contentView()->frame();
        EXPECT_EQ(shown->frame().origin,
                  (kit::Point{std::round((content.width() - 916) / 2), std::round((content.height() - 540) / 2)}));
        if (hidden) EXPECT_TRUE(hidden->frame().maxX() <= 0 || hidden->frame().x() >= content.width());
        EXPECT_EQ(rightMargins(), margins);
    };
    for (const kit::Size size : {kit::Size{1280, 800}, kit::Size{1000, 700}}) {
        window->resize(int(size.width), int(size.height));
        uitest::ProcessEvents();
        ASSERT_EQ(window->frame().size, size);
        expectShown(root.selectTypeVC()->view(), nullptr, "the file types");
        bed.next();
        ASSERT_NE(root.selectDiskVC(), nullptr);
        expectShown(root.selectDiskVC()->view(), root.selectTypeVC()->view(), "the devices");
        QTest::mouseClick(root.backHomeButton, Qt::LeftButton);
        expectShown(root.selectTypeVC()->view(), root.selectDiskVC()->view(), "the file types again");
    }
    window->resize(int(normal.width), int(normal.height));
    uitest::ProcessEvents();
    EXPECT_EQ(root.selectTypeVC()->view()->frame().origin, (kit::Point{0, 0}));
    EXPECT_EQ(root.selectDiskVC()->view()->frame().origin, (kit::Point{916, 0}));
    EXPECT_EQ(root.aboutButton->frame(), kit::MakeRect(860, 20, 16, 16));
    EXPECT_EQ(root.importButton->frame(), kit::MakeRect(828, 20, 16, 16));
}

// Runs the import of path with the load ending with code: the progress window is modal until the
// finish notification and ends with it, the kit's clock standing still (no wait after the load).
void ImportEndingWith(WizardBed& bed, u64 code, bool fromPanel, const std::string& path) {
    bed.controller.SetSaveProgress({100, 100, code});
    bed.configure = [](wizardtest::ResultDouble& result) {
        result.onImport = [](const std::string&) {
            QTimer::singleShot(0, [] {
                NotificationCenter::Default().Post(ui_notification::kNormalScanValue);
                NotificationCenter::Default().Post(ui_notification::kQueryProgressFinish);
            });
        };
    };
    if (fromPanel) {
        bed.responder.panelAnswers.push_back({kit::kPanelOKButton, {QString::fromStdString(path)}});
        QTest::mouseClick(bed.root->importButton, Qt::LeftButton);
    } else {
        bed.root->importSavedResult(path);
    }
}

TEST(Wizard, ADamagedSavedResultShowsTheReadFailureAndLeavesTheMainWindow) {
    WizardBed bed;
    auto& root = bed.open();
    ImportEndingWith(bed, 3, true, "/saved/broken.Brelvox");
    EXPECT_EQ(bed.calls("beginSaveOrRestoreNode(0,/saved/broken.Brelvox,)"), 1u);
    // The failure is the alert's message: no empty title row above it.
    ASSERT_EQ(bed.responder.alertsAsked.size(), 1u);
    EXPECT_EQ(bed.responder.alertsAsked[0].left(38), "The saved scan result could not be rea");
    // The file is named under it.
    EXPECT_EQ(bed.responder.informative[0], "/saved/broken.Brelvox");
    EXPECT_TRUE(bed.logged("clearImportData"));
    EXPECT_EQ(root.deletailWC(), nullptr);
    EXPECT_TRUE(root.window()->isVisible());
    EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
}

// A saved result whose disk (6: its disk image; 7: its disk, volume or Apple image) is not connected
// loads nothing: the alert says the disk is absent, not that the file is damaged, and no empty result
// window opens.
TEST(Wizard, ASavedResultWhoseDiskIsAbsentSaysSoAndOpensNoResultWindow) {
    for (const u64 code : {6, 7}) {
        SCOPED_TRACE(code);
        WizardBed bed;
        auto& root = bed.open();
        ImportEndingWith(bed, code, true, "/saved/elsewhere.Brelvox");
        ASSERT_EQ(bed.responder.alertsAsked.size(), 1u);
        const QString shown = bed.responder.alertsAsked[0];
        EXPECT_TRUE(shown.contains("the disk this result was saved from is not connected")) << shown.toStdString();
        EXPECT_FALSE(shown.contains("damaged"));
        EXPECT_EQ(bed.responder.informative[0], "/saved/elsewhere.Brelvox") << "the file named under the text";
        EXPECT_TRUE(bed.logged("clearImportData"));
        EXPECT_EQ(root.deletailWC(), nullptr);
        EXPECT_TRUE(root.window()->isVisible());
        EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
    }
}

TEST(Wizard, ALoadedResultShowsTheHiddenResultWindowThroughShowDetailWindow) {
    for (const bool fromPanel : {true, false}) {
        SCOPED_TRACE(fromPanel ? "chosen in the panel" : "named at start");
        WizardBed bed;
        auto& root = bed.open();
        ImportEndingWith(bed, 0, fromPanel, "/saved/good.Brelvox");
        EXPECT_EQ(bed.calls("SetRecoveryType(127)"), 1u);
        EXPECT_EQ(bed.calls("beginSaveOrRestoreNode(0,/saved/good.Brelvox,)"), 1u);
        EXPECT_TRUE(bed.logged("getImportData(/saved/good.Brelvox)"));
        EXPECT_TRUE(bed.responder.informative.empty());
        ASSERT_NE(root.deletailWC(), nullptr);
        EXPECT_TRUE(root.deletailWC()->window()->isVisible());
        EXPECT_FALSE(root.window()->isVisible());
    }
}

// A stick the program may not read: its page shows; Scan on it shows the permission notice, after which
// the page stays with its rows and its Back (no loop of notices, no Back without a page), and another
// row is scanned as usual.
TEST(Wizard, ARowThatCannotBeOpenedShowsThePermissionNoticeAndLeavesThePageAsItWas) {
    WizardBed bed;
    bed.controller.SetDeviceRows({Disk("Stick", 1000000, {{"Locked", 1000000, 11, 0}}),
                                  Disk("Card", 1000000, {{"Open", 1000000}})});
    auto& root = bed.open();
    bed.next();
    auto* page = root.selectDiskVC();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(bed.resultWindowsMade, 0);
    EXPECT_EQ(kit::Application::shared().modalDepth(), 0u) << "no notice before a row is scanned";
    // Choose the locked volume (row 1) and scan it.
    QTest::mouseClick(page->outlineView->viewport(), Qt::LeftButton, {}, QPoint(40, 45));
    ASSERT_EQ(root.selectVolumeData()->name(), "Locked");
    QString text;
    int notices = 0;
    // Answers the notice once it runs modal; the calls it queues go with this test's scope.
    QObject scope;
    std::function<void()> answer = [&] {
        auto* notice = dynamic_cast<TCImageWindow*>(kit::Application::shared().modalWindow());
        if (!notice) {
            QTimer::singleShot(0, &scope, answer);
            return;
        }
        ++notices;
        for (auto* label : notice->findChildren<kit::Label*>()) text += label->stringValue() + "\n";
        for (auto* button : notice->findChildren<KXHandButton*>())
            if (!button->isHidden() && button->titleText() == "OK") button->click();
    };
    QTimer::singleShot(0, &scope, answer);
    QTest::mouseClick(page->scanButton, Qt::LeftButton);
    for (int turn = 0; turn < 5 && !notices; ++turn) uitest::ProcessEvents();
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(text.contains("root")) << text.toStdString();
    EXPECT_TRUE(text.contains("disk")) << text.toStdString();
    EXPECT_EQ(bed.resultWindowsMade, 0);
    EXPECT_TRUE(root.window()->isVisible());
    EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
    // The page is still there, its Back goes to the file-type page, and the other stick scans.
    EXPECT_EQ(root.selectDiskVC(), page);
    EXPECT_TRUE(page->view()->isVisible());
    EXPECT_TRUE(page->backButton->isVisible());
    QTest::mouseClick(page->outlineView->viewport(), Qt::LeftButton, {}, QPoint(40, 105));
    ASSERT_EQ(root.selectVolumeData()->name(), "Open");
    QTest::mouseClick(page->scanButton, Qt::LeftButton);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(bed.resultWindowsMade, 1);
    EXPECT_TRUE(bed.logged("setSelectDiskVolumeData(Open)"));
}

TEST(Wizard, ThePermissionNoticeOpensItsHelpLinkThroughTheOpenUrlService) {
    shelltest::ShellSandbox sandbox({{"en", {{"APFS_HELP_URL", "file:///usr/share/doc/brelvox/disk-access.html"}}}});
    shell::APFSScanWindowController::RegisterNib();
    uitest::RecordingUrlOpener opener;
    shell::APFSScanWindowController notice;
    ASSERT_NE(notice.window(), nullptr);
    EXPECT_FALSE(notice.actualizarButton->isHidden());
    notice.actualizarButton->click();
    EXPECT_EQ(opener.opened, std::vector<std::string>{"file:///usr/share/doc/brelvox/disk-access.html"});
    shelltest::ShellSandbox noLink;
    shell::APFSScanWindowController bare;
    ASSERT_NE(bare.window(), nullptr);
    EXPECT_TRUE(bare.actualizarButton->isHidden());
}

}  // namespace
