// The two pages of the wizard and the deep-scan hint on real widgets offscreen: the category tiles
// and the all-categories box, the scan-type values, the device list's cells, choice and rebuilds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QtTest/QTest>
#include <set>

#include "bridge/Utilities/UINotifications.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/controls/DYDCustemButton.h"
#include "ui/controls/TCImageButton.h"
#include "ui/kit/Button.h"
#include "ui/kit/Localized.h"
#include "ui/kit/OutlineView.h"
#include "ui/shell/KXCustomOutlineView.h"
#include "ui/shell/WizardTestSupport.h"
#include "ui/windows/KXDeepScanViewController.h"

namespace {

using brelvox::foundation::NotificationCenter;
using wizardtest::DevicePage;
using wizardtest::Disk;
using wizardtest::WizardBed;

struct Counts {
    QStringList chosen;
    int state;
    QString box;
    bool nextEnabled;
};

Counts Read(shell::KXSelectTypeViewController& page) {
    return {page.selectArr(), page.selectAllCount(), page.checkBoxImageName(), page.nextButton->isDisabled()};
}

TEST(FileTypePage, TheTilesAndTheAllCategoriesBoxKeepTheChoiceTheBoxAndNextInStep) {
    WizardBed bed;
    auto& root = bed.open();
    auto& page = *root.selectTypeVC();
    ASSERT_EQ(page.allTypeButton.size(), 7u);
    for (int tag = 0; tag < 7; ++tag) EXPECT_EQ(page.allTypeButton[tag]->buttonTag(), tag);
    const QStringList all = {"1", "2", "4", "8", "16", "32", "64"};
    Counts start = Read(page);
    EXPECT_EQ(start.chosen, all);
    EXPECT_EQ(start.state, 1);
    EXPECT_EQ(start.box, "checkbox_yes");

    // All chosen, then the box: none chosen, Next disabled, every tile unchosen.
    QTest::mouseClick(page.alltypesButton, Qt::LeftButton);
    Counts none = Read(page);
    EXPECT_TRUE(none.chosen.isEmpty());
    EXPECT_EQ(none.state, 0);
    EXPECT_EQ(none.box, "checkbox_no");
    EXPECT_FALSE(none.nextEnabled);
    for (auto* tile : page.allTypeButton) EXPECT_FALSE(tile->isSelected());
    // Next disabled: a click reports nothing.
    QTest::mouseClick(page.nextButton, Qt::LeftButton);
    EXPECT_EQ(bed.calls("NotifiyDeviceInfoAfterInit(aInitFinished)"), 0u);

    // One tile: some chosen; then the box: all.
    QTest::mouseClick(page.allTypeButton[1], Qt::LeftButton);
    Counts some = Read(page);
    EXPECT_EQ(some.chosen, QStringList{"2"});
    EXPECT_EQ(some.state, 2);
    EXPECT_EQ(some.box, "checkbox_half");
    EXPECT_TRUE(some.nextEnabled);
    EXPECT_EQ(page.allTypeButton[1]->shownIcon().name(), "type_picture_select");
    QTest::mouseClick(page.alltypesButton, Qt::LeftButton);
    Counts again = Read(page);
    EXPECT_EQ(again.chosen, all);
    EXPECT_EQ(again.state, 1);
    EXPECT_EQ(again.box, "checkbox_yes");
    for (auto* tile : page.allTypeButton) EXPECT_TRUE(tile->isSelected());

    // Unchoosing tile after tile: the last one disables Next, choosing one again enables it.
    for (int tag = 0; tag < 7; ++tag) {
        QTest::mouseClick(page.allTypeButton[tag], Qt::LeftButton);
        EXPECT_EQ(page.nextButton->isDisabled(), tag < 6) << tag;
        EXPECT_EQ(page.selectAllCount(), tag < 6 ? 2 : 0) << tag;
    }
    EXPECT_EQ(page.allTypeButton[3]->shownIcon().name(), "type_music");
    QTest::mouseClick(page.allTypeButton[5], Qt::LeftButton);
    EXPECT_TRUE(page.nextButton->isDisabled());
    EXPECT_EQ(page.selectArr(), QStringList{"32"});

    // A tile switched off ignores presses: no choice, no action.
    page.allTypeButton[4]->setButtonEnabled(false);
    QTest::mouseClick(page.allTypeButton[4], Qt::LeftButton);
    EXPECT_FALSE(page.allTypeButton[4]->isSelected());
    EXPECT_EQ(page.selectArr(), QStringList{"32"});
}

TEST(FileTypePage, TheScanTypeButtonsGiveOneOneAndTwo) {
    WizardBed bed;
    auto& root = bed.open();
    auto& page = *root.selectTypeVC();
    EXPECT_EQ(root.selectScanType, 1);
    const struct {
        TCImageButton* button;
        int value;
    } cases[] = {{page.completeButton, 2}, {page.formatButton, 1}, {page.completeButton, 2}, {page.deleteButton, 1}};
    for (const auto& c : cases) {
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(root.selectScanType, c.value) << c.button->tag();
        for (TCImageButton* mode : {page.deleteButton, page.formatButton, page.completeButton})
            EXPECT_EQ(mode->imageToDraw().name(), mode == c.button ? mode->activeImage().name() : mode->normalImage().name());
    }
}

TEST(Tile, APressFlipsTheChoiceAndTheIconAndSendsTheActionOnce) {
    WizardBed bed;
    auto& root = bed.open();
    DYDCustemButton* tile = root.selectTypeVC()->allTypeButton[0];
    int actions = 0;
    tile->setAction([&] { ++actions; });
    EXPECT_TRUE(tile->isSelected());
    EXPECT_EQ(tile->shownIcon().name(), "type_document_select");
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_FALSE(tile->isSelected());
    EXPECT_EQ(tile->shownIcon().name(), "type_document");
    EXPECT_EQ(actions, 1);
    tile->setButtonEnabled(false);
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_FALSE(tile->isSelected());
    EXPECT_EQ(actions, 1);
    // A bare tile (no texts) draws the white plate only and tracks nothing.
    DYDCustemButton bare(kit::MakeRect(0, 0, 400, 72));
    EXPECT_FALSE(bare.hasTrackingArea());
    EXPECT_TRUE(tile->hasTrackingArea());
}

TEST(DevicePageTest, CellsShowSizeFileSystemAndDriveKindWithTheIconsInTheirPrecedence) {
    auto ssd = Disk("Fast SSD Drive", 4000000000, {{"DATA", 2000000000, 11}});
    auto image = [] {
        _DiskVolumeData record;
        record.name = "carving.dd";
        record.capacity = 1048576;
        record.isDmg = 1;
        return std::make_shared<DiskVolumeNodeData>(&record);
    }();
    DevicePage device({ssd, Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}}), image});
    ASSERT_NE(device.page, nullptr);
    auto* outline = device.page->outlineView;
    ASSERT_EQ(outline->numberOfRows(), 6);  // both disks expanded, the image without volumes
    EXPECT_EQ(device.text(0, "isSSD"), "SSD");
    EXPECT_EQ(device.text(2, "isSSD"), "HDD");
    EXPECT_EQ(device.text(1, "isSSD"), " ");
    EXPECT_EQ(device.text(1, "Name"), "DATA");
    EXPECT_EQ(device.text(0, "FileSystem"), "Disk");
    EXPECT_EQ(device.text(5, "FileSystem"), "Disk Image");
    EXPECT_EQ(device.text(5, "Size"), QString::fromStdString(KXPublicUtilities::longlongDiskSize(1048576)));
    EXPECT_EQ(device.page->iconName(image.get()), "icon_mirror");
    EXPECT_EQ(device.page->iconName(ssd.get()), "icon_usb");
    _DiskVolumeData plain;
    plain.name = "Internal";
    DiskVolumeNodeData internal(&plain);
    EXPECT_EQ(device.page->iconName(&internal), "icon_disk");
    internal.setIsSystemVolume(1);
    EXPECT_EQ(device.page->iconName(&internal), "icon_disk_osx");
    // The Desktop row: no name, blank size and file system.
    _DiskVolumeData nameless;
    DiskVolumeNodeData desktop(&nameless);
    // The device model names every row; the page reads a nameless one as the Desktop.
    const_cast<std::string&>(desktop.name()).clear();
    EXPECT_EQ(device.page->cellText("Name", &desktop), "Desktop");
    EXPECT_EQ(device.page->cellText("Size", &desktop), " ");
    EXPECT_EQ(device.page->iconName(&desktop), "icon_desktop");
}

