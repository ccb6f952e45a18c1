// Every nib the program registers has screenshot tests: the check registers the nibs as the program
// does (the wizard's and the result window's at start, the rest when their windows are first wanted)
// and fails for a nib the kit's registry holds without a screenshot test named for it below, for a
// named test that no screenshot suite holds, and for a registration in the sources that the program's
// registration does not reach. It also keeps the pictures no other suite takes: the stand-in window of
// a program without the wizard, and the progress window saving a result and the alerts of a load that
// failed and of one whose disk is not connected.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QAbstractButton>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QRegularExpression>
#include <QTextStream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/FakeUIController.h"
#include "uisupport/KitDemoWindowController.h"
#include "ui/app/ResultWindowAdapter.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/kit/Application.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/Window.h"
#include "ui/kit/WindowController.h"
#include "ui/shell/KXCheckUpdateWindowController.h"
#include "ui/windows/KXAboutWindowController.h"
#include "ui/windows/KXProgressWindow.h"
#include "ui/windows/KXScanEndSaveWindowController.h"
#include "ui/windows/KXShowScanProgressWindowController.h"
#include "uisupport/Screenshot.h"
#include "uisupport/UiTest.h"

namespace {

// A screenshot test: its suite folder under tests/screenshots and its "Fixture.Name".
struct Shots {
    std::string suite;
    std::string test;
};

// The screenshot tests of each nib, its faces, sheets and alerts.
const std::map<std::string, std::vector<Shots>>& NibShots() {
    static const std::map<std::string, std::vector<Shots>> shots = {
        {"MainXib",
         {{"app", "Screenshot.TheFirstWindowIsTheWizardWithItsWhiteBarTitleAndHeading"},
          {"wizard", "WizardScreenshots.TheFileTypePage"},
          {"shell", "ShellWindows.TheQuitAlert"}}},
        {"TypeXib", {{"wizard", "WizardScreenshots.TheFileTypePage"}}},
        {"ListDiskXib",
         {{"wizard", "WizardScreenshots.TheDevicePageWithADiskAndAnOpenedImage"},
          {"wizard", "WizardScreenshots.TheDevicePageWithNothingToScan"}}},
        {"APFSScanWindowController", {{"wizard", "WizardScreenshots.ThePermissionNoticeAndTheLoadProgressWindow"}}},
        {"ProgressXib",
         {{"wizard", "WizardScreenshots.ThePermissionNoticeAndTheLoadProgressWindow"},
          {"search", "SearchScreenshots.TheExportPanelAndTheSavesProgressWindow"},
          {"allnibs", "AllNibs.TheProgressWindowSavingAndTheAlertOfAFailedLoad"}}},
        {"DeepScanVC",
         {{"wizard", "WizardScreenshots.ThePermissionNoticeAndTheLoadProgressWindow"},
          {"progress", "ProgressScreenshots.AfterTheEndWithTheHintAndWithout"}}},
        {"UpdateVersionXib", {{"shell", "ShellWindows.TheUpdateWindowsFourFaces"}}},
        {"AboutWindowXib", {{"shell", "ShellWindows.TheAboutWindow"}}},
        {"ExhibitionXib",
         {{"result", "ResultScreenshots.EachTabDuringAndAfterTheScan"},
          {"result", "ResultScreenshots.EachViewOfTheFileArea"},
          {"result", "ResultScreenshots.TheNoteOverAnEmptyFolder"},
          {"result", "ResultScreenshots.TheCloseSheet"},
          {"result", "ResultScreenshots.TheRemovalSheet"},
          {"progress", "ProgressScreenshots.DuringTheScanAndPaused"},
          {"progress", "ProgressScreenshots.AfterTheEndWithTheHintAndWithout"},
          {"progress", "ProgressScreenshots.TheStopSheet"},
          {"list", "ListScreenshots.TheListSortedByEachColumn"},
          {"list", "ListScreenshots.MixedTicks"},
          {"recovery", "RecoveryScreenshots.TheThreeDestinationAlerts"},
          {"search", "SearchScreenshots.TheRecentSearchMenuAndASearchResult"},
          {"search", "SearchScreenshots.TheExportPanelAndTheSavesProgressWindow"}}},
        {"ScanProgressWC", {{"recovery", "RecoveryScreenshots.TheProgressWindowsThreeFaces"}}},
        {"EndSaveWC", {{"recovery", "RecoveryScreenshots.BothEndWindows"}}},
        {"NotEndSaveWC", {{"recovery", "RecoveryScreenshots.BothEndWindows"}}},
        {"SpacePreviewWindow", {{"list", "ListScreenshots.ThePreviewWindow"}}},
    };
    return shots;
}

QString SourceDir() { return QStringLiteral(BRELVOX_SOURCE_DIR); }

QString ReadText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QTextStream(&file).readAll();
}

