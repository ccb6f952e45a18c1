/*
 * Tests the recovery controllers against fake searchers installed in the global searcher factory
 * table. Each fake logs its calls to one shared CallLog reached through g_ctx, so a test can check
 * which searchers were created, which blocks each analysed and in what order. The fixture swaps
 * the fakes in before each test and restores the saved table after. It also builds a disk image
 * whose words carry their own offsets, so bytes read through the cache can be matched to the file.
 * Deep-scan tests drive CCompleteRecoveryController over image files block by block, and
 * quick-scan tests route volume devices through CDeletedRecoveryController by their recorded file
 * system. Hooks on the chunk reader, the tree builder's clock and the file-system flush let tests
 * cut the source mid-scan, advance time and hold a flush open.
 */
#include "engine/RecoveryController/CompleteRecoveryController.h"

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Common/IRecoveryFilter.h"
#include "engine/Common/RestoreScanSinkInterface.h"
#include "engine/DataRecovery/DataRecovery.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/DirectoryTreeBuilder/DirectoryTreeBuilder.h"
#include "engine/RecoveryController/DeletedRecoveryController.h"
#include "engine/RecoveryController/RecoveryControllerCodes.h"
#include "engine/RecoveryController/SearcherFactories.h"
#include "engine/RecoveryController/SourceFlush.h"
#include "engine/StorageDevice/KXReadAsyncData.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"
#include "engine/StorageDevice/StorageDeviceWithCache.h"
#include "engine/Utility/DataRunList.h"
#include "engine/VolumeAnalyze/FileSystemType.h"
#include "support/FakeSearchers.h"
#include "support/LoopDevice.h"
#include "support/MemoryDevice.h"
#include "support/RecordingProgress.h"
#include "support/RecordingTree.h"
#include "support/SimpleFileNode.h"
#include "support/TempDir.h"

namespace {

using testsupport::CallLog;
using testsupport::FakeDeepSearcher;
using testsupport::FakeQuickSearcher;
using testsupport::MemoryDevice;

// What the fake factories hand out; the controller owns and deletes what it receives.
struct Context {
    // Every fake appends "name:call" lines here; tests compare the lines for one call against
    // lists built by Expected().
    CallLog log;
    std::vector<std::string> deepMissing;  // names whose factory returns null
    // Result every fake quick searcher returns from its search, as read when the searcher is
    // created; 0 unless a test sets it first.
    u64 quickCode = 0;
    // Filled only by the raw fake, one entry per analysed block in the same order, so index i of
    // this vector and of rawBlockStarts describe the same block (starts are in sectors).
    std::vector<std::vector<u8>> blocksSeenByRaw;
    std::vector<i64> rawBlockStarts;
    // Set by the FAT factory to the last FAT fake it made; the controller owns that fake, so the
    // pointer is usable only while that controller lives.
    FakeDeepSearcher* fat = nullptr;
    std::function<void()> onQuickSearch;  // what every fake quick searcher does when it searches
    std::function<void(i64 first, IDirecotryTreeBuilder*)> onFatBlock;  // what the fake FAT searcher finds
};
// The factories take no arguments, so they reach the running test's state only through this
// global; SetUp sets it and TearDown clears it.
Context* g_ctx = nullptr;

// True when a test asked that this name's deep factory yield null, which models an absent
// searcher; names are compared by content.
bool Missing(const std::string& name) {
    for (const std::string& m : g_ctx->deepMissing)
        if (m == name) return true;
    return false;
}

// One deep factory per searcher name: the name is a template argument, so each deep slot gets its
// own argumentless function. Each searcher it creates logs "name:create", and the raw and FAT
// fakes get extra block hooks.
template <const char* Name>
ICompleteFileSystemSearchController* MakeDeep() {
    if (Missing(Name)) return nullptr;
    auto* searcher = new FakeDeepSearcher(Name, &g_ctx->log);
    g_ctx->log.Add(std::string(Name) + ":create");
    // Compared as strings, so the branch does not depend on which array the template argument
    // points at.
    if (std::string(Name) == "raw") {
        searcher->onBlock = [](i64 first, i64, const std::vector<u8>& bytes) {
            g_ctx->rawBlockStarts.push_back(first);
            g_ctx->blocksSeenByRaw.push_back(bytes);
        };
    }
    if (std::string(Name) == "fat") {
        g_ctx->fat = searcher;
        // Captures the searcher so that the test receives the builder this searcher holds.
        // onFatBlock is read anew at each block, so a test may set it before the scan starts
        // without touching the factory.
        searcher->onBlock = [searcher](i64 first, i64, const std::vector<u8>&) {
            if (g_ctx->onFatBlock) g_ctx->onFatBlock(first, searcher->builder);
        };
    }
    return searcher;
}

// Quick factory: the searcher returns ctx.quickCode and, at the moment it searches, runs
// onQuickSearch if a test set one.
template <const char* Name>
IQuickFileSystemSearchController* MakeQuick() {
    auto* searcher = new FakeQuickSearcher(Name, &g_ctx->log, g_ctx->quickCode);
    searcher->onSearch = [](IDirecotryTreeBuilder*) {
        if (g_ctx->onQuickSearch) g_ctx->onQuickSearch();
    };
    return searcher;
}

// The names double as log prefixes and as template arguments; a template argument needs an object
// with static storage, hence named arrays rather than string literals.
constexpr char kHfs[] = "hfs+", kExfat[] = "exfat", kFat[] = "fat", kRaw[] = "raw", kNtfs[] = "ntfs", kApfs[] = "apfs";
constexpr char kFatQ[] = "fat-quick", kExfatQ[] = "exfat-quick", kNtfsQ[] = "ntfs-quick", kHfsQ[] = "hfs+-quick";

class ControllerTest : public ::testing::Test {
protected:
    // g_ctx is set first because the factories read it. The saved table is restored in TearDown.
    // The fresh table gets fakes in the six deep slots and in the FAT, exFAT, NTFS and HFS+ quick
    // slots, while the APFS quick slot keeps the real factory.
    void SetUp() override {
        g_ctx = &ctx;
        saved = Searchers();
        SearcherFactories fakes;
        fakes.Quick(SEARCHER_FAT) = MakeQuick<kFatQ>;
        fakes.Quick(SEARCHER_EXFAT) = MakeQuick<kExfatQ>;
        fakes.Quick(SEARCHER_NTFS) = MakeQuick<kNtfsQ>;
        fakes.Quick(SEARCHER_HFSPLUS) = MakeQuick<kHfsQ>;
        fakes.Quick(SEARCHER_APFS) = CreateAPFSQuickSearcher;
        fakes.Deep(SEARCHER_HFSPLUS) = MakeDeep<kHfs>;
        fakes.Deep(SEARCHER_EXFAT) = MakeDeep<kExfat>;
        fakes.Deep(SEARCHER_FAT) = MakeDeep<kFat>;
        fakes.Deep(SEARCHER_RAW) = MakeDeep<kRaw>;
        fakes.Deep(SEARCHER_NTFS) = MakeDeep<kNtfs>;
        fakes.Deep(SEARCHER_APFS) = MakeDeep<kApfs>;
        Searchers() = fakes;
        // FILTER_ALL lets every file type through; each test hands this filter to Initialize,
        // which refuses a null one (see AbsentSearchersAndArgumentRefusals).
        filter = CreateFilter();
        filter->SetFilterTypes(FILTER_ALL);
    }
    void TearDown() override {
        // Restoring the whole table also undoes slots that a test rewrites directly, as the
        // mounted-volume test does, so no fake leaks into later tests.
        Searchers() = saved;
        g_ctx = nullptr;
    }

