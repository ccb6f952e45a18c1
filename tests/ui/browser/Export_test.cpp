// The result window's export on the scriptable controller, its panel and alerts answered by the
// responder and its progress window run modally on the fake clock: a cancelled panel, a folder that
// cannot be written, a folder on the scanned device (refused, the panel offered again), a save that
// fails or is refused, and one that succeeds; only the last marks the result saved, remembers the file
// and lets the save prompt of home, close and quit go on. A loaded result offers no export.
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>

#include "ProgressFixture.h"
#include "bridge/Device/USBNotifier.h"
#include "support/TempDir.h"
#include "ui/kit/Application.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Window.h"
#include "ui/windows/QuitGuard.h"

namespace {

using browsertest::CountOf;
using browsertest::IndexOf;
using brelvox::foundation::NotificationCenter;
namespace notify = ui_notification;

// Records what each alert says and what each panel offers, and answers from the base's queues.
class Recorder : public uitest::ScriptedResponder {
public:
    struct Panel {
        QStringList types;
        QString name;
    };
    std::vector<QString> texts;      // the alerts' texts: informative, or the message of one without
    std::vector<QString> others;     // the alerts' third buttons
    std::vector<QStringList> buttons;  // each alert's title, default and alternate buttons
    std::vector<Panel> panels;

    int answerAlert(const kit::Alert& alert) override {
        texts.push_back(alert.informativeText().isEmpty() ? alert.messageText() : alert.informativeText());
        others.push_back(alert.otherButton());
        buttons.push_back({alert.messageText(), alert.defaultButton(), alert.alternateButton()});
        return ScriptedResponder::answerAlert(alert);
    }
    kit::PanelAnswer answerPanel(const kit::SavePanel& panel) override {
        panels.push_back({panel.allowedFileTypes(), panel.nameFieldStringValue()});
        return ScriptedResponder::answerPanel(panel);
    }
};

class ExportTest : public browsertest::ProgressWindowTest {
protected:
    void SetUp() override {
        ProgressWindowTest::SetUp();
        fake.SetSaveFileName("STICK_12-11-2026 at 01:02:03");
    }

    // A quick scan that has ended, its result not saved.
    void Ended() {
        fake.SetScanState(false, false);
        fake.SetProgress({100, 4, "00:00:00"});
        Start();
        Publish();
    }

    // A save that starts ends with code once its progress window runs modally (the next turn of the
    // event loop is the modal run's), and the progress window closes with it, the clock standing still.
    void SaveEndsWith(u64 code) {
        fake.SetSaveProgress({100, 100, code});
        fake.SetSaveStartedHook([this](int, const std::string&) {
            QTimer::singleShot(0, [this] {
                progressRan = kit::Application::shared().modalDepth() == 1;
                NotificationCenter::Default().Post(notify::kQueryProgressFinish);
            });
        });
    }

    kit::PanelAnswer Choose(const std::filesystem::path& file) {
        return {kit::kPanelOKButton, {QString::fromStdString(file.string())}};
    }

    // The save prompt's question (its text tells it from the export's own alerts).
    int Prompts() const {
        return int(std::count(rec.texts.begin(), rec.texts.end(), kit::localizedString("SAVE_SCAN_TIP")));
    }
    int Saves() {
        int n = 0;
        for (const std::string& line : Calls()) n += line.rfind("ui:beginSaveOrRestoreNode(1,", 0) == 0 ? 1 : 0;
        return n;
    }

