// The application delegate against the scriptable controller: the launch (the media notifier once,
// the update decision with the stamp written before the fetch, the main window once, a saved result
// handed to its import flow), the menu (titles, the statistics tick as stored, links per language),
// the quit guard (a running scan paused and resumed on "no", a paused one left paused, a recovery
// asked about, an unsaved result's save prompt, CloseApp otherwise), two disks arriving from a fake
// udev source, and the editing keys of a text field under the main menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "bridge/Device/USBNotifier.h"
#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "support/FakeBlockEventSource.h"
#include "support/FakeUIController.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/kit/Application.h"
#include "ui/kit/DescriptorWatcher.h"
#include "ui/kit/Menu.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/TextField.h"
#include "ui/kit/Window.h"
#include "ui/shell/KXAppDelegate.h"
#include "ui/shell/ShellSandbox.h"
#include "ui/shell/UsageStatistics.h"
#include "ui/windows/KXShowScanProgressWindowController.h"
#include "ui/windows/QuitGuard.h"
#include "uisupport/FakeServices.h"
#include "uisupport/UiTest.h"

namespace {

namespace defaults_key = brelvox::foundation::defaults_key;
using brelvox::foundation::NotificationCenter;
using shell::KXAppDelegate;
using Outlets = KXAppDelegate::Outlets;
using testsupport::FakeUIController;

// The one clock the delegate sees through options.now. The due-check test expects the stamp
// written before the fetch to be exactly this moment, in the same text form, and every other stamp
// is read relative to it.
const QDateTime kNow = QDateTime::fromString("2024-03-15 12:00:00", "yyyy-MM-dd HH:mm:ss");

// The main window's double: a plain kit window, and the import flow recorded.
class RootWindowDouble : public shell::IRootWindow {
public:
    // The log is borrowed. Shell declares rootLog before delegate, so the delegate and the window
    // it owns are destroyed while the log is still alive.
    explicit RootWindowDouble(std::vector<std::string>* log) : m_log(log) {}
    kit::Window* window() override { return &m_window; }
    // Records "show" before showing, so a test can check both that the main window opened exactly
    // once and that it opened before any import.
    void showWindow() override {
        m_log->push_back("show");
        m_window.show();
    }
    // Only records the path. The import flow's own work is not run, so the test sees the order of
    // requests and nothing else.
    void importSavedResult(const std::string& path) override { m_log->push_back("import " + path); }

private:
    std::vector<std::string>* m_log;
    // A plain 300 x 200 window, enough for visibility checks and for the quit tests that hide it.
    kit::Window m_window{kit::MakeSize(300, 200)};
};

// A delegate over the fake controller with a recorded main window, a statistics module without a
// library, a fixed clock and a recorded hard exit.
struct Shell {
    // The links go to the sandbox first. SetUp then fills the launch options from members that are
    // already constructed.
    explicit Shell(const shelltest::Links& links = {}) : sandbox(links) { SetUp(); }

    // Every option points at a member of this Shell, so the options must not outlive it. A test
    // may still change launch, as the udev test does with its controller, before calling make or
    // launched.
    void SetUp() {
        KXAppDelegate::Options options;
        options.controller = &controller;
        options.watcher = &watcher;
        // The factory counts its calls. Tests use the count to show that the main window is made
        // once, and not at all while an update check is pending.
        options.rootWindow = [this] {
            ++rootWindowsMade;
            return std::make_unique<RootWindowDouble>(&rootLog);
        };
        options.statistics = &statistics;
        options.now = [] { return kNow; };
        // Records the exit code instead of ending the process. The worker-left-running test can
        // then check for code 0 and go on.
        options.hardExit = [this](int code) { hardExits.push_back(code); };
        launch = std::move(options);
    }
    // Builds the delegate without launching it. Menu tests use this to read items and links
    // without the update check or the main window.
    KXAppDelegate& make() {
        delegate = std::make_unique<KXAppDelegate>(launch);
        return *delegate;
    }
    // The full start: construct, then applicationDidFinishLaunching, which is where the notifier,
    // the update decision and the main window happen.
    KXAppDelegate& launched() {
        make().applicationDidFinishLaunching();
        return *delegate;
    }
    // How often the fake controller recorded a call by this name, counted since its last
    // Calls().Clear().
    size_t calls(const std::string& name) { return controller.Calls().Calls(name).size(); }

