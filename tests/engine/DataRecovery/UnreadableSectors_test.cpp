// A copy whose data lies partly on sectors that cannot be read: the chunk read that fails is read
// again sector by sector, every sector that reads is kept, only the failing ones are zeros, and they
// are what the copy reports as unreadable, under both copy-out policies. A healthy copy reads no more
// than before, and a failing sector is asked for once after its chunk failed.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/DataRecovery/CopyOut.h"
#include "engine/DataRecovery/DataRecovery.h"
#include "engine/Utility/DataRunList.h"
#include "support/FakeSearchers.h"
#include "support/MemoryDevice.h"
#include "support/RecordingProgress.h"
#include "support/SimpleFileNode.h"
#include "support/TempDir.h"

// Named, so that its helpers meet no other suite's in a unity batch.
namespace unreadable_sectors_test {
namespace {

namespace fs = std::filesystem;
using copyout::PartlyRead;
using copyout::Status;
using testsupport::SimpleFileNode;

constexpr u32 kSector = 512;
constexpr u32 kSpc = 8;
constexpr i64 kChunkSectors = CDataRecovery::kBufferSize / kSector;  // 8192
// The file lies in one run from this device sector on.
constexpr i64 kFirstSector = 64;
// 9 MiB and 1000 bytes: two whole chunks, then one that ends inside a sector.
constexpr i64 kFileSize = 9 * 1024 * 1024 + 1000;
constexpr i64 kFileSectors = (kFileSize + kSector - 1) / kSector;

std::vector<u8> Pattern(size_t n) {
    std::vector<u8> bytes(n);
    u32 x = 23;
    for (u8& byte : bytes) {
        x = x * 1664525u + 1013904223u;
        byte = u8(x >> 24);
    }
    return bytes;
}

struct Case {
    const char* what;
    std::set<i64> bad;  // sectors of the file (0 is its first) that cannot be read
};

std::set<i64> Range(i64 first, i64 count) {
    std::set<i64> sectors;
    for (i64 s = first; s < first + count; ++s) sectors.insert(s);
    return sectors;
}

std::vector<Case> Cases() {
    return {
        {"the file's first sector", {0}},
        {"a chunk's first sector", {kChunkSectors}},
        {"a sector in a chunk's middle", {kChunkSectors + 4000}},
        {"a chunk's last sector", {2 * kChunkSectors - 1}},
        {"a run across a chunk's edge", Range(kChunkSectors - 3, 7)},
        {"a whole chunk", Range(kChunkSectors, kChunkSectors)},
        {"the file's last sector, partly the file's", {kFileSectors - 1}},
        {"sectors scattered over every chunk", {5, 700, kChunkSectors + 1, 2 * kChunkSectors - 2, 2 * kChunkSectors + 9}},
    };
}

// The bytes of the file's sectors that are the file's (its last sector only partly).
i64 FileBytesIn(const std::set<i64>& sectors) {
    i64 bytes = 0;
    for (const i64 s : sectors) bytes += std::min<i64>(kSector, kFileSize - s * kSector);
    return bytes;
}

u32 ChunksTouched(const std::set<i64>& sectors) {
    std::set<i64> chunks;
    for (const i64 s : sectors) chunks.insert(s / kChunkSectors);
    return u32(chunks.size());
}

class UnreadableSectors : public ::testing::TestWithParam<PartlyRead> {
protected:
    UnreadableSectors() : bytes(Pattern(size_t(kFirstSector + kFileSectors + 64) * kSector)), device(bytes, kSector) {}

    void SetUp() override {
        auto* record = new CSearchedPartitionInfo(kSector);
        record->m_partitionIndex = 0;
        record->m_sectorsPerCluster = kSpc;
        record->m_totalSectors = 1 << 20;
        searcher.AddPartition(record);
        ASSERT_EQ(recovery.Initialize(&searcher, &device), 0u);
        node = std::make_unique<SimpleFileNode>(10, 0, "f.bin", false, kFileSize);
        node->SetBelongedPartition(0);
        IDataRunList* runs = CreateDataRunList();
        const DataRun run{kFirstSector / kSpc, u64((kFileSectors + kSpc - 1) / kSpc)};
        runs->AddDataRun(&run);
        node->SetDataRunList(runs);
        fs::create_directory(root);
        rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(rootFd, 0);
    }
    void TearDown() override { ::close(rootFd); }

    // Reads fail when they touch a bad sector; every read is recorded.
    void FailFileSectors(const std::set<i64>& bad) {
        device.SetFailHook([this, bad](i64 first, i64 count) {
            std::lock_guard<std::mutex> hold(readsMutex);
            reads.emplace_back(first, count);
            const auto at = bad.lower_bound(first - kFirstSector);
            return at != bad.end() && *at < first - kFirstSector + count;
        });
    }
    // How many reads touched the file's sector s.
    int ReadsOf(i64 s) {
        std::lock_guard<std::mutex> hold(readsMutex);
        return int(std::count_if(reads.begin(), reads.end(), [s](const std::pair<i64, i64>& r) {
            return r.first <= kFirstSector + s && kFirstSector + s < r.first + r.second;
        }));
    }

