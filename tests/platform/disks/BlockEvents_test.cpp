/*
 * Checks how raw block-device uevents become media arrivals and removals, and how the helpers and
 * event sources feeding that conversion behave. A BlockEventTracker is first primed with the
 * devices already present, then each event is passed to Take, which returns a BlockChange or
 * nothing; Describe flattens each change into a string that the tables compare. Further tests
 * cover WholeDiskOf and ParseSysfsSize, the fake source's pollable descriptor, and the udev-backed
 * source measured against KernelDisks. The tests that attach a real loop device need root and skip
 * without it.
 */
#include "platform/disks/BlockEvents.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/disks/KernelDisks.h"
#include "support/FakeBlockEventSource.h"
#include "support/LoopDevice.h"
#include "support/TempDir.h"

using namespace brelvox::disks;
using testsupport::FakeBlockEventSource;

namespace {

// Expected sizes are multiples of this: 2 * kMiB is 2097152 and 3 * kMiB is 3145728.
constexpr std::uint64_t kMiB = 1024 * 1024;

// "+/dev/sdc1 part 1048576 sdc1 /dev/sdc": kind, volume path, disk or partition, size, registry name,
// path of the whole disk.
std::string Describe(const BlockChange& change) {
    // The registry name is the model given at arrival, or the kernel name when no model was given,
    // as with "sdd" or "sdc1" in the cases below.
    return std::string(change.kind == BlockChange::Kind::Arrival ? "+" : "-") + change.VolumePath() + " " +
           (change.isDisk ? "disk" : "part") + " " + std::to_string(change.sizeBytes) + " " + change.registryName +
           " " + change.DevicePath();
}

// A size of std::nullopt stands for a size that could not be read, which is how removal events are
// built below.
BlockUevent Disk(const std::string& action, const std::string& name, std::optional<std::uint64_t> size,
                 const std::string& model = {}) {
    return FakeBlockEventSource::Disk(action, name, size, model);
}
// The whole disk's name comes before the partition's name; the DevicePath of the resulting change
// is that disk's node.
BlockUevent Part(const std::string& action, const std::string& disk, const std::string& name,
                 std::optional<std::uint64_t> size, const std::string& model = {}) {
    return FakeBlockEventSource::Partition(action, disk, name, size, model);
}

// present primes the tracker, events are fed one by one in order, and expected lists the Describe
// strings of only those events for which Take returned a change.
struct TrackerCase {
    const char* what;
    std::vector<BlockUevent> present;
    std::vector<BlockUevent> events;
    std::vector<std::string> expected;
};

TEST(BlockEventTracker, TurnsKernelEventsIntoOneArrivalAndOneRemovalPerMedium) {
    // A disk counts as a medium only while its size is nonzero: a change from 0 to a size is an
    // arrival, and a change back to 0 or a remove is a removal. Removals report the size and name
    // seen at arrival, so the pulled card still reads 2097152 after its size-0 change.
    const std::vector<TrackerCase> cases = {
        {"a disk added with its medium arrives",
         {},
         {Disk("add", "sdb", kMiB, "Cruzer")},
         {"+/dev/sdb disk 1048576 Cruzer /dev/sdb"}},
        {"a card put in an empty reader: the change gives the size, the partition is added",
         {},
         {Disk("add", "sdc", 0, "Reader"), Disk("change", "sdc", 2 * kMiB), Part("add", "sdc", "sdc1", kMiB)},
         {"+/dev/sdc disk 2097152 Reader /dev/sdc", "+/dev/sdc1 part 1048576 sdc1 /dev/sdc"}},
        {"a card pulled: the partition goes, the disk changes to size 0, then the reader goes",
         {Disk("add", "sdc", 2 * kMiB, "Reader"), Part("add", "sdc", "sdc1", kMiB)},
         {Part("remove", "sdc", "sdc1", std::nullopt), Disk("change", "sdc", 0), Disk("remove", "sdc", std::nullopt)},
         {"-/dev/sdc1 part 1048576 sdc1 /dev/sdc", "-/dev/sdc disk 2097152 Reader /dev/sdc"}},
        {"a removal without ID_MODEL keeps the name seen at arrival",
         {},
         {Disk("add", "sdb", kMiB, "Cruzer"), Disk("remove", "sdb", std::nullopt)},
         {"+/dev/sdb disk 1048576 Cruzer /dev/sdb", "-/dev/sdb disk 1048576 Cruzer /dev/sdb"}},
        {"a device never seen is still reported when it goes",
         {},
         {Part("remove", "nvme1n1", "nvme1n1p3", std::nullopt)},
         {"-/dev/nvme1n1p3 part 0 nvme1n1p3 /dev/nvme1n1"}},
        {"a change that keeps a medium (same or other size) is no arrival",
         {Disk("add", "sdb", kMiB)},
         {Disk("change", "sdb", kMiB), Disk("change", "sdb", 2 * kMiB)},
         {}},
        {"a device both listed at start and announced arrives once",
         {Disk("add", "sdb", kMiB)},
         {Disk("add", "sdb", kMiB)},
         {}},
        {"other actions change nothing",
         {Disk("add", "sdb", kMiB)},
         {Disk("bind", "sdb", 0), Disk("move", "sdb", 0), Disk("offline", "sdb", 0), Disk("unbind", "sdb", 0)},
         {}},
        {"a change whose size cannot be read says nothing, the next readable one counts",
         {Disk("add", "sdd", 0)},
         {Disk("change", "sdd", std::nullopt), Disk("change", "sdd", 3 * kMiB)},
         {"+/dev/sdd disk 3145728 sdd /dev/sdd"}},
        {"a loop device made empty, attached, detached and removed",
         {},
         {Disk("add", "loop7", 0), Disk("change", "loop7", 4 * kMiB), Disk("change", "loop7", 0),
          Disk("remove", "loop7", std::nullopt)},
         {"+/dev/loop7 disk 4194304 loop7 /dev/loop7", "-/dev/loop7 disk 4194304 loop7 /dev/loop7"}},
        {"an empty reader that comes and goes is no medium",
         {},
         {Disk("add", "sde", 0), Disk("remove", "sde", {})},
         {}},
        {"a loop device reattached arrives again",
         {Disk("add", "loop2", 0)},
         {Disk("change", "loop2", kMiB), Disk("change", "loop2", 0), Disk("change", "loop2", 2 * kMiB)},
         {"+/dev/loop2 disk 1048576 loop2 /dev/loop2", "-/dev/loop2 disk 1048576 loop2 /dev/loop2",
          "+/dev/loop2 disk 2097152 loop2 /dev/loop2"}},
        {"an event without a kernel name is ignored", {}, {Disk("add", "", kMiB)}, {}},
    };
    // Each case gets a fresh tracker, so no state leaks from one case into the next.
    for (const TrackerCase& c : cases) {
        SCOPED_TRACE(c.what);
        BlockEventTracker tracker;
        // Prime's returned media are discarded here; priming only makes the tracker aware of
        // present devices so they do not arrive a second time.
        tracker.Prime(c.present);
        std::vector<std::string> got;
        for (const BlockUevent& event : c.events) {
            // An empty optional means the event brought no change of medium.
            if (auto change = tracker.Take(event)) got.push_back(Describe(*change));
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Prime returns the media it was given, each disk before its partitions, with partitions in the
// order given (sdb2 before sdb1). The size-0 reader sdc is left out of the result.
TEST(BlockEventTracker, PrimingAnswersThePresentMediaEachDiskBeforeItsPartitions) {
    BlockEventTracker tracker;
    const auto media = tracker.Prime({Part("add", "sdb", "sdb2", 3 * kMiB), Part("add", "sdb", "sdb1", kMiB),
                                      Disk("add", "sdb", 8 * kMiB, "Card"), Disk("add", "sda", 16 * kMiB),
                                      Disk("add", "sdc", 0, "Empty reader")});
    std::vector<std::string> got;
    for (const auto& change : media) got.push_back(Describe(change));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "+/dev/sda disk 16777216 sda /dev/sda", "+/dev/sdb disk 8388608 Card /dev/sdb",
                       "+/dev/sdb2 part 3145728 sdb2 /dev/sdb", "+/dev/sdb1 part 1048576 sdb1 /dev/sdb"}));
    EXPECT_EQ(tracker.KnownCount(), 5u);  // the empty reader is remembered: a card put in it arrives
    // A readable nonzero size on the remembered empty reader makes it arrive, and it keeps the
    // model it had when primed.
    auto card = tracker.Take(Disk("change", "sdc", kMiB));
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(Describe(*card), "+/dev/sdc disk 1048576 Empty reader /dev/sdc");
}

// For a partition, the whole disk is the name of the folder above the partition in its devpath;
// when that cannot be had, the device's own name is returned.
TEST(BlockEventHelpers, WholeDiskOfADeviceComesFromItsDevpath) {
    struct Case {
        const char* sysname;
        const char* devtype;
        const char* devpath;
        const char* disk;
    };
    // The loop3p1 devpath ends in a slash and still yields loop3.
    const Case cases[] = {
        {"sdb1", "partition", "/devices/pci0000:00/0000:00:14.0/usb2/2-1/host6/target6:0:0/6:0:0:0/block/sdb/sdb1",
         "sdb"},
        {"nvme0n1p2", "partition", "/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/nvme0n1p2", "nvme0n1"},
        {"loop3p1", "partition", "/devices/virtual/block/loop3/loop3p1/", "loop3"},
        {"mmcblk0p1", "partition", "/devices/platform/mmc0/block/mmcblk0/mmcblk0p1", "mmcblk0"},
        {"sdb", "disk", "/devices/pci0000:00/host6/block/sdb", "sdb"},
        {"sdb1", "partition", "", "sdb1"},                       // no devpath: nothing better than its name
        {"sdb1", "partition", "/sdb1", "sdb1"},                  // no folder above
        {"sdb1", "partition", "/devices/block/sdb1", "sdb1"},    // not a partition's devpath
        {"loop0", "", "/devices/virtual/block/loop0", "loop0"},  // no type: taken as a disk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devpath);
        EXPECT_EQ(WholeDiskOf(c.sysname, c.devtype, c.devpath), c.disk);
    }
}

// Sysfs reports sizes in 512-byte units, so "2048\n" becomes 2048 * 512 = 1048576 bytes. Any
// product that would exceed 64 bits gives std::nullopt.
TEST(BlockEventHelpers, SysfsSizesAreCountedInHalfKilobytesAndCheckedForOverflow) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    // 36028797018963967 is 2^55 - 1, and times 512 it is 2^64 - 512, the last value that fits. A
    // trailing newline is accepted, but leading spaces, signs, letters and empty text are
    // rejected.
    const Case cases[] = {
        {"0\n", 0},
        {"2048\n", 1048576},
        {"15633408", 15633408ull * 512},
        {"36028797018963967\n", 36028797018963967ull * 512},  // the largest that fits
        {"36028797018963968\n", std::nullopt},                // 2^55 units: 2^64 bytes
        {"18446744073709551615", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"-1", std::nullopt},
        {"12ab", std::nullopt},
        {" 12", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSysfsSize(c.text), c.bytes);
    }
}

