// Small reads of a FUSE source (the tests' FUSE disk, whose chosen byte ranges fail with EIO) that
// follow one another are read ahead by the read worker in one window: the bytes, the results and the
// sectors a device records as unreadable are those of the same reads read exactly, one by one, for
// reads in a row and apart, across failing sectors (also in the window read ahead while the reads use
// the one before it), across windows' ends, and up to and past the end of the source; and the worker is
// handed far fewer reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/StorageDevice/KXReadAsyncData.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"
#include "support/FailingFuseDisk.h"
#include "support/PatternBytes.h"
#include "support/TempDir.h"

namespace fuse_read_ahead_test {
namespace {

constexpr i64 KiB = 1024;
constexpr i64 MiB = 1024 * KiB;
constexpr i64 kDiskBytes = 5 * MiB;

struct Reads {
    i64 first;   // byte offset of the first read
    i64 length;  // of each read
    int count;
    i64 step;  // from one read's start to the next (length: in a row)
};

struct Case {
    const char* what;
    std::vector<Reads> reads;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bad;  // failing bytes [first, end)
    // For reads that follow one another, how many times fewer reads the worker must be handed (0: not
    // judged).
    size_t fewer;
};

std::vector<Case> Cases() {
    return {
        {"64 KiB reads in a row", {{0, 64 * KiB, 48, 64 * KiB}}, {}, 8},
        {"512-byte reads in a row from off a page", {{3 * 512, 512, 3000, 512}}, {}, 8},
        {"256 KiB reads in a row", {{MiB, 256 * KiB, 12, 256 * KiB}}, {}, 2},
        {"reads in a row over a failing sector",
         {{0, 64 * KiB, 40, 64 * KiB}},
         {{700 * KiB + 512, 700 * KiB + 1024}},
         0},
        {"4 KiB reads in a row over a failing run and a sector right after a window's start",
         {{MiB, 4 * KiB, 700, 4 * KiB}},
         {{MiB + 100 * KiB, MiB + 180 * KiB}, {2 * MiB + 8 * KiB, 2 * MiB + 8 * KiB + 512}},
         0},
        {"reads in a row up to the end of the source and past it",
         {{kDiskBytes - 20 * 64 * KiB - 1000, 64 * KiB, 24, 64 * KiB}},
         {},
         0},
        {"reads apart, and reads that go back",
         {{0, 8 * KiB, 40, 100 * KiB}, {3 * MiB, 8 * KiB, 40, -60 * KiB}},
         {},
         0},
        {"a failing sector at a read's last byte", {{0, 32 * KiB, 60, 32 * KiB}}, {{96 * KiB - 512, 96 * KiB}}, 0},
        // The window after a whole one is read while the reads use it.
        {"96 KiB reads in a row, straddling the windows' ends", {{0, 96 * KiB, 50, 96 * KiB}}, {}, 4},
        {"reads in a row over a failing run inside the window read ahead",
         {{0, 64 * KiB, 60, 64 * KiB}},
         {{MiB + 64 * KiB + 300 * KiB, MiB + 64 * KiB + 304 * KiB}},
         0},
        {"reads in a row that stop short of a failing sector in the window read ahead, then jump past it",
         {{0, 64 * KiB, 10, 64 * KiB}, {3 * MiB, 64 * KiB, 10, 64 * KiB}},
         {{MiB + 64 * KiB + 512, MiB + 64 * KiB + 1024}},
         0},
        {"reads in a row, back into the last window, and far ahead",
         {{0, 64 * KiB, 20, 64 * KiB}, {256 * KiB, 64 * KiB, 4, 64 * KiB}, {4 * MiB, 32 * KiB, 10, 32 * KiB}},
         {},
         0},
    };
}

// What one read answered: its result, the bytes the device gave, its bytes.
struct Answer {
    i64 result = 0;
    i64 given = 0;
    std::vector<u8> bytes;
    bool operator==(const Answer&) const = default;
};

std::vector<std::pair<i64, i64>> Offsets(const Case& c) {
    std::vector<std::pair<i64, i64>> out;
    for (const Reads& r : c.reads)
        for (int k = 0; k < r.count; ++k) out.emplace_back(r.first + k * r.step, r.length);
    return out;
}

class FuseReadAhead : public ::testing::Test {
protected:
    void SetUp() override {
        bytes = testsupport::PatternBytes(size_t(kDiskBytes), 77);
        disk = std::make_unique<testsupport::FailingFuseDisk>(dir.path(), bytes);
        if (disk->empty()) GTEST_SKIP() << "no FUSE here: " << disk->Reason();
    }
    void TearDown() override {
        kxread::SetReadAhead(kxread::ReadAhead::kWorkerSources);
        disk.reset();
    }

