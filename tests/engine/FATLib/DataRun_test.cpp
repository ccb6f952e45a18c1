// Data runs of live (chain) and deleted (consecutive) FAT files.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "engine/FATLib/FATBuildDataRun.h"
#include "engine/FATLib/FATTable.h"
#include "engine/Utility/IDataRunList.h"

namespace {

class MapTable : public IFATTable {
public:
    explicit MapTable(std::map<u32, u32> next) : m_next(std::move(next)) {}
    u32 GetNextCluster(u32 c) override {
        ++asked;
        auto it = m_next.find(c);
        return it == m_next.end() ? 0 : it->second;
    }
    bool IsLedTwice(u32 c) override { return Predecessors(c) >= 2; }
    bool IsFreeOfChains(u32 c) override { return m_next.count(c) == 0 && Predecessors(c) == 0; }
    bool MendFromOtherCopy() override {
        ++mends;
        if (m_other.empty()) return false;
        m_next.swap(m_other);
        m_other.clear();
        return true;
    }
    // The entries a mend from the other copy brings.
    void OtherCopy(std::map<u32, u32> other) { m_other = std::move(other); }
    int asked = 0;
    int mends = 0;

private:
    int Predecessors(u32 c) const {
        int n = 0;
        for (const auto& [from, to] : m_next) n += to == c ? 1 : 0;
        return n;
    }
    std::map<u32, u32> m_next;
    std::map<u32, u32> m_other;
};

using Runs = std::vector<std::pair<i64, u64>>;

Runs ToVector(IDataRunList* list) {
    Runs out;
    if (list == nullptr) return out;
    for (DataRun* r = list->GetFirst(); r != nullptr; r = list->GetNext()) out.emplace_back(r->start, r->length);
    list->Release();
    return out;
}

constexpr u32 kEnd = 0x0FFFFFFF;
constexpr u64 kCluster = 512;  // one sector of 512 bytes a cluster

}  // namespace

TEST(FatDataRuns, LiveFiles) {
    struct Case {
        const char* what;
        std::map<u32, u32> table;
        u64 first;
        u64 size;
        Runs runs;
    } cases[] = {
        {"3 contiguous clusters, 2.5 clusters of data", {{10, 11}, {11, 12}, {12, kEnd}}, 10, 1280, {{8, 3}}},
        {"chain 10, 11, 20", {{10, 11}, {11, 20}, {20, kEnd}}, 10, 3 * kCluster, {{8, 2}, {18, 1}}},
        {"size 0, end at once", {{10, kEnd}}, 10, 0, {{8, 0}}},
        // A chain that ends, or loops, before its size is covered keeps its own clusters only: the rest
        // has no place (an unreadable range of zeros), never the clusters that follow its last one.
        {"free entry ends the chain", {{10, 0}}, 10, 2 * kCluster, {{8, 1}}},
        {"end mark before the size", {{10, 11}, {11, kEnd}}, 10, 4 * kCluster, {{8, 2}}},
        {"bad-cluster mark before the size", {{10, 0x0FFFFFF7}}, 10, 2 * kCluster, {{8, 1}}},
        {"a loop back to the first cluster", {{10, 11}, {11, 20}, {20, 10}}, 10, 5 * kCluster, {{8, 2}, {18, 1}}},
        {"a cluster pointing to itself", {{10, 10}}, 10, 3 * kCluster, {{8, 1}}},
        {"a loop into the middle of a run", {{10, 11}, {11, 12}, {12, 30}, {30, 11}}, 10, 10 * kCluster,
         {{8, 3}, {28, 1}}},
        {"a step to the next cluster that meets an earlier run", {{20, 21}, {21, 18}, {18, 19}, {19, 20}}, 20,
         10 * kCluster, {{18, 2}, {16, 2}}},
        {"a chain longer than the size stops at the size", {{10, 11}, {11, 12}, {12, kEnd}}, 10, 1 * kCluster, {{8, 1}}},
        // A cluster two chains lead to is read by the file whose link is consecutive (or whose chain from
        // it ends where its size does); the other file's chain ends before it and reads on only in
        // clusters no chain holds: never another file's bytes.
        // A: 10 -> 11 -> 12 -> 13; B: 30 -> 31 -> 12 (its own 32, 33 still chained).
        {"the owner's consecutive link", {{10, 11}, {11, 12}, {12, 13}, {13, kEnd}, {30, 31}, {31, 12},
          {32, 33}, {33, kEnd}}, 10, 4 * kCluster, {{8, 4}}},
        {"the other file stops before it", {{10, 11}, {11, 12}, {12, 13}, {13, kEnd}, {30, 31}, {31, 12},
          {32, 33}, {33, kEnd}}, 30, 4 * kCluster, {{28, 2}}},
        // B's own later clusters were freed: it reads on in them.
        {"reads on in free clusters", {{10, 11}, {11, 12}, {12, 13}, {13, kEnd}, {30, 31}, {31, 12}}, 30,
         4 * kCluster, {{28, 4}}},
        // ... as far as they are free.
        {"stops at a held cluster", {{10, 11}, {11, 12}, {12, 13}, {13, kEnd}, {30, 31}, {31, 12}, {33, kEnd}},
         30, 4 * kCluster, {{28, 3}}},
        // No consecutive link into 20: the chain whose length fits the size owns it.
        {"the chain that fits its size", {{10, 20}, {20, 21}, {21, kEnd}, {40, 20}}, 10, 3 * kCluster,
         {{8, 1}, {18, 2}}},
        {"the chain that does not", {{10, 20}, {20, 21}, {21, kEnd}, {40, 20}, {41, kEnd}}, 40, 5 * kCluster,
         {{38, 1}}},
    };
    for (const auto& c : cases) {
        MapTable table(c.table);
        CFATBuildDataRun builder(&table, 512, 1, 1000);
        EXPECT_EQ(ToVector(builder.BuildDataRunList(c.first, c.size, false)), c.runs) << c.what;
    }
}