    shelltest::ShellSandbox sandbox;
    FakeUIController controller;
    kit::QtDescriptorWatcher watcher;
    testsupport::TempDir noLibrary;
    // Declared after sandbox and noLibrary, so both are already initialised when statistics takes
    // the defaults and the empty directory as its library path.
    shell::UsageStatistics statistics{sandbox.defaults, noLibrary.str()};
    // The launch tests expect this fetcher to see no request when no check is due. The due-check
    // test makes its own StampAtFetch and expects that one to see the single request.
    uitest::RecordingFetcher fetcher;
    uitest::RecordingUrlOpener opener;
    std::vector<std::string> rootLog;
    int rootWindowsMade = 0;
    std::vector<int> hardExits;
    KXAppDelegate::Options launch;
    // Declared last, so it is destroyed first, before the controller, watcher and statistics it
    // was given.
    std::unique_ptr<KXAppDelegate> delegate;
};

TEST(AppDelegate, TheLaunchStartsTheMediaNotifierOnceAndOpensTheMainWindowOnceWhenNoCheckIsDue) {
    Shell shell;
    // A stamp five days before the fixed now: no check is due. So nothing is written, nothing is
    // fetched, and the main window opens at once.
    shell.controller.SetUpdateStamp("2024-03-10 00:00:00");
    KXAppDelegate& delegate = shell.launched();
    EXPECT_EQ(shell.calls("USBNotifier_init"), 1u);
    EXPECT_EQ(shell.calls("writeUpDataTimeStr"), 0u);
    EXPECT_TRUE(shell.fetcher.requests().empty());
    EXPECT_EQ(shell.rootLog, std::vector<std::string>{"show"});
    ASSERT_NE(delegate.rootWindowCon(), nullptr);
    EXPECT_TRUE(delegate.rootWindowCon()->window()->isVisible());
    // Later requests (the update window's close) find it open.
    delegate.runRootWindow();
    EXPECT_EQ(shell.rootWindowsMade, 1);
    EXPECT_EQ(kit::Application::shared().mainMenu(), delegate.mainMenu());
    // Destroying the delegate must undo the launch: the notifier is deallocated exactly once and
    // the application's main menu is cleared.
    shell.delegate.reset();
    EXPECT_EQ(shell.calls("USBNotifier_dealloc"), 1u);
    EXPECT_EQ(kit::Application::shared().mainMenu(), nullptr);
}

TEST(AppDelegate, ASavedResultNamedAtStartGoesToTheMainWindowsImportFlow) {
    Shell shell;
    shell.controller.SetUpdateStamp("2024-03-10 00:00:00");
    // A saved result path stored in the defaults. The launch shows the main window first and only
    // then hands the path to its import flow.
    shell.sandbox.defaults.SetString(defaults_key::kRsfPath, "/home/u/disk.Brelvox");
    shell.launched();
    EXPECT_EQ(shell.rootLog, (std::vector<std::string>{"show", "import /home/u/disk.Brelvox"}));
}

// A fetcher that notes the stored stamp when a request starts.
class StampAtFetch : public uitest::RecordingFetcher {
public:
    explicit StampAtFetch(FakeUIController& controller) : m_controller(controller) {}
    std::vector<std::optional<std::string>> stamps;

protected:
    // Reads the stored stamp at the moment the request starts, then defers to RecordingFetcher.
    // This makes the order "stamp written, then fetch" observable.
    Cancel start(const std::string& url, Deliver deliver) override {
        stamps.push_back(m_controller.getUpDataTimeStr());
        return RecordingFetcher::start(url, std::move(deliver));
    }

private:
    FakeUIController& m_controller;
};

TEST(AppDelegate, ADueCheckWritesTheStampBeforeTheFetchAndOpensTheMainWindowWhenItEnds) {
    struct Case {
        const char* name;
        std::optional<std::string> stamp;
        bool network;       // what isCanBeUseNetWork answers
        std::string body;   // the answer ("" : none, the time-out)
        bool updateWindow;  // the start-up update window shows
    };
    // The case names call the first answer newer and the second equal. Only the newer answer with
    // network leads to the update window.
    const std::string newer =
        "<plist><dict><key>VersionCheck</key><integer>2</integer><key>Version</key><string>1.1</string></dict></plist>";
    const std::string equal = "<plist><dict><key>VersionCheck</key><integer>1</integer></dict></plist>";
    // Due cases: no stamp, a stamp seven days before now, and one fourteen days before now. The
    // first test's five-day stamp was not due. Each case here must fetch exactly once.
    const Case cases[] = {
        {"first run, equal", std::nullopt, false, equal, false},
        {"7 days, no answer", "2024-03-08 12:00:00", false, "", false},
        {"newer but no network", "2024-03-01 00:00:00", false, newer, false},
        {"newer with network", "2024-03-01 00:00:00", true, newer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An English version-list address. Without one, Check for Updates is disabled, as a later
        // test shows.
        Shell shell({{"en", {{"IniURL", "https://updates.invalid/versions.plist"}}}});
        // A manual clock, so the empty-body case can pass the fetch time-out without waiting.
        kit::ScopedManualClock clock;
        StampAtFetch fetcher(shell.controller);
        shell.controller.SetUpdateStamp(c.stamp);
        shell.controller.SetNetworkAnswer(c.network);
        KXAppDelegate& delegate = shell.launched();

        ASSERT_EQ(fetcher.stamps.size(), 1u);
        // The stamp is already the fixed now when the fetch starts, even on a first run that had
        // no stamp before.
        EXPECT_EQ(fetcher.stamps[0], std::optional<std::string>("2024-03-15 12:00:00"));
        // The main window waits for the check, which never holds the main thread.
        EXPECT_EQ(shell.rootWindowsMade, 0);
        bool updateShown = false;
        // The start-up update window runs modal; the test closes it from inside its run.
        QTimer watch;
        // Fires on each pass of the loop and does nothing until a modal window is up. It then
        // records whether that window is the update window, checks that the main window has not
        // been made yet, and closes the update window from inside its modal run.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!kit::Application::shared().modalWindow()) return;
            watch.stop();
            ASSERT_NE(delegate.checkUpdateWindow(), nullptr);
            updateShown = kit::Application::shared().modalWindow() == delegate.checkUpdateWindow()->window();
            EXPECT_EQ(delegate.checkUpdateWindow()->delegate(), &delegate);
            EXPECT_EQ(shell.rootWindowsMade, 0);
            delegate.checkUpdateWindow()->closeWindow();
        });
        watch.start(0);
        // No body stands for no answer. Advancing by the time-out makes the check end as if the
        // request had timed out.
        if (c.body.empty()) {
            clock.advance(shell::kVersionListTimeoutSeconds);
        } else {
            fetcher.answerBody(0, c.body);
        }
        uitest::ProcessEvents();
        // The update window shows only for the newer answer with network. In every case the main
        // window is made once, after the check ends.
        EXPECT_EQ(updateShown, c.updateWindow);
        EXPECT_EQ(shell.rootWindowsMade, 1);
        // The network is asked about only when the answer is newer. An equal answer or a time-out
        // never queries it.
        EXPECT_EQ(shell.calls("isCanBeUseNetWork"), c.body == newer ? 1u : 0u);
    }
}

