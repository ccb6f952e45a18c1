// brelvox: the desktop application. Started without a language it starts the launcher beside it and
// ends (shell/ProcessStart.h); the launcher starts it again with "<language>*loaderflag*". It opens
// on the wizard, whose scans go to the result window (ui/app/Program.h).
#include "ui/app/Program.h"

int main(int argc, char** argv) {
    return app::RunProgram(argc, argv);
}
