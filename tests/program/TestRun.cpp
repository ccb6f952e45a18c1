#include "program/TestRun.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge/Device/KXUIDeviceData.h"
#include "bridge/UIController/IUIController.h"
#include "program/NamedWidgets.h"
#include "program/StepScript.h"
#include "program/TestDriver.h"
#include "program/TypeRootsReport.h"
#include "ui/kit/Application.h"
#include "ui/kit/Menu.h"

namespace testbuild {

namespace {

constexpr int kScreenshotPatienceMs = 10000;
constexpr int kSettleMs = 300;

[[noreturn]] void ExitUnusable(const std::string& why) {
    std::fprintf(stderr, "brelvox: %s\n", why.c_str());
    std::exit(2);
}

// Calls shown with the first window once the window system shows it, or with null when it never
// does within the patience.
void WhenFirstWindowShows(const std::function<QWidget*()>& firstWindow, std::function<void(QWidget*)> shown) {
    QElapsedTimer clock;
    clock.start();
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [=] {
        QWidget* window = firstWindow();
        QWindow* handle = window ? window->windowHandle() : nullptr;
        const bool exposed = handle && handle->isExposed();
        if (!exposed && clock.elapsed() < kScreenshotPatienceMs) return;
        poll->stop();
        shown(exposed ? window : nullptr);
    });
    poll->start(50);
}

// Calls shown once the first window shows; ends the program with 1 when it never does.
void OnceFirstWindowShows(const std::function<QWidget*()>& firstWindow, std::function<void(QWidget*)> shown) {
    WhenFirstWindowShows(firstWindow, [shown = std::move(shown)](QWidget* window) {
        if (!window) {
            std::fprintf(stderr, "brelvox: the window never showed\n");
            QCoreApplication::exit(1);
            return;
        }
        shown(window);
    });
}

// Saves the first window as shown and quits with the outcome.
void SaveScreenshotAndQuit(const std::function<QWidget*()>& firstWindow, const QString& file) {
    OnceFirstWindowShows(firstWindow, [file](QWidget* window) {
        window->repaint();
        QTimer::singleShot(kSettleMs, qApp, [=] {
            QScreen* screen = window->windowHandle()->screen();
            const QPixmap shot = screen ? screen->grabWindow(window->winId()) : QPixmap();
            const bool saved = !shot.isNull() && shot.save(file, "PNG");
            if (!saved) std::fprintf(stderr, "brelvox: could not save the screenshot to %s\n", qPrintable(file));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    });
}

// "type-roots": reports the type tree's roots, then closes as the program does.
void ReportTypeRootsAndQuit(const std::string& file, IUIController& controller) {
    QTimer::singleShot(0, qApp, [file, &controller] {
        if (!WriteTypeRootsReport(file)) {
            std::fprintf(stderr, "brelvox: could not write the type roots to %s\n", file.c_str());
            QCoreApplication::exit(1);
            return;
        }
        controller.CloseApp();
    });
}

// "menu-item": chooses the main menu's item of that name once the first window shows.
void ChooseMenuItemWhenShown(const std::function<QWidget*()>& firstWindow, const std::string& name) {
    kit::MenuItem* item = FindMenuItem(kit::Application::shared().mainMenu(), name);
    if (!item) ExitUnusable("the main menu has no item \"" + name + "\"");
    OnceFirstWindowShows(firstWindow, [item](QWidget*) { item->trigger(); });
}

// "script": the steps of the file, read and checked before anything shows.
std::vector<Step> ReadStepScript(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    std::optional<std::vector<Step>> steps;
    if (!in)
        error = "cannot read the file";
    else
        steps = ParseStepScript(text.str(), &error);
    if (!steps) ExitUnusable("test script " + file + ": " + error);
    return std::move(*steps);
}

// "kernel-roots": the devices are those of the kernel view written under folder (its sys, proc,
// udev and dev folders, as the tests' fake kernel tree writes them).
void UseKernelRoots(const std::string& folder) {
    const std::filesystem::path root(folder);
    if (folder.empty() || !std::filesystem::is_directory(root / "sys"))
        ExitUnusable("\"" + folder + "\" holds no kernel view (no sys folder)");
    KXUIDeviceData::Config config;
    config.roots.sys = root / "sys";
    config.roots.proc = root / "proc";
    config.roots.udev = root / "udev";
    // A dev folder that links to the machine's own (a test's real loop device) names the devices as
    // the kernel's removals name them ("/dev/loop3").
    std::error_code error;
    config.roots.dev = root / "dev";
    if (std::filesystem::is_symlink(config.roots.dev, error)) {
        const std::filesystem::path target = std::filesystem::canonical(config.roots.dev, error);
        if (!error) config.roots.dev = target;
    }
    KXUIDeviceData::instance().Configure(std::move(config));
}

}  // namespace

TestRun::TestRun(std::optional<TestSwitch> settings, std::string screenshot)
    : m_settings(std::move(settings)), m_screenshot(std::move(screenshot)) {}

TestRun::~TestRun() = default;

void TestRun::prepare(app::ProgramStart& start) {
    if (!m_settings) return;
    const std::optional<std::string> kernelRoots = m_settings->value("kernel-roots");
    if (kernelRoots) UseKernelRoots(*kernelRoots);
    // With a kernel view of the test's own, the machine's device arrivals and removals are not
    // watched, unless the test asks for them.
    start.watchDevices = !kernelRoots || m_settings->has("watch-devices");
    // The driver answers alerts and panels from the first one on.
    if (const auto script = m_settings->value("script"))
        m_driver = std::make_unique<TestDriver>(ReadStepScript(*script), start.controller);
}

void TestRun::launched(const app::LaunchedProgram& program) {
    if (!m_screenshot.empty()) SaveScreenshotAndQuit(program.firstWindow, QString::fromStdString(m_screenshot));
    if (!m_settings) return;
    if (const auto file = m_settings->value("type-roots")) ReportTypeRootsAndQuit(*file, program.controller);
    if (const auto name = m_settings->value("menu-item")) ChooseMenuItemWhenShown(program.firstWindow, *name);
    if (m_driver) OnceFirstWindowShows(program.firstWindow, [driver = m_driver.get()](QWidget*) { driver->start(); });
}

int TestRun::ended(int code) {
    const int driverCode = m_driver ? m_driver->exitCode() : 0;
    m_driver.reset();
    return driverCode != 0 ? driverCode : code;
}

}  // namespace testbuild
