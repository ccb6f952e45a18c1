// The EDI image writer over disks of a fake kernel tree: the byte layout for 512- and 4096-byte
// sectors, raw copies, a round trip through the engine's EDI reader, and the ends of a copy that fails:
// stopped, a read error, a short read, a write error; one copy at a time, and pause and resume.
#include "bridge/Device/KXMakeDMG.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/Device/KXUIDeviceData.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/EnumDevice/ImageDeviceFactory.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/StorageDevice/KXReadAsyncData.h"
#include "platform/disks/TimedReader.h"
#include "support/FakeKernelTree.h"
#include "support/FakeWindowSide.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FakeKernelTree;
using testsupport::FakeWindowSide;
using testsupport::TempDir;

// Every byte tells its sector and place, so shifted or zeroed data shows.
std::string Pattern(u64 bytes, u32 sectorSize) {
    std::string d(bytes, '\0');
    // Each byte is (sector * 31 + place in sector * 7 + 1), cut to a char: with 512-byte sectors,
    // byte 0 is 1, byte 1 is 8 and byte 512 (sector 1, place 0) is 32, so data moved to another
    // place or sector reads differently.
    for (u64 i = 0; i < bytes; ++i) d[i] = char((i / sectorSize) * 31 + (i % sectorSize) * 7 + 1);
    return d;
}

// One USB disk "sdb" of the given bytes and sector size in a fake kernel tree, enumerated (the device
// list holds disks of 8 MiB and more).
struct Source {
    Source(const TempDir& dir, u64 sectors, u32 sectorSize)
        : tree(dir / "kernel"), bytes(Pattern(sectors * sectorSize, sectorSize)) {
        // size512 counts 512-byte units whatever the sector size: 2100 sectors of 4096 bytes give
        // 16800.
        tree.AddDisk({.name = "sdb",
                      .major = 8,
                      .minor = 16,
                      .size512 = sectors * sectorSize / 512,
                      .blockSize = sectorSize,
                      .removable = true,
                      .vendor = "Brelvox",
                      .model = "Edi Source",
                      .udev = {"ID_BUS=usb"}});
        // The disk's node holds the pattern, so the copy reads these bytes as the device's
        // contents.
        testsupport::WriteFile(tree.Node("sdb"), bytes);
        KXUIDeviceData::Config config;
        config.roots = tree.Roots();
        window = std::make_unique<FakeWindowSide>(FakeWindowSide::Options{.devices = config});
        // Init is asked for and then waited for, so sdb is already enumerated when a test calls
        // KXStart.
        window->Controller().NotifiyDeviceInfoAfterInit(ui_notification::kInitFinished);
        EXPECT_TRUE(window->RunUntil([&] { return window->Count(ui_notification::kInitFinished) == 1; }));
        // The delegate keeps every progress report; Finish reads the last one's code.
        KXMakeDMG::KXShareInstance().setKXDelegate([this](const KXEdiProgress& p) { progress.push_back(p); });
    }
    ~Source() {
        // The job is waited for before the delegate is cleared, because the delegate writes into
        // this object's progress.
        KXMakeDMG::KXShareInstance().WaitForJob();
        KXMakeDMG::KXShareInstance().setKXDelegate(nullptr);
        // Clears any chunk reader a test set, so the next test starts without it.
        kxread::SetChunkReader({});
    }
    int Start(const fs::path& image, int makeRaw = 0) {
        // Returns 0 when the job starts; StartsThatCannotRun shows 5 as the third argument is
        // refused with kBadArgument.
        return KXMakeDMG::KXShareInstance().KXStart(tree.Node("sdb").string(), image.string(), 0, -1, makeRaw);
    }
    // Waits for the job's last progress; its code.
    int Finish() {
        // The job is joined first, then the window runs until the maker is no longer busy and is
        // pumped once more, so reports still queued for the window reach the delegate.
        KXMakeDMG::KXShareInstance().WaitForJob();
        EXPECT_TRUE(window->RunUntil([&] { return !KXMakeDMG::KXShareInstance().IsBusy(); }));
        window->Pump();
        // With no report at all the answer is 1, which never matches the 0 a whole copy gives.
        return progress.empty() ? 1 : progress.back().code;
    }

