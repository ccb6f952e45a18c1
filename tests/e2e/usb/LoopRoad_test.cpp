// The removal road, on a real loop device (root and loop devices; skipped without them): the device
// listed through a kernel view of the test's own under its kernel name, whose dev folder is the
// machine's, so the program opens the real device and knows it by the name the kernel's removal
// gives; the machine's block events watched as the program always watches them (the libudev monitor).
// A deep scan of the disk runs, held where its reads are by the script (so it runs however fast or
// loaded the machine is); detaching another loop device changes nothing; withdrawing the scanned one
// stops its scan and the program says so. The script waits only for the removals of the test's own
// devices: other processes attaching and detaching theirs meanwhile are not taken for them. The
// kernel lets a loop device that is held open (the scan reads it) go only when its last holder closes
// it, and reports nothing until then; so after `losetup -d` the test also takes the medium away as a
// card reader's pulled card does: the backing file emptied and the device's size read again
// (`losetup -c`), which the kernel reports at once as the device's change to size 0.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "../Harness.h"
#include "support/FakeKernelTree.h"
#include "support/Fixtures.h"
#include "support/LoopDevice.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Waits while the program runs (its script's waits are bounded) until file exists, looking again
// every 50 ms.
bool AwaitFile(e2e::RunningProgram& program, const fs::path& file) {
    while (!fs::exists(file)) {
        if (!e2e::StillRunning(program)) return false;
        ::poll(nullptr, 0, 50);
    }
    return true;
}

TEST(LoopRoad, DetachingAnotherLoopDeviceChangesNothingAndDetachingTheScannedOneStopsItsScan) {
    E2E_NEEDS_DISPLAY();
    if (geteuid() != 0 || !fs::exists("/dev/loop-control"))
        GTEST_SKIP() << "needs root and loop devices (the removal road detaches real loop devices)";
    testsupport::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    // The FAT16 disk grown to 32 GiB (sparse): its deep scan reads for far longer than the script takes
    // to hold its reads once the scan runs; held, it runs as long as the script needs.
    const fs::path disk = dir / "disk.img";
    fs::copy_file(fattest::Image("mbr-fat16", "fat"), disk);
    const std::uint64_t bytes = std::uint64_t(32) << 30;
    fs::resize_file(disk, bytes);
    const fs::path otherImage = dir / "other.img";
    fs::copy_file(fattest::Image("mbr-fat16", "fat"), otherImage);
    testsupport::LoopDevice scanned(disk, 512, true), other(otherImage, 512, true);
    if (scanned.empty() || other.empty()) GTEST_SKIP() << "no loop device could be attached";
    const std::string name = fs::path(scanned.Device()).filename().string();  // "loop3"

    testsupport::FakeKernelTree kernel(dir / "kernel");
    kernel.AddDisk({.name = name,
                    .major = 7,
                    .minor = static_cast<std::uint32_t>(std::stoul(name.substr(4))),
                    .size512 = bytes / 512,
                    .removable = true,
                    .vendor = "Brelvox",
                    .model = "Loop Disk",
                    .udev = {"ID_BUS=usb", "ID_PART_TABLE_TYPE=dos"}});
    // The machine's device nodes: the program reads the loop device itself.
    fs::remove(dir / "kernel" / "dev");
    fs::create_directory_symlink("/dev", dir / "kernel" / "dev");

    const std::string o = (e2e::ArtifactDir() / "loop").string();
    const fs::path scanning = dir / "scanning.txt", untouched = dir / "untouched.txt";
    testsupport::WriteFile(dir / "road.steps",
                           "wait-for shown main 60\n"
                           "click type.complete\n"
                           "click type.next\n"
                           "wait-for shown disk.outline 60\n"
                           "dump disk.outline " + o + "-devices.txt\n"
                           "click disk.row:0\n"
                           "grab main " + o + "-device-page.png\n"
                           "click disk.scan\n"
                           "wait-for scanning result 120\n"
                           "# the scan stays where its reads are until the scanned device is gone (held once\n"
                           "# it runs: the device page, which reads the devices on every device event, is gone)\n"
                           "hold-reads\n"
                           "wait-for enabled result.stop 120\n"
                           "# the test detaches the other loop device now\n"
                           "dump result " + scanning.string() + "\n"
                           "wait RefreshDetachDevice 120 " + other.Device() + "\n"
                           "# the scan goes on\n"
                           "wait-for shown result.stop 5\n"
                           "wait-for scanning result 5\n"
                           "grab result " + o + "-after-other.png\n"
                           "# the test withdraws the scanned device now. The program says so: the scan is\n"
                           "# stopped and the message has OK alone, which is answered; the window stays\n"
                           "answer-alert 0\n"
                           "dump result " + untouched.string() + "\n"
                           "wait RefreshDetachDevice 120 " + scanned.Device() + "\n"
                           "release-reads\n"
                           "wait-for hidden result.stop 600\n"
                           "grab result " + o + "-removed.png\n"
                           "dump result " + o + "-removed.txt\n"
                           "quit\n");
    e2e::RunningProgram program = e2e::StartBrelvox(dir / "kernel", dir / "road.steps", dir.path(), ";watch-devices");
    const bool started = AwaitFile(program, scanning);
    if (started) {
        EXPECT_TRUE(other.Detach());
    }
    const bool goneOn = started && AwaitFile(program, untouched);
    if (goneOn) {
        const std::string node = scanned.Device();
        EXPECT_TRUE(scanned.Detach());
        fs::resize_file(disk, 0);
        std::string said;
        EXPECT_EQ(testsupport::RunCommand("losetup -c " + node, &said), 0) << said;
    }
    const e2e::ProgramRun run = e2e::FinishBrelvox(program);
    fs::remove(dir / "kernel" / "dev");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(started && goneOn);
    EXPECT_NE(run.output.find("alert \"Message\" answered 0"), std::string::npos) << "the removal was told" << run.output;
    const std::string devices = testsupport::ReadFile(o + "-devices.txt");
    EXPECT_NE(devices.find("Loop Disk"), std::string::npos) << devices;
}

}  // namespace
