#include "engine/Common/HugePages.h"
#include "engine/Common/Sanitizers.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Aligned(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) % hugepages::kPageBytes == 0;
}

// Waits until at least `count` pages are ready or none are made ahead any more. However long a loaded
// machine takes to give the filling thread its pages (a huge page may wait for the kernel to compact
// memory), the code promises the number, not the time: CTest's time-out bounds a thread that never
// makes them.
void AwaitReadyPages(std::size_t count) {
    while (hugepages::ReadyPages() < count && hugepages::MakingAhead())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

TEST(HugePages, MappedMemoryIsAlignedZeroedAndWholeForEverySize) {
    const std::size_t page = hugepages::kPageBytes;
    for (std::size_t bytes : {std::size_t(1), std::size_t(4096), page - 1, page, page + 1, 5 * page / 2, 3 * page}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(hugepages::Map(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(Aligned(p));
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[bytes - 1], 0);
        std::memset(p, 0xA5, bytes);  // every byte asked for can be written
        EXPECT_EQ(p[bytes / 2], 0xA5);
        hugepages::Unmap(p, bytes);
    }
    EXPECT_EQ(hugepages::Map(0), nullptr);
    EXPECT_EQ(hugepages::Map(std::size_t(-1)), nullptr);
    hugepages::Unmap(nullptr, 10);  // nothing to give back
}

TEST(HugePages, PagesGivenBackServeTheNextTakesAndTheReadyOnesAreBounded) {
    std::vector<unsigned char*> pages;
    for (int i = 0; i < 40; ++i) {
        auto* p = static_cast<unsigned char*>(hugepages::TakePage());
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(Aligned(p));
        std::memset(p, i, hugepages::kPageBytes);
        pages.push_back(p);
    }
    // No page was handed out twice: each still holds its own fill.
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i][0], static_cast<unsigned char>(i));
        EXPECT_EQ(pages[i][hugepages::kPageBytes - 1], static_cast<unsigned char>(i));
    }
    for (unsigned char* p : pages) hugepages::GivePage(p);
    hugepages::GivePage(nullptr);
    const std::size_t ready = hugepages::ReadyPages();
    EXPECT_LE(ready, 16u);
    if (hugepages::Mapping()) {
        EXPECT_GT(ready, 0u);
        // The next page is one given back (or one the thread made meanwhile), not a new mapping.
        void* again = hugepages::TakePage();
        hugepages::GivePage(again);
    }
}

TEST(HugePages, TheReadyPagesAreMadeAheadAfterTheFirstTake) {
    std::vector<void*> taken;
    if (!hugepages::Mapping()) {
        // The AddressSanitizer build keeps no pages ready: each is mapped when asked for, unmapped when given.
        for (int i = 0; i < 4; ++i) taken.push_back(hugepages::TakePage());
        for (void* p : taken) hugepages::GivePage(p);
        EXPECT_EQ(hugepages::ReadyPages(), 0u);
        return;
    }
    // Empty the reserve, then wait for the thread to fill it again: to the number it keeps ready now (raised
    // by takes that found none ready, so at least its first 2, at most 16: how many such takes there were
    // depends on how fast the thread refilled meanwhile), unless the system refused it a page meanwhile
    // (memory that other processes hold), which stops the making ahead.
    for (int i = 0; i < 20; ++i) taken.push_back(hugepages::TakePage());
    const std::size_t target = hugepages::ReadyTarget();
    EXPECT_GE(target, 2u);
    EXPECT_LE(target, 16u);
    AwaitReadyPages(target);
    if (hugepages::MakingAhead())
        EXPECT_EQ(hugepages::ReadyPages(), target);
    else
        EXPECT_LE(hugepages::ReadyPages(), target);
    // Given back, they fill the reserve whatever the system granted, and the rest are unmapped.
    for (void* p : taken) hugepages::GivePage(p);
    EXPECT_EQ(hugepages::ReadyPages(), 16u);
}

