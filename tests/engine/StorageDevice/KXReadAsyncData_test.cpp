#include "engine/StorageDevice/KXReadAsyncData.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/StorageDevice/DeviceTestSupport.h"
#include "support/StuckRead.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

using namespace std::chrono_literals;
constexpr i64 MiB = 1024 * 1024;
// The time-out of a read that a test holds up on purpose.
constexpr std::chrono::milliseconds kStuckReadTimeout{1000};

// Restores the plain read path after each test.
class KXRead : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir / "image.bin";
        devtest::WritePatternFile(image, 10 * MiB);
        fd = ::open(image.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        kxread::SetChunkReader({});
        kxread::SetChunkTimeout(kxread::kDefaultChunkTimeout);
        kxread::SetReadAhead(kxread::ReadAhead::kWorkerSources);
        ::close(fd);
    }
    testsupport::TempDir dir;
    std::filesystem::path image;
    int fd = -1;
};

TEST_F(KXRead, ReadsExactBytesAcrossChunks) {
    std::vector<u8> buffer(10 * MiB - 4096);
    ASSERT_EQ(KXReadAsyncData(buffer.data(), fd, 4096, static_cast<i64>(buffer.size())),
              static_cast<i64>(buffer.size()));
    EXPECT_EQ(buffer, devtest::DdRange(image, 4096, buffer.size()));
}

TEST_F(KXRead, FailedMiddleChunkIsZeroAndTheRestIsRead) {
    // Every piece that belongs to the second 4 MiB chunk fails.
    kxread::SetChunkReader([](int f, void* b, size_t n, std::int64_t off) -> ssize_t {
        if (off >= 4 * MiB && off < 8 * MiB) {
            errno = EIO;
            return -1;
        }
        return platform::disks::ReadOnce(f, b, n, off);
    });
    std::vector<u8> buffer(10 * MiB, 0xCC);
    EXPECT_EQ(KXReadAsyncData(buffer.data(), fd, 0, 10 * MiB), 0);
    const std::vector<u8> expected = devtest::DdRange(image, 0, 10 * MiB);
    for (i64 i = 0; i < 10 * MiB; i += 4093) {
        const bool inFailedChunk = i >= 4 * MiB && i < 8 * MiB;
        ASSERT_EQ(buffer[i], inFailedChunk ? 0 : expected[i]) << "offset " << i;
    }
}

TEST_F(KXRead, ShortReadLeavesZerosAfterItAndSucceeds) {
    // The read at 1 MiB stops after 1000 bytes, as at the end of a file: nothing lies past them.
    kxread::SetChunkReader([](int f, void* b, size_t n, std::int64_t off) -> ssize_t {
        if (off == 1 * MiB) return platform::disks::ReadOnce(f, b, 1000, off);
        if (off >= 1 * MiB + 1000) return 0;
        return platform::disks::ReadOnce(f, b, n, off);
    });
    std::vector<u8> buffer(4 * MiB, 0xCC);
    EXPECT_EQ(KXReadAsyncData(buffer.data(), fd, 0, 4 * MiB), 4 * MiB);
    const std::vector<u8> expected = devtest::DdRange(image, 0, 4 * MiB);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + MiB + 1000, expected.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + MiB + 1000, buffer.end(), [](u8 b) { return b == 0; }));
}

// A read that meets a failing sector, as the system answers it: the bytes before the sector when there
// are any, else EIO. Such a short read is no end of the source: the chunk fails (all zeros, the whole
// read answers 0) wherever the sector lies in it, through the shared buffer and straight into a
// target, and the other chunks are read.
TEST_F(KXRead, AReadThatStopsBeforeAFailingSectorFailsItsChunk) {
    const i64 bads[] = {4 * MiB, 4 * MiB + 512, 5 * MiB + 3 * 512, 6 * MiB - 512, 6 * MiB, 8 * MiB - 512};
    for (const i64 bad : bads) {
        kxread::SetChunkReader([bad](int f, void* b, size_t n, std::int64_t off) -> ssize_t {
            if (off <= bad && bad < off + static_cast<i64>(n)) {
                if (off == bad) {
                    errno = EIO;
                    return -1;
                }
                n = static_cast<size_t>(bad - off);
            }
            return platform::disks::ReadOnce(f, b, n, off);
        });
        const std::vector<u8> expected = devtest::DdRange(image, 0, 10 * MiB);
        for (const bool direct : {false, true}) {
            SCOPED_TRACE(std::to_string(bad) + (direct ? " direct" : " shared"));
            std::shared_ptr<u8[]> block(new u8[10 * MiB]);
            std::memset(block.get(), 0xCC, 10 * MiB);
            std::optional<kxread::DirectTarget> target;
            if (direct) target.emplace(block, 10 * MiB);
            EXPECT_EQ(KXReadAsyncData(block.get(), fd, 0, 10 * MiB), 0);
            for (i64 i = 0; i < 10 * MiB; i += 509) {
                const bool failedChunk = i >= 4 * MiB && i < 8 * MiB;
                ASSERT_EQ(block[i], failedChunk ? 0 : expected[i]) << "offset " << i;
            }
        }
    }
}