    // A 20,000-sector image of 512-byte sectors with bytes that tell their offsets apart.
    std::unique_ptr<IStorageDevice> Image(i64 sectors = 20000) {
        std::string bytes(size_t(sectors) * 512, '\0');
        // Stamps each 4-byte word with its own byte offset, so for images below 4 GiB bytes read
        // from the wrong sector never match imageBytes at the expected offset.
        for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], &i, 4);
        // Kept so tests can compare what the searchers read against the file's exact bytes.
        imageBytes = bytes;
        testsupport::WriteFile(dir / "disk.img", bytes);
        std::unique_ptr<IStorageDevice> device(CreateDiskDevice((dir / "disk.img").c_str()));
        // EXPECT rather than ASSERT because this function returns a value; a failed open still
        // returns the device, and later checks fail instead.
        EXPECT_TRUE(device && device->Open((dir / "disk.img").c_str()));
        return device;
    }

    Context ctx;
    SearcherFactories saved;
    IRecoveryFilter* filter = nullptr;
    testsupport::RecordingTree tree;
    testsupport::TempDir dir;
    std::string imageBytes;
};

// Log lines for one call made by each named searcher in the given order: {"fat", "raw"} with
// "create" gives "fat:create", "raw:create".
std::vector<std::string> Expected(std::initializer_list<const char*> names, const std::string& call) {
    std::vector<std::string> out;
    for (const char* n : names) out.push_back(std::string(n) + ":" + call);
    return out;
}

TEST_F(ControllerTest, DeepPassBlocksOrderAndProgress) {
    auto device = Image();
    testsupport::RecordingProgress progress;
    IRecoveryController* controller = CreateRecoveryController(RECOVERY_CONTROLLER_COMPLETE);
    ASSERT_EQ(controller->thisType(), RECOVERY_CONTROLLER_COMPLETE);
    ASSERT_EQ(controller->Initialize(filter), 1);
    // The whole deep pass runs inside StartDataRecovery; 0 means it ended normally, so every log
    // checked below is already complete.
    ASSERT_EQ(controller->StartDataRecovery(device.get(), &progress, &tree), 0u);

    // The deep searchers in the order the controller is expected to create them and to feed each
    // block to them.
    const auto all = {kHfs, kExfat, kFat, kRaw, kNtfs, kApfs};
    EXPECT_EQ(ctx.log.Calls("create"), Expected(all, "create"));
    std::vector<std::string> blocks;
    // 20,000 sectors in blocks of 8192 give starts 0, 8192 and 16384, and the last block holds
    // 20000 - 16384 = 3616 sectors. Every searcher receives a block before the next block starts.
    for (const char* block : {"AnalyzeBlock(0,8192)", "AnalyzeBlock(8192,8192)", "AnalyzeBlock(16384,3616)"}) {
        for (const std::string& line : Expected(all, block)) blocks.push_back(line);
    }
    EXPECT_EQ(ctx.log.Calls("AnalyzeBlock"), blocks);
    EXPECT_EQ(ctx.log.Calls("SetBlockSize"), Expected(all, "SetBlockSize(8192)"));
    EXPECT_EQ(ctx.log.Calls("PreparetoSearch"), Expected(all, "PreparetoSearch"));
    EXPECT_EQ(ctx.log.Calls("EndSearch"), Expected(all, "EndSearch(1)"));
    EXPECT_EQ(ctx.log.Calls("SetFileSectorMap"), (std::vector<std::string>{"fat:SetFileSectorMap", "raw:SetFileSectorMap"}));
    EXPECT_EQ(ctx.log.Calls("SetIProgressSink"), (std::vector<std::string>{"hfs+:SetIProgressSink", "raw:SetIProgressSink"}));
    EXPECT_TRUE(ctx.log.Calls("SetActivePartition").empty()) << "a disk, not an HFS+ volume";

    // Each block's bytes, read through the cache, are the image's.
    ASSERT_EQ(ctx.blocksSeenByRaw.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<u8>& seen = ctx.blocksSeenByRaw[i];
        ASSERT_FALSE(seen.empty());
        // rawBlockStarts holds sectors, so ×512 gives the byte offset; seen.size() limits the
        // comparison to the block's own length.
        EXPECT_EQ(std::memcmp(seen.data(), imageBytes.data() + ctx.rawBlockStarts[i] * 512, seen.size()), 0);
    }

    // Expected records, in order: one running record, the first-block record carrying the total,
    // one running record after each of the three blocks, and the finished record.
    const std::vector<_PROGRESS_INFO> records = progress.Records();
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].status, u32(PROGRESS_RUNNING));
    EXPECT_EQ(records[1].status, u32(PROGRESS_FIRST_BLOCK));
    EXPECT_EQ(records[1].total, 4u);
    std::vector<u64> positions;
    for (size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(records[i].status, u32(PROGRESS_RUNNING));
        positions.push_back(records[i].current);
    }
    EXPECT_EQ(positions, (std::vector<u64>{0, 1, 2}));  // 0.8, 1.6, 2.4 cut to integers
    EXPECT_EQ(records[5].status, u32(PROGRESS_FINISHED));
    controller->Release();
    // Release frees the controller and, with it, all six fake searchers, each of which logs
    // "delete".
    EXPECT_EQ(ctx.log.Calls("delete").size(), 6u);
}

