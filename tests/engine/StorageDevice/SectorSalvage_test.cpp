// A device read of several sectors that meets failing ones, through the kernel (an image served by
// FUSE whose chosen sectors fail with EIO): the read succeeds with every readable byte and zeros over
// exactly the failing sectors, which the device records as merged ranges; a region that fails whole
// costs a read per 64 KiB, not one per sector; under ExactReads the read fails whole and nothing is
// recorded, as a copy needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/StorageDevice/ExactReads.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"
#include "support/FailingFuseDisk.h"
#include "support/PatternBytes.h"
#include "support/TempDir.h"

namespace sector_salvage_test {
namespace {

constexpr i64 kSector = 512;
constexpr i64 kChunk = 4 * 1024 * 1024;

struct Case {
    const char* what;
    i64 first;  // byte offset of the read
    i64 length;
    std::vector<SectorRange> bad;       // failing sectors
    std::vector<SectorRange> recorded;  // what the device records after the read
};

std::vector<Case> Cases() {
    return {
        {"one sector in a chunk's middle", 0, kChunk, {{4000, 1}}, {{4000, 1}}},
        {"two sectors apart and a run", 0, 2 * kChunk, {{3, 1}, {4100, 1}, {8190, 4}}, {{3, 1}, {4100, 1}, {8190, 4}}},
        {"a read that starts off a page", 7 * kSector, 100 * kSector, {{50, 2}}, {{50, 2}}},
        {"a sector at the read's last", 0, 64 * kSector, {{63, 1}}, {{63, 1}}},
        // Every 64 KiB piece of the chunk fails: the chunk is taken as failing whole.
        {"a whole chunk", kChunk, kChunk, {{8192, 8192}}, {{8192, 8192}}},
    };
}

class SectorSalvage : public ::testing::Test {
protected:
    void SetUp() override {
        bytes = testsupport::PatternBytes(size_t(3 * kChunk), 41);
        disk = std::make_unique<testsupport::FailingFuseDisk>(dir.path(), bytes);
        if (disk->empty()) GTEST_SKIP() << "no FUSE here: " << disk->Reason();
    }
    void TearDown() override { disk.reset(); }

    static std::vector<std::pair<std::uint64_t, std::uint64_t>> ByteRanges(const std::vector<SectorRange>& sectors) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const SectorRange& r : sectors)
            out.emplace_back(std::uint64_t(r.first * kSector), std::uint64_t((r.first + r.count) * kSector));
        return out;
    }

    testsupport::TempDir dir;
    std::vector<u8> bytes;
    std::unique_ptr<testsupport::FailingFuseDisk> disk;
};

bool SameRanges(const std::vector<SectorRange>& a, const std::vector<SectorRange>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || a[i].count != b[i].count) return false;
    return true;
}

std::string Text(const std::vector<SectorRange>& ranges) {
    std::string text;
    for (const SectorRange& r : ranges) text += std::to_string(r.first) + "+" + std::to_string(r.count) + " ";
    return text;
}

TEST_F(SectorSalvage, OnlyTheFailingSectorsAreLostAndRecorded) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<IStorageDevice> device(CreateVolumeDevice(disk->Image().c_str()));
        ASSERT_TRUE(device && device->Open(nullptr));
        disk->FailRanges(ByteRanges(c.bad));
        std::vector<u8> out(size_t(c.length), 0xEE);
        const size_t readsBefore = disk->Reads();
        ASSERT_EQ(device->ReadSector(out.data(), c.first / kSector, c.length / kSector), 1);
        // The bytes read, with zeros over exactly the failing sectors.
        std::vector<u8> expected(bytes.begin() + c.first, bytes.begin() + c.first + c.length);
        for (const SectorRange& r : c.bad) {
            const i64 from = std::max(r.first * kSector, c.first) - c.first;
            const i64 to = std::min((r.first + r.count) * kSector, c.first + c.length) - c.first;
            if (from < to) std::memset(expected.data() + from, 0, size_t(to - from));
        }
        EXPECT_TRUE(out == expected);
        EXPECT_TRUE(SameRanges(device->UnreadableSectorRanges(), c.recorded)) << Text(device->UnreadableSectorRanges());
        // At most a read per 64 KiB of the read, per 4 KiB of a failing piece and per sector of a
        // failing page, each piece failing at most twice over.
        const size_t reads = disk->Reads() - readsBefore;
        EXPECT_LE(reads, size_t(c.length / 65536 + 16 * 2 * c.bad.size() + 8 * 2 * c.bad.size() + 64)) << reads;
    }
    disk->FailRanges({});
}

TEST_F(SectorSalvage, AnExactReadFailsWholeAndRecordsNothing) {
    std::unique_ptr<IStorageDevice> device(CreateVolumeDevice(disk->Image().c_str()));
    ASSERT_TRUE(device && device->Open(nullptr));
    disk->FailRanges(ByteRanges({{100, 1}}));
    std::vector<u8> out(static_cast<size_t>(kChunk));
    {
        const ExactReads exact;
        EXPECT_EQ(device->ReadSector(out.data(), 0, kChunk / kSector), 0);
    }
    EXPECT_TRUE(device->UnreadableSectorRanges().empty());
    // The same read without it: salvaged and recorded, and a second meeting of the sector adds nothing.
    EXPECT_EQ(device->ReadSector(out.data(), 0, kChunk / kSector), 1);
    EXPECT_EQ(device->ReadSector(out.data(), 64, 64), 1);
    EXPECT_TRUE(SameRanges(device->UnreadableSectorRanges(), {{100, 1}})) << Text(device->UnreadableSectorRanges());
    // A single sector that fails stays a failed read, and is recorded.
    disk->FailRanges(ByteRanges({{9000, 1}}));
    EXPECT_EQ(device->ReadSector(out.data(), 9000, 1), 0);
    EXPECT_TRUE(SameRanges(device->UnreadableSectorRanges(), {{100, 1}, {9000, 1}}))
        << Text(device->UnreadableSectorRanges());
    disk->FailRanges({});
}

}  // namespace
}  // namespace sector_salvage_test