    FakeKernelTree tree;
    std::string bytes;
    std::unique_ptr<FakeWindowSide> window;
    std::vector<KXEdiProgress> progress;
};

template <class T>
T At(const std::string& file, size_t offset) {
    T v{};
    // memcpy reads the field at any offset without an aligned access, in host byte order.
    std::memcpy(&v, file.data() + offset, sizeof v);
    return v;
}

}  // namespace

// 2 * 8192 + 1 = 16385 sectors, one more than two chunks of 8192 sectors (the chunk the pause test
// sees).
TEST(MakeEdi, TheLayoutOfAnEdiImageOf512ByteSectors) {
    TempDir dir;
    Source source(dir, 2 * 8192 + 1, 512);
    std::atomic<u64> asked{0}, end{0};
    // The reader adds up every length asked for and keeps the highest end offset reached.
    kxread::SetChunkReader([&](int fd, void* buffer, size_t length, std::int64_t offset) {
        asked += length;
        u64 last = end.load();
        // The compare-and-swap loop raises end only while this read ends further out; on a failed
        // swap, last is reloaded and checked again.
        while (u64(offset) + length > last && !end.compare_exchange_weak(last, u64(offset) + length)) {
        }
        return platform::disks::ReadOnce(fd, buffer, length, offset);
    });
    const time_t before = time(nullptr);
    ASSERT_EQ(source.Start(dir / "copy.edi"), 0);
    ASSERT_EQ(source.Finish(), 0);
    // With 8192-sector chunks the reads ask for 8192 + 8192 + 1 sectors, so the total equals the
    // device and no sector is read twice.
    EXPECT_EQ(asked.load(), source.bytes.size()) << "each sector asked for once: the last read asks for one sector";
    EXPECT_EQ(end.load(), source.bytes.size());

    const std::string file = testsupport::ReadFile(dir / "copy.edi");
    // For 512-byte sectors the header takes 1536 bytes and the data follows it.
    ASSERT_EQ(file.size(), 1536 + source.bytes.size());
    EXPECT_EQ(file.substr(0, 4), std::string("edi\0", 4));
    // Fields checked below: the sector size at 8, the sector count at 16, the data offset at 24,
    // the end offset at 32, vendor and model at 40, the image path at 168, the creation time at
    // 1192, and zeros from 1200 to 1535.
    EXPECT_EQ(At<u32>(file, 4), 1192u);
    EXPECT_EQ(At<u64>(file, 8), 512u);
    EXPECT_EQ(At<u64>(file, 16), 16385u);
    EXPECT_EQ(At<u64>(file, 24), 1536u);
    EXPECT_EQ(At<u64>(file, 32), file.size()) << "the end offset, written at the finish";
    EXPECT_STREQ(file.data() + 40, "Brelvox Edi Source");
    EXPECT_EQ(std::string(file.data() + 168), (dir / "copy.edi").string());
    // The time was taken before the start, so the stored time must lie between that value and the
    // time now.
    EXPECT_GE(At<u64>(file, 1192), u64(before));
    EXPECT_LE(At<u64>(file, 1192), u64(time(nullptr)));
    EXPECT_EQ(file.substr(1200, 336), std::string(336, '\0'));
    EXPECT_TRUE(file.compare(1536, std::string::npos, source.bytes) == 0) << "the data from 1536, as read";

    ASSERT_FALSE(source.progress.empty());
    // The last report counts every sector as done: 16385 of 16385.
    EXPECT_EQ(source.progress.back().doneSectors, 16385u);
    EXPECT_EQ(source.progress.back().totalSectors, 16385u);
}

