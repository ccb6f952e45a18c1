// The read-ahead thread of the searches and the devices' read-ahead hints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/StorageDevice/DeviceTestSupport.h"
#include "engine/StorageDevice/PartitionDevice.h"
#include "engine/StorageDevice/SectorReadAhead.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"
#include "support/MemoryDevice.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

using Range = std::pair<i64, i64>;

// Records the hints it is given; a hint can be held inside the device until it is let go.
class HintedDevice : public testsupport::MemoryDevice {
public:
    HintedDevice() : MemoryDevice(4096, 512) {}
    bool TakesReadAheadHints() override { return true; }
    void ReadAhead(i64 first, i64 count) override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_hints.emplace_back(first, count);
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_holding; });
        m_inside = false;
        ++m_returned;
        m_changed.notify_all();
    }
    std::vector<Range> Hints() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_hints;
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_holding = true;
    }
    void LetGo() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_holding = false;
        m_changed.notify_all();
    }
    bool Inside() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_inside;
    }
    int Returned() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_returned;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Range> m_hints;
    bool m_holding = false;
    bool m_inside = false;
    int m_returned = 0;
};

// The thread hints in order, never more than the window beyond the range reached; the ranges the search
// reached before their turn are never hinted.
TEST(SectorReadAhead, HintsInOrderAndStaysInsideItsWindow) {
    HintedDevice device;
    CSectorReadAhead ahead(&device, 25);
    for (i64 k = 0; k < 10; ++k) EXPECT_EQ(ahead.Add(k * 100, 10), static_cast<u64>(k));
    // 0, 1, 2 fill the window (30 sectors >= 25); nothing more until the search moves on.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ahead.HintedCount() == 3; }));
    ahead.Reached(0);  // 1 and 2 are still ahead (20 sectors): room for 3
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ahead.HintedCount() == 4; }));
    ahead.Reached(5);  // 4 and 5 were read without a hint; 6, 7, 8 fill the window again
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ahead.HintedCount() == 7; }));
    ahead.Stop();
    const std::vector<Range> expected = {{0, 10}, {100, 10}, {200, 10}, {300, 10}, {600, 10}, {700, 10}, {800, 10}};
    EXPECT_EQ(device.Hints(), expected);
    EXPECT_FALSE(ahead.LeftToAHeldHint());
}

// Ranges that follow one another on the device go in one hint, as long as the window has room before
// each; a gap, an empty range or a full window starts the next hint. Every range counts as hinted.
TEST(SectorReadAhead, NeighbouringRangesGoInOneHint) {
    HintedDevice device;
    device.Hold();  // the first hint waits in the device until every range is queued
    CSectorReadAhead ahead(&device, 40);
    const Range ranges[] = {{0, 4},    {4, 4},  {8, 8},  {20, 4}, {24, 4}, {28, 0},
                            {28, 4},   {32, 10}, {42, 10}, {52, 10}, {70, 1}};
    EXPECT_EQ(ahead.Add(ranges[0].first, ranges[0].second), 0u);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device.Inside(); }));
    for (size_t k = 1; k < std::size(ranges); ++k) ahead.Add(ranges[k].first, ranges[k].second);
    device.LetGo();
    // {0,4} alone (the rest came while it was hinted); then 4+8 up to a gap; 20..28 up to an empty
    // range (which counts, unhinted); 28..52, where the window (40 sectors) is full.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ahead.HintedCount() == 9; }));
    ahead.Reached(8);  // everything up to 52 read: {52,10}, then {70,1} after a gap
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ahead.HintedCount() == 11; }));
    ahead.Stop();
    const std::vector<Range> expected = {{0, 4}, {4, 12}, {20, 8}, {28, 24}, {52, 10}, {70, 1}};
    EXPECT_EQ(device.Hints(), expected);
}

// A range larger than the whole window is hinted when nothing else is ahead; empty ranges take a number
// and are never passed to the device; ranges added after a Reached keep their numbers.
TEST(SectorReadAhead, LargeAndEmptyRanges) {
    HintedDevice device;
    CSectorReadAhead ahead(&device, 8);
    EXPECT_EQ(ahead.Add(10, 0), 0u);
    EXPECT_EQ(ahead.Add(20, 64), 1u);
    EXPECT_EQ(ahead.Add(90, 4), 2u);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ahead.HintedCount() == 2; }));
    ahead.Reached(1);
    EXPECT_EQ(ahead.Add(200, 4), 3u);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ahead.HintedCount() == 4; }));
    ahead.Stop();
    const std::vector<Range> expected = {{20, 64}, {90, 4}, {200, 4}};
    EXPECT_EQ(device.Hints(), expected);
}

// A device that holds a hint does not hold the search: Stop returns, and the thread, left to the hint,
// ends by itself once the device lets it go, without another hint.
TEST(SectorReadAhead, AHeldHintDoesNotHoldTheStop) {
    static HintedDevice device;  // outlives the thread left to it
    device.Hold();
    auto ahead = std::make_unique<CSectorReadAhead>(&device, 1000);
    ahead->Add(0, 8);
    ahead->Add(8, 8);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device.Inside(); }));
    ahead->Stop();
    EXPECT_TRUE(ahead->LeftToAHeldHint());
    ahead.reset();
    device.LetGo();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device.Returned() == 1; }));
    EXPECT_EQ(device.Hints().size(), 1u);
}

// Without a device there is no thread, and the numbering still works.
TEST(SectorReadAhead, NoDeviceNoThread) {
    CSectorReadAhead ahead(nullptr, 100);
    EXPECT_EQ(ahead.Add(0, 1), 0u);
    ahead.Reached(0);
    EXPECT_EQ(ahead.Add(1, 1), 1u);
    ahead.Stop();
    EXPECT_EQ(ahead.HintedCount(), 0u);
}

