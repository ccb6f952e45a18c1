#include "engine/Common/BlockStock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/Common/Sanitizers.h"

namespace {

using blockstock::kFromBytes;
using blockstock::kHeldBytes;
using blockstock::kUpToBytes;

constexpr bool kKeeps = !sanitizers::kPoolsStepAside;

// Whether a byte is marked as not to be touched (always false without AddressSanitizer).
bool Poisoned(const unsigned char* byte) {
#if BRELVOX_ADDRESS_SANITIZER
    return __asan_address_is_poisoned(byte) != 0;
#else
    (void)byte;
    return false;
#endif
}

// The stock emptied for a scope: an earlier test may have left it full (of slots or bytes), and a block
// given back then makes the oldest go. As many blocks of a size no test asks for as the stock has slots
// push out whatever it held; taken back, they leave it empty, and they go back to it at the end.
class EmptiedStock {
public:
    static constexpr std::size_t kBytes = kFromBytes + 11 * 4096;
    static constexpr std::size_t kSlots = 64;

    EmptiedStock() {
        for (std::size_t i = 0; i < kSlots; ++i) m_blocks.push_back(blockstock::Take(kBytes));
        for (unsigned char* block : m_blocks) blockstock::Give(block, kBytes);
        for (unsigned char*& block : m_blocks) block = blockstock::Take(kBytes);
    }
    ~EmptiedStock() {
        for (unsigned char* block : m_blocks) blockstock::Give(block, kBytes);
    }
    EmptiedStock(const EmptiedStock&) = delete;
    EmptiedStock& operator=(const EmptiedStock&) = delete;

private:
    std::vector<unsigned char*> m_blocks;
};

}  // namespace

TEST(BlockStock, ABlockGivenBackServesTheNextRequestOfItsRoundedSizeOnly) {
    const EmptiedStock empty;
    ASSERT_EQ(blockstock::HeldBlocks(), 0u);
    // Sizes no other test of this program asks for, at the edges of what is kept.
    struct Case {
        std::size_t bytes;
        std::size_t sameBlock;  // a request that rounds to the same size
        bool kept;
    };
    const Case cases[] = {
        {kFromBytes + 3 * 4096, kFromBytes + 2 * 4096 + 1, true},
        {kUpToBytes - 4096 * 7 - 1, kUpToBytes - 4096 * 7, true},
        {kFromBytes - 1, kFromBytes - 1, false},
        {kUpToBytes + 1, kUpToBytes + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        unsigned char* block = blockstock::Take(c.bytes);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5A, c.bytes);  // every byte asked for can be written
        const std::size_t heldBefore = blockstock::HeldBytes();
        blockstock::Give(block, c.bytes);
        if (!kKeeps || !c.kept) {
            EXPECT_EQ(blockstock::HeldBytes(), heldBefore);  // freed at once
            continue;
        }
        EXPECT_EQ(blockstock::HeldBytes(), heldBefore + (c.bytes + 4095) / 4096 * 4096);
        // A request of a different rounded size never gets it; one of the same rounded size does.
        unsigned char* other = blockstock::Take(c.sameBlock - 4096);
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other, block);
        unsigned char* again = blockstock::Take(c.sameBlock);
        ASSERT_EQ(again, block);
        EXPECT_EQ(blockstock::HeldBytes(), heldBefore);
        EXPECT_EQ(again[std::min(c.bytes, c.sameBlock) - 1], 0x5A);  // not cleared: the caller clears what it needs
        if (sanitizers::kAddress) {
            // Held, it was poisoned; taken for sameBlock bytes, those are open and the room past them not.
            EXPECT_FALSE(Poisoned(again));
            EXPECT_FALSE(Poisoned(again + c.sameBlock - 1));
            if (c.sameBlock % 4096 != 0) {
                EXPECT_TRUE(Poisoned(again + c.sameBlock));
            }
            blockstock::Give(again, c.sameBlock);
            EXPECT_TRUE(Poisoned(again));
            EXPECT_TRUE(Poisoned(again + c.sameBlock - 1));
            again = blockstock::Take(c.sameBlock);
        }
        std::memset(again, 0x11, c.sameBlock);
        blockstock::Give(again, c.sameBlock);
        blockstock::Give(other, c.sameBlock - 4096);
    }
    blockstock::Give(nullptr, kFromBytes);  // nothing to give back
    auto owned = blockstock::TakeBytes(kFromBytes);
    ASSERT_TRUE(owned);
    owned[kFromBytes - 1] = 1;
}

