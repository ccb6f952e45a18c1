#include "ui/browser/RecoveryFlow.h"

#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include "bridge/Recovery/KXUIRecovery.h"
#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/kit/Application.h"
#include "ui/kit/Button.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/Window.h"
#include "ui/windows/KXScanEndSaveWindowController.h"
#include "ui/windows/KXShowScanProgressWindowController.h"
#include "ui/windows/QuitGuard.h"

using brelvox::foundation::NotificationCenter;
using windows::KXShowScanProgressWindowController;
using windows::KXShowScanProgressWindowControllerDelegate;
namespace notify = ui_notification;

namespace {

// The kind of a recovery code (its low 32 bits) while a copy waits for room on the destination.
constexpr u64 kWaitForRoomKind = 0xD03;
// How much more than the ticked bytes the destination must hold, in percent.
constexpr u64 kRoomPercent = 105;
// The height the destination sheet is given less than the window, the first time.
constexpr double kSheetHeightLess = 75;

// bytes x 105 / 100, truncated; a need beyond 64 bits is the largest count (no volume holds more).
u64 NeededRoom(u64 bytes) {
    const u64 hundreds = bytes / 100;
    if (hundreds > (~u64(0) - 104) / kRoomPercent) return ~u64(0);
    return hundreds * kRoomPercent + bytes % 100 * kRoomPercent / 100;
}

}  // namespace

RecoveryFlow::RecoveryFlow(ResultTreesPane& trees) : m_trees(trees) {}

RecoveryFlow::~RecoveryFlow() {
    if (m_recoveryProgressWindow) m_recoveryProgressWindow->setDelegate(nullptr);
    kit::Scheduler::current().cancelPreviousPerformRequests(this);
}

void RecoveryFlow::setUp(const Views& views) {
    m_views = views;
    windows::KXShowScanProgressWindowController::RegisterNib();
    windows::KXScanEndSaveWindowController::RegisterNib();
    windows::KXScanNotEndSaveWindowController::RegisterNib();
    m_views.recoveryButton->setAction([this] { recoveryButtonClick(); });
}

// --- The destination sheet and its checks ---

void RecoveryFlow::recoveryButtonClick() {
    m_views.recoveryButton->setEnabled(false);
    m_isRecoveryEndSHowWindow = 1;
    m_panel = std::make_unique<kit::OpenPanel>();
    m_panel->setAllowsMultipleSelection(false);
    m_panel->setCanChooseDirectories(true);
    m_panel->setCanChooseFiles(false);
    m_panel->setTitle(kit::localizedString("DYD_FOUR_RECOVERY_WINDOW_SAVE_BUTTON"));
    m_panel->setMessage(kit::localizedString("DYD_FOUR_RECOVERY_NODE"));
    if (m_rectNew.size.width == 0 && m_rectNew.size.height == 0) {
        kit::Window* shown = m_views.window;
        m_rectNew = shown ? shown->frame() : kit::Rect{};
        m_rectNew.size.height -= kSheetHeightLess;
    }
    kit::OpenPanel* panel = m_panel.get();
    panel->setFrame(m_rectNew);
    panel->beginSheetModalForWindow(m_views.window, [this, panel](int result) {
        // Where the user left the sheet is where the next one opens, whatever the answer.
        m_rectNew = panel->frame();
        recoverySheetEnded(result, panel->path().toStdString());
    });
}

void RecoveryFlow::recoverySheetEnded(int result, const std::string& path) {
    m_views.recoveryButton->setEnabled(true);
    if (result != kit::kPanelOKButton || path.empty()) return;
    IUIController* ui = GetUIController();
    if (!ui) return;
    // The recovery's totals become those of the ticks as they stand now.
    int count = 0;
    u64 selectedFileSize = 0;
    ui->GetSelectedFilesAmout(&count, &selectedFileSize);
    m_recoverySavePathStr = path;
    if (::access(path.c_str(), W_OK) != 0) {
        alertNoCompetence();
        return;
    }
    if (ui->IsRecoveryToSameDevice(path)) {
        alertSameDevice();
        return;
    }
    u64 freeBytes = 0;
    if (!ui->GetFreeSpace(path, &freeBytes)) freeBytes = 0;
    // The destination must hold strictly more than 105 % of the ticked bytes.
    if (freeBytes <= NeededRoom(selectedFileSize)) {
        alertNoLeakOfSpace();
        return;
    }
    startRecovery();
}

