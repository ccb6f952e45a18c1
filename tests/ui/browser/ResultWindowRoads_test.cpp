// Roads through the result window over the real operations layer, in process, offscreen, beside the
// window side in real-window mode, with the FAT16 volume of mbr-fat16 as a USB stick:
// - Deep Scan pressed while a search of the quick scan's result still runs, or has only queued its
//   steps: nothing of that search reaches the window, the rows, the trees and the ticks of the quick
//   scan go before the deep scan frees its nodes, and the deep scan's own result shows and can be
//   searched (the AddressSanitizer run of this suite watches the window paint meanwhile);
// - closing the window during a scan offers to save what was found, as quitting does;
// - a search keeps the ticks of the files it hides, the count saying what is ticked;
// - Space previews only a row the list selects (not the row number of another folder);
// - "Files found" follows the deep scan's count at the progress timer, without a refresh of the trees;
// - a load of a saved result that does not exist says so, one of a damaged file says it is damaged,
//   and the "Loading" panel has gone when the alert shows.
#include <gtest/gtest.h>

#include <QTimer>
#include <QtTest/QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "FatStick.h"
#include "StickWindowTest.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/Locks.h"
#include "engine/Common/ResultTreeLock.h"
#include "engine/Utility/IFileNode.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/DiskReadHook.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/kit/Application.h"
#include "ui/kit/Button.h"
#include "ui/kit/Localized.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/TextField.h"
#include "ui/kit/Window.h"
#include "ui/shell/KXRootWindowController.h"
#include "support/FakeUIController.h"
#include "ui/app/CompositionRoot.h"
#include "ui/app/ResultWindowAdapter.h"
#include "uisupport/UiTest.h"

