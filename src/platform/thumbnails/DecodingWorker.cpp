/*
 * Decodes pictures in separate worker processes. On the pool's side, DecodingWorkers spawns the
 * configured command with one end of a socket pair as its standard input. For each picture it
 * sends a fixed header, an optional descriptor, a hint and the bytes, then reads a reply header
 * and pixels, all within one wall-clock deadline. On the worker's side, ServeRequests limits
 * itself (no core dumps, no file growth, an address-space cap, processor time per picture, a
 * seccomp filter) and loops over requests through the decode callback. A worker that fails is
 * killed or reaped, and the file's key is remembered so that file is never sent to a worker again.
 */
#include "platform/thumbnails/DecodingWorker.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The process's environment, copied by WorkerEnvironment into each worker's environment.
extern char** environ;

// The sanitizers' runtimes reserve terabytes of address space: there the worker's memory is bounded
// by their own watch of its resident size.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRELVOX_WORKER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// The macro is set either from GCC's macros or from clang's feature test. It drops the worker's
// address-space limit and the ptrace denial, and adds the memory watch to ASAN_OPTIONS.
#define BRELVOX_WORKER_SANITIZED 1
#endif
#endif

namespace thumbnails {

namespace {

using Clock = std::chrono::steady_clock;

// Each side checks these first words: a wrong one ends the worker with status 2, or counts as a
// malformed answer on the pool's side.
constexpr uint32_t kRequestMagic = 0x51445642;  // "BVDQ"
constexpr uint32_t kReplyMagic = 0x50445642;    // "BVDP"
// Hint lengths above this are refused on both sides before anything is allocated.
constexpr size_t kMaxHint = 4096;
// The most bytes of a request and of a reply's pixels.
constexpr uint64_t kMaxData = uint64_t(1) << 30;
// A reply claiming more pixel bytes than this is treated as malformed before the buffer is
// resized.
constexpr uint64_t kMaxPixels = uint64_t(512) << 20;

// Sent as raw bytes between two processes of the same program, so both sides share its layout: 32
// bytes with no padding between the fields.
struct RequestHeader {
    uint32_t magic;
    uint32_t operation;
    int32_t side;
    uint32_t hintLength;
    uint64_t dataLength;
    // Nonzero only when the pool passed a descriptor. The worker uses a received descriptor only
    // when this is set, and closes a stray one otherwise.
    uint32_t hasDescriptor;
    uint32_t reserved;
};

struct ReplyHeader {
    uint32_t magic;
    // Nonzero when pixelLength bytes of pixels follow the header; zero means no picture, and
    // pixelLength is then 0.
    uint32_t picture;
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t stride;
    uint64_t pixelLength;
};

// Start appends these three arguments, and the worker reads them back with NumberAfter.
constexpr const char* kMemoryArgument = "--picture-memory=";
constexpr const char* kCpuArgument = "--picture-cpu=";
constexpr const char* kParentArgument = "--picture-parent=";

// ---- The pool's side: a non-blocking socket, every transfer bounded by the picture's deadline.

bool WaitFor(int fd, short events, Clock::time_point deadline) {
    // The remaining time is recomputed every round, so EINTR and spurious wakeups never stretch
    // the deadline; each poll waits at most 60 s.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(std::min<long long>(left, 60000)));
        // Any event counts, including an error or hangup, so the caller's next send or recv meets
        // the failure itself.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Late means the deadline passed (the worker is killed); Closed means the peer or the socket
// failed (the worker's exit status is collected).
enum class Transfer { Done, Closed, Late };

Transfer SendAll(int fd, const void* data, size_t size, Clock::time_point deadline) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed worker into EPIPE, reported as Closed, instead of
        // SIGPIPE in the pool's process.
        const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
            size -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A failed wait is Late only if the deadline has passed; otherwise poll itself failed.
            if (!WaitFor(fd, POLLOUT, deadline)) return Clock::now() >= deadline ? Transfer::Late : Transfer::Closed;
        } else {
            return Transfer::Closed;
        }
    }
    return Transfer::Done;
}

