// The folder builder on synthetic volumes: long names cut by the read boundary, the dot-entry rules,
// the revise switch, the PE probe, lost-folder names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/Common/ResultCode.h"
#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/FATLib/FATFileNode.h"
#include "engine/FATLib/FATFileProperties.h"
#include "engine/FATLib/FatTestSupport.h"
#include "engine/FATSearch/FATBuildChildren.h"
#include "engine/FATSearch/FATBuildWorker.h"
#include "engine/FATSearch/FATQuickSearcher.h"
#include "support/MemoryDevice.h"
#include "support/PutBytes.h"
#include "support/RecordingProgress.h"
#include "support/TempDir.h"

using testsupport::PutInto;

namespace {

// A FAT32 volume of 512-byte sectors and clusters: 32 reserved sectors, two tables of 256 sectors, then
// the data area. The root is cluster 2 and spans `rootClusters` contiguous clusters.
struct TinyFat32 {
    static constexpr u32 kSpf = 256;
    static constexpr u32 kClusters = 400;
    std::vector<u8> bytes;
    u32 rootClusters;

    explicit TinyFat32(u32 rootClusters_) : rootClusters(rootClusters_) {
        bytes.assign(u64{512} * (32 + 2 * kSpf + kClusters), 0);
        u8* b = bytes.data();
        b[0] = 0xEB;
        PutInto(bytes).Le16(11, 512);
        b[13] = 1;
        PutInto(bytes).Le16(14, 32);
        b[16] = 2;
        PutInto(bytes).Le32(32, static_cast<u32>(bytes.size() / 512)).Le32(36, kSpf).Le32(44, 2);
        std::memcpy(b + 82, "FAT32   ", 8);
        b[510] = 0x55;
        b[511] = 0xAA;
        SetNext(0, 0x0FFFFFF8);
        SetNext(1, 0x0FFFFFFF);
        for (u32 c = 2; c < 2 + rootClusters; ++c) SetNext(c, c + 1 < 2 + rootClusters ? c + 1 : 0x0FFFFFFF);
    }
    void SetNext(u32 cluster, u32 next) {
        for (u32 t = 0; t < 2; ++t) PutInto(bytes).Le32(u64{512} * (32 + t * kSpf) + cluster * 4, next);
    }
    u8* Cluster(u32 c) { return &bytes[u64{512} * (32 + 2 * kSpf + (c - 2))]; }
    // Entry k of the root (32 bytes each, across its clusters).
    u8* RootEntry(u32 k) { return Cluster(2) + u64{k} * 32; }
};

void FileEntry(u8* e, const char* name11, u32 cluster, u32 size, u8 attribute = 0x20) {
    std::memcpy(e, name11, 11);
    e[11] = attribute;
    PutInto(e, 32).Le16(20, static_cast<u16>(cluster >> 16)).Le16(26, static_cast<u16>(cluster)).Le32(28, size);
}

void LongEntry(u8* e, u8 ordinal, const std::u16string& units) {
    std::memset(e, 0, 32);
    e[0] = ordinal;
    e[11] = 0x0F;
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
        u16 u = 0xFFFF;
        if (i < static_cast<int>(units.size())) u = units[i];
        if (i == static_cast<int>(units.size())) u = 0;
        PutInto(e, 32).Le16(kOffsets[i], u);
    }
}

struct VolumeRun {
    testsupport::MemoryDevice device;
    fattest::RecordingTreeBuilder builder;
    testsupport::RecordingProgress progress;
    std::unique_ptr<IQuickFileSystemSearchController> searcher{CreateFATQuickSearcher()};
    explicit VolumeRun(std::vector<u8> bytes) : device(std::move(bytes), 512, STORAGE_DEVICE_VOLUME) {
        auto* record = new CCollectedVolumeDeviceInfoStruct{};
        record->fileSystemType = FILE_SYSTEM_FAT32;
        device.SetPrivateData(CreateVolumeDeviceData(record));
        searcher->SetDirecotryTreeBuilder(&builder);
    }
    u64 Go() { return searcher->QuickSearchFiles(&device, &progress); }
};

}  // namespace

