// Pictures of the result window's search and export for review, kept in
// build/artifacts/screenshots/search: the recent-search menu, a search result in the list, the export's
// save panel, the save's progress window and the export's refusal of the scanned disk. The window runs
// on the scriptable controller with a small fake tree. Probes: no placeholder image anywhere, the recent
// searches in the menu, the found rows, the refusal's buttons.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "../../ui/browser/ResultTrees.h"
#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TempDir.h"
#include "ui/browser/ExportFlow.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/SearchFlow.h"
#include "ui/kit/Application.h"
#include "ui/kit/Menu.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/Window.h"
#include "ui/windows/KXProgressWindow.h"
#include "uisupport/Screenshot.h"
#include "uisupport/UiTest.h"

namespace {

using browsertest::ResultTrees;
using browsertest::VolumeRow;
using testsupport::FakeUIController;
namespace notify = ui_notification;

using uitest::CountColour;
using uitest::ExpectNoPlaceholder;

QImage Grab(QWidget* widget) {
    uitest::ProcessEvents();
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The panel the window asks for, shown as the real one would show it (Qt's own dialog, not the
// desktop's), pictured, then cancelled.
class PanelCamera : public uitest::ScriptedResponder {
public:
    struct Shown : kit::SavePanel {
        explicit Shown(const kit::SavePanel& asked) {
            setTitle(asked.title());
            setDirectory(asked.directory());
            setNameFieldStringValue(asked.nameFieldStringValue());
            setAllowedFileTypes(asked.allowedFileTypes());
        }
        void set(QFileDialog& dialog) const { configure(dialog); }
    };
    kit::PanelAnswer answerPanel(const kit::SavePanel& panel) override {
        const Shown shown(panel);
        QFileDialog dialog(nullptr, panel.title(), directory, "*." + panel.allowedFileTypes().value(0));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        shown.set(dialog);
        dialog.resize(760, 460);
        dialog.show();
        uitest::ProcessEvents();
        picture = Grab(&dialog);
        return ScriptedResponder::answerPanel(panel);
    }
    QString directory;
    QImage picture;
};

// Answers the save panel with a file, and shows each alert as the real one shows it (Qt's message box),
// pictured and answered with its alternate button.
class AlertCamera : public uitest::ScriptedResponder {
public:
    int answerAlert(const kit::Alert& alert) override {
        kit::SetModalResponder(nullptr);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(kit::Application::shared().modalWidget());
            if (!box || !box->isVisible()) return;
            watch.stop();
            pictures.push_back(Grab(box));
            QStringList titles;
            QAbstractButton* alternate = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                titles << button->text();
                if (box->buttonRole(button) == QMessageBox::RejectRole) alternate = button;
            }
            buttons.push_back(titles);
            if (alternate) {
                alternate->click();
            } else {
                box->reject();
            }
        });
        watch.start(10);
        const int code = alert.runModal();
        kit::SetModalResponder(this);
        return code;
    }
    std::vector<QImage> pictures;
    std::vector<QStringList> buttons;
};

class SearchScreenshots : public testing::Test {
protected:
    void SetUp() override {
        brelvox::foundation::UserDefaults::Standard().SetStringArray("searchRecent",
                                                                      {"holiday", "invoice 2024", "IMG_"});
        trees.Build();
        trees.ListFiles(fake);
        for (const char* path : {"Budget.doc", "DCIM/IMG_1.JPG", "DCIM/IMG_2.JPG", "DCIM/Sub/c.txt"})
            fake.AddToTypeMap(1, trees.files.Node(path));
        fake.SetScanState(false, false);
        fake.SetProgress({100, 4, "00:00:00"});
        fake.SetSaveFileName("STICK_12-11-2026 at 01:02:03");
        window = std::make_unique<KXDeletailWindowController>();
        window->startScan({VolumeRow("sdb1", 0), "/dev/sdb", 1, 0});
        clock.advance(0.3);
        ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
        Publish();
    }
    void TearDown() override {
        window.reset();
        brelvox::foundation::UserDefaults::Standard().SetStringArray("searchRecent", {});
    }
    void Publish() {
        trees.FillWindow(*window);
        fake.Post(notify::kNormalScanValue);
        uitest::ProcessEvents();
    }