// Bytes the page cache holds are copied on the calling thread, the rest read by the worker: a range read
// whole, in part or not at all from the cache gives the same bytes, through the shared buffer or straight
// into a target, up to the end of the file and with zeros after it.
TEST_F(KXRead, ReadsTheSameBytesWhateverTheCacheHolds) {
    ASSERT_EQ(::fsync(fd), 0);  // clean pages, so that the cache can drop them
    struct Range {
        i64 offset;
        i64 length;
    };
    const Range drops[] = {{0, 0}, {0, 10 * MiB}, {2 * MiB + 3 * 4096, MiB}, {5 * MiB, 5 * MiB}};
    const Range reads[] = {{0, 6 * MiB}, {2 * MiB, 100 * 1024}, {2 * MiB + 512, 3 * MiB}, {9 * MiB, 2 * MiB}};
    for (const Range& drop : drops) {
        for (const Range& read : reads) {
            for (const bool direct : {false, true}) {
                // Through a descriptor of unknown flags, and one its owner vouches is buffered.
                for (const bool buffered : {false, true}) {
                    const std::string what = "dropped " + std::to_string(drop.offset) + "+" +
                                             std::to_string(drop.length) + ", read " + std::to_string(read.offset) +
                                             "+" + std::to_string(read.length) + (direct ? ", direct" : "") +
                                             (buffered ? ", buffered" : "");
                    // Dropped before each read (a read caches what it reads): some reads start in cached
                    // bytes and end in dropped ones, or the other way round.
                    if (drop.length > 0) {
                        ASSERT_EQ(::posix_fadvise(fd, drop.offset, drop.length, POSIX_FADV_DONTNEED), 0);
                    }
                    const size_t length = static_cast<size_t>(read.length);
                    std::shared_ptr<u8[]> block(new u8[length]);
                    std::memset(block.get(), 0xCC, length);
                    i64 given = -1;
                    auto readRange = [&] {
                        if (!buffered) return KXReadAsyncData(block.get(), fd, read.offset, read.length, &given);
                        given = -2;  // not told on this path
                        return kxread::ReadBufferedFd(block.get(), fd, read.offset, read.length);
                    };
                    i64 got = 0;
                    if (direct) {
                        kxread::DirectTarget target(block, length);
                        got = readRange();
                    } else {
                        got = readRange();
                    }
                    const i64 inFile = std::min<i64>(read.length, 10 * MiB - read.offset);
                    EXPECT_EQ(got, read.length) << what;
                    if (!buffered) {
                        EXPECT_EQ(given, inFile) << what;
                    }
                    for (i64 i = 0; i < read.length; ++i) {
                        const u8 expected = i < inFile ? devtest::PatternByte(static_cast<u64>(read.offset + i)) : 0;
                        if (block[static_cast<size_t>(i)] == expected) continue;
                        ADD_FAILURE() << what << ": byte " << i;
                        break;
                    }
                }
            }
        }
    }
}

TEST_F(KXRead, ReadPastTheEndOfAFileFailsWithZeros) {
    std::vector<u8> buffer(8192, 0xCC);
    EXPECT_EQ(KXReadAsyncData(buffer.data(), fd, 10 * MiB, 8192), 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](u8 b) { return b == 0; }));
}

TEST_F(KXRead, RefusesBadArguments) {
    u8 byte = 0;
    struct Case {
        void* buffer;
        int fd;
        i64 offset;
        i64 length;
    } cases[] = {
        {nullptr, fd, 0, 1}, {&byte, -1, 0, 1}, {&byte, fd, -1, 1},
        {&byte, fd, 0, -1},  {&byte, fd, 0, 0}, {&byte, fd, std::numeric_limits<i64>::max(), 2},
    };
    for (const Case& c : cases) EXPECT_EQ(KXReadAsyncData(c.buffer, c.fd, c.offset, c.length), 0);
}