// The threads of this process, by id.
std::set<std::string> ThreadsOfThisProcess() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename());
    return ids;
}

// The threads started since `before` that still run (another test's thread that ends meanwhile is not one).
size_t ThreadsStartedSince(const std::set<std::string>& before) {
    size_t count = 0;
    for (const std::string& id : ThreadsOfThisProcess()) count += before.count(id) == 0 ? 1 : 0;
    return count;
}

// Hints help only a device that reads ahead into a cache: a device whose bytes are in memory, or a
// partition of one, gets no thread and no hint, and the numbering works as with a thread. A device that
// takes hints (and a partition of it) gets its thread and its hints.
TEST(SectorReadAhead, AThreadOnlyForADeviceThatTakesHints) {
    // Records hints like the device above, but says it gains nothing from them.
    class InMemory : public HintedDevice {
    public:
        bool TakesReadAheadHints() override { return false; }
    };
    InMemory memory;
    HintedDevice hinted;
    const auto memoryPartition = std::unique_ptr<IStorageDevice>(CreatePartitionDevice(&memory, 8, 100));
    const auto hintedPartition = std::unique_ptr<IStorageDevice>(CreatePartitionDevice(&hinted, 8, 100));
    testsupport::MemoryDevice plain(16, 512);
    struct Case {
        const char* name;
        IStorageDevice* device;
        HintedDevice* recorder;
        bool takes;
    } cases[] = {
        {"memory device", &memory, &memory, false},
        {"partition of a memory device", memoryPartition.get(), &memory, false},
        {"test memory device", &plain, nullptr, false},
        {"device that takes hints", &hinted, &hinted, true},
        {"partition of it", hintedPartition.get(), &hinted, true},
    };
    // A sanitizer may start a helper thread of its own with the process's first thread: one thread is
    // started and ended first, so that only the read-ahead's threads are new below.
    std::thread([] {}).join();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.device->TakesReadAheadHints(), c.takes);
        const size_t hintsBefore = c.recorder != nullptr ? c.recorder->Hints().size() : 0;
        const std::set<std::string> threadsBefore = ThreadsOfThisProcess();
        CSectorReadAhead ahead(c.device, 100);
        EXPECT_EQ(ThreadsStartedSince(threadsBefore), c.takes ? 1u : 0u);
        EXPECT_EQ(ahead.Add(0, 4), 0u);
        EXPECT_EQ(ahead.Add(10, 4), 1u);
        if (c.takes) ASSERT_TRUE(testsupport::WaitUntil([&] { return ahead.HintedCount() == 2; }));
        ahead.Reached(1);
        EXPECT_EQ(ahead.Add(20, 4), 2u);
        ahead.Stop();
        if (!c.takes) {
            EXPECT_EQ(ahead.HintedCount(), 0u);
            if (c.recorder != nullptr) EXPECT_EQ(c.recorder->Hints().size(), hintsBefore);
        }
        EXPECT_TRUE(testsupport::WaitUntil([&] { return ThreadsStartedSince(threadsBefore) == 0; }));
    }
}

// A partition passes the part of a hint inside its window to its parent at its offset; ranges outside
// it, or negative, pass nothing.
TEST(SectorReadAhead, PartitionWindowsPassTheirPartToTheParent) {
    HintedDevice parent;
    auto partition = std::unique_ptr<IStorageDevice>(CreatePartitionDevice(&parent, 500, 100));
    struct Case {
        i64 first, count;
        std::vector<Range> passed;
    } cases[] = {
        {0, 10, {{500, 10}}}, {95, 10, {{595, 5}}}, {100, 1, {}}, {-1, 4, {}}, {3, 0, {}}, {99, 1, {{599, 1}}},
    };
    size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        partition->ReadAhead(c.first, c.count);
        const std::vector<Range> hints = parent.Hints();
        EXPECT_EQ(std::vector<Range>(hints.begin() + static_cast<long>(before), hints.end()), c.passed);
        before = hints.size();
        EXPECT_EQ(partition->GetLastError(), 0u);
    }
}

// The bytes of pages in the system's cache, by mincore over a mapping of the file.
size_t ResidentPages(const std::filesystem::path& path, size_t offset, size_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    void* map = ::mmap(nullptr, offset + length, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((offset + length + page - 1) / page);
    size_t count = 0;
    if (::mincore(map, offset + length, resident.data()) == 0) {
        for (size_t p = offset / page; p < resident.size(); ++p) count += resident[p] & 1;
    }
    ::munmap(map, offset + length);
    return count;
}

// A device over a file hints the system's cache: the hinted bytes come into it without a read, and the
// device records no error. Ranges past its end are ignored.
TEST(SectorReadAhead, FileDevicesHintTheSystemCache) {
    testsupport::TempDir dir;
    const std::filesystem::path image = dir / "disk.img";
    devtest::WritePatternFile(image, 4 << 20);
    auto disk = std::unique_ptr<IStorageDevice>(CreateDiskDevice(image.c_str()));
    ASSERT_TRUE(disk->Open(nullptr));
    ::sync();
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    disk->ReadAhead(4096, 2048);  // 1 MiB from 2 MiB on
    disk->ReadAhead(8192, 10);    // past the end
    disk->ReadAhead(-5, 10);
    EXPECT_EQ(disk->GetLastError(), 0u);
    const size_t pages = (1 << 20) / static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ResidentPages(image, 2 << 20, 1 << 20) == pages; }));
}

}  // namespace
