// The look-back ring, the byte utilities and the text conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "RawTestSupport.h"
#include "engine/RAWSearch/Controller/RAWSearchController.h"
#include "engine/RAWSearch/Util/BufferStorageDevice.h"
#include "engine/RAWSearch/Util/RawUtility.h"
#include "engine/RAWSearch/Util/TextConversion.h"

using BruteForce::RawUtility;
using rawtest::MemoryDevice;

namespace {

// Block b holds bytes b+1 in each of its 4 sectors (512 bytes each); the device holds 0xEE.
std::vector<char> Block(int b) { return std::vector<char>(4 * 512, static_cast<char>(b + 1)); }

// Resident bytes of this process (the second field of /proc/self/statm, in pages).
u64 ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    u64 size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4096;
}

}  // namespace

TEST(BufferStorageDevice, ADeepScanRingIsNotFilledBeforeItsBlocksArrive) {
    // A deep scan's ring: 20 blocks of 8192 sectors (about 92 MiB with its slots). Setting it up touches
    // the lead block and the spare bytes only, so a small scan does not pay for memory it never uses.
    MemoryDevice device(std::vector<unsigned char>(512 * 64, 0x11));
    CBufferStorageDevice ring;
    const u64 before = ResidentBytes();
    ASSERT_TRUE(ring.InitBufferDevice(&device, 0, 512, 8192, 20));
    const u64 after = ResidentBytes();
    EXPECT_LT(after - std::min(after, before), u64{24} << 20) << "resident growth " << (after - before);
    // Still a working ring: a block in, read back; its neighbours are zeros.
    unsigned char* incoming = ring.IncomingBlock();
    for (size_t i = 0; i < CBufferStorageDevice::kSpareBytes; ++i) ASSERT_EQ(incoming[8192 * 512 + i], 0) << i;
    for (size_t i = 1; i <= 8192 * 512; ++i) ASSERT_EQ(incoming[-static_cast<std::ptrdiff_t>(i)], 0) << i;
    memset(incoming, 0x5A, 8192 * 512);
    ring.AddIncomingBlock();
    unsigned char sector[512];
    ASSERT_EQ(ring.ReadSector(sector, 8191, 1), 1);
    EXPECT_EQ(sector[511], 0x5A);
}

TEST(BufferStorageDevice, RingReadsAndFallsBackToTheDevice) {
    MemoryDevice device(std::vector<unsigned char>(512 * 200, 0xEE));
    CBufferStorageDevice ring;
    EXPECT_EQ(ring.ReadSector(nullptr, 0, 1), 0) << "not initialised";
    ASSERT_TRUE(ring.InitBufferDevice(&device, 0, 512, 4, 3));
    EXPECT_EQ(ring.GetType(), 3u);
    for (int b = 0; b < 4; ++b) ring.AddBlockToBuffer(Block(b).data());
    EXPECT_TRUE(ring.IsFullBuffer());
    EXPECT_EQ(ring.GetDeviceStartSector(), 4u) << "after capacity + 1 blocks, one block past the first";
    EXPECT_EQ(ring.GetTotalSectors(), 12);
    struct Case {
        i64 sector, count;
        std::vector<int> expected;  // fill byte per sector
    } cases[] = {
        {4, 1, {2}},
        {6, 4, {2, 2, 3, 3}},
        {11, 4, {3, 4, 4, 4}},                  // into the newest block, across the wrap point
        {8, 8, {3, 3, 3, 3, 4, 4, 4, 4}},
        {3, 2, {0xEE, 0xEE}},                   // partly before the ring: all from the device
        {15, 2, {0xEE, 0xEE}},                  // partly after
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> out(static_cast<size_t>(c.count) * 512, 0);
        ASSERT_EQ(ring.ReadSector(out.data(), c.sector, c.count), 1) << c.sector;
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i * 512 + 7], c.expected[i]) << c.sector;
    }
    CBufferStorageDevice alone;
    alone.InitBufferDevice(nullptr, 0, 512, 4, 3);
    unsigned char sector[512];
    EXPECT_EQ(alone.ReadSector(sector, 100, 1), 0) << "outside the ring without a device";
}

