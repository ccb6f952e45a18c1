// The fingerprints of released live files: a later node equal to one of them (same ID, parent ID, name and
// partition, or on HFS+ the same creation time and size on another partition) is found, over enough
// files that the fingerprints of one ID lie in several of the store's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "engine/DirectoryTreeBuilder/ReleasedFiles.h"
#include "support/SimpleFileNode.h"

namespace {

using testsupport::SimpleFileNode;

constexpr int kReleasedFileCount = 130000;  // more than two blocks' worth of fingerprints
constexpr i64 kReleasedIdCount = 997;       // many files share an ID, their chain crossing blocks

SimpleFileNode ReleasedFileNumber(int i) {
    SimpleFileNode node(i % kReleasedIdCount, 1000 + i % 7, "f" + std::to_string(i), false, i);
    node.Times(i, i);
    return node;
}

}  // namespace

TEST(ReleasedFiles, EveryReleasedFileIsFoundAcrossBlocks) {
    CReleasedFiles released;
    for (int i = 0; i < kReleasedFileCount; ++i) {
        SimpleFileNode node = ReleasedFileNumber(i);
        released.Add(node);
    }
    ASSERT_EQ(released.size(), size_t(kReleasedFileCount));
    for (int i = 0; i < kReleasedFileCount; i += 13) {
        SimpleFileNode same = ReleasedFileNumber(i);
        EXPECT_TRUE(released.Matches(same, SEARCHER_FAT)) << i;
    }
    const int i = kReleasedFileCount - 1;
    const struct {
        const char* what;
        i64 id;
        i64 parent;
        std::string name;
        bool found;
    } cases[] = {
        {"the last one", i % kReleasedIdCount, 1000 + i % 7, "f" + std::to_string(i), true},
        {"the first one", 0, 1000, "f0", true},
        {"another name", i % kReleasedIdCount, 1000 + i % 7, "g" + std::to_string(i), false},
        {"another parent", i % kReleasedIdCount, 999, "f" + std::to_string(i), false},
        {"an ID never released", kReleasedIdCount + 5, 1000 + i % 7, "f" + std::to_string(i), false},
    };
    for (const auto& c : cases) {
        SimpleFileNode node(c.id, c.parent, c.name, false, 1);
        EXPECT_EQ(released.Matches(node, SEARCHER_FAT), c.found) << c.what;
    }
    released.Clear();
    EXPECT_EQ(released.size(), 0u);
    SimpleFileNode first = ReleasedFileNumber(0);
    EXPECT_FALSE(released.Matches(first, SEARCHER_FAT));
    released.Add(first);
    EXPECT_TRUE(released.Matches(first, SEARCHER_FAT));
}

// IDs that share their low 32 bits (the slot's tag) are told apart by the whole ID, through the table's
// growth; on another partition a file is the same only on HFS+, with the same creation time and size.
TEST(ReleasedFiles, IdsOfOneTagAndOtherPartitions) {
    CReleasedFiles released;
    constexpr i64 kHigh = i64{1} << 32;
    const i64 ids[] = {7, 7 + kHigh, 7 + 5 * kHigh, -7, 7 - kHigh, 0, kHigh};
    // Many other IDs in between, so that the table grows several times after the first ones came.
    for (const i64 id : ids) {
        SimpleFileNode node(id, 2, "same", false, 100);
        node.Times(50, 60).Partition(1);
        released.Add(node);
        for (i64 other = 0; other < 3000; ++other) {
            SimpleFileNode filler(1000 + other + id % 1000 * 3000, 3, "filler", false, 1);
            released.Add(filler);
        }
    }
    for (const i64 id : ids) {
        SimpleFileNode node(id, 2, "same", false, 100);
        node.Times(50, 60).Partition(1);
        EXPECT_TRUE(released.Matches(node, SEARCHER_FAT)) << id;
        SimpleFileNode otherParent(id, 3, "same", false, 100);
        otherParent.Times(50, 60).Partition(1);
        EXPECT_FALSE(released.Matches(otherParent, SEARCHER_FAT)) << id;
    }
    for (const i64 id : {7 + 2 * kHigh, i64{-7} - kHigh, 2 * kHigh}) {
        SimpleFileNode node(id, 2, "same", false, 100);
        node.Times(50, 60).Partition(1);
        EXPECT_FALSE(released.Matches(node, SEARCHER_FAT)) << "never released: " << id;
    }
    const struct {
        const char* what;
        _FILETIME creation;
        i64 size;
        _tagSearcherType type;
        bool found;
    } others[] = {
        {"HFS+, same creation and size", 50, 100, SEARCHER_HFSPLUS, true},
        {"HFS+, another creation time", 51, 100, SEARCHER_HFSPLUS, false},
        {"HFS+, another size", 50, 101, SEARCHER_HFSPLUS, false},
        {"FAT, same creation and size", 50, 100, SEARCHER_FAT, false},
    };
    for (const auto& c : others) {
        SimpleFileNode node(7 + kHigh, 2, "same", false, c.size);
        node.Times(c.creation, 60).Partition(2);
        EXPECT_EQ(released.Matches(node, c.type), c.found) << c.what;
    }
}

