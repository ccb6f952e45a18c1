// The result window's recovery: the destination sheet and its checks (writable, not on the scanned
// device, room for the ticked bytes and 5 % more), the start of the recovery of the shown tree's
// ticked files, the progress window driven from "DoRecovery" in a nested modal run, and the end
// windows with the numbers the recovery operation kept.
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include "bridge/Recovery/KXUIRecovery.h"
#include "bridge/UIController/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/kit/Application.h"
#include "ui/kit/Button.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/Window.h"
#include "ui/shell/KXScanEndSaveWindowController.h"
#include "ui/shell/KXShowScanProgressWindowController.h"

using brelvox::foundation::NotificationCenter;
using shell::KXShowScanProgressWindowController;
using shell::KXShowScanProgressWindowControllerDelegate;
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

struct KXDeletailWindowController::RecoveryParts : KXShowScanProgressWindowControllerDelegate {
    explicit RecoveryParts(KXDeletailWindowController& window) : owner(window) {}
    ~RecoveryParts() override {
        if (recoveryProgressWindow) recoveryProgressWindow->setDelegate(nullptr);
    }
    void stopButtonAction(int code) override { owner.stopButtonAction(code); }

    KXDeletailWindowController& owner;
    std::unique_ptr<kit::OpenPanel> panel;
    kit::Rect rectNew{};
    std::string recoverySavePathStr;
    int isBeginRecovery = 0;
    int isFinishRecovery = 0;
    int isRecoveryEndSHowWindow = 0;
    std::unique_ptr<KXShowScanProgressWindowController> recoveryProgressWindow;
    std::unique_ptr<shell::KXScanEndSaveWindowController> scanEndSaveWC;
    std::unique_ptr<shell::KXScanNotEndSaveWindowController> scanNotEndSaceWC;
};

void KXDeletailWindowController::RecoveryPartsDeleter::operator()(RecoveryParts* parts) const { delete parts; }

KXDeletailWindowController::RecoveryParts& KXDeletailWindowController::recovery() {
    if (!m_recovery) m_recovery.reset(new RecoveryParts(*this));
    return *m_recovery;
}

kit::Rect KXDeletailWindowController::recoverySheetFrame() const {
    return m_recovery ? m_recovery->rectNew : kit::Rect{};
}

const std::string& KXDeletailWindowController::recoverySavePathStr() const {
    static const std::string none;
    return m_recovery ? m_recovery->recoverySavePathStr : none;
}

shell::KXShowScanProgressWindowController* KXDeletailWindowController::recoveryProgressWindow() const {
    return m_recovery ? m_recovery->recoveryProgressWindow.get() : nullptr;
}

shell::KXScanEndSaveWindowController* KXDeletailWindowController::scanEndSaveWC() const {
    return m_recovery ? m_recovery->scanEndSaveWC.get() : nullptr;
}

shell::KXScanNotEndSaveWindowController* KXDeletailWindowController::scanNotEndSaceWC() const {
    return m_recovery ? m_recovery->scanNotEndSaceWC.get() : nullptr;
}

void KXDeletailWindowController::setUpRecovery() {
    recovery();
    shell::KXShowScanProgressWindowController::RegisterNib();
    shell::KXScanEndSaveWindowController::RegisterNib();
    shell::KXScanNotEndSaveWindowController::RegisterNib();
    recoveryButton->setAction([this] { recoveryButtonClick(); });
    NotificationCenter::Default().RemoveObserver(this, notify::kDoRecovery);
    NotificationCenter::Default().AddObserver(this, notify::kDoRecovery, nullptr,
                                              [this](const brelvox::foundation::Notification&) { recoveryAction(); });
}

// --- The destination sheet and its checks ---