// A read that never returns in time: the caller gets zeros, and when the read finally writes its bytes
// they land in the abandoned buffer, never in what a later read returns.
TEST_F(KXRead, TimedOutReadNeverCorruptsALaterRead) {
    testsupport::StuckRead stuck;
    // A short time-out for the stuck read at 0 only: the reads that must succeed have the product's.
    // It is long enough for the worker to begin the read on a loaded machine: a read abandoned before
    // it began never writes, and the test would prove nothing.
    kxread::SetChunkTimeout(kStuckReadTimeout, 0);
    kxread::SetChunkReader([&](int f, void* b, size_t n, std::int64_t off) -> ssize_t {
        if (off != 0) return platform::disks::ReadOnce(f, b, n, off);
        return stuck.Hold(b, n);
    });
    const size_t abandonedBefore = kxread::AbandonedBufferCount();
    std::vector<u8> first(MiB, 0xCC);
    EXPECT_EQ(KXReadAsyncData(first.data(), fd, 0, MiB), 0);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](u8 b) { return b == 0; }));
    EXPECT_EQ(kxread::AbandonedBufferCount(), abandonedBefore + 1);

    // A later read of other bytes, with the stuck read let go while it is being copied out.
    std::thread releaser([&] { stuck.LetGo(); });
    std::vector<u8> second(4 * MiB);
    const std::vector<u8> expected = devtest::DdRange(image, 2 * MiB, 4 * MiB);
    int good = 0;
    for (int round = 0; round < 4; ++round) {
        if (KXReadAsyncData(second.data(), fd, 2 * MiB, 4 * MiB) == 4 * MiB && second == expected) ++good;
    }
    // Joined before anything is asserted: a failed assertion must not leave the thread joinable.
    releaser.join();
    EXPECT_EQ(good, 4);
    // The stuck read returns once let go; the limit only keeps a broken build from hanging.
    EXPECT_TRUE(stuck.WaitReturned());
    ASSERT_EQ(KXReadAsyncData(second.data(), fd, 2 * MiB, 4 * MiB), 4 * MiB);
    EXPECT_EQ(second, devtest::DdRange(image, 2 * MiB, 4 * MiB));
}

// The same with a real read that cannot be cancelled: a socket with no data blocks in the kernel.
TEST_F(KXRead, UncancellableSocketReadTimesOutAndIsRetired) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    kxread::SetChunkTimeout(50ms);
    std::vector<u8> buffer(64 * 1024, 0xCC);
    EXPECT_EQ(KXReadAsyncData(buffer.data(), pair[0], 0, static_cast<i64>(buffer.size())), 0);
    // The short time-out was for the stuck read alone.
    kxread::SetChunkTimeout(kxread::kDefaultChunkTimeout);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](u8 b) { return b == 0; }));
    // The stuck read now receives bytes; they must not show up in the next read of the image.
    const std::string late(64 * 1024, 'L');
    ASSERT_EQ(::write(pair[1], late.data(), late.size()), static_cast<ssize_t>(late.size()));
    std::vector<u8> next(MiB);
    ASSERT_EQ(KXReadAsyncData(next.data(), fd, 0, MiB), MiB);
    EXPECT_EQ(next, devtest::DdRange(image, 0, MiB));
    // pair[0] stays open: the abandoned read may still be using it when the test ends.
    ::close(pair[1]);
}

// Reads that lie inside a registered buffer are read straight into it; every other read of the thread
// (and every read of other threads) goes through the shared buffer. The bytes are the same either way.
TEST_F(KXRead, DirectTargetTakesOnlyReadsInsideIt) {
    std::shared_ptr<u8[]> block(new u8[8 * MiB]);  // the target is its first 6 MiB
    std::vector<u8> outside(MiB);
    std::mutex mutex;
    std::vector<std::pair<const u8*, size_t>> seen;
    kxread::SetChunkReader([&](int f, void* b, size_t n, std::int64_t off) -> ssize_t {
        {
            std::lock_guard<std::mutex> hold(mutex);
            seen.emplace_back(static_cast<const u8*>(b), n);
        }
        return platform::disks::ReadOnce(f, b, n, off);
    });
    auto inBlock = [&](const std::pair<const u8*, size_t>& read) {
        return read.first >= block.get() && read.first + read.second <= block.get() + 6 * MiB;
    };
    {
        kxread::DirectTarget direct(block, 6 * MiB);
        // 1 MiB into the block, two chunks: each is read into the block as two halves at once.
        ASSERT_EQ(KXReadAsyncData(block.get() + MiB, fd, 3 * MiB, 5 * MiB), 5 * MiB);
        EXPECT_TRUE(
            std::equal(block.get() + MiB, block.get() + 6 * MiB, devtest::DdRange(image, 3 * MiB, 5 * MiB).begin()));
        std::sort(seen.begin(), seen.end());
        const u8* b = block.get();
        const std::vector<std::pair<const u8*, size_t>> halves = {
            {b + MiB, 2 * MiB}, {b + 3 * MiB, 2 * MiB}, {b + 5 * MiB, MiB / 2}, {b + 5 * MiB + MiB / 2, MiB / 2}};
        EXPECT_EQ(seen, halves);
        seen.clear();
        // Not inside the block: the shared buffer, in pieces.
        ASSERT_EQ(KXReadAsyncData(outside.data(), fd, 0, MiB), MiB);
        ASSERT_EQ(KXReadAsyncData(block.get() + 5 * MiB, fd, 0, MiB + 1), MiB + 1);  // runs past its end
        EXPECT_FALSE(seen.empty());
        for (const auto& read : seen) EXPECT_FALSE(inBlock(read));
        seen.clear();
        // Another thread is not affected by this thread's target.
        std::thread other([&] { EXPECT_EQ(KXReadAsyncData(block.get(), fd, 0, MiB), MiB); });
        other.join();
        for (const auto& read : seen) EXPECT_FALSE(inBlock(read));
        EXPECT_FALSE(direct.Abandoned());
        seen.clear();
    }
    // Once the target is gone, nothing is read into the block directly.
    ASSERT_EQ(KXReadAsyncData(block.get(), fd, 0, MiB), MiB);
    for (const auto& read : seen) EXPECT_FALSE(inBlock(read));
    EXPECT_EQ(outside, devtest::DdRange(image, 0, MiB));
}

