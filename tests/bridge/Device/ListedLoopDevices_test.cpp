// The device model over real loop devices (root and loop devices; skipped without them), listed as the
// device page lists USB disks: a kernel view of the test's own names them, and its dev folder is the
// machine's, so the model opens the real nodes. Listing a device reads its facts and keeps nothing
// open: either device, disk or partition, detached goes at once. A scan holds the device it reads for
// its length only; the other stays free meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/Utilities/UINotifications.h"
#include "engine/FATLib/FatTestSupport.h"
#include "support/DiskReadHook.h"
#include "support/FakeKernelTree.h"
#include "support/FakeWindowSide.h"
#include "support/Fixtures.h"
#include "support/LoopDevice.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::DescriptorsOpenOn;
using testsupport::FakeKernelTree;
using testsupport::FakeWindowSide;
namespace notify = ui_notification;

constexpr std::uint64_t kPartitionStart = 2048;
constexpr std::uint64_t kPartitionSectors = 36864;

// A copy of the FAT16 disk (MBR, one partition) attached with its partition shown by the kernel, and
// listed in the kernel view as a USB disk by its kernel names.
struct ListedLoop {
    ListedLoop(const fs::path& dir, const std::string& name, FakeKernelTree& kernel) : image(dir / name) {
        fs::copy_file(fattest::Image("mbr-fat16", "fat"), image);
        loop = std::make_unique<testsupport::LoopDevice>(image, 512, true, true);
        if (loop->empty() || loop->Partition(1).empty()) return;
        disk = loop->Device();
        partition = loop->Partition(1);
        const std::string diskName = fs::path(disk).filename().string();
        struct stat st {};
        ::stat(disk.c_str(), &st);
        kernel.AddDisk({.name = diskName,
                        .major = major(st.st_rdev),
                        .minor = minor(st.st_rdev),
                        .size512 = fs::file_size(image) / 512,
                        .removable = true,
                        .vendor = "Brelvox",
                        .model = "Loop " + name,
                        .udev = {"ID_BUS=usb", "ID_PART_TABLE_TYPE=dos"}});
        ::stat(partition.c_str(), &st);
        kernel.AddPartition({.disk = diskName,
                             .name = fs::path(partition).filename().string(),
                             .number = 1,
                             .major = major(st.st_rdev),
                             .minor = minor(st.st_rdev),
                             .start512 = kPartitionStart,
                             .size512 = kPartitionSectors});
    }
    bool Attached() const { return !disk.empty(); }
    int Descriptors() const { return DescriptorsOpenOn(disk) + DescriptorsOpenOn(partition); }

    fs::path image;
    std::unique_ptr<testsupport::LoopDevice> loop;
    std::string disk;
    std::string partition;
};

KXUIDeviceData::Config MachineNodes(const FakeKernelTree& kernel) {
    KXUIDeviceData::Config config;
    config.roots = kernel.Roots();
    config.roots.dev = "/dev";
    return config;
}

TEST(ListedLoopDevices, OnlyTheScannedDeviceIsHeldOpenAndOnlyWhileItIsScanned) {
    if (!testsupport::IsRoot() || !fs::exists("/dev/loop-control"))
        GTEST_SKIP() << "needs root and loop devices (lists, scans and detaches real loop devices)";
    testsupport::TempDir dir;
    FakeKernelTree kernel(dir / "kernel");
    ListedLoop scanned(dir.path(), "scanned.img", kernel), other(dir.path(), "other.img", kernel);
    if (!scanned.Attached() || !other.Attached()) GTEST_SKIP() << "no loop device with its partition could be attached";

    FakeWindowSide side({.devices = MachineNodes(kernel)});
    // Reads of the machine's nodes (the two loop devices) are held while the test looks.
    testsupport::DiskReadHook reads{"/dev", *side.Clock()};
    IUIController& controller = side.Controller();
    controller.NotifiyDeviceInfoAfterInit(notify::kInitFinished);
    ASSERT_TRUE(side.RunUntil([&] { return side.Count(notify::kInitFinished) == 1; }));
    DiskVolumeNodeData::Rows rows;
    controller.GetDeviceInfoToArray(&rows);
    ASSERT_EQ(rows.size(), 2u);
    const DiskVolumeNodeData* scannedRow = nullptr;
    for (const auto& row : rows) {
        ASSERT_TRUE(row->children()) << row->diskPath();
        EXPECT_EQ(row->children()->size(), 1u) << "the disk's FAT16 partition was read: " << row->diskPath();
        if (row->diskPath() == scanned.disk || row->diskPath() == fs::path(scanned.disk).filename()) scannedRow = row.get();
    }
    ASSERT_NE(scannedRow, nullptr);
    EXPECT_EQ(scanned.Descriptors(), 0) << "listed, not held";
    EXPECT_EQ(other.Descriptors(), 0) << "listed, not held";

    controller.initFileType();
    controller.SetRecoveryType(127);
    reads.HoldReads(10s);
    ASSERT_TRUE(controller.DoDeepScanWithData(scannedRow, notify::kNormalScanValue));
    ASSERT_TRUE(side.RunUntil([&] { return controller.IsScanRunning() && reads.HeldNow() > 0; }));
    EXPECT_GE(DescriptorsOpenOn(scanned.disk), 1) << "the scanned disk is open while it is scanned";
    EXPECT_EQ(other.Descriptors(), 0);
    // The other device goes at once, disk and partition, while the scan holds its own.
    ASSERT_TRUE(other.loop->Detach());
    EXPECT_TRUE(testsupport::LoopDeviceGone(other.disk)) << "the device not scanned stayed attached: it was held";

    reads.StopHolding();
    ASSERT_TRUE(side.RunUntilScanEnds());
    EXPECT_EQ(scanned.Descriptors(), 0) << "the scan's end lets its device go";
    ASSERT_TRUE(scanned.loop->Detach());
    EXPECT_TRUE(testsupport::LoopDeviceGone(scanned.disk)) << "the device scanned before stayed attached: it was held";
}

}  // namespace