// 4096-byte sectors put the data at 4096; the engine's EDI reader gives every sector back.
TEST(MakeEdi, FourKibSectorsAndTheRoundTripThroughTheEngine) {
    TempDir dir;
    Source source(dir, 2100, 4096);
    ASSERT_EQ(source.Start(dir / "copy.edi"), 0);
    ASSERT_EQ(source.Finish(), 0);
    const std::string file = testsupport::ReadFile(dir / "copy.edi");
    // Offset 24 is the data offset; with 4096-byte sectors it is 4096, not 1536.
    EXPECT_EQ(At<u64>(file, 8 + 16), 4096u);
    EXPECT_EQ(file.size(), 4096 + source.bytes.size());

    std::unique_ptr<IStorageDevice> device(CreateEdiDevice((dir / "copy.edi").c_str()));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->GetSectorSize(), 4096u);
    ASSERT_EQ(device->GetTotalSectors(), 2100);
    std::string back(source.bytes.size(), '\0');
    // All 2100 sectors are read back in one call and compared with the pattern.
    ASSERT_GT(device->ReadSector(back.data(), 0, 2100), 0);
    EXPECT_TRUE(back == source.bytes);
}

TEST(MakeEdi, ARawCopyIsTheSourceByteForByte) {
    TempDir dir;
    Source source(dir, 2 * 8192 + 1, 512);
    ASSERT_EQ(source.Start(dir / "copy.img", 1), 0);
    ASSERT_EQ(source.Finish(), 0);
    // A raw copy (makeRaw 1) has no header: the file is the 16385 sectors alone.
    EXPECT_TRUE(testsupport::ReadFile(dir / "copy.img") == source.bytes);
}

