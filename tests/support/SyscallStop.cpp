/*
 * Runs a program under ptrace, stops it at the first system-call entry a predicate picks, lets a
 * callback act on the stopped program, then detaches and waits for it to end. RunAndActAtSyscall
 * turns the raw wait status into an exit code, and PeekString reads a string out of the stopped
 * program's memory for the predicate or the callback.
 */
#include "support/SyscallStop.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace testsupport {

std::string PeekString(pid_t pid, std::uint64_t address) {
    std::string text;
    // Reading stops once 4096 bytes are gathered, checked per word, so an unterminated string
    // comes back cut.
    while (text.size() < 4096) {
        // A word may read as -1, so only errno tells a failed peek; on failure the bytes read so
        // far are returned.
        errno = 0;
        const long word = ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + text.size()), nullptr);
        if (errno != 0) break;
        const char* bytes = reinterpret_cast<const char*>(&word);
        for (size_t i = 0; i < sizeof word; ++i) {
            if (bytes[i] == '\0') return text;
            text += bytes[i];
        }
    }
    return text;
}

int RunAndActAtSyscall(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& output, const std::filesystem::path& errors,
                       const std::function<bool(const SyscallEntry&)>& stopAt,
                       const std::function<bool(const SyscallEntry&)>& act) {
    const int status = RunAndActAtSyscallWaitStatus(program, arguments, output, errors, stopAt, act);
    // -1 for a failed run or a program ended by a signal, otherwise its exit code.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunAndActAtSyscallWaitStatus(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::filesystem::path& output, const std::filesystem::path& errors,
                                 const std::function<bool(const SyscallEntry&)>& stopAt,
                                 const std::function<bool(const SyscallEntry&)>& act) {
    // Flushed before fork so buffered output is not written twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // dup2 gives 1 and 2 without close-on-exec, so the program keeps them while the originals
        // close at exec; 127 reports any failure in the child.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    auto abandon = [&] {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    };
    bool first = true;
    // Loops while the program is stopped; an exit or a death by signal ends the loop with that
    // status.
    while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        int signal = 0;
        if (first) {
            // The stop at its exec: system-call stops are told from signal stops, a sanitizer runtime that
            // execs the program again stops as an event, and the program dies with the test.
            first = false;
            const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
            if (ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(options)) != 0) return abandon();
        } else if (status >> 16 != 0) {
            // An event stop (a new exec): nothing to pass on.
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info {};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                SyscallEntry entry{child, long(info.entry.nr), {}};
                for (size_t i = 0; i < entry.args.size(); ++i) entry.args[i] = info.entry.args[i];
                if (stopAt(entry)) {
                    // Detached before it ends: a leak checker stops the program's threads itself at its exit.
                    if (!act(entry) || ptrace(PTRACE_DETACH, child, nullptr, nullptr) != 0) return abandon();
                    // No longer traced, so this waits for the program to end, and its final status
                    // is returned.
                    if (waitpid(child, &status, 0) != child) return -1;
                    break;
                }
            }
        } else {
            signal = WSTOPSIG(status);  // a signal for the program: passed on
        }
        // Resumes until the next system-call entry or exit, passing on only a real signal, so the
        // SIGTRAP of the exec stop is dropped.
        ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(intptr_t(signal)));
    }
    return status;
}

}  // namespace testsupport
