/*
 * Tests for the storage device classes: disk, volume, partition window, partition shown as a
 * volume, and two image types. Each test gets a fresh temporary directory with a pattern file.
 * Reads are checked against the same byte ranges of that file taken through DdRange, and refusals
 * are checked against each class's expected last-error code. Some tests replace global state: the
 * chunk reader hook, the reopen pause, and the message centre singleton's settings. TearDown or
 * the test itself puts these back, so later tests in the process see the usual behaviour. Tests
 * that need root or loop devices skip themselves when these are absent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/Common/MessageCenter.h"
#include "engine/StorageDevice/DeviceTestSupport.h"
#include "engine/StorageDevice/DiskDevice.h"
#include "engine/StorageDevice/ImageDevice.h"
#include "engine/StorageDevice/KXReadAsyncData.h"
#include "engine/StorageDevice/PartitionDevice.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"
#include "engine/StorageDevice/StorageDeviceWithCache.h"
#include "engine/StorageDevice/VolumeDevice.h"
#include "support/Fixtures.h"
#include "support/LoopDevice.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Device = std::unique_ptr<IStorageDevice>;
// The size is a multiple of 4096, so both sector sizes divide it evenly and total-sector checks
// have no remainder.
constexpr u64 kImageSize = 1024 * 1024 + 3 * 4096;  // 2072 sectors of 512, 259 of 4096

class Devices : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir / "disk.img";
        devtest::WritePatternFile(image, kImageSize);
    }
    // Clears any chunk reader a test installed and sets the reopen pause back to 1000 ms, so a
    // failing or counting reader, or a short pause, does not carry into the next test.
    void TearDown() override {
        kxread::SetChunkReader({});
        CRawNodeDevice::SetReOpenPause(1000ms);
    }
    // The buffer is count times the device's own sector size and is pre-filled with 0xCC, so bytes
    // the read never wrote differ from zeros the device wrote; ReadSector's answer is passed out
    // through result.
    std::vector<u8> Read(IStorageDevice& device, i64 first, i64 count, int* result) {
        std::vector<u8> buffer(static_cast<size_t>(count * device.GetSectorSize()), 0xCC);
        *result = device.ReadSector(buffer.data(), first, count);
        return buffer;
    }
    testsupport::TempDir dir;
    std::filesystem::path image;
};

// A read of [first, first + count) of every device type equals dd of the same bytes.
TEST_F(Devices, EveryDeviceReadsExactBytes) {
    Device disk(CreateDiskDevice(image.c_str()));
    ASSERT_TRUE(disk->Open(nullptr));
    EXPECT_EQ(disk->GetSectorSize(), 512u);
    EXPECT_EQ(disk->GetTotalSectors(), static_cast<i64>(kImageSize / 512));
    // The partition and the partition-as-volume below read through this record; it is set after
    // the disk's Open.
    disk->SetPrivateData(devtest::DiskData(512, kImageSize / 512));
    Device volume(CreateVolumeDevice(image.c_str()));
    ASSERT_TRUE(volume->Open(nullptr));
    Device partition(CreatePartitionDevice(disk.get(), 100, 1000));
    ASSERT_TRUE(partition->Open(nullptr));
    partition->SetPrivateData(devtest::PartitionData(disk.get(), 512, 100, 1000));
    Device asVolume(CreatePartitionVirtualVolumeDevice(partition.get()));
    ASSERT_TRUE(asVolume);
    ASSERT_TRUE(asVolume->Open(nullptr));
    Device edi(CreateEdiDeviceImp(image.c_str()));
    ASSERT_TRUE(edi->Open(nullptr));
    // Edi's sector 0 sits at byte 4096 of the file (base 4096 below) and its record holds 2000
    // sectors, enough for the widest range, 0 to 1000.
    edi->SetPrivateData(devtest::EdiData(512, 2000, 4096));
    Device dmg(CreateDmgDeviceImp(image.c_str()));
    ASSERT_TRUE(dmg->Open(nullptr));
    // Dmg's record starts at byte 0 and covers all 2072 sectors.
    dmg->SetPrivateData(devtest::DmgData(512, 2072, 0));

    struct Case {
        IStorageDevice* device;
        u32 type;
        u64 base;  // byte offset of the device's sector 0 in the file
    } devices[] = {{disk.get(), 0, 0},           {volume.get(), 2, 0}, {partition.get(), 1, 100 * 512},
                   {asVolume.get(), 2, 100 * 512}, {edi.get(), 4, 4096}, {dmg.get(), 5, 0}};
    // The ranges cover the first sector alone, an odd small count, a long run, sector 999 (the
    // last of the 1000-sector partition) and all 1000 sectors, so every device, windows included,
    // is read to its edge.
    const std::pair<i64, i64> ranges[] = {{0, 1}, {1, 7}, {13, 300}, {999, 1}, {0, 1000}};
    for (const Case& c : devices) {
        EXPECT_EQ(c.device->GetType(), c.type);
        for (auto [first, count] : ranges) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " first " << first << " count " << count);
            int result = 0;
            std::vector<u8> got = Read(*c.device, first, count, &result);
            EXPECT_EQ(result, 1);
            EXPECT_EQ(c.device->GetLastError(), 0u);
            // Expected bytes start at base + first * 512; for example the partition with {13, 300}
            // is compared with 153600 bytes from offset 51200 + 6656 = 57856.
            EXPECT_EQ(got, devtest::DdRange(image, c.base + first * 512, count * 512));
        }
    }
}

// Images whose record says 4096 bytes per sector (as made from a 4K disk) read whole 4K sectors.
TEST_F(Devices, ImagesReadWithTheRecordsSectorSize) {
    // The totals are derived so the record fits the file: at 4096 bytes, edi gets (1060864 - 4096)
    // / 4096 = 258 sectors after its 4096-byte offset, and dmg gets 259.
    for (u64 sectorSize : {512u, 4096u}) {
        Device edi(CreateEdiDeviceImp(image.c_str()));
        ASSERT_TRUE(edi->Open(nullptr));
        edi->SetPrivateData(devtest::EdiData(sectorSize, (kImageSize - 4096) / sectorSize, 4096));
        Device dmg(CreateDmgDeviceImp(image.c_str()));
        ASSERT_TRUE(dmg->Open(nullptr));
        dmg->SetPrivateData(devtest::DmgData(sectorSize, kImageSize / sectorSize, 0));
        for (IStorageDevice* device : {edi.get(), dmg.get()}) {
            const u64 base = device == edi.get() ? 4096 : 0;
            EXPECT_EQ(device->GetSectorSize(), sectorSize);
            int result = 0;
            std::vector<u8> got = Read(*device, 3, 5, &result);
            EXPECT_EQ(result, 1);
            // At 4096 bytes per sector, edi's read of 3 for 5 must match the 20480 bytes starting
            // at 4096 + 12288 = 16384.
            EXPECT_EQ(got, devtest::DdRange(image, base + 3 * sectorSize, 5 * sectorSize));
        }
    }
}

TEST_F(Devices, ImageRefusesRecordsWithBadGeometry) {
    struct Case {
        u64 sectorSize, total, offset;
    } cases[] = {{0, 10, 0}, {1000, 10, 0}, {256, 10, 0}, {1u << 17, 10, 0}, {512, 10, kImageSize + 1},
                 {512, ~0ull, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectorSize);
        Device edi(CreateEdiDeviceImp(image.c_str()));
        ASSERT_TRUE(edi->Open(nullptr));
        edi->SetPrivateData(devtest::EdiData(c.sectorSize, c.total, c.offset));
        u8 buffer[512];
        EXPECT_EQ(edi->ReadSector(buffer, 0, 1), 0);
        // Every bad record gets the same code, and no byte is read.
        EXPECT_EQ(edi->GetLastError(), 0x10e007100000005ull);
    }
}

TEST_F(Devices, RefusesBadAndOverflowingRanges) {
    Device disk(CreateDiskDevice(image.c_str()));
    ASSERT_TRUE(disk->Open(nullptr));
    Device edi(CreateEdiDeviceImp(image.c_str()));
    ASSERT_TRUE(edi->Open(nullptr));
    edi->SetPrivateData(devtest::EdiData(512, 100, 4096));
    u8 buffer[512];
    // With 512-byte sectors, huge * 512 is about twice INT64_MAX, so either a first sector or a
    // count of this size overflows a byte offset computed in i64.
    const i64 huge = std::numeric_limits<i64>::max() / 256;
    // The disk and the edi image each report their own range code. The code is checked after the
    // null buffer and after both overflowing calls.
    const std::pair<IStorageDevice*, u64> devices[] = {{disk.get(), 0x10e009400000005ull},
                                                       {edi.get(), 0x10e007100000005ull}};
    for (auto [device, code] : devices) {
        EXPECT_EQ(device->ReadSector(nullptr, 0, 1), 0);
        EXPECT_EQ(device->GetLastError(), code);
        // A negative first, a zero count and a negative count are checked only for the refusal,
        // not for the code.
        EXPECT_EQ(device->ReadSector(buffer, -1, 1), 0);
        EXPECT_EQ(device->ReadSector(buffer, 0, 0), 0);
        EXPECT_EQ(device->ReadSector(buffer, 0, -5), 0);
        EXPECT_EQ(device->ReadSector(buffer, huge, 1), 0);
        EXPECT_EQ(device->GetLastError(), code);
        EXPECT_EQ(device->ReadSector(buffer, 0, huge), 0);
        EXPECT_EQ(device->GetLastError(), code);
    }
}

TEST_F(Devices, ReadsPastTheEndFailWithTheReadCode) {
    Device disk(CreateDiskDevice(image.c_str()));
    ASSERT_TRUE(disk->Open(nullptr));
    Device edi(CreateEdiDeviceImp(image.c_str()));
    ASSERT_TRUE(edi->Open(nullptr));
    edi->SetPrivateData(devtest::EdiData(512, 100, 4096));
    u8 buffer[1024];
    // A first sector equal to the total is one past the last sector; this end-of-device refusal
    // has a different code from the range refusals above.
    EXPECT_EQ(disk->ReadSector(buffer, disk->GetTotalSectors(), 1), 0);
    EXPECT_EQ(disk->GetLastError(), 0x10e00c400000001ull);
    // Sector 2072 for 2 lies past both the record's 100 sectors and the file itself.
    EXPECT_EQ(edi->ReadSector(buffer, static_cast<i64>(kImageSize / 512), 2), 0);
    EXPECT_EQ(edi->GetLastError(), 0x10e008400000001ull);
}

// An image cut after the device opened it (2072 sectors, then fewer): a read past the new end fails and
// the device says the source changed size, a read before it still reads; a read past the end of an image
// as it was opened keeps its zeros (the device counts it whole) and is no change. The partition window
// and the cache over the device say what it says.
TEST_F(Devices, AnImageCutAfterTheOpenFailsReadsPastItsNewEnd) {
    struct Case {
        const char* what;
        u64 newSize;   // the image's size after the open (kImageSize: not cut)
        i64 first;     // the read after it
        i64 count;
        int read;      // ReadSector's answer
        bool changed;  // SourceChangedSize after the read
    };
    // Cut to half, the image holds 1060864 / 2 / 512 = 1036 sectors, so a read of 1030 for 10 ends
    // at 1040 and crosses the cut. Cut inside a sector leaves sector 1036 only 100 bytes long, and
    // a read of that sector fails.
    const Case cases[] = {
        {"not cut, a read past the end", kImageSize, 2070, 4, 1, false},
        {"grown", kImageSize + 8192, 2070, 2, 1, false},
        {"cut to half, a read before the cut", kImageSize / 2, 0, 8, 1, false},
        {"cut to half, a read across the cut", kImageSize / 2, 1030, 10, 0, true},
        {"cut to half, a read wholly past it", kImageSize / 2, 2000, 8, 0, true},
        {"cut inside a sector", 1036 * 512 + 100, 1036, 1, 0, true},
        {"cut to nothing", 0, 0, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devtest::WritePatternFile(image, kImageSize);
        Device disk(CreateDiskDevice(image.c_str()));
        ASSERT_TRUE(disk->Open(nullptr));
        // The partition and the cache are built over the disk with no Open and no record; they are
        // only asked for the disk's size-change flag.
        Device partition(CreatePartitionDevice(disk.get(), 1000, 1072));
        CStorageDeviceWithCache cache(disk.get());
        // The cut happens after the disk's Open, so the disk still counts the sectors it saw at
        // open time.
        std::filesystem::resize_file(image, c.newSize);
        int result = -1;
        const std::vector<u8> got = Read(*disk, c.first, c.count, &result);
        EXPECT_EQ(result, c.read);
        // Only bytes inside both the old and the new end are compared. For "not cut" at 2070 for
        // 4, kept = min(2048, 1060864 - 1059840) = 1024 bytes, which is two sectors; the rest is
        // the zero tail the case comment describes.
        if (result == 1 && c.first * 512 < i64(std::min(c.newSize, kImageSize))) {
            const u64 kept = std::min<u64>(u64(c.count) * 512, std::min(c.newSize, kImageSize) - u64(c.first) * 512);
            EXPECT_EQ(std::vector<u8>(got.begin(), got.begin() + long(kept)),
                      devtest::DdRange(image, u64(c.first) * 512, kept));
        }
        EXPECT_EQ(disk->SourceChangedSize(), c.changed);
        EXPECT_EQ(partition->SourceChangedSize(), c.changed);
        EXPECT_EQ(cache.SourceChangedSize(), c.changed);
    }
}

// A read that fails on a source of its full size (the disk's error, not its end) is no change of size.
TEST_F(Devices, AFailedReadOfAWholeSourceIsNoChangeOfSize) {
    // Every chunk read fails with EIO while the file keeps its full size, so the failure cannot
    // come from a shorter source.
    kxread::SetChunkReader([](int, void*, size_t, std::int64_t) -> ssize_t {
        errno = EIO;
        return -1;
    });
    Device disk(CreateDiskDevice(image.c_str()));
    ASSERT_TRUE(disk->Open(nullptr));
    u8 buffer[512];
    EXPECT_EQ(disk->ReadSector(buffer, 0, 1), 0);
    EXPECT_FALSE(disk->SourceChangedSize());
}

// As root: a loop device over an image that is cut and whose size the kernel reads again (losetup -c)
// holds fewer sectors than when it was opened; reads past the new end fail and the device says so.
TEST_F(Devices, ALoopDeviceMadeSmallerFailsReadsPastItsNewEnd) {
    if (!testsupport::IsRoot() || !std::filesystem::exists("/dev/loop-control"))
        GTEST_SKIP() << "needs root and loop devices";
    testsupport::LoopDevice loop(image, 512, true);
    if (loop.empty()) GTEST_SKIP() << "no loop device could be made here";
    Device disk(CreateDiskDevice(loop.Device().c_str()));
    ASSERT_TRUE(disk->Open(nullptr));
    const i64 total = disk->GetTotalSectors();
    ASSERT_EQ(total, i64(kImageSize / 512));
    int result = 0;
    // The last 8 sectors read before the cut; this shows that the later failure comes from the
    // resize.
    Read(*disk, total - 8, 8, &result);
    ASSERT_EQ(result, 1);
    std::filesystem::resize_file(image, kImageSize / 2);
    // losetup -c makes the kernel read the backing file's size again, so the block device shrinks
    // to 1036 sectors while the disk still counts 2072.
    ASSERT_EQ(testsupport::RunCommand("losetup -c " + loop.Device()), 0);
    Read(*disk, total - 8, 8, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(disk->SourceChangedSize());
    // Sectors before the new end still read correctly after the device has reported the change.
    const std::vector<u8> first = Read(*disk, 0, 8, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(first, devtest::DdRange(image, 0, 8 * 512));
}

// A partition of 100 sectors read from sector 98 for 4: 2 sectors of data, then 2 of zeros; the same for
// the partition shown as a volume (its part of the buffer past the end is zeroed too, never left stale).
TEST_F(Devices, PartitionWindowsStayInsideTheirBoundsAndZeroTheTail) {
    Device disk(CreateDiskDevice(image.c_str()));
    ASSERT_TRUE(disk->Open(nullptr));
    disk->SetPrivateData(devtest::DiskData(512, kImageSize / 512));
    Device partition(CreatePartitionDevice(disk.get(), 500, 100));
    ASSERT_TRUE(partition->Open(nullptr));
    partition->SetPrivateData(devtest::PartitionData(disk.get(), 512, 500, 100));
    Device asVolume(CreatePartitionVirtualVolumeDevice(partition.get()));
    ASSERT_TRUE(asVolume->Open(nullptr));
    struct Codes {
        IStorageDevice* device;
        u64 firstOut, countTooLarge, nullBuffer;
    } windows[] = {{partition.get(), 0x10e009600000005ull, 0x10e009c00000005ull, 0x10e007000000005ull},
                   {asVolume.get(), 0x10e009a00000005ull, 0x10e00a000000005ull, 0x10e007400000005ull}};
    for (const Codes& w : windows) {
        SCOPED_TRACE(w.device->GetType());
        // The cast assumes both window kinds are CPartitionWindowDevice; each reports the
        // partition's start, 500.
        EXPECT_EQ(static_cast<CPartitionWindowDevice*>(w.device)->GetStartSector(), 500);
        int result = 0;
        // 98 + 4 passes the 100-sector end. The two sectors inside come from file offset (500 +
        // 98) * 512 = 306176.
        std::vector<u8> got = Read(*w.device, 98, 4, &result);
        EXPECT_EQ(result, 1);
        const std::vector<u8> inside = devtest::DdRange(image, 598 * 512, 2 * 512);
        EXPECT_TRUE(std::equal(inside.begin(), inside.end(), got.begin()));
        // The two sectors past the end must be zeros, not the 0xCC fill, so the device wrote them.
        EXPECT_TRUE(std::all_of(got.begin() + 1024, got.end(), [](u8 b) { return b == 0; }));
        std::vector<u8> buffer(101 * 512);
        // The count 101 is one more than the window holds. The first sectors 100 and -1 are both
        // outside the window, so they share the first-out code.
        EXPECT_EQ(w.device->ReadSector(buffer.data(), 0, 101), 0);
        EXPECT_EQ(w.device->GetLastError(), w.countTooLarge);
        EXPECT_EQ(w.device->ReadSector(buffer.data(), 100, 1), 0);
        EXPECT_EQ(w.device->GetLastError(), w.firstOut);
        EXPECT_EQ(w.device->ReadSector(buffer.data(), -1, 1), 0);
        EXPECT_EQ(w.device->GetLastError(), w.firstOut);
        EXPECT_EQ(w.device->ReadSector(nullptr, 0, 1), 0);
        EXPECT_EQ(w.device->GetLastError(), w.nullBuffer);
    }
}

// The disk is never opened. The partition's Open is retried after each change to the disk's
// record, and each refusal has its own code; it succeeds only once the disk holds a DiskData
// record.
TEST_F(Devices, PartitionOpenNeedsTheParentsDiskRecord) {
    Device disk(CreateDiskDevice(image.c_str()));
    Device noParent(CreatePartitionDevice(nullptr, 0, 10));
    EXPECT_EQ(noParent->Open(nullptr), 0);
    EXPECT_EQ(noParent->GetLastError(), 0x10e00e500000007ull);
    u8 buffer[512];
    // A read on a partition whose Open failed has a code different from the Open's code.
    EXPECT_EQ(noParent->ReadSector(buffer, 0, 1), 0);
    EXPECT_EQ(noParent->GetLastError(), 0x10e006900000007ull);
    Device partition(CreatePartitionDevice(disk.get(), 0, 10));
    EXPECT_EQ(partition->Open(nullptr), 0);
    EXPECT_EQ(partition->GetLastError(), 0x10e00ed00000007ull);
    disk->SetPrivateData(devtest::VolumeData(512, 10));
    EXPECT_EQ(partition->Open(nullptr), 0);
    EXPECT_EQ(partition->GetLastError(), 0x10e00f500000007ull);
    disk->SetPrivateData(CreateDiskDeviceData(nullptr));
    EXPECT_EQ(partition->Open(nullptr), 0);
    EXPECT_EQ(partition->GetLastError(), 0x10e00fd00000007ull);
    disk->SetPrivateData(devtest::DiskData(512, 10));
    EXPECT_EQ(partition->Open(nullptr), 1);
}

// Each call returns null: no record, a record whose last argument is 1, a record with no parent,
// and a null partition.
TEST_F(Devices, PartitionShownAsVolumeNeedsAKindZeroRecordWithAParent) {
    Device disk(CreateDiskDevice(image.c_str()));
    Device partition(CreatePartitionDevice(disk.get(), 0, 10));
    EXPECT_EQ(CreatePartitionVirtualVolumeDevice(partition.get()), nullptr);
    partition->SetPrivateData(devtest::PartitionData(disk.get(), 512, 0, 10, 1));
    EXPECT_EQ(CreatePartitionVirtualVolumeDevice(partition.get()), nullptr);
    partition->SetPrivateData(devtest::PartitionData(nullptr, 512, 0, 10));
    EXPECT_EQ(CreatePartitionVirtualVolumeDevice(partition.get()), nullptr);
    EXPECT_EQ(CreatePartitionVirtualVolumeDevice(nullptr), nullptr);
}

// A partition whose parent reads bigger sectors than the partition believes would overrun the buffer.
TEST_F(Devices, PartitionRefusesAParentWithAnotherSectorSize) {
    // The disk record says 4096 bytes per sector while the partition says 512, so a one-sector
    // parent read would write 4096 bytes into this 512-byte buffer.
    Device disk(CreateDiskDevice(image.c_str()));
    ASSERT_TRUE(disk->Open(nullptr));
    disk->SetPrivateData(devtest::DiskData(4096, kImageSize / 4096));
    Device partition(CreatePartitionDevice(disk.get(), 0, 10));
    ASSERT_TRUE(partition->Open(nullptr));
    partition->SetPrivateData(devtest::PartitionData(disk.get(), 512, 0, 10));
    std::vector<u8> buffer(512);
    EXPECT_EQ(partition->ReadSector(buffer.data(), 0, 1), 0);
}

TEST_F(Devices, VolumeRefusesReadsAtItsEndWithoutTouchingTheDevice) {
    std::atomic<int> reads{0};
    // The reader counts each chunk read and passes it on to ReadOnce, so the count shows whether
    // the refused read reached the file at all.
    kxread::SetChunkReader([&](int f, void* b, size_t n, std::int64_t off) -> ssize_t {
        ++reads;
        return platform::disks::ReadOnce(f, b, n, off);
    });
    Device volume(CreateVolumeDevice(image.c_str()));
    ASSERT_TRUE(volume->Open(nullptr));
    u8 buffer[512];
    EXPECT_EQ(volume->ReadSector(buffer, volume->GetTotalSectors(), 1), 0);
    EXPECT_EQ(volume->GetLastError(), 0x10e009b00000005ull);
    EXPECT_EQ(reads, 0);
}

// Records the type of each delivered event under its mutex and wakes the waiting test; Notify can
// run on a thread other than the test's.
class RecordingReceiver : public INotifyCenter {
public:
    bool Notify(_MSG_EVENT* event) override {
        std::lock_guard<std::mutex> hold(mutex);
        types.push_back(event->type);
        cond.notify_all();
        return true;
    }
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> types;
};

// Only the volume device reports a failed read as a bad sector (event 1); the disk does not.
TEST_F(Devices, FailedVolumeReadDeliversTheBadSectorEvent) {
    CMessageCenter* centre = CMessageCenter::Instance();
    RecordingReceiver receiver;
    // The message centre is a shared singleton. Delivery is shortened to 5 ms so the wait is
    // short, and the interval, registration and receiving are all undone before the test ends.
    centre->SetDeliveryInterval(5ms);
    centre->RegisterNotifyCenter(42, &receiver);
    centre->StartReceiveMessage();
    kxread::SetChunkReader([](int, void*, size_t, std::int64_t) -> ssize_t {
        errno = EIO;
        return -1;
    });
    Device disk(CreateDiskDevice(image.c_str()));
    ASSERT_TRUE(disk->Open(nullptr));
    Device volume(CreateVolumeDevice(image.c_str()));
    ASSERT_TRUE(volume->Open(nullptr));
    u8 buffer[512];
    // The disk's read fails too, yet the expected list holds one bad-sector event, so only the
    // volume's failure produced one.
    EXPECT_EQ(disk->ReadSector(buffer, 0, 1), 0);
    EXPECT_EQ(volume->ReadSector(buffer, 0, 1), 0);
    EXPECT_EQ(volume->GetLastError(), 0x10e00cc00000001ull);
    {
        std::unique_lock<std::mutex> hold(receiver.mutex);
        // Waits up to 5 s for the delivery thread to pass on at least one event.
        EXPECT_TRUE(receiver.cond.wait_for(hold, 5s, [&] { return !receiver.types.empty(); }));
    }
    // Receiving stops and the receiver is unregistered before the final check, so no later
    // delivery can reach this stack object.
    centre->StopReceiveMessage();
    centre->UnregisterNotifyCenter(42);
    centre->SetDeliveryInterval(1000ms);
    std::lock_guard<std::mutex> hold(receiver.mutex);
    EXPECT_EQ(receiver.types, std::vector<int>{EVENT_BAD_SECTOR});
}

// No device class opens anything for writing: every descriptor the devices hold is O_RDONLY.
TEST_F(Devices, NoDeviceOpensForWriting) {
    Device disk(CreateDiskDevice(image.c_str()));
    Device volume(CreateVolumeDevice(image.c_str()));
    Device edi(CreateEdiDeviceImp(image.c_str()));
    Device dmg(CreateDmgDeviceImp(image.c_str()));
    for (IStorageDevice* device : {disk.get(), volume.get(), edi.get(), dmg.get()}) ASSERT_TRUE(device->Open(nullptr));
    // ReOpen runs before the count, so a reopen that left its old descriptor open would raise the
    // count above four.
    ASSERT_TRUE(static_cast<CRawNodeDevice*>(disk.get())->ReOpen());
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error_code overload keeps an unreadable entry from throwing; such an entry yields a
        // path unlike the image's and is skipped.
        if (std::filesystem::read_symlink(entry.path(), ec) != image) continue;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
        ++found;
    }
    // Four devices over the image, one read-only descriptor each.
    EXPECT_EQ(found, 4);
}

TEST_F(Devices, OpenFailuresSetTheirCodes) {
    const std::string missing = (dir / "missing").string();
    Device disk(CreateDiskDevice(missing.c_str()));
    EXPECT_EQ(disk->Open(nullptr), 0);
    EXPECT_EQ(disk->GetLastError(), 0x10e004400000001ull);
    // A missing file is not an access refusal, so the disk still counts as permitted.
    EXPECT_EQ(disk->IsPermitted(), 1u);
    Device volume(CreateVolumeDevice(missing.c_str()));
    EXPECT_EQ(volume->Open(nullptr), 0);
    EXPECT_EQ(volume->GetLastError(), 0x10e004a00000001ull);
    Device edi(CreateEdiDeviceImp(missing.c_str()));
    EXPECT_EQ(edi->Open(nullptr), 0);
    EXPECT_EQ(edi->GetLastError(), 0x10e004300000001ull);
    // Close on a device that never opened answers 0, and IOCtl on it sets its own code.
    EXPECT_EQ(disk->Close(), 0);
    EXPECT_EQ(disk->IOCtl(1, nullptr), 0);
    EXPECT_EQ(disk->GetLastError(), 0x10e00de00000003ull);
}

// Linux refuses a node the user may not read with EACCES: the device is then "not permitted".
TEST_F(Devices, RefusedOpenClearsIsPermitted) {
    if (!testsupport::IsRoot()) GTEST_SKIP() << "needs root to drop to another user";
    const std::filesystem::path secret = dir / "secret.img";
    devtest::WritePatternFile(secret, 4096);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    // The directory must be searchable for the dropped user to reach the file; the file's 0600
    // mode with another owner is what makes its open fail with EACCES.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // The privilege drop happens in a forked child, so the test process keeps root. The child
    // reports through its exit status, with 10 meaning the drop failed, and _exit keeps the child
    // from running the parent's exit handlers.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        CDiskDevice disk(secret.c_str());
        CVolumeDevice volume(secret.c_str());
        const bool ok = disk.Open(nullptr) == 0 && disk.IsPermitted() == 0 && volume.Open(nullptr) == 0 &&
                        volume.IsPermitted() == 0 && disk.GetLastError() == 0x10e004400000001ull;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Devices, ReOpenTriesThreeTimesWithAPause) {
    // With a 20 ms pause, three tries over a removed file take at least 3 * 20 = 60 ms.
    CRawNodeDevice::SetReOpenPause(20ms);
    CDiskDevice disk(image.c_str());
    ASSERT_TRUE(disk.Open(nullptr));
    EXPECT_EQ(disk.ReOpen(), 1);
    std::filesystem::remove(image);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(disk.ReOpen(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    // A failed reopen leaves the device closed.
    EXPECT_FALSE(disk.IsOpen());
}

TEST_F(Devices, PrivateDataIsOwnedAndReplaced) {
    CDiskDevice disk(image.c_str());
    // With no record, GetDiskInfo returns null with one code; with a volume record it returns null
    // with another.
    EXPECT_EQ(disk.GetDiskInfo(), nullptr);
    EXPECT_EQ(disk.GetLastError(), 0x10e011900000007ull);
    disk.SetPrivateData(devtest::VolumeData(512, 1));
    EXPECT_EQ(disk.GetDiskInfo(), nullptr);
    EXPECT_EQ(disk.GetLastError(), 0x10e012100000007ull);
    IStorageDeviceData* data = devtest::DiskData(4096, 77);
    disk.SetPrivateData(data);
    // The second call passes the record the device already holds; the reads that follow show it is
    // still usable.
    disk.SetPrivateData(data);  // the same object again is kept, not freed
    ASSERT_NE(disk.GetDiskInfo(), nullptr);
    EXPECT_EQ(disk.GetSectorSize(), 4096u);
    EXPECT_EQ(disk.GetTotalSectors(), 77);
    CVolumeDevice volume(image.c_str());
    volume.SetApfsDevicePath("/dev/x");
    EXPECT_EQ(volume.GetApfsDevicePath(), "/dev/x");
}

// A real block device with 4096-byte sectors: geometry from BLKSSZGET/BLKGETSIZE64, exact reads.
TEST_F(Devices, FourKLoopDeviceReadsExactBytes) {
    if (!testsupport::IsRoot() || !std::filesystem::exists("/dev/loop-control"))
        GTEST_SKIP() << "needs root and loop devices";
    testsupport::LoopDevice loop(image, 4096, false);
    if (loop.empty()) GTEST_SKIP() << "losetup --sector-size 4096 is not available";
    {
        Device disk(CreateDiskDevice(loop.Device().c_str()));
        ASSERT_TRUE(disk->Open(nullptr));
        EXPECT_EQ(disk->GetSectorSize(), 4096u);
        EXPECT_EQ(disk->GetTotalSectors(), static_cast<i64>(kImageSize / 4096));
        int result = 0;
        std::vector<u8> got = Read(*disk, 7, 9, &result);
        EXPECT_EQ(result, 1);
        // Sector 7 for 9 at 4096 bytes each is 36864 bytes from offset 28672.
        EXPECT_EQ(got, devtest::DdRange(image, 7 * 4096, 9 * 4096));
        u8 buffer[4096];
        // One past the last 4096-byte sector is refused, as on the 512-byte disk.
        EXPECT_EQ(disk->ReadSector(buffer, disk->GetTotalSectors(), 1), 0);
    }
}

}  // namespace
