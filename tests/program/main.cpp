// The test build of brelvox: the program a user runs (ui/app/Program.h) with what the tests drive it
// by, read from the environment: BRELVOX_TEST's settings (TestSwitch.h; a setting it does not know ends
// it with 2 before anything shows) and BRELVOX_SCREENSHOT=FILE.png (TestRun.h). Its launcher is copied
// beside it, so that started bare it starts itself again in the locale's language, as brelvox does.
#include <QString>
#include <cstdio>
#include <optional>
#include <string>

#include "program/TestRun.h"
#include "program/TestSwitch.h"

namespace {

// The settings of BRELVOX_TEST: none when it is not set; exits with 2 on a bad setting.
std::optional<testbuild::TestSwitch> ReadTestSwitch() {
    if (!qEnvironmentVariableIsSet(testbuild::TestSwitch::kVariable)) return std::nullopt;
    std::string error;
    auto settings =
        testbuild::TestSwitch::Parse(qEnvironmentVariable(testbuild::TestSwitch::kVariable).toStdString(), &error);
    if (!settings) {
        std::fprintf(stderr, "brelvox: %s\n", error.c_str());
        std::exit(2);
    }
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    testbuild::TestRun run(ReadTestSwitch(), qEnvironmentVariable("BRELVOX_SCREENSHOT").toStdString());
    return app::RunProgram(argc, argv, &run);
}