// Says stop once the pass has reported two blocks done. Counted in blocks, not in calls of Continued():
// the source's flush before the pass asks it too, as often as the flush takes 50 ms (on a loaded machine,
// more than once).
class StopAfterTwoBlocks : public testsupport::RecordingProgress {
public:
    // Records this call first, then counts the running records that come after the first-block
    // record. Running records made before it, such as those made while the source's flush is
    // awaited, do not count.
    int Continued() override {
        testsupport::RecordingProgress::Continued();
        int blocks = 0;
        bool passBegun = false;
        for (const _PROGRESS_INFO& record : Records()) {
            if (record.status == PROGRESS_FIRST_BLOCK) passBegun = true;
            else if (passBegun && record.status == PROGRESS_RUNNING) ++blocks;
        }
        // Once two block records exist, it answers 0, so the check before block 2 stops the pass:
        // 2 blocks × 6 searchers = 12 AnalyzeBlock calls.
        return blocks < 2 ? 1 : 0;
    }
};

TEST_F(ControllerTest, StopMidPassSkipsTheRestAndTheRawEnd) {
    auto device = Image();
    StopAfterTwoBlocks progress;  // blocks 0 and 1 go on, block 2 is never read
    CCompleteRecoveryController controller;
    controller.Initialize(filter);
    ASSERT_EQ(controller.StartDataRecovery(device.get(), &progress, &tree), 0u);
    EXPECT_EQ(ctx.log.Calls("AnalyzeBlock").size(), 12u);
    // raw is missing from the EndSearch calls: a stopped pass skips the raw searcher's end, while
    // the other five still end with 1.
    EXPECT_EQ(ctx.log.Calls("EndSearch"), Expected({kHfs, kExfat, kFat, kNtfs, kApfs}, "EndSearch(1)"));
    EXPECT_EQ(progress.Last().status, u32(PROGRESS_FINISHED));
}

// Files found in the first block of a large image and nothing after: they reach the windows a few blocks
// later, once the builder's build time has passed, not only when the scan ends.
TEST_F(ControllerTest, FilesFoundEarlyArePublishedDuringThePassThatFindsNothingMore) {
    i64 now = 0;
    // The first function becomes the builder's clock and reads now; the second, which takes an
    // int, is a no-op, so the test never really waits.
    CDirectoryTreeBuilder::SetDefaultClock([&now] { return now; }, [](int) {});
    // Puts the real clock back when the test ends, even after a failed ASSERT returns early.
    struct RealClockAgain {
        ~RealClockAgain() { CDirectoryTreeBuilder::SetDefaultClock(nullptr, nullptr); }
    } realClockAgain;
    std::vector<size_t> publishedAtBlock;
    ctx.onFatBlock = [&](i64 first, IDirecotryTreeBuilder* builder) {
        // Recorded before this block's files are added, so entry i is the number of nodes the tree
        // had published when block i began.
        publishedAtBlock.push_back(tree.PublishedCount());
        if (first == 0) {
            builder->AddSearcherInfo(SEARCHER_FAT, 2);
            // Two nodes, a folder and a deleted 100-byte file, hence a published count of 2 once
            // the builder publishes them.
            builder->AddNode(new testsupport::SimpleFileNode(10, 2, "DCIM", true), SEARCHER_FAT);
            builder->AddNode(&(new testsupport::SimpleFileNode(11, 10, "a.jpg", false, 100))->Deleted(), SEARCHER_FAT);
        }
        now += 1;  // a second per block
    };
    // 8 × 8192 sectors make exactly eight full blocks, so onFatBlock runs eight times and
    // publishedAtBlock gets eight entries.
    auto device = Image(8 * 8192);
    testsupport::RecordingProgress progress;
    CCompleteRecoveryController controller;
    controller.Initialize(filter);
    ASSERT_EQ(controller.StartDataRecovery(device.get(), &progress, &tree), 0u);
    // Found at second 0; published after the block that brought the clock to 3 s.
    EXPECT_EQ(publishedAtBlock, (std::vector<size_t>{0, 0, 0, 2, 2, 2, 2, 2}));
}

