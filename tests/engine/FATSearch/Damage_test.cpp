// The quick FAT search of volumes whose tables a failing stick or a bad unplug damaged (one entry
// looping, cross-linked or freed, in one copy or both; a copy of garbage), against The Sleuth Kit's
// listing and bytes of the undamaged volume (tests/fixtures/fat-damage).
#include <gtest/gtest.h>

#include "engine/FATLib/FatTestSupport.h"
#include "engine/FATSearch/FatQuickScan.h"
#include "engine/Utility/IDataRunList.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace fatdamage {

constexpr const char* kFolder = "fat-damage";

// What a damaged volume still gives.
enum class Outcome {
    // Every path, flag and byte of the undamaged volume.
    kWhole,
    // No path the volume does not hold; every listed file that lies in consecutive clusters has its bytes.
    kConsecutive,
};

struct Volume {
    const char* image;
    u32 type;
};

struct DamageCase {
    const char* name;
    Volume volume;
    Outcome outcome;
};

constexpr Volume kFat16{"damage16", FILE_SYSTEM_FAT16};
constexpr Volume kFat32{"damage32", FILE_SYSTEM_FAT32};

const DamageCase kCases[] = {
    {"f16-folder-loops-in-both", kFat16, Outcome::kWhole}, {"f16-folder-loops-in-first", kFat16, Outcome::kWhole},
    {"f16-cross-link-in-first", kFat16, Outcome::kWhole},  {"f16-chain-freed-in-first", kFat16, Outcome::kWhole},
    {"f16-file-loops-in-both", kFat16, Outcome::kWhole},   {"f16-folder-loops-in-second", kFat16, Outcome::kWhole},
    {"f16-first-copy-garbage", kFat16, Outcome::kWhole},   {"f16-both-copies-garbage", kFat16, Outcome::kConsecutive},
    {"f32-folder-loops-in-both", kFat32, Outcome::kWhole}, {"f32-folder-loops-in-first", kFat32, Outcome::kWhole},
    {"f32-cross-link-in-first", kFat32, Outcome::kWhole},  {"f32-chain-freed-in-first", kFat32, Outcome::kWhole},
    {"f32-file-loops-in-both", kFat32, Outcome::kWhole},   {"f32-folder-loops-in-second", kFat32, Outcome::kWhole},
    {"f32-first-copy-garbage", kFat32, Outcome::kWhole},   {"f32-both-copies-garbage", kFat32, Outcome::kConsecutive},
};

size_t RunCount(IFileNode* node) {
    auto* file = dynamic_cast<CFileNode*>(node);
    IDataRunList* runs = file != nullptr ? file->GetDataRunList() : nullptr;
    size_t count = 0;
    for (DataRun* r = runs != nullptr ? runs->GetFirst() : nullptr; r != nullptr; r = runs->GetNext()) ++count;
    return count;
}

}  // namespace fatdamage

// The table of damage cases covers every case of damage.tsv, and each damaged volume gives what its
// outcome promises.
TEST(FatDamage, EveryCaseKeepsWhatIsStillOnTheDisk) {
    const auto patches = fattest::HostilePatches(fatdamage::kFolder, "damage.tsv");
    ASSERT_EQ(patches.size(), std::size(fatdamage::kCases));
    testsupport::TempDir dir;
    // Each case in a function of its own: a failed assertion ends that case only.
    const auto check = [&](const fatdamage::DamageCase& c) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(patches.count(c.name), 1u);
        fattest::QuickScan clean(fattest::Image(c.volume.image, fatdamage::kFolder), 512, c.volume.type);
        ASSERT_EQ(clean.Run(), 0u);
        const auto want = clean.ByPath();
        const auto sums = fattest::IcatSums(c.volume.image, fatdamage::kFolder);

        fattest::QuickScan scan(fattest::PatchedImage(c.name, dir.path(), fatdamage::kFolder, "damage.tsv"), 512,
                                c.volume.type);
        ASSERT_EQ(scan.Run(), 0u);
        const auto got = scan.ByPath();
        const auto record = scan.Record();
        ASSERT_NE(record, nullptr);

        // Never a path the volume does not hold, never a live file taken for a deleted one.
        for (const auto& [path, listed] : got) {
            SCOPED_TRACE(path);
            const auto it = want.find(path);
            ASSERT_NE(it, want.end()) << "not on the volume";
            EXPECT_EQ(listed.deleted, it->second.deleted);
            EXPECT_EQ(listed.directory, it->second.directory);
            EXPECT_EQ(listed.size, it->second.size);
        }
        if (c.outcome == fatdamage::Outcome::kWhole) EXPECT_EQ(got.size(), want.size());

        size_t intact = 0;
        for (const auto& [path, sum] : sums) {
            if (path.find("(Volume Label Entry)") != std::string::npos) continue;
            SCOPED_TRACE(path);
            const auto it = got.find(fattest::Comparable(path));
            if (c.outcome == fatdamage::Outcome::kWhole) ASSERT_NE(it, got.end());
            if (it == got.end()) continue;
            const auto before = want.at(fattest::Comparable(path));
            if (c.outcome == fatdamage::Outcome::kConsecutive &&
                (before.deleted || fatdamage::RunCount(before.node) > 1))
                continue;
            std::string bytes;
            ASSERT_TRUE(fattest::ReadThroughRuns(scan.device.get(), *record, it->second.node, bytes));
            EXPECT_EQ(testsupport::Sha256Hex(bytes), sum);
            ++intact;
        }
        EXPECT_GE(intact, 8u);
    };
    for (const fatdamage::DamageCase& c : fatdamage::kCases) check(c);
}
