/*
 * Checks the mount-table side of disk discovery: a tracker that compares each table it is given
 * with the one before and reports what was mounted and unmounted, the rule that only block-device
 * mounts are volumes, and the mountinfo source whose descriptor turns readable when the table
 * changes. Other processes may mount at any moment, so the source tests read again rather than
 * fail on one changed table. The mount test needs root and detaches its tmpfs through a guard if
 * an assertion ends it early.
 */
#include "platform/disks/MountEvents.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

using namespace brelvox::disks;

namespace {

// Only the device numbers, root and mount point are set; every other field of the entry keeps its
// default.
MountEntry Mount(std::uint32_t major, std::uint32_t minor, const std::string& point, const std::string& root = "/") {
    MountEntry entry;
    entry.major = major;
    entry.minor = minor;
    entry.root = root;
    entry.mountPoint = point;
    return entry;
}

// Keeps table order, so EXPECT_EQ on its result is order-sensitive and sees only mount points, not
// device numbers or roots.
std::vector<std::string> Points(const std::vector<MountEntry>& entries) {
    std::vector<std::string> points;
    for (const auto& entry : entries) points.push_back(entry.mountPoint);
    return points;
}

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 makes this an immediate check; POLLIN is tested because poll may return 1 for
    // an error or hang-up alone.
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

bool Listed(const std::vector<MountEntry>& table, const std::string& point) {
    return std::any_of(table.begin(), table.end(), [&](const MountEntry& e) { return e.mountPoint == point; });
}

// After a read of the table the descriptor stays quiet until the table changes again. Other processes may
// mount or unmount meanwhile (the readiness they raise shows as a changed table, or, for a mount and its
// unmount, once as an unchanged one): the check reads again then, and fails when the descriptor stays
// ready over two reads in a row of the table it already had.
bool QuietAfterReading(IMountSource& source, std::vector<MountEntry> table) {
    int unchanged = 0;
    // At most 50 polls of up to 50 ms each, so about 2.5 s of steady readiness ends in false
    // rather than a hang.
    for (int reads = 0; reads < 50; ++reads) {
        if (!Readable(source.Descriptor(), 50)) return true;
        std::vector<MountEntry> again = source.Mounts();
        // Any difference resets the count, so an unrelated mount-then-unmount costs one unchanged
        // read (count 1) before a quiet poll returns true.
        unchanged = Points(again) == Points(table) ? unchanged + 1 : 0;
        if (unchanged == 2) return false;
        table = std::move(again);
    }
    return false;
}

}  // namespace

// Each case is compared with the table of the case before it (the first with the primed one), so
// the rows must run in order. The fifth row keeps the folder but changes the minor number and is
// reported both mounted and unmounted; the sixth adds the same device with another root at another
// point, reported as a new mount.
TEST(MountTableTracker, ReportsWhatCameAndWentBetweenTables) {
    const MountEntry root = Mount(259, 2, "/");
    const MountEntry stick = Mount(8, 17, "/media/u/STICK");
    const MountEntry card = Mount(8, 33, "/media/u/CARD");
    const MountEntry tmp = Mount(0, 40, "/tmp");
    struct Case {
        const char* what;
        std::vector<MountEntry> next;
        std::vector<std::string> mounted;
        std::vector<std::string> unmounted;
    };
    const std::vector<Case> cases = {
        {"the same table again", {root, tmp, stick}, {}, {}},
        {"a card mounted", {root, tmp, stick, card}, {"/media/u/CARD"}, {}},
        {"stick and card unmounted", {root, tmp}, {}, {"/media/u/STICK", "/media/u/CARD"}},
        {"the stick back at another folder",
         {root, tmp, Mount(8, 17, "/media/u/STICK1")},
         {"/media/u/STICK1"},
         {}},
        {"another file system over the same folder",
         {root, tmp, Mount(8, 18, "/media/u/STICK1")},
         {"/media/u/STICK1"},
         {"/media/u/STICK1"}},
        {"a subtree of it bound elsewhere",
         {root, tmp, Mount(8, 18, "/media/u/STICK1"), Mount(8, 18, "/srv/share", "/docs")},
         {"/srv/share"},
         {}},
        {"everything gone", {}, {}, {"/", "/tmp", "/media/u/STICK1", "/srv/share"}},
    };
    MountTableTracker tracker;
    // Priming sets the baseline without reporting it, so the first Take of the same three entries
    // yields no changes.
    tracker.Prime({root, tmp, stick});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto changes = tracker.Take(c.next);
        EXPECT_EQ(Points(changes.mounted), c.mounted);
        EXPECT_EQ(Points(changes.unmounted), c.unmounted);
    }
}

