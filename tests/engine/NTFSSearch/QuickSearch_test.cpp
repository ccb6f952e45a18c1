// The quick NTFS search over the committed images, checked against The Sleuth Kit's listings.
#include <gtest/gtest.h>

#include "NtfsTestSupport.h"
#include "engine/NTFSLib/NTFSFileNode.h"
#include "engine/NTFSLib/NTFSLayout.h"
#include "engine/VolumeAnalyze/FileSystemType.h"
#include "engine/VolumeAnalyze/VolumeAnalyzerFactories.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <set>

namespace {

// Every file and folder fls lists, live and deleted, reaches the tree builder with its path, deleted
// mark and (for files) icat's size; node IDs are record numbers.
TEST(NtfsQuickSearch, HandsOverEveryFileAndFolderFlsLists) {
    for (const auto& image : ntfstest::kImages) {
        SCOPED_TRACE(image.name);
        ntfstest::QuickScan scan(ntfstest::Image(image.name), image.sectorSize);
        ASSERT_EQ(scan.Run(), 0u);
        const auto listed = scan.ByPath();
        const auto sums = ntfstest::IcatSums(image.name);
        size_t deleted = 0;
        for (const auto& e : ntfstest::FlsListing(image.name)) {
            SCOPED_TRACE(e.path);
            const auto it = listed.find(e.path);
            ASSERT_NE(it, listed.end());
            IFileNode* node = it->second.node;
            EXPECT_EQ(node->GetCurrentNodeID(), e.inode);
            EXPECT_EQ(node->IsDeleted() != 0, e.deleted);
            EXPECT_EQ(node->IsDirectory() != 0, e.directory);
            if (!e.directory && sums.count(e.path)) {
                EXPECT_EQ(node->GetFileSize(), sums.at(e.path).size);
            }
            deleted += e.deleted;
        }
        EXPECT_GE(deleted, 12u);
    }
}

}  // namespace

namespace {

using ntfstest::QuickScan;

// A FAT volume is no NTFS volume: its code, no node, and still a finished record.
TEST(NtfsQuickSearch, RefusesAFatVolume) {
    testsupport::TempDir dir;
    QuickScan scan(testsupport::UnpackXz(testsupport::FixturePath("fat/fat16.img.xz"), dir.path()), 512);
    EXPECT_EQ(scan.Run(), 0x112007500000010ULL);
    EXPECT_TRUE(scan.builder.m_nodes.empty());
    EXPECT_EQ(scan.progress.Last().status, u32(PROGRESS_FINISHED));
    QuickScan none(ntfstest::Image("ntfs512"), 512);
    EXPECT_EQ(none.searcher->QuickSearchFiles(nullptr, &none.progress), 0x112006500000005ULL);
}

// A batch of the table that cannot be read is skipped: no record comes back twice or under another
// record number, and the rest of the table is still read.
TEST(NtfsQuickSearch, AFailedBatchDuplicatesNoRecord) {
    QuickScan clean(ntfstest::Image("ntfs512"), 512);
    ASSERT_EQ(clean.Run(), 0u);
    QuickScan scan(ntfstest::Image("ntfs512"), 512);
    int batch = 0;
    // The third read of 128 sectors fails (records 128..191 of the table).
    scan.device->SetFailHook([&](i64, i64 count) { return count == ntfsquick::kBatchSectors && ++batch == 3; });
    ASSERT_EQ(scan.Run(), 0u);
    std::map<i64, std::string> names;
    for (IFileNode* n : clean.builder.m_nodes) names[n->GetCurrentNodeID()] = n->GetFileName();
    std::set<i64> seen;
    for (IFileNode* n : scan.builder.m_nodes) {
        const i64 id = n->GetCurrentNodeID();
        EXPECT_TRUE(seen.insert(id).second) << id;
        EXPECT_EQ(names[id], n->GetFileName()) << id;
        EXPECT_FALSE(id >= 128 && id < 192) << id;
    }
    EXPECT_EQ(scan.builder.m_nodes.size() + 64, clean.builder.m_nodes.size());
}

// A stop after the first batch still flashes the tree and ends with a finished record.
TEST(NtfsQuickSearch, AStopStillFlashesAndFinishes) {
    QuickScan scan(ntfstest::Image("ntfs512"), 512);
    scan.progress.StopAfter(2);
    EXPECT_EQ(scan.Run(), 0u);
    EXPECT_EQ(scan.builder.m_flashes, std::vector<u32>{SEARCHER_NTFS});
    EXPECT_EQ(scan.builder.m_partitionCalls, 1);
    EXPECT_EQ(scan.progress.Last().status, u32(PROGRESS_FINISHED));
    EXPECT_EQ(scan.progress.Last().current, scan.progress.Last().total);
    EXPECT_LT(scan.builder.m_nodes.size(), 100u);
}

// The partition record: the whole volume, cluster 0 at sector 0, the boot sector's cluster size.
TEST(NtfsQuickSearch, PartitionRecord) {
    for (const auto& image : ntfstest::kImages) {
        QuickScan scan(ntfstest::Image(image.name), image.sectorSize);
        ASSERT_EQ(scan.Run(), 0u);
        CSearchedPartitionInfo* record = nullptr;
        ASSERT_EQ(scan.searcher->GetSearchedPartitionInfo(&record, 1), 1);
        std::unique_ptr<CSearchedPartitionInfo> owned(record);
        EXPECT_EQ(record->m_fileSystemType, u32(FILE_SYSTEM_NTFS));
        EXPECT_EQ(record->m_cluster0Sector, 0);
        EXPECT_EQ(record->m_sectorsPerCluster, image.sectorSize == 512 ? 4u : 1u);
        EXPECT_EQ(record->GetTotalSectors(), scan.device->GetTotalSectors());
        EXPECT_EQ(scan.builder.m_searchers.at(SEARCHER_NTFS), 5);
    }
}

}  // namespace