namespace {

kit::Alert MakeAlert(const char* title, const char* text, const char* defaultButton, const char* alternate) {
    kit::Alert alert(kit::localizedString(title), kit::localizedString(defaultButton),
                     alternate ? kit::localizedString(alternate) : QString(), {}, kit::localizedString(text));
    alert.setIcon(kit::Image::named("warning").pixmap());
    return alert;
}

}  // namespace

void RecoveryFlow::alertNoCompetence() {
    MakeAlert("DYD_FOUR_RECOVERY_NO_COMPETENCE_TITLE", "DYD_FOUR_RECOVERY_NO_COMPETENCE_NODE",
              "DYD_FOUR_RECOVERY_NO_COMPETENCE_YES_BUTTON", nullptr)
        .beginSheetModalForWindow(m_views.window, [](int) {});
}

void RecoveryFlow::alertSameDevice() {
    // Nothing is ever recovered onto the scanned device: the one way on is another folder; Cancel (or
    // Escape) leaves the recovery unstarted.
    MakeAlert("DYD_FOUR_SAVE_SAME_PATH_TITLE", "DYD_FOUR_SAVE_SAME_PATH_NODE", "DYD_FOUR_SAVE_SAME_PATH_YES_BUTTON",
              "COMM_CANCEL_BUTTON")
        .beginSheetModalForWindow(m_views.window, [this](int code) {
            if (code == kit::kAlertDefaultReturn)
                kit::Scheduler::current().performAfterDelay(this, 0.5, [this] { recoveryButtonClick(); });
        });
}

void RecoveryFlow::alertNoLeakOfSpace() {
    MakeAlert("DYD_FOUR_RECOVERY_NO_SPACE_TITLE", "DYD_FOUR_RECOVERY_NO_SPACE_NODE",
              "DYD_FOUR_RECOVERY_NO_SPACE_YES_BUTTON", "DYD_FOUR_RECOVERY_NO_SPACE_NO_BUTTON")
        .beginSheetModalForWindow(m_views.window, [this](int code) {
            if (code == kit::kAlertAlternateReturn) startRecovery();
        });
}

// --- The recovery ---

void RecoveryFlow::startRecovery() {
    IUIController* ui = GetUIController();
    IUIController::TreeArray* roots = m_trees.shownRoots();
    if (!roots || !ui) return;
    m_isFinishRecovery = 0;
    m_isBeginRecovery = 1;
    const i64 code = ui->DoRecovery(roots, m_recoverySavePathStr, notify::kDoRecovery);
    if (code == 0) return;
    // Nothing started: no progress window waits for a notification.
    m_isBeginRecovery = 0;
    m_isFinishRecovery = 1;
    if (u64(code) == KXUIRecovery::kDestinationOnScannedDevice) {
        alertSameDevice();
        return;
    }
    MakeAlert("DYD_FOUR_RECOVERY_NOT_STARTED", "DYD_FOUR_RECOVERY_NOT_STARTED",
              "DYD_FOUR_RECOVERY_NO_COMPETENCE_YES_BUTTON", nullptr)
        .beginSheetModalForWindow(m_views.window, [](int) {});
}

namespace {

// Ends the progress window's modal run and lets it fade out; it is deleted on a later turn of the
// event loop, never inside one of its own actions.
void Retire(std::unique_ptr<KXShowScanProgressWindowController> progress) {
    if (!progress) return;
    progress->setDelegate(nullptr);
    if (progress->isWindowLoaded())
        kit::Application::shared().stopModalForWidget(progress->window(), kit::kModalResponseStop);
    KXShowScanProgressWindowController* raw = progress.release();
    raw->fadeOutAndClose([raw] { QTimer::singleShot(0, qApp, [raw] { delete raw; }); });
}

}  // namespace

