// The pending list of a tree: arrival numbers that outlive the nodes, order kept, and its slots of
// nodes gone before the first pending one dropped as nodes leave (checked against a map).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "engine/DirectoryTreeBuilder/PendingNodes.h"

namespace {

CFileNode* PendingSlotNode(uintptr_t n) {
    return reinterpret_cast<CFileNode*>(n * 16);  // never dereferenced
}

void ExpectSamePending(const CPendingNodes& pending, const std::map<u64, CFileNode*>& model, u64 added) {
    ASSERT_EQ(pending.Size(), model.size());
    std::vector<std::pair<u64, CFileNode*>> walked;
    pending.ForEach([&](u64 seq, CFileNode* node) { walked.emplace_back(seq, node); });
    ASSERT_EQ(walked, (std::vector<std::pair<u64, CFileNode*>>(model.begin(), model.end())));
    for (u64 seq = 0; seq < added + 2; ++seq) {
        const auto it = model.find(seq);
        ASSERT_EQ(pending.At(seq), it == model.end() ? nullptr : it->second) << "number " << seq;
    }
}

}  // namespace

TEST(PendingNodes, NumbersOutliveTheNodesWhileTheOldSlotsAreDropped) {
    // Most nodes leave in the order they came, some stay long (a file whose folder comes late), some
    // leave out of order; Clear in between. Enough nodes that the slots before the first are dropped
    // many times.
    std::mt19937 random(86);
    CPendingNodes pending;
    std::map<u64, CFileNode*> model;
    u64 added = 0;
    for (int round = 0; round < 3; ++round) {
        for (int step = 0; step < 40000; ++step) {
            const unsigned op = random() % 16;
            if (op < 9 || model.empty()) {
                CFileNode* node = PendingSlotNode(added + 1);
                const u64 seq = pending.Add(node);
                ASSERT_EQ(seq, added) << "numbers are never reused";
                ++added;
                model[seq] = node;
            } else if (op < 15) {  // the oldest leaves, unless it is one that stays long
                auto first = model.begin();
                if (first->first % 997 == 0 && model.size() > 1) ++first;
                EXPECT_TRUE(pending.Erase(first->first));
                model.erase(first);
            } else {  // any one leaves
                auto it = model.begin();
                std::advance(it, static_cast<long>(random() % model.size()));
                EXPECT_TRUE(pending.Erase(it->first));
                model.erase(it);
            }
            if (step % 4999 == 0) ExpectSamePending(pending, model, added);
        }
        ExpectSamePending(pending, model, added);
        EXPECT_FALSE(pending.Erase(added + 5));
        pending.Clear();
        model.clear();
        EXPECT_TRUE(pending.Empty());
        ExpectSamePending(pending, model, added);
    }
}
