// The wizard's result window is the result browser's: a thin adapter over KXDeletailWindowController
// behind the main window's seam, and the one call that registers both windows so the program opens on
// the wizard.
#pragma once

#include <memory>

#include "ui/shell/ResultWindow.h"
#include "ui/shell/RootWindow.h"

class KXDeletailWindowController;

namespace app {

class ResultWindowAdapter : public shell::IResultWindow {
public:
    ResultWindowAdapter();
    ~ResultWindowAdapter() override;

    void setSelectDiskVolumeData(DiskVolumeNodeData::Ptr row) override;
    void setScanTypeNum(int type) override;
    void setSelectDesktop(int desktop) override;
    void setScannedDiskPath(const std::string& path) override;
    kit::Window* window() override;
    void getData() override;
    void getImportData(const std::string& path) override;
    void clearImportData() override;

private:
    std::unique_ptr<KXDeletailWindowController> m_controller;
};

// The way home from a result window: a new main window (the wizard), shown, centred and made key.
void ShowMainWindowAgain();
// The main window the last return made (null before any).
shell::IRootWindow* LastReturnedMainWindow();
// Closes the main windows the returns made (at the program's end, while the application lives).
void ForgetReturnedMainWindows();

// Registers the wizard's main window and the result window, and makes the main window's result
// windows adapters over the browser's. Call on the main thread before the first main window is made.
void InstallWizardWindows();

}  // namespace app