TEST(AppDelegate, TheFirstRunStoresNoStatisticsAndTheMenuTickShowsWhatIsStored) {
    struct Case {
        const char* name;
        std::optional<bool> stored;
        std::optional<std::string> stamp;
        bool after;  // "Participate" after the launch
        int tick;
    };
    // A blank stamp of one space counts as a first run, like a missing one. Only a stored YES
    // survives a first run.
    const Case cases[] = {
        {"first run", std::nullopt, std::nullopt, false, 0},
        {"first run with a blank stamp", std::nullopt, " ", false, 0},
        {"the user's YES is kept", true, std::nullopt, true, 1},
        {"later run, NO", false, "2024-03-14 00:00:00", false, 0},
        {"later run, YES", true, "2024-03-14 00:00:00", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        if (c.stored) shell.sandbox.defaults.SetBool(defaults_key::kParticipate, *c.stored);
        shell.controller.SetUpdateStamp(c.stamp);
        KXAppDelegate& delegate = shell.launched();
        // Read with a default of true, so an expected false means a false value is stored and not
        // merely that the key is absent.
        EXPECT_EQ(shell.sandbox.defaults.GetBool(defaults_key::kParticipate, true), c.after);
        EXPECT_EQ(delegate.item(Outlets::kParticipate)->state(), c.tick);
        // The item's state and its checked flag must agree: state 1 with checked, and 0 with
        // unchecked.
        EXPECT_TRUE(delegate.item(Outlets::kParticipate)->isChecked() == (c.tick == 1));
    }
    // Choosing the item stores the flipped value and shows it.
    Shell shell;
    // A fresh first run ends with the value off, so the first trigger stores true and ticks the
    // item, and the second stores false and clears the tick.
    KXAppDelegate& delegate = shell.launched();
    kit::MenuItem* participate = delegate.item(Outlets::kParticipate);
    participate->trigger();
    EXPECT_TRUE(shell.sandbox.defaults.GetBool(defaults_key::kParticipate));
    EXPECT_EQ(participate->state(), 1);
    participate->trigger();
    EXPECT_FALSE(shell.sandbox.defaults.GetBool(defaults_key::kParticipate, true));
    EXPECT_EQ(participate->state(), 0);
}

TEST(AppDelegate, TheMenuHasItsTitlesAndKeysAndItsLinksFollowTheLanguage) {
    // German has its own help address, an empty support address and no Translate entry. This
    // exercises the own, empty and missing cases of the English fallback.
    Shell shell({{"en",
                  {{"OnlineHelp", "https://help.invalid/en"},
                   {"SupportTeam", "https://support.invalid/en"},
                   {"Translate", "https://translate.invalid/"}}},
                 {"de", {{"OnlineHelp", "https://help.invalid/de"}, {"SupportTeam", ""}}}});
    // Only constructed. Titles, key equivalents and link actions do not need the launch.
    KXAppDelegate& delegate = shell.make();
    struct Title {
        const char* outlet;
        const char* text;
    };
    const Title titles[] = {{Outlets::kAbout, "About Brelvox"},
                            {Outlets::kCheckUpdate, "Check for Updates…"},
                            {Outlets::kParticipate, "Send Anonymous Usage Statistics"},
                            {Outlets::kExit, "Quit"},
                            {Outlets::kMinimize, "Minimize"},
                            {Outlets::kMaximize, "Zoom"},
                            {Outlets::kOnlineHelp, "Online Help"},
                            {Outlets::kSupportCenter, "Support Center"},
                            {Outlets::kWindow, "Window"},
                            {Outlets::kHelp, "Help"}};
    for (const Title& t : titles) {
        ASSERT_NE(delegate.item(t.outlet), nullptr) << t.outlet;
        EXPECT_EQ(delegate.item(t.outlet)->text(), QString::fromUtf8(t.text)) << t.outlet;
    }
    // No item is registered under this name, so the lookup gives null.
    EXPECT_EQ(delegate.item("hideSelf"), nullptr);
    EXPECT_EQ(delegate.item(Outlets::kExit)->keyEquivalent(), "q");

    delegate.onlineHelp();
    delegate.supportCenterAction();
    delegate.helpTranslate();
    // The contact action opens the online-help address; it is the fourth address in the expected
    // list.
    delegate.contactUSAction();
    // The language is changed after construction. The expected German help address shows the links
    // are looked up again on each action.
    shell.sandbox.defaults.SetStringArray(defaults_key::kAppleLanguages, {"de"});
    delegate.onlineHelp();           // German's own
    delegate.supportCenterAction();  // empty in German: English's
    delegate.helpTranslate();        // missing in German: English's
    EXPECT_EQ(shell.opener.opened, (std::vector<std::string>{"https://help.invalid/en", "https://support.invalid/en",
                                                             "https://translate.invalid/", "https://help.invalid/en",
                                                             "https://help.invalid/de", "https://support.invalid/en",
                                                             "https://translate.invalid/"}));
}

TEST(AppDelegate, ALinkMissingForTheLanguageAndForEnglishOpensNothing) {
    Shell shell;
    KXAppDelegate& delegate = shell.make();
    // Neither the direct action nor the item's trigger opens anything when neither the language
    // nor English has an address.
    delegate.onlineHelp();
    delegate.item(Outlets::kSupportCenter)->trigger();
    EXPECT_TRUE(shell.opener.opened.empty());
}

// A help item whose page has no address would do nothing, and Check for Updates without the version
// list's address could only say the network cannot be reached: they are disabled (their key equivalents
// and the menu both pass them by), and enabled where the language or English gives an address.
TEST(AppDelegate, HelpItemsAndTheUpdateCheckWithoutAnAddressAreDisabled) {
    struct Case {
        const char* name;
        shelltest::Links links;
        const char* language;
        bool onlineHelp, supportCenter, contact, translate, checkUpdate;
    };
    // An empty address counts as none. German-only links help a German reader, but not a Japanese
    // one, whose fallback is English. The contact item follows the online-help address.
    const Case cases[] = {
        {"no address anywhere (as shipped)", {}, "en", false, false, false, false, false},
        {"English addresses",
         {{"en", {{"OnlineHelp", "https://help.invalid/en"}, {"Translate", "https://t.invalid/"}, {"IniURL", "https://v.invalid/list"}}}},
         "en", true, false, true, true, true},
        {"an empty English address", {{"en", {{"SupportTeam", ""}, {"IniURL", ""}}}}, "en", false, false, false, false, false},
        {"German only, read in German",
         {{"de", {{"SupportTeam", "https://support.invalid/de"}, {"IniURL", "https://v.invalid/de"}}}},
         "de", false, true, false, false, true},
        {"German only, read in Japanese",
         {{"de", {{"SupportTeam", "https://support.invalid/de"}, {"IniURL", "https://v.invalid/de"}}}},
         "ja", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell(c.links);
        // Set before make, so the items' enabled state reflects this language.
        shell.sandbox.defaults.SetStringArray(defaults_key::kAppleLanguages, {c.language});
        KXAppDelegate& delegate = shell.make();
        EXPECT_EQ(delegate.item(Outlets::kOnlineHelp)->isEnabled(), c.onlineHelp);
        EXPECT_EQ(delegate.item(Outlets::kSupportCenter)->isEnabled(), c.supportCenter);
        EXPECT_EQ(delegate.item(Outlets::kContact)->isEnabled(), c.contact);
        EXPECT_EQ(delegate.item(Outlets::kTranslate)->isEnabled(), c.translate);
        EXPECT_EQ(delegate.item(Outlets::kCheckUpdate)->isEnabled(), c.checkUpdate);
        // The other items stay as they were.
        for (const char* outlet : {Outlets::kAbout, Outlets::kParticipate, Outlets::kExit, Outlets::kMinimize,
                                   Outlets::kMaximize, Outlets::kHelp})
            EXPECT_TRUE(delegate.item(outlet)->isEnabled()) << outlet;
    }
}

// Answers the quit alert and notes what the user saw at that moment.
struct QuitResponder : uitest::ScriptedResponder {
    explicit QuitResponder(FakeUIController& controller) : controller(controller) {}
    // Snapshots what the user faces while the alert is up: whether the running operation is
    // paused, the modal depth, the buttons, the informative text and whether there is an icon. It
    // then lets ScriptedResponder give the next scripted answer.
    int answerAlert(const kit::Alert& alert) override {
        // Reads the scan's pause if a scan runs, otherwise the recovery's, so one flag covers both
        // kinds of operation.
        pausedWhileAsking.push_back(controller.IsScanRunning() ? controller.IsPause() : controller.IsRecoveryPaused());
        modalDepth.push_back(kit::Application::shared().modalDepth());
        defaults.push_back(alert.defaultButton());
        alternates.push_back(alert.alternateButton());
        informative.push_back(alert.informativeText());
        icons.push_back(!alert.icon().isNull());
        return uitest::ScriptedResponder::answerAlert(alert);
    }
    FakeUIController& controller;
    std::vector<bool> pausedWhileAsking;
    std::vector<size_t> modalDepth;
    std::vector<QString> defaults;
    std::vector<QString> alternates;
    std::vector<QString> informative;
    std::vector<bool> icons;
};

// Quitting asks while a scan or a recovery runs, pausing it meanwhile; "Continue" gives the user back
// the state they had. Stopping a scan to quit keeps what it found: the program waits for the scan to
// end, then offers to save the result as after a finished scan, and quits unless that is cancelled.
// Stopping a recovery to quit waits for it to end likewise and offers to save the scan's result.
TEST(AppDelegate, TheQuitGuardAsksForARunningOperationAndGivesTheUserBackTheirOwnState) {
    using Reply = KXAppDelegate::TerminateReply;
    enum class Pending { Nothing, Scan, Recovery };
    struct Case {
        const char* name;
        Pending pending;
        bool pausedByUser;
        std::optional<int> alertAnswer;  // none: no alert expected
        windows::SavePromptAnswer prompt;  // what the save prompt answers (when it runs)
        bool promptRuns;
        Reply reply;
        bool pausedAfter;
        bool quits;
    };
    using windows::SavePromptAnswer;
    // Answer 0 is Continue and gives Cancel. Answer 1 is Stop and Quit and gives Later. With
    // nothing pending there is no alert: the save prompt alone decides between Now and Cancel.
    const Case cases[] = {
        {"running scan, continue", Pending::Scan, false, 0, SavePromptAnswer::Quit, false, Reply::Cancel, false, false},
        {"running scan, stopped, saved", Pending::Scan, false, 1, SavePromptAnswer::Quit, true, Reply::Later, false,
         true},
        {"running scan, stopped, nothing to save", Pending::Scan, false, 1, SavePromptAnswer::NothingToSave, true,
         Reply::Later, false, true},
        {"running scan, stopped, the save cancelled", Pending::Scan, false, 1, SavePromptAnswer::Cancel, true,
         Reply::Later, false, false},
        {"paused scan, continue", Pending::Scan, true, 0, SavePromptAnswer::Quit, false, Reply::Cancel, true, false},
        {"paused scan, stopped, saved", Pending::Scan, true, 1, SavePromptAnswer::Quit, true, Reply::Later, false,
         true},
        {"running recovery, continue", Pending::Recovery, false, 0, SavePromptAnswer::Quit, false, Reply::Cancel, false,
         false},
        {"running recovery, stopped, saved", Pending::Recovery, false, 1, SavePromptAnswer::Quit, true, Reply::Later,
         false, true},
        {"running recovery, stopped, the save cancelled", Pending::Recovery, false, 1, SavePromptAnswer::Cancel, true,
         Reply::Later, false, false},
        {"paused recovery, stopped, nothing to save", Pending::Recovery, true, 1, SavePromptAnswer::NothingToSave,
         true, Reply::Later, false, true},
        {"paused recovery, continue", Pending::Recovery, true, 0, SavePromptAnswer::Quit, false, Reply::Cancel, true,
         false},
        {"nothing to save", Pending::Nothing, false, std::nullopt, SavePromptAnswer::NothingToSave, true, Reply::Now,
         false, true},
        {"unsaved result, saved", Pending::Nothing, false, std::nullopt, SavePromptAnswer::Quit, true, Reply::Now,
         false, true},
        {"unsaved result, cancelled", Pending::Nothing, false, std::nullopt, SavePromptAnswer::Cancel, true,
         Reply::Cancel, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the Shell, so it outlives the delegate. The stop is polled on this clock
        // and only moves when the test advances it.
        kit::ScopedManualClock clock;
        Shell shell;
        shell.controller.SetUpdateStamp("2024-03-14 00:00:00");
        KXAppDelegate& delegate = shell.launched();
        // SetScanState takes running and then paused. pausedByUser stands for a pause the user
        // made before quitting.
        if (c.pending == Pending::Scan) shell.controller.SetScanState(true, c.pausedByUser);
        if (c.pending == Pending::Recovery) {
            FakeUIController::RecoveryState recovery;
            recovery.running = true;
            recovery.paused = c.pausedByUser;
            shell.controller.SetRecoveryState(recovery);
        }
        int prompts = 0;
        // Starts true so that recovery cases, where no scan runs, pass the check at the end.
        // recoveryEndedAtPrompt starts false and is checked against whether the prompt ran.
        bool scanEndedAtPrompt = true;
        bool recoveryEndedAtPrompt = false;
        windows::SetSavePromptHook([&] {
            ++prompts;
            scanEndedAtPrompt = !shell.controller.IsScanRunning();
            recoveryEndedAtPrompt = !shell.controller.IsRecoveryRunning();
            return c.prompt;
        });
        QuitResponder responder(shell.controller);
        if (c.alertAnswer) responder.alertAnswers.push_back(*c.alertAnswer);
        // Clears the launch's calls, so StopScan, CloseApp and the pause toggles below count only
        // what quitting did.
        shell.controller.Calls().Clear();

        EXPECT_EQ(delegate.applicationShouldTerminate(), c.reply);
        if (c.reply == Reply::Later) {
            // Stopped (a scan with its result built); nothing more happens while it is ending, and
            // quitting again meanwhile asks nothing.
            const bool scan = c.pending == Pending::Scan;
            EXPECT_EQ(shell.calls("StopScan(0)"), scan ? 1u : 0u);
            // The name is spelled as the fake controller records it.
            EXPECT_EQ(shell.calls("StopRecvoery"), scan ? 0u : 1u);
            EXPECT_TRUE(delegate.isStoppingScanToQuit());
            EXPECT_TRUE(windows::IsStoppingToQuit());
            // Quitting again while the stop is under way returns Later again and asks nothing. The
            // alert count stays at one.
            EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::Later);
            // Two seconds pass with the operation still running: no prompt yet and no termination,
            // because the guard waits for the operation to end.
            clock.advance(2);
            EXPECT_EQ(prompts, 0);
            EXPECT_FALSE(delegate.hasTerminated());
            if (scan) {
                shell.controller.SetScanState(false, false);
            } else {
                shell.controller.SetRecoveryState(FakeUIController::RecoveryState{});
            }
            // One poll period after the operation ends, the guard sees it has stopped. The save
            // prompt then runs with the scan or recovery already ended.
            clock.advance(KXAppDelegate::kStopPollSeconds);
            EXPECT_FALSE(delegate.isStoppingScanToQuit());
            EXPECT_TRUE(scanEndedAtPrompt);
            EXPECT_EQ(recoveryEndedAtPrompt, prompts == 1);
            if (!c.quits) EXPECT_FALSE(windows::IsStoppingToQuit()) << "the program goes on as before";
        } else {
            EXPECT_EQ(shell.calls("StopScan(0)"), 0u);
            EXPECT_EQ(shell.calls("StopRecvoery"), 0u);
        }
        // Cleared before the case ends, because the hook captures this case's locals.
        windows::SetSavePromptHook({});

        if (c.alertAnswer) {
            ASSERT_EQ(responder.alertsAsked.size(), 1u);
            const bool scan = c.pending == Pending::Scan;
            EXPECT_EQ(responder.alertsAsked[0], scan ? "Stop the scan and quit?" : "Stop the recovery and quit?");
            // The question says that the program will quit, and that the result can be saved first.
            EXPECT_TRUE(responder.informative[0].contains("quit")) << responder.informative[0].toStdString();
            EXPECT_TRUE(responder.informative[0].contains("save")) << responder.informative[0].toStdString();
            // True even for a scan the user had not paused: the guard pauses it while the question
            // is open.
            EXPECT_TRUE(responder.pausedWhileAsking[0]);
            // Application-modal: a level of the modal stack while it asks.
            EXPECT_EQ(responder.modalDepth[0], 1u);
            EXPECT_EQ(responder.defaults[0], "Stop and Quit");
            EXPECT_EQ(responder.alternates[0], "Continue");
            EXPECT_TRUE(responder.icons[0]);
        } else {
            EXPECT_TRUE(responder.alertsAsked.empty());
        }
        EXPECT_EQ(prompts, c.promptRuns ? 1 : 0);
        EXPECT_EQ(shell.calls("CloseApp"), c.quits ? 1u : 0u);
        EXPECT_EQ(delegate.hasTerminated(), c.quits);
        if (c.pending == Pending::Scan) {
            // Continue restores the user's own state. A running operation is resumed and a paused
            // one stays paused. A stop leaves nothing paused.
            EXPECT_EQ(shell.controller.IsPause(), c.pausedAfter);
        }
        if (c.pending == Pending::Recovery) {
            EXPECT_EQ(shell.controller.IsRecoveryPaused(), c.pausedAfter);
        }
        // A paused operation is never toggled by the guard.
        if (c.pausedByUser) {
            EXPECT_EQ(shell.calls("PauseOrResumeScan") + shell.calls("PauseOrResumeRecovery"), 0u);
        }
        // A cancelled save keeps the program, which quits through the guard again later.
        if (c.reply == Reply::Later && !c.quits) {
            windows::SetSavePromptHook([&] {
                ++prompts;
                return c.prompt;
            });
            // Nothing runs any more, so this quit goes straight to the save prompt. A second
            // cancel gives Cancel without an alert, which makes two prompts in all.
            EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::Cancel);
            windows::SetSavePromptHook({});
            EXPECT_EQ(prompts, 2);
            EXPECT_TRUE(responder.alertsAsked.size() == 1u) << "no scan or recovery to ask about any more";
        }
    }
}

// Ctrl+Q while the recovery's progress window runs modally: the quit guard asks whether to stop the
// recovery (before, the modal run swallowed the key and nothing happened); Continue leaves it running.
TEST(AppDelegate, CtrlQDuringARecoveryAsksWhetherToStopIt) {
    Shell shell;
    shell.controller.SetUpdateStamp("2024-03-14 00:00:00");
    shell.launched();
    FakeUIController::RecoveryState recovery;
    recovery.running = true;
    shell.controller.SetRecoveryState(recovery);
    QuitResponder responder(shell.controller);
    responder.alertAnswers.push_back(0);
    // Registers the window's layout before the controller below is constructed.
    windows::KXShowScanProgressWindowController::RegisterNib();
    windows::KXShowScanProgressWindowController progress;
    // Runs inside the modal run that runModal starts: it shows the window, sends Ctrl+Q to the
    // focused widget, then ends the modal run so runModal returns.
    QTimer::singleShot(0, [&] {
        uitest::ShowAndActivate(progress.window());
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : progress.window(), Qt::Key_Q, Qt::ControlModifier);
        kit::Application::shared().stopModalForWidget(progress.window(), kit::kModalResponseStop);
    });
    progress.runModal();
    ASSERT_EQ(responder.alertsAsked.size(), 1u);
    EXPECT_EQ(responder.alertsAsked[0], "Stop the recovery and quit?");
    // Two levels: the progress window's modal run and the alert over it.
    EXPECT_EQ(responder.modalDepth[0], 2u) << "over the progress window";
    EXPECT_EQ(shell.calls("CloseApp"), 0u);
    // The guard paused the recovery while asking; Continue resumes it.
    EXPECT_FALSE(shell.controller.IsRecoveryPaused()) << "Continue: running again";
}