// The image is cut to 12,000 sectors when the scan first reads past 16,384 (block 2, read ahead at the
// start): blocks 0 and 1 (read before, and the one the cut lies in) are analysed, the pass ends there,
// every searcher still builds what it found, and the scan ends with the changed-size code, in its
// finished record too.
TEST_F(ControllerTest, ASourceCutDuringTheDeepScanEndsThePassAtTheCutAndSaysSo) {
    auto device = Image(30000);
    const std::filesystem::path path = dir / "disk.img";
    std::atomic<bool> cut{false};
    // Runs for every chunk read. The first read at or past sector 16384 shrinks the file to 12,000
    // sectors before it reads, and exchange lets only one call truncate.
    kxread::SetChunkReader([&](int f, void* b, size_t n, std::int64_t off) -> ssize_t {
        if (off >= 16384 * 512 && !cut.exchange(true)) std::filesystem::resize_file(path, 12000 * 512);
        return platform::disks::ReadOnce(f, b, n, off);
    });
    testsupport::RecordingProgress progress;
    CCompleteRecoveryController controller;
    controller.Initialize(filter);
    const u64 code = controller.StartDataRecovery(device.get(), &progress, &tree);
    // Removes the hook so that later tests read through the plain reader again.
    kxread::SetChunkReader({});
    EXPECT_EQ(code, controllercode::kSourceChangedSize);
    EXPECT_TRUE(cut);
    std::vector<std::string> blocks;
    for (const char* block : {"AnalyzeBlock(0,8192)", "AnalyzeBlock(8192,8192)"})
        for (const std::string& line : Expected({kHfs, kExfat, kFat, kRaw, kNtfs, kApfs}, block)) blocks.push_back(line);
    EXPECT_EQ(ctx.log.Calls("AnalyzeBlock"), blocks);
    EXPECT_EQ(ctx.log.Calls("EndSearch"), Expected({kHfs, kExfat, kFat, kRaw, kNtfs, kApfs}, "EndSearch(1)"));
    // Block 1's bytes up to the cut are the image's.
    ASSERT_EQ(ctx.blocksSeenByRaw.size(), 2u);
    // Only the 12000 - 8192 = 3808 sectors before the cut are compared, because past the cut the
    // file no longer holds the image's bytes.
    EXPECT_EQ(std::memcmp(ctx.blocksSeenByRaw[1].data(), imageBytes.data() + 8192 * 512, (12000 - 8192) * 512), 0);
    EXPECT_EQ(progress.Last().status, u32(PROGRESS_FINISHED));
    EXPECT_EQ(u64(progress.Last().errorCode), controllercode::kSourceChangedSize);
}

// A quick scan whose searcher met the source's new end: whatever the searcher answered, the scan ends
// with the changed-size code.
TEST_F(ControllerTest, ASourceCutDuringTheQuickScanSaysSo) {
    // Writes a 100-sector image; the disk device it returns is discarded, and a volume device is
    // opened over the same file instead.
    Image(100);
    std::unique_ptr<IStorageDevice> volume(CreateVolumeDevice((dir / "disk.img").c_str()));
    ASSERT_TRUE(volume->Open(nullptr));
    auto* record = new CCollectedVolumeDeviceInfoStruct{};
    record->fileSystemType = FILE_SYSTEM_NTFS;
    volume->SetPrivateData(CreateVolumeDeviceData(record));
    // Shrinks the file after the volume device is opened; sector 60 then lies past the new end,
    // and the searcher's read of it returns 0.
    std::filesystem::resize_file(dir / "disk.img", 50 * 512);
    ctx.onQuickSearch = [&] {
        u8 buffer[512];
        EXPECT_EQ(volume->ReadSector(buffer, 60, 1), 0);
    };
    testsupport::RecordingProgress progress;
    CDeletedRecoveryController controller;
    controller.Initialize(filter);
    EXPECT_EQ(controller.StartDataRecovery(volume.get(), &progress, &tree), controllercode::kSourceChangedSize);
    EXPECT_EQ(ctx.log.Calls("QuickSearchFiles"), (std::vector<std::string>{"ntfs-quick:QuickSearchFiles"}));
}

