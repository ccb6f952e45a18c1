#include "ui/browser/ExportFlow.h"

#include <unistd.h>

#include <QFileInfo>

#include "engine/Common/CatchExeception.h"
#include "ui/browser/ResultWindowState.h"
#include "ui/kit/Image.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Window.h"
#include "ui/windows/KXProgressWindow.h"
#include "ui/windows/QuitGuard.h"

namespace {

// The saved result's file type, and the progress notification of a save.
constexpr const char* kResultFileType = "Brelvox";
constexpr const char* kSaveProgressKey = "QueryProgressInfo";

// The export whose save prompt the quit guard runs (the window last opened).
ExportFlow* g_promptOwner = nullptr;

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

// Tells why the chosen folder cannot take the result; true when the user will choose another folder,
// false when they give up.
bool AskForAnotherFolder(const QString& title, const QString& why) {
    kit::Alert alert(title, kit::localizedString("CHANG_DESTINATION"), kit::localizedString("COMM_CANCEL_BUTTON"), {},
                     why);
    alert.setIcon(kit::Image::named("warning").pixmap());
    return alert.runModal() == kit::kAlertDefaultReturn;
}

}  // namespace

ExportFlow::ExportFlow(ResultWindowState& state) : m_state(state) {}

ExportFlow::~ExportFlow() { removeSavePrompt(); }

void ExportFlow::exportButtonAction() {
    IUIController* ui = GetUIController();
    if (!ui) return;
    for (;;) {
        kit::SavePanel panel;
        panel.setTitle(kit::localizedString("DYD_FOUR_SAVE_BUTTON_TIP"));
        panel.setAllowedFileTypes({QString::fromLatin1(kResultFileType)});
        panel.setNameFieldStringValue(QString::fromStdString(ui->GetSaveFileName()));
        if (panel.runModal() != kit::kPanelOKButton || panel.path().isEmpty()) return;
        const QString file = WithResultExtension(QFileInfo(panel.path()).absoluteFilePath());
        const QString folder = QFileInfo(file).absolutePath();

        // A folder that cannot take the file, or one on the scanned device: the alert says why and offers
        // another folder or to give up; nothing is saved there (the operations layer refuses the scanned
        // device too), so it offers no way on.
        if (!CanWriteInto(folder)) {
            if (AskForAnotherFolder(kit::localizedString("SAVE_CANNOT_WRITE_TITLE"),
                                    kit::localizedString("SAVE_CANNOT_WRITE")))
                continue;
            return;
        }
        if (ui->IsRecoveryToSameDevice(folder.toStdString())) {
            if (AskForAnotherFolder(kit::localizedString("SAVE_SAME_DISK_REFUSED"),
                                    kit::localizedString("SAVE_SAME_DISK_PROMPT")))
                continue;
            return;
        }

        const std::string path = file.toStdString();
        CatchExeception::Instance()->WriteLog("Call Logic code save file %s\n", path.c_str());
        // The progress window observes before anything is posted (posts wait for the main loop).
        windows::KXProgressWindow::RegisterNib();
        windows::KXProgressWindow progress;
        progress.setStrPostName(kSaveProgressKey);
        progress.setBSave(true);
        progress.setFilePath(path);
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

void ExportFlow::installSavePrompt() {
    g_promptOwner = this;
    windows::SetSavePromptHook([this] { return quitSavePrompt(); });
}

void ExportFlow::removeSavePrompt() {
    if (g_promptOwner != this) return;
    g_promptOwner = nullptr;
    windows::SetSavePromptHook(nullptr);
}

windows::SavePromptAnswer ExportFlow::quitSavePrompt() {
    // Only a shown result that is neither saved nor loaded asks; a running scan was dealt with before.
    IUIController* ui = GetUIController();
    if (!m_window || !m_window->isVisible() || m_state.isBackHome || m_state.isCloseWindow) {
        return windows::SavePromptAnswer::NothingToSave;
    }
    if ((ui && ui->IsScanRunning()) || m_state.bSave || m_state.isImport || m_state.isSelectBackHome) {
        return windows::SavePromptAnswer::NothingToSave;
    }
    return SaveScanResult() ? windows::SavePromptAnswer::Quit : windows::SavePromptAnswer::Cancel;
}

bool ExportFlow::SaveScanResult() {
    if (m_state.bSave || m_state.isImport || m_state.isSelectBackHome) return true;
    kit::Alert alert(kit::localizedString("SAVE_SAME_DISK_WARNING"),
                     kit::localizedString("DYD_FOUR_SCAN_BACKHOME_YES_BUTTON"),
                     kit::localizedString("DYD_FOUR_RECOVERY_NO_SPACE_YES_BUTTON"),
                     kit::localizedString("DYD_FOUR_SCAN_BACKHOME_NO_BUTTON"), kit::localizedString("SAVE_SCAN_TIP"));
    const int code = alert.runModal();
    if (code == kit::kAlertDefaultReturn) {
        // Only a result actually written lets the window go; a cancelled or failed export keeps it.
        exportButtonAction();
        return m_state.bSave != 0;
    }
    return code != kit::kAlertAlternateReturn;
}