// A scan that does not give way within the patience: the program quits all the same (CloseApp ends
// a worker that is still running), without a save prompt for a result it could not have saved.
TEST(AppDelegate, AScanThatDoesNotStopStillLetsTheProgramQuit) {
    kit::ScopedManualClock clock;
    Shell shell;
    shell.controller.SetUpdateStamp("2024-03-14 00:00:00");
    KXAppDelegate& delegate = shell.launched();
    shell.controller.SetScanState(true, false);
    int prompts = 0;
    windows::SetSavePromptHook([&] {
        ++prompts;
        return windows::SavePromptAnswer::Quit;
    });
    QuitResponder responder(shell.controller);
    responder.alertAnswers.push_back(1);
    EXPECT_EQ(delegate.applicationShouldTerminate(), KXAppDelegate::TerminateReply::Later);
    // One second short of the patience, the program is still waiting.
    clock.advance(KXAppDelegate::kStopPatienceSeconds - 1);
    EXPECT_FALSE(delegate.hasTerminated());
    // Two more seconds pass the patience. The program quits through CloseApp without a prompt,
    // even though the scan never reported its end.
    clock.advance(2);
    windows::SetSavePromptHook({});
    EXPECT_TRUE(delegate.hasTerminated());
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(shell.calls("CloseApp"), 1u);
}

