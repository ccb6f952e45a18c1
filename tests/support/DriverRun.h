// Running the engine driver (brelvox-scan) as a program in the tools tests.
#pragma once

#include <string>

#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace testsupport {

inline const std::string kDriverPath = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

struct DriverRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the driver with arguments (words of a shell command line), standard input empty, its standard
// error kept in dir/stderr.txt. bashPrefix, when given, runs first in a bash that then becomes the
// driver (limits: "ulimit -f 4; ").
inline DriverRun RunDriver(const TempDir& dir, const std::string& arguments, const std::string& bashPrefix = "") {
    DriverRun run{};
    const std::string errPath = (dir / "stderr.txt").string();
    std::string command = kDriverPath + " " + arguments + " 2>'" + errPath + "' </dev/null";
    if (!bashPrefix.empty()) command = "bash -c \"" + bashPrefix + "exec " + command + "\"";
    run.status = RunCommand(command, &run.out);
    run.err = ReadFile(errPath);
    return run;
}

}  // namespace testsupport