TEST(BufferStorageDevice, IncomingBlockSitsBetweenTheLastBlockAndZeros) {
    // Blocks smaller and larger than the spare bytes; enough blocks to wrap the slots several times. A
    // device of 6 sectors makes a ring of one or two slots, which has to grow when more blocks arrive.
    for (const size_t deviceSectors : {size_t{1000}, size_t{6}}) {
    for (const unsigned sectorsPerBlock : {4u, 16u}) {
        const size_t blockBytes = size_t{sectorsPerBlock} * 512;
        MemoryDevice device(std::vector<unsigned char>(512 * deviceSectors, 0xEE));
        CBufferStorageDevice ring;
        EXPECT_EQ(ring.IncomingBlock(), nullptr) << "not initialised";
        ASSERT_TRUE(ring.InitBufferDevice(&device, 0, 512, sectorsPerBlock, 3));
        for (int b = 0; b < 30; ++b) {
            unsigned char* incoming = ring.IncomingBlock();
            ASSERT_NE(incoming, nullptr);
            const unsigned char before = b == 0 ? 0 : static_cast<unsigned char>(b);  // block b-1 holds b
            for (size_t i = 0; i < blockBytes; ++i) ASSERT_EQ((incoming - blockBytes)[i], before) << sectorsPerBlock << " " << b;
            for (size_t i = 0; i < CBufferStorageDevice::kSpareBytes; ++i)
                ASSERT_EQ(incoming[blockBytes + i], 0) << sectorsPerBlock << " " << b << " spare byte " << i;
            // A slot said to be zero is: a short block written there needs no clearing after it.
            if (ring.IncomingIsZero()) {
                for (size_t i = 0; i < blockBytes; ++i) ASSERT_EQ(incoming[i], 0) << sectorsPerBlock << " " << b << " byte " << i;
            }
            EXPECT_EQ(ring.IncomingIsZero(), b < 3 + 1 + (sectorsPerBlock == 4 ? 2 : 1)) << "until the slots wrap, block " << b;
            // The whole slot written, as a search reading a block into it does; every other block
            // arrives through the copying entry.
            if (b % 2 == 0) {
                memset(incoming, b + 1, blockBytes);
                ring.AddIncomingBlock();
            } else {
                ring.AddBlockToBuffer(std::vector<char>(blockBytes, static_cast<char>(b + 1)).data());
            }
            // The ring holds the last three blocks, whichever slots they sit in.
            const i64 held = std::min(b + 1, 3) * static_cast<i64>(sectorsPerBlock);
            ASSERT_EQ(ring.GetTotalSectors(), held);
            const i64 first = static_cast<i64>(ring.GetDeviceStartSector());
            EXPECT_EQ(first, std::max(0, b - 2) * static_cast<i64>(sectorsPerBlock));
            std::vector<unsigned char> out(static_cast<size_t>(held) * 512);
            ASSERT_EQ(ring.ReadSector(out.data(), first, held), 1);
            for (i64 s = 0; s < held; ++s) {
                const int block = static_cast<int>((first + s) / sectorsPerBlock);
                ASSERT_EQ(out[static_cast<size_t>(s) * 512 + 100], block + 1) << sectorsPerBlock << " " << b << " " << s;
            }
        }
    }
    }
}

TEST(BufferStorageDevice, ALargeRingKeepsItsBlocksAndZerosAcrossWraps) {
    // Blocks of 1 MiB, 20 held: a ring too large for the block stock, taken zeroed on huge pages. A
    // device of 32 MiB gets the whole ring at once; one of 6 sectors starts with two slots and grows
    // into it when more blocks arrive, keeping the blocks it holds.
    constexpr unsigned kSectors = 2048;
    constexpr unsigned kBlocks = 20;
    constexpr size_t kBlockBytes = size_t{kSectors} * 512;
    const auto allAre = [](const unsigned char* p, size_t bytes, unsigned char value) {
        return std::all_of(p, p + bytes, [value](unsigned char b) { return b == value; });
    };
    for (const size_t deviceBytes : {size_t{32} << 20, size_t{6} * 512}) {
        MemoryDevice device(std::vector<unsigned char>(deviceBytes, 0xEE));
        CBufferStorageDevice ring;
        ASSERT_TRUE(ring.InitBufferDevice(&device, 0, 512, kSectors, kBlocks));
        const unsigned slots = kBlocks + 1 + 1;  // the held blocks, the incoming one, one for the spare bytes
        for (int b = 0; b < 2 * static_cast<int>(slots) + 5; ++b) {
            unsigned char* incoming = ring.IncomingBlock();
            ASSERT_NE(incoming, nullptr) << b;
            const unsigned char before = static_cast<unsigned char>(b == 0 ? 0 : b);  // block b-1 holds b
            ASSERT_TRUE(allAre(incoming - kBlockBytes, kBlockBytes, before)) << deviceBytes << " block " << b;
            ASSERT_TRUE(allAre(incoming + kBlockBytes, CBufferStorageDevice::kSpareBytes, 0)) << deviceBytes << " " << b;
            EXPECT_EQ(ring.IncomingIsZero(), b < static_cast<int>(slots)) << deviceBytes << " block " << b;
            if (ring.IncomingIsZero()) ASSERT_TRUE(allAre(incoming, kBlockBytes, 0)) << deviceBytes << " " << b;
            memset(incoming, b + 1, kBlockBytes);
            ring.AddIncomingBlock();
            ASSERT_TRUE(ring.IsInitialised()) << deviceBytes << " block " << b;
            const i64 held = std::min<i64>(b + 1, kBlocks) * kSectors;
            ASSERT_EQ(ring.GetTotalSectors(), held);
            const i64 first = static_cast<i64>(ring.GetDeviceStartSector());
            ASSERT_EQ(first, std::max<i64>(0, i64{b} + 1 - kBlocks) * kSectors);
            std::vector<unsigned char> out(static_cast<size_t>(held) * 512);
            ASSERT_EQ(ring.ReadSector(out.data(), first, held), 1);
            for (i64 s = 0; s < held; s += kSectors) {
                const auto block = static_cast<unsigned char>((first + s) / kSectors + 1);
                ASSERT_TRUE(allAre(out.data() + s * 512, kBlockBytes, block)) << deviceBytes << " " << b << " " << s;
            }
        }
    }
}

