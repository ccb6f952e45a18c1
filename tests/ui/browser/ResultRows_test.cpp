// The rows of the result window's file area: one node object per file and fill, and the objects of the
// fill before kept alive through the next one, so that a thumbnail delivered late for a row that went
// never meets a new object made at the same address.
#include <gtest/gtest.h>

#include <memory>

#include "support/FakeFileTree.h"
#include "ui/browser/ResultRows.h"

namespace {

TEST(ResultRows, ANodeObjectIsMadeOncePerFillAndLivesThroughTheNextFill) {
    testsupport::FakeFileTree files{"STICK",
                                    SEARCHER_NONE,
                                    {{"a.jpg", 10, 0, 0, 2}, {"b.jpg", 20, 0, 0, 2}}};
    IFileNode* a = files.Node("a.jpg");
    IFileNode* b = files.Node("b.jpg");
    ResultRows rows;

    const std::weak_ptr<OpNodeData> first = rows.nodeFor(a);
    EXPECT_EQ(rows.nodeFor(a), first.lock()) << "the grid item and its loader share one object";
    EXPECT_NE(rows.nodeFor(b), first.lock());
    EXPECT_EQ(first.lock()->fileNode(), a);

    rows.retireNodes();
    ASSERT_FALSE(first.expired()) << "a delivery for the fill before still finds its object";
    const std::weak_ptr<OpNodeData> second = rows.nodeFor(a);
    EXPECT_NE(second.lock(), first.lock()) << "a new fill makes new objects";

    rows.retireNodes();
    EXPECT_TRUE(first.expired()) << "two fills later the first objects go";
    EXPECT_FALSE(second.expired());
}

}  // namespace