TEST_F(ControllerTest, PauseWaitsInTheProgressSink) {
    auto device = Image(9000);
    testsupport::RecordingProgress progress;
    // The 60 ms pause inside the progress sink is what the elapsed-time check measures;
    // SetShouldBuild(0) shows up as EndSearch(0) in every searcher.
    progress.PauseFor(std::chrono::milliseconds(60));
    progress.SetShouldBuild(0);
    CCompleteRecoveryController controller;
    controller.Initialize(filter);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(controller.StartDataRecovery(device.get(), &progress, &tree), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(ctx.log.Calls("AnalyzeBlock").size(), 12u) << "two blocks, every searcher, after the pause";
    EXPECT_EQ(ctx.log.Calls("EndSearch"), Expected({kHfs, kExfat, kFat, kRaw, kNtfs, kApfs}, "EndSearch(0)"));
}

TEST_F(ControllerTest, AbsentSearchersAndArgumentRefusals) {
    auto device = Image(100);
    testsupport::RecordingProgress progress;
    // With three deep factories returning null, the pass runs with the other three; 100 sectors
    // fit in one block, hence AnalyzeBlock(0,100).
    ctx.deepMissing = {kHfs, kRaw, kApfs};
    {
        CCompleteRecoveryController controller;
        controller.Initialize(filter);
        ASSERT_EQ(controller.StartDataRecovery(device.get(), &progress, &tree), 0u);
        EXPECT_EQ(ctx.log.Calls("AnalyzeBlock"), Expected({kExfat, kFat, kNtfs}, "AnalyzeBlock(0,100)"));
    }
    ctx.deepMissing = {kHfs, kExfat, kFat, kRaw, kNtfs, kApfs};
    CCompleteRecoveryController none;
    none.Initialize(filter);
    EXPECT_EQ(none.StartDataRecovery(device.get(), &progress, &tree), controllercode::kDeepNoSearcher);
    EXPECT_EQ(none.StartDataRecovery(nullptr, &progress, &tree), controllercode::kDeepBadArguments);
    // SearchData works on the cache that StartDataRecovery sets up; this controller never got one,
    // so it refuses.
    EXPECT_EQ(none.SearchData(0, 10, &progress), controllercode::kPassBadArguments) << "no cache";
    EXPECT_EQ(none.Initialize(nullptr), 0);
    EXPECT_EQ(CreateRecoveryController(_RECOVERY_CONTROLLER_TYPE(7)), nullptr);
    // The partition controller comes from the same factory; only its reported type is checked
    // before it is released.
    IRecoveryController* partition = CreateRecoveryController(RECOVERY_CONTROLLER_PARTITION);
    EXPECT_EQ(partition->thisType(), RECOVERY_CONTROLLER_PARTITION);
    partition->Release();
}

// Blocks of 512-byte sectors and of 4096-byte sectors are both 4 MiB (8192 × 512 = 1024 × 4096 =
// 4,194,304 bytes); a zero or an 8 MiB sector size falls back to 8192 sectors.
TEST(ControllerBlocks, BlockSectorsBySectorSize) {
    EXPECT_EQ(CCompleteRecoveryController::BlockSectors(512), 8192);
    EXPECT_EQ(CCompleteRecoveryController::BlockSectors(4096), 1024);
    EXPECT_EQ(CCompleteRecoveryController::BlockSectors(0), 8192);
    EXPECT_EQ(CCompleteRecoveryController::BlockSectors(8 * 1024 * 1024), 8192);
}

// A 64-sector memory device of 512-byte sectors carrying a volume record with the given file
// system type and the name Stick; the caller owns the returned device.
IStorageDevice* Volume(u32 fileSystemType, u32 type = STORAGE_DEVICE_VOLUME) {
    auto* device = new MemoryDevice(i64(64), 512, type);
    auto* record = new CCollectedVolumeDeviceInfoStruct{};
    record->fileSystemType = fileSystemType;
    std::strcpy(record->volumeName, "Stick");
    device->SetPrivateData(CreateVolumeDeviceData(record));
    return device;
}

TEST_F(ControllerTest, QuickScanRoutesByFileSystem) {
    struct Case {
        u32 fileSystem;
        const char* searcher;  // null: none
    };
    // FAT12, FAT16 and FAT32 all share the FAT quick searcher. APFS, the value 4 and an unknown
    // type all end without a searcher, even though the APFS quick slot holds the real factory.
    const Case cases[] = {{FILE_SYSTEM_FAT12, kFatQ}, {FILE_SYSTEM_FAT16, kFatQ},   {FILE_SYSTEM_FAT32, kFatQ},
                          {FILE_SYSTEM_NTFS, kNtfsQ}, {FILE_SYSTEM_EXFAT, kExfatQ}, {FILE_SYSTEM_HFSPLUS, kHfsQ},
                          {FILE_SYSTEM_APFS, nullptr}, {4, nullptr},                {FILE_SYSTEM_UNKNOWN, nullptr}};
    for (const Case& c : cases) {
        // Cleared for each case so that the log holds only this case's QuickSearchFiles call.
        ctx.log.Clear();
        std::unique_ptr<IStorageDevice> device(Volume(c.fileSystem));
        testsupport::RecordingProgress progress;
        CDeletedRecoveryController controller;
        controller.Initialize(filter);
        const u64 code = controller.StartDataRecovery(device.get(), &progress, &tree);
        if (c.searcher) {
            EXPECT_EQ(code, 0u) << c.fileSystem;
            EXPECT_EQ(ctx.log.Calls("QuickSearchFiles"), (std::vector<std::string>{std::string(c.searcher) + ":QuickSearchFiles"}));
        } else {
            EXPECT_EQ(code, controllercode::kQuickNoSearcher) << c.fileSystem;
            EXPECT_TRUE(ctx.log.Calls("QuickSearchFiles").empty());
            EXPECT_EQ(progress.Last().status, u32(PROGRESS_FINISHED)) << "a finished record on the no-searcher path";
            EXPECT_EQ(progress.Last().current, 1u);
        }
    }
}

TEST_F(ControllerTest, QuickScanPassesTheSearcherResultOn) {
    // A result code made through result::Make; the test checks only that the controller returns
    // the searcher's code unchanged.
    const u64 unreadable = result::Make(0x0a, 0x77, 1);
    ctx.quickCode = unreadable;
    std::unique_ptr<IStorageDevice> device(Volume(FILE_SYSTEM_FAT32));
    testsupport::RecordingProgress progress;
    CDeletedRecoveryController controller;
    controller.Initialize(filter);
    EXPECT_EQ(controller.StartDataRecovery(device.get(), &progress, &tree), unreadable);

    // Same file system, but the device is a disk rather than a volume, which the quick controller
    // refuses with kQuickWholeDisk.
    std::unique_ptr<IStorageDevice> disk(Volume(FILE_SYSTEM_FAT32, STORAGE_DEVICE_DISK));
    EXPECT_EQ(controller.StartDataRecovery(disk.get(), &progress, &tree), controllercode::kQuickWholeDisk);
    EXPECT_EQ(controller.StartDataRecovery(nullptr, &progress, &tree), controllercode::kQuickBadArguments);
    CDeletedRecoveryController noFilter;
    // Initialize is never called on noFilter, and its scan ends with kQuickBuilderRefused before
    // any searching.
    EXPECT_EQ(noFilter.StartDataRecovery(device.get(), &progress, &tree), controllercode::kQuickBuilderRefused);
}

// The data-recovery object of a searcher type copies that searcher's found file end to end.
TEST_F(ControllerTest, DataRecoveryPerSearcherType) {
    auto device = Image();
    testsupport::RecordingProgress progress;
    CCompleteRecoveryController controller;
    controller.Initialize(filter);
    ASSERT_EQ(controller.StartDataRecovery(device.get(), &progress, &tree), 0u);
    // A FAT partition of 512-byte sectors and 4-sector (2048-byte) clusters whose cluster 0 starts
    // at sector 100, so cluster c starts at sector 100 + 4c.
    auto* record = new CSearchedPartitionInfo(512);
    record->m_partitionIndex = 0;
    record->m_sectorsPerCluster = 4;
    record->m_cluster0Sector = 100;
    // ctx.fat is the controller's own FAT fake, still alive because the controller still owns it.
    ctx.fat->AddPartition(record);
    EXPECT_EQ(controller.GetDataRecovery(SEARCHER_EXFAT), nullptr) << "a searcher without partitions";
    EXPECT_EQ(controller.GetDataRecovery(SEARCHER_RAW_TAG), nullptr) << "no such searcher";
    IDataRecovery* recovery = controller.GetDataRecovery(SEARCHER_FAT);
    ASSERT_NE(recovery, nullptr);
    // 6221 bytes: two full clusters from the first run (4096 bytes), then 2125 bytes from the
    // second run, which is one full cluster plus 77 bytes of the next.
    testsupport::SimpleFileNode node(5, 2, "found.bin", false, 3 * 2048 + 77);
    node.SetBelongedPartition(0);
    IDataRunList* runs = CreateDataRunList();
    runs->AddDataRun(DataRun{10, 2});
    runs->AddDataRun(DataRun{30, 2});
    node.SetDataRunList(runs);
    IFileReader* reader = recovery->SetRecoverNode(&node);
    ASSERT_NE(reader, nullptr);
    // The reader from SetRecoverNode is only checked and released; RecoverTo does the copy.
    reader->Release();
    ASSERT_EQ(recovery->RecoverTo((dir / "found.bin").c_str(), nullptr, 0), 0u);
    // Cluster 10 starts at sector 100 + 40 = 140 and cluster 30 at sector 100 + 120 = 220; byte
    // offsets are sector × 512.
    const std::string expected = imageBytes.substr((100 + 10 * 4) * 512, 2 * 2048) +
                                 imageBytes.substr((100 + 30 * 4) * 512, 2048 + 77);
    EXPECT_TRUE(testsupport::ReadFile(dir / "found.bin") == expected);
    recovery->Release();
}

class FakeRestoreSink : public RestoreScanSink {
public:
    // Counts replays and accepts any non-null builder with 0; a null builder gets 1.
    u64 SetDirecotryTreeBuilder(IDirecotryTreeBuilder* builder, IProgress*, IStorageDevice*) override {
        ++replays;
        return builder ? 0 : 1;
    }
    // Remembers which searcher type asked, and hands back the same records whatever the type.
    std::vector<CSearchedPartitionInfo*>& GetSearchedPartition(int type) override {
        lastType = type;
        return records;
    }
    int replays = 0;
    int lastType = 0;
    std::vector<CSearchedPartitionInfo*> records;
};

TEST_F(ControllerTest, RestoreSinkReplacesThePass) {
    auto device = Image(100);
    testsupport::RecordingProgress progress;
    FakeRestoreSink sink;
    CSearchedPartitionInfo saved(512);
    saved.m_sectorsPerCluster = 8;
    sink.records.push_back(&saved);
    CCompleteRecoveryController controller;
    controller.Initialize(filter);
    // With a restore sink set, StartDataRecovery replays through the sink instead of preparing the
    // searchers and feeding them blocks.
    controller.SetRestoreSink(&sink);
    ASSERT_EQ(controller.StartDataRecovery(device.get(), &progress, &tree), 0u);
    EXPECT_EQ(sink.replays, 1);
    EXPECT_TRUE(ctx.log.Calls("PreparetoSearch").empty());
    EXPECT_TRUE(ctx.log.Calls("AnalyzeBlock").empty());
    IDataRecovery* recovery = controller.GetDataRecovery(SEARCHER_NTFS);
    ASSERT_NE(recovery, nullptr);
    EXPECT_EQ(sink.lastType, int(SEARCHER_NTFS));
    // One partition: the saved record that GetSearchedPartition handed back for NTFS.
    EXPECT_EQ(static_cast<CDataRecovery*>(recovery)->GetPartitionCount(), 1u);
    recovery->Release();
}

// The node a scan's flush looks up: a device node read directly, through a partition window or through
// the read-ahead cache; none for a device in memory.
TEST_F(ControllerTest, SourceNodeOfEachKindOfDevice) {
    auto disk = Image();
    const std::string path = (dir / "disk.img").string();
    std::unique_ptr<IStorageDevice> partition(CreatePartitionDevice(disk.get(), 100, 1000));
    CStorageDeviceWithCache cache(partition.get());
    MemoryDevice memory(i64(64), 512, STORAGE_DEVICE_DISK);
    // A partition window and a cache both lead back to the image file's path; a memory device and
    // a null pointer give an empty string.
    EXPECT_EQ(SourceNodeOf(disk.get()), path);
    EXPECT_EQ(SourceNodeOf(partition.get()), path);
    EXPECT_EQ(SourceNodeOf(&cache), path);
    EXPECT_EQ(SourceNodeOf(&memory), "");
    EXPECT_EQ(SourceNodeOf(nullptr), "");
    EXPECT_EQ(FlushMountedFileSystems(disk.get()), 0) << "an image file has no mounted file system";
}

// A flush of the scanned device's file systems that does not end (much unwritten data) until the test
// lets it. The flush runs on a thread of its own: the test waits for it to end before it goes.
struct HeldFlush {
    // The installed flush counts each node it is asked to flush, blocks until released is set,
    // then marks ended and wakes all waiters.
    HeldFlush() {
        SetFileSystemFlushForTests([this](const std::string& node) {
            nodes.fetch_add(1);
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return released; });
            ended = true;
            changed.notify_all();
            return 1;
        });
    }
    // Each test starts one flush: it is let go and waited for.
    ~HeldFlush() {
        // Waits for ended before clearing the hook, so the flush thread is done with this object
        // while the object still exists; the test must have started a flush, or this wait never
        // ends.
        std::unique_lock<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
        changed.wait(lock, [this] { return ended; });
        lock.unlock();
        SetFileSystemFlushForTests({});
    }
    bool Ended() {
        std::lock_guard<std::mutex> lock(mutex);
        return ended;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool ended = false;
    // Atomic so the scan's progress checks can read it without the mutex while the flush thread
    // increments it.
    std::atomic<int> nodes{0};
};

