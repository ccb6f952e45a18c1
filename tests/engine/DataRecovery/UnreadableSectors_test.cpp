// A copy whose data lies partly on sectors that cannot be read: the chunk read that fails is read
// again sector by sector, every sector that reads is kept, only the failing ones are zeros, and they
// are what the copy reports as unreadable, under both copy-out policies. A healthy copy reads no more
// than before, and a failing sector is asked for once after its chunk failed.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/Common/MessageCenter.h"
#include "engine/DataRecovery/CopyOut.h"
#include "engine/DataRecovery/DataRecovery.h"
#include "engine/NTFSLib/CompressFileReader.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"
#include "engine/Utility/DataRunList.h"
#include "engine/VolumeAnalyze/FileSystemType.h"
#include "support/CompressedNtfsFixture.h"
#include "support/FailingFuseDisk.h"
#include "support/FakeSearchers.h"
#include "support/LoopDevice.h"
#include "support/MemoryDevice.h"
#include "support/PatternBytes.h"
#include "support/RecordingProgress.h"
#include "support/Sha256.h"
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
// The file lies in one run from this device byte on (a whole cluster of 4 KiB).
constexpr i64 kFirstByte = 64 * 512;
// 9 MiB and 1000 bytes: two whole chunks, then one that ends inside a sector.
constexpr i64 kFileSize = 9 * 1024 * 1024 + 1000;

// The device's bytes: the file's, a cluster of others before and after them.
std::vector<u8> DeviceBytes() {
    return testsupport::PatternBytes(size_t(kFirstByte + kFileSize + 64 * 512), 23);
}

// Sectors of sectorSize bytes, counted from the file's first.
struct Geometry {
    i64 sector;
    i64 ChunkSectors() const { return CDataRecovery::kBufferSize / sector; }
    i64 FileSectors() const { return (kFileSize + sector - 1) / sector; }
    // The bytes of the file's sectors that are the file's (its last sector only partly).
    i64 FileBytesIn(const std::set<i64>& sectors) const {
        i64 bytes = 0;
        for (const i64 s : sectors) bytes += std::min<i64>(sector, kFileSize - s * sector);
        return bytes;
    }
    u32 ChunksTouched(const std::set<i64>& sectors) const {
        std::set<i64> chunks;
        for (const i64 s : sectors) chunks.insert(s / ChunkSectors());
        return u32(chunks.size());
    }
    // The device's byte ranges of the sectors.
    std::vector<std::pair<u64, u64>> ByteRanges(const std::set<i64>& sectors) const {
        std::vector<std::pair<u64, u64>> ranges;
        for (const i64 s : sectors)
            ranges.emplace_back(u64(kFirstByte + s * sector), u64(kFirstByte + (s + 1) * sector));
        return ranges;
    }
    // The file's bytes on the device with the sectors' bytes as zeros.
    std::string Expected(const std::vector<u8>& device, const std::set<i64>& bad) const {
        std::string expected(reinterpret_cast<const char*>(device.data()) + kFirstByte, size_t(kFileSize));
        for (const i64 s : bad) {
            const size_t at = size_t(s * sector);
            std::memset(expected.data() + at, 0, std::min<size_t>(size_t(sector), expected.size() - at));
        }
        return expected;
    }
};

struct Case {
    const char* what;
    std::set<i64> bad;  // sectors of the file (0 is its first) that cannot be read
};

std::set<i64> Range(i64 first, i64 count) {
    std::set<i64> sectors;
    for (i64 s = first; s < first + count; ++s) sectors.insert(s);
    return sectors;
}

std::vector<Case> Cases(const Geometry& g) {
    const i64 chunk = g.ChunkSectors();
    return {
        {"the file's first sector", {0}},
        {"a chunk's first sector", {chunk}},
        {"a sector in a chunk's middle", {chunk + chunk / 2 - 96}},
        {"a chunk's last sector", {2 * chunk - 1}},
        {"a run across a chunk's edge", Range(chunk - 3, 7)},
        {"a whole chunk", Range(chunk, chunk)},
        {"the file's last sector, partly the file's", {g.FileSectors() - 1}},
        {"sectors scattered over every chunk", {5, chunk / 8, chunk + 1, 2 * chunk - 2, 2 * chunk + 9}},
    };
}