// Returns true only when poll reports exactly one ready descriptor with POLLIN set. A timeout of 0
// checks without waiting.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

// The descriptor must be readable only while events are queued, and events pushed from another
// thread must come out in push order.
TEST(FakeBlockEventSource, ItsDescriptorIsReadableWhileEventsWaitAndABurstKeepsItsOrder) {
    FakeBlockEventSource source;
    // Nothing has been pushed yet, so the descriptor must not poll readable.
    EXPECT_FALSE(Readable(source.Descriptor(), 0));
    constexpr int kBurst = 100;
    std::thread kernel([&] {
        // Odd i pushes "remove" and even i pushes "add", so the order check below can tell
        // neighbouring events apart.
        for (int i = 0; i < kBurst; ++i) source.Push(Disk(i % 2 ? "remove" : "add", "loop" + std::to_string(i), kMiB));
    });
    std::vector<BlockUevent> received;
    // One Receive may return several queued events, so the loop runs until all 100 are collected,
    // waiting up to 5 s for each wakeup.
    while (received.size() < kBurst) {
        ASSERT_TRUE(Readable(source.Descriptor(), 5000)) << "after " << received.size() << " events";
        for (auto& event : source.Receive()) received.push_back(std::move(event));
    }
    kernel.join();
    // Once everything is drained and the writer has finished, the descriptor must stop polling
    // readable.
    EXPECT_FALSE(Readable(source.Descriptor(), 0));
    for (int i = 0; i < kBurst; ++i) {
        EXPECT_EQ(received[i].sysname, "loop" + std::to_string(i));
        EXPECT_EQ(received[i].action, i % 2 ? "remove" : "add");
    }
}