// A stop asked once the flush has begun.
class StopWhileFlushing : public testsupport::RecordingProgress {
public:
    explicit StopWhileFlushing(HeldFlush& flush) : m_flush(flush) {}
    int Continued() override {
        const int goOn = RecordingProgress::Continued();
        // Passes on the recorded answer until the flush has started; after that, every answer is
        // stop.
        return m_flush.nodes.load() > 0 ? 0 : goOn;
    }

private:
    HeldFlush& m_flush;
};

// A stop asked while the scanned device's file systems are flushed ends the scan at once: the deep pass
// reads no block and the quick scan searches nothing; the flush is left to end on its own.
TEST_F(ControllerTest, AStopWhileTheFileSystemsAreFlushedEndsTheScanWithoutWaitingForTheFlush) {
    auto disk = Image(9000);
    {
        HeldFlush flush;
        StopWhileFlushing progress(flush);
        CCompleteRecoveryController controller;
        controller.Initialize(filter);
        EXPECT_EQ(controller.StartDataRecovery(disk.get(), &progress, &tree), 0u);
        // Exactly one flush was started, and it is still held when the scan returns.
        EXPECT_EQ(flush.nodes.load(), 1);
        EXPECT_FALSE(flush.Ended()) << "the scan did not wait for the flush";
        EXPECT_TRUE(ctx.log.Calls("AnalyzeBlock").empty()) << "no block was read after the stop";
        EXPECT_EQ(progress.Last().status, u32(PROGRESS_FINISHED));
    }
    // Cleared so that the quick part's empty QuickSearchFiles check sees only its own calls.
    ctx.log.Clear();
    std::unique_ptr<IStorageDevice> volume(CreateVolumeDevice((dir / "disk.img").c_str()));
    ASSERT_TRUE(volume->Open(nullptr));
    auto* record = new CCollectedVolumeDeviceInfoStruct{};
    record->fileSystemType = FILE_SYSTEM_FAT32;
    // FAT32 routes the volume to the fat-quick fake; sector size and count match the 9000-sector
    // image.
    record->sectorSize = 512;
    record->totalSectors = 9000;
    volume->SetPrivateData(CreateVolumeDeviceData(record));
    {
        HeldFlush flush;
        StopWhileFlushing progress(flush);
        CDeletedRecoveryController controller;
        controller.Initialize(filter);
        // The deep controller returned 0 for its stop; the quick controller reports the same stop
        // as kQuickStopped.
        EXPECT_EQ(controller.StartDataRecovery(volume.get(), &progress, &tree), controllercode::kQuickStopped);
        EXPECT_FALSE(flush.Ended());
        EXPECT_TRUE(ctx.log.Calls("QuickSearchFiles").empty());
        EXPECT_EQ(progress.Last().status, u32(PROGRESS_FINISHED)) << "the stopped volume ends with its record";
    }
}

