#include "ui/app/ResultWindowAdapter.h"

#include <vector>

#include "ui/app/RootWindowFactory.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/kit/Window.h"
#include "ui/shell/KXRootWindowController.h"

namespace app {

namespace {

// The main windows made on the way back from a result: each lives until the program ends, as the
// first one does, so that no result window (held by the main window that started it) goes while one
// of its own calls runs. Never destroyed by itself: widgets must go before the application does.
std::vector<std::unique_ptr<shell::IRootWindow>>& ReturnedMainWindows() {
    static auto* windows = new std::vector<std::unique_ptr<shell::IRootWindow>>;
    return *windows;
}

}  // namespace

void ShowMainWindowAgain() {
    std::unique_ptr<shell::IRootWindow> root = MakeRootWindow();
    if (!root) return;
    root->showWindow();
    if (kit::Window* shown = root->window()) {
        shown->center();
        shown->makeKeyAndOrderFront();
    }
    ReturnedMainWindows().push_back(std::move(root));
}

shell::IRootWindow* LastReturnedMainWindow() {
    return ReturnedMainWindows().empty() ? nullptr : ReturnedMainWindows().back().get();
}

void ForgetReturnedMainWindows() {
    // Taken out first: a window going may end a result window whose main window is in the list.
    std::vector<std::unique_ptr<shell::IRootWindow>> windows = std::move(ReturnedMainWindows());
    ReturnedMainWindows().clear();
    windows.clear();
}

ResultWindowAdapter::ResultWindowAdapter() : m_controller(std::make_unique<KXDeletailWindowController>()) {
    // Home shows the wizard again. The window exports its result itself: the save prompt, the offer
    // after the scanned disk was removed and the quit guard (installed while the window lives) run its
    // export loop.
    m_controller->setShowRootWindowHook([] { ShowMainWindowAgain(); });
}

ResultWindowAdapter::~ResultWindowAdapter() = default;

void ResultWindowAdapter::setSelectDiskVolumeData(DiskVolumeNodeData::Ptr row) {
    m_controller->setSelectDiskVolumeData(std::move(row));
}
void ResultWindowAdapter::setScanTypeNum(int type) { m_controller->setScanTypeNum(type); }
void ResultWindowAdapter::setSelectDesktop(int desktop) { m_controller->setSelectDesktop(desktop); }
void ResultWindowAdapter::setScannedDiskPath(const std::string& path) { m_controller->setScannedDiskPath(path); }
kit::Window* ResultWindowAdapter::window() { return m_controller->window(); }
void ResultWindowAdapter::getData() { m_controller->getData(); }
void ResultWindowAdapter::getImportData(const std::string& path) { m_controller->getImportData(path); }
void ResultWindowAdapter::clearImportData() { m_controller->clearImportData(); }

void InstallWizardWindows() {
    shell::KXRootWindowController::RegisterNib();
    KXDeletailWindowController::RegisterNib();
    shell::SetResultWindowFactory([]() -> std::unique_ptr<shell::IResultWindow> {
        return std::make_unique<ResultWindowAdapter>();
    });
}

}  // namespace app