    // The source with the bad sectors' bytes as zeros.
    std::string Expected(const std::set<i64>& bad) const {
        std::string expected(reinterpret_cast<const char*>(bytes.data()) + kFirstSector * kSector, size_t(kFileSize));
        for (const i64 s : bad) {
            const size_t at = size_t(s * kSector);
            std::memset(expected.data() + at, 0, std::min<size_t>(kSector, expected.size() - at));
        }
        return expected;
    }

    std::vector<u8> bytes;
    testsupport::MemoryDevice device;
    testsupport::CallLog log;
    testsupport::FakeDeepSearcher searcher{"fake", &log};
    CDataRecovery recovery;
    std::unique_ptr<SimpleFileNode> node;
    testsupport::TempDir dir;
    const fs::path root = dir / "root";
    int rootFd = -1;
    std::mutex readsMutex;
    std::vector<std::pair<i64, i64>> reads;  // first device sector, count
};

INSTANTIATE_TEST_SUITE_P(BothPolicies, UnreadableSectors, ::testing::Values(PartlyRead::kKeep, PartlyRead::kRemove),
                         [](const auto& info) { return info.param == PartlyRead::kKeep ? "Keep" : "Remove"; });

// Every readable byte comes out equal to the source, exactly the bad sectors are zeros and counted;
// the driver's policy keeps such a copy, the window's removes it; each bad sector is read twice: in
// its chunk, then once alone.
TEST_P(UnreadableSectors, OnlyTheSectorsThatFailAreZerosAndCounted) {
    const std::vector<Case> cases = Cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> hold(readsMutex);
            reads.clear();
        }
        FailFileSectors(c.bad);
        copyout::Writer writer(GetParam());
        const std::string name = "case" + std::to_string(i);
        const copyout::Outcome outcome = writer.Copy(rootFd, std::vector<std::string>{name}, node.get(), recovery, nullptr);
        const CDataRecovery::CopyReport report = recovery.GetLastCopyReport();
        EXPECT_EQ(report.unreadableBytes, u64(FileBytesIn(c.bad)));
        EXPECT_EQ(report.unreadableChunks, ChunksTouched(c.bad));
        for (const i64 s : c.bad) ASSERT_EQ(ReadsOf(s), 2) << "sector " << s;
        if (GetParam() == PartlyRead::kKeep) {
            ASSERT_EQ(outcome.status, Status::kCopiedUnreadable) << copyout::Describe(outcome);
            EXPECT_EQ(outcome.unreadableBytes, u64(FileBytesIn(c.bad)));
            const std::string copy = testsupport::ReadFile(root / outcome.name);
            ASSERT_EQ(copy.size(), size_t(kFileSize));
            const std::string expected = Expected(c.bad);
            const auto diff = std::mismatch(copy.begin(), copy.end(), expected.begin());
            EXPECT_TRUE(diff.first == copy.end()) << "first difference at byte " << (diff.first - copy.begin());
        } else {
            EXPECT_EQ(outcome.status, Status::kFailed);
            EXPECT_EQ(outcome.failure, copyout::Failure::kUnreadable);
            EXPECT_EQ(outcome.unreadableBytes, u64(FileBytesIn(c.bad)));
            EXPECT_FALSE(fs::exists(root / name)) << "only whole copies stay";
        }
    }
}

// A healthy device pays nothing: one read per chunk, as before, and the copy is whole.
TEST_P(UnreadableSectors, AHealthyCopyReadsEachChunkOnce) {
    FailFileSectors({});
    copyout::Writer writer(GetParam());
    const copyout::Outcome outcome = writer.Copy(rootFd, std::vector<std::string>{"whole"}, node.get(), recovery, nullptr);
    ASSERT_EQ(outcome.status, Status::kCopied) << copyout::Describe(outcome);
    EXPECT_EQ(outcome.unreadableBytes, 0u);
    EXPECT_EQ(recovery.GetLastCopyReport().unreadableBytes, 0u);
    std::lock_guard<std::mutex> hold(readsMutex);
    // Three chunks; the last ends inside a sector, read whole in place.
    EXPECT_EQ(reads.size(), 3u);
    EXPECT_TRUE(testsupport::ReadFile(root / "whole") == Expected({}));
}

// A stop asked for while a failed chunk is read sector by sector ends the copy there (the sink is
// asked before each sector), and such a copy is no copy.
TEST_P(UnreadableSectors, AStopDuringTheSectorReadsEndsTheCopy) {
    FailFileSectors(Range(kChunkSectors, kChunkSectors));
    testsupport::RecordingProgress progress;
    // The first chunk, the second, and 100 of the second's sectors.
    progress.StopAfter(102);
    copyout::Writer writer(GetParam());
    const copyout::Outcome outcome = writer.Copy(rootFd, std::vector<std::string>{"stopped"}, node.get(), recovery, &progress);
    EXPECT_EQ(outcome.status, Status::kStopped);
    EXPECT_FALSE(fs::exists(root / "stopped"));
    EXPECT_LE(ReadsOf(kChunkSectors + 200), 1) << "no sector read after the stop";
    EXPECT_TRUE(recovery.GetLastCopyReport().stopped);
}

}  // namespace
}  // namespace unreadable_sectors_test
