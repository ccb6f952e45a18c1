// The wizard's test bed: the shell's settings, the scriptable controller as the process's, the kit's
// fake clock, a responder for panels and alerts, and a result window double made through the shell's
// factory that records what the main window tells it.
#pragma once

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "bridge/ResultTree/DiskVolumeNodeData.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/FakeUIController.h"
#include "support/Wait.h"
#include "ui/shell/KXCustomOutlineView.h"
#include "ui/kit/Application.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/Window.h"
#include "ui/shell/KXRootWindowController.h"
#include "ui/shell/KXSelectDiskViewController.h"
#include "ui/shell/ResultWindow.h"
#include "ui/shell/ShellSandbox.h"
#include "uisupport/UiTest.h"

namespace wizardtest {

struct Volume {
    std::string name;
    u64 capacity = 0;
    int fileSystem = 1;  // FAT16
    u32 beCanOpen = 1;
};

// A disk row of capacity bytes; its volumes as children (no children array when withVolumes is off).
inline DiskVolumeNodeData::Ptr Disk(const std::string& name, u64 capacity, const std::vector<Volume>& volumes,
                                    bool withVolumes = true) {
    _DiskVolumeData record;
    record.name = name;
    record.capacity = capacity;
    record.isUSB = 1;
    auto disk = std::make_shared<DiskVolumeNodeData>(&record);
    if (!withVolumes) return disk;
    DiskVolumeNodeData::Rows children;
    int index = 0;
    for (const Volume& v : volumes) {
        _DiskVolumeData volume;
        volume.name = v.name;
        volume.capacity = v.capacity;
        volume.fileSystem = v.fileSystem;
        volume.beCanOpen = v.beCanOpen;
        volume.volumeIndex = index++;
        volume.isUSB = 1;
        children.push_back(std::make_shared<DiskVolumeNodeData>(&volume));
    }
    disk->setSubNode(std::move(children));
    return disk;
}

// Records the calls of the main window; its window is a plain kit window.
class ResultDouble : public shell::IResultWindow {
public:
    explicit ResultDouble(std::vector<std::string>* log) : m_log(log) {}
    ~ResultDouble() override { delete m_window; }
    void setSelectDiskVolumeData(DiskVolumeNodeData::Ptr row) override {
        row_ = row;
        m_log->push_back("setSelectDiskVolumeData(" + (row ? row->name() : std::string("none")) + ")");
    }
    void setScanTypeNum(int type) override { m_log->push_back("setScanTypeNum(" + std::to_string(type) + ")"); }
    void setSelectDesktop(int desktop) override {
        m_log->push_back("setSelectDesktop(" + std::to_string(desktop) + ")");
    }
    void setScannedDiskPath(const std::string& path) override { scannedDiskPath = path; }
    kit::Window* window() override {
        if (!m_window) {
            m_log->push_back("window");
            m_window = new kit::Window(kit::MakeSize(900, 600));
        }
        return m_window;
    }
    void getData() override {
        m_log->push_back("getData");
        if (onGetData) onGetData(*this);
    }
    void getImportData(const std::string& path) override {
        m_log->push_back("getImportData(" + path + ")");
        if (onImport) onImport(path);
    }
    void clearImportData() override { m_log->push_back("clearImportData"); }

    std::function<void(ResultDouble&)> onGetData;
    std::function<void(const std::string&)> onImport;
    DiskVolumeNodeData::Ptr row_;
    std::string scannedDiskPath;

private:
    std::vector<std::string>* m_log;
    kit::Window* m_window = nullptr;
};

// Answers like the scripted responder and also keeps each alert's informative text.
class Responder : public uitest::ScriptedResponder {
public:
    int answerAlert(const kit::Alert& alert) override {
        informative.push_back(alert.informativeText());
        return ScriptedResponder::answerAlert(alert);
    }
    std::vector<QString> informative;
};

struct WizardBed {
    WizardBed() {
        // The controller's posts for the main thread arrive through Qt's queue, as in the program.
        m_previousQueue = brelvox::foundation::NotificationCenter::Default().MainThreadQueue();
        kit::Application::shared().installMainThreadQueue();
        shell::KXRootWindowController::RegisterNib();
        // A scan of an earlier test is no row this one's pages choose again.
        shell::KXSelectDiskViewController::forgetScannedRow();
        shell::SetResultWindowFactory([this]() -> std::unique_ptr<shell::IResultWindow> {
            auto made = std::make_unique<ResultDouble>(&log);
            last = made.get();
            if (configure) configure(*made);
            ++resultWindowsMade;
            return made;
        });
    }
    ~WizardBed() {
        root.reset();
        shell::SetResultWindowFactory(nullptr);
        uitest::ProcessEvents();
        brelvox::foundation::NotificationCenter::Default().SetMainThreadQueue(m_previousQueue);
    }

    shell::KXRootWindowController& open() {
        root = std::make_unique<shell::KXRootWindowController>();
        root->showWindow();
        uitest::ShowAndActivate(root->window());
        return *root;
    }
    // Next on the file-type page, then the device enumeration's answer.
    void next() {
        QTest::mouseClick(root->selectTypeVC()->nextButton, Qt::LeftButton);
        uitest::ProcessEvents();
    }
    size_t calls(const std::string& name) { return controller.Calls().Calls(name).size(); }
    bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

    shelltest::ShellSandbox sandbox;
    testsupport::FakeUIController controller;
    testsupport::ScopedUIController scope{&controller};
    kit::ScopedManualClock clock;
    Responder responder;
    std::vector<std::string> log;
    ResultDouble* last = nullptr;
    std::function<void(ResultDouble&)> configure;
    int resultWindowsMade = 0;
    std::unique_ptr<shell::KXRootWindowController> root;

private:
    brelvox::foundation::IMainThreadQueue* m_previousQueue = nullptr;
};

// The device page of a main window whose enumeration gave rows.
struct DevicePage {
    explicit DevicePage(DiskVolumeNodeData::Rows rows) {
        bed.controller.SetDeviceRows(std::move(rows));
        bed.open();
        bed.next();
        page = bed.root->selectDiskVC();
    }
    QString text(int row, const char* column) {
        auto* outline = page->outlineView;
        return page->cellText(column, static_cast<DiskVolumeNodeData*>(outline->itemAtRow(row)));
    }
    QPoint rowCentre(int row) {
        auto* outline = page->outlineView;
        const int rowHeight = outline->visualRect(outline->adapter().index(0, 0)).height();
        return QPoint(40, rowHeight * row + rowHeight / 2);
    }
    // Runs the main thread's queue and the clock until the page has read the devices again on its reader
    // and rebuilt itself from them (bounded, so that a read that never ends fails the test).
    bool settle() {
        return testsupport::WaitUntil(
            [&] {
                uitest::ProcessEvents();
                bed.clock.advance(0.05);
                return !page->devicesPending();
            },
            std::chrono::seconds(60));
    }
    WizardBed bed;
    shell::KXSelectDiskViewController* page = nullptr;
};

}  // namespace wizardtest