    Recorder rec;
    testsupport::TempDir dir;
    bool progressRan = false;
};

TEST_F(ExportTest, OnlyAWrittenResultLetsTheSavePromptOfHomeGoOn) {
    const std::filesystem::path missing = dir / "missing" / "deeper" / "result.Brelvox";
    struct Case {
        const char* what;
        std::vector<kit::PanelAnswer> panels;
        std::vector<int> alerts;  // after the prompt's "save"
        bool sameDevice;
        bool started;
        u64 code;
        int panelsShown;
        int saves;
        std::vector<QString> texts;  // the export's alerts
        bool written;
    };
    const QString cannotWrite = kit::localizedString("SAVE_CANNOT_WRITE");
    const QString sameDisk = kit::localizedString("SAVE_SAME_DISK_PROMPT");
    const QString readFailed = kit::localizedString("READ_RSF_FAILED");
    // A save that fails says so in its own words, naming the file (never the load's "could not be read").
    const QString writeFailed = kit::localizedString("SAVE_RESULT_WRITE_FAILED").replace("%@", "result.Brelvox");
    const QString notStarted = kit::localizedString("SAVE_RESULT_FAILED");
    // A save that fails names its file under the failure.
    const QString failedFile = QString::fromStdString((dir / "result.Brelvox").string());
    const Case cases[] = {
        {"the panel cancelled", {}, {}, false, true, 0, 1, 0, {}, false},
        {"a folder that cannot be written, given up", {Choose(missing)}, {kit::kAlertAlternateReturn}, false, true, 0, 1, 0,
         {cannotWrite}, false},
        {"a folder that cannot be written, another chosen and cancelled", {Choose(missing)},
         {kit::kAlertDefaultReturn}, false, true, 0, 2, 0, {cannotWrite}, false},
        {"the scanned device, another chosen and cancelled", {Choose(dir / "result")}, {kit::kAlertDefaultReturn}, true,
         true, 0, 2, 0, {sameDisk}, false},
        {"the scanned device, given up", {Choose(dir / "result")}, {kit::kAlertAlternateReturn}, true, true, 0, 1, 0,
         {sameDisk}, false},
        {"the save fails", {Choose(dir / "result")}, {}, false, true, 3, 1, 1, {failedFile}, false},
        {"the save is refused before it begins", {Choose(dir / "result")}, {}, false, false, 0, 1, 1, {notStarted}, false},
        {"the save succeeds", {Choose(dir / "result")}, {}, false, true, 0, 1, 1, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        homeShown = 0;
        progressRan = false;
        Ended();
        ASSERT_TRUE(window->layout().exportButton->isEnabled());
        fake.SetSameDevice(c.sameDevice);
        fake.SetStartAnswer(c.started);
        fake.Calls().Clear();
        rec.texts.clear();
        rec.others.clear();
        rec.buttons.clear();
        rec.panels.clear();
        rec.panelAnswers.assign(c.panels.begin(), c.panels.end());
        rec.alertAnswers = {kit::kAlertDefaultReturn};
        rec.alertAnswers.insert(rec.alertAnswers.end(), c.alerts.begin(), c.alerts.end());
        SaveEndsWith(c.code);
        Click(window->layout().homeButton);
        clock.advance(0.2);
        uitest::ProcessEvents();

        EXPECT_EQ(Prompts(), 1);
        ASSERT_EQ(int(rec.panels.size()), c.panelsShown);
        for (const Recorder::Panel& panel : rec.panels) {
            EXPECT_EQ(panel.types, QStringList{"Brelvox"});
            EXPECT_EQ(panel.name, "STICK_12-11-2026 at 01:02:03");
        }
        std::vector<QString> exportTexts(rec.texts.begin() + 1, rec.texts.end());
        EXPECT_EQ(exportTexts, c.texts);
        if (c.code != 0 && !rec.buttons.empty()) {
            EXPECT_EQ(rec.buttons.back()[0], writeFailed);
            EXPECT_NE(rec.buttons.back()[0], readFailed);
            EXPECT_TRUE(rec.buttons.back()[0].contains("result.Brelvox")) << rec.buttons.back()[0].toStdString();
        }
        for (size_t i = 1; i < rec.others.size(); ++i) EXPECT_TRUE(rec.others[i].isEmpty()) << "never \"save there anyway\"";
        // A refused folder: the alert says why and offers another folder or Cancel, nothing that reads
        // as going on with the save.
        for (size_t i = 1; i < rec.texts.size(); ++i) {
            if (rec.texts[i] != cannotWrite && rec.texts[i] != sameDisk) continue;
            const QStringList expected = {
                kit::localizedString(rec.texts[i] == sameDisk ? "SAVE_SAME_DISK_REFUSED" : "SAVE_CANNOT_WRITE_TITLE"),
                "Choose Another Folder", "Cancel"};
            EXPECT_EQ(rec.buttons[i], expected);
        }
        EXPECT_EQ(Saves(), c.saves);
        EXPECT_EQ(progressRan, c.started && c.saves == 1);
        EXPECT_EQ(window->state().bSave, c.written ? 1 : 0);
        EXPECT_EQ(CountOf(Calls(), "ui:SavePathToPList(" + (dir / "result.Brelvox").string() + ")"), c.written ? 1 : 0);
        // Only a written result lets the window go home.
        EXPECT_EQ(homeShown, c.written ? 1 : 0);
        EXPECT_EQ(window->window()->isVisible(), !c.written);
        EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
        if (c.sameDevice) {
            EXPECT_EQ(CountOf(Calls(), "ui:IsRecoveryToSameDevice"), 1);
        }
        window.reset();
    }
    fake.SetSameDevice(false);
    fake.SetStartAnswer(true);
}

TEST_F(ExportTest, ASuccessfulSaveStartsItsPollFirstAndWritesTheChosenFileWithTheResultsExtension) {
    Ended();
    fake.Calls().Clear();
    rec.panelAnswers = {Choose(dir / "result")};
    SaveEndsWith(0);
    Click(window->layout().exportButton);
    const auto calls = Calls();
    const std::string file = (dir / "result.Brelvox").string();
    const int poll = IndexOf(calls, "ui:RestorPostUIUpdate(QueryProgressInfo,1)");
    const int save = IndexOf(calls, "ui:beginSaveOrRestoreNode(1," + file + ",)");
    const int path = IndexOf(calls, "ui:SavePathToPList(" + file + ")");
    EXPECT_TRUE(poll >= 0 && save > poll && path > save) << poll << " " << save << " " << path;
    EXPECT_TRUE(progressRan);
    EXPECT_EQ(window->state().bSave, 1);
    EXPECT_EQ(fake.GetSavePath(), file);
    EXPECT_TRUE(window->window()->isVisible()) << "the button alone keeps the window";

    // A name that already ends with the extension keeps it.
    fake.Calls().Clear();
    rec.panelAnswers = {Choose(dir / "again.Brelvox")};
    SaveEndsWith(0);
    Click(window->layout().exportButton);
    EXPECT_EQ(Saves(), 1);
    EXPECT_EQ(CountOf(Calls(), "ui:beginSaveOrRestoreNode(1," + (dir / "again.Brelvox").string() + ",)"), 1);
}

TEST_F(ExportTest, TheQuitGuardAndTheWindowsCloseAskToSaveAndGoOnOnlyAfterAWrittenResult) {
    int quits = 0;
    NotificationCenter::Default().AddObserver(&quits, notify::kAppWillTerminate, nullptr, [&](const auto&) { ++quits; });
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "written" : "failed");
        Ended();
        // Quit: the prompt's "save" runs the export.
        rec.alertAnswers = {kit::kAlertDefaultReturn};
        rec.panelAnswers = {Choose(dir / "quit")};
        SaveEndsWith(written ? 0 : 3);
        EXPECT_EQ(windows::RunSavePrompt(), written ? windows::SavePromptAnswer::Quit : windows::SavePromptAnswer::Cancel);
        uitest::ProcessEvents();
        EXPECT_EQ(window->state().bSave, written ? 1 : 0);
        if (written) {
            EXPECT_EQ(windows::RunSavePrompt(), windows::SavePromptAnswer::NothingToSave) << "saved: nothing to ask";
        }
        // Close: the same prompt before the window goes.
        rec.alertAnswers = {kit::kAlertDefaultReturn};
        rec.panelAnswers = {};
        window->closeWindow();
        uitest::ProcessEvents();
        EXPECT_EQ(window->window()->isVisible(), !written);
        EXPECT_EQ(quits, written ? 1 : 0);
        window.reset();
        EXPECT_EQ(windows::RunSavePrompt(), windows::SavePromptAnswer::NothingToSave) << "the window has gone";
        quits = 0;
    }
    NotificationCenter::Default().RemoveObserver(&quits);

