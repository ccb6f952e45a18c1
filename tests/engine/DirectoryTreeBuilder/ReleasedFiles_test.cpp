// The fingerprints of released live files: a later node equal to one of them (same ID, parent ID, name and
// partition, or on HFS+ the same creation time and size on another partition) is found, over enough
// files that the fingerprints of one ID lie in several of the store's blocks.
#include <gtest/gtest.h>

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