// The builder looks a file up and then, when it releases it, adds it: the lookup's slot serves the add.
// Lookups of other IDs in between, IDs met again under other names, IDs sharing a tag and the table's
// growth must never let an add take a slot that a lookup found for another ID or before the table moved.
// Checked against a plain list of what was added.
TEST(ReleasedFiles, LookupsBetweenAddsAgreeWithWhatWasAdded) {
    CReleasedFiles released;
    std::set<std::pair<i64, std::string>> added;
    constexpr i64 kHigh = i64{1} << 32;
    std::mt19937 random(54);
    auto found = [&](i64 id, const std::string& name) {
        SimpleFileNode node(id, 9, name, false, 1);
        return released.Matches(node, SEARCHER_FAT);
    };
    // Each file looked up and then added, as the builder does: every growth of the table falls between
    // a lookup and its add.
    for (i64 id = 0; id < 100'000; ++id) {
        const i64 spread = id * 7919 % 1'000'003;
        ASSERT_FALSE(found(spread, "n0")) << spread;
        SimpleFileNode node(spread, 9, "n0", false, 1);
        released.Add(node);
        added.insert({spread, "n0"});
    }
    for (int i = 0; i < 40000; ++i) {
        // Mostly new IDs (the table grows often, right between a lookup and its add), some met before
        // (chains of one ID) and twins of the same low 32 bits.
        i64 id = static_cast<i64>(random() % 1'000'000);
        if (random() % 4 == 0 && !added.empty()) id = std::next(added.begin(), random() % std::min<size_t>(added.size(), 64))->first;
        if (random() % 8 == 0) id += kHigh;
        const std::string name = "n" + std::to_string(random() % 3);
        ASSERT_EQ(found(id, name), added.count({id, name}) != 0) << "lookup " << i;
        switch (random() % 3) {
            case 0: {  // another ID looked up in between, as a refused node would be
                const i64 other = static_cast<i64>(random() % 1'000'000);
                ASSERT_EQ(found(other, "n0"), added.count({other, "n0"}) != 0) << "other lookup " << i;
                break;
            }
            case 1: {  // another ID added in between
                const i64 other = static_cast<i64>(random() % 1'000'000) + 2 * kHigh;
                SimpleFileNode node(other, 9, "n1", false, 1);
                released.Add(node);
                added.insert({other, "n1"});
                break;
            }
            default:
                break;
        }
        SimpleFileNode node(id, 9, name, false, 1);
        released.Add(node);
        added.insert({id, name});
    }
    for (const auto& [id, name] : added) EXPECT_TRUE(found(id, name)) << id << " " << name;
    for (i64 id = 2'000'000; id < 2'000'100; ++id) EXPECT_FALSE(found(id, "n0")) << id;
}

// A tree that never compares creation times and sizes (all but HFS+) keeps none: the parent ID, the name
// and the partition still decide. Set after the first file, the choice is ignored.
TEST(ReleasedFiles, WithoutTimesAndSizesParentNameAndPartitionDecide) {
    CReleasedFiles released;
    released.KeepTimeAndSize(false);
    SimpleFileNode kept(40, 12, "3", false, 100);
    kept.Times(50, 60).Partition(1);
    released.Add(kept);
    released.KeepTimeAndSize(true);  // too late: nothing changes
    const struct {
        const char* what;
        i64 parent;
        std::string name;
        u16 partition;
        _tagSearcherType type;
        bool found;
    } cases[] = {
        {"the same file", 12, "3", 1, SEARCHER_FAT, true},
        {"the same file, asked as HFS+", 12, "3", 1, SEARCHER_HFSPLUS, true},
        {"parent and name run together alike", 1, "23", 1, SEARCHER_FAT, false},
        {"an empty name", 12, "", 1, SEARCHER_FAT, false},
        {"another partition", 12, "3", 2, SEARCHER_FAT, false},
        {"another partition on HFS+, same time and size (none kept)", 12, "3", 2, SEARCHER_HFSPLUS, false},
    };
    for (const auto& c : cases) {
        SimpleFileNode node(40, c.parent, c.name, false, 100);
        node.Times(50, 60).Partition(c.partition);
        EXPECT_EQ(released.Matches(node, c.type), c.found) << c.what;
    }
}