Transfer ReceiveAll(int fd, void* data, size_t size, Clock::time_point deadline) {
    auto* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, at, size, 0);
        if (n > 0) {
            at += n;
            size -= size_t(n);
        } else if (n == 0) {
            // Zero bytes means the worker closed its end: it has ended or is ending.
            return Transfer::Closed;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd, POLLIN, deadline)) return Clock::now() >= deadline ? Transfer::Late : Transfer::Closed;
        } else {
            return Transfer::Closed;
        }
    }
    return Transfer::Done;
}

// The header, with the descriptor passed along with its first byte.
Transfer SendHeader(int socket, const RequestHeader& header, int fd, Clock::time_point deadline) {
    // Without a descriptor the header goes out like any other bytes.
    if (fd < 0) return SendAll(socket, &header, sizeof header, deadline);
    // The control buffer is sized for exactly one descriptor.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    for (;;) {
        iovec io{const_cast<RequestHeader*>(&header), sizeof header};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        // memcpy is used because CMSG_DATA need not be aligned for an int.
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        // The descriptor travels with whatever part of the header this call accepts. When the
        // socket was full nothing was sent, so the retry resends the descriptor as well.
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n > 0) {
            // After a partial send, the rest of the header goes without the descriptor, which has
            // already been delivered.
            return SendAll(socket, reinterpret_cast<const uint8_t*>(&header) + n, sizeof header - size_t(n), deadline);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(socket, POLLOUT, deadline)) return Clock::now() >= deadline ? Transfer::Late : Transfer::Closed;
            continue;
        }
        return Transfer::Closed;
    }
}

// Turns a wait status into words for the log. SIGXCPU is named on its own because the worker's
// RLIMIT_CPU sends it.
std::string Describe(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU) return "it ran past its processor time";
        const char* name = ::strsignal(signal);
        return std::string("it was stopped by signal ") + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
    }
    if (WIFEXITED(status)) return "it ended with status " + std::to_string(WEXITSTATUS(status));
    return "it ended";
}

// The environment of a worker: the caller's, with the sanitizers' memory watch in place of the
// address-space limit they cannot live with.
std::vector<std::string> WorkerEnvironment([[maybe_unused]] const WorkerLimits& limits) {
    std::vector<std::string> out;
#ifdef BRELVOX_WORKER_SANITIZED
    // An existing ASAN_OPTIONS value is kept and the limit is appended after a colon. For example,
    // memoryBytes of 256 MiB gives hard_rss_limit_mb=256.
    std::string asan;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) asan = *e + 13;
        else out.emplace_back(*e);
    }
    // Anything below 1 MiB becomes 1, because a zero would mean no limit to the sanitizer.
    const uint64_t megabytes = std::max<uint64_t>(limits.memoryBytes >> 20, 1);
    out.push_back("ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "hard_rss_limit_mb=" + std::to_string(megabytes) +
                  ":allocator_may_return_null=1:detect_leaks=0");
#else
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
#endif
    return out;
}

// The pointers point into strings, so that vector must outlive them and stay unmodified. The
// trailing null ends the list, as posix_spawn requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// ---- The worker's side.

bool ReadExactly(int fd, void* data, size_t size) {
    // The worker's end of the socket is blocking, so this waits as long as needed; it returns
    // false on end of file or any error.
    auto* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, at, size);
        if (n > 0) {
            at += n;
            size -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool WriteExactly(int fd, const void* data, size_t size) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n > 0) {
            at += n;
            size -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// The header and the descriptor that came with it (-1 when none).
bool ReceiveHeader(int socket, RequestHeader& header, int& fd) {
    // MSG_CMSG_CLOEXEC keeps a received descriptor from leaking into any program started later.
    fd = -1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{&header, sizeof header};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // Zero means the pool closed the socket, which ServeRequests takes as its cue to end.
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
    }
    // The first recvmsg may return only part of the header; the rest is read plainly, since the
    // descriptor comes only with the first bytes.
    return ReadExactly(socket, reinterpret_cast<uint8_t*>(&header) + n, sizeof header - size_t(n));
}

// Uses the first argument starting with prefix. An absent or non-numeric value gives 0, which each
// caller treats as "not given".
uint64_t NumberAfter(int argc, char** argv, const char* prefix) {
    const size_t length = std::strlen(prefix);
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strncmp(argv[i], prefix, length) == 0) return std::strtoull(argv[i] + length, nullptr, 10);
    }
    return 0;
}