namespace {

namespace fs = std::filesystem;
using browsertest::Stick;
using brelvox::foundation::NotificationCenter;
using namespace std::chrono_literals;
namespace notify = ui_notification;

class ResultWindowRoads : public browsertest::StickWindowTest {
protected:
    // The scan has ended and the window lists the first folder.
    bool UntilListed() {
        return UntilEnded() && t->side.RunUntil([&] { return window->rows().chosen != nullptr; });
    }
    // The ticked files the label counts ("You have selected ... in N file(s).").
    int LabelCount() const {
        const QString text = window->layout().selectFilesLabel->stringValue();
        const int in = text.lastIndexOf(QStringLiteral(" in "));
        return in < 0 ? -1 : text.mid(in + 4).section(QLatin1Char(' '), 0, 0).toInt();
    }
    int Ticked() {
        int count = 0;
        u64 size = 0;
        t->side.Controller().GetSelectedFilesAmout(&count, &size);
        return count;
    }
    // A click in a cell of the list view's row (its CheckBox cell ticks, its Name cell selects).
    void ClickCell(int row, const char* column) {
        KXNSTableView* table = window->layout().tableView;
        const QRect cell = table->visualRect(table->model()->index(row, table->columnWithIdentifier(column)));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        uitest::ProcessEvents();
    }
    void ClickCheckBox(int row) { ClickCell(row, result_list::kCheckBox); }
    void SelectRow(int row) { ClickCell(row, result_list::kName); }
    // Every folder of the path tree below root.
    static void Folders(const OpNodeData* folder, std::vector<OpNodeData::Ptr>& out) {
        out.push_back(std::const_pointer_cast<OpNodeData>(folder->shared_from_this()));
        for (const OpNodeData* sub : CommOutlineView::rowChildren(folder)) Folders(sub, out);
    }
    std::vector<OpNodeData::Ptr> AllFolders() {
        std::vector<OpNodeData::Ptr> out;
        Folders(window->trees().roots(ResultTreesPane::kPathTree).front().get(), out);
        return out;
    }
};

// --- Deep Scan while a search runs ---

TEST_F(ResultWindowRoads, DeepScanPressedWhileASearchRunsDropsThatSearchAndShowsOnlyTheDeepScansResult) {
    enum class When { kStepsQueued, kStillWalking };
    for (const When when : {When::kStepsQueued, When::kStillWalking}) {
        SCOPED_TRACE(when == When::kStepsQueued ? "the search's steps queued" : "the search still walking");
        Stick stick;
        ASSERT_NE(stick.volume(), nullptr);
        Open(stick);
        ASSERT_TRUE(UntilListed());
        IUIController& controller = stick.side.Controller();
        // A tick of the quick scan's result, to be cleared with it.
        ClickCheckBox(0);
        ASSERT_EQ(Ticked(), 1);
        ASSERT_TRUE(window->layout().deepScanButton->isEnabled());
        const size_t values = stick.side.Count(notify::kDoSearchValue);
        const size_t finished = stick.side.Count(notify::kDoSearchFinished);

        {
            // Held by the test, the result-tree lock keeps the search's worker from walking the nodes
            // until Deep Scan was pressed.
            std::optional<SimpleLock> hold;
            if (when == When::kStillWalking) hold.emplace(&g_lockerAddData);
            TypeSearch(QStringLiteral("o"));
            ASSERT_TRUE(controller.KXGetIsSearching());
            if (when == When::kStepsQueued) {
                // The worker ends and leaves its steps for the main thread, which has not turned.
                for (int i = 0; i < 3000 && KXUIController::IsSearchWorkerAlive(); ++i) std::this_thread::sleep_for(1ms);
                ASSERT_FALSE(KXUIController::IsSearchWorkerAlive());
            }
            window->layout().deepScanButton->click();
        }
        // At once: nothing of the quick scan is shown or ticked any more.
        EXPECT_TRUE(window->rows().files.empty());
        EXPECT_EQ(window->rows().chosen, nullptr);
        for (long tree = 0; tree < 4; ++tree) EXPECT_TRUE(window->trees().roots(tree).empty()) << tree;
        EXPECT_FALSE(controller.KXGetIsSearching());
        EXPECT_FALSE(window->layout().homeButton->isEnabled());
        EXPECT_EQ(LabelCount(), 0);

        // The queued steps come to nothing; the deep scan starts 0.2 s later and frees the quick scan's
        // nodes, the window painted meanwhile.
        stick.side.Pump();
        (void)window->window()->grab();
        stick.side.Advance(300ms);
        (void)window->window()->grab();
        EXPECT_TRUE(window->state().isDeepScan);
        EXPECT_EQ(stick.side.Count(notify::kDoSearchValue), values);
        EXPECT_EQ(stick.side.Count(notify::kDoSearchFinished), finished);
        EXPECT_TRUE(window->rows().files.empty());
        ASSERT_TRUE(stick.side.RunUntil([&] {
            (void)window->window()->grab();
            return !controller.IsScanRunning() && !controller.IsScanWorkerAlive();
        }));
        ASSERT_TRUE(stick.side.RunUntilScanEnds());
        ASSERT_TRUE(stick.side.RunUntil([&] { return window->layout().search->isEnabled(); }));
        EXPECT_EQ(stick.side.Count(notify::kDoSearchValue), values) << "the dropped search never reached the window";
        EXPECT_EQ(controller.GetSearchString(), "") << "the quick scan's key went with its result";
        EXPECT_FALSE(window->trees().roots(ResultTreesPane::kPathTree).empty());
        EXPECT_EQ(Ticked(), 0);

        // The deep scan's result is searched as any: the same text runs again.
        ASSERT_TRUE(Search(QStringLiteral("o")));
        EXPECT_EQ(controller.GetSearchString(), "o");
        EXPECT_FALSE(window->rows().files.empty());
        for (IFileNode* file : window->rows().files) EXPECT_TRUE(file->IsNodeShow());
        EXPECT_TRUE(window->layout().homeButton->isEnabled());
        (void)window->window()->grab();
        window.reset();
    }
}

// --- Closing during a scan ---

TEST_F(ResultWindowRoads, ClosingTheWindowDuringAScanOffersToSaveWhatWasFoundAsQuittingDoes) {
    struct Case {
        const char* what;
        int saveAnswer;
        bool ends;
        bool saved;
    };
    const Case cases[] = {
        {"saved", kit::kAlertDefaultReturn, true, true},
        {"left without saving", kit::kAlertOtherReturn, true, false},
        {"cancelled: the window stays", kit::kAlertAlternateReturn, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dest;
        Stick stick;
        ASSERT_NE(stick.volume(), nullptr);
        testsupport::DiskReadHook reads{stick.dir / "kernel", *stick.side.Clock()};
        OpenHeldDeepScan(stick, reads);
        IUIController& controller = stick.side.Controller();
        // Closed while a read is held, once the scan has found files.
        ASSERT_TRUE(stick.side.RunUntil([&] {
            return controller.IsScanRunning() && !window->trees().roots(ResultTreesPane::kPathTree).empty() &&
                   reads.HeldNow() > 0;
        }));
        responder.alertsAsked.clear();
        int terminations = 0;
        NotificationCenter::Default().AddObserver(&terminations, notify::kAppWillTerminate, nullptr,
                                                  [&](const auto&) { ++terminations; });
        responder.alertAnswers = {kit::kAlertDefaultReturn, c.saveAnswer};
        responder.panelAnswers = {{kit::kPanelOKButton, {QString::fromStdString((dest / "found").string())}}};
        // The save's progress window runs modally: once it shows, the window side turns until it has gone.
        auto modalShown = [] {
            return kit::Application::shared().modalWindow() && kit::Application::shared().modalWindow()->isVisible();
        };
        QTimer turner;
        bool turning = false;
        QObject::connect(&turner, &QTimer::timeout, [&] {
            if (turning || !modalShown()) return;
            turning = true;
            stick.side.RunUntil([&] { return !modalShown(); });
            turning = false;
        });
        turner.start(20);
        window->closeWindow();
        uitest::ProcessEvents();
        reads.StopHolding();
        ASSERT_TRUE(stick.side.RunUntilScanEnds());
        stick.side.RunUntil([&] { return terminations > 0 || responder.alertsAsked.size() >= 2; });
        stick.side.Advance(100ms);
        uitest::ProcessEvents();

        const std::vector<QString> asked = {kit::localizedString("DYD_FOUR_SCAN_STOP_TITLE"),
                                            kit::localizedString("SAVE_SAME_DISK_WARNING")};
        EXPECT_EQ(responder.alertsAsked, asked) << "the stop, then the save prompt";
        EXPECT_EQ(terminations, c.ends ? 1 : 0);
        EXPECT_EQ(fs::exists(dest / "found.Brelvox"), c.saved);
        if (c.saved) EXPECT_GT(fs::file_size(dest / "found.Brelvox"), 132u);
        EXPECT_EQ(window->window()->isVisible(), !c.ends);
        if (!c.ends) {
            // What the stopped scan found stays, and the window works.
            EXPECT_EQ(window->state().isCloseWindow, 0);
            EXPECT_TRUE(window->layout().homeButton->isEnabled());
            EXPECT_FALSE(window->trees().roots(ResultTreesPane::kPathTree).empty());
            u64 size = 0, count = 0;
            controller.GetScanFileSize(&size, &count);
            EXPECT_GT(count, 0u);
        }
        NotificationCenter::Default().RemoveObserver(&terminations);
        window.reset();
    }
}

// --- Ticks and a search ---

TEST_F(ResultWindowRoads, ASearchKeepsTheTicksOfTheFilesItHidesAndTheCountSaysWhatIsTicked) {
    Stick stick;
    ASSERT_NE(stick.volume(), nullptr);
    Open(stick);
    ASSERT_TRUE(UntilListed());
    // Every file of every folder ticked.
    for (const OpNodeData::Ptr& folder : AllFolders()) {
        window->selectOutlineListWithOpNodeData(folder, true);
        uitest::ProcessEvents();
        if (window->rows().files.empty()) continue;
        if (window->list().listTickState() != 2) window->list().setAllSelectOrNoSelect();
    }
    const int all = Ticked();
    ASSERT_GT(all, 2);
    EXPECT_EQ(LabelCount(), all);

    // A search for part of a name: its files stay ticked, the others are hidden with their ticks.
    ASSERT_TRUE(Search(QStringLiteral("ONE")));
    const int shown = int(window->rows().files.size());
    ASSERT_GT(shown, 0);
    ASSERT_LT(shown, all);
    for (IFileNode* file : window->rows().files) EXPECT_EQ(file->GetCheckedStatus(), CHECKED_ALL);
    EXPECT_EQ(Ticked(), shown) << "what a recovery would copy now";
    EXPECT_EQ(LabelCount(), shown) << "the count says what is ticked";
    EXPECT_TRUE(window->layout().recoveryButton->isEnabled());
    // One of them unticked during the search.
    ClickCheckBox(0);
    EXPECT_EQ(LabelCount(), shown - 1);

    // The search cleared: every other tick is there again.
    ASSERT_TRUE(Search(QString()));
    EXPECT_EQ(Ticked(), all - 1);
    EXPECT_EQ(LabelCount(), all - 1);
}

// --- Space ---

TEST_F(ResultWindowRoads, SpacePreviewsOnlyARowTheListSelects) {
    Stick stick;
    ASSERT_NE(stick.volume(), nullptr);
    Open(stick);
    ASSERT_TRUE(UntilListed());
    // Two folders with files.
    std::vector<OpNodeData::Ptr> withFiles;
    for (const OpNodeData::Ptr& folder : AllFolders()) {
        window->selectOutlineListWithOpNodeData(folder, false);
        if (!window->rows().files.empty()) withFiles.push_back(folder);
    }
    ASSERT_GE(withFiles.size(), 2u);
    auto preview = [&]() -> SpacePreviewWindow* { return window->spacePreview().spacePreviewWindow(); };
    auto space = [&] {
        QTest::keyClick(window->layout().tableView, Qt::Key_Space);
        uitest::ProcessEvents();
    };

    window->selectOutlineListWithOpNodeData(withFiles[0], false);
    uitest::ProcessEvents();
    SelectRow(0);
    ASSERT_EQ(window->list().selectedRow(), 0);
    // Another folder: its rows, none selected; Space shows nothing.
    window->selectOutlineListWithOpNodeData(withFiles[1], false);
    uitest::ProcessEvents();
    EXPECT_EQ(window->layout().tableView->selectedRow(), -1);
    EXPECT_EQ(window->list().selectedRow(), -1);
    space();
    EXPECT_EQ(preview(), nullptr) << "nobody selected a file of this folder";
    // A row selected here: its file is previewed.
    SelectRow(0);
    space();
    ASSERT_NE(preview(), nullptr);
    OpNodeData node(window->rows().files[0]);
    EXPECT_EQ(preview()->titleLabel->stringValue().toStdString(), node.name());
    window->spacePreview().waitForPreviews();
    space();
    EXPECT_EQ(preview(), nullptr);
}

// --- The found count of a deep scan ---

TEST_F(ResultWindowRoads, FilesFoundFollowsTheDeepScansCountAtTheProgressTimerWithoutARefresh) {
    Stick stick;
    ASSERT_NE(stick.volume(), nullptr);
    testsupport::DiskReadHook reads{stick.dir / "kernel", *stick.side.Clock()};
    OpenHeldDeepScan(stick, reads);
    IUIController& controller = stick.side.Controller();
    auto found = [&] {
        double percent = 0;
        u64 count = 0;
        controller.GetScanProgress(&percent, &count);
        return count;
    };
    auto shows = [&](u64 count) {
        // The count, then what the dots' timer adds while the scan runs: nothing, one to three dots or
        // (their last step) a blank; that timer may tick in the same advance of the clock.
        const QString text = window->layout().findFilesLabel->stringValue();
        const QString count_text =
            kit::localizedFormat("DYD_FOUR_FILESFOUND", std::to_string(static_cast<long long>(count)));
        if (!text.startsWith(count_text)) return false;
        const QString suffix = text.mid(count_text.size());
        return suffix.isEmpty() || suffix == QStringLiteral(".") || suffix == QStringLiteral("..") ||
               suffix == QStringLiteral("...") || suffix == QStringLiteral(" ");
    };
    // Each time the scan has found more files and a read is held (nothing more is found meanwhile),
    // the label shows the count within one tick of the progress timer, whether a refresh came or not.
    size_t checked = 0;
    u64 last = 0;
    const bool ended = stick.side.RunUntil([&] {
        if (!controller.IsScanRunning()) return true;
        const u64 now = found();
        if (now == last || reads.HeldNow() == 0 || !window->progress().hasProgressTimer()) return false;
        const size_t refreshes = stick.side.Count(notify::kNormalScanValue);
        stick.side.Advance(std::chrono::milliseconds(int(ScanProgressPane::kProgressSeconds * 1000) + 100));
        uitest::ProcessEvents();
        if (found() == now) {
            EXPECT_TRUE(shows(now)) << window->layout().findFilesLabel->stringValue().toStdString() << " for " << now
                                    << (stick.side.Count(notify::kNormalScanValue) == refreshes ? " (no refresh)" : "");
            ++checked;
        }
        last = now;
        return false;
    }, 120000ms);
    reads.StopHolding();
    ASSERT_TRUE(ended);
    EXPECT_GE(checked, 1u);
    ASSERT_TRUE(stick.side.RunUntilScanEnds());
}

// --- Loading a saved result that cannot be loaded ---

// Answers alerts as the scripted responder does, noting whether a modal window (the progress panel)
// was still shown at each.
class PanelWatchingResponder : public uitest::ScriptedResponder {
public:
    std::vector<bool> panelShown;
    int answerAlert(const kit::Alert& alert) override {
        kit::Window* modal = kit::Application::shared().modalWindow();
        panelShown.push_back(modal && modal->isVisible());
        return uitest::ScriptedResponder::answerAlert(alert);
    }
};

TEST_F(ResultWindowRoads, ALoadOfAMissingOrDamagedResultSaysWhichWithTheLoadingPanelGone) {
    Stick stick;
    ASSERT_NE(stick.volume(), nullptr);
    t = &stick;
    app::CompositionRoot composition;
    testsupport::ScopedUIController scope{&stick.side.Controller()};
    testsupport::TempDir dir;
    const fs::path damaged = dir.path() / "damaged.Brelvox";
    {
        std::ofstream out(damaged, std::ios::binary);
        out << std::string(4096, 'x');
    }
    struct Case {
        fs::path file;
        const char* text;
    };
    const Case cases[] = {{dir.path() / "missing.Brelvox", "READ_RSF_MISSING"}, {damaged, "READ_RSF_FAILED"}};
    shell::SetResultWindowFactory(nullptr);
    app::InstallWizardWindows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PanelWatchingResponder watching;
        auto main = std::make_unique<shell::KXRootWindowController>();
        main->showWindow();
        TurnWhileModal();
        main->importSavedResult(c.file.string());
        // The failure is the alert's message (no empty title row above it).
        ASSERT_EQ(watching.alertsAsked.size(), 1u);
        EXPECT_EQ(watching.alertsAsked[0], kit::localizedString(c.text));
        EXPECT_NE(watching.alertsAsked[0], kit::localizedString("READ_RSF_DISK_ABSENT"));
        // The file is named under it.
        ASSERT_EQ(watching.alertDetails.size(), 1u);
        EXPECT_EQ(watching.alertDetails[0].toStdString(), c.file.string());
        EXPECT_EQ(watching.panelShown, std::vector<bool>{false}) << "the panel went before the alert";
        EXPECT_EQ(main->deletailWC(), nullptr) << "nothing was loaded";
        main.reset();
        app::ForgetReturnedMainWindows();
    }
    shell::SetResultWindowFactory(nullptr);
}

}  // namespace