TEST(DevicePageTest, AHeaderDoubleClickDoesNotScanARowDoubleClickDoesAndExpandingKeepsTheChoice) {
    DevicePage device({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
    auto* outline = device.page->outlineView;
    QTest::mouseDClick(outline->header()->viewport(), Qt::LeftButton, {}, QPoint(30, 8));
    EXPECT_TRUE(device.page->bClickHead());
    // A double click right after the header's counts as the header's.
    device.page->doubleToScan();
    EXPECT_EQ(device.bed.resultWindowsMade, 0);

    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, device.rowCentre(2));
    EXPECT_FALSE(device.page->bClickHead());
    EXPECT_EQ(device.bed.root->selectVolumeData()->name(), "B");
    EXPECT_EQ(outline->isSelectRow(), 2);
    // Collapsing the disk hides the chosen volume: the disk becomes the chosen row, and stays so when
    // the disk is opened again.
    outline->collapseItem(outline->itemAtRow(0));
    outline->expandItem(outline->itemAtRow(0));
    EXPECT_EQ(device.bed.root->selectVolumeData()->name(), "Stick");
    EXPECT_EQ(outline->isSelectRow(), 0);

    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, device.rowCentre(2));
    EXPECT_EQ(device.bed.root->selectVolumeData()->name(), "B") << outline->selectedRow();
    QTest::mouseDClick(outline->viewport(), Qt::LeftButton, {}, device.rowCentre(2));
    EXPECT_EQ(device.bed.resultWindowsMade, 1);
    EXPECT_TRUE(device.bed.logged("setSelectDiskVolumeData(B)"));
    EXPECT_TRUE(device.bed.logged("setSelectDesktop(0)"));
    EXPECT_FALSE(device.bed.sandbox.defaults.GetBool("isSelectDesktopDisk", true));
}