// A data-recovery object over a device, and the file's node: one run from kFirstByte.
struct Recovery {
    Recovery(IStorageDevice* device, u32 sectorSize) {
        auto* record = new CSearchedPartitionInfo(sectorSize);
        record->m_partitionIndex = 0;
        record->m_sectorsPerCluster = kSpc * kSector / sectorSize;
        record->m_totalSectors = device->GetTotalSectors();
        searcher.AddPartition(record);
        initialized = recovery.Initialize(&searcher, device) == 0;
        node = std::make_unique<SimpleFileNode>(10, 0, "f.bin", false, kFileSize);
        node->SetBelongedPartition(0);
        IDataRunList* runs = CreateDataRunList();
        const i64 cluster = kSpc * kSector;
        const DataRun run{kFirstByte / cluster, u64((kFileSize + cluster - 1) / cluster)};
        runs->AddDataRun(&run);
        node->SetDataRunList(runs);
    }
    testsupport::CallLog log;
    testsupport::FakeDeepSearcher searcher{"fake", &log};
    CDataRecovery recovery;
    std::unique_ptr<SimpleFileNode> node;
    bool initialized = false;
};

// Checks one copy of a case: bytes, what is counted, and what each policy leaves.
void CheckCopy(const Geometry& g, const std::vector<u8>& device, const Case& c, PartlyRead policy,
               const copyout::Outcome& outcome, const CDataRecovery::CopyReport& report, const fs::path& copy) {
    EXPECT_EQ(report.unreadableBytes, u64(g.FileBytesIn(c.bad)));
    EXPECT_EQ(report.unreadableChunks, g.ChunksTouched(c.bad));
    EXPECT_EQ(outcome.unreadableBytes, u64(g.FileBytesIn(c.bad)));
    if (policy == PartlyRead::kRemove) {
        EXPECT_EQ(outcome.status, Status::kFailed);
        EXPECT_EQ(outcome.failure, copyout::Failure::kUnreadable);
        EXPECT_FALSE(fs::exists(copy)) << "only whole copies stay";
        return;
    }
    ASSERT_EQ(outcome.status, Status::kCopiedUnreadable) << copyout::Describe(outcome);
    const std::string written = testsupport::ReadFile(copy);
    ASSERT_EQ(written.size(), size_t(kFileSize));
    const std::string expected = g.Expected(device, c.bad);
    const auto diff = std::mismatch(written.begin(), written.end(), expected.begin());
    EXPECT_TRUE(diff.first == written.end()) << "first difference at byte " << (diff.first - written.begin());
}

class UnreadableSectors : public ::testing::TestWithParam<PartlyRead> {
protected:
    UnreadableSectors() : bytes(DeviceBytes()), device(bytes, kSector), copy(&device, kSector) {}

    void SetUp() override {
        ASSERT_TRUE(copy.initialized);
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
            const i64 fileFirst = first - kFirstByte / kSector;
            const auto at = bad.lower_bound(fileFirst);
            return at != bad.end() && *at < fileFirst + count;
        });
    }
    // How many reads touched the file's sector s.
    int ReadsOf(i64 s) {
        std::lock_guard<std::mutex> hold(readsMutex);
        const i64 sector = kFirstByte / kSector + s;
        return int(std::count_if(reads.begin(), reads.end(), [sector](const std::pair<i64, i64>& r) {
            return r.first <= sector && sector < r.first + r.second;
        }));
    }
    copyout::Outcome Copy(const std::string& name, IProgress* sink = nullptr) {
        copyout::Writer writer(GetParam());
        return writer.Copy(rootFd, std::vector<std::string>{name}, copy.node.get(), copy.recovery, sink);
    }

    const Geometry g{kSector};
    std::vector<u8> bytes;
    testsupport::MemoryDevice device;
    Recovery copy;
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
    const std::vector<Case> cases = Cases(g);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> hold(readsMutex);
            reads.clear();
        }
        FailFileSectors(c.bad);
        const std::string name = "case" + std::to_string(i);
        const copyout::Outcome outcome = Copy(name);
        CheckCopy(g, bytes, c, GetParam(), outcome, copy.recovery.GetLastCopyReport(), root / name);
        for (const i64 s : c.bad) ASSERT_EQ(ReadsOf(s), 2) << "sector " << s;
    }
}

