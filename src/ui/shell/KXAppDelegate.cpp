/*
 * Runs the program's launch and quit sequence and owns the main menu. The constructor registers
 * the window nibs and builds the menu, and applicationDidFinishLaunching installs it. Launch then
 * starts the notifier and the second-start listener and ends in decideUpdateCheck. That step opens
 * the main window through runRootWindow, either at once, after the version fetch, or when the
 * start-up update window closes. Quitting goes from applicationShouldTerminate, through an
 * optional stop-and-poll step, to finishQuitAfterStop and applicationWillTerminate. m_terminated
 * makes each step a no-op once the program is ending, and m_alive lets late asynchronous callbacks
 * detect that the delegate is gone.
 */
#include "ui/shell/KXAppDelegate.h"

#include <unistd.h>
#include <QApplication>
#include <QProxyStyle>

#include "bridge/UIController/IUIController.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/CatchExeception.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/kit/Application.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Menu.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/UrlOpener.h"
#include "ui/kit/Window.h"
#include "ui/shell/ProcessStart.h"
#include "ui/shell/SecondStart.h"
#include "ui/shell/UpdateCheck.h"
#include "ui/shell/UsageStatistics.h"
#include "ui/windows/KXAboutWindowController.h"
#include "ui/windows/KXLinkUrl.h"
#include "ui/windows/QuitGuard.h"
#include "ui/windows/Settings.h"

