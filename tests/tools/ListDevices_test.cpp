/*
 * Tests the device listing, which reports disks, their partitions and volumes as text and returns
 * a status. Each test builds a fake kernel tree in a temporary folder, enumerates it through
 * CEnumDeviceEx, and compares what ListDevices writes to the output and error streams. The last
 * test runs the built command-line tool itself and checks its exit status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "brelvox-scan/ListDevices.h"
#include "../engine/EnumDevice/EnumDeviceFixture.h"
#include "engine/EnumDevice/EnumDeviceEx.h"
#include "support/Fixtures.h"

using namespace enumtest;

namespace {

TEST(ListDevices, PrintsDisksPartitionsAndVolumesWithSizeFileSystemAndLabel) {
    testsupport::TempDir dir;
    testsupport::FakeKernelTree tree(dir.path());
    MarkerAnalyzers analyzers;
    tree.AddDisk({.name = "sda",
                  .major = 8,
                  .minor = 0,
                  .size512 = 131072,
                  .vendor = "Acme",
                  .model = "Stick",
                  .udev = {"ID_BUS=usb", "ID_PART_TABLE_TYPE=dos"}});
    // The node is 64 << 20 = 67108864 bytes, which equals the 131072 sectors of 512 declared for
    // the disk and shown as 67.1 MB.
    auto disk = tree.MakeNode("sda", 64ull << 20);
    // The second entry starts at 2048 + 40960 = 43008, right where the first ends; each entry is
    // 40960 × 512 = 20971520 bytes, shown as 21.0 MB.
    WriteAt(disk, 0, MbrSector({{0x0C, 2048, 40960}, {0x07, 43008, 40960}}));
    WriteAt(disk, 2048ull * 512, MarkerSector(FILE_SYSTEM_FAT32, "PHOTOS"));
    WriteAt(disk, 43008ull * 512, MarkerSector(FILE_SYSTEM_NTFS, "BACKUP"));
    tree.AddPartition(
        {.disk = "sda", .name = "sda1", .number = 1, .major = 8, .minor = 1, .start512 = 2048, .size512 = 40960});
    // Only sda1 gets a node of its own, so the second volume is listed as "(partition)".
    WriteAt(tree.MakeNode("sda1", 40960ull * 512), 0, MarkerSector(FILE_SYSTEM_FAT32, "PHOTOS"));
    // The mount uses the same major and minor numbers as sda1 (8, 1), so only that volume line
    // ends in "mounted".
    tree.AddMount(8, 1, "/media/PHOTOS");

    CEnumDeviceEx devices(tree.Roots());
    std::ostringstream out, err;
    ASSERT_EQ(ListDevices(devices, out, err), 0) << err.str();
    EXPECT_EQ(out.str(),
              "disk sda  67.1 MB  131072 sectors of 512  USB  MBR  \"Acme Stick\"\n"
              "  partition 1  start 2048  21.0 MB  FAT32  \"PHOTOS\"\n"
              "  partition 2  start 43008  21.0 MB  NTFS  \"BACKUP\"\n"
              "  volume sda1  number 1  start 2048  21.0 MB  FAT32  \"PHOTOS\"  name \"PHOTOS\"  mounted\n"
              "  volume (partition)  number 2  start 43008  21.0 MB  NTFS  \"BACKUP\"  name \"\"\n");
}

// A label found on a disk is escaped as the lists escape names: it cannot add lines.
TEST(ListDevices, ALabelWithControlBytesStaysOnItsLine) {
    testsupport::TempDir dir;
    testsupport::FakeKernelTree tree(dir.path());
    MarkerAnalyzers analyzers;
    tree.AddDisk({.name = "sdb", .major = 8, .minor = 16, .size512 = 65536, .udev = {"ID_BUS=usb"}});
    // The disk has no partition table, yet the expected output still has three lines: the disk, a
    // partition and a volume.
    WriteAt(tree.MakeNode("sdb", 32ull << 20), 0, MarkerSector(FILE_SYSTEM_FAT32, "A\tB\nC\\"));
    CEnumDeviceEx devices(tree.Roots());
    std::ostringstream out, err;
    ASSERT_EQ(ListDevices(devices, out, err), 0) << err.str();
    const std::string listed = out.str();
    EXPECT_NE(listed.find("\"A\\tB\\nC\\\\\""), std::string::npos) << listed;
    EXPECT_EQ(listed.find('\t'), std::string::npos) << listed;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3) << "a disk, a partition, a volume: " << listed;
}

TEST(ListDevices, AMachineWithoutDisksFailsWithAReason) {
    testsupport::TempDir dir;
    testsupport::FakeKernelTree tree(dir.path());
    CEnumDeviceEx devices(tree.Roots());
    std::ostringstream out, err;
    // With no disk, the status is 1, nothing is printed, and the reason goes to the error stream.
    EXPECT_EQ(ListDevices(devices, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("no disk"), std::string::npos);
}

TEST(ListDevices, TheDriverTakesTheOptionAlone) {
    const std::string driver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";
    std::string output;
    // An extra argument after the option gives status 2 and the usage text; 2>&1 captures that
    // text whichever stream it is written to.
    EXPECT_EQ(testsupport::RunCommand(driver + " --list-devices extra 2>&1", &output), 2);
    EXPECT_NE(output.find("usage: brelvox-scan"), std::string::npos);
    // On this machine: a listing, or a reason when no disk can be listed.
    int status = testsupport::RunCommand(driver + " --list-devices >/dev/null 2>&1");
    EXPECT_TRUE(status == 0 || status == 1) << status;
}

}  // namespace