// Processor seconds the process has used so far, rounded up.
rlim_t CpuSecondsUsed() {
    // A failed getrusage gives 0, so the next processor limit counts from zero.
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    // The +1 rounds up: 3.2 s used gives 4.
    return rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
}

// A seccomp filter: the calls that write to the file system, make sockets, run programs or reach into
// other processes fail with EPERM; opening a file for writing too. Everything else (reading, mapping
// the decoders' libraries, threads) is allowed.
#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
// An architecture without a known audit value gets 0, and ForbidWrites then installs no filter.
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// The program loads and checks the architecture, then loads the call number, then runs each check
// in turn; a call that matches none is allowed.
bool ForbidWrites() {
    if (kAuditArch == 0) return false;
    const uint32_t deny = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    std::vector<sock_filter> f;
    auto statement = [&](uint16_t code, uint32_t k) { f.push_back(BPF_STMT(code, k)); };
    auto jump = [&](uint16_t code, uint32_t k, uint8_t yes, uint8_t no) { f.push_back(BPF_JUMP(code, k, yes, no)); };
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    // If the architecture matches, the next instruction (deny) is skipped.
    jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0);
    statement(BPF_RET | BPF_K, deny);
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    // The x32 calls of the same architecture.
    jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);
    // Reached only for numbers at or above 0x40000000, which are x32 calls.
    statement(BPF_RET | BPF_K, deny);
#endif
    // O_RDONLY is 0, so a read-only open has none of these bits and passes the JSET test.
    const uint32_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
    // open(path, flags) and openat(dir, path, flags): allowed for reading only (the low word of flags).
    auto openCall = [&](long nr, int flagsArgument) {
        // For any other call number the four instructions that follow are skipped. For a match,
        // the flags argument is loaded (each argument takes 8 bytes, and the low word comes first
        // on these little-endian targets), and the call is denied if any writing bit is set,
        // allowed otherwise.
        jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 4);
        statement(BPF_LD | BPF_W | BPF_ABS, uint32_t(offsetof(seccomp_data, args) + 8 * flagsArgument));
        jump(BPF_JMP | BPF_JSET | BPF_K, writing, 0, 1);
        statement(BPF_RET | BPF_K, deny);
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    };
#ifdef SYS_open
    openCall(SYS_open, 1);
#endif
    openCall(SYS_openat, 2);
    // Each entry costs two instructions: compare, then deny.
    const long denied[] = {
#ifdef SYS_creat
        SYS_creat,
#endif
#ifdef SYS_unlink
        SYS_unlink, SYS_rename, SYS_mkdir, SYS_rmdir, SYS_link, SYS_symlink, SYS_chmod, SYS_chown, SYS_lchown,
        SYS_mknod, SYS_utimes,
#endif
#ifdef SYS_openat2
        SYS_openat2,
#endif
#ifdef SYS_renameat2
        SYS_renameat2,
#endif
        SYS_unlinkat, SYS_renameat, SYS_mkdirat, SYS_linkat, SYS_symlinkat, SYS_fchmod, SYS_fchmodat, SYS_fchown,
        SYS_fchownat, SYS_truncate, SYS_ftruncate, SYS_mknodat, SYS_utimensat, SYS_setxattr, SYS_lsetxattr,
        SYS_fsetxattr, SYS_removexattr, SYS_lremovexattr, SYS_fremovexattr, SYS_mount, SYS_umount2, SYS_socket,
        SYS_socketpair, SYS_connect, SYS_bind, SYS_execve, SYS_execveat, SYS_process_vm_writev,
#ifndef BRELVOX_WORKER_SANITIZED
        // The sanitizers' leak check stops the process's threads through it.
        SYS_ptrace,
#endif
    };
    for (const long nr : denied) {
        jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1);
        statement(BPF_RET | BPF_K, deny);
    }
    statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    // The instruction count stays far below the 65535 that the uint16 length can hold.
    sock_fprog program{uint16_t(f.size()), f.data()};
    // The kernel accepts a filter from an unprivileged process only after NO_NEW_PRIVS is set.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    // Every thread of the process at once where the kernel can, else this one (the worker has no other yet).
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0) return true;
    // Falls back to the older prctl interface, which filters only the calling thread.
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

}  // namespace