    // Quit without saving, and cancel.
    Ended();
    rec.alertAnswers = {kit::kAlertOtherReturn, kit::kAlertAlternateReturn};
    EXPECT_EQ(windows::RunSavePrompt(), windows::SavePromptAnswer::Quit);
    EXPECT_EQ(windows::RunSavePrompt(), windows::SavePromptAnswer::Cancel);
}

TEST_F(ExportTest, TheRemovedDisksOfferSavesThroughTheExportAndALoadedResultOffersNoExport) {
    Ended();
    // After the scan's end the removal of the scanned disk offers to save.
    rec.alertAnswers = {kit::kAlertDefaultReturn};
    rec.panelAnswers = {Choose(dir / "removed")};
    SaveEndsWith(0);
    NotificationCenter::Default().Post(notify::kRefreshDetachDevice, usb_notifier::Object(),
                                       usb_notifier::DetachRecord{"STICK", "/dev/sdb"});
    uitest::ProcessEvents();
    EXPECT_EQ(CountOf(Calls(), "ui:StopScan(1)"), 0) << "the ended scan is left as it is";
    EXPECT_EQ(rec.panels.size(), 1u);
    EXPECT_EQ(window->state().bSave, 1);
    window.reset();

    // A loaded result: neither the export button nor the deep-scan link, also after its end.
    Running(50, 4);
    window = std::make_unique<KXDeletailWindowController>();
    window->getImportData("/saved/result.Brelvox");
    EXPECT_TRUE(window->layout().exportButton->isHidden());
    EXPECT_TRUE(window->layout().deepScanButton->isHidden());
    fake.SetProgress({100, 4, "00:00:00"});
    End();
    EXPECT_TRUE(window->layout().exportButton->isHidden());
    EXPECT_TRUE(window->layout().deepScanButton->isHidden());
    EXPECT_FALSE(window->layout().recoveryButton->isHidden());
    EXPECT_EQ(windows::RunSavePrompt(), windows::SavePromptAnswer::NothingToSave) << "a loaded result is saved already";
}

}  // namespace