namespace {

// One byte of the boot sector that fails a check (the OEM text, bytes per sector, cluster size,
// reserved sectors, every must-be-zero byte, the end marker): the volume is recognised and the quick
// scan reads it through the backup at its last sector, listing every file fls lists with icat's size.
// With the backup damaged too the volume is refused.
TEST(NtfsQuickSearch, ADamagedBootSectorIsReadThroughItsBackup) {
    struct Row {
        size_t offset;
        u8 value;
    };
    std::vector<Row> rows;
    for (size_t at = ntfs::boot::kOemId; at < ntfs::boot::kOemId + 8; ++at) rows.push_back({at, 'X'});
    rows.push_back({ntfs::boot::kBytesPerSector, 0x01});
    rows.push_back({ntfs::boot::kSectorsPerCluster, 0x03});
    rows.push_back({ntfs::boot::kReservedSectors, 0x01});
    for (size_t at : ntfs::boot::kZeroFields) rows.push_back({at, 0xFF});
    rows.push_back({ntfs::boot::kEndMarker, 0x00});
    rows.push_back({ntfs::boot::kEndMarker + 1, 0x00});
    testsupport::TempDir dir;
    const auto path = dir.path() / "damaged.img";
    // Writes one byte of the copy in place.
    auto put = [&](u64 offset, u8 value) {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(std::streamoff(offset));
        out.put(char(value));
    };
    for (const auto& image : ntfstest::kImages) {
        SCOPED_TRACE(image.name);
        const auto fls = ntfstest::FlsListing(image.name);
        const auto sums = ntfstest::IcatSums(image.name);
        ASSERT_FALSE(fls.empty());
        const std::vector<u8> clean = testsupport::ReadFileBytes(ntfstest::Image(image.name));
        const u64 backup = clean.size() - image.sectorSize;
        std::filesystem::copy_file(ntfstest::Image(image.name), path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        for (const Row& row : rows) {
            SCOPED_TRACE("byte " + std::to_string(row.offset));
            put(row.offset, row.value);
            QuickScan scan(path, image.sectorSize);
            std::unique_ptr<IVolumeAnalyze> recognised(CreateNTFSVolumeAnalyze(scan.device.get(), 0));
            ASSERT_TRUE(recognised);
            EXPECT_EQ(recognised->GetTotalSector(), i64(clean.size() / image.sectorSize) - 1);
            ASSERT_EQ(scan.Run(), 0u);
            const auto listed = scan.ByPath();
            for (const auto& e : fls) {
                const auto it = listed.find(e.path);
                ASSERT_NE(it, listed.end()) << e.path;
                EXPECT_EQ(it->second.deleted, e.deleted) << e.path;
                if (!e.directory && sums.count(e.path)) {
                    EXPECT_EQ(it->second.node->GetFileSize(), sums.at(e.path).size) << e.path;
                }
            }
            put(backup + row.offset, row.value);
            QuickScan both(path, image.sectorSize);
            EXPECT_EQ(both.Run(), ntfsquick::kNotNTFS);
            EXPECT_FALSE(std::unique_ptr<IVolumeAnalyze>(CreateNTFSVolumeAnalyze(both.device.get(), 0)));
            put(row.offset, clean[row.offset]);
            put(backup + row.offset, clean[backup + row.offset]);
        }
        // A first sector wiped (all zeros) or holding no boot sector (no end marker) names no other
        // file system: the volume is read through its backup. Another file system's boot sector made
        // over it (a FAT32 one) is no damaged copy of the backup: the volume is not taken from it.
        const std::vector<u8> fat = testsupport::ReadFileBytes(ntfstest::Image("fat32", "fat"));
        const struct {
            const char* name;
            std::function<u8(u32)> byte;
            bool taken;
        } firsts[] = {
            {"zeros", [](u32) { return u8(0); }, true},
            {"no end marker", [](u32 i) { return u8(i * 7 + 1); }, true},
            {"a FAT32 boot sector", [&fat](u32 i) { return fat[i]; }, false},
        };
        for (const auto& first : firsts) {
            SCOPED_TRACE(first.name);
            for (u32 i = 0; i < image.sectorSize; ++i) put(i, i < 512 ? first.byte(i) : 0);
            QuickScan wiped(path, image.sectorSize);
            std::unique_ptr<IVolumeAnalyze> recognised(CreateNTFSVolumeAnalyze(wiped.device.get(), 0));
            if (!first.taken) {
                EXPECT_EQ(wiped.Run(), ntfsquick::kNotNTFS);
                EXPECT_FALSE(recognised);
                continue;
            }
            ASSERT_TRUE(recognised);
            EXPECT_EQ(recognised->GetTotalSector(), i64(clean.size() / image.sectorSize) - 1);
            ASSERT_EQ(wiped.Run(), 0u);
            const auto listed = wiped.ByPath();
            for (const auto& e : fls) {
                const auto it = listed.find(e.path);
                ASSERT_NE(it, listed.end()) << e.path;
                if (!e.directory && sums.count(e.path)) {
                    EXPECT_EQ(it->second.node->GetFileSize(), sums.at(e.path).size) << e.path;
                }
            }
        }
        for (u32 i = 0; i < image.sectorSize; ++i) put(i, clean[i]);
    }
}

}  // namespace