// The outline paints its chosen row and its disk rows by row number, and a disk opened or closed above
// the choice moves the rows under it: the choice is painted where its item stands now (nowhere while
// its disk is closed, though it stays chosen), the disk rows where the disks are.
TEST(DevicePageTest, OpeningOrClosingADiskPaintsTheChoiceAndTheDisksWhereTheyNowStand) {
    DevicePage device({Disk("First", 2000000, {{"A", 1000000}, {"B", 1000000}}),
                       Disk("Second", 3000000, {{"C", 1000000}, {"D", 1000000}})});
    auto* outline = device.page->outlineView;
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, device.rowCentre(5));
    ASSERT_EQ(device.bed.root->selectVolumeData()->name(), "D");
    const auto disk = [&](const char* name) {
        for (int row = 0; row < outline->numberOfRows(); ++row)
            if (device.text(row, "Name") == name) return outline->itemAtRow(row);
        return kit::Item(nullptr);
    };
    const struct {
        const char* what;
        const char* disk;
        bool open;
        int chosenRow;
        QStringList diskRows;
        const char* choice;
    } steps[] = {
        {"the first disk closed", "First", false, 3, {"0", "1"}, "D"},
        {"the first disk opened", "First", true, 5, {"0", "3"}, "D"},
        // The chosen volume hidden: its disk becomes the chosen row, shown and reported (what Scan reads).
        {"the chosen row's disk closed", "Second", false, 3, {"0", "3"}, "Second"},
        {"the chosen row's disk opened", "Second", true, 3, {"0", "3"}, "Second"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.open) {
            outline->expandItem(disk(step.disk));
        } else {
            outline->collapseItem(disk(step.disk));
        }
        EXPECT_EQ(outline->isSelectRow(), step.chosenRow);
        EXPECT_EQ(device.page->selectedRow(), step.chosenRow);
        EXPECT_EQ(outline->isRootArr(), step.diskRows);
        for (int row = 0; row < outline->numberOfRows(); ++row) {
            const QColor fill = row == step.chosenRow                          ? kDeviceSelectedRowColor
                                : step.diskRows.contains(QString::number(row)) ? kDeviceDiskRowColor
                                                                               : kDeviceRowColor;
            EXPECT_EQ(outline->rowBackgroundColor(row), fill) << "row " << row;
            const kit::Cell name =
                outline->adapter().cellFor(outline->columnWithIdentifier("Name"), outline->itemAtRow(row));
            const kit::Cell mark =
                outline->adapter().cellFor(outline->columnWithIdentifier("isSelect"), outline->itemAtRow(row));
            EXPECT_EQ(name.textColor, row == step.chosenRow ? QColor(Qt::white) : QColor(Qt::black)) << "row " << row;
            EXPECT_EQ(mark.image.isNull(), row != step.chosenRow) << "row " << row;
        }
        EXPECT_EQ(device.bed.root->selectVolumeData()->name(), step.choice);
        EXPECT_EQ(device.page->selectDiskVolume()->name(), step.choice);
        EXPECT_EQ(outline->selectedRow(), step.chosenRow);
        EXPECT_TRUE(device.page->scanButton->isDisabled()) << "usable: a shown row is chosen";
    }
}