TEST(BlockStock, WhatIsHeldStaysBoundedAndTheOldestGoFirst) {
    const std::size_t big = kUpToBytes;  // four of them fill the stock
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 6; ++i) blocks.push_back(blockstock::Take(big - std::size_t(i)));
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(blocks[size_t(i)], nullptr);
        blocks[size_t(i)][0] = static_cast<unsigned char>(i);
    }
    for (int i = 0; i < 6; ++i) blockstock::Give(blocks[size_t(i)], big - std::size_t(i));
    EXPECT_LE(blockstock::HeldBytes(), kHeldBytes);
    if (!kKeeps) {
        EXPECT_EQ(blockstock::HeldBlocks(), 0u);
        return;
    }
    EXPECT_EQ(blockstock::HeldBytes(), kHeldBytes);
    // The four newest are held; the next four requests get them, newest first, then new blocks.
    for (int i = 5; i >= 2; --i) {
        unsigned char* block = blockstock::Take(big);
        EXPECT_EQ(block, blocks[size_t(i)]);
        blockstock::Give(block, big);
        block = blockstock::Take(big);  // the same again: it went back as the newest
        EXPECT_EQ(block, blocks[size_t(i)]);
        blocks[size_t(i)] = block;
    }
    for (int i = 5; i >= 2; --i) blockstock::Give(blocks[size_t(i)], big);
    // Many small blocks: never more than the stock's slots are held.
    std::vector<unsigned char*> small;
    for (int i = 0; i < 100; ++i) small.push_back(blockstock::Take(kFromBytes));
    for (unsigned char* block : small) blockstock::Give(block, kFromBytes);
    EXPECT_LE(blockstock::HeldBlocks(), 64u);
    EXPECT_LE(blockstock::HeldBytes(), kHeldBytes);
}

TEST(BlockStock, ThreadsTakingAndGivingKeepTheirBytes) {
    std::vector<std::thread> threads;
    std::vector<std::string> failures(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            const std::size_t bytes = kFromBytes * std::size_t(1 + t % 2);  // two threads per size
            std::vector<unsigned char*> mine;
            for (int step = 0; step < 300; ++step) {
                if (mine.size() < 5 && step % 3 != 2) {
                    unsigned char* block = blockstock::Take(bytes);
                    if (!block) {
                        failures[size_t(t)] = "no block";
                        return;
                    }
                    std::memset(block, t, bytes);
                    mine.push_back(block);
                } else if (!mine.empty()) {
                    unsigned char* block = mine.back();
                    mine.pop_back();
                    if (block[0] != t || block[bytes / 2] != t || block[bytes - 1] != t)
                        failures[size_t(t)] = "a block changed while held";
                    blockstock::Give(block, bytes);
                }
            }
            for (unsigned char* block : mine) blockstock::Give(block, bytes);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

TEST(BlockStock, AChildOfForkTakesAndGivesWhileAnotherThreadKeepsTheLockBusy) {
    // A thread of the parent takes the stock's lock without pause, so the fork often comes while it
    // holds it: the child must still get blocks. Where the stock keeps blocks the thread also takes
    // and gives them. Where the pools step aside for a sanitizer every block is the general
    // allocator's, and the sanitizer's allocator (clang 14's runtime) is not made safe across a fork:
    // a child forked while another thread was inside it waits in it for good (seen 1 run in about
    // 100). That is the runtime's limit, not the stock's, so there the thread only holds the lock.
    // The first fork waits for the thread's loop: a new thread frees its start's state on its way in,
    // and a fork meeting that would leave the same wait.
    std::atomic<bool> stop{false};
    std::atomic<bool> looping{false};
    std::thread busy([&stop, &looping] {
        while (!stop.load()) {
            (void)blockstock::HeldBlocks();
            if (kKeeps) blockstock::Give(blockstock::Take(kFromBytes), kFromBytes);
            looping.store(true);
        }
    });
    while (!looping.load()) std::this_thread::yield();
    std::string failure;
    for (int round = 0; round < 20 && failure.empty(); ++round) {
        const pid_t child = fork();
        if (child < 0) {
            failure = "no fork";
            break;
        }
        if (child == 0) {
            alarm(30);  // a deadlocked child ends, and the parent sees a signal
            for (int i = 0; i < 10; ++i) blockstock::Give(blockstock::Take(kFromBytes), kFromBytes);
            _exit(0);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failure = "the child did not end well in round " + std::to_string(round);
    }
    stop = true;
    busy.join();
    EXPECT_EQ(failure, "");
}

TEST(BlockStock, ABufferGrowsToTheLargestRequestAndOpensOnlyTheLastOne) {
    blockstock::Buffer buffer;
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
    // (requested bytes, whether the block of the request before serves it)
    const std::pair<std::size_t, bool> steps[] = {
        {kFromBytes + 1000, false}, {kFromBytes - 7, true}, {kFromBytes + 1000, true},
        {2 * kFromBytes, false},    {100, true},            {kUpToBytes + 8, false},
    };
    unsigned char* previous = nullptr;
    for (const auto& [bytes, same] : steps) {
        SCOPED_TRACE(bytes);
        unsigned char* block = buffer.Reserve(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(buffer.data(), block);
        EXPECT_EQ(buffer.size(), bytes);
        if (same) {
            EXPECT_EQ(block, previous);
        }
        std::memset(block, 0x77, bytes);
        if (sanitizers::kAddress && same) {
            EXPECT_FALSE(Poisoned(block + bytes - 1));
            EXPECT_TRUE(Poisoned(block + bytes));  // the rest of the larger block is closed
        }
        previous = block;
    }
    buffer.Release();
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
    ASSERT_NE(buffer.Reserve(0), nullptr);  // an empty request still gets a block
}