// A healthy device pays nothing: one read per chunk, as before, and the copy is whole.
TEST_P(UnreadableSectors, AHealthyCopyReadsEachChunkOnce) {
    FailFileSectors({});
    const copyout::Outcome outcome = Copy("whole");
    ASSERT_EQ(outcome.status, Status::kCopied) << copyout::Describe(outcome);
    EXPECT_EQ(outcome.unreadableBytes, 0u);
    EXPECT_EQ(copy.recovery.GetLastCopyReport().unreadableBytes, 0u);
    std::lock_guard<std::mutex> hold(readsMutex);
    // Three chunks; the last ends inside a sector, read whole in place.
    EXPECT_EQ(reads.size(), 3u);
    EXPECT_TRUE(testsupport::ReadFile(root / "whole") == g.Expected(bytes, {}));
}

// A stop asked for while a failed chunk is read sector by sector ends the copy there (the sink is
// asked before each sector), and such a copy is no copy.
TEST_P(UnreadableSectors, AStopDuringTheSectorReadsEndsTheCopy) {
    FailFileSectors(Range(g.ChunkSectors(), g.ChunkSectors()));
    testsupport::RecordingProgress progress;
    // The first chunk, the second, and 100 of the second's sectors.
    progress.StopAfter(102);
    const copyout::Outcome outcome = Copy("stopped", &progress);
    EXPECT_EQ(outcome.status, Status::kStopped);
    EXPECT_FALSE(fs::exists(root / "stopped"));
    EXPECT_EQ(ReadsOf(g.ChunkSectors() + 99), 2);
    EXPECT_EQ(ReadsOf(g.ChunkSectors() + 100), 1) << "no sector read after the stop";
    EXPECT_TRUE(copy.recovery.GetLastCopyReport().stopped);
}

// Counts the engine's bad-sector events while it lives, delivered by its message centre.
class BadSectorCount : public INotifyCenter {
public:
    static constexpr int kReceiverType = 77;
    BadSectorCount() {
        CMessageCenter* centre = CMessageCenter::Instance();
        centre->SetDeliveryInterval(std::chrono::milliseconds(1));
        centre->RegisterNotifyCenter(kReceiverType, this);
        centre->StartReceiveMessage();
    }
    ~BadSectorCount() override {
        CMessageCenter* centre = CMessageCenter::Instance();
        centre->StopReceiveMessage();
        centre->UnregisterNotifyCenter(kReceiverType);
        centre->SetDeliveryInterval(std::chrono::milliseconds(1000));
    }
    // Runs on the delivery thread with the queue's lock held: counts and tells, nothing more.
    bool Notify(_MSG_EVENT* event) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (event->type == EVENT_BAD_SECTOR) ++m_badSectors;
        if (event->type == kMarker) ++m_markers;
        m_delivered.notify_all();
        return true;
    }
    // The bad-sector events pushed so far, once all of them have been delivered: a marker pushed after
    // them arrives after them. -1 when the marker does not come.
    int Count() {
        std::unique_lock<std::mutex> hold(m_mutex);
        const int markers = m_markers;
        hold.unlock();
        CMessageCenter::Instance()->PushEvent(static_cast<EVENT_TYPE>(kMarker), 0, nullptr);
        hold.lock();
        const bool came = m_delivered.wait_for(hold, std::chrono::seconds(120), [&] { return m_markers > markers; });
        return came ? m_badSectors : -1;
    }

private:
    static constexpr int kMarker = 99;
    std::mutex m_mutex;
    std::condition_variable m_delivered;
    int m_badSectors = 0;
    int m_markers = 0;
};

// Through the kernel: a disk image served by FUSE whose chosen sectors fail with EIO, read as a volume
// (512-byte sectors) and as a volume through a loop device with 4096-byte sectors. Every readable byte
// comes out, exactly the failing sectors are zeros and counted, under both policies, and the volume
// reports one bad sector per failing sector, not one per failed read (counted on the loop device,
// where a whole chunk is 1,024 sectors: the centre delivers one event a millisecond).
class UnreadableSectorsOnADisk : public ::testing::Test {
protected:
    void SetUp() override {
        bytes = DeviceBytes();
        disk = std::make_unique<testsupport::FailingFuseDisk>(dir.path(), bytes);
        if (disk->empty()) GTEST_SKIP() << "no FUSE here: " << disk->Reason();
        fs::create_directory(root);
        rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(rootFd, 0);
    }
    void TearDown() override {
        if (rootFd >= 0) ::close(rootFd);
        disk.reset();
    }