// Direct reads that meet the end of the file: bytes up to the end, zeros after, whichever half the end
// falls in; a chunk wholly past the end fails. The same answers as through the shared buffer.
TEST_F(KXRead, DirectReadsAtTheEndOfTheFile) {
    struct Case {
        i64 offset;
        i64 length;
    } cases[] = {{8 * MiB, 4 * MiB},
                 {9 * MiB, 4 * MiB},
                 {6 * MiB + 4096, 4 * MiB + 100},
                 {10 * MiB - 10, 600 * 1024},
                 {10 * MiB, MiB}};
    for (const Case& c : cases) {
        std::shared_ptr<u8[]> block(new u8[static_cast<size_t>(c.length)]);
        std::memset(block.get(), 0xCC, static_cast<size_t>(c.length));
        std::vector<u8> shared(static_cast<size_t>(c.length), 0xCC);
        const i64 plain = KXReadAsyncData(shared.data(), fd, c.offset, c.length);
        kxread::DirectTarget direct(block, static_cast<size_t>(c.length));
        EXPECT_EQ(KXReadAsyncData(block.get(), fd, c.offset, c.length), plain) << c.offset << "+" << c.length;
        EXPECT_TRUE(std::equal(shared.begin(), shared.end(), block.get())) << c.offset << "+" << c.length;
        std::vector<u8> expected = devtest::DdRange(image, static_cast<u64>(c.offset), static_cast<u64>(c.length));
        expected.resize(static_cast<size_t>(c.length), 0);
        EXPECT_EQ(shared, expected) << c.offset << "+" << c.length;
    }
}