// 130 root clusters are read as a run of 128 sectors and one of 2: a long name whose pieces end the first
// read and whose 8.3 entry starts the second is carried over and built whole.
TEST(FatBuildChildren, LongNameCutByTheReadBoundaryIsCarried) {
    TinyFat32 fat(130);
    const u32 boundary = 128 * 512 / 32;  // first entry of the second read
    for (u32 k = 0; k < boundary - 2; ++k) {
        char name[12];
        std::snprintf(name, sizeof(name), "F%04u   TXT", k);
        FileEntry(fat.RootEntry(k), name, 300, 10);
    }
    LongEntry(fat.RootEntry(boundary - 2), 0x42, u"across.txt");
    LongEntry(fat.RootEntry(boundary - 1), 0x01, u"a name right ");
    FileEntry(fat.RootEntry(boundary), "ANAMER~1TXT", 301, 20);
    VolumeRun run(fat.bytes);
    ASSERT_EQ(run.Go(), 0u);
    bool found = false;
    for (const auto& l : run.builder.List()) found = found || l.path == "a name right across.txt";
    EXPECT_TRUE(found);
    EXPECT_EQ(run.builder.m_nodes.size(), boundary - 1);
}

TEST(FatBuildChildren, DotEntryRules) {
    // A FAT32 root that starts with "." is refused.
    TinyFat32 dotted(1);
    FileEntry(dotted.RootEntry(0), ".          ", 2, 0, 0x10);
    FileEntry(dotted.RootEntry(1), "..         ", 0, 0, 0x10);
    VolumeRun refused(dotted.bytes);
    EXPECT_EQ(refused.Go(), result::Make(result::kModuleFATSearch, 0x008e, 1));

    // A sub-folder without "." and ".." gives no children; one with them does.
    TinyFat32 fat(1);
    FileEntry(fat.RootEntry(0), "GOOD       ", 10, 0, 0x10);
    FileEntry(fat.RootEntry(1), "BAD        ", 11, 0, 0x10);
    fat.SetNext(10, 0x0FFFFFFF);
    fat.SetNext(11, 0x0FFFFFFF);
    FileEntry(fat.Cluster(10), ".          ", 10, 0, 0x10);
    FileEntry(fat.Cluster(10) + 32, "..         ", 0, 0, 0x10);
    FileEntry(fat.Cluster(10) + 64, "INGOOD  TXT", 300, 5);
    FileEntry(fat.Cluster(11), "INBAD   TXT", 301, 5);
    VolumeRun run(fat.bytes);
    ASSERT_EQ(run.Go(), 0u);
    std::set<std::string> paths;
    for (const auto& l : run.builder.List()) paths.insert(l.path);
    EXPECT_EQ(paths, (std::set<std::string>{"GOOD", "BAD", "GOOD/INGOOD.TXT"}));
}

TEST(FatBuildChildren, ReviseSwitchTable) {
    struct Case {
        const char* text;
        bool on;
    } cases[] = {
        {"[UserExperience]\nbRevise=0\n", false},
        {"[UserExperience]\r\nbRevise=0\r\n", false},
        {"[UserExperience]\nbRevise=00\n", true},
        {"[UserExperience]\nbRevise=false\n", true},
        {"[UserExperience]\nbRevise=\n", true},
        {"[Other]\nbRevise=0\n", true},
        {"bRevise=0\n", true},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        testsupport::WriteFile(dir / "UIConfig.ini", c.text);
        EXPECT_EQ(fat::ReadReviseSwitch((dir / "UIConfig.ini").string()), c.on) << c.text;
    }
    EXPECT_TRUE(fat::ReadReviseSwitch((dir / "missing.ini").string()));
}

TEST(FatBuildChildren, WindowsExecutableProbeStaysInsideTheSector) {
    std::vector<u8> sector(513 + 64, 0);
    sector[0] = 'M';
    sector[1] = 'Z';
    PutInto(sector).Le32(60, 0xFFFFFFFE);  // would wrap a 32-bit sum
    EXPECT_FALSE(CFATBuildChildren::bWindowsPEFiles(sector.data(), 513));
    PutInto(sector).Le32(60, 0x80);
    sector[0x80] = 'P';
    sector[0x81] = 'E';
    EXPECT_TRUE(CFATBuildChildren::bWindowsPEFiles(sector.data(), 513));
    PutInto(sector).Le32(60, 511);  // "PE" would end past the sector
    EXPECT_FALSE(CFATBuildChildren::bWindowsPEFiles(sector.data(), 513));
}