TEST(BufferStorageDevice, HeldBlocksLetGoAreReadFromTheDeviceWhileTheRingKeepsPace) {
    // A ring of 3 blocks of 4 sectors fed 30 blocks (block b holds b+1; the device holds 0xEE, so a read
    // answered by the device shows). Dropping the held blocks at a table of moments: a drop before 4
    // slots were filled keeps them; one after moves the next block back to the first slot with the last
    // block before it, and the dropped sectors read from the device. The span the ring covers (its
    // start and held count, which pace the search) never changes with the drops.
    struct Case {
        const char* name;
        std::vector<int> dropAfter;  // blocks after which DropHeldBlocks is called
    } cases[] = {
        {"never", {}},
        {"after every block", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
        {"now and then, across the slots' wrap", {3, 4, 9, 15, 16, 17, 24}},
    };
    constexpr unsigned kSectors = 4;
    constexpr size_t kBlockBytes = kSectors * 512;
    constexpr i64 kHeld = 3 * kSectors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDevice device(std::vector<unsigned char>(512 * 1000, 0xEE));
        CBufferStorageDevice ring;
        ASSERT_TRUE(ring.InitBufferDevice(&device, 0, 512, kSectors, 3));
        u64 inMemory = 0;
        unsigned filledSinceDrop = 0;  // slots filled since the ring last went back to its first slot
        for (int b = 0; b < 30; ++b) {
            unsigned char* incoming = ring.IncomingBlock();
            ASSERT_NE(incoming, nullptr);
            const unsigned char before = static_cast<unsigned char>(b == 0 ? 0 : b);  // block b-1 holds b
            for (size_t i = 0; i < kBlockBytes; ++i) ASSERT_EQ((incoming - kBlockBytes)[i], before) << b;
            for (size_t i = 0; i < CBufferStorageDevice::kSpareBytes; ++i) ASSERT_EQ(incoming[kBlockBytes + i], 0) << b << " " << i;
            if (ring.IncomingIsZero()) {
                for (size_t i = 0; i < kBlockBytes; ++i) ASSERT_EQ(incoming[i], 0) << b;
            }
            memset(incoming, b + 1, kBlockBytes);
            ring.AddIncomingBlock();
            // The slots wrap after 3 held, 1 incoming and 2 spare ones (the spare bytes span two blocks).
            filledSinceDrop = (filledSinceDrop + 1) % 6;
            inMemory = std::min<u64>(inMemory + kSectors, kHeld);
            if (std::find(c.dropAfter.begin(), c.dropAfter.end(), b) != c.dropAfter.end()) {
                ring.DropHeldBlocks();
                if (filledSinceDrop >= CBufferStorageDevice::kKeptSlots) {
                    inMemory = 0;
                    filledSinceDrop = 0;
                }
            }
            ASSERT_EQ(ring.SectorsInMemory(), inMemory) << b;
            ASSERT_EQ(ring.GetTotalSectors(), std::min<i64>(b + 1, 3) * kSectors) << b;
            const i64 first = std::max(0, b - 2) * static_cast<i64>(kSectors);
            ASSERT_EQ(static_cast<i64>(ring.GetDeviceStartSector()), first) << b;
            // Sector by sector and all at once: in memory the block's bytes, let go the device's.
            const i64 held = ring.GetTotalSectors();
            const i64 firstInMemory = first + held - static_cast<i64>(inMemory);
            std::vector<unsigned char> all(static_cast<size_t>(held) * 512);
            ASSERT_EQ(ring.ReadSector(all.data(), first, held), 1);
            for (i64 s = first; s < first + held; ++s) {
                unsigned char one[512];
                ASSERT_EQ(ring.ReadSector(one, s, 1), 1);
                const int expected = s >= firstInMemory ? static_cast<int>(s / kSectors) + 1 : 0xEE;
                ASSERT_EQ(one[17], expected) << b << " sector " << s;
                ASSERT_EQ(all[static_cast<size_t>(s - first) * 512 + 17], inMemory == static_cast<u64>(held) ? expected : 0xEE)
                    << b << " sector " << s << ": a read not wholly in memory goes to the device";
            }
        }
    }
}