    kit::ScopedManualClock clock;
    browsertest::ScopedMainThreadQueue queue;
    FakeUIController fake;
    testsupport::ScopedUIController installed{&fake};
    ResultTrees trees;
    std::unique_ptr<KXDeletailWindowController> window;
};

TEST_F(SearchScreenshots, TheRecentSearchMenuAndASearchResult) {
    window->layout().search->popUpSearchMenu();
    kit::Menu* menu = window->layout().search->searchMenu();
    ASSERT_TRUE(menu);
    menu->popup(window->layout().search->mapToGlobal(QPoint(0, window->layout().search->height())));
    uitest::ProcessEvents();
    const QImage menuShot = Grab(menu);
    uitest::SaveScreenshot(menuShot, "recent-search-menu");
    ExpectNoPlaceholder(menuShot);
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_TRUE(titles.contains("invoice 2024"));
    menu->hide();

    // "IMG" found both pictures: the trees narrowed to their folder, the list shows them.
    fake.SetSearchResult({trees.files.Node("DCIM/IMG_1.JPG"), trees.files.Node("DCIM/IMG_2.JPG")});
    window->layout().search->setStringValue("IMG");
    ASSERT_TRUE(window->searchFlow().doSearch());
    trees.root->setSubNode({trees.dcim});
    trees.FillWindow(*window);
    uitest::ProcessEvents();
    ASSERT_EQ(window->rows().files.size(), 2u);
    const QImage found = Grab(window->window());
    uitest::SaveScreenshot(found, "search-result");
    ExpectNoPlaceholder(found);
    EXPECT_EQ(window->layout().tableView->numberOfRows(), 2);
}

TEST_F(SearchScreenshots, TheExportPanelAndTheSavesProgressWindow) {
    // A folder of its own, so that the picture shows the same entries on every machine.
    testsupport::TempDir folder;
    std::filesystem::create_directories(folder / "Saved results");
    testsupport::WriteFile(folder / "STICK_01-11-2026 at 10:00:00.Brelvox", "x");
    PanelCamera camera;
    camera.directory = QString::fromStdString(folder.str());
    window->exportFlow().exportButtonAction();
    ASSERT_FALSE(camera.picture.isNull());
    uitest::SaveScreenshot(camera.picture, "export-panel");
    ExpectNoPlaceholder(camera.picture);
    EXPECT_EQ(window->state().bSave, 0) << "cancelled";

    windows::KXProgressWindow::RegisterNib();
    windows::KXProgressWindow progress;
    progress.setStrPostName("QueryProgressInfo");
    progress.setBSave(true);
    ASSERT_TRUE(uitest::ShowAndActivate(progress.window()));
    fake.SetSaveProgress({100, 42, 0});
    brelvox::foundation::NotificationCenter::Default().Post("QueryProgressInfo");
    const QImage shot = Grab(progress.window());
    uitest::SaveScreenshot(shot, "progress-window");
    ExpectNoPlaceholder(shot);
    EXPECT_DOUBLE_EQ(progress.progress->doubleValue(), 42.0);
}

// The export refused on the scanned disk: the alert says why and offers another folder or Cancel.
TEST_F(SearchScreenshots, TheExportRefusedOnTheScannedDisk) {
    testsupport::TempDir folder;
    fake.SetSameDevice(true);
    AlertCamera camera;
    camera.panelAnswers.push_back({kit::kPanelOKButton, {QString::fromStdString((folder / "result").string())}});
    window->exportFlow().exportButtonAction();
    ASSERT_EQ(camera.pictures.size(), 1u);
    uitest::SaveScreenshot(camera.pictures[0], "export-refused-on-scanned-disk");
    ExpectNoPlaceholder(camera.pictures[0]);
    QStringList titles = camera.buttons[0];
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Cancel", "Choose Another Folder"}));
    EXPECT_EQ(window->state().bSave, 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