namespace shell {

namespace {

namespace defaults_key = brelvox::foundation::defaults_key;
using brelvox::foundation::NotificationCenter;

// The keys of the help pages' addresses (KXLinkUrl).
constexpr const char* kOnlineHelpLink = "OnlineHelp";
constexpr const char* kSupportLink = "SupportTeam";
constexpr const char* kTranslateLink = "Translate";

// Tool tips show at once.
class ImmediateToolTipStyle : public QProxyStyle {
public:
    // Only the tool tip wake-up delay is overridden, to zero; every other hint comes from the base
    // style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

void ShowToolTipsAtOnce() {
    // The style is not replaced again when it is already installed; QApplication takes ownership
    // of the one it is given.
    if (dynamic_cast<ImmediateToolTipStyle*>(QApplication::style())) return;
    QApplication::setStyle(new ImmediateToolTipStyle);
}

void Activate(kit::Window* window) {
    if (!window) return;
    window->raise();
    window->activateWindow();
}

// This is null when no window is active or the active one is not a kit::Window, so Minimize and
// Maximize then do nothing.
kit::Window* ActiveKitWindow() {
    return dynamic_cast<kit::Window*>(QApplication::activeWindow());
}

}  // namespace

// m_controller binds to *m_options.controller after the move. This works because m_options is
// declared before m_controller, and a null controller is not allowed here. The menu is built now
// but installed only at launch.
KXAppDelegate::KXAppDelegate(Options options) : m_options(std::move(options)), m_controller(*m_options.controller) {
    KXCheckUpdateWindowController::RegisterNib();
    windows::KXAboutWindowController::RegisterNib();
    awakeFromNib();
}

// The timer is invalidated and the global stopping flag cleared, so a half-finished stop outlives
// nothing. Pending performAfterDelay blocks aimed at this object are cancelled, so
// finishQuitAfterStop cannot run on a destroyed delegate.
KXAppDelegate::~KXAppDelegate() {
    *m_alive = false;
    if (m_stopping) {
        m_stopping->invalidate();
        windows::SetStoppingToQuit(false);
    }
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
    NotificationCenter::Default().RemoveObserver(this);
    // The main menu is cleared only if it is still this delegate's own menu.
    if (kit::Application::shared().mainMenu() == m_menu.get()) kit::Application::shared().setMainMenu(nullptr);
    // The notifier is torn down only if this delegate started it.
    if (m_notifierStarted) m_controller.USBNotifier_dealloc();
}

UsageStatistics& KXAppDelegate::statistics() const {
    // With an injected statistics object, UsageStatistics::shared() is never touched.
    return m_options.statistics ? *m_options.statistics : UsageStatistics::shared();
}

QDateTime KXAppDelegate::now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

kit::MenuItem* KXAppDelegate::item(const std::string& outlet) const {
    const auto found = m_items.find(outlet);
    return found == m_items.end() ? nullptr : found->second;
}

// The add helper records each item in m_items and as its object name under its outlet; a repeated
// outlet replaces the earlier map entry. The submenu helper records its holder item only when an
// outlet is given, so the application menu (null outlet) cannot be found through item().
void KXAppDelegate::awakeFromNib() {
    m_menu = std::make_unique<kit::Menu>();
    auto add = [this](kit::Menu* menu, const char* outlet, const QString& title, std::function<void()> action,
                      const QString& key = {}) {
        kit::MenuItem* added = menu->addItemWithTitle(title, std::move(action), key);
        added->setObjectName(QString::fromLatin1(outlet));
        m_items[outlet] = added;
        return added;
    };
    auto submenu = [this](const char* outlet, const QString& title) {
        auto* menu = new kit::Menu(title);
        kit::MenuItem* holder = m_menu->addItemWithTitle(title);
        m_menu->setSubmenu(menu, holder);
        if (!outlet) return menu;
        holder->setObjectName(QString::fromLatin1(outlet));
        m_items[outlet] = holder;
        return menu;
    };

    const QString product = kit::localizedString("WINDOW_TOP_TITLE");
    kit::Menu* application = submenu(nullptr, product);
    add(application, Outlets::kAbout, kit::localizedFormat("MENU_ABOUT_NAME", product), [this] { aboutAction(); });
    kit::MenuItem* checkUpdate =
        add(application, Outlets::kCheckUpdate, kit::localizedString("MENU_CHECK_UPDTE"), [this] { CheckUpAction(); });
    // Without the version list's address the check could only say that the network cannot be reached:
    // disabled, as the Help items without a page are.
    checkUpdate->setEnabled(windows::KXLinkUrl::GetUrl(kVersionListLink).has_value());
    kit::MenuItem* participate = add(application, Outlets::kParticipate, kit::localizedString("MENU_PARTICIPATE"),
                                     [this] { ParticipateInCustomer(); });
    // The checkmark mirrors the stored setting, which counts as off while the key is unset.
    participate->setState(windows::Settings::Defaults().GetBool(defaults_key::kParticipate, false) ? 1 : 0);
    application->addSeparatorItem();
    // Hiding the application, hiding the others and showing all have no counterpart on this desktop:
    // those items are left out.
    kit::MenuItem* exit = add(
        application, Outlets::kExit, kit::localizedString("MENU_EXIT"), [this] { quitAction(); }, QStringLiteral("q"));
    // Ctrl+Q also in the recovery's modal progress window: the quit asks whether to stop the recovery.
    exit->setWorksWhenModal(true);

    // Both window items act on whichever kit window is active at the moment of the click, not
    // necessarily the main window.
    kit::Menu* window = submenu(Outlets::kWindow, kit::localizedString("MENU_WINDOW"));
    add(
        window, Outlets::kMinimize, kit::localizedString("MENU_MINIMIZE"),
        [] {
            if (kit::Window* key = ActiveKitWindow()) key->performMiniaturize();
        },
        QStringLiteral("m"));
    add(window, Outlets::kMaximize, kit::localizedString("MENU_MAXIMIZE"), [] {
        if (kit::Window* key = ActiveKitWindow()) key->performZoom();
    });

    kit::Menu* help = submenu(Outlets::kHelp, kit::localizedString("MENU_HELP"));
    // An item whose page has no address (for the language, nor in English) would do nothing: disabled.
    auto addLink = [&](const char* outlet, const QString& title, const char* link, void (KXAppDelegate::*action)()) {
        // The member-function pointer is captured by value and called on this at click time. The
        // enabled state is fixed here, at menu build time, from whether the key has an address.
        kit::MenuItem* made = add(help, outlet, title, [this, action] { (this->*action)(); });
        made->setEnabled(windows::KXLinkUrl::GetUrl(link).has_value());
    };
    addLink(Outlets::kOnlineHelp, kit::localizedString("MENU_ONLINE_HELP"), kOnlineHelpLink,
            &KXAppDelegate::onlineHelp);
    addLink(Outlets::kSupportCenter, kit::localizedString("MENU_SUPPORT_CENTER"), kSupportLink,
            &KXAppDelegate::supportCenterAction);
    addLink(Outlets::kContact, kit::localizedString("MENU_CONTACT_US"), kOnlineHelpLink,
            &KXAppDelegate::contactUSAction);
    addLink(Outlets::kTranslate, kit::localizedString("MENU_HELP_TRANSLATE"), kTranslateLink,
            &KXAppDelegate::helpTranslate);
}

// The terminate notification is routed to applicationWillTerminate, which is safe to call more
// than once.
void KXAppDelegate::applicationDidFinishLaunching() {
    NotificationCenter::Default().AddObserver(this, ui_notification::kAppWillTerminate, nullptr,
                                              [this](const auto&) { applicationWillTerminate(); });
    ShowToolTipsAtOnce();
    kit::Application::shared().setMainMenu(m_menu.get());
    // The notifier starts at most once and only when a watcher was supplied.
    if (!m_notifierStarted && m_options.watcher) {
        m_controller.USBNotifier_init(*m_options.watcher);
        m_notifierStarted = true;
    }
    statistics().SpyIDInstall();
    // With an empty channel no listener is made, so isHearingSecondStarts stays false.
    if (!m_secondStarts && !m_options.secondStartChannel.empty())
        m_secondStarts = std::make_unique<SecondStartListener>(
            m_options.secondStartChannel, [this](const std::string& savedResult) { secondStart(savedResult); });
    // This comes last because it is the step that eventually opens the main window.
    decideUpdateCheck();
}

bool KXAppDelegate::isHearingSecondStarts() const {
    return m_secondStarts && m_secondStarts->isListening();
}

// Once the program is ending, second starts are ignored entirely.
void KXAppDelegate::secondStart(const std::string& savedResult) {
    if (m_terminated) return;
    CatchExeception::Instance()->WriteLog("a second start of the program, naming \"%s\"\n", savedResult.c_str());
    kit::Window* main = m_rootWindow ? m_rootWindow->window() : nullptr;
    const QString file = QString::fromStdString(savedResult);
    const bool busy = m_stopping || m_controller.IsScanRunning() || m_controller.IsRecoveryRunning();
    const bool mainShown = main && main->isVisible();
    // There are four reasons to refuse. The path is not a saved result, a stop, scan or recovery
    // is running, the main window is not visible, or another modal alert is already up. Only the
    // first uses the general refusal text; the others use the not-now text with the file's name in
    // place of %@.
    if (!IsSavedResultPath(savedResult) || busy || !mainShown || kit::Application::shared().modalDepth() != 0) {
        // Said in the running window: nothing is loaded over a scan, a recovery or a result shown.
        const QString text = !IsSavedResultPath(savedResult)
                                 ? kit::localizedString("SECOND_START_REFUSED_NODE")
                                 : kit::localizedString("SECOND_START_NOT_NOW_NODE").replace(QStringLiteral("%@"), file);
        kit::Alert alert(kit::localizedString("SECOND_START_REFUSED_TITLE"),
                         kit::localizedString("DYD_FOUR_RECOVERY_NO_COMPETENCE_YES_BUTTON"), {}, {}, text);
        alert.runModal();
        return;
    }
    Activate(main);
    kit::Alert alert(kit::localizedString("SECOND_START_LOAD_TITLE"), kit::localizedString("SECOND_START_LOAD_BUTTON"),
                     kit::localizedString("COMM_CANCEL_BUTTON"), {}, file);
    // The quit may have started during the alert's modal loop, so m_terminated is checked again.
    // m_rootWindow is known to be non-null here, because mainShown required its window.
    if (alert.runModal() != kit::kAlertDefaultReturn || m_terminated) return;
    m_rootWindow->importSavedResult(savedResult);
}

// UpdateDecision compares the stored stamp with now() and yields FirstRun, NotDue or another due
// state.
void KXAppDelegate::decideUpdateCheck() {
    const QDateTime time = now();
    const UpdateDue due = UpdateDecision(m_controller.getUpDataTimeStr(), time);
    // The first run asks for no statistics: the user opts in from the menu.
    brelvox::foundation::UserDefaults& defaults = windows::Settings::Defaults();
    // An existing participate setting is never overwritten, even on a first run.
    if (due == UpdateDue::FirstRun && !defaults.Has(defaults_key::kParticipate))
        defaults.SetBool(defaults_key::kParticipate, false);
    if (due == UpdateDue::NotDue) {
        runRootWindow();
        return;
    }
    // Written before the fetch: a failed or declined check waits another 7 days as well.
    m_controller.writeUpDataTimeStr(FormatUpdateStamp(time).toStdString());
    // The fetch callback holds only a weak pointer. If the delegate is destroyed first, m_alive is
    // freed, the pointer expires and the callback returns without touching this.
    std::weak_ptr<bool> alive = m_alive;
    FetchVersionList([this, alive](const VersionList& list) {
        if (alive.expired() || m_terminated) return;
        // A failed fetch (outcome other than Read) counts as no newer version.
        const bool newer = list.outcome == VersionList::Outcome::Read && list.isNewerThan(LocalVersionCheck());
        // A newer version with no usable network still opens the main window directly.
        if (newer && m_controller.isCanBeUseNetWork()) {
            showStartUpUpdateWindow();
        } else {
            runRootWindow();
        }
    });
}

KXCheckUpdateWindowController& KXAppDelegate::updateWindowController() {
    // A single controller is created on first use and reused by both the start-up check and the
    // menu's check.
    if (!m_checkUpdateWindow) m_checkUpdateWindow = std::make_unique<KXCheckUpdateWindowController>();
    return *m_checkUpdateWindow;
}

void KXAppDelegate::showStartUpUpdateWindow() {
    KXCheckUpdateWindowController& update = updateWindowController();
    update.setDelegate(this);
    // Always-on-top is set only for the start-up presentation. setDelegate(this) makes the
    // window's close call runRootWindow, which returns at once when the main window already
    // exists.
    if (kit::Window* window = update.window()) window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    update.runModal();
}

void KXAppDelegate::runRootWindow() {
    // The window opens at most once, never after termination, and never without a factory.
    if (m_rootWindow || m_terminated || !m_options.rootWindow) return;
    // The saved path is read before the window is made and imported only after it is shown and
    // centred. An unset key gives an empty string, which means nothing is imported.
    const std::string savedResult = windows::Settings::Defaults().GetString(defaults_key::kRsfPath).value_or("");
    m_rootWindow = m_options.rootWindow();
    if (!m_rootWindow) return;
    m_rootWindow->showWindow();
    kit::Window* window = m_rootWindow->window();
    if (window) window->center();
    Activate(window);
    if (!savedResult.empty()) m_rootWindow->importSavedResult(savedResult);
}

bool KXAppDelegate::askToQuit(const QString& title, const QString& text, const QString& yes, const QString& no) const {
    kit::Alert alert(title, yes, no, {}, text);
    alert.setIcon(kit::Image::named("warning_b").pixmap());
    // The answer is true only for the default (yes) button; any other return keeps the program
    // running.
    return alert.runModal() == kit::kAlertDefaultReturn;
}

KXAppDelegate::TerminateReply KXAppDelegate::applicationShouldTerminate() {
    // While a stop is polling, further quit requests neither ask again nor start a second timer.
    if (m_terminated) return TerminateReply::Now;
    // Already on its way out: the scan or the recovery is being stopped.
    if (m_stopping) return TerminateReply::Later;
    if (m_controller.IsScanRunning()) {
        const bool pausedByUser = m_controller.IsPause();
        // The scan is paused for the question unless the user had already paused it.
        if (!pausedByUser) m_controller.PauseOrResumeScan();
        if (askToQuit(kit::localizedString("QUIT_SCAN_STOP_TITLE"), kit::localizedString("QUIT_SCAN_STOP_NODE"),
                      kit::localizedString("QUIT_SCAN_STOP_YES_BUTTON"),
                      kit::localizedString("DYD_FOUR_SCAN_STOP_NO_BUTTON"))) {
            stopScanThenQuit();
            return TerminateReply::Later;
        }
        // Back to what the user had: a scan they paused stays paused.
        if (!pausedByUser && m_controller.IsScanRunning() && m_controller.IsPause()) m_controller.PauseOrResumeScan();
        return TerminateReply::Cancel;
    }
    if (m_controller.IsRecoveryRunning()) {
        const bool pausedBefore = m_controller.IsRecoveryPaused();
        if (!pausedBefore) m_controller.PauseOrResumeRecovery();
        if (askToQuit(kit::localizedString("QUIT_RECOVERY_STOP_TITLE"), kit::localizedString("QUIT_RECOVERY_STOP_NODE"),
                      kit::localizedString("QUIT_RECOVERY_STOP_YES_BUTTON"),
                      kit::localizedString("DYD_FOUR_RECOVERY_STOP_NO_BUTTON"))) {
            stopRecoveryThenQuit();
            return TerminateReply::Later;
        }
        // This has the same restore rule as the scan, using the recovery's own pause state.
        if (!pausedBefore && m_controller.IsRecoveryRunning() && m_controller.IsRecoveryPaused())
            m_controller.PauseOrResumeRecovery();
        return TerminateReply::Cancel;
    }
    // With nothing running, a cancelled save prompt keeps the program open. Otherwise termination
    // runs here and Now is returned.
    if (windows::RunSavePrompt() == windows::SavePromptAnswer::Cancel) return TerminateReply::Cancel;
    applicationWillTerminate();
    return TerminateReply::Now;
}

void KXAppDelegate::stopScanThenQuit() {
    // Stopped with its result tree built: what it has found stays, to be saved before the program quits.
    m_controller.StopScan(0);
    // The scan counts as ended only when it no longer reports running and its worker thread is
    // gone too.
    quitOnceEnded("scan", [this] { return !m_controller.IsScanRunning() && !m_controller.IsScanWorkerAlive(); });
}

void KXAppDelegate::stopRecoveryThenQuit() {
    // The scan's result is untouched by the stop; it can be saved once the recovery's worker has
    // returned (a save does not start beside it).
    m_controller.StopRecvoery();
    quitOnceEnded("recovery",
                  [this] { return !m_controller.IsRecoveryRunning() && !m_controller.IsRecoveryWorkerAlive(); });
}

// The global stopping flag is raised first. A repeating timer then checks ended every
// kStopPollSeconds until it holds or kStopPatienceSeconds have passed since asked. With 0.1 s and
// 30 s, that is at most about 300 checks.
void KXAppDelegate::quitOnceEnded(const char* what, std::function<bool()> ended) {
    windows::SetStoppingToQuit(true);
    kit::Scheduler& scheduler = kit::Scheduler::current();
    const double asked = scheduler.now();
    m_stopping = scheduler.scheduledTimer(kStopPollSeconds, true, [this, asked, what, ended](kit::Timer& timer) {
        const bool done = ended();
        const bool tooLong = kit::Scheduler::current().now() - asked >= kStopPatienceSeconds;
        if (!done && !tooLong) return;
        timer.invalidate();
        // Out of the timer's block: the prompt runs a modal loop.
        kit::Scheduler::current().performAfterDelay(this, 0, [this, done, what] {
            // m_stopping is cleared before finishing, so applicationShouldTerminate no longer
            // answers Later and isStoppingScanToQuit turns false.
            m_stopping.reset();
            finishQuitAfterStop(what, done);
        });
    });
}

// A stop that timed out skips the save prompt and terminates. A stop that ended gets the prompt,
// and cancelling it clears the stopping flag and keeps the program running.
void KXAppDelegate::finishQuitAfterStop(const char* what, bool ended) {
    if (m_terminated) return;
    if (!ended) {
        // It did not give way: nothing can be saved; CloseApp ends the process all the same.
        CatchExeception::Instance()->WriteLog("the %s did not stop within %.0f s; quitting without it\n", what,
                                              kStopPatienceSeconds);
    } else if (windows::RunSavePrompt() == windows::SavePromptAnswer::Cancel) {
        // The user keeps the program, and the scan's result, after all.
        windows::SetStoppingToQuit(false);
        return;
    }
    applicationWillTerminate();
}

// Only the first call does anything. Removing the observer keeps the terminate notification from
// re-entering.
void KXAppDelegate::applicationWillTerminate() {
    if (m_terminated) return;
    m_terminated = true;
    NotificationCenter::Default().RemoveObserver(this);
    if (m_rootWindow) {
        if (kit::Window* window = m_rootWindow->window()) window->orderOut();
    }
    // CloseApp joins the workers (bounded) and leaves the event loop through the quit hook; when a
    // worker is still running the process cannot end normally under it.
    if (!m_controller.CloseApp()) {
        if (m_options.hardExit) {
            m_options.hardExit(0);
        } else {
            ::_exit(0);
        }
    }
}

void KXAppDelegate::aboutAction() {
    // The About window lives on the stack for the modal run only. The main window is then
    // reactivated, since the modal took focus.
    windows::KXAboutWindowController about;
    about.runModal();
    if (m_rootWindow) Activate(m_rootWindow->window());
}

void KXAppDelegate::CheckUpAction() {
    updateWindowController().runModal();
    if (m_rootWindow) Activate(m_rootWindow->window());
}

void KXAppDelegate::ParticipateInCustomer() {
    kit::MenuItem* participate = item(Outlets::kParticipate);
    // The toggle reads the checkmark: state 1 turns participation off, and anything else,
    // including a missing item, turns it on.
    const bool takesPart = !(participate && participate->state() == 1);
    if (participate) participate->setState(takesPart ? 1 : 0);
    windows::Settings::Defaults().SetBool(defaults_key::kParticipate, takesPart);
    // Only turning participation on informs the statistics object; turning it off just stores the
    // setting.
    if (takesPart) statistics().SetUserParticipart(true);
}

void KXAppDelegate::openLink(const char* key) const {
    // A key with no address (for the language or in English) does nothing.
    if (const auto address = windows::KXLinkUrl::GetUrl(key)) kit::UrlOpener::current().open(*address);
}

void KXAppDelegate::helpTranslate() {
    openLink(kTranslateLink);
}
void KXAppDelegate::contactUSAction() {
    openLink(kOnlineHelpLink);
}
void KXAppDelegate::supportCenterAction() {
    openLink(kSupportLink);
}
void KXAppDelegate::onlineHelp() {
    openLink(kOnlineHelpLink);
}

}  // namespace shell