TEST(FatDataRuns, LiveFileLinkingPastTheVolumeKeepsWhatWasRead) {
    // A link past the volume ends the chain: the clusters before it are the file's.
    MapTable table({{10, 11}, {11, 30}, {30, kEnd}});
    CFATBuildDataRun builder(&table, 512, 1, 20);
    EXPECT_EQ(ToVector(builder.BuildDataRunList(10, 3 * kCluster, false)), (Runs{{8, 2}}));
    // So does a step to the next cluster past the volume's end (clusters 2 to 21 lie inside it).
    MapTable atEnd({{20, 21}, {21, 22}, {22, kEnd}});
    EXPECT_EQ(ToVector(CFATBuildDataRun(&atEnd, 512, 1, 20).BuildDataRunList(20, 3 * kCluster, false)),
              (Runs{{18, 2}}));
    // A first cluster past the volume gives no list.
    MapTable past({{30, kEnd}});
    EXPECT_EQ(CFATBuildDataRun(&past, 512, 1, 20).BuildDataRunList(30, kCluster, false), nullptr);
    // A size past the volume over a chain inside it: the chain's clusters (the rest is unreadable).
    MapTable inside({{10, kEnd}});
    CFATBuildDataRun short_(&inside, 512, 1, 20);
    EXPECT_EQ(ToVector(short_.BuildDataRunList(10, 20 * kCluster, false)), (Runs{{8, 1}}));
    CFATBuildDataRun noTable(nullptr, 512, 1, 20);
    EXPECT_EQ(noTable.BuildDataRunList(10, 1, false), nullptr);
}

// A chain that ends before its size, or a first cluster the table marks free, asks the table to mend
// itself from its other copy once, and is walked again over the mended table.
TEST(FatDataRuns, ShortChainMendsTheTable) {
    MapTable table({{10, kEnd}});
    table.OtherCopy({{10, 11}, {11, 12}, {12, kEnd}});
    CFATBuildDataRun builder(&table, 512, 1, 1000);
    EXPECT_EQ(ToVector(builder.BuildDataRunList(10, 3 * kCluster, false)), (Runs{{8, 3}}));
    EXPECT_EQ(table.mends, 1);
    MapTable freed({});
    freed.OtherCopy({{10, kEnd}});
    EXPECT_EQ(ToVector(CFATBuildDataRun(&freed, 512, 1, 1000).BuildDataRunList(10, 100, false)), (Runs{{8, 1}}));
    EXPECT_EQ(freed.mends, 1);
    // A whole chain asks nothing.
    MapTable whole({{10, 11}, {11, kEnd}});
    EXPECT_EQ(ToVector(CFATBuildDataRun(&whole, 512, 1, 1000).BuildDataRunList(10, 2 * kCluster, false)),
              (Runs{{8, 2}}));
    EXPECT_EQ(whole.mends, 0);
}

TEST(FatDataRuns, CyclicChainEnds) {
    MapTable table({{10, 11}, {11, 20}, {20, 10}});  // 10 -> 11 -> 20 -> 10
    CFATBuildDataRun builder(&table, 512, 1, 100);
    IDataRunList* list = builder.BuildDataRunList(10, 1000 * kCluster, false);
    // Whatever it builds stays inside the volume, and the walk ends.
    for (const auto& [start, length] : ToVector(list)) EXPECT_LE(static_cast<u64>(start) + length, 100u);
    EXPECT_LT(table.asked, 200);
}

