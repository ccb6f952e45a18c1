// The quick FAT search of volumes whose tables a failing stick or a bad unplug damaged (one entry
// looping, cross-linked or freed, in one copy or both; a copy of garbage), against The Sleuth Kit's
// listing and bytes of the undamaged volume (tests/fixtures/fat-damage).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Common/FileSystemTraits.h"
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
    // Every path and flag; every file its bytes but the one file cut, whose runs hold its first
    // `keptClusters` clusters of the undamaged volume's bytes and nothing else (the rest unreadable).
    kCut,
};

struct Volume {
    const char* image;
    u32 type;
};

struct DamageCase {
    const char* name;
    Volume volume;
    Outcome outcome;
    const char* cutFile = nullptr;
    u64 keptClusters = 0;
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
    // A cross-link in both copies: the file keeps its own clusters and never reads on into the other's.
    {"f16-cross-link-in-both", kFat16, Outcome::kCut, "Docs/report.txt", 2},
    {"f32-cross-link-in-both", kFat32, Outcome::kCut, "Docs/report.txt", 2},
    // ... and reads on in the free clusters after its own.
    {"f16-cross-link-rest-free", kFat16, Outcome::kWhole}, {"f32-cross-link-rest-free", kFat32, Outcome::kWhole},
    // A first copy that only lost entries (sound in itself) is mended from the second.
    {"f16-end-mark-in-first", kFat16, Outcome::kWhole},    {"f32-end-mark-in-first", kFat32, Outcome::kWhole},
    {"f16-first-copy-lost-entries", kFat16, Outcome::kWhole},
    {"f32-first-copy-lost-entries", kFat32, Outcome::kWhole},
    {"f16-first-copy-blank", kFat16, Outcome::kWhole}, {"f32-first-copy-blank", kFat32, Outcome::kWhole},
    // Entry 1's flags say nothing of the chains; the FAT32 backup boot sector stands in for the first.
    {"f16-entry1-flags-cleared", kFat16, Outcome::kWhole}, {"f32-entry1-flags-cleared", kFat32, Outcome::kWhole},
    {"f32-boot-type-text", kFat32, Outcome::kWhole},
    // With the type text damaged in the FAT32 backup too, or in a FAT16 boot sector, the layout tells the type.
    {"f32-boot-type-text-and-backup", kFat32, Outcome::kWhole}, {"f16-boot-type-text", kFat16, Outcome::kWhole},
    // Random bytes over free clusters' entries of both copies: the copies are kept for the chains they
    // still give whole (every live file's, the fragmented one's too), and no file is a guess.
    {"f16-free-stretch-junk-in-both", kFat16, Outcome::kWhole},
    {"f32-free-stretch-junk-in-both", kFat32, Outcome::kWhole},
    // A link past the table ends the chain; the clusters read so far are kept.
    {"f16-link-past-table", kFat16, Outcome::kCut, "big.bin", 3},
    {"f32-link-past-table", kFat32, Outcome::kCut, "big.bin", 3},
};

// The bytes of the clusters a file's runs name, however few.
std::string ReadRuns(IStorageDevice* device, const CSearchedPartitionInfo& record, IFileNode* node) {
    std::string out;
    auto* file = dynamic_cast<CFileNode*>(node);
    IDataRunList* runs = file != nullptr ? file->GetDataRunList() : nullptr;
    const u64 clusterBytes = u64{record.m_sectorsPerCluster} * device->GetSectorSize();
    std::vector<char> buffer(clusterBytes);
    for (DataRun* r = runs != nullptr ? runs->GetFirst() : nullptr; r != nullptr; r = runs->GetNext()) {
        for (u64 i = 0; i < r->length; ++i) {
            const i64 sector = record.m_cluster0Sector + (r->start + static_cast<i64>(i)) * record.m_sectorsPerCluster;
            if (device->ReadSector(buffer.data(), sector, record.m_sectorsPerCluster) == 0) return out;
            out.append(buffer.data(), clusterBytes);
        }
    }
    return out;
}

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
    const FileSystemTraits* traits = FindFileSystemTraits(SEARCHER_FAT);
    ASSERT_TRUE(traits != nullptr && traits->placementGuessed != nullptr);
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
        if (c.outcome != fatdamage::Outcome::kConsecutive) EXPECT_EQ(got.size(), want.size());

        size_t intact = 0;
        for (const auto& [path, sum] : sums) {
            if (path.find("(Volume Label Entry)") != std::string::npos) continue;
            SCOPED_TRACE(path);
            const auto it = got.find(fattest::Comparable(path));
            if (c.outcome != fatdamage::Outcome::kConsecutive) ASSERT_NE(it, got.end());
            if (it == got.end()) continue;
            const auto before = want.at(fattest::Comparable(path));
            if (c.cutFile != nullptr && path == c.cutFile) {
                const std::string kept = fatdamage::ReadRuns(scan.device.get(), *record, it->second.node);
                const std::string whole = fatdamage::ReadRuns(clean.device.get(), *clean.Record(), before.node);
                const u64 clusterBytes = u64{record->m_sectorsPerCluster} * scan.device->GetSectorSize();
                EXPECT_EQ(kept.size(), c.keptClusters * clusterBytes);
                EXPECT_EQ(kept, whole.substr(0, kept.size()));
                continue;
            }
            if (c.outcome == fatdamage::Outcome::kConsecutive &&
                (before.deleted || fatdamage::RunCount(before.node) > 1))
                continue;
            std::string bytes;
            ASSERT_TRUE(fattest::ReadThroughRuns(scan.device.get(), *record, it->second.node, bytes));
            EXPECT_EQ(testsupport::Sha256Hex(bytes), sum);
            ++intact;
            // Where a copy of the table gives the file's chain (or the file is deleted, or needs one
            // cluster only), its place is no guess; a live file read straight on for want of any chain
            // is one, and says so.
            const bool guessed = traits->placementGuessed(it->second.node);
            const u64 clusterBytes = u64{record->m_sectorsPerCluster} * scan.device->GetSectorSize();
            if (c.outcome == fatdamage::Outcome::kConsecutive)
                EXPECT_EQ(guessed, !before.deleted && static_cast<u64>(before.size) > clusterBytes);
            else
                EXPECT_FALSE(guessed);
        }
        EXPECT_GE(intact, 8u);
    };
    for (const fatdamage::DamageCase& c : fatdamage::kCases) check(c);
}
