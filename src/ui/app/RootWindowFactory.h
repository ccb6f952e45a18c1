// The main window the program opens: the wizard's ("MainXib").
#pragma once

#include <memory>

#include "ui/shell/RootWindow.h"

namespace app {

std::unique_ptr<shell::IRootWindow> MakeRootWindow();

}  // namespace app
