#include "engine/Common/ZeroedBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/Common/HugePages.h"

namespace {

bool AllZero(const unsigned char* p, std::size_t bytes) {
    return std::all_of(p, p + bytes, [](unsigned char b) { return b == 0; });
}

// Refuses mappings while it lives, as a system out of memory for them does.
struct RefusedMaps {
    RefusedMaps() { hugepages::RefuseMapsForTests(true); }
    ~RefusedMaps() { hugepages::RefuseMapsForTests(false); }
};

}  // namespace

TEST(ZeroedBlocks, EveryBlockIsZeroWholeAndMappedOnlyWhenLarge) {
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    const std::size_t sizes[] = {0, 1, 4096, 64 * 1024 + 3, 8 * kMiB, 8 * kMiB + 1, 92 * kMiB + 4096};
    for (int round = 0; round < 2; ++round) {
        for (const std::size_t size : sizes) {
            zeroedblocks::Bytes block = zeroedblocks::Take(size);
            ASSERT_NE(block, nullptr) << size;
            const std::size_t usable = std::max<std::size_t>(size, 1);
            // A block of the stock comes back with what its last user left: it must be cleared.
            ASSERT_TRUE(AllZero(block.get(), usable)) << size << " round " << round;
            const bool mapped = size > zeroedblocks::kMappedAbove && hugepages::Mapping();
            EXPECT_EQ(block.get_deleter().mapped, mapped) << size;
            if (mapped) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % hugepages::kPageBytes, 0u) << size;
            }
            // Dirty every byte, so the next round sees zeros only if the block is cleared again.
            memset(block.get(), 0xA5, usable);
        }
    }
}

TEST(ZeroedBlocks, ARefusedMappingFallsBackToTheGeneralAllocator) {
    constexpr std::size_t kBytes = (std::size_t(16) << 20) + 512;
    {
        // Leave a dirty block of the size in the stock's way, so the fallback has to clear what it gets.
        zeroedblocks::Bytes first = zeroedblocks::Take(kBytes);
        ASSERT_NE(first, nullptr);
        memset(first.get(), 0x3C, kBytes);
    }
    RefusedMaps refused;
    zeroedblocks::Bytes block = zeroedblocks::Take(kBytes);
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(block.get_deleter().mapped);
    EXPECT_TRUE(AllZero(block.get(), kBytes));
    memset(block.get(), 0x77, kBytes);
}
