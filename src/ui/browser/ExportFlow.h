// The result window's export of the scan result to a ".Brelvox" file: the save panel, again until the
// chosen folder can be written and is not on the scanned device (a result is never written onto the
// disk being rescued), then the save with its modal progress window. Only a save that succeeded marks
// the result saved and remembers the file; the save prompt, the offer after the scanned disk was
// removed and the quit guard all go through this loop.
#pragma once

#include "ui/windows/QuitGuard.h"

class KXDeletailWindowController;
struct ResultWindowState;

class ExportFlow {
public:
    ExportFlow(KXDeletailWindowController& window, ResultWindowState& state);
    // The quit guard no longer asks a window that has gone.
    ~ExportFlow();
    ExportFlow(const ExportFlow&) = delete;
    ExportFlow& operator=(const ExportFlow&) = delete;

    // The export loop (modal until the result is written or the user gives up); sets bSave only when
    // the file was written.
    void exportButtonAction();
    // The save prompt before the result goes: false when the user cancels, or chose to save and the
    // result was not written.
    bool SaveScanResult();
    // The quit guard's question while the window shows an unsaved result (the window last opened holds
    // the guard's hook while it lives).
    void installSavePrompt();
    void removeSavePrompt();
    windows::SavePromptAnswer quitSavePrompt();

private:
    KXDeletailWindowController& m_window;
    ResultWindowState& m_state;
};
