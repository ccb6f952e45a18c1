// FAT tables: header masks, value mappings, body and chain checks, copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "engine/FATLib/FATTable.h"
#include "support/MemoryDevice.h"

namespace {

// A device holding two copies of a table of `sectors` sectors at sector 1, built from 32-bit or 16-bit entries.
std::vector<u8> Tables(const std::vector<u32>& first, const std::vector<u32>& second, u32 width, u32 sectors) {
    std::vector<u8> bytes(u64{512} * (1 + 2 * sectors), 0);
    auto put = [&](const std::vector<u32>& entries, u64 base) {
        for (size_t i = 0; i < entries.size(); ++i) {
            for (u32 k = 0; k < width; ++k) bytes[base + i * width + k] = static_cast<u8>(entries[i] >> (8 * k));
        }
    };
    put(first, 512);
    put(second, 512 + u64{512} * sectors);
    return bytes;
}

}  // namespace

TEST(FatTable, HeaderMasks) {
    struct Case {
        u32 type;
        u32 word0;
        u32 word1;
        bool valid;
    } cases[] = {
        {FILE_SYSTEM_FAT16, 0x7FFFFFF8, 0, true},  // entry 1 with the clean-shutdown bit cleared
        {FILE_SYSTEM_FAT16, 0xFFFFFFF8, 0, true},           {FILE_SYSTEM_FAT16, 0xFFF0FFF8, 0, false},
        {FILE_SYSTEM_FAT32, 0x0FFFFFF8, 0x0BFFFFFF, false},  // bit 0x04000000 is required
        {FILE_SYSTEM_FAT32, 0x0FFFFFF8, 0x07FFFFFF, true},  {FILE_SYSTEM_FAT32, 0x0FFFFF08, 0x0FFFFFFF, false},
        {FILE_SYSTEM_FAT12, 0x00FFFFF0, 0, true},           {FILE_SYSTEM_FAT12, 0x00FF0FF0, 0, false},
    };
    for (const auto& c : cases) {
        u8 sector[512] = {};
        for (int k = 0; k < 4; ++k) {
            sector[k] = static_cast<u8>(c.word0 >> (8 * k));
            sector[4 + k] = static_cast<u8>(c.word1 >> (8 * k));
        }
        EXPECT_EQ(CFATTableAnalyser::CheckFATHeader(sector, c.type), c.valid) << c.type << " " << std::hex << c.word0;
    }
    u8 fat32[512] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    u32 type = 99;
    EXPECT_TRUE(CFATTableAnalyser::IsValidFATTableFirstSector(fat32, 512, type));
    EXPECT_EQ(type, FILE_SYSTEM_FAT32);
    EXPECT_TRUE(CFATTableAnalyser::IsUsedCluster(2));
    EXPECT_TRUE(CFATTableAnalyser::IsUsedCluster(0x0FFFFFEF));
    EXPECT_FALSE(CFATTableAnalyser::IsUsedCluster(0x0FFFFFF0));
    EXPECT_FALSE(CFATTableAnalyser::IsUsedCluster(1));
}

TEST(FatTable, BodyAndChainChecks) {
    const u32 end = 0xFFFF;
    struct Case {
        const char* what;
        std::vector<u32> entries;
        bool body;
        bool index;
    } cases[] = {
        {"self pointer", {0xFFF8, 0xFFFF, end, 3, end, 0, 0, 0}, false, false},
        {"bad cluster mark", {0xFFF8, 0xFFFF, 0xFFF7, end, 0, 0, 0, 0}, true, true},
        {"points past the table", {0xFFF8, 0xFFFF, 8, end, 0, 0, 0, 0}, false, true},
        {"points at 1", {0xFFF8, 0xFFFF, 1, 0, 0, 0, 0, 0}, false, true},
        {"loop 3 -> 4 -> 3", {0xFFF8, 0xFFFF, 0, 4, 3, 0, 0, 0}, true, false},
        {"merge 3 -> 5, 4 -> 5", {0xFFF8, 0xFFFF, 0, 5, 5, end, 0, 0}, true, false},
        {"7 -> 3 -> 4 -> end", {0xFFF8, 0xFFFF, 0, 4, end, 0, 0, 3}, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fat::CheckFATBody(c.entries, false), c.body) << c.what;
        EXPECT_EQ(fat::CheckFATIndex(c.entries, false), c.index) << c.what;
    }
}