TEST(FatBuildWorker, LostFoldersAreNamedInOrder) {
    FATWorkerGeometry geometry;
    geometry.sectorsPerCluster = 4;
    geometry.dataStart = 100;
    CFATBuildWorker worker(nullptr, nullptr, nullptr, nullptr, geometry, nullptr);
    std::unique_ptr<CFATFileNode> a(worker.CreateTempFileNode(7, 3));
    std::unique_ptr<CFATFileNode> b(worker.CreateTempFileNode(9, 3));
    EXPECT_STREQ(a->GetFileName(), "DIR0");
    EXPECT_STREQ(b->GetFileName(), "DIR1");
    // Lost, not deleted: a folder found without a parent leaves its files as their entries say.
    EXPECT_EQ(a->GetFileProperties()->m_state, fat::kLostFolderState);
    EXPECT_FALSE(a->IsDeleted());
    EXPECT_TRUE(a->IsDirectory());
    EXPECT_EQ(a->GetCurrentNodeID(), 7);
    EXPECT_EQ(a->GetMetadataStartPosition(), 104);
    EXPECT_EQ(worker.ConvertSectorToClusterNum(108), 4u);
    EXPECT_TRUE(worker.IsFirsectorInCluster(108));
    EXPECT_FALSE(worker.IsFirsectorInCluster(109));
}

// The first-cluster revision probes the cluster each deleted FAT32 file names. Cross-linked entries (many
// naming one cluster) probe it once, and files placed near each other are probed from one larger read:
// the reads a scan makes do not grow with the number of deleted entries, and every file keeps the cluster
// its entry names.
TEST(FatBuildChildren, DeletedEntriesProbeTheirClustersWithoutAReadEach) {
    struct Case {
        const char* what;
        bool crossLinked;  // all entries name cluster 300, else entry k names cluster 300 + k
    };
    for (const Case& c : {Case{"cross-linked", true}, Case{"side by side", false}}) {
        SCOPED_TRACE(c.what);
        std::map<u32, int> reads;
        for (const u32 entries : {10u, 60u}) {
            TinyFat32 fat(8);  // room for 128 entries
            for (u32 k = 0; k < entries; ++k) {
                char name[12];
                std::snprintf(name, sizeof(name), "\xE5%04u   TXT", k % 10000);
                FileEntry(fat.RootEntry(k), name, c.crossLinked ? 300 : 300 + k, 10);
            }
            VolumeRun run(fat.bytes);
            ASSERT_EQ(run.Go(), 0u);
            ASSERT_EQ(run.builder.m_nodes.size(), entries);
            for (const auto& l : run.builder.List()) {
                EXPECT_TRUE(l.deleted) << l.path;
                const u32 k = static_cast<u32>(std::stoul(l.path.substr(1, 4)));
                EXPECT_EQ(l.node->GetCurrentNodeID(), c.crossLinked ? 300 : 300 + k) << l.path;
            }
            reads[entries] = run.device.ReadCount();
        }
        EXPECT_EQ(reads[60], reads[10]);
    }
}

namespace {

// Records the read-ahead thread's hints and the search's reads. The read of one chosen range waits
// (5 s at most) for the hint of another, so the thread's hints of the folders queued after it are
// all given, whatever the thread's pace.
class HintRecordingDevice : public testsupport::MemoryDevice {
public:
    using Range = std::pair<i64, i64>;
    HintRecordingDevice(std::vector<u8> bytes, Range holdRead, Range untilHint)
        : MemoryDevice(std::move(bytes), 512, STORAGE_DEVICE_VOLUME), m_holdRead(holdRead), m_untilHint(untilHint) {}
    int ReadSector(void* buffer, i64 first, i64 count) override {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_reads.emplace_back(first, count);
            if (Range{first, count} == m_holdRead) {
                m_hinted.wait_for(lock, std::chrono::seconds(5), [&] {
                    return std::find(m_hints.begin(), m_hints.end(), m_untilHint) != m_hints.end();
                });
            }
        }
        return MemoryDevice::ReadSector(buffer, first, count);
    }
    bool TakesReadAheadHints() override { return true; }
    void ReadAhead(i64 first, i64 count) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hints.emplace_back(first, count);
        m_hinted.notify_all();
    }
    std::vector<Range> Hints() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_hints;
    }
    std::vector<Range> Reads() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reads;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_hinted;
    std::vector<Range> m_hints, m_reads;
    Range m_holdRead, m_untilHint;
};

void FolderStart(TinyFat32& fat, u32 cluster, u32 parent) {
    FileEntry(fat.Cluster(cluster), ".          ", cluster, 0, 0x10);
    FileEntry(fat.Cluster(cluster) + 32, "..         ", parent, 0, 0x10);
}

}  // namespace