TEST(AppDelegate, QuittingEndsOnceThroughCloseAppAndAWorkerLeftRunningEndsTheProcessAtOnce) {
    Shell shell;
    shell.controller.SetUpdateStamp("2024-03-14 00:00:00");
    KXAppDelegate& delegate = shell.launched();
    kit::Window* main = delegate.rootWindowCon()->window();
    ASSERT_TRUE(main->isVisible());
    // CloseApp answers false. The expected hard exit with code 0 shows this is taken as a worker
    // left running.
    shell.controller.SetCloseAnswer(false);
    // The main window's close reaches the delegate as "appWillTerminate".
    NotificationCenter::Default().Post(ui_notification::kAppWillTerminate);
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(shell.calls("CloseApp"), 1u);
    EXPECT_EQ(shell.hardExits, std::vector<int>{0});
    // A second notification and a later terminate request do not call CloseApp again; the request
    // answers Now.
    NotificationCenter::Default().Post(ui_notification::kAppWillTerminate);
    EXPECT_EQ(delegate.applicationShouldTerminate(), KXAppDelegate::TerminateReply::Now);
    EXPECT_EQ(shell.calls("CloseApp"), 1u);
}

TEST(AppDelegate, TheQuitItemRunsTheGuard) {
    Shell shell;
    shell.controller.SetUpdateStamp("2024-03-14 00:00:00");
    KXAppDelegate& delegate = shell.launched();
    shell.controller.SetScanState(true, false);
    QuitResponder responder(shell.controller);
    responder.alertAnswers.push_back(0);
    // The Quit item goes through the same guard: one alert, and Continue leaves the scan running
    // and unpaused.
    delegate.item(Outlets::kExit)->trigger();
    EXPECT_EQ(responder.alertsAsked.size(), 1u);
    EXPECT_EQ(shell.calls("CloseApp"), 0u);
    EXPECT_FALSE(shell.controller.IsPause());
}