// The key under which a failing file is remembered when Decode gets no key of its own. For 11
// bytes: one word from bytes 0–7 (mixed with an extra shift), then bytes 8, 9 and 10 one by one,
// then the length 11.
uint64_t BytesDigest(const uint8_t* data, size_t size) {
    // FNV-1a over 8-byte words, then the tail, then the length.
    uint64_t hash = 0xcbf29ce484222325ull;
    constexpr uint64_t kPrime = 0x100000001b3ull;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        hash = (hash ^ word) * kPrime;
        hash ^= hash >> 29;
    }
    for (; i < size; ++i) hash = (hash ^ data[i]) * kPrime;
    return (hash ^ uint64_t(size)) * kPrime;
}

// A worker's pid and socket; -1 in both means no process. Take hands out fresh ones in that state,
// and Decode starts them.
struct DecodingWorkers::Worker {
    pid_t pid = -1;
    int socket = -1;

    // Ends the process (it may be in the middle of a picture) and collects it; its wait status.
    int Stop() {
        // Closing the socket first, then killing and waiting, reaps the process so no zombie is
        // left; the status is 0 if there was no process.
        int status = 0;
        if (socket >= 0) ::close(socket);
        socket = -1;
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid = -1;
        return status;
    }
    // The wait status of a process that closed its end: it is ending or has ended.
    int Collect() {
        // Gives a worker that closed its socket about 100 ms to exit on its own, so its real
        // status (a signal or exit code) is reported, before killing it.
        int status = 0;
        if (socket >= 0) ::close(socket);
        socket = -1;
        if (pid > 0) {
            // A process that closed the socket and still runs is made to end.
            pid_t done;
            while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
            if (done == 0) {
                // A poll on no descriptors serves as a sleep of up to 100 ms; a signal may cut it
                // short.
                pollfd none{};
                ::poll(&none, 0, 100);
                while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
                }
            }
            if (done == 0) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
        pid = -1;
        return status;
    }
};

// At least one worker is allowed. The command's first element is the program's path, passed to
// posix_spawn as is (no PATH search).
DecodingWorkers::DecodingWorkers(std::vector<std::string> command, size_t workers, WorkerLimits limits)
    : m_command(std::move(command)), m_capacity(std::max<size_t>(workers, 1)), m_limits(limits) {}

DecodingWorkers::~DecodingWorkers() {
    std::unique_lock<std::mutex> hold(m_mutex);
    // Every picture under way has come back (the callers are done with this pool).
    m_free.wait(hold, [this] { return m_idle.size() == m_running; });
    for (auto& worker : m_idle) worker->Stop();
}

size_t DecodingWorkers::Started() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_started;
}

size_t DecodingWorkers::Failures() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_failures;
}

std::unique_ptr<DecodingWorkers::Worker> DecodingWorkers::Take() {
    std::unique_lock<std::mutex> hold(m_mutex);
    // Blocks until an idle worker exists or capacity allows another. The most recently returned
    // worker is reused first.
    m_free.wait(hold, [this] { return !m_idle.empty() || m_running < m_capacity; });
    if (!m_idle.empty()) {
        std::unique_ptr<Worker> worker = std::move(m_idle.back());
        m_idle.pop_back();
        return worker;
    }
    ++m_running;
    // The new worker has no process yet; Decode starts it.
    return std::make_unique<Worker>();
}

void DecodingWorkers::Give(std::unique_ptr<Worker> worker) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_idle.push_back(std::move(worker));
    }
    // notify_all because both Take and the destructor wait on m_free.
    m_free.notify_all();
}

bool DecodingWorkers::Start(Worker& worker) {
    if (m_command.empty()) return false;
    int ends[2];
    // Both ends are close-on-exec; dup2 onto descriptor 0 clears that flag on the copy, so only
    // the child's standard input survives exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    std::vector<std::string> arguments = m_command;
    arguments.push_back(kMemoryArgument + std::to_string(m_limits.memoryBytes));
    // A limit below one second is raised to 1.
    arguments.push_back(kCpuArgument + std::to_string(std::max(m_limits.cpuSeconds, 1)));
    arguments.push_back(kParentArgument + std::to_string(::getpid()));
    std::vector<std::string> environment = WorkerEnvironment(m_limits);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Nothing of the caller's but the socket and the standard output and error.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, m_command.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        return false;
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    worker.pid = pid;
    worker.socket = ends[0];
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_started;
    return true;
}