TEST(DevicePageTest, ADeviceArrivingRebuildsThePageUntilRefreshIsDisabled) {
    DevicePage device({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
    auto* outline = device.page->outlineView;
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, device.rowCentre(1));
    ASSERT_EQ(device.bed.root->selectVolumeData()->name(), "A");

    device.bed.controller.SetDeviceRows({Disk("Other", 9000000, {{"X", 1000000}, {"Y", 1000000}}),
                                         Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
    NotificationCenter::Default().Post(ui_notification::kRefreshAttachDevice);
    ASSERT_TRUE(device.settle());
    EXPECT_EQ(device.bed.calls("RefreshDeviceInfo"), 1u);
    EXPECT_EQ(outline->numberOfRows(), 6);
    EXPECT_EQ(device.text(0, "Name"), "Other");
    // The user's choice stays chosen (its row made anew by the read) and reported, where it stands now.
    EXPECT_EQ(device.bed.root->selectVolumeData()->name(), "A");
    EXPECT_EQ(device.bed.root->selectVolumeData().get(), outline->itemAtRow(4));
    EXPECT_EQ(outline->isSelectRow(), 4);
    EXPECT_EQ(outline->selectedRow(), 4);

    device.page->disableRefreshDevice();
    NotificationCenter::Default().Post(ui_notification::kRefreshDetachDevice);
    EXPECT_FALSE(device.page->devicesPending());
    ASSERT_TRUE(device.settle());
    EXPECT_EQ(device.bed.calls("RefreshDeviceInfo"), 1u);
    EXPECT_EQ(outline->numberOfRows(), 6);
}

TEST(DevicePageTest, AnOpenedImageIsAddedThroughThePanelAndAnotherFileIsRefused) {
    DevicePage device({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
    device.bed.responder.panelAnswers.push_back({kit::kPanelOKButton, {"/images/carving.dd"}});
    QTest::mouseClick(device.page->openImageButton, Qt::LeftButton);
    EXPECT_EQ(device.bed.calls("KXOpenDmgFile(/images/carving.dd)"), 1u);
    ASSERT_TRUE(device.settle());
    EXPECT_EQ(device.bed.calls("RefreshDeviceInfo"), 1u);
    device.bed.responder.panelAnswers.push_back({kit::kPanelOKButton, {"/images/notes.txt"}});
    QTest::mouseClick(device.page->openImageButton, Qt::LeftButton);
    EXPECT_EQ(device.bed.controller.Calls().Calls("KXOpenDmgFile(/images/notes.txt)").size(), 0u);
    ASSERT_EQ(device.bed.responder.alertsAsked.size(), 1u);
    EXPECT_EQ(device.bed.responder.alertsAsked[0], "The disk image could not be opened.");
    for (const char* type : {"dmg", "img", "raw", "dd"})
        EXPECT_TRUE(device.bed.root->loadEdiWithPath(std::string("/images/x.") + type)) << type;
}

// Between a device arriving and the page's rebuild once the devices are read again the outline still
// shows (and reads) its rows: they live until the rebuild puts the new ones in their place, and nothing
// is scanned meanwhile.
TEST(DevicePageTest, UntilItsRebuildThePageShowsTheRowsItHadAndScansNothing) {
    DevicePage device({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
    auto* outline = device.page->outlineView;
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, device.rowCentre(2));
    ASSERT_EQ(device.bed.root->selectVolumeData()->name(), "B");
    device.bed.controller.SetDeviceRows({Disk("Card", 9000000, {{"X", 1000000}, {"Y", 1000000}})});
    NotificationCenter::Default().Post(ui_notification::kRefreshAttachDevice);
    // The page holds the only reference to the disk row and its first volume now: read them as a
    // paint does.
    EXPECT_EQ(device.text(0, "Name"), "Stick");
    EXPECT_EQ(device.text(1, "Name"), "A");
    EXPECT_FALSE(uitest::Render(outline).isNull());
    EXPECT_FALSE(device.page->scanButton->isDisabled());
    device.page->doubleToScan();
    EXPECT_EQ(device.bed.resultWindowsMade, 0);
    ASSERT_TRUE(device.settle());
    EXPECT_EQ(device.text(0, "Name"), "Card");
    EXPECT_EQ(device.bed.root->selectVolumeData()->name(), "Card");
    EXPECT_TRUE(device.page->scanButton->isDisabled());
}

DiskVolumeNodeData::Ptr ImageRow(const std::string& path) {
    _DiskVolumeData record;
    record.name = path.substr(path.rfind('/') + 1);
    record.bsdName = path;
    record.capacity = 1048576;
    record.isAppleDmg = 1;
    return std::make_shared<DiskVolumeNodeData>(&record);
}

// The image just opened is the chosen row once the page is rebuilt, reported to the main window, so
// that Scan reads it and not the row chosen before; until the rebuild nothing is scanned.
TEST(DevicePageTest, AnImageJustOpenedBecomesTheChosenRowAndTheOneScanned) {
    auto stick = Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}});
    auto older = ImageRow("/images/older.dd");
    DevicePage device({stick, older});
    auto* outline = device.page->outlineView;
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, device.rowCentre(2));
    ASSERT_EQ(device.bed.root->selectVolumeData()->name(), "B");

    auto opened = ImageRow("/images/carving.dd");
    device.bed.controller.SetDeviceRows({stick, older, opened});
    device.bed.responder.panelAnswers.push_back({kit::kPanelOKButton, {"/images/carving.dd"}});
    QTest::mouseClick(device.page->openImageButton, Qt::LeftButton);
    ASSERT_EQ(device.bed.calls("KXOpenDmgFile(/images/carving.dd)"), 1u);
    // Read again, not yet shown: neither Scan starts anything.
    EXPECT_FALSE(device.page->scanButton->isDisabled());
    EXPECT_FALSE(device.bed.root->continueButton->isDisabled());
    device.page->scanButtonAction();
    EXPECT_EQ(device.bed.resultWindowsMade, 0);

    ASSERT_TRUE(device.settle());
    ASSERT_EQ(outline->numberOfRows(), 5);
    EXPECT_EQ(outline->itemAtRow(4), opened.get());
    EXPECT_EQ(outline->selectedRow(), 4);
    EXPECT_EQ(outline->isSelectRow(), 4);
    EXPECT_EQ(device.page->selectDiskVolume(), opened);
    EXPECT_EQ(device.bed.root->selectVolumeData(), opened);
    EXPECT_TRUE(device.page->scanButton->isDisabled());
    EXPECT_TRUE(device.bed.root->continueButton->isDisabled());
    QTest::mouseClick(device.page->scanButton, Qt::LeftButton);
    EXPECT_EQ(device.bed.resultWindowsMade, 1);
    EXPECT_TRUE(device.bed.logged("setSelectDiskVolumeData(carving.dd)"));
}

TEST(DeepScanHint, DeepScanIsSetInHelveticaFourteenAndAFailedBuildShowsThePlainText) {
    shelltest::ShellSandbox sandbox;
    windows::KXDeepScanViewController::RegisterNib();
    {
        windows::KXDeepScanViewController hint;
        ASSERT_NE(hint.view(), nullptr);
        const auto& runs = hint.deepScanNodeLabel->attributedStringValue().runs();
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[1].text, "Deep Scan");
        ASSERT_TRUE(runs[1].font.has_value());
        EXPECT_EQ(runs[1].font->family(), "Helvetica");
        EXPECT_EQ(runs[1].font->pixelSize(), 14);
        EXPECT_FALSE(runs[0].font.has_value());
        // The rest of the hint is drawn in the label's font: the same face and size, so "Deep Scan" is
        // no larger than the words around it.
        EXPECT_EQ(hint.deepScanNodeLabel->font().pixelSize(), 14);
        EXPECT_EQ(hint.deepScanNodeLabel->font().family(), "Helvetica");
    }
    // A translation without the words: one plain run.
    const auto plain = windows::KXDeepScanViewController::BuildHint("Essayez la recherche complete.");
    ASSERT_EQ(plain.runs().size(), 1u);
    EXPECT_FALSE(plain.runs()[0].font.has_value());

    windows::KXDeepScanViewController::SetHintBuilder(
        [](const QString&) -> kit::AttributedString { throw std::runtime_error("no fonts"); });
    windows::KXDeepScanViewController failing;
    ASSERT_NE(failing.view(), nullptr);
    windows::KXDeepScanViewController::SetHintBuilder(nullptr);
    EXPECT_EQ(failing.deepScanNodeLabel->stringValue(), kit::localizedString("DYD_FOUR_DEEPSCAN_NODE"));
    ASSERT_EQ(failing.deepScanNodeLabel->attributedStringValue().runs().size(), 1u);
    EXPECT_FALSE(failing.deepScanNodeLabel->attributedStringValue().runs()[0].font.has_value());
}

}  // namespace

