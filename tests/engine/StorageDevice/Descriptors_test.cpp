// A device told to let its descriptor go keeps none while nothing reads it: each read opens the same
// file or node again for its length (a hold keeps it for a scan's length), and a path that names
// another file or medium by then is not read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/StorageDevice/DeviceTestSupport.h"
#include "engine/StorageDevice/StorageDeviceCodes.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"
#include "support/Fixtures.h"
#include "support/LoopDevice.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using HeldDevice = std::unique_ptr<IStorageDevice>;
constexpr u64 kLetGoImageSize = 512 * 4096;

using testsupport::DescriptorsOpenOn;

// True when sectors [first, first + count) of device read as the pattern file's bytes at offset base.
bool ReadsPattern(IStorageDevice& device, i64 first, i64 count, u64 base = 0) {
    std::vector<u8> buffer(size_t(count) * 512, 0xCC);
    if (!device.ReadSector(buffer.data(), first, count)) return false;
    for (size_t i = 0; i < buffer.size(); ++i)
        if (buffer[i] != devtest::PatternByte(base + u64(first) * 512 + i)) return false;
    return true;
}

class DeviceDescriptors : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir / "disk.img";
        devtest::WritePatternFile(image, kLetGoImageSize);
    }
    HeldDevice OpenedDisk() {
        HeldDevice disk(CreateDiskDevice(image.c_str()));
        EXPECT_TRUE(disk->Open(nullptr));
        return disk;
    }

    testsupport::TempDir dir;
    fs::path image;
};

TEST_F(DeviceDescriptors, ALetGoDeviceOpensForEachReadAndAHoldKeepsItOpen) {
    HeldDevice disk = OpenedDisk();
    EXPECT_EQ(DescriptorsOpenOn(image), 1) << "opened, it keeps its descriptor";
    disk->CloseWhenIdle();
    EXPECT_EQ(DescriptorsOpenOn(image), 0) << "let go while idle: closed at once";
    EXPECT_TRUE(ReadsPattern(*disk, 7, 9));
    EXPECT_EQ(DescriptorsOpenOn(image), 0) << "opened for the read only";
    disk->ReadAhead(0, 64);
    EXPECT_EQ(DescriptorsOpenOn(image), 0) << "a hint opens nothing";

    disk->HoldOpen();
    disk->HoldOpen();
    EXPECT_EQ(DescriptorsOpenOn(image), 0) << "a hold opens nothing by itself";
    EXPECT_TRUE(ReadsPattern(*disk, 100, 3));
    EXPECT_TRUE(ReadsPattern(*disk, 4000, 96));
    EXPECT_EQ(DescriptorsOpenOn(image), 1) << "held: one descriptor for every read";
    disk->ReleaseHold();
    EXPECT_EQ(DescriptorsOpenOn(image), 1) << "one hold is left";
    disk->ReleaseHold();
    EXPECT_EQ(DescriptorsOpenOn(image), 0);
    disk->ReleaseHold();  // one release too many changes nothing
    EXPECT_TRUE(ReadsPattern(*disk, 0, 1));
    EXPECT_EQ(DescriptorsOpenOn(image), 0);

    // Closed on purpose, a device reads nothing again.
    disk->Close();
    EXPECT_FALSE(ReadsPattern(*disk, 0, 1));
    EXPECT_EQ(DescriptorsOpenOn(image), 0);
}

// A partition or a partition shown as a volume reads through its disk: the disk's descriptor is what a
// hold on the window keeps.
TEST_F(DeviceDescriptors, AWindowOverADiskHoldsTheDisksDescriptor) {
    HeldDevice disk = OpenedDisk();
    disk->SetPrivateData(devtest::DiskData(512, i64(kLetGoImageSize / 512)));
    HeldDevice partition(CreatePartitionDevice(disk.get(), 100, 1000));
    ASSERT_TRUE(partition->Open(nullptr));
    partition->SetPrivateData(devtest::PartitionData(disk.get(), 512, 100, 1000));
    partition->CloseWhenIdle();
    EXPECT_EQ(DescriptorsOpenOn(image), 0);
    partition->HoldOpen();
    EXPECT_TRUE(ReadsPattern(*partition, 5, 4, 100 * 512));
    EXPECT_EQ(DescriptorsOpenOn(image), 1);
    partition->ReleaseHold();
    EXPECT_EQ(DescriptorsOpenOn(image), 0);
}