// The fake controller starts the real media notifier over a fake udev source.
class UdevController : public FakeUIController {
public:
    bool USBNotifier_init(brelvox::foundation::IDescriptorWatcher& watcher) override {
        // Records the call as the base does, then gives the real notifier a fake block-event
        // source. The notifier takes ownership and events keeps a raw pointer for pushing events.
        FakeUIController::USBNotifier_init(watcher);
        auto source = std::make_unique<testsupport::FakeBlockEventSource>();
        events = source.get();
        return ::USBNotifier_init(watcher, std::move(source), &NotificationCenter::Default());
    }
    void USBNotifier_dealloc() override {
        FakeUIController::USBNotifier_dealloc();
        ::USBNotifier_dealloc();
        events = nullptr;
    }
    testsupport::FakeBlockEventSource* events = nullptr;
};

TEST(AppDelegate, TwoDisksArrivingOneAfterTheOtherGiveTwoPostsOfOneRecordEach) {
    Shell shell;
    // Declared after shell, so it is destroyed before the shell's delegate. That is why the
    // delegate is reset explicitly at the end, while this controller still exists.
    UdevController udev;
    udev.SetUpdateStamp("2024-03-14 00:00:00");
    shell.launch.controller = &udev;
    shell.launched();
    ASSERT_NE(udev.events, nullptr);
    std::vector<usb_notifier::AttachRecords> posts;
    // Keyed by the vector's address and removed before the vector goes, so no post reaches a
    // destroyed vector.
    NotificationCenter::Default().AddObserver(
        &posts, ui_notification::kRefreshAttachDevice, nullptr, [&](const brelvox::foundation::Notification& n) {
            posts.push_back(std::any_cast<usb_notifier::AttachRecords>(n.userInfo));
        });
    // Turns the loop up to 2000 times for at most 5 ms each, so the wait lasts about ten seconds
    // at most before it fails.
    const auto turnUntil = [&](size_t count) {
        for (int i = 0; i < 2000 && posts.size() < count; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return posts.size() == count;
    };
    // 8ull << 30 is 8 GiB. Device name sdc is expected back as the path /dev/sdc.
    udev.events->Push(testsupport::FakeBlockEventSource::Disk("add", "sdc", 8ull << 30, "Stick One"));
    ASSERT_TRUE(turnUntil(1));
    udev.events->Push(testsupport::FakeBlockEventSource::Disk("add", "sdd", 16ull << 30, "Stick Two"));
    ASSERT_TRUE(turnUntil(2));
    NotificationCenter::Default().RemoveObserver(&posts);
    // Each arrival posts only its own disk. The second post does not carry the first disk again.
    ASSERT_EQ(posts[0].size(), 1u);
    ASSERT_EQ(posts[1].size(), 1u);
    EXPECT_EQ(posts[0][0].VolumePath, "/dev/sdc");
    EXPECT_EQ(posts[0][0].VolumeSize, std::int64_t(8ull << 30));
    EXPECT_TRUE(posts[0][0].isDisk);
    EXPECT_EQ(posts[1][0].VolumePath, "/dev/sdd");
    // The delegate's teardown deallocates the notifier through this controller, which clears
    // events.
    shell.delegate.reset();
    EXPECT_EQ(udev.events, nullptr);
}

TEST(AppDelegate, ATextFieldCopiesPastesUndoesAndRedoesWithControlUnderTheMainMenu) {
    Shell shell;
    shell.controller.SetUpdateStamp("2024-03-14 00:00:00");
    shell.launched();
    kit::Window window(kit::MakeSize(300, 100));
    auto* field = new kit::TextField(kit::MakeRect(10, 40, 280, 24));
    window.contentView()->addSubview(field);
    ASSERT_TRUE(uitest::ShowAndActivate(&window));
    field->setFocus();
    // Cleared so the copy check cannot pass on an earlier clipboard value.
    QApplication::clipboard()->clear();
    QTest::keyClicks(field, "abc");
    field->selectAll();
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "abc");
    // End removes the selection, so the paste appends instead of replacing the text.
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->stringValue(), "abcabc");
    // Undo removes the whole paste, and Control-Shift-Z redoes it.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->stringValue(), "abc");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field->stringValue(), "abcabc");
    // A plain Shift-Z types a capital Z.
    QTest::keyClick(field, 'Z', Qt::ShiftModifier);
    EXPECT_EQ(field->stringValue(), "abcabcZ");
    // The main menu's own key still works from the field.
    shell.controller.SetScanState(true, false);
    QuitResponder responder(shell.controller);
    responder.alertAnswers.push_back(0);
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(responder.alertsAsked.size(), 1u);
}

TEST(AppDelegate, EachAboutActionMakesANewWindowGoneOnceClosed) {
    // A delegate that is never launched, with only a controller, is enough to run the about
    // action.
    shelltest::ShellSandbox sandbox;
    testsupport::FakeUIController controller;
    shell::KXAppDelegate::Options options;
    options.controller = &controller;
    shell::KXAppDelegate delegate(options);
    std::vector<QPointer<QWidget>> windows;
    for (int run = 0; run < 2; ++run) {
        // Runs inside aboutAction's modal run. It takes the modal window, tracks it with a guarded
        // pointer, and clicks its close button so the run returns.
        QTimer::singleShot(0, [&] {
            auto* shown = dynamic_cast<TCImageWindow*>(kit::Application::shared().modalWindow());
            ASSERT_NE(shown, nullptr);
            windows.emplace_back(shown);
            shown->standardWindowButton(TCImageWindow::kCloseButton)->click();
        });
        delegate.aboutAction();
    }
    ASSERT_EQ(windows.size(), 2u);
    // Both runs made their own window, and each was deleted once closed, so both guarded pointers
    // are null.
    EXPECT_TRUE(windows[0].isNull());
    EXPECT_TRUE(windows[1].isNull());
}

}  // namespace
