// The desktop program's run, from the start of the process to its exit code: the language or the
// launcher, the keep-awake hold, the composition, the main loop's descriptor watcher, the wizard's
// windows and the application delegate, then the event loop until the program closes.
//
// A build of the program may add to the run at three points (ProgramAdditions); the program a user
// runs adds nothing. The test build (tests/program) adds its test switches and step driver there.
#pragma once

#include <functional>

class IUIController;
class QWidget;

namespace app {

// What the run has made before the application delegate is made; an addition may change it.
struct ProgramStart {
    IUIController& controller;
    // Whether the machine's block-device arrivals and removals are watched.
    bool watchDevices = true;
};

// What the run has made once the delegate has launched.
struct LaunchedProgram {
    IUIController& controller;
    // The first main window's widget; null until it is made.
    std::function<QWidget*()> firstWindow;
};

class ProgramAdditions {
public:
    virtual ~ProgramAdditions() = default;
    // After the composition, before the application delegate is made.
    virtual void prepare(ProgramStart& start) {}
    // After the delegate's launch, before the event loop runs.
    virtual void launched(const LaunchedProgram& program) {}
    // The event loop ended with code: the program's exit code. What the additions made ends here,
    // before the windows go.
    virtual int ended(int code) { return code; }
};

// Runs the program; its exit code.
int RunProgram(int argc, char** argv, ProgramAdditions* additions = nullptr);

}  // namespace app