// A direct chunk that times out leaves the buffer to the stuck read: the owner's usable copy has the
// good chunks and zeros for the stuck one, the buffer stays alive after the owner drops it, and the
// late bytes reach neither the copy nor any later read.
TEST_F(KXRead, TimedOutDirectChunkAbandonsTheBuffer) {
    testsupport::StuckRead stuck;
    std::atomic<bool> freed{false};
    std::atomic<bool> stuckTaken{false};
    // A failed assertion must not leave the stuck read waiting for ever.
    std::unique_ptr<void, std::function<void(void*)>> guard(&stuck, [&](void*) { stuck.LetGo(); });
    // A short time-out for the stuck chunk only (long enough for its other half, and for the stuck
    // half to begin, on a loaded machine); the chunks before and after it have the product's.
    kxread::SetChunkTimeout(kStuckReadTimeout, 4 * MiB);
    kxread::SetChunkReader([&](int f, void* b, size_t n, std::int64_t off) -> ssize_t {
        // The first read at 4 MiB (the direct chunk's first half) never returns in time.
        if (off != 4 * MiB || stuckTaken.exchange(true)) return platform::disks::ReadOnce(f, b, n, off);
        return stuck.Hold(b, n);
    });
    std::shared_ptr<u8[]> block(new u8[10 * MiB], [&](u8* p) {
        delete[] p;
        freed = true;
    });
    std::memset(block.get(), 0xCC, 10 * MiB);
    std::vector<u8> usable(10 * MiB);
    const size_t abandonedBefore = kxread::AbandonedBufferCount();
    {
        kxread::DirectTarget direct(block, 10 * MiB);
        EXPECT_EQ(KXReadAsyncData(block.get(), fd, 0, 10 * MiB), 0);
        ASSERT_TRUE(direct.Abandoned());
        direct.CopyUsable(usable.data());
    }
    // The stuck read is over: every later read, at 4 MiB too, has the product's time-out.
    kxread::SetChunkTimeout(kxread::kDefaultChunkTimeout);
    EXPECT_EQ(kxread::AbandonedBufferCount(), abandonedBefore + 1);
    const std::vector<u8> expected = devtest::DdRange(image, 0, 10 * MiB);
    for (i64 i = 0; i < 10 * MiB; i += 4093) {
        const bool stuckChunk = i >= 4 * MiB && i < 8 * MiB;
        ASSERT_EQ(usable[i], stuckChunk ? 0 : expected[i]) << "offset " << i;
    }
    block.reset();  // the owner drops it; the stuck read keeps it alive
    EXPECT_FALSE(freed);

    std::vector<u8> later(4 * MiB);
    ASSERT_EQ(KXReadAsyncData(later.data(), fd, 2 * MiB, 4 * MiB), 4 * MiB);
    stuck.LetGo();
    testsupport::WaitUntil([&] { return freed.load(); }, 60s);  // the limit only keeps a broken build from hanging
    EXPECT_TRUE(stuck.Returned());
    EXPECT_TRUE(freed);  // freed only once the stuck read had returned
    EXPECT_EQ(later, devtest::DdRange(image, 2 * MiB, 4 * MiB));
    ASSERT_EQ(KXReadAsyncData(later.data(), fd, 4 * MiB, 4 * MiB), 4 * MiB);
    EXPECT_EQ(later, devtest::DdRange(image, 4 * MiB, 4 * MiB));
}

// Small reads in a row are read ahead in one window by the worker. A source that stops answering during
// such a window read still times out: the read returns failed with zeros (its window read and then its
// own read each left to a worker), read-ahead is off for the source from then on, and the late bytes of
// the stuck reads reach no later read. Before that, a read inside a window is not handed to the worker.
TEST_F(KXRead, ASourceThatStopsAnsweringDuringAReadAheadStillTimesOut) {
    testsupport::StuckRead stuck;
    // Reads held, and those that returned: the test ends only once every held read has returned.
    std::atomic<int> holding{0};
    std::atomic<int> released{0};
    const auto letGo = [&] {
        stuck.LetGo();
        // The limit only keeps a broken build from hanging.
        return testsupport::WaitUntil([&] { return released.load() == holding.load(); }, 60s);
    };
    std::unique_ptr<void, std::function<void(void*)>> guard(&stuck, [&](void*) { letGo(); });
    constexpr i64 kSmall = 64 * 1024;
    constexpr i64 kStuckAt = 3 * kSmall;
    std::atomic<bool> answering{true};
    std::mutex mutex;
    std::vector<std::pair<i64, size_t>> seen;
    kxread::SetReadAhead(kxread::ReadAhead::kAlsoTestReader);
    // The short time-out for the reads at kStuckAt only: the reads that must succeed have the product's.
    kxread::SetChunkTimeout(kStuckReadTimeout, kStuckAt);
    kxread::SetChunkReader([&](int f, void* b, size_t n, std::int64_t off) -> ssize_t {
        {
            std::lock_guard<std::mutex> hold(mutex);
            seen.emplace_back(off, n);
        }
        if (answering || off < kStuckAt) return platform::disks::ReadOnce(f, b, n, off);
        ++holding;
        const ssize_t late = stuck.Hold(b, n);
        ++released;  // the last touch of the test's objects
        return late;
    });
    const auto seenSince = [&](size_t from) {
        std::lock_guard<std::mutex> hold(mutex);
        return std::vector<std::pair<i64, size_t>>(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end());
    };
    const std::vector<u8> expected = devtest::DdRange(image, 0, 4 * MiB);
    const auto expectRead = [&](i64 offset) {
        std::vector<u8> buffer(static_cast<size_t>(kSmall), 0xCC);
        ASSERT_EQ(KXReadAsyncData(buffer.data(), fd, offset, kSmall), kSmall) << offset;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin() + offset)) << offset;
    };

    // The first read exactly; the one after it reads a window from its start; the next is inside it.
    expectRead(0);
    expectRead(kSmall);
    const size_t handOffs = kxread::WorkerReadCount();
    expectRead(2 * kSmall);
    EXPECT_EQ(kxread::WorkerReadCount(), handOffs);
    // The whole window started the read of the one after it, on a worker of its own.
    const std::vector<std::pair<i64, size_t>> healthy = {
        {0, size_t(kSmall)}, {kSmall, size_t(MiB)}, {kSmall + MiB, size_t(MiB)}};
    // The limit only keeps a broken build from hanging.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return seenSince(0).size() >= healthy.size(); }, 60s));
    EXPECT_EQ(seenSince(0), healthy);

    // With the window forgotten, a read that ends at kStuckAt and the one after it, which reads a
    // window at kStuckAt while the source no longer answers.
    kxread::SetReadAhead(kxread::ReadAhead::kAlsoTestReader);
    expectRead(2 * kSmall);
    answering = false;
    const size_t abandonedBefore = kxread::AbandonedBufferCount();
    const size_t before = seenSince(0).size();
    std::vector<u8> buffer(static_cast<size_t>(kSmall), 0xCC);
    EXPECT_EQ(KXReadAsyncData(buffer.data(), fd, kStuckAt, kSmall), 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](u8 b) { return b == 0; }));
    EXPECT_EQ(kxread::AbandonedBufferCount(), abandonedBefore + 2);
    const std::vector<std::pair<i64, size_t>> stalled = {{kStuckAt, size_t(MiB)}, {kStuckAt, size_t(kSmall)}};
    EXPECT_EQ(seenSince(before), stalled);

    // The source answers again: the next read in a row is read exactly, as asked, with the right bytes.
    answering = true;
    const size_t after = seenSince(0).size();
    expectRead(kStuckAt + kSmall);
    const std::vector<std::pair<i64, size_t>> exact = {{kStuckAt + kSmall, size_t(kSmall)}};
    EXPECT_EQ(seenSince(after), exact);

    // The stuck reads return; their late bytes show up in no read.
    EXPECT_EQ(holding.load(), 2);
    EXPECT_TRUE(letGo());
    expectRead(kStuckAt + kSmall);
    expectRead(kStuckAt + 2 * kSmall);
}

