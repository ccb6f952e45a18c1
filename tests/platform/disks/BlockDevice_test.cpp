#include "platform/disks/BlockDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/disks/TimedReader.h"
#include "support/TempDir.h"

namespace {

using namespace platform::disks;
using namespace std::chrono_literals;

TEST(BlockDevice, NamesAndRefusals) {
    EXPECT_EQ(DevicePathForKernelName("sdb"), "/dev/sdb");
    EXPECT_TRUE(IsPermissionRefusal(EACCES));
    EXPECT_TRUE(IsPermissionRefusal(EPERM));
    EXPECT_FALSE(IsPermissionRefusal(ENOENT));
    EXPECT_EQ(OpenReadOnly(nullptr), -1);
}

// A regular file is opened read only and measured by its size; it has no sector size of its own.
TEST(BlockDevice, RegularFileGeometry) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "f", std::string(12345, 'x'));
    int fd = OpenReadOnly((dir / "f").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    std::uint64_t bytes = 0;
    EXPECT_TRUE(QuerySizeBytes(fd, &bytes));
    EXPECT_EQ(bytes, 12345u);
    std::uint32_t sector = 0;
    EXPECT_FALSE(QuerySectorSize(fd, &sector));
    ::close(fd);
    EXPECT_FALSE(QuerySizeBytes(-1, &bytes));
}

// What tells a reopened path from another device or file of the same name.
TEST(BlockDevice, SameNodeTellsAnotherMediumOrFileApart) {
    NodeIdentity stick{.block = true, .device = 0x0811, .diskSequence = 40, .sizeBytes = 1 << 30};
    NodeIdentity file{.device = 0x0801, .inode = 77, .bornNs = 123456789};
    struct Case {
        const char* what;
        NodeIdentity before;
        NodeIdentity now;
        bool same;
    } cases[] = {
        {"the same stick", stick, stick, true},
        {"another stick put in at the same node", stick, [&] { auto n = stick; n.diskSequence = 41; return n; }(), false},
        {"a kernel that tells no sequence, same size", stick, [&] { auto n = stick; n.diskSequence = 0; return n; }(), true},
        {"another size", stick, [&] { auto n = stick; n.sizeBytes *= 2; return n; }(), false},
        {"another node", stick, [&] { auto n = stick; n.device = 0x0821; return n; }(), false},
        {"the same file", file, file, true},
        {"another file given the same inode", file, [&] { auto n = file; n.bornNs += 1; return n; }(), false},
        {"another inode", file, [&] { auto n = file; n.inode = 78; return n; }(), false},
        {"a file where a device was", stick, file, false},
    };
    for (const Case& c : cases) EXPECT_EQ(SameNode(c.before, c.now), c.same) << c.what;

    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "f", std::string(4096, 'x'));
    int fd = OpenReadOnly((dir / "f").c_str());
    ASSERT_GE(fd, 0);
    NodeIdentity first, again;
    ASSERT_TRUE(QueryIdentity(fd, &first));
    ::close(fd);
    fd = OpenReadOnly((dir / "f").c_str());
    ASSERT_TRUE(QueryIdentity(fd, &again));
    ::close(fd);
    EXPECT_TRUE(SameNode(first, again)) << "the same file opened twice";
    fd = OpenReadOnly("/dev/null");
    EXPECT_FALSE(QueryIdentity(fd, &again)) << "a character device is neither";
    ::close(fd);
}

// After a time-out the reader hands out a new buffer: the stuck read's late bytes never reach it.
TEST(TimedReader, AbandonsTheBufferOfAStuckRead) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "f", std::string(4096, 'a'));
    int fd = OpenReadOnly((dir / "f").c_str());
    ASSERT_GE(fd, 0);
    std::mutex mutex;
    std::condition_variable cond;
    bool release = false;
    bool entered = false;
    bool wrote = false;
    TimedReader reader(4096);
    auto stuck = [&](int, void* buffer, size_t n, std::int64_t) -> ssize_t {
        std::unique_lock<std::mutex> hold(mutex);
        entered = true;
        cond.notify_all();
        cond.wait(hold, [&] { return release; });
        std::memset(buffer, 'Z', n);
        wrote = true;
        cond.notify_all();
        return static_cast<ssize_t>(n);
    };
    ASSERT_TRUE(reader.Start(fd, 0, 4096, 0, stuck));
    {
        // The read is under way (on a loaded machine its worker may take a while to begin, and a read
        // abandoned before it began is never made).
        std::unique_lock<std::mutex> hold(mutex);
        ASSERT_TRUE(cond.wait_for(hold, 60s, [&] { return entered; }));
    }
    EXPECT_EQ(reader.Wait(std::chrono::steady_clock::now() + 20ms).status, TimedReader::Status::TimedOut);
    EXPECT_EQ(reader.AbandonedCount(), 1u);
    TimedReader::Outcome ok = reader.Read(fd, 0, 4096, 0, 5s, ReadOnce);
    ASSERT_EQ(ok.status, TimedReader::Status::Done);
    {
        std::unique_lock<std::mutex> hold(mutex);
        release = true;
        cond.notify_all();
        cond.wait_for(hold, 60s, [&] { return wrote; });
    }
    EXPECT_TRUE(wrote);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Data()), 4096), std::string(4096, 'a'));
    EXPECT_EQ(reader.Read(fd, 1, 4096, 0, 5s, ReadOnce).status, TimedReader::Status::Failed);  // past capacity
    ::close(fd);
}