namespace {

// Where the keyboard's keys go: the control with the focus, else the active window.
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

// The focus ring: both side edges of the rows' area in the ring's colour.
bool DevicesShowFocusRing(QAbstractItemView& view) {
    uitest::ProcessEvents();
    const QImage shot = view.viewport()->grab().toImage();
    const QColor ring = kit::FocusRingColor();
    const int y = shot.height() / 2;
    return shot.pixelColor(0, y) == ring && shot.pixelColor(shot.width() - 1, y) == ring;
}

// The file-type page by keyboard: Tab reaches every tile, the all-categories box, the three modes and
// Next (and the title bar's controls), never the page's pictures; Space flips a tile and chooses a
// mode; Return is Next. On the device page the outline has the focus, Tab reaches Open Disk Image,
// Back and Scan, and Return is Scan.
TEST(WizardKeyboard, TabReachesEveryControlOfThePagesSpaceChoosesAndReturnGoesOn) {
    WizardBed bed;
    bed.controller.SetDeviceRows({Disk("Stick", 2000000, {{"A", 1000000}, {"B", 1000000}})});
    auto& root = bed.open();
    auto* page = root.selectTypeVC();
    std::set<QWidget*> reached;
    QWidget* start = QApplication::focusWidget();
    for (int i = 0; i < 60; ++i) {
        Press(Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    std::vector<QWidget*> wanted = {page->alltypesButton, page->deleteButton, page->formatButton,
                                    page->completeButton, page->nextButton, root.importButton, root.aboutButton};
    for (DYDCustemButton* tile : page->allTypeButton) wanted.push_back(tile);
    for (QWidget* control : wanted) EXPECT_TRUE(reached.count(control)) << control->objectName().toStdString();
    EXPECT_FALSE(reached.count(page->diskButton)) << "a picture";
    EXPECT_FALSE(reached.count(page->LabelTextButton)) << "a picture";
    EXPECT_NE(start, nullptr);

    // Space on a tile flips it, as a click does; on a mode, chooses it.
    DYDCustemButton* tile = page->allTypeButton.front();
    const bool chosen = tile->isSelected();
    tile->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Space);
    EXPECT_NE(tile->isSelected(), chosen);
    Press(Qt::Key_Space);
    EXPECT_EQ(tile->isSelected(), chosen);
    page->completeButton->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Space);
    EXPECT_EQ(root.selectScanType, 2);
    page->deleteButton->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Space);
    EXPECT_EQ(root.selectScanType, 1);

