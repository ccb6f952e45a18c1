/*
 * Checks FileSectorMap against std::map as a reference. Each start is added to both through
 * emplace, and then the two must agree on size, iteration order, at, find, count and rbegin. Fixed
 * cases cover rising, falling and out-of-order starts, plus a start added again with another type.
 * A seeded random run adds 5000 starts drawn from 4000 values, so many of them repeat.
 */
#include "engine/Common/FileSectorMap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// The map answers as the tree map it replaced: starts added in any order are found, in rising order,
// and a start added again keeps the type it was first given.
TEST(FileSectorMap, AnswersAsAnOrderedMapWhateverTheOrderOfTheStarts) {
    struct Case {
        const char* name;
        std::vector<std::pair<i64, u32>> adds;
    };
    const Case cases[] = {
        {"rising", {{3, 1}, {12, 1}, {40, 2}}},
        {"one out of order", {{3, 1}, {40, 2}, {12, 1}}},
        {"falling", {{40, 2}, {12, 1}, {3, 1}, {0, 5}}},
        {"again with another type", {{3, 1}, {12, 1}, {3, 9}, {12, 7}, {20, 2}}},
    };
    for (const Case& c : cases) {
        FileSectorMap map;
        std::map<i64, u32> expected;
        // emplace's bool must match std::map's, which is false for a start already present, so the
        // first type stays.
        for (auto [sector, type] : c.adds) EXPECT_EQ(map.emplace(sector, type), expected.emplace(sector, type).second) << c.name;
        ASSERT_EQ(map.size(), expected.size()) << c.name;
        auto it = map.begin();
        for (const auto& [sector, type] : expected) {
            EXPECT_EQ(it->first, sector) << c.name;
            EXPECT_EQ(it->second, type) << c.name;
            EXPECT_EQ(map.at(sector), type) << c.name;
            ++it;
        }
        // 1000 lies beyond every start in the cases and 1 is never added, so both lookups miss.
        EXPECT_EQ(map.find(1000), map.end()) << c.name;
        EXPECT_EQ(map.count(1), 0u) << c.name;
        EXPECT_THROW(map.at(1000), std::out_of_range) << c.name;
    }
}

TEST(FileSectorMap, ManyStartsInRandomOrderMatchAMap) {
    // The fixed seed keeps the run repeatable. Since 5000 draws from 4000 sectors must repeat,
    // repeated starts are certainly exercised.
    std::mt19937_64 random(86);
    FileSectorMap map;
    std::map<i64, u32> expected;
    for (int i = 0; i < 5000; ++i) {
        const i64 sector = static_cast<i64>(random() % 4000);
        const u32 type = static_cast<u32>(random() % 50);
        map.emplace(sector, type);
        expected.emplace(sector, type);
    }
    ASSERT_EQ(map.size(), expected.size());
    for (const auto& [sector, type] : expected) {
        const auto found = map.find(sector);
        ASSERT_NE(found, map.end());
        EXPECT_EQ(found->second, type);
    }
    // rbegin must reach the largest start, as std::map's does.
    EXPECT_EQ(map.rbegin()->first, expected.rbegin()->first);
    map.clear();
    EXPECT_TRUE(map.empty());
}

}  // namespace
