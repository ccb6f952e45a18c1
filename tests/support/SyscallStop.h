// Runs a program under ptrace and acts when its main thread enters a chosen system call: the program
// stays stopped there while the test changes the world (cuts its source, for one), then runs on
// untraced. The program's state at that moment is fixed, whatever the machine's load.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct SyscallEntry {
    long number;                        // SYS_...
    std::array<std::uint64_t, 6> args;  // its arguments as entered
};

// Starts program with arguments (standard output to output, standard error to errors); at the first
// system call its main thread enters that stopAt accepts, act() runs with the program stopped there.
// The program's exit status once it ended, or -1 (it could not be traced, or it died of a signal).
int RunAndActAtSyscall(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& output, const std::filesystem::path& errors,
                       const std::function<bool(const SyscallEntry&)>& stopAt, const std::function<void()>& act);

}  // namespace testsupport