TEST(FatTable, ValueMappingsOfEachWidth) {
    // FAT16: 12 sectors (the least length for 512-byte sectors).
    std::vector<u32> e16(3072, 0);
    e16[0] = 0xFFF8;
    e16[1] = 0xFFFF;
    e16[2] = 0xFFF7;
    e16[3] = 0xFFFF;
    e16[4] = 5;
    e16[5] = 0xFFF8;
    testsupport::MemoryDevice d16(Tables(e16, e16, 2, 12), 512);
    std::unique_ptr<IRealFATTable> t16(IFATTableFactory::CreateRealFATTable(&d16, FILE_SYSTEM_FAT16, 1, 12));
    ASSERT_NE(t16, nullptr);
    EXPECT_EQ(t16->GetNextCluster(2), 0x0FFFFFF7u);
    EXPECT_EQ(t16->GetNextCluster(3), 0x0FFFFFF8u);
    EXPECT_EQ(t16->GetNextCluster(4), 5u);
    EXPECT_EQ(t16->GetNextCluster(3072), 0u);
    // Too short for FAT16: no buffer, refused.
    EXPECT_EQ(IFATTableFactory::CreateRealFATTable(&d16, FILE_SYSTEM_FAT16, 1, 11), nullptr);

    // FAT12: cluster 3 takes the high 12 bits of the word at byte 4.
    std::vector<u8> b12(512 * 2, 0);
    b12[512 + 0] = 0xF0;
    b12[512 + 1] = 0xFF;
    b12[512 + 2] = 0xFF;
    b12[512 + 4] = 0x30;  // word at byte 4 = 0xAB30: cluster 3 = 0xAB3
    b12[512 + 5] = 0xAB;
    b12[512 + 3] = 0xFF;  // cluster 2 = 0x?FF of the word at byte 3
    testsupport::MemoryDevice d12(b12, 512);
    std::unique_ptr<IRealFATTable> t12(IFATTableFactory::CreateRealFATTable(&d12, FILE_SYSTEM_FAT12, 1, 1));
    ASSERT_NE(t12, nullptr);
    EXPECT_EQ(t12->GetNextCluster(3), 0xAB3u);
    EXPECT_EQ(t12->GetNextCluster(1), 0xFFFFFFFFu);
    EXPECT_EQ(t12->GetNextCluster(341), 0u);  // the word would reach past the table
    EXPECT_EQ(t12->GetNextCluster(0xFFFFFFFF), 0u);

    // FAT32: entries as stored, 256 sectors.
    std::vector<u32> e32(256 * 128, 0);
    e32[0] = 0x0FFFFFF8;
    e32[1] = 0x0FFFFFFF;
    e32[2] = 0x0FFFFFFF;
    e32[3] = 0x10000FFF;  // upper bits stay
    testsupport::MemoryDevice d32(Tables(e32, e32, 4, 256), 512);
    std::unique_ptr<IRealFATTable> t32(IFATTableFactory::CreateRealFATTable(&d32, FILE_SYSTEM_FAT32, 1, 256));
    ASSERT_NE(t32, nullptr);
    EXPECT_EQ(t32->GetNextCluster(3), 0x10000FFFu);
    EXPECT_EQ(t32->GetNextCluster(256 * 128), 0u);
    EXPECT_EQ(IFATTableFactory::CreateRealFATTable(&d32, 7, 1, 256), nullptr);
}

