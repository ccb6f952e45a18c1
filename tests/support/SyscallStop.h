// Runs a program under ptrace and acts when its main thread enters a chosen system call: the program
// stays stopped there while the test acts (cuts its source, sends it a signal), then runs on untraced.
// The program's state at that moment is fixed, whatever the machine's load.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct SyscallEntry {
    pid_t pid;                          // the stopped thread (the program's main thread)
    long number;                        // SYS_...
    std::array<std::uint64_t, 6> args;  // its arguments as entered
};

// The NUL-terminated string at address in the stopped tracee pid (at most 4 KiB).
std::string PeekString(pid_t pid, std::uint64_t address);

// Starts program with arguments (standard output to output, standard error to errors); at the first
// system call its main thread enters that stopAt accepts, act() runs with the program stopped there
// (false from it kills the program). The program's exit status once it ended, or -1 (it could not be
// traced, act failed, or it died of a signal).
int RunAndActAtSyscall(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& output, const std::filesystem::path& errors,
                       const std::function<bool(const SyscallEntry&)>& stopAt,
                       const std::function<bool(const SyscallEntry&)>& act);
// The same, giving the program's wait status (it may have died of a signal act sent), or -1.
int RunAndActAtSyscallWaitStatus(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::filesystem::path& output, const std::filesystem::path& errors,
                                 const std::function<bool(const SyscallEntry&)>& stopAt,
                                 const std::function<bool(const SyscallEntry&)>& act);

}  // namespace testsupport