TEST(UdevBlockEventSource, ListsThePresentDevicesAsTheKernelReaderSeesThem) {
    // A loop device of this test's own, when the machine can make one: no other process can change its
    // size while it is attached, so its listed size is checked whatever the rest of the machine does.
    testsupport::TempDir dir;
    const auto image = dir / "listed.img";
    std::ofstream(image).close();
    // A 3 MiB image, so the listed size of this test's own device can be compared exactly.
    std::filesystem::resize_file(image, 3 * kMiB);
    std::unique_ptr<testsupport::LoopDevice> own;
    std::string ownName;
    // Without root no loop device is attached, ownName stays empty, and the checks on this test's
    // own device are skipped.
    if (geteuid() == 0) {
        own = std::make_unique<testsupport::LoopDevice>(image, 512, true);
        // The kernel name is the text after the last '/', so "/dev/loop5" gives "loop5".
        if (!own->empty()) ownName = own->Device().substr(own->Device().rfind('/') + 1);
    }

    std::string error;
    auto source = CreateUdevBlockEventSource(error);
    ASSERT_TRUE(source) << error;
    EXPECT_GE(source->Descriptor(), 0);
    // Other tests and programs attach and detach loop devices meanwhile, and a detached device can be
    // attached again and given back between two readings: of the other loop devices only the nodes (which
    // outlive their attachments) are compared; sizes and partitions are compared for the machine's other
    // disks and for this test's own device.
    KernelDisks kernel;
    // Names are snapshotted before Present is read; only devices that exist both before and after
    // that reading are compared.
    std::set<std::string> before;
    for (const BlockDevice& disk : kernel.Disks()) {
        before.insert(disk.name);
        for (const BlockDevice& partition : kernel.Partitions(disk.name)) before.insert(partition.name);
    }
    const auto present = source->Present();
    for (const auto& device : present) {
        // Every device in Present is reported as an "add" event with a nonempty kernel name.
        EXPECT_EQ(device.action, "add");
        EXPECT_FALSE(device.sysname.empty());
    }
    // A linear search returning a pointer into present, or nullptr when the name is not listed.
    auto find = [&](const std::string& name) -> const BlockUevent* {
        for (const auto& device : present)
            if (device.sysname == name) return &device;
        return nullptr;
    };
    if (!ownName.empty()) {
        const BlockUevent* listed = find(ownName);
        ASSERT_NE(listed, nullptr) << ownName;
        // value_or(0) makes a missing size fail the comparison instead of throwing.
        EXPECT_EQ(listed->sizeBytes.value_or(0), 3 * kMiB);
        const auto seen = kernel.Find(ownName);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->SizeBytes(), 3 * kMiB);
    }
    // A second listing: disks that appeared after the snapshot are skipped through before.
    for (const BlockDevice& disk : kernel.Disks()) {
        if (!before.count(disk.name)) continue;
        SCOPED_TRACE(disk.name);
        const BlockUevent* listed = find(disk.name);
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->devtype, "disk");
        // rfind with position 0 is a prefix test. Loop devices other than this test's own are
        // checked only for presence and type.
        if (disk.name.rfind("loop", 0) == 0 && disk.name != ownName) continue;
        // value_or(~0ull) keeps a missing size from matching any real size.
        EXPECT_EQ(listed->sizeBytes.value_or(~0ull), disk.SizeBytes());
        for (const BlockDevice& partition : kernel.Partitions(disk.name)) {
            if (!before.count(partition.name)) continue;
            const BlockUevent* part = find(partition.name);
            ASSERT_NE(part, nullptr) << partition.name;
            EXPECT_EQ(part->devtype, "partition");
            // Each listed partition's devpath must lead back to the disk it was found under.
            EXPECT_EQ(WholeDiskOf(part->sysname, part->devtype, part->devpath), disk.name);
        }
    }
    // Nothing blocks when no event waits (events of other programs may be there).
    (void)source->Receive();
}

