// What the test build adds to the program's run (app::ProgramAdditions), from its switches: the kernel
// view of "kernel-roots" in place of the machine's devices, the step driver of "script", the reports and
// choices of "type-roots" and "menu-item" (TestSwitch.h), and BRELVOX_SCREENSHOT=FILE.png, which saves
// the first window as the window system shows it and ends with 0 (1 when the window never showed or
// the file could not be written).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "program/TestSwitch.h"
#include "ui/app/Program.h"

namespace testbuild {

class TestDriver;

class TestRun : public app::ProgramAdditions {
public:
    // settings: BRELVOX_TEST's (none when it is not set); screenshot: BRELVOX_SCREENSHOT's file ("": none).
    TestRun(std::optional<TestSwitch> settings, std::string screenshot);
    ~TestRun() override;

    // Exits with 2 when the kernel view or the step script named cannot be used.
    void prepare(app::ProgramStart& start) override;
    // Exits with 2 when the main menu has no item of the name "menu-item" gives.
    void launched(const app::LaunchedProgram& program) override;
    // The driver's code when a step failed, else code.
    int ended(int code) override;

private:
    std::optional<TestSwitch> m_settings;
    std::string m_screenshot;
    std::unique_ptr<TestDriver> m_driver;
};

}  // namespace testbuild