    // Return where no control takes it: Next.
    root.window()->setFocus(Qt::OtherFocusReason);
    Press(Qt::Key_Return);
    uitest::ProcessEvents();
    auto* disks = root.selectDiskVC();
    ASSERT_NE(disks, nullptr);
    EXPECT_EQ(root.window()->defaultButton(), disks->scanButton);
    EXPECT_TRUE(disks->outlineView->hasFocus());
    reached.clear();
    for (int i = 0; i < 40; ++i) {
        Press(Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    for (QWidget* control : std::initializer_list<QWidget*>{disks->openImageButton, disks->backButton,
                                                             disks->scanButton, disks->outlineView})
        EXPECT_TRUE(reached.count(control)) << control->objectName().toStdString();
    // Every Tab stop is a control the user sees: none of the file-type page's, now out of sight.
    for (QWidget* control : reached) {
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
        EXPECT_FALSE(page->view()->isAncestorOf(control)) << control->objectName().toStdString();
    }
    // The arrows move the chosen row of the list, the disk then its volumes; the list shows that it
    // has the focus by its ring, and loses the ring with the focus.
    disks->outlineView->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(DevicesShowFocusRing(*disks->outlineView));
    disks->scanButton->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(DevicesShowFocusRing(*disks->outlineView));
    disks->outlineView->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(root.selectVolumeData()->name(), "Stick");
    Press(Qt::Key_Down);
    EXPECT_EQ(root.selectVolumeData()->name(), "A");
    EXPECT_EQ(disks->outlineView->isSelectRow(), 1);
    Press(Qt::Key_Down);
    EXPECT_EQ(root.selectVolumeData()->name(), "B");
    Press(Qt::Key_Up);
    EXPECT_EQ(root.selectVolumeData()->name(), "A");
    Press(Qt::Key_Up);
    EXPECT_EQ(root.selectVolumeData()->name(), "Stick");
    // Return on the list: Scan, once, on the chosen row.
    disks->outlineView->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Return);
    EXPECT_EQ(bed.resultWindowsMade, 1);
    EXPECT_TRUE(bed.logged("setSelectDiskVolumeData(Stick)"));
}

// Back on the file-type page, its controls take the focus again and the device page's none.
TEST(WizardKeyboard, BackFromTheDevicePageGivesTabToTheFileTypePageOnly) {
    WizardBed bed;
    bed.controller.SetDeviceRows({Disk("Stick", 2000000, {{"A", 1000000}})});
    auto& root = bed.open();
    bed.next();
    auto* disks = root.selectDiskVC();
    ASSERT_NE(disks, nullptr);
    QTest::mouseClick(disks->backButton, Qt::LeftButton, {}, QPoint(5, 5));
    uitest::ProcessEvents();
    std::set<QWidget*> reached;
    for (int i = 0; i < 60; ++i) {
        Press(Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    EXPECT_TRUE(reached.count(root.selectTypeVC()->nextButton));
    for (QWidget* control : reached) {
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
        EXPECT_FALSE(disks->view()->isAncestorOf(control)) << control->objectName().toStdString();
    }
}

}  // namespace