std::optional<WorkerReply> DecodingWorkers::Decode(const WorkerRequest& request, const std::string& name,
                                                   std::optional<uint64_t> key) {
    // Oversized requests, or data missing while a size is given, are refused without using a
    // worker.
    if (request.hint.size() > kMaxHint || request.size > kMaxData || (request.size > 0 && !request.data))
        return std::nullopt;
    const uint64_t file = key ? *key : BytesDigest(request.data, request.size);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // A file that once stopped a decoder is never sent again.
        if (m_killers.count(file)) return std::nullopt;
    }
    std::unique_ptr<Worker> worker = Take();
    // A worker that ended while idle (nothing is due from it: its socket reads only when it closed)
    // is started anew before this picture, which is no cause of its end.
    if (worker->pid > 0) {
        pollfd idle{worker->socket, POLLIN, 0};
        if (::poll(&idle, 1, 0) != 0) worker->Stop();
    }
    if (worker->pid < 0 && !Start(*worker)) {
        // The once_flag is static, so the message appears once per process across all pools. The
        // worker goes back without a process, and a later Decode tries to start it again.
        static std::once_flag said;
        std::call_once(said, [&] {
            std::fprintf(stderr, "brelvox: the picture decoder %s could not be started: no pictures of found files\n",
                         m_command.empty() ? "" : m_command.front().c_str());
        });
        Give(std::move(worker));
        return std::nullopt;
    }
    // One deadline covers the whole exchange: header, hint, data and reply. A limit below 1 ms is
    // raised to 1.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(m_limits.wallMilliseconds, 1));
    RequestHeader header{kRequestMagic, request.operation, request.side, uint32_t(request.hint.size()),
                         uint64_t(request.size), request.fd >= 0 ? 1u : 0u, 0};
    // Each step runs only if the one before it finished, so done holds the first failure.
    Transfer done = SendHeader(worker->socket, header, request.fd, deadline);
    if (done == Transfer::Done) done = SendAll(worker->socket, request.hint.data(), request.hint.size(), deadline);
    if (done == Transfer::Done) done = SendAll(worker->socket, request.data, request.size, deadline);
    ReplyHeader answer{};
    if (done == Transfer::Done) done = ReceiveAll(worker->socket, &answer, sizeof answer, deadline);
    WorkerReply reply;
    // Width, height, format and stride are copied as the worker wrote them; only the magic and the
    // pixel length are checked.
    bool sound = done == Transfer::Done && answer.magic == kReplyMagic && answer.pixelLength <= kMaxPixels;
    if (sound && answer.picture) {
        reply.picture = true;
        reply.width = answer.width;
        reply.height = answer.height;
        reply.format = answer.format;
        reply.stride = answer.stride;
        try {
            // A failed allocation leaves done at Done with sound false, which is reported as a
            // malformed answer.
            reply.pixels.resize(size_t(answer.pixelLength));
            done = ReceiveAll(worker->socket, reply.pixels.data(), reply.pixels.size(), deadline);
            sound = done == Transfer::Done;
        } catch (const std::bad_alloc&) {
            sound = false;
        }
    }
    if (sound) {
        // On success the worker goes back with its process still running, ready for the next
        // picture.
        Give(std::move(worker));
        return reply;
    }
    std::string why;
    // A late worker is killed. A closed one is reaped so its status can be logged. A malformed
    // answer leaves the stream out of step, so that worker is killed too.
    if (done == Transfer::Late) {
        worker->Stop();
        why = "it did not answer within " + std::to_string(m_limits.wallMilliseconds) + " ms";
    } else if (done == Transfer::Closed) {
        why = Describe(worker->Collect());
    } else {
        worker->Stop();
        why = "its answer was malformed";
    }
    bool first;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Every failure is counted, but only the first for a given file is logged. The worker goes
        // back without a process and is restarted on its next use.
        first = m_killers.insert(file).second;
        ++m_failures;
    }
    if (first) {
        std::fprintf(stderr, "brelvox: the picture of %s stopped its decoder (%s): it is shown by its type and not decoded again\n",
                     name.c_str(), why.c_str());
    }
    Give(std::move(worker));
    return std::nullopt;
}