void RecoveryFlow::recoveryAction() {
    IUIController* ui = GetUIController();
    if (!ui) return;
    const bool running = ui->IsRecoveryRunning();
    if (!m_recoveryProgressWindow && running && !m_isFinishRecovery) {
        m_recoveryProgressWindow = std::make_unique<KXShowScanProgressWindowController>();
        m_recoveryProgressWindow->setDelegate(this);
        m_recoveryProgressWindow->window()->center();
    }
    u64 total = 0, current = 0;
    i64 code = 0;
    const std::string name = ui->GetRecoveryProgressTotal(&total, &current, &code);
    if (KXShowScanProgressWindowController* progress = m_recoveryProgressWindow.get()) {
        // Only a copy waiting for room shows the out-of-space face; after the end the code is the
        // first failure, and an ordinary failure is counted, not shown here.
        if (running && (u64(code) & 0xFFFFFFFFu) == kWaitForRoomKind) {
            progress->setNoMemeryViewHidden();
        } else {
            const double percent = current != 0 && total != 0 ? double(current) * 100.0 / double(total) : 0.0;
            progress->changeProgressValue(percent, QString::fromStdString(name));
        }
    }
    if (!running) {
        // The end, whatever its code, is handled once.
        if (m_isFinishRecovery) return;
        m_isFinishRecovery = 1;
        m_isBeginRecovery = 0;
        Retire(std::move(m_recoveryProgressWindow));
        // Stopped so that the program can quit: the save prompt comes instead of the end window.
        if (m_isRecoveryEndSHowWindow == 1 && !windows::IsStoppingToQuit()) showRecoveryEndWindow();
        return;
    }
    if (m_isBeginRecovery && m_recoveryProgressWindow) {
        m_isBeginRecovery = 0;
        // Later notifications are handled inside this run; the end stops it.
        m_recoveryProgressWindow->runModal();
        if (kit::Window* shown = m_views.window) shown->makeKeyAndOrderFront();
    }
}

void RecoveryFlow::stopButtonAction(int code) {
    IUIController* ui = GetUIController();
    if (code == KXShowScanProgressWindowControllerDelegate::kFollowFace) {
        // Paused while the stop confirmation asks, running on the progress face: a recovery already
        // in that state is left alone (a copy paused for room is not resumed by a stop press, and a
        // running one is not paused by Continue).
        if (!ui || !m_recoveryProgressWindow) return;
        const bool wantPaused =
            m_recoveryProgressWindow->face() == KXShowScanProgressWindowController::Face::StopConfirmation;
        if (ui->IsRecoveryRunning() && ui->IsRecoveryPaused() != wantPaused) ui->PauseOrResumeRecovery();
        return;
    }
    // The ending recovery's last notification neither reports again nor opens the end window.
    m_isFinishRecovery = 1;
    m_isRecoveryEndSHowWindow = 0;
    m_isBeginRecovery = 0;
    Retire(std::move(m_recoveryProgressWindow));
    if (ui) ui->StopRecvoery();
    // The not-finished window runs on the next turn, outside the progress window's button action.
    QTimer::singleShot(0, m_views.window, [this] { showRecoveryNotEndWindow(); });
}

void RecoveryFlow::showRecoveryEndWindow() {
    IUIController* ui = GetUIController();
    m_scanEndSaveWC = std::make_unique<windows::KXScanEndSaveWindowController>();
    m_scanEndSaveWC->setSavePathStr(m_recoverySavePathStr);
    if (ui) {
        m_scanEndSaveWC->setRecoveryCounts(ui->GetRecoveridedFiles(), ui->GetRecoveryFailedFiles(),
                                           ui->GetRecoverySkippedFiles(), ui->GetRecoveryGuessedFiles());
        m_scanEndSaveWC->setSourceStopped(ui->GetRecoverySourceStopped());
    }
    m_scanEndSaveWC->runModal();
    if (kit::Window* shown = m_views.window) shown->makeKeyAndOrderFront();
}

void RecoveryFlow::showRecoveryNotEndWindow() {
    IUIController* ui = GetUIController();
    m_scanNotEndSaceWC = std::make_unique<windows::KXScanNotEndSaveWindowController>();
    m_scanNotEndSaceWC->changeRecoveryFilesPoint(ui ? ui->GetRecoveridedFiles() : 0, m_recoverySavePathStr);
    if (ui) m_scanNotEndSaceWC->setFailedAndSkipped(ui->GetRecoveryFailedFiles(), ui->GetRecoverySkippedFiles());
    m_scanNotEndSaceWC->runModal();
    if (kit::Window* shown = m_views.window) shown->makeKeyAndOrderFront();
}