// A path that names another file, or none, by the time of a read is not read: its bytes are not the
// listed device's. One that was never opened is not opened by a read either.
TEST_F(DeviceDescriptors, APathNamingAnotherFileOrNoneIsNotRead) {
    struct Case {
        const char* what;
        void (*change)(const fs::path& image);
    } cases[] = {
        {"replaced by a file of the same size", [](const fs::path& image) {
             fs::remove(image);
             devtest::WritePatternFile(image, kLetGoImageSize);
         }},
        {"removed", [](const fs::path& image) { fs::remove(image); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devtest::WritePatternFile(image, kLetGoImageSize);
        HeldDevice disk = OpenedDisk();
        disk->CloseWhenIdle();
        ASSERT_TRUE(ReadsPattern(*disk, 1, 1));
        c.change(image);
        EXPECT_FALSE(ReadsPattern(*disk, 1, 1));
        EXPECT_EQ(disk->GetLastError(), storage_codes::kDisk.open);
        EXPECT_EQ(DescriptorsOpenOn(image), 0);
    }
    devtest::WritePatternFile(image, kLetGoImageSize);
    HeldDevice never(CreateDiskDevice((dir / "missing.img").c_str()));
    ASSERT_FALSE(never->Open(nullptr));
    never->CloseWhenIdle();
    fs::copy_file(image, dir / "missing.img");
    EXPECT_FALSE(ReadsPattern(*never, 0, 1)) << "a device that never opened stays unreadable";
}

// A scan's reads on one thread and its read-ahead hints on others, while holds come and go and the
// descriptor is let go again and again (the operations layer's threads): every read gets its own
// bytes, and nothing stays open at the end.
TEST_F(DeviceDescriptors, ReadsAndHintsOnTheirThreadsKeepTheirBytesWhileHoldsComeAndGo) {
    HeldDevice disk = OpenedDisk();
    disk->CloseWhenIdle();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    readers.emplace_back([&] {
        std::mt19937 random(1);
        for (int i = 0; i < 600; ++i)
            if (!ReadsPattern(*disk, i64(random() % 4000), 1 + i64(random() % 64))) wrong.fetch_add(1);
    });
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&, t] {
            std::mt19937 random(unsigned(t) + 2);
            for (int i = 0; i < 600; ++i) disk->ReadAhead(i64(random() % 4000), 128);
        });
    }
    std::thread holder([&] {
        while (!done.load()) {
            disk->HoldOpen();
            std::this_thread::yield();
            disk->ReleaseHold();
            disk->CloseWhenIdle();
        }
    });
    for (std::thread& reader : readers) reader.join();
    done = true;
    holder.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(DescriptorsOpenOn(image), 0);
}

// A loop device listed and let go is not held: detached, it goes at once (the kernel keeps a device
// that is held open until its last holder closes it). Attached again at the same node to another file
// of the same size, it is another medium to the kernel, and the device does not read it.
TEST_F(DeviceDescriptors, ALetGoLoopDeviceIsDetachedAtOnceAndNotReadWhenItsNodeIsAttachedAgain) {
    if (!testsupport::IsRoot() || !fs::exists("/dev/loop-control"))
        GTEST_SKIP() << "needs root and loop devices (attaches and detaches a real loop device)";
    auto loop = std::make_unique<testsupport::LoopDevice>(image, 512, true);
    if (loop->empty()) GTEST_SKIP() << "no loop device could be attached";
    const std::string node = loop->Device();
    HeldDevice disk(CreateDiskDevice(node.c_str()));
    ASSERT_TRUE(disk->Open(nullptr));
    disk->CloseWhenIdle();
    EXPECT_EQ(DescriptorsOpenOn(node), 0);
    ASSERT_TRUE(ReadsPattern(*disk, 3, 5));
    EXPECT_EQ(DescriptorsOpenOn(node), 0);

    ASSERT_TRUE(loop->Detach());
    EXPECT_TRUE(testsupport::LoopDeviceGone(node)) << "the detached loop device stayed: something held it open";
    EXPECT_FALSE(ReadsPattern(*disk, 3, 5)) << "the detached device is not read";

    // The same node over another file of the same size (unless another process took the node: then it
    // is someone else's medium, which is not read either).
    const fs::path other = dir / "other.img";
    devtest::WritePatternFile(other, kLetGoImageSize);
    const bool again = testsupport::RunCommand("losetup -r " + node + " '" + other.string() + "' 2>/dev/null") == 0;
    EXPECT_FALSE(ReadsPattern(*disk, 3, 5)) << (again ? "attached again: another medium" : "the node is another's");
    if (again) testsupport::RunCommand("losetup -d " + node);
}

}  // namespace