// A copy that does not end whole leaves no file: stopped, a failed read, a short read in the middle, a
// write the file system refuses.
TEST(MakeEdi, AFailedCopyEndsWithItsCodeAndNoFile) {
    struct Case {
        const char* what;
        std::function<platform::disks::ReadFunction()> reader;
        int code;
    };
    const std::vector<Case> cases = {
        {"stopped after the first chunk",
         [] {
             return [](int fd, void* b, size_t n, std::int64_t off) {
                 // State 2 is set during the first read; that read still completes, and the job
                 // ends as stopped.
                 KXMakeDMG::KXShareInstance().KXSetState(2);
                 return platform::disks::ReadOnce(fd, b, n, off);
             };
         },
         edi_code::kStopped},
        {"a read error in the second chunk",
         [] {
             return [](int fd, void* b, size_t n, std::int64_t off) -> ssize_t {
                 // Only the read at offset 0 works, so the second chunk fails.
                 if (off > 0) return -1;
                 return platform::disks::ReadOnce(fd, b, n, off);
             };
         },
         edi_code::kRead},
        {"a short read in the middle of the device",
         [] {
             return [](int fd, void* b, size_t n, std::int64_t off) {
                 // The first read gets half of what it asks for; a short read also ends with
                 // kRead.
                 return platform::disks::ReadOnce(fd, b, off == 0 ? n / 2 : n, off);
             };
         },
         edi_code::kRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // 3 * 8192 sectors of 512 bytes is 12 MiB, three chunks, so every case fails before the
        // last chunk.
        Source source(dir, 3 * 8192, 512);
        // Each case builds a fresh reader; the Source destructor clears it again.
        kxread::SetChunkReader(c.reader());
        ASSERT_EQ(source.Start(dir / "copy.edi"), 0);
        EXPECT_EQ(source.Finish(), c.code);
        EXPECT_FALSE(fs::exists(dir / "copy.edi"));
    }

    // The file system refuses to grow the file past 1 MiB.
    TempDir dir;
    Source source(dir, 3 * 8192, 512);
    // SIGXFSZ is ignored so that writing past the size limit fails with an error instead of ending
    // the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // 1 MiB is far below the 12 MiB image, so a write fails partway through the copy.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_EQ(source.Start(dir / "copy.edi"), 0);
    const int code = source.Finish();
    // The old limit comes back before the result is checked, so later tests write without the cap.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(code, edi_code::kWrite);
    EXPECT_FALSE(fs::exists(dir / "copy.edi"));
}

// A paused copy holds its place; a second start is refused meanwhile; resumed, it ends with the same
// bytes as an uninterrupted copy.
TEST(MakeEdi, PauseHoldsAndASecondStartIsRefused) {
    TempDir dir;
    Source source(dir, 3 * 8192, 512);
    std::atomic<u64> asked{0};
    kxread::SetChunkReader([&](int fd, void* b, size_t n, std::int64_t off) {
        // State 1 pauses the job, set during the first read, so only that chunk is asked for.
        if (off == 0) KXMakeDMG::KXShareInstance().KXSetState(1);
        asked += n;
        return platform::disks::ReadOnce(fd, b, n, off);
    });
    ASSERT_EQ(source.Start(dir / "copy.img", 1), 0);
    // 1.5 s gives an unpaused job time to ask for more than one chunk.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // 8192 * 512 = 4 MiB, exactly one chunk.
    EXPECT_EQ(asked.load(), 8192u * 512) << "paused after its first chunk";
    EXPECT_TRUE(KXMakeDMG::KXShareInstance().IsBusy());
    // While a job runs, another start is refused as a bad argument and creates no file.
    EXPECT_EQ(source.Start(dir / "other.img", 1), edi_code::kBadArgument);
    EXPECT_FALSE(fs::exists(dir / "other.img"));
    // State 0 resumes the job from where it stopped.
    KXMakeDMG::KXShareInstance().KXSetState(0);
    ASSERT_EQ(source.Finish(), 0);
    EXPECT_EQ(asked.load(), source.bytes.size());
    EXPECT_TRUE(testsupport::ReadFile(dir / "copy.img") == source.bytes);
}

TEST(MakeEdi, StartsThatCannotRun) {
    TempDir dir;
    Source source(dir, 2 * 8192, 512);
    KXMakeDMG& maker = KXMakeDMG::KXShareInstance();
    // An empty source or image path, or 5 as the third argument, is refused before anything is
    // opened.
    EXPECT_EQ(maker.KXStart("", (dir / "a.edi").string(), 0, -1, 0), edi_code::kBadArgument);
    EXPECT_EQ(maker.KXStart(source.tree.Node("sdb").string(), "", 0, -1, 0), edi_code::kBadArgument);
    EXPECT_EQ(maker.KXStart(source.tree.Node("sdb").string(), (dir / "a.edi").string(), 5, -1, 0),
              edi_code::kBadArgument);
    // A missing source fails to open; an image in a missing folder fails to be created.
    EXPECT_EQ(maker.KXStart((dir / "missing").string(), (dir / "a.edi").string(), 0, -1, 0), edi_code::kOpenSource);
    EXPECT_EQ(maker.KXStart(source.tree.Node("sdb").string(), (dir / "no folder" / "a.edi").string(), 0, -1, 0),
              edi_code::kCreate);
    // A path of 1101 bytes is longer than the 1024 bytes between the path at 168 and the time at
    // 1192 in the header.
    EXPECT_EQ(maker.KXStart(source.tree.Node("sdb").string(), "/" + std::string(1100, 'a'), 0, -1, 0),
              edi_code::kBadArgument);
    // The image is never written over what it copies (the disk's node here, or a link to it).
    fs::create_symlink(source.tree.Node("sdb"), dir / "link.edi");
    for (const fs::path& image : {source.tree.Node("sdb"), dir / "link.edi"})
        EXPECT_EQ(maker.KXStart(source.tree.Node("sdb").string(), image.string(), 0, -1, 0), edi_code::kCreate) << image;
    EXPECT_TRUE(testsupport::ReadFile(source.tree.Node("sdb")) == source.bytes) << "the source is unchanged";
    EXPECT_FALSE(maker.IsBusy());
    // Null or invalid arguments to the other entry points give these fixed answers; none of them
    // starts a job.
    EXPECT_EQ(maker.KXGetEdiInfo(nullptr), -1);
    EXPECT_EQ(maker.KXWriteDMgHEader2(-1), edi_code::kBadArgument);
    EXPECT_EQ(maker.KXWriteDMGHeader(nullptr), edi_code::kBadArgument);
    EXPECT_EQ(maker.KXGetRsfInfo(nullptr), 0);
    EXPECT_EQ(maker.KXCheckRsfInfo(nullptr), 0);
}