void KXDeletailWindowController::recoveryButtonClick() {
    RecoveryParts& r = recovery();
    recoveryButton->setEnabled(false);
    r.isRecoveryEndSHowWindow = 1;
    r.panel = std::make_unique<kit::OpenPanel>();
    r.panel->setAllowsMultipleSelection(false);
    r.panel->setCanChooseDirectories(true);
    r.panel->setCanChooseFiles(false);
    r.panel->setTitle(kit::localizedString("DYD_FOUR_RECOVERY_WINDOW_SAVE_BUTTON"));
    r.panel->setMessage(kit::localizedString("DYD_FOUR_RECOVERY_NODE"));
    if (r.rectNew.size.width == 0 && r.rectNew.size.height == 0) {
        kit::Window* shown = window();
        r.rectNew = shown ? shown->frame() : kit::Rect{};
        r.rectNew.size.height -= kSheetHeightLess;
    }
    kit::OpenPanel* panel = r.panel.get();
    panel->setFrame(r.rectNew);
    panel->beginSheetModalForWindow(window(), [this, panel](int result) {
        // Where the user left the sheet is where the next one opens, whatever the answer.
        recovery().rectNew = panel->frame();
        recoverySheetEnded(result, panel->path().toStdString());
    });
}

void KXDeletailWindowController::recoverySheetEnded(int result, const std::string& path) {
    RecoveryParts& r = recovery();
    recoveryButton->setEnabled(true);
    if (result != kit::kPanelOKButton || path.empty()) return;
    IUIController* ui = controller();
    if (!ui) return;
    // The recovery's totals become those of the ticks as they stand now.
    int count = 0;
    u64 selectedFileSize = 0;
    ui->GetSelectedFilesAmout(&count, &selectedFileSize);
    r.recoverySavePathStr = path;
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

void KXDeletailWindowController::alertNoCompetence() {
    MakeAlert("DYD_FOUR_RECOVERY_NO_COMPETENCE_TITLE", "DYD_FOUR_RECOVERY_NO_COMPETENCE_NODE",
              "DYD_FOUR_RECOVERY_NO_COMPETENCE_YES_BUTTON", nullptr)
        .beginSheetModalForWindow(window(), [](int) {});
}

void KXDeletailWindowController::alertSameDevice() {
    // Nothing is ever recovered onto the scanned device: the one way on is another folder.
    MakeAlert("DYD_FOUR_SAVE_SAME_PATH_TITLE", "DYD_FOUR_SAVE_SAME_PATH_NODE", "DYD_FOUR_SAVE_SAME_PATH_YES_BUTTON", nullptr)
        .beginSheetModalForWindow(window(), [this](int code) {
            if (code == kit::kAlertDefaultReturn)
                kit::Scheduler::current().performAfterDelay(this, 0.5, [this] { recoveryButtonClick(); });
        });
}

void KXDeletailWindowController::alertNoLeakOfSpace() {
    MakeAlert("DYD_FOUR_RECOVERY_NO_SPACE_TITLE", "DYD_FOUR_RECOVERY_NO_SPACE_NODE", "DYD_FOUR_RECOVERY_NO_SPACE_YES_BUTTON",
              "DYD_FOUR_RECOVERY_NO_SPACE_NO_BUTTON")
        .beginSheetModalForWindow(window(), [this](int code) {
            if (code == kit::kAlertAlternateReturn) startRecovery();
        });
}

// --- The recovery ---

void KXDeletailWindowController::startRecovery() {
    RecoveryParts& r = recovery();
    IUIController* ui = controller();
    IUIController::TreeArray* roots = m_trees->shownRoots();
    if (!roots || !ui) return;
    r.isFinishRecovery = 0;
    r.isBeginRecovery = 1;
    const i64 code = ui->DoRecovery(roots, r.recoverySavePathStr, notify::kDoRecovery);
    if (code == 0) return;
    // Nothing started: no progress window waits for a notification.
    r.isBeginRecovery = 0;
    r.isFinishRecovery = 1;
    if (u64(code) == KXUIRecovery::kDestinationOnScannedDevice) {
        alertSameDevice();
        return;
    }
    MakeAlert("DYD_FOUR_RECOVERY_NOT_STARTED", "DYD_FOUR_RECOVERY_NOT_STARTED", "DYD_FOUR_RECOVERY_NO_COMPETENCE_YES_BUTTON",
              nullptr)
        .beginSheetModalForWindow(window(), [](int) {});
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

void KXDeletailWindowController::recoveryAction() {
    RecoveryParts& r = recovery();
    IUIController* ui = controller();
    if (!ui) return;
    const bool running = ui->IsRecoveryRunning();
    if (!r.recoveryProgressWindow && running && !r.isFinishRecovery) {
        r.recoveryProgressWindow = std::make_unique<KXShowScanProgressWindowController>();
        r.recoveryProgressWindow->setDelegate(&r);
        r.recoveryProgressWindow->window()->center();
    }
    u64 total = 0, current = 0;
    i64 code = 0;
    const std::string name = ui->GetRecoveryProgressTotal(&total, &current, &code);
    if (KXShowScanProgressWindowController* progress = r.recoveryProgressWindow.get()) {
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
        if (r.isFinishRecovery) return;
        r.isFinishRecovery = 1;
        r.isBeginRecovery = 0;
        Retire(std::move(r.recoveryProgressWindow));
        if (r.isRecoveryEndSHowWindow == 1) showRecoveryEndWindow();
        return;
    }
    if (r.isBeginRecovery && r.recoveryProgressWindow) {
        r.isBeginRecovery = 0;
        // Later notifications are handled inside this run; the end stops it.
        r.recoveryProgressWindow->runModal();
        if (kit::Window* shown = window()) shown->makeKeyAndOrderFront();
    }
}

void KXDeletailWindowController::stopButtonAction(int code) {
    RecoveryParts& r = recovery();
    IUIController* ui = controller();
    if (code == KXShowScanProgressWindowControllerDelegate::kFollowFace) {
        // Paused while the stop confirmation asks, running on the progress face: a recovery already
        // in that state is left alone (a copy paused for room is not resumed by a stop press, and a
        // running one is not paused by Continue).
        if (!ui || !r.recoveryProgressWindow) return;
        const bool wantPaused = r.recoveryProgressWindow->face() == KXShowScanProgressWindowController::Face::StopConfirmation;
        if (ui->IsRecoveryRunning() && ui->IsRecoveryPaused() != wantPaused) ui->PauseOrResumeRecovery();
        return;
    }
    // The ending recovery's last notification neither reports again nor opens the end window.
    r.isFinishRecovery = 1;
    r.isRecoveryEndSHowWindow = 0;
    r.isBeginRecovery = 0;
    Retire(std::move(r.recoveryProgressWindow));
    if (ui) ui->StopRecvoery();
    // The not-finished window runs on the next turn, outside the progress window's button action.
    QTimer::singleShot(0, window(), [this] { showRecoveryNotEndWindow(); });
}

void KXDeletailWindowController::showRecoveryEndWindow() {
    RecoveryParts& r = recovery();
    IUIController* ui = controller();
    r.scanEndSaveWC = std::make_unique<shell::KXScanEndSaveWindowController>();
    r.scanEndSaveWC->setSavePathStr(r.recoverySavePathStr);
    if (ui) r.scanEndSaveWC->setRecoveryCounts(ui->GetRecoveridedFiles(), ui->GetRecoveryFailedFiles(), ui->GetRecoverySkippedFiles());
    r.scanEndSaveWC->runModal();
    if (kit::Window* shown = window()) shown->makeKeyAndOrderFront();
}

void KXDeletailWindowController::showRecoveryNotEndWindow() {
    RecoveryParts& r = recovery();
    IUIController* ui = controller();
    r.scanNotEndSaceWC = std::make_unique<shell::KXScanNotEndSaveWindowController>();
    r.scanNotEndSaceWC->changeRecoveryFilesPoint(ui ? ui->GetRecoveridedFiles() : 0, r.recoverySavePathStr);
    if (ui) r.scanNotEndSaceWC->setFailedAndSkipped(ui->GetRecoveryFailedFiles(), ui->GetRecoverySkippedFiles());
    r.scanNotEndSaceWC->runModal();
    if (kit::Window* shown = window()) shown->makeKeyAndOrderFront();
}