TEST(RawUtility, ByteRoutines) {
    const unsigned char le[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(RawUtility::EXIF_Get32s(le, true), 0x12345678);
    EXPECT_EQ(RawUtility::EXIF_Get32s(le, false), 0x78563412);
    EXPECT_EQ(RawUtility::EXIF_Get16s(le, true), 0x5678);
    EXPECT_EQ(RawUtility::EXIF_Get16s(le, false), 0x7856);

    const unsigned char magic[] = {0xFF, 0xD9};
    unsigned char buffer[16] = {0xFF, 0xD9, 1, 2, 0xFF, 0xD9, 0, 0};
    EXPECT_EQ(RawUtility::FindMagicInBuffer(buffer, 16, 16, magic, 2), 2) << "skip = length finds position 0";
    EXPECT_EQ(RawUtility::FindMagicInBuffer(buffer, 16, 8, magic, 2), 6) << "the last match before the skip";
    EXPECT_EQ(RawUtility::FindMagicInBuffer(buffer, 16, 17, magic, 2), 0);

    // The data length before the zero tail, exactly, for every length of data and with a zero byte
    // inside the data (the bisection must not stop there).
    for (int nonZero = 0; nonZero <= 512; ++nonZero) {
        unsigned char b[512] = {};
        memset(b, 'x', static_cast<size_t>(nonZero));
        if (nonZero > 3) b[nonZero / 2] = 0;
        EXPECT_EQ(RawUtility::Binary_Compare(b, 512), nonZero) << nonZero;
    }
    EXPECT_EQ(RawUtility::GetFileExtWithType(73), "docx");
    EXPECT_EQ(RawUtility::GetFileExtWithType(35), "");
}

TEST(RAWSearchController, ReverseZeroCount) {
    unsigned char sector[512] = {};
    sector[500] = 1;
    int count = 0;
    CRAWSearchController::CalcReverseBufferZeroCnt(sector, 512, count);
    EXPECT_EQ(count, 8);
}

TEST(TextConversion, UTF8AndWideText) {
    wchar_t wide[16];
    unsigned char back[32];
    EXPECT_EQ(UTF8ToUNICODE(reinterpret_cast<const unsigned char*>("abc"), 3, wide, 16), 3);
    EXPECT_EQ(UNICODEToUTF8(wide, 3, back, 32), 3);
    EXPECT_EQ(memcmp(back, "abc", 3), 0);

    const unsigned char smile[] = {0xF0, 0x9F, 0x98, 0x80};
    ASSERT_EQ(UTF8ToUNICODE(smile, 4, wide, 16), 2);
    EXPECT_EQ(static_cast<unsigned>(wide[0]), 0xD83Du);
    EXPECT_EQ(static_cast<unsigned>(wide[1]), 0xDE00u);
    ASSERT_EQ(UNICODEToUTF8(wide, 2, back, 32), 4);
    EXPECT_EQ(memcmp(back, smile, 4), 0);

    const unsigned char truncated[] = {'a', 0xE2, 0x82};
    EXPECT_EQ(UTF8ToUNICODE(truncated, 3, wide, 16), 1) << "a truncated sequence ends the text";
    const unsigned char malformed[] = {'a', 0xE2, 0x41, 0x41};
    EXPECT_EQ(UTF8ToUNICODE(malformed, 4, wide, 16), 0);
    const wchar_t high[] = {static_cast<wchar_t>(0x80000000u), L'z'};
    EXPECT_EQ(UNICODEToUTF8(high, 2, back, 32), 1);
    EXPECT_EQ(back[0], 'z');

    char one[8];
    EXPECT_EQ(XCharToUTF8(0x20AC, one), 3);
    int c = 0;
    EXPECT_EQ(UTF8ToXChar(reinterpret_cast<unsigned char*>(one), c), 3);
    EXPECT_EQ(c, 0x20AC);
    EXPECT_EQ(UTF8ToXChar(smile, c), 4);
    EXPECT_EQ(c, 0x1F600 - 0x10000);
    EXPECT_EQ(utf8_value(malformed + 1), 0);

    EXPECT_LT(utf8_strcmp("ab", "abc", 5), 0);
    EXPECT_EQ(utf8_strcmp("abc", "abd", 2), 0);
    EXPECT_EQ(utf8_strcmp("abc", "abc", 3), 0);
    unsigned characters = 0, bytes = 0;
    utf8_strlen("a\xC3\xA9\xE2\x82\xAC", characters, bytes, 100);
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(characters, 2u) << "bytes 0x80-0xDF are not counted";
}