TEST(FatTable, SecondCopyServesWhereTheFirstLoops) {
    std::vector<u32> good(3072, 0), bad(3072, 0);
    good[0] = bad[0] = 0xFFF8;
    good[1] = bad[1] = 0xFFFF;
    good[2] = 0xFFFF;
    good[4] = bad[4] = 5;
    good[5] = bad[5] = 0xFFFF;
    bad[2] = 3;
    bad[3] = 2;  // a loop: the first copy is kept, but its looping entries are taken from the second
    testsupport::MemoryDevice device(Tables(bad, good, 2, 12), 512);
    std::unique_ptr<CDoubleFATTable> both(
        IFATTableFactory::CreateFATTable(&device, 1, FILE_SYSTEM_FAT16, 12, true, true));
    ASSERT_NE(both, nullptr);
    ASSERT_NE(both->First(), nullptr);
    ASSERT_NE(both->Second(), nullptr);
    EXPECT_EQ(both->FromSecond(), (std::vector<u32>{2, 3}));
    EXPECT_EQ(both->GetNextCluster(2), 0x0FFFFFF8u);
    EXPECT_EQ(both->GetNextCluster(3), 0u);
    EXPECT_EQ(both->GetNextCluster(4), 5u);

    // Both copies loop alike: the table is kept as it is (the chain walks cut the loop), and the
    // second copy, which mends nothing, is let go.
    testsupport::MemoryDevice broken(Tables(bad, bad, 2, 12), 512);
    std::unique_ptr<CDoubleFATTable> same(
        IFATTableFactory::CreateFATTable(&broken, 1, FILE_SYSTEM_FAT16, 12, true, true));
    ASSERT_NE(same->First(), nullptr);
    EXPECT_EQ(same->Second(), nullptr);
    EXPECT_EQ(same->GetNextCluster(2), 3u);
    EXPECT_EQ(same->GetNextCluster(4), 5u);

    // A first copy whose chain runs into a cluster it marks free is not sound either: the second mends it.
    std::vector<u32> freed = good;
    freed[5] = 0;
    testsupport::MemoryDevice cut(Tables(freed, good, 2, 12), 512);
    std::unique_ptr<CDoubleFATTable> mended(
        IFATTableFactory::CreateFATTable(&cut, 1, FILE_SYSTEM_FAT16, 12, true, true));
    EXPECT_EQ(mended->FromSecond(), std::vector<u32>{5});
    EXPECT_EQ(mended->GetNextCluster(5), 0x0FFFFFF8u);
    EXPECT_TRUE(fat::LinksIntoFreeClusters(freed, false));
    EXPECT_FALSE(fat::LinksIntoFreeClusters(good, false));

    // A sound first copy: the second is never read.
    testsupport::MemoryDevice sound(Tables(good, bad, 2, 12), 512);
    std::unique_ptr<CDoubleFATTable> firstSound(
        IFATTableFactory::CreateFATTable(&sound, 1, FILE_SYSTEM_FAT16, 12, true, true));
    EXPECT_EQ(firstSound->Second(), nullptr);
    EXPECT_EQ(firstSound->GetNextCluster(2), 0x0FFFFFF8u);

    // Only the first wanted: the second copy is never built.
    std::unique_ptr<CDoubleFATTable> firstOnly(
        IFATTableFactory::CreateFATTable(&device, 1, FILE_SYSTEM_FAT16, 12, true, false));
    EXPECT_EQ(firstOnly->Second(), nullptr);
    EXPECT_EQ(firstOnly->GetNextCluster(2), 3u);
}

