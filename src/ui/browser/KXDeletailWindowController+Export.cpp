// The result window's export of the scan result to a ".Brelvox" file: the save panel, again until the
// chosen folder can be written and is not on the scanned device (a result is never written onto the
// disk being rescued), then the save with its modal progress window. Only a save that succeeded marks
// the result saved and remembers the file; the save prompt, the offer after the scanned disk was
// removed and the quit guard all go through this loop.
#include <unistd.h>

#include <QFileInfo>

#include "engine/Common/CatchExeception.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/controls/TCImageButton.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/shell/KXProgressWindow.h"
#include "ui/shell/QuitGuard.h"

using kit::MakeRect;

namespace {

// The saved result's file type, and the progress notification of a save.
constexpr const char* kResultFileType = "Brelvox";
constexpr const char* kSaveProgressKey = "QueryProgressInfo";

// The window whose save prompt the quit guard runs (the one last opened).
KXDeletailWindowController* g_promptOwner = nullptr;

bool Writable(const QString& path) {
    return !path.isEmpty() && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// A folder can take the file when it can be written; one that does not exist yet counts by its parent.
bool CanWriteInto(const QString& folder) {
    const QFileInfo info(folder);
    if (info.exists()) return info.isDir() && Writable(folder);
    return Writable(info.absolutePath());
}

// The chosen file with the saved result's extension (a file of another type could not be loaded).
QString WithResultExtension(const QString& path) {
    if (QFileInfo(path).suffix() == QLatin1String(kResultFileType)) return path;
    return path + QLatin1Char('.') + QLatin1String(kResultFileType);
}

}  // namespace

void KXDeletailWindowController::createExportButton(bool flag) {
    if (m_state.isImport) {
        // A loaded result cannot be exported again, nor scanned deeply.
        if (exportButton) exportButton->setHidden(true);
        if (exportLabel) exportLabel->setHidden(true);
        if (deepScanButton) deepScanButton->setHidden(true);
        return;
    }
    if (!exportButton && blowView) {
        auto* button = new TCImageButton(MakeRect(80, 15, 60, 60));
        button->setImageFromFileNormalName("icon_export_normal", "icon_export_press", "icon_export_hover",
                                           "icon_export_disable");
        button->setToolTip(kit::localizedString("DYD_FOUR_SAVE_BUTTON_TIP"));
        button->setAction([this] {
            if (m_export) m_export();
        });
        button->setEnabled(false);
        blowView->addSubview(button);
        exportButton = button;
        exportLabel = MakeButtonLabel(blowView, button->frame(), kit::localizedString("DYD_FOUR_EXPORT_LABEL"));
    }
    if (flag && exportButton) {
        exportButton->setHidden(false);
        exportLabel->setHidden(false);
    }
}

void KXDeletailWindowController::exportButtonAction() {
    IUIController* ui = controller();
    if (!ui) return;
    for (;;) {
        kit::SavePanel panel;
        panel.setTitle(kit::localizedString("DYD_FOUR_SAVE_BUTTON_TIP"));
        panel.setAllowedFileTypes({QString::fromLatin1(kResultFileType)});
        panel.setNameFieldStringValue(QString::fromStdString(ui->GetSaveFileName()));
        if (panel.runModal() != kit::kPanelOKButton || panel.path().isEmpty()) return;
        const QString file = WithResultExtension(QFileInfo(panel.path()).absoluteFilePath());
        const QString folder = QFileInfo(file).absolutePath();

        if (!CanWriteInto(folder)) {
            kit::Alert alert(QStringLiteral("Warning!"), kit::localizedString("CHANG_DESTINATION"),
                             kit::localizedString("DYD_FOUR_SCAN_STOP_NO_BUTTON"), {},
                             kit::localizedString("SAVE_CANNOT_WRITE"));
            alert.setIcon(kit::Image::named("warning").pixmap());
            if (alert.runModal() == kit::kAlertDefaultReturn) continue;
            return;
        }
        // Never onto the scanned device: the user may choose again or give up, never save there (the
        // operations layer refuses that destination too).
        if (ui->IsRecoveryToSameDevice(folder.toStdString())) {
            kit::Alert alert(kit::localizedString("SAVE_SAME_DISK_WARNING"), kit::localizedString("CHANG_DESTINATION"),
                             kit::localizedString("DYD_FOUR_SCAN_STOP_NO_BUTTON"), {},
                             kit::localizedString("SAVE_SAME_DISK_PROMPT"));
            alert.setIcon(kit::Image::named("warning").pixmap());
            if (alert.runModal() == kit::kAlertDefaultReturn) continue;
            return;
        }

        const std::string path = file.toStdString();
        CatchExeception::Instance()->WriteLog("Call Logic code save file %s\n", path.c_str());
        // The progress window observes before anything is posted (posts wait for the main loop).
        shell::KXProgressWindow::RegisterNib();
        shell::KXProgressWindow progress;
        progress.setStrPostName(kSaveProgressKey);
        progress.setBSave(true);
        progress.window();
        ui->RestorPostUIUpdate(kSaveProgressKey, 1);
        if (!ui->beginSaveOrRestoreNode(1, path, std::string())) {
            // Refused before it began (another task runs, or the destination): a failure, said at once.
            CatchExeception::Instance()->WriteLog("the save of %s did not start\n", path.c_str());
            kit::Alert alert(QString(), kit::localizedString("DYD_FOUR_RECOVERY_NO_COMPETENCE_YES_BUTTON"), {}, {},
                             kit::localizedString("SAVE_RESULT_FAILED"));
            alert.runModal();
            return;
        }
        progress.runModal();
        if (!progress.getResult()) return;
        m_state.bSave = 1;
        if (!ui->SavePathToPList(path)) CatchExeception::Instance()->WriteLog("the save path was not stored\n");
        return;
    }
}

void KXDeletailWindowController::installSavePrompt() {
    g_promptOwner = this;
    shell::SetSavePromptHook([this] { return quitSavePrompt(); });
}

void KXDeletailWindowController::removeSavePrompt() {
    if (g_promptOwner != this) return;
    g_promptOwner = nullptr;
    shell::SetSavePromptHook(nullptr);
}

shell::SavePromptAnswer KXDeletailWindowController::quitSavePrompt() {
    // Only a shown result that is neither saved nor loaded asks; a running scan was dealt with before.
    IUIController* ui = controller();
    if (!isWindowLoaded() || !window()->isVisible() || m_state.isBackHome || m_state.isCloseWindow) {
        return shell::SavePromptAnswer::NothingToSave;
    }
    if ((ui && ui->IsScanRunning()) || m_state.bSave || m_state.isImport || m_state.isSelectBackHome) {
        return shell::SavePromptAnswer::NothingToSave;
    }
    return SaveScanResult() ? shell::SavePromptAnswer::Quit : shell::SavePromptAnswer::Cancel;
}

void KXDeletailWindowController::setStopButtonCanBeUseState() {
    if (stopButton) stopButton->setEnabled(true);
}