TEST(FatDataRuns, DeletedFiles) {
    MapTable table({});
    CFATBuildDataRun builder(&table, 512, 1, 100);
    // First cluster 7, two clusters of data, entry 7 free: clusters 7 and 8 (runs 5 and 6, merged).
    EXPECT_EQ(ToVector(builder.BuildDataRunList(7, 2 * kCluster, true)), (Runs{{5, 2}}));
    EXPECT_EQ(builder.BuildDataRunList(1, kCluster, true), nullptr);
    // Stops at the volume's end.
    EXPECT_EQ(ToVector(builder.BuildDataRunList(98, 10 * kCluster, true)), (Runs{{96, 4}}));
    // A bad-cluster mark in the table is skipped.
    MapTable bad({{7, 0x0FFFFFF7}, {0x0FFFFFF7, 9}});
    IDataRunList* list = CreateDataRunList();
    CFATBuildDataRun::BuildDeleteFileDataRunList(list, 7, 2 * kCluster, &bad, 1, 0x20000000, 512);
    EXPECT_EQ(ToVector(list), (Runs{{5, 1}, {7, 1}}));
    // Past its first cluster a deleted file passes over the clusters the table gives to live files.
    MapTable live({{8, 9}, {9, kEnd}, {11, kEnd}});
    CFATBuildDataRun around(&live, 512, 1, 100);
    EXPECT_EQ(ToVector(around.BuildDataRunList(7, 3 * kCluster, true)), (Runs{{5, 1}, {8, 1}, {10, 1}}));
    // A first cluster the table gives to a chain longer or shorter than the file: other files hold its
    // clusters, and the list is empty (not none); a chain that ends where the size does is its own,
    // never freed.
    MapTable reused({{7, 8}, {8, 9}, {9, kEnd}});
    CFATBuildDataRun taken(&reused, 512, 1, 100);
    IDataRunList* empty = taken.BuildDataRunList(7, 2 * kCluster, true);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(ToVector(empty), (Runs{}));
    EXPECT_EQ(ToVector(taken.BuildDataRunList(7, 3 * kCluster, true)), (Runs{{5, 3}}));
    // Every cluster after it taken: the list ends at the volume's end.
    MapTable full({{8, 9}, {9, kEnd}});
    CFATBuildDataRun ends(&full, 512, 1, 8);
    EXPECT_EQ(ToVector(ends.BuildDataRunList(7, 3 * kCluster, true)), (Runs{{5, 1}}));
}

TEST(FatDataRuns, ClusterBitsMarkLiveRuns) {
    MapTable table({{3, 4}, {4, kEnd}});
    std::vector<bool> bits(10, false);
    CFATBuildDataRun builder(&table, 512, 1, 100, &bits);
    ToVector(builder.BuildDataRunList(3, 2 * kCluster, false));
    EXPECT_EQ(bits, (std::vector<bool>{false, true, true, false, false, false, false, false, false, false}));
}

// A table whose copies are grossly damaged gives a live file's chain only where it is whole: exactly the
// clusters the size needs, ending in an end mark, none led to twice. Otherwise the file is read straight
// on and the list says it is a guess; so is a live file's list when there is no table at all.
TEST(FatDataRuns, DamagedTableChainsNeedProof) {
    class DamagedTable : public MapTable {
    public:
        using MapTable::MapTable;
        bool ChainsNeedProof() const override { return true; }
    };
    struct Case {
        const char* what;
        std::map<u32, u32> table;
        u64 size;
        Runs runs;
        bool guessed;
    } cases[] = {
        {"a whole fragmented chain", {{10, 11}, {11, 20}, {20, kEnd}}, 3 * kCluster, {{8, 2}, {18, 1}}, false},
        {"a chain ending before the size", {{10, 11}, {11, kEnd}}, 3 * kCluster, {{8, 3}}, true},
        {"a chain going on past the size", {{10, 20}, {20, 21}, {21, kEnd}}, 2 * kCluster, {{8, 2}}, true},
        {"a chain into junk", {{10, 20}, {20, 0x0FFFFFF7}}, 3 * kCluster, {{8, 3}}, true},
        {"a chain through a cluster another leads to", {{10, 20}, {20, kEnd}, {30, 20}}, 2 * kCluster, {{8, 2}}, true},
        {"a first cluster marked free", {}, 2 * kCluster, {{8, 2}}, true},
    };
    for (const auto& c : cases) {
        DamagedTable table(c.table);
        CFATBuildDataRun builder(&table, 512, 1, 1000);
        EXPECT_EQ(ToVector(builder.BuildDataRunList(10, c.size, false)), c.runs) << c.what;
        EXPECT_EQ(builder.LastListGuessed(), c.guessed) << c.what;
    }
    // A sound table's chain is no guess; a live file without a table is.
    MapTable sound({{10, 11}, {11, 20}, {20, kEnd}});
    CFATBuildDataRun fromSound(&sound, 512, 1, 1000);
    EXPECT_EQ(ToVector(fromSound.BuildDataRunList(10, 3 * kCluster, false)), (Runs{{8, 2}, {18, 1}}));
    EXPECT_FALSE(fromSound.LastListGuessed());
    CDoubleFATTable none(nullptr, nullptr);
    CFATBuildDataRun withoutTable(&none, 512, 1, 1000);
    EXPECT_EQ(ToVector(withoutTable.BuildDataRunList(10, 3 * kCluster, false)), (Runs{{8, 3}}));
    EXPECT_TRUE(withoutTable.LastListGuessed());
}