// A process that takes pages slowly keeps a few ready, not the most: each page made ahead is zeroed, and
// those left at the end were zeroed for nothing. Run in a process of its own (the reserve is the
// process's), which takes one page while none is ready and gives it back.
TEST(HugePages, AProcessThatTakesFewPagesKeepsFewReady) {
    if (!hugepages::Mapping()) {
        hugepages::GivePage(hugepages::TakePage());
        EXPECT_EQ(hugepages::ReadyPages(), 0u);
        return;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            hugepages::GivePage(hugepages::TakePage());
            AwaitReadyPages(4);
            const std::size_t filled = hugepages::ReadyPages();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // more would come meanwhile
            // The thread makes four; the page given back is kept besides them when the thread was
            // quicker than the give. Fewer when the system refused the thread a page.
            const bool made = hugepages::MakingAhead() ? filled == 4 || filled == 5 : filled <= 5;
            std::_Exit(made && hugepages::ReadyPages() == filled ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

using MappedBytes = std::vector<unsigned char, hugepages::Allocator<unsigned char>>;

// The array of a table that doubles is given back a page at a time: the reserve keeps the pages it has
// room for (already cleared once, they serve the next takes) and the rest are unmapped. Run in a process
// of its own, which has no reserve and no filling thread until its first take.
TEST(HugePages, ALargeArrayGivenBackFillsTheReserve) {
    if (!hugepages::Mapping()) {
        // The pools step aside for a sanitizer: such arrays come from the general allocator, and no
        // page is kept.
        { MappedBytes five(4 * hugepages::kPageBytes + 1, 0x5A); }
        EXPECT_EQ(hugepages::ReadyPages(), 0u);
        return;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::size_t page = hugepages::kPageBytes;
            int failed = 0;
            std::uintptr_t first = 0;
            {
                MappedBytes five(4 * page + 1, 0x5A);  // five pages mapped
                first = reinterpret_cast<std::uintptr_t>(five.data());
            }
            if (hugepages::ReadyPages() != 5) failed |= 1;
            std::uintptr_t second = 0;
            {
                MappedBytes twenty(20 * page, 0xA5);
                second = reinterpret_cast<std::uintptr_t>(twenty.data());
            }
            if (hugepages::ReadyPages() != 16) failed |= 2;  // the rest were unmapped
            // A page taken now is one of those given back, whole and writable.
            auto* p = static_cast<unsigned char*>(hugepages::TakePage());
            const auto at = reinterpret_cast<std::uintptr_t>(p);
            const bool given = (at >= first && at < first + 5 * page) || (at >= second && at < second + 20 * page);
            if (!p || !given || at % page != 0) failed |= 4;
            if (p) {
                std::memset(p, 0x3C, page);
                if (p[page - 1] != 0x3C) failed |= 8;
                hugepages::GivePage(p);
            }
            std::_Exit(failed);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HugePages, VectorsKeepTheirValuesAcrossEverySizeClass) {
    // Growth by one crosses the general allocator, a single page and several pages.
    std::vector<std::uint64_t, hugepages::Allocator<std::uint64_t>> values;
    for (std::uint64_t i = 0; i < 1'200'000; ++i) values.push_back(i * 7);
    for (std::uint64_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], i * 7);
    auto copy = values;
    values.clear();
    values.shrink_to_fit();
    EXPECT_EQ(copy[1'199'999], 1'199'999u * 7);
    // Exactly at the edges of the size classes.
    for (std::size_t n : {hugepages::kMappedFrom - 1, hugepages::kMappedFrom, hugepages::kPageBytes,
                          hugepages::kPageBytes + 1}) {
        std::vector<unsigned char, hugepages::Allocator<unsigned char>> bytes(n, 0x3C);
        EXPECT_EQ(bytes.front(), 0x3C);
        EXPECT_EQ(bytes.back(), 0x3C);
    }
}

TEST(HugePages, ThreadsTakingAndGivingPagesKeepTheirBytes) {
    std::vector<std::thread> threads;
    std::vector<std::string> failures(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            std::vector<unsigned char*> mine;
            for (int step = 0; step < 200; ++step) {
                if (mine.size() < 6 && step % 3 != 2) {
                    auto* p = static_cast<unsigned char*>(hugepages::TakePage());
                    if (!p) {
                        failures[size_t(t)] = "no page";
                        return;
                    }
                    p[0] = p[hugepages::kPageBytes - 1] = static_cast<unsigned char>(t);
                    mine.push_back(p);
                } else if (!mine.empty()) {
                    unsigned char* p = mine.back();
                    mine.pop_back();
                    if (p[0] != t || p[hugepages::kPageBytes - 1] != t) failures[size_t(t)] = "a page changed";
                    hugepages::GivePage(p);
                }
            }
            for (unsigned char* p : mine) hugepages::GivePage(p);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

namespace {

// Forks a child that takes and gives `rounds` pages (pausing between take and give) and exits: "" when
// it ended well, else what went wrong. A child that hangs is ended by CTest's time-out, which ends the
// test program, and the child with it.
std::string ForkTakingPages(int rounds, int pauseMicros) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(3);
        for (int i = 0; i < rounds; ++i) {
            void* p = hugepages::TakePage();
            if (!p) _exit(2);
            static_cast<unsigned char*>(p)[0] = 1;
            if (pauseMicros > 0) usleep(useconds_t(pauseMicros));
            hugepages::GivePage(p);
        }
        _exit(0);
    }
    int status = -1;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return "the child was lost";
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "the child failed: status " + std::to_string(status);
}

}  // namespace

// A child forked while the filling thread waits (the reserve full) takes and gives pages many times
// without a thread of its own: the parent's condition, which counts the parent's thread as waiting, is
// not used.
TEST(HugePages, AChildOfForkTakesPagesAfterTheParentsThreadFilledTheReserve) {
    // Pages taken while none are ready raise the reserve to its most (16); given back, they fill it.
    {
        std::vector<void*> taken;
        for (int i = 0; i < 20; ++i) taken.push_back(hugepages::TakePage());
        for (void* p : taken) hugepages::GivePage(p);
    }
    if (hugepages::Mapping()) {
        ASSERT_EQ(hugepages::ReadyPages(), 16u);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread is back waiting
    }
    EXPECT_EQ(ForkTakingPages(60, 500), "");
}

TEST(HugePages, AChildOfForkTakesPagesWhileTheParentsThreadFills) {
    // Forks while the reserve is being filled: the child must neither hang on the reserve's lock nor
    // wait for a thread it does not have.
    for (int round = 0; round < 5; ++round) {
        std::vector<void*> taken;
        for (int i = 0; i < 16; ++i) taken.push_back(hugepages::TakePage());
        EXPECT_EQ(ForkTakingPages(20, 0), "") << "round " << round;
        for (void* p : taken) hugepages::GivePage(p);
    }
}

// Under AddressSanitizer the room of a mapped array past its size is poisoned (a read past the array is
// caught as it is for the general allocator's), and given back whole with the array.
TEST(HugePages, TheRoomPastAMappedArrayIsPoisonedUnderAddressSanitizer) {
    const std::size_t bytes = hugepages::kMappedFrom + 100;
    hugepages::Allocator<unsigned char> allocator;
    unsigned char* array = allocator.allocate(bytes);
    std::memset(array, 0x5A, bytes);
    EXPECT_EQ(array[bytes - 1], 0x5A);
#if BRELVOX_ADDRESS_SANITIZER
    if (hugepages::Mapping()) {
        EXPECT_EQ(__asan_region_is_poisoned(array, bytes), nullptr);
        EXPECT_TRUE(__asan_address_is_poisoned(array + bytes));
        EXPECT_TRUE(__asan_address_is_poisoned(array + hugepages::kPageBytes - 1));
        EXPECT_DEATH(static_cast<volatile unsigned char*>(array)[bytes + 8] = 1, "use-after-poison");
    }
#endif
    allocator.deallocate(array, bytes);
#if BRELVOX_ADDRESS_SANITIZER
    // The page went back whole (to the pages kept ready or to the system).
    void* page = hugepages::TakePage();
    EXPECT_EQ(__asan_region_is_poisoned(page, hugepages::kPageBytes), nullptr);
    hugepages::GivePage(page);
#endif
}

// Once the system refuses the filling thread a page, no page is made ahead any more: the pages taken
// are mapped when asked for (none while the system still refuses), and pages given back still serve the
// next takes. A suite of its own: the refusal is the process's for the rest of its life.
TEST(HugePagesRefused, NoPageIsMadeAheadOnceTheSystemRefusedOne) {
    if (!hugepages::Mapping()) {
        EXPECT_FALSE(hugepages::MakingAhead());
        return;
    }
    void* first = hugepages::TakePage();  // starts the filling thread
    ASSERT_NE(first, nullptr);
    hugepages::RefuseMapsForTests(true);
    // Every take finds none ready (the thread cannot make them) and raises what the thread wants.
    std::vector<void*> taken;
    while (hugepages::MakingAhead() || hugepages::ReadyPages() > 0) {
        void* p = hugepages::TakePage();
        if (p) taken.push_back(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(hugepages::TakePage(), nullptr) << "the system refuses: nothing to hand out";
    hugepages::RefuseMapsForTests(false);
    // Mapped when asked for, and nothing is made ahead however long one waits.
    void* mapped = hugepages::TakePage();
    ASSERT_NE(mapped, nullptr);
    EXPECT_TRUE(Aligned(mapped));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(hugepages::ReadyPages(), 0u);
    EXPECT_FALSE(hugepages::MakingAhead());
    // A page given back is kept and serves the next take.
    hugepages::GivePage(mapped);
    EXPECT_EQ(hugepages::ReadyPages(), 1u);
    EXPECT_EQ(hugepages::TakePage(), mapped);
    hugepages::GivePage(mapped);
    hugepages::GivePage(first);
    for (void* p : taken) hugepages::GivePage(p);
}