int ServeRequests(int argc, char** argv, const std::function<WorkerReply(const ReceivedRequest&)>& decode) {
    // The request stream is descriptor 0, as Start set up. Returns 0 when the pool closes the
    // socket or a write fails, 1 when the parent has changed, 2 for a malformed request, and 3
    // when the data cannot be allocated.
    const int socket = 0;
    // Ends when the program that started it closes the socket, or ends (no death signal: the kernel
    // sends it when the starting thread ends, and any of the program's threads may start a worker).
    const uint64_t parent = NumberAfter(argc, argv, kParentArgument);
    // If the starting program ended before this check, the worker now has another parent and ends
    // with 1. A value of 0 skips the check.
    if (parent != 0 && uint64_t(::getppid()) != parent) return 1;
    ::signal(SIGPIPE, SIG_IGN);
    // No file may grow (RLIMIT_FSIZE 0), but the program's standard error may be a file (a log): a
    // decoder's warning written there (a damaged JPEG's "extraneous bytes") fails instead of ending the
    // worker with SIGXFSZ and costing a sound picture.
    ::signal(SIGXFSZ, SIG_IGN);
    // No core files. Combined with the file-size limit, nothing the worker writes can grow a file.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &none);
#ifndef BRELVOX_WORKER_SANITIZED
    // Without the argument, or with 0, the address space is left unbounded.
    if (const uint64_t memory = NumberAfter(argc, argv, kMemoryArgument)) {
        const rlimit space{rlim_t(memory), rlim_t(memory)};
        ::setrlimit(RLIMIT_AS, &space);
    }
#endif
    // Each picture gets at least one second of processor time.
    const uint64_t cpu = std::max<uint64_t>(NumberAfter(argc, argv, kCpuArgument), 1);
    // Running without a filter is logged, but requests are still served.
    if (!ForbidWrites()) std::fprintf(stderr, "brelvox picture decoder: no system-call filter on this system\n");
    for (;;) {
        RequestHeader header{};
        int fd = -1;
        if (!ReceiveHeader(socket, header, fd)) return 0;
        // Lengths are checked before anything is allocated from them.
        if (header.magic != kRequestMagic || header.hintLength > kMaxHint || header.dataLength > kMaxData) return 2;
        ReceivedRequest request;
        request.operation = header.operation;
        request.side = header.side;
        request.fd = header.hasDescriptor ? fd : -1;
        // A descriptor that arrived without the flag is closed so it does not stay open.
        if (!header.hasDescriptor && fd >= 0) ::close(fd);
        request.hint.resize(header.hintLength);
        if (!ReadExactly(socket, request.hint.data(), request.hint.size())) return 2;
        try {
            request.data.resize(size_t(header.dataLength));
        } catch (const std::bad_alloc&) {
            return 3;
        }
        if (!ReadExactly(socket, request.data.data(), request.data.size())) return 2;
        // This picture's share of processor time (the limit counts from the worker's start).
        rlimit time{};
        ::getrlimit(RLIMIT_CPU, &time);
        // For example, 3.2 s already used gives 4; with cpu 5 the soft limit becomes 9 s. Going
        // past it sends SIGXCPU, which Describe reports on the pool's side. The value is capped at
        // the hard limit.
        time.rlim_cur = CpuSecondsUsed() + rlim_t(cpu);
        if (time.rlim_max != RLIM_INFINITY && time.rlim_cur > time.rlim_max) time.rlim_cur = time.rlim_max;
        ::setrlimit(RLIMIT_CPU, &time);
        WorkerReply reply;
        try {
            reply = decode(request);
        } catch (...) {
            // A throwing decoder gives an empty reply (no picture) rather than ending the worker.
            reply = WorkerReply{};
        }
        // The worker owns the received descriptor and closes it after each request.
        if (request.fd >= 0) ::close(request.fd);
        // Without a picture, no pixels are sent and pixelLength is 0, which matches what the pool
        // expects.
        if (!reply.picture) reply.pixels.clear();
        const ReplyHeader answer{kReplyMagic, reply.picture ? 1u : 0u, reply.width, reply.height,
                                 reply.format, reply.stride, uint64_t(reply.pixels.size())};
        // A failed write means the pool is gone, so the worker ends normally.
        if (!WriteExactly(socket, &answer, sizeof answer) || !WriteExactly(socket, reply.pixels.data(), reply.pixels.size()))
            return 0;
    }
}

}  // namespace thumbnails
