#include "ui/app/RootWindowFactory.h"

#include "ui/shell/KXRootWindowController.h"

namespace app {

std::unique_ptr<shell::IRootWindow> MakeRootWindow() {
    // The wizard's window ends the program through its own close button. Its nib is registered with the
    // wizard's windows (InstallWizardWindows); registering it again does nothing.
    shell::KXRootWindowController::RegisterNib();
    return std::make_unique<shell::KXRootWindowController>();
}

}  // namespace app