// Reads length bytes at offset of fd and checks them against expected, the image's bytes from its start.
void ExpectImageBytes(int fd, const std::vector<u8>& expected, i64 offset, i64 length) {
    SCOPED_TRACE(offset);
    std::vector<u8> buffer(static_cast<size_t>(length), 0xCC);
    ASSERT_EQ(KXReadAsyncData(buffer.data(), fd, offset, length), length);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin() + offset));
}

// Reads through the test seam that it records, and that read the image unless told to fail (EIO) or to
// hold the first read at one offset until let go (the stuck read then writes its late bytes, 0xEE).
class RecordedSource {
public:
    explicit RecordedSource(i64 holdAt = -1) : m_holdAt(holdAt) {
        kxread::SetReadAhead(kxread::ReadAhead::kAlsoTestReader);
        kxread::SetChunkReader([this](int f, void* b, size_t n, std::int64_t off) -> ssize_t {
            ++m_inside;
            bool hold = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_seen.emplace_back(off, n);
                hold = off == m_holdAt && !m_held;
                m_held = m_held || hold;
            }
            ssize_t got = -1;
            if (hold) {
                got = m_stuck.Hold(b, n);
                m_released = true;
            } else if (m_failing) {
                errno = EIO;
            } else {
                got = platform::disks::ReadOnce(f, b, n, off);
            }
            const int error = errno;
            --m_inside;  // the last touch of this object by the reading thread
            errno = error;
            return got;
        });
    }
    // Lets the held read go and waits until no read is inside the reader, so none outlives the object
    // (a read left to a worker before it began is never made).
    ~RecordedSource() {
        m_stuck.LetGo();
        kxread::SetReadAhead(kxread::ReadAhead::kWorkerSources);
        kxread::SetChunkReader({});
        // The limit only keeps a broken build from hanging.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return m_inside.load() == 0; }, 60s));
    }
    void Fail(bool failing) { m_failing = failing; }
    void LetGo() { m_stuck.LetGo(); }
    bool Released() const { return m_released; }
    std::vector<std::pair<i64, size_t>> Seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    bool Saw(i64 offset, size_t length) {
        const auto seen = Seen();
        return std::find(seen.begin(), seen.end(), std::pair<i64, size_t>(offset, length)) != seen.end();
    }

private:
    const i64 m_holdAt;
    std::mutex m_mutex;
    std::vector<std::pair<i64, size_t>> m_seen;
    bool m_held = false;
    std::atomic<bool> m_failing{false};
    std::atomic<bool> m_released{false};
    std::atomic<int> m_inside{0};
    testsupport::StuckRead m_stuck;
};