// A read into the caller's memory keeps that memory alive while it runs: the caller may let go of it
// after a time-out, the stuck read still writes into live memory, which is freed only after it returns.
TEST(TimedReader, ReadIntoCallersMemoryOutlivesATimeOut) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "f", std::string(8192, 'b'));
    int fd = OpenReadOnly((dir / "f").c_str());
    ASSERT_GE(fd, 0);
    std::mutex mutex;
    std::condition_variable cond;
    bool release = false;
    bool entered = false;
    bool wrote = false;
    std::atomic<bool> freed{false};
    TimedReader reader(4096);

    // A plain read lands in the caller's memory, not in the reader's buffer.
    std::shared_ptr<std::uint8_t[]> mine(new std::uint8_t[8192]());
    ASSERT_TRUE(reader.StartInto(fd, mine, mine.get() + 100, 8000, 0, ReadOnce));
    TimedReader::Outcome ok = reader.Wait(std::chrono::steady_clock::now() + 5s);
    ASSERT_EQ(ok.status, TimedReader::Status::Done);
    EXPECT_EQ(ok.bytes, 8000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mine.get() + 100), 8000), std::string(8000, 'b'));
    EXPECT_EQ(mine[99], 0);
    EXPECT_FALSE(reader.StartInto(fd, nullptr, mine.get(), 10, 0, ReadOnce));

    auto stuck = [&](int, void* buffer, size_t n, std::int64_t) -> ssize_t {
        std::unique_lock<std::mutex> hold(mutex);
        entered = true;
        cond.notify_all();
        cond.wait(hold, [&] { return release; });
        std::memset(buffer, 'Z', n);  // ASan: must still be live memory
        wrote = true;
        cond.notify_all();
        return static_cast<ssize_t>(n);
    };
    std::shared_ptr<std::uint8_t[]> target(new std::uint8_t[4096], [&](std::uint8_t* p) {
        delete[] p;
        freed = true;
    });
    ASSERT_TRUE(reader.StartInto(fd, target, target.get(), 4096, 0, stuck));
    {
        // The read is under way (on a loaded machine its worker may take a while to begin).
        std::unique_lock<std::mutex> hold(mutex);
        ASSERT_TRUE(cond.wait_for(hold, 60s, [&] { return entered; }));
    }
    EXPECT_EQ(reader.Wait(std::chrono::steady_clock::now() + 20ms).status, TimedReader::Status::TimedOut);
    target.reset();  // the owner lets go; the stuck read still holds it
    EXPECT_FALSE(freed);
    ASSERT_EQ(reader.Read(fd, 0, 4096, 0, 5s, ReadOnce).status, TimedReader::Status::Done);
    {
        std::unique_lock<std::mutex> hold(mutex);
        release = true;
        cond.notify_all();
        cond.wait_for(hold, 60s, [&] { return wrote; });
    }
    EXPECT_TRUE(wrote);
    for (int i = 0; i < 60000 && !freed; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(freed);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Data()), 4096), std::string(4096, 'b'));
    ::close(fd);
}

// Whether thread tid of this process is blocked in the futex system call (a condition variable's or a
// mutex's wait), as /proc tells: "running", or the number of the call it is blocked in.
bool BlockedInFutex(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return static_cast<bool>(in >> number) && number == SYS_futex;
}

// Waiting for a read costs no processor time: the owner sleeps until the worker has the result, blocked
// in the kernel, not polling or spinning. And a wait ends at its deadline, not before it.
TEST(TimedReader, WaitsSleepAndKeepTheirDeadline) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "f", std::string(4096, 'c'));
    int fd = OpenReadOnly((dir / "f").c_str());
    ASSERT_GE(fd, 0);
    TimedReader reader(4096);
    // Reads of a slow disk: each lasts until the owner has been seen blocked in the kernel three times
    // running, a millisecond apart (or two seconds have passed). An owner that polled or spun would be
    // seen running or asleep in another call.
    const pid_t owner = static_cast<pid_t>(::syscall(SYS_gettid));
    int seenBlocked = 0;
    auto slow = [&](int f, void* buffer, size_t n, std::int64_t at) -> ssize_t {
        const auto giveUp = std::chrono::steady_clock::now() + 2s;
        int run = 0;
        while (run < 3 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
            run = BlockedInFutex(owner) ? run + 1 : 0;
        }
        if (run == 3) ++seenBlocked;
        return ReadOnce(f, buffer, n, at);
    };
    constexpr int kReads = 20;
    for (int i = 0; i < kReads; ++i) {
        ASSERT_TRUE(reader.Start(fd, 0, 4096, 0, slow));
        const TimedReader::Outcome got = reader.Wait(std::chrono::steady_clock::now() + 10s);
        ASSERT_EQ(got.status, TimedReader::Status::Done);
        ASSERT_EQ(got.bytes, 4096);
    }
    EXPECT_EQ(seenBlocked, kReads) << "the owner was seen polling or spinning while it waited";

    // The stuck read's state outlives the test: the abandoned worker still wakes up after it.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cond;
        bool release = false;
    };
    auto gate = std::make_shared<Gate>();
    auto stuck = [gate](int, void*, size_t n, std::int64_t) -> ssize_t {
        std::unique_lock<std::mutex> hold(gate->mutex);
        gate->cond.wait(hold, [&] { return gate->release; });
        return static_cast<ssize_t>(n);
    };
    ASSERT_TRUE(reader.Start(fd, 0, 4096, 0, stuck));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.Wait(start + 50ms).status, TimedReader::Status::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << "the wait gave up before its deadline";
    {
        std::lock_guard<std::mutex> hold(gate->mutex);
        gate->release = true;
    }
    gate->cond.notify_all();
    ::close(fd);
}

}  // namespace
