#include "ui/app/Program.h"

#include <QApplication>
#include <optional>

#include "bridge/UIController/IUIController.h"
#include "ui/app/CompositionRoot.h"
#include "ui/app/ResultWindowAdapter.h"
#include "ui/app/RootWindowFactory.h"
#include "ui/controls/CFGrowlAdditions.h"
#include "ui/kit/Application.h"
#include "ui/kit/DescriptorWatcher.h"
#include "ui/kit/Window.h"
#include "ui/shell/KXAppDelegate.h"
#include "ui/shell/ProcessStart.h"
#include "ui/shell/SecondStart.h"
#include "ui/shell/UsageStatistics.h"

namespace app {

int RunProgram(int argc, char** argv, ProgramAdditions* additions) {
    ProgramAdditions none;
    ProgramAdditions& added = additions ? *additions : none;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brelvox"));
    // The program ends through the application delegate (CloseApp), never because a window closed.
    QApplication::setQuitOnLastWindowClosed(false);
    kit::Application::shared().installMainThreadQueue();
    // The language (or the launcher), the keep-awake hold and the saved result to open come first:
    // the type tree's root titles follow the language from the composition on.
    if (const std::optional<int> ended = shell::StartProcess(argc, argv)) return *ended;
    struct ReleaseHold {
        ~ReleaseHold() { shell::ReleasePreventObj(); }
    } releaseHold;

    CompositionArguments parts;
    parts.statisticsEnd = [] { shell::UsageStatistics::shared().SpyIDEnd(); };
    parts.copyIconDataForPath = CFGrowlAdditions::copyIconDataForPath;
    CompositionRoot composition(std::move(parts));
    ProgramStart start{composition.controller()};
    added.prepare(start);
    // The main loop's one descriptor watcher: device arrivals and removals are read on the GUI thread.
    // It outlives the delegate, which stops the media notifier it started.
    kit::QtDescriptorWatcher descriptorWatcher;
    InstallWizardWindows();
    shell::KXAppDelegate::Options launch;
    launch.controller = &start.controller;
    launch.watcher = start.watchDevices ? &descriptorWatcher : nullptr;
    launch.rootWindow = MakeRootWindow;
    launch.secondStartChannel = shell::SecondStartChannel();
    shell::KXAppDelegate delegate(std::move(launch));
    delegate.applicationDidFinishLaunching();
    added.launched({start.controller, [&delegate]() -> QWidget* {
                        shell::IRootWindow* root = delegate.rootWindowCon();
                        return root ? root->window() : nullptr;
                    }});
    const int code = added.ended(application.exec());
    ForgetReturnedMainWindows();
    return code;
}

}  // namespace app