// The quick build hints each folder's chain to the device, run by run, as it will read them: a split
// chain as two runs, a chain that runs off the device's end not at all; every hint is a read the
// search then makes, in the same order.
TEST(FatBuildWorker, QuickBuildHintsTheFolderRunsItWillRead) {
    TinyFat32 fat(1);
    const auto sector = [](u32 cluster) { return i64{32 + 2 * TinyFat32::kSpf} + (cluster - 2); };
    FileEntry(fat.RootEntry(0), "A          ", 10, 0, 0x10);
    FileEntry(fat.RootEntry(1), "B          ", 20, 0, 0x10);
    FileEntry(fat.RootEntry(2), "C          ", 40, 0, 0x10);
    FileEntry(fat.RootEntry(3), "D          ", 397, 0, 0x10);
    FolderStart(fat, 10, 0);
    fat.SetNext(10, 0x0FFFFFFF);
    FolderStart(fat, 20, 0);
    for (const auto& [from, to] : std::vector<std::pair<u32, u32>>{{20, 21}, {21, 30}, {30, 31}, {31, 32}})
        fat.SetNext(from, to);
    fat.SetNext(32, 0x0FFFFFFF);
    FolderStart(fat, 40, 0);
    fat.SetNext(40, 41);
    fat.SetNext(41, 0x0FFFFFFF);
    FolderStart(fat, 397, 0);
    for (u32 c = 397; c < 400; ++c) fat.SetNext(c, c + 1);
    fat.SetNext(400, 0x0FFFFFFF);
    fat.bytes.resize(fat.bytes.size() - 2 * 512);  // the device ends after cluster 399
    FileEntry(fat.Cluster(20) + 64, "INB     TXT", 50, 10);
    FileEntry(fat.Cluster(30), "INB2    TXT", 51, 10);

    const HintRecordingDevice::Range a{sector(10), 1}, b1{sector(20), 2}, b2{sector(30), 3}, c{sector(40), 2};
    HintRecordingDevice device(fat.bytes, a, c);
    auto* record = new CCollectedVolumeDeviceInfoStruct{};
    record->fileSystemType = FILE_SYSTEM_FAT32;
    device.SetPrivateData(CreateVolumeDeviceData(record));
    fattest::RecordingTreeBuilder builder;
    testsupport::RecordingProgress progress;
    std::unique_ptr<IQuickFileSystemSearchController> searcher{CreateFATQuickSearcher()};
    searcher->SetDirecotryTreeBuilder(&builder);
    ASSERT_EQ(searcher->QuickSearchFiles(&device, &progress), 0u);
    std::set<std::string> paths;
    for (const auto& l : builder.List()) paths.insert(l.path);
    EXPECT_TRUE(paths.count("B/INB.TXT") && paths.count("B/INB2.TXT"));

    std::vector<HintRecordingDevice::Range> hints = device.Hints();
    const auto reads = device.Reads();
    auto at = reads.begin();
    for (const auto& hint : hints) {
        at = std::find(at, reads.end(), hint);
        ASSERT_NE(at, reads.end()) << hint.first << "+" << hint.second << " hinted, never read after";
        ++at;
    }
    // A is read as soon as it is reached: its hint may or may not have come first.
    std::erase(hints, a);
    EXPECT_EQ(hints, (std::vector<HintRecordingDevice::Range>{b1, b2, c}));
}

// The clusters of the folders read, kept as runs, answer as a set of single clusters would: runs apart,
// touching, overlapping, inside, covering several, at the ends of the cluster numbers, in any order.
TEST(FatClusterRuns, AnswersAsASetOfClusters) {
    const std::vector<std::vector<std::pair<u32, u32>>> scripts = {
        {{10, 5}, {30, 1}, {20, 3}},
        {{10, 5}, {15, 5}, {5, 5}},                  // touching on both sides: one run
        {{10, 10}, {12, 3}, {8, 4}, {18, 6}},        // inside, overlapping the start and the end
        {{40, 2}, {50, 2}, {60, 2}, {35, 40}},       // one run covering three
        {{0, 1}, {2, 0}, {0xFFFFFFF0u, 15}, {1, 1}},  // empty run, top of the numbers
    };
    for (size_t s = 0; s < scripts.size(); ++s) {
        FATClusterRuns runs;
        std::set<u32> model;
        for (const auto& [first, count] : scripts[s]) {
            runs.Insert(first, count);
            for (u32 i = 0; i < count; ++i) model.insert(first + i);
        }
        for (u32 c = 0; c < 100; ++c) EXPECT_EQ(runs.Contains(c), model.count(c) != 0) << "script " << s << " cluster " << c;
        for (u32 c = 0xFFFFFFE0u; c != 0; ++c)
            EXPECT_EQ(runs.Contains(c), model.count(c) != 0) << "script " << s << " cluster " << c;
    }
    FATClusterRuns merged;
    for (const auto& [first, count] : scripts[3]) merged.Insert(first, count);
    EXPECT_EQ(merged.RunCount(), 1u);
}