    // Copies every case from device under the driver's policy, and one under the window's as well;
    // bad-sector events counted when events is given. A block device's cache (node) is emptied before
    // each copy, so that each reads the disk with its own failing sectors.
    void CopyEveryCase(IStorageDevice* device, const Geometry& g, const std::string& tag, BadSectorCount* events,
                       const std::string& node = "", const std::set<size_t>& only = {}) {
        Recovery copy(device, u32(g.sector));
        ASSERT_TRUE(copy.initialized);
        const std::vector<Case> cases = Cases(g);
        for (size_t i = 0; i < cases.size(); ++i) {
            if (!only.empty() && !only.count(i)) continue;
            for (const PartlyRead policy : {PartlyRead::kKeep, PartlyRead::kRemove}) {
                if (policy == PartlyRead::kRemove && i != kRemovedCase) continue;
                const Case& c = cases[i];
                SCOPED_TRACE(tag + ", " + c.what + (policy == PartlyRead::kKeep ? ", kept" : ", removed"));
                if (!node.empty()) DropCache(node);
                disk->FailRanges(g.ByteRanges(c.bad));
                const int eventsBefore = events ? events->Count() : 0;
                const std::string name = tag + std::to_string(i) + (policy == PartlyRead::kKeep ? "k" : "r");
                copyout::Writer writer(policy);
                const copyout::Outcome outcome =
                    writer.Copy(rootFd, std::vector<std::string>{name}, copy.node.get(), copy.recovery, nullptr);
                CheckCopy(g, bytes, c, policy, outcome, copy.recovery.GetLastCopyReport(), root / name);
                if (events) EXPECT_EQ(events->Count() - eventsBefore, int(c.bad.size())) << "bad-sector events";
            }
        }
        disk->FailRanges({});
    }

    // The run across a chunk's edge.
    static constexpr size_t kRemovedCase = 4;

    static void DropCache(const std::string& node) {
        const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << node;
        EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        ::close(fd);
    }

    testsupport::TempDir dir;
    std::vector<u8> bytes;
    std::unique_ptr<testsupport::FailingFuseDisk> disk;
    const fs::path root = dir / "root";
    int rootFd = -1;
};

TEST_F(UnreadableSectorsOnADisk, AVolumeOfAFailingImage) {
    std::unique_ptr<IStorageDevice> volume(CreateVolumeDevice(disk->Image().c_str()));
    ASSERT_TRUE(volume && volume->Open(nullptr));
    ASSERT_EQ(volume->GetSectorSize(), kSector);
    CopyEveryCase(volume.get(), Geometry{kSector}, "volume", nullptr);
    EXPECT_GT(disk->FailedReads(), 0u);
}

TEST_F(UnreadableSectorsOnADisk, ALoopDeviceWith4096ByteSectors) {
    testsupport::LoopDevice loop(disk->Image(), 4096, true);
    if (loop.empty()) GTEST_SKIP() << "no loop device here";
    std::unique_ptr<IStorageDevice> device(CreateVolumeDevice(loop.Device().c_str()));
    ASSERT_TRUE(device && device->Open(nullptr));
    ASSERT_EQ(device->GetSectorSize(), 4096u);
    BadSectorCount events;
    ASSERT_GE(events.Count(), 0);
    // Each read of the loop device passes its worker and the FUSE server: the sector in a chunk's middle,
    // the run across a chunk's edge and the whole chunk bad are enough to show the cache's blocks of
    // pages around a failing sector do not fail with it.
    CopyEveryCase(device.get(), Geometry{4096}, "loop", &events, loop.Device(), {2, 4, 5});
}