    // The case's reads through KXReadAsyncData, each answer, and the reads handed to the worker.
    std::vector<Answer> ReadAll(const Case& c, kxread::ReadAhead mode, size_t* workerReads) {
        kxread::SetReadAhead(mode);
        disk->FailRanges(c.bad);
        const int fd = ::open(disk->Image().c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        std::vector<Answer> answers;
        const size_t before = kxread::WorkerReadCount();
        for (const auto& [offset, length] : Offsets(c)) {
            Answer a;
            a.bytes.assign(size_t(length), 0xCC);
            a.result = kxread::ReadBufferedFd(a.bytes.data(), fd, offset, length, &a.given);
            answers.push_back(std::move(a));
        }
        *workerReads = kxread::WorkerReadCount() - before;
        ::close(fd);
        disk->FailRanges({});
        return answers;
    }

    // The same reads through a volume device, in whole sectors: what each read answered and the
    // unreadable sectors the device recorded.
    std::vector<Answer> ReadSectors(const Case& c, kxread::ReadAhead mode, std::vector<SectorRange>* unreadable) {
        kxread::SetReadAhead(mode);
        disk->FailRanges(c.bad);
        std::unique_ptr<IStorageDevice> device(CreateVolumeDevice(disk->Image().c_str()));
        EXPECT_TRUE(device && device->Open(nullptr));
        std::vector<Answer> answers;
        for (const auto& [offset, length] : Offsets(c)) {
            const i64 first = offset / 512;
            const i64 count = std::max<i64>(1, length / 512);
            if (first + count > kDiskBytes / 512) continue;  // a device reads no sector past its end
            Answer a;
            a.bytes.assign(size_t(count * 512), 0xCC);
            a.result = device->ReadSector(a.bytes.data(), first, count);
            answers.push_back(std::move(a));
        }
        *unreadable = device->UnreadableSectorRanges();
        disk->FailRanges({});
        return answers;
    }

    testsupport::TempDir dir;
    std::vector<u8> bytes;
    std::unique_ptr<testsupport::FailingFuseDisk> disk;
};

std::string Text(const std::vector<SectorRange>& ranges) {
    std::string text;
    for (const SectorRange& r : ranges) text += std::to_string(r.first) + "+" + std::to_string(r.count) + " ";
    return text;
}

bool Fails(const Case& c, i64 offset, i64 length) {
    for (const auto& [first, end] : c.bad)
        if (i64(first) < offset + length && i64(end) > offset) return true;
    return false;
}

TEST_F(FuseReadAhead, ReadsAheadGiveWhatExactReadsGive) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        size_t exactHandOffs = 0;
        size_t windowHandOffs = 0;
        const std::vector<Answer> exact = ReadAll(c, kxread::ReadAhead::kOff, &exactHandOffs);
        const std::vector<Answer> ahead = ReadAll(c, kxread::ReadAhead::kWorkerSources, &windowHandOffs);
        ASSERT_EQ(exact.size(), ahead.size());
        const std::vector<std::pair<i64, i64>> offsets = Offsets(c);
        for (size_t k = 0; k < exact.size(); ++k) {
            const auto [offset, length] = offsets[k];
            SCOPED_TRACE("read " + std::to_string(k) + " at " + std::to_string(offset));
            EXPECT_EQ(ahead[k].result, exact[k].result);
            EXPECT_EQ(ahead[k].given, exact[k].given);
            EXPECT_TRUE(ahead[k].bytes == exact[k].bytes);
            // And what the source holds: its bytes, zeros past its end; a read over a failing sector
            // fails with zeros.
            std::vector<u8> expected(size_t(length), 0);
            if (!Fails(c, offset, length) && offset < kDiskBytes) {
                const i64 have = std::min(length, kDiskBytes - offset);
                std::copy_n(bytes.begin() + offset, size_t(have), expected.begin());
                EXPECT_EQ(exact[k].result, length);
            } else {
                EXPECT_EQ(exact[k].result, 0);
            }
            EXPECT_TRUE(exact[k].bytes == expected);
        }
        // Reads in a row take a hand-off per window, not one per read.
        if (c.fewer > 0) {
            EXPECT_LE(windowHandOffs * c.fewer, exactHandOffs) << windowHandOffs << " of " << exactHandOffs;
        }
    }
}

TEST_F(FuseReadAhead, ADeviceRecordsTheSameUnreadableSectors) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::vector<SectorRange> exactLost;
        std::vector<SectorRange> aheadLost;
        const std::vector<Answer> exact = ReadSectors(c, kxread::ReadAhead::kOff, &exactLost);
        const std::vector<Answer> ahead = ReadSectors(c, kxread::ReadAhead::kWorkerSources, &aheadLost);
        ASSERT_EQ(exact.size(), ahead.size());
        for (size_t k = 0; k < exact.size(); ++k) {
            SCOPED_TRACE("read " + std::to_string(k));
            EXPECT_EQ(ahead[k].result, exact[k].result);
            EXPECT_TRUE(ahead[k].bytes == exact[k].bytes);
        }
        EXPECT_EQ(Text(aheadLost), Text(exactLost));
        // Every failing sector a read met is recorded (and none a window read ahead met alone).
        const std::vector<std::pair<i64, i64>> reads = Offsets(c);
        const bool met =
            std::any_of(reads.begin(), reads.end(), [&](const auto& r) { return Fails(c, r.first, r.second); });
        EXPECT_EQ(exactLost.empty(), !met);
    }
}

}  // namespace
}  // namespace fuse_read_ahead_test