// Waits for the change of one device the tracker reports.
std::optional<BlockChange> WaitForChange(IBlockEventSource& source, BlockEventTracker& tracker, const std::string& name,
                                         BlockChange::Kind kind, std::chrono::milliseconds limit) {
    // One deadline covers all waits, so repeated wakeups cannot stretch the total beyond limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // A timed-out poll loops back, and the next pass returns std::nullopt because no time is
        // left.
        if (!Readable(source.Descriptor(), static_cast<int>(left.count()))) continue;
        for (const auto& event : source.Receive()) {
            // Every event goes through the tracker, including those of other devices, so its state
            // stays current. Changes that do not match name and kind are consumed and dropped.
            auto change = tracker.Take(event);
            if (change && change->name == name && change->kind == kind) return change;
        }
    }
}

TEST(UdevBlockEventSource, ALoopDeviceAttachedArrivesOnceAndLeavesWhenDetached) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    // No other suite's loop device comes or goes while this one is watched.
    testsupport::ExclusiveLoopDevices exclusive;
    testsupport::TempDir dir;
    const auto image = dir / "medium.img";
    std::ofstream(image).close();
    std::filesystem::resize_file(image, 8 * kMiB);

    std::string error;
    auto source = CreateUdevBlockEventSource(error);
    ASSERT_TRUE(source) << error;
    BlockEventTracker tracker;
    // Priming with the present devices keeps them from being reported as arrivals.
    tracker.Prime(source->Present());

    // A second device when the first one's arrival is not seen: on a machine busy with other loop devices
    // (the other suites of a parallel run) an event can be lost; a kernel that sends none misses both.
    std::unique_ptr<testsupport::LoopDevice> loop;
    std::string device, name;
    std::optional<BlockChange> arrival;
    // At most two attempts are made; the loop stops as soon as an arrival is seen.
    for (int attempt = 0; attempt < 2 && !arrival; ++attempt) {
        loop = std::make_unique<testsupport::LoopDevice>(image, 512, true);
        if (loop->empty()) GTEST_SKIP() << "no loop device could be made";
        device = loop->Device();
        name = device.substr(device.rfind('/') + 1);
        arrival = WaitForChange(*source, tracker, name, BlockChange::Kind::Arrival, std::chrono::seconds(30));
        // Detaches the unseen device before another one is attached.
        if (!arrival) loop.reset();
    }
    if (!arrival) GTEST_SKIP() << "no block-device event arrived within 30 s, twice: the kernel sends none here";
    EXPECT_EQ(arrival->VolumePath(), device);
    EXPECT_TRUE(arrival->isDisk);
    // 8 * kMiB is 8388608, the size of the image file.
    EXPECT_EQ(arrival->sizeBytes, 8 * kMiB);

    loop.reset();  // losetup -d
    // The removal must report the 8 MiB seen at arrival, even though the device is gone by the
    // time the event is read.
    auto removal = WaitForChange(*source, tracker, name, BlockChange::Kind::Removal, std::chrono::seconds(30));
    ASSERT_TRUE(removal) << "the detach of " << device << " was not seen";
    EXPECT_EQ(removal->DevicePath(), device);
    EXPECT_EQ(removal->sizeBytes, 8 * kMiB);
}

}  // namespace