// A table is refused only when most of its entries in use point nowhere (cluster 1, their own
// cluster, past the table); then the other copy serves alone. When no copy is free of gross damage the
// damaged ones are kept for the chains they still give whole, their links past the table read as ends,
// and the pair says its chains need proof.
TEST(FatTable, OnlyGrossDamageRefusesACopy) {
    const u32 end = 0xFFFF;
    struct Case {
        const char* what;
        std::vector<u32> entries;
        bool gross;
    } cases[] = {
        {"intact", {0xFFF8, 0xFFFF, 3, end, end, 0, 0, 0}, false},
        {"one self pointer among three", {0xFFF8, 0xFFFF, 3, end, 4, 0, 0, 0}, false},
        {"half out of range", {0xFFF8, 0xFFFF, 9, end, 0xFFF0, end, 0, 0}, false},
        {"most out of range", {0xFFF8, 0xFFFF, 9, 0xFF00, 1, end, 0, 0}, true},
        {"all self pointers", {0xFFF8, 0xFFFF, 2, 3, 4, 0, 0, 0}, true},
        {"empty", {0xFFF8, 0xFFFF, 0, 0, 0, 0, 0, 0}, false},
        {"loops and merges are not gross", {0xFFF8, 0xFFFF, 3, 2, 5, 5, end, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(fat::IsGrosslyDamaged(c.entries, false), c.gross) << c.what;

    // On the device: a first copy whose entries mostly point past the table gives way to the second.
    std::vector<u32> good(3072, 0), wild(3072, 0);
    good[0] = wild[0] = 0xFFF8;
    good[1] = wild[1] = 0xFFFF;
    for (u32 c = 2; c < 100; ++c) {
        good[c] = c + 1;
        wild[c] = 0xF000 + c;
    }
    good[100] = wild[100] = 0xFFFF;
    testsupport::MemoryDevice device(Tables(wild, good, 2, 12), 512);
    EXPECT_EQ(IFATTableFactory::CreateRealFATTable(&device, FILE_SYSTEM_FAT16, 1, 12), nullptr);
    std::unique_ptr<CDoubleFATTable> pair(
        IFATTableFactory::CreateFATTable(&device, 1, FILE_SYSTEM_FAT16, 12, true, true));
    EXPECT_EQ(pair->First(), nullptr);
    ASSERT_NE(pair->Second(), nullptr);
    EXPECT_EQ(pair->GetNextCluster(50), 51u);
    EXPECT_FALSE(pair->ChainsNeedProof());
    // Both copies so, but for a chain of three clusters (200 -> 201 -> 202) they still hold.
    wild[200] = 201;
    wild[201] = 202;
    wild[202] = 0xFFFF;
    testsupport::MemoryDevice none(Tables(wild, wild, 2, 12), 512);
    std::unique_ptr<CDoubleFATTable> neither(
        IFATTableFactory::CreateFATTable(&none, 1, FILE_SYSTEM_FAT16, 12, true, true));
    ASSERT_TRUE(neither->HasEntries());
    EXPECT_TRUE(neither->ChainsNeedProof());
    EXPECT_EQ(neither->GetNextCluster(50), fat::kEndOfChain);
    EXPECT_EQ(neither->GetNextCluster(200), 201u);
    EXPECT_EQ(neither->GetNextCluster(202), fat::kEndOfChain);
}

// Where the copies differ, each entry comes from the copy whose value gives a valid chain.
TEST(FatTable, DifferingCopiesAreMendedEntryByEntry) {
    const u32 end = 0xFFFF;
    // Clusters 2-4 one chain, 5-6 another, 7 a one-cluster chain.
    const std::vector<u32> base = {0xFFF8, 0xFFFF, 3, 4, end, 6, end, end, 0, 0};
    struct Case {
        const char* what;
        std::vector<std::pair<u32, u32>> firstEdits;  // cluster, value
        std::vector<std::pair<u32, u32>> secondEdits;
        std::vector<u32> fromSecond;
    } cases[] = {
        {"self pointer in the first", {{7, 7}}, {}, {7}},
        {"self pointer in the second", {}, {{7, 7}}, {}},
        {"past the table in the first", {{3, 0x4000}}, {}, {3}},
        {"a cross-link in the first", {{2, 6}}, {}, {2}},
        {"a loop in the first", {{4, 2}}, {}, {4}},
        {"a chain running into a free cluster in the first", {{3, 0}}, {}, {3}},
        {"a free cluster in use in the second", {{7, 0}}, {}, {7}},
        {"both valid, both in use: the first", {{4, 8}, {8, end}}, {}, {}},
        {"both invalid: the first", {{7, 7}}, {{7, 1}}, {}},
        {"a loop in the second", {}, {{4, 2}}, {}},
        // The second copy's chain goes on where the first's ends early: a first copy that lost entries.
        {"a chain cut short in the first", {{3, end}}, {}, {3}},
        {"a chain cut short in the second", {}, {{3, end}}, {}},
    };
    for (const auto& c : cases) {
        std::vector<u32> first = base, second = base;
        for (const auto& [at, v] : c.firstEdits) first[at] = v;
        for (const auto& [at, v] : c.secondEdits) second[at] = v;
        EXPECT_EQ(fat::EntriesFromSecondCopy(first, second, false), c.fromSecond) << c.what;
    }
}

// A sound table with one flaw put into its first copy (a self pointer, a pointer to cluster 1 or past
// the table, a cross-link into the middle of another chain, a loop back to the chain's start, a middle entry freed):
// the mended pair answers the sound table's value at every entry. The flaw in the second copy instead:
// nothing is taken from it.
TEST(FatTable, OneFlawInEitherCopyIsMendedFromTheOther) {
    std::mt19937 rng(76);
    for (int round = 0; round < 20000; ++round) {
        const bool fat32 = round % 2 == 0;
        const u32 n = 8 + rng() % 40;
        const u32 end = fat32 ? 0x0FFFFFFF : 0xFFFF;
        std::vector<u32> sound(n, 0);
        sound[0] = fat32 ? 0x0FFFFFF8 : 0xFFF8;
        sound[1] = end;
        std::vector<u32> order;
        for (u32 c = 2; c < n; ++c) order.push_back(c);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<std::vector<u32>> chains;
        for (size_t i = 0; i < order.size();) {
            const size_t len = 1 + rng() % 5;
            std::vector<u32> chain;
            for (size_t k = 0; k < len && i < order.size(); ++k, ++i) chain.push_back(order[i]);
            if (rng() % 5 == 0) continue;  // free clusters
            for (size_t k = 0; k + 1 < chain.size(); ++k) sound[chain[k]] = chain[k + 1];
            sound[chain.back()] = end;
            chains.push_back(chain);
        }
        if (chains.size() < 2) continue;
        ASSERT_TRUE(fat::CheckFATBody(sound, fat32) && fat::CheckFATIndex(sound, fat32));
        const auto& chain = chains[rng() % chains.size()];
        const auto* other = &chains[rng() % chains.size()];
        while (other == &chain) other = &chains[rng() % chains.size()];
        std::vector<u32> flawed = sound;
        const u32 at = chain[rng() % chain.size()];
        switch (rng() % 6) {
            case 0:
                flawed[at] = at;
                break;
            case 1:
                flawed[at] = 1;
                break;
            case 2:
                flawed[at] = n + static_cast<u32>(rng() % 100);
                break;
            case 3:
                // Into the middle of another chain (a link into another chain's first cluster looks
                // like a chain of its own: only the folder entries could tell).
                if (other->size() < 2) continue;
                flawed[at] = (*other)[1 + rng() % (other->size() - 1)];
                break;
            case 4:
                flawed[at] = chain.front();
                break;
            default:
                if (chain.size() < 2) continue;
                flawed[chain[1 + rng() % (chain.size() - 1)]] = 0;
                break;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<u32> taken = fat::EntriesFromSecondCopy(flawed, sound, fat32);
        for (u32 c = 2; c < n; ++c) {
            const bool fromSecond = std::binary_search(taken.begin(), taken.end(), c);
            ASSERT_EQ(fromSecond ? sound[c] : flawed[c], sound[c]) << "cluster " << c;
        }
        ASSERT_TRUE(fat::EntriesFromSecondCopy(sound, flawed, fat32).empty());
    }
}

namespace {

// The chain check as it was first written (walks again from every cluster not yet reached): the
// reference the linear check must agree with.
bool ReferenceCheckFATIndex(const std::vector<u32>& entries, bool fat32) {
    const u64 n = entries.size();
    if (n < 3) return true;
    const u32 last = fat32 ? 0x0FFFFFF6 : 0xFFF6;
    std::vector<u32> predecessor(n, 0);
    for (u64 c = 2; c < n; ++c) {
        if (predecessor[c] != 0) continue;
        u64 cur = c;
        u64 steps = 0;
        while (steps < n) {
            const u32 e = entries[cur];
            if (e < 2 || e > last || e >= n) break;
            if (predecessor[e] == 0) {
                predecessor[e] = static_cast<u32>(cur);
            } else if (predecessor[e] != cur) {
                return false;
            }
            ++steps;
            cur = e;
        }
        if (steps >= n - 2) return false;
    }
    return true;
}

// A table of n entries holding a chain from the last cluster down to cluster 2.
std::vector<u32> DownwardChain(u32 n, bool fat32) {
    std::vector<u32> e(n, 0);
    e[0] = fat32 ? 0x0FFFFFF8 : 0xFFF8;
    e[1] = fat32 ? 0x0FFFFFFF : 0xFFFF;
    e[2] = fat32 ? 0x0FFFFFFF : 0xFFFF;
    for (u32 i = 3; i < n; ++i) e[i] = i - 1;
    return e;
}

}  // namespace

// Random small tables full of chains, merges, loops, self pointers and marks: the same verdict as the
// reference on every one.
TEST(FatTable, ChainCheckAgreesWithTheReferenceOnRandomTables) {
    std::mt19937 rng(12);
    int valid = 0, invalid = 0;
    for (int round = 0; round < 20000; ++round) {
        const bool fat32 = round % 2 == 0;
        const u32 n = 3 + rng() % 40;
        std::vector<u32> e(n, 0);
        const u32 end = fat32 ? 0x0FFFFFFF : 0xFFFF;
        // Mostly separate upward or downward chains, with a few random links that merge or loop.
        std::vector<u32> order;
        for (u32 c = 2; c < n; ++c) order.push_back(c);
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i = 0; i < order.size();) {
            const size_t len = 1 + rng() % 6;
            for (size_t k = 0; k < len && i < order.size(); ++k, ++i) {
                const bool more = k + 1 < len && i + 1 < order.size();
                e[order[i]] = more ? order[i + 1] : (rng() % 4 == 0 ? 0 : end);
            }
        }
        const int twists = static_cast<int>(rng() % 3);
        for (int t = 0; t < twists; ++t) {
            const u32 c = 2 + rng() % (n - 2);
            const u32 kinds[] = {static_cast<u32>(2 + rng() % (n - 2)), c, 1, n + 3, fat32 ? 0x0FFFFFF7u : 0xFFF7u,
                                 fat32 ? 0x0FFFFFF6u : 0xFFF6u};
            e[c] = kinds[rng() % 6];
        }
        const bool want = ReferenceCheckFATIndex(e, fat32);
        ASSERT_EQ(fat::CheckFATIndex(e, fat32), want) << "round " << round;
        (want ? valid : invalid)++;
    }
    // Both verdicts are well represented.
    EXPECT_GT(valid, 2000);
    EXPECT_GT(invalid, 2000);
}

// The table checks read only the entries up to the last one in use and are told how many the table
// has: the same verdicts as over the whole table with its free tail, also where chains point into that
// tail (a free cluster ends a chain) or past it.
TEST(FatTable, ChecksOverTheUsedEntriesAgreeWithTheWholeTable) {
    std::mt19937 rng(53);
    int valid = 0, invalid = 0;
    for (int round = 0; round < 20000; ++round) {
        const bool fat32 = round % 2 == 0;
        const u32 held = 3 + rng() % 30;
        const u32 count = held + rng() % 20;
        std::vector<u32> e(held, 0);
        const u32 end = fat32 ? 0x0FFFFFFF : 0xFFFF;
        for (u32 c = 2; c < held; ++c) {
            switch (rng() % 6) {
                case 0: e[c] = 0; break;
                case 1: e[c] = end; break;
                case 2: e[c] = held + rng() % (count - held + 2); break;  // into the free tail, or past it
                default: e[c] = 2 + rng() % (held - 2); break;
            }
        }
        std::vector<u32> whole = e;
        whole.resize(count, 0);
        const bool body = fat::CheckFATBody(whole, fat32);
        const bool index = fat::CheckFATIndex(whole, fat32);
        ASSERT_EQ(fat::CheckFATBody(e, fat32, count), body) << "round " << round;
        ASSERT_EQ(fat::CheckFATIndex(e, fat32, count), index) << "round " << round;
        (body && index ? valid : invalid)++;
    }
    EXPECT_GT(valid, 500);
    EXPECT_GT(invalid, 2000);
}

// A chain running down the whole table was walked again from each of its clusters (n²/2 steps: hours
// for a FAT32 table of millions of entries). A million entries now take milliseconds; the quadratic walk
// over the FAT32 table below would run for hours, which the test's timeout catches.
TEST(FatTable, ADownwardChainOverTheWholeTableIsCheckedInLinearTime) {
    for (const bool fat32 : {true, false}) {
        const u32 n = fat32 ? 1u << 20 : 0xFFF0;
        std::vector<u32> e = DownwardChain(n, fat32);
        EXPECT_TRUE(fat::CheckFATBody(e, fat32));
        EXPECT_TRUE(fat::CheckFATIndex(e, fat32));
        // The same chain closed into a loop (2 -> last), and one with a second way into cluster 3.
        e[2] = n - 1;
        EXPECT_FALSE(fat::CheckFATIndex(e, fat32));
        e[2] = fat32 ? 0x0FFFFFFF : 0xFFFF;
        e[n / 2] = 3;
        EXPECT_FALSE(fat::CheckFATIndex(e, fat32));
    }
}