// The tmpfs entry with major 0 is refused; the two entries with nonzero majors are accepted.
TEST(MountTableTracker, OnlyBlockDeviceMountsAreVolumes) {
    EXPECT_TRUE(IsBlockDeviceMount(Mount(8, 1, "/media/x")));
    EXPECT_TRUE(IsBlockDeviceMount(Mount(7, 0, "/mnt/image")));
    EXPECT_FALSE(IsBlockDeviceMount(Mount(0, 45, "/tmp")));
}

TEST(MountInfoSource, ReadsTheSameTableAsTheKernelReader) {
    // Other tests mount and unmount meanwhile: a read during which the table changed is taken again.
    for (int attempt = 1;; ++attempt) {
        std::string error;
        auto source = CreateMountInfoSource(error);
        ASSERT_TRUE(source) << error;
        const auto table = source->Mounts();
        const auto expected = KernelDisks().Mounts();
        ASSERT_FALSE(table.empty());
        // Checked with no wait right after both reads: readable means the table changed since the
        // source read it, so a mismatch may be legitimate.
        const bool changed = Readable(source->Descriptor(), 0);
        // Up to 49 retries 20 ms apart; the 50th attempt asserts whatever it read.
        if ((changed || Points(table) != Points(expected)) && attempt < 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        EXPECT_EQ(Points(table), Points(expected));
        EXPECT_FALSE(changed) << "nothing changed since it was opened";
        break;
    }
}

TEST(MountInfoSource, AMissingFileIsAnError) {
    std::string error;
    EXPECT_FALSE(CreateMountInfoSource(error, "/nonexistent/mountinfo"));
    EXPECT_NE(error.find("/nonexistent/mountinfo"), std::string::npos);
}

TEST(MountInfoSource, AMountAndAnUnmountMakeTheDescriptorReadableOnceEach) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    std::string error;
    auto source = CreateMountInfoSource(error);
    ASSERT_TRUE(source) << error;
    // This first read sets the source's baseline, so the readiness awaited below is raised by the
    // mount rather than left over.
    source->Mounts();
    testsupport::TempDir dir;
    const std::string point = dir.str();
    ASSERT_EQ(mount("none", point.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    // If an assertion returns before the unmount, the destructor detaches the tmpfs lazily; done
    // is set only after umount2 succeeds, so it is never unmounted twice.
    struct Unmount {
        std::string point;
        bool done = false;
        ~Unmount() {
            if (!done) umount2(point.c_str(), MNT_DETACH);
        }
    } guard{point};

    ASSERT_TRUE(Readable(source->Descriptor(), 5000));
    const auto mounted = source->Mounts();
    EXPECT_TRUE(Listed(mounted, point));
    EXPECT_TRUE(QuietAfterReading(*source, mounted)) << "reading the table ends the readiness";

    ASSERT_EQ(umount2(point.c_str(), 0), 0) << std::strerror(errno);
    guard.done = true;
    ASSERT_TRUE(Readable(source->Descriptor(), 5000));
    const auto unmounted = source->Mounts();
    EXPECT_FALSE(Listed(unmounted, point));
    EXPECT_TRUE(QuietAfterReading(*source, unmounted));
}