// Small reads through the windows, each checked against the image (or failed with zeros), for reads on
// from one window into the next that was read ahead, back into the current window, far ahead, and
// straddling two windows. The window after a whole one is asked for before any read reaches it, and a
// read that ends in it is not handed to a worker again.
TEST_F(KXRead, ReadsOnIntoTheNextWindowGiveTheImagesBytes) {
    const std::vector<u8> expected = devtest::DdRange(image, 0, 10 * MiB);
    constexpr i64 K = 1024;
    const struct Step {
        const char* what;
        i64 offset;
        i64 length;
        bool handedOff;  // the read itself is handed to a worker (not taken from a window)
    } steps[] = {
        {"first read, exact", 0, 64 * K, true},
        {"in a row: a window at it", 64 * K, 64 * K, true},
        {"inside the window", 128 * K, 64 * K, false},
        {"the window's last bytes", MiB, 64 * K, false},
        {"on into the next window", MiB + 64 * K, 64 * K, false},
        {"back into the previous window's place", 512 * K, 64 * K, true},
        {"far ahead", 6 * MiB, 64 * K, true},
        {"in a row: a window at it", 6 * MiB + 64 * K, 100 * K, true},
        {"straddling the window and the next", 7 * MiB + 64 * K - 30 * K, 100 * K, false},
        {"inside what was the next window", 7 * MiB + 200 * K, 50 * K, false},
        {"the last bytes of the image, ahead", 10 * MiB - 4 * K, 4 * K, true},
    };
    RecordedSource source;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const i64 windowStart = 64 * K;
        if (s.offset == MiB + 64 * K) {
            // The next window was asked for when the first was read, before this read.
            EXPECT_TRUE(testsupport::WaitUntil([&] { return source.Saw(windowStart + MiB, size_t(MiB)); }, 60s));
        }
        const size_t before = source.Seen().size();
        std::vector<u8> buffer(static_cast<size_t>(s.length), 0xCC);
        ASSERT_EQ(KXReadAsyncData(buffer.data(), fd, s.offset, s.length), s.length);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin() + s.offset));
        const auto seen = source.Seen();
        const bool handedOff = std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(),
                                           [&](const std::pair<i64, size_t>& r) { return r.first == s.offset; });
        EXPECT_EQ(handedOff, s.handedOff);
    }
}

// A read that failed serves no later read from bytes read before it: once the source fails, a read
// inside the window already read (or the next one) fails as its exact read does; once it answers
// again, the reads give its bytes.
TEST_F(KXRead, AFailedReadLeavesNoWindowToServeFrom) {
    const std::vector<u8> expected = devtest::DdRange(image, 0, 4 * MiB);
    constexpr i64 kSmall = 64 * 1024;
    RecordedSource source;
    const auto read = [&](i64 offset, bool good) {
        SCOPED_TRACE(offset);
        std::vector<u8> buffer(static_cast<size_t>(kSmall), 0xCC);
        i64 given = -1;
        EXPECT_EQ(kxread::ReadBufferedFd(buffer.data(), fd, offset, kSmall, &given), good ? kSmall : 0);
        EXPECT_EQ(given, good ? kSmall : 0);
        if (good) {
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin() + offset));
        } else {
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](u8 b) { return b == 0; }));
        }
    };
    read(0, true);
    read(kSmall, true);  // a window at it, and the next after it
    EXPECT_TRUE(testsupport::WaitUntil([&] { return source.Saw(kSmall + MiB, size_t(MiB)); }, 60s));
    source.Fail(true);
    read(3 * MiB + 4096, false);    // apart from the windows: read exactly, and fails
    read(2 * kSmall, false);        // inside the window read before
    read(MiB + 2 * kSmall, false);  // inside the next window
    source.Fail(false);
    read(2 * kSmall + kSmall, true);
    read(4 * kSmall, true);
    read(MiB + 2 * kSmall, true);
}

