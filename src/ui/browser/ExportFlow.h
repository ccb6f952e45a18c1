// The result window's export of the scan result to a ".Brelvox" file: the save panel, again until the
// chosen folder can be written and is not on the scanned device (a result is never written onto the
// disk being rescued), then the save with its modal progress window. Only a save that succeeded marks
// the result saved and remembers the file; the save prompt, the offer after the scanned disk was
// removed and the quit guard all go through this loop.
#pragma once

#include "ui/windows/QuitGuard.h"

namespace kit {
class Window;
}
struct ResultWindowState;

class ExportFlow {
public:
    explicit ExportFlow(ResultWindowState& state);
    // The quit guard no longer asks a window that has gone.
    ~ExportFlow();
    ExportFlow(const ExportFlow&) = delete;
    ExportFlow& operator=(const ExportFlow&) = delete;

    // The export loop (modal until the result is written or the user gives up); sets bSave only when
    // the file was written.
    void exportButtonAction();
    // The result window, once its layout is built: the quit guard asks only while it shows.
    void bind(kit::Window* window) { m_window = window; }
    // The save prompt before the result goes: false when the user cancels, or chose to save and the
    // result was not written.
    bool SaveScanResult();
    // The quit guard's question while the window shows an unsaved result (the window last opened holds
    // the guard's hook while it lives).
    void installSavePrompt();
    void removeSavePrompt();
    windows::SavePromptAnswer quitSavePrompt();

private:
    ResultWindowState& m_state;
    kit::Window* m_window = nullptr;
};
