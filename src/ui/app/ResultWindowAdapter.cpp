#include "ui/app/ResultWindowAdapter.h"

#include "ui/browser/KXDeletailWindowController.h"
#include "ui/shell/KXRootWindowController.h"

namespace app {

ResultWindowAdapter::ResultWindowAdapter() : m_controller(std::make_unique<KXDeletailWindowController>()) {}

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