// The read of the next window that never returns: the read that wants it waits for it until its
// time-out, then is read exactly and gets the image's bytes; read-ahead is off for the source from then
// on, and the stuck read's late bytes reach no read.
TEST_F(KXRead, AStuckNextWindowTimesOutAndItsLateBytesReachNoRead) {
    constexpr i64 kSmall = 64 * 1024;
    constexpr i64 kNext = kSmall + MiB;  // where the next window starts
    const std::vector<u8> expected = devtest::DdRange(image, 0, 4 * MiB);
    const size_t abandonedBefore = kxread::AbandonedBufferCount();
    RecordedSource source(kNext);
    kxread::SetChunkTimeout(kStuckReadTimeout, kNext);
    const auto expectRead = [&](i64 offset) { ExpectImageBytes(fd, expected, offset, kSmall); };
    // Before the next window's read starts (at the second read).
    const auto start = std::chrono::steady_clock::now();
    for (i64 at = 0; at < kNext; at += kSmall) expectRead(at);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return source.Saw(kNext, size_t(MiB)); }, 60s));
    const size_t before = source.Seen().size();
    expectRead(kNext);
    // It waited for the stuck read until its time-out, and then read the range itself.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kStuckReadTimeout);
    EXPECT_EQ(kxread::AbandonedBufferCount(), abandonedBefore + 1);
    const std::vector<std::pair<i64, size_t>> exact = {{kNext, size_t(kSmall)}};
    const auto since = source.Seen();
    const std::vector<std::pair<i64, size_t>> after(since.begin() + static_cast<std::ptrdiff_t>(before), since.end());
    EXPECT_EQ(after, exact);
    // The stuck read returns with its late bytes; every read from then on is exact and right.
    source.LetGo();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return source.Released(); }, 60s));
    for (i64 at = kNext + kSmall; at < kNext + 4 * kSmall; at += kSmall) expectRead(at);
    const auto seen = source.Seen();
    EXPECT_TRUE(std::none_of(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(),
                             [](const std::pair<i64, size_t>& r) { return r.second == size_t(MiB); }));
}

// A next window that no read wanted, still under way when the reads jump elsewhere and start another,
// is let go uncounted: it is no read that failed to finish in time (a device stops salvaging a range
// when a read did), and the reads give the image's bytes.
TEST_F(KXRead, ANextWindowNoReadWantedIsLetGoUncounted) {
    constexpr i64 kSmall = 64 * 1024;
    constexpr i64 kNext = kSmall + MiB;
    const std::vector<u8> expected = devtest::DdRange(image, 0, 8 * MiB);
    RecordedSource source(kNext);
    const auto expectRead = [&](i64 offset) { ExpectImageBytes(fd, expected, offset, kSmall); };
    expectRead(0);
    expectRead(kSmall);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return source.Saw(kNext, size_t(MiB)); }, 60s));
    const size_t abandonedBefore = kxread::AbandonedBufferCount();
    expectRead(5 * MiB);
    expectRead(5 * MiB + kSmall);  // a window at it, and the next after it
    EXPECT_TRUE(testsupport::WaitUntil([&] { return source.Saw(5 * MiB + kSmall + MiB, size_t(MiB)); }, 60s));
    // The first next window was still held when the second started.
    EXPECT_FALSE(source.Released());
    EXPECT_EQ(kxread::AbandonedBufferCount(), abandonedBefore);
    source.LetGo();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return source.Released(); }, 60s));
    expectRead(5 * MiB + kSmall + MiB);
}

}  // namespace

// A memory-backed source (memfd, as tmpfs: no reads that may not wait) gives what the same bytes on a
// disk file give, for whole, end-crossing and past-the-end ranges, through the shared buffer and
// straight into a target, at its first read and at those after it (its path then remembered).
TEST_F(KXRead, AMemoryBackedSourceReadsAsADiskFileDoes) {
    const int memory = ::memfd_create("kxread-test", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    const std::vector<u8> bytes = devtest::DdRange(image, 0, 10 * MiB);
    ASSERT_EQ(::pwrite(memory, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const struct {
        i64 offset;
        i64 length;
    } ranges[] = {{0, 4096}, {4096, 9 * MiB}, {10 * MiB - 4096, 8192}, {10 * MiB, 8192}, {3 * MiB + 17, MiB}};
    for (int round = 0; round < 2; ++round) {
        for (const auto& r : ranges) {
            SCOPED_TRACE(testing::Message() << "round " << round << " at " << r.offset << " length " << r.length);
            std::vector<u8> fromDisk(static_cast<size_t>(r.length), 0xCC);
            std::vector<u8> fromMemory(static_cast<size_t>(r.length), 0x33);
            const i64 disk = KXReadAsyncData(fromDisk.data(), fd, r.offset, r.length);
            EXPECT_EQ(KXReadAsyncData(fromMemory.data(), memory, r.offset, r.length), disk);
            EXPECT_TRUE(fromMemory == fromDisk);
            // Straight into a target.
            std::shared_ptr<u8[]> target(new u8[static_cast<size_t>(r.length)]);
            std::fill(target.get(), target.get() + r.length, u8{0x55});
            {
                const kxread::DirectTarget direct(target, static_cast<size_t>(r.length));
                EXPECT_EQ(KXReadAsyncData(target.get(), memory, r.offset, r.length), disk);
            }
            EXPECT_TRUE(std::equal(fromDisk.begin(), fromDisk.end(), target.get()));
        }
    }
    ::close(memory);
}