// A compressed NTFS file (written whole by its reader, unit by unit) whose stored data has a failing
// sector: only what lies in that sector is lost. In a unit stored as it stands, exactly the sector's
// bytes are zeros; in a compressed unit, the chunk of 4 KiB the sector lies in decodes wrong and the
// other chunks of the unit stay right; a failing sector past the unit's stored data loses nothing.
// Each is counted as unreadable, and the driver's policy keeps such a copy.
class NtfsCompressedNode : public SimpleFileNode {
public:
    explicit NtfsCompressedNode(i64 size) : SimpleFileNode(1, 0, "f", false, size) { m_compressed = 1; }
    IFileReader* CreateCompressFileReader(void*) override { return new CCompressFileReader; }
};

TEST(UnreadableSectorsCompressed, NtfsUnitsKeepTheSectorsThatRead) {
    testsupport::TempDir dir;
    const testsupport::CompressedNtfsFixture fx = testsupport::LoadCompressedNtfsFixture(dir.path());
    auto device = testsupport::MemoryDevice::FromFile(fx.image);
    testsupport::CallLog log;
    testsupport::FakeDeepSearcher searcher("ntfs", &log);
    auto* record = new CSearchedPartitionInfo(kSector);
    record->m_sectorsPerCluster = fx.clusterSize / kSector;
    record->m_totalSectors = device->GetTotalSectors();
    record->m_fileSystemType = FILE_SYSTEM_NTFS;
    searcher.AddPartition(record);
    CDataRecovery recovery;
    ASSERT_EQ(recovery.Initialize(&searcher, device.get()), 0u);
    // File f: a compressed unit stored in clusters 361-366 (its data ends 20,951 bytes in, its chunk 8
    // lies in bytes 10,519-11,827), then a unit stored as it stands in clusters 367-382.
    const testsupport::FixtureFile& f = fx.File("f");
    ASSERT_EQ(fx.clusterSize, 4096u);
    ASSERT_EQ(f.runs.front().lcn, 361);
    NtfsCompressedNode node(f.size);
    IDataRunList* runs = CreateDataRunList();
    for (const auto& r : f.runs) runs->AddDataRun(DataRun{r.lcn, u64(r.length)});
    node.SetDataRunList(runs);
    fs::create_directory(dir / "out");
    const int rootFd = ::open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd, 0);
    copyout::Writer writer(PartlyRead::kKeep);
    auto copy = [&](const std::string& name) {
        const copyout::Outcome outcome = writer.Copy(rootFd, std::vector<std::string>{name}, &node, recovery, nullptr);
        return std::make_pair(outcome, testsupport::ReadFile(dir / "out" / name));
    };
    const auto [whole, original] = copy("whole");
    ASSERT_EQ(whole.status, Status::kCopied);
    ASSERT_EQ(testsupport::Sha256Hex(original), f.sha256);

    struct Unit {
        const char* what;
        i64 sector;        // the device sector that fails
        size_t sameUntil;  // the copy equals the original but in [sameUntil, differsUntil)
        size_t differsUntil;
    };
    const Unit cases[] = {
        {"a unit stored as it stands", 370 * 8 + 2, 65536 + 3 * 4096 + 1024, 65536 + 3 * 4096 + 1536},
        {"a compressed unit", 361 * 8 + 21, 8 * 4096, 9 * 4096},
        {"past a compressed unit's data", 361 * 8 + 47, 0, 0},
    };
    for (const Unit& c : cases) {
        SCOPED_TRACE(c.what);
        device->SetFailHook([&c](i64 first, i64 count) { return first <= c.sector && c.sector < first + count; });
        const auto [outcome, written] = copy(std::string("case") + std::to_string(&c - cases));
        EXPECT_EQ(outcome.status, Status::kCopiedUnreadable) << copyout::Describe(outcome);
        EXPECT_EQ(outcome.unreadableBytes, u64(kSector));
        ASSERT_EQ(written.size(), original.size());
        EXPECT_TRUE(written.compare(0, c.sameUntil, original, 0, c.sameUntil) == 0);
        EXPECT_TRUE(written.compare(c.differsUntil, std::string::npos, original, c.differsUntil) == 0);
        if (c.sameUntil < c.differsUntil && c.differsUntil - c.sameUntil == kSector)
            EXPECT_EQ(written.substr(c.sameUntil, kSector), std::string(kSector, '\0'));
    }
    device->SetFailHook({});
    ::close(rootFd);
}

}  // namespace
}  // namespace unreadable_sectors_test