// The "Fixture.Name" of every test of a screenshot suite's sources.
std::set<std::string> SuiteTests(const std::string& suite) {
    std::set<std::string> tests;
    const QRegularExpression test(R"(\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\))");
    QDirIterator files(SourceDir() + "/tests/screenshots/" + QString::fromStdString(suite), {"*.cpp"}, QDir::Files);
    while (files.hasNext()) {
        const QString text = ReadText(files.next());
        for (auto match = test.globalMatch(text); match.hasNext();) {
            const auto found = match.next();
            tests.insert((found.captured(1) + "." + found.captured(2)).toStdString());
        }
    }
    return tests;
}

// The nib names the sources register: each kit::RegisterNib call names a constant that its file's
// header defines. A call whose name cannot be read is reported as "?<file>".
std::set<std::string> SourceNibs() {
    std::set<std::string> nibs;
    const QRegularExpression call(R"(kit::RegisterNib\(\s*(?:[\w:]*::)?(\w+)\s*,)");
    QDirIterator files(SourceDir() + "/src/ui", {"*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString text = ReadText(path);
        const QString header = ReadText(path.left(path.size() - 4) + ".h");
        for (auto match = call.globalMatch(text); match.hasNext();) {
            const QString constant = match.next().captured(1);
            const QRegularExpression definition("\\b" + constant + R"re(\s*=\s*"([^"]+)")re");
            auto defined = definition.match(header);
            if (!defined.hasMatch()) defined = definition.match(text);
            nibs.insert(defined.hasMatch() ? defined.captured(1).toStdString() : "?" + path.toStdString());
        }
    }
    return nibs;
}

// What the program registers: the wizard and the result window at start (as main does), the update
// and About windows with the application delegate, the rest when their windows are first wanted.
std::set<std::string> ProgramNibs() {
    app::InstallWizardWindows();
    shell::KXCheckUpdateWindowController::RegisterNib();
    windows::KXAboutWindowController::RegisterNib();
    SpacePreviewWindow::RegisterNib();
    windows::KXShowScanProgressWindowController::RegisterNib();
    windows::KXScanEndSaveWindowController::RegisterNib();
    windows::KXScanNotEndSaveWindowController::RegisterNib();
    std::set<std::string> nibs;
    for (const QString& name : kit::RegisteredNibNames()) nibs.insert(name.toStdString());
    // The suites' kit demo is no nib of the program's (a test of this suite may have registered it).
    nibs.erase(kit_demo::kNibName);
    return nibs;
}

TEST(AllNibs, EveryRegisteredNibHasItsScreenshotTests) {
    const std::set<std::string> registered = ProgramNibs();
    ASSERT_FALSE(registered.empty());
    EXPECT_EQ(registered, SourceNibs()) << "a nib registered in the sources is not reached by the registration above";

    std::map<std::string, std::set<std::string>> suites;
    auto exists = [&](const Shots& shot) {
        if (!suites.count(shot.suite)) suites[shot.suite] = SuiteTests(shot.suite);
        return suites[shot.suite].count(shot.test) != 0;
    };
    for (const std::string& nib : registered) {
        const auto found = NibShots().find(nib);
        if (found == NibShots().end() || found->second.empty()) {
            ADD_FAILURE() << "the nib " << nib << " has no screenshot test";
            continue;
        }
        for (const Shots& shot : found->second)
            EXPECT_TRUE(exists(shot)) << nib << ": no test " << shot.test << " in tests/screenshots/" << shot.suite;
    }
    for (const auto& [nib, shots] : NibShots())
        EXPECT_TRUE(registered.count(nib)) << nib << " is named here but the program registers no such nib";
}

TEST(AllNibs, TheKitDemoWindow) {
    KitDemoWindowController::RegisterNib();
    KitDemoWindowController demo;
    ASSERT_TRUE(uitest::ShowAndActivate(demo.window()));
    uitest::ProcessEvents();
    const QImage shot = demo.window()->grab().toImage();
    uitest::SaveScreenshot(shot, "kit-demo");
    ASSERT_EQ(shot.size() / shot.devicePixelRatio(), QSize(int(kit_demo::kWidth), int(kit_demo::kHeight)));
    // The progress strip is filled on its left part and empty on its right.
    const int y = int(kit_demo::kProgressTop + kit_demo::kProgressHeight / 2);
    const QColor filled = shot.pixelColor(int(kit_demo::kWidth * 0.2), y);
    const QColor empty = shot.pixelColor(int(kit_demo::kWidth * 0.9), y);
    EXPECT_NE(filled, empty) << uitest::Rgb(filled) << " " << uitest::Rgb(empty);
}

// Runs a load's progress window that ends with code and grabs the alert shown half a second after
// the end (a null image when none showed); its text in text.
QImage AlertAfterALoadEndingWith(testsupport::FakeUIController& fake, kit::ScopedManualClock& clock, u64 code,
                                 QString& text) {
    fake.SetSaveProgress({100, 30, code});
    windows::KXProgressWindow load;
    load.setStrPostName(ui_notification::kNormalScanValue);
    if (!uitest::ShowAndActivate(load.window())) return {};
    QImage alert;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(kit::Application::shared().modalWidget());
        if (!box || !box->isVisible()) return;
        watch.stop();
        box->adjustSize();
        alert = box->grab().toImage();
        text = box->text() + " " + box->informativeText();
        if (!box->buttons().isEmpty()) box->buttons().front()->click();
    });
    watch.start(10);
    brelvox::foundation::NotificationCenter::Default().Post(ui_notification::kQueryProgressFinish);
    uitest::ProcessEvents();
    clock.advance(0.5);
    watch.stop();
    EXPECT_EQ(load.getResult(), 0);
    return alert;
}

TEST(AllNibs, TheProgressWindowSavingAndTheAlertOfAFailedLoad) {
    kit::ScopedManualClock clock;
    testsupport::FakeUIController fake;
    testsupport::ScopedUIController installed{&fake};
    auto& centre = brelvox::foundation::NotificationCenter::Default();
    windows::KXProgressWindow::RegisterNib();

    // Saving, at 70 % (the window goes before the load's, so that only the load's hears its end).
    {
        fake.SetSaveProgress({100, 70, 0});
        windows::KXProgressWindow save;
        save.setBSave(true);
        save.setStrPostName("QueryProgressInfo");
        ASSERT_TRUE(uitest::ShowAndActivate(save.window()));
        centre.Post("QueryProgressInfo");
        uitest::ProcessEvents();
        EXPECT_DOUBLE_EQ(save.progress->doubleValue(), 70);
        EXPECT_EQ(save.title->stringValue(), kit::localizedString("SAVE_SCAN_RESULT"));
        uitest::SaveScreenshot(save.window()->grab().toImage(), "progress-save");
    }

    // A load that ends with an error code: half a second after the end, the alert.
    QString text;
    const QImage alert = AlertAfterALoadEndingWith(fake, clock, 5, text);
    ASSERT_FALSE(alert.isNull()) << "no alert after the failed load";
    uitest::SaveScreenshot(alert, "progress-load-failed-alert");
    EXPECT_TRUE(text.contains(kit::localizedString("READ_RSF_FAILED"))) << text.toStdString();
}

// A saved result whose disk is not connected: the alert says so in its own words.
TEST(AllNibs, TheAlertOfALoadWhoseDiskIsAbsent) {
    kit::ScopedManualClock clock;
    testsupport::FakeUIController fake;
    testsupport::ScopedUIController installed{&fake};
    windows::KXProgressWindow::RegisterNib();
    QString text;
    const QImage alert = AlertAfterALoadEndingWith(fake, clock, 7, text);
    ASSERT_FALSE(alert.isNull()) << "no alert after the load";
    uitest::SaveScreenshot(alert, "progress-load-disk-absent-alert");
    EXPECT_TRUE(text.contains(kit::localizedString("READ_RSF_DISK_ABSENT"))) << text.toStdString();
}

}  // namespace