// A scan that goes on waits for the flush and then reads: what was written is on the device first.
TEST_F(ControllerTest, AScanThatGoesOnReadsOnlyAfterTheFlushEnded) {
    auto disk = Image(9000);
    HeldFlush flush;
    testsupport::RecordingProgress progress;
    CCompleteRecoveryController controller;
    controller.Initialize(filter);
    // Releases the flush only after three Continued calls, which shows that the scan keeps asking
    // the progress while it waits; the lock guards released against the flush thread's wait.
    std::thread release([&] {
        // The scan waits in its looks at the progress while the flush runs.
        progress.WaitForContinuedCalls(3);
        std::lock_guard<std::mutex> lock(flush.mutex);
        flush.released = true;
        flush.changed.notify_all();
    });
    // 9000 sectors make two blocks (8192 + 808); the join after it lets the release thread finish
    // before the flush's state is checked.
    EXPECT_EQ(controller.StartDataRecovery(disk.get(), &progress, &tree), 0u);
    release.join();
    EXPECT_TRUE(flush.Ended());
    EXPECT_EQ(ctx.log.Calls("AnalyzeBlock").size(), 12u) << "both blocks, every searcher";
}

// A file just written to a volume mounted from the scanned loop device is on the device when the
// searchers read it: the quick scan (a volume device) and the deep scan (the disk) flush that volume.
TEST_F(ControllerTest, ScansSeeWhatWasJustWrittenToAMountedVolume) {
    // Mounting needs root; without root, or without a free loop device, the test is skipped rather
    // than failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a loop device";
    const std::filesystem::path image = dir / "volume.img";
    testsupport::WriteFile(image, "");
    // 16 MiB formatted as ext4; seenByQuick and seenByDeep are later expected to be exactly this
    // size.
    std::filesystem::resize_file(image, 16 << 20);
    const std::string mkfs = "mkfs.ext4 -q -F '" + image.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(mkfs.c_str()), 0) << mkfs;
    testsupport::LoopDevice loop(image, 512, false);
    if (loop.empty()) GTEST_SKIP() << "no loop device";
    const std::filesystem::path mountPoint = dir / "mnt";
    std::filesystem::create_directories(mountPoint);
    ASSERT_EQ(::mount(loop.Device().c_str(), mountPoint.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
    // Unmounted before the loop device is detached, whatever fails below.
    const std::unique_ptr<const char, void (*)(const char*)> mounted(mountPoint.c_str(),
                                                                     [](const char* at) { ::umount2(at, MNT_DETACH); });
    // 64 KiB of one word repeated, so finding the whole marker in the bytes read means the written
    // file reached the device.
    auto pattern = [](const char* word) {
        std::string bytes(64 * 1024, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = word[i % std::strlen(word)];
        return bytes;
    };

    // Quick: the searcher reads the volume's node when it starts.
    const std::string quickMarker = pattern("written-before-the-quick-scan;");
    testsupport::WriteFile(mountPoint / "quick.bin", quickMarker);
    // Static so that the factory and its onSearch lambda, neither of which captures anything, can
    // reach them.
    static std::string node, seenByQuick;
    node = loop.Device();
    seenByQuick.clear();
    // Replaces only the FAT quick slot; TearDown restores the saved table. When it searches, the
    // searcher reads the whole loop device node into seenByQuick.
    Searchers().Quick(SEARCHER_FAT) = [] {
        auto* searcher = new FakeQuickSearcher(kFatQ, &g_ctx->log, 0);
        searcher->onSearch = [](IDirecotryTreeBuilder*) { seenByQuick = testsupport::ReadFile(node); };
        return static_cast<IQuickFileSystemSearchController*>(searcher);
    };
    std::unique_ptr<IStorageDevice> volume(CreateVolumeDevice(loop.Device().c_str()));
    ASSERT_TRUE(volume && volume->Open(loop.Device().c_str()));
    auto* record = new CCollectedVolumeDeviceInfoStruct{};
    // Labelled FAT32 only so that the controller picks the FAT quick slot; the fake ignores the
    // volume's ext4 contents.
    record->fileSystemType = FILE_SYSTEM_FAT32;
    volume->SetPrivateData(CreateVolumeDeviceData(record));
    {
        testsupport::RecordingProgress progress;
        CDeletedRecoveryController controller;
        controller.Initialize(filter);
        ASSERT_EQ(controller.StartDataRecovery(volume.get(), &progress, &tree), 0u);
    }

    // Deep: the raw searcher's blocks come from the disk through the read-ahead cache.
    const std::string deepMarker = pattern("written-before-the-deep-scan;");
    testsupport::WriteFile(mountPoint / "deep.bin", deepMarker);
    std::unique_ptr<IStorageDevice> disk(CreateDiskDevice(loop.Device().c_str()));
    ASSERT_TRUE(disk && disk->Open(loop.Device().c_str()));
    {
        testsupport::RecordingProgress progress;
        CCompleteRecoveryController controller;
        controller.Initialize(filter);
        ASSERT_EQ(controller.StartDataRecovery(disk.get(), &progress, &tree), 0u);
    }
    std::string seenByDeep;
    // The raw fake's blocks, joined in order, are the whole disk as the deep pass read it.
    for (const std::vector<u8>& block : ctx.blocksSeenByRaw) seenByDeep.append(block.begin(), block.end());

    EXPECT_EQ(seenByQuick.size(), size_t(16) << 20);
    EXPECT_NE(seenByQuick.find(quickMarker), std::string::npos) << "the quick scan read the volume before the write";
    EXPECT_EQ(seenByDeep.size(), size_t(16) << 20);
    EXPECT_NE(seenByDeep.find(deepMarker), std::string::npos) << "the deep scan read the disk before the write";
}

}  // namespace

// A whole disk is scanned volume by volume through one controller: the searchers (and builders) of the
// earlier volumes stay until the controller goes, since their nodes stay in the results.
TEST(ControllerVolumes, EarlierVolumesKeepTheirSearchersUntilTheControllerGoes) {
    // With no fixture, the test sets g_ctx and swaps the factory slots itself, then restores both
    // at the end.
    Context context;
    g_ctx = &context;
    const SearcherFactories saved = Searchers();
    Searchers().Quick(SEARCHER_FAT) = MakeQuick<kFatQ>;
    Searchers().Quick(SEARCHER_NTFS) = MakeQuick<kNtfsQ>;
    IRecoveryFilter* filter = CreateFilter();
    filter->SetFilterTypes(FILTER_ALL);
    testsupport::RecordingTree tree;
    {
        CDeletedRecoveryController controller;
        controller.Initialize(filter);
        testsupport::RecordingProgress progress;
        // Three volumes through the same controller, the first and third both FAT32; each scan
        // creates one quick searcher.
        for (u32 fileSystem : {FILE_SYSTEM_FAT32, FILE_SYSTEM_NTFS, FILE_SYSTEM_FAT32}) {
            std::unique_ptr<IStorageDevice> device(Volume(fileSystem));
            EXPECT_EQ(controller.StartDataRecovery(device.get(), &progress, &tree), 0u);
        }
        EXPECT_TRUE(context.log.Calls("delete").empty()) << "no searcher freed while the controller lives";
    }
    // One delete for each volume's searcher, all made when the controller is destroyed at the end
    // of the block.
    EXPECT_EQ(context.log.Calls("delete").size(), 3u);
    filter->Release();
    Searchers() = saved;
    g_ctx = nullptr;
}
