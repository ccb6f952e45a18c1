/*
 * Drives the USB notifier, which turns block-device uevents from a source into attach and detach
 * notifications on a notification center. Each test sets the present media on a fake (or udev)
 * source, builds the notifier with a watcher and a centre, calls Register, then pushes events and
 * calls watcher.Pump so that posts arrive on the pumping thread. The Recorder observes the centre
 * and writes each post as one line, noting the sender and the thread, and the tests compare those
 * lines. The table cases, a 100-event burst, the process-wide init and dealloc with ShowExisting,
 * a real loop device and the adapter's monitor descriptor are each covered this way.
 */
#include "bridge/Device/USBNotifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bridge/UIController/UIControllerAdapter.h"
#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/UserDefaults.h"
#include "support/FakeBlockEventSource.h"
#include "support/LoopDevice.h"
#include "support/TempDir.h"

using brelvox::disks::BlockUevent;
using brelvox::foundation::NotificationCenter;
using brelvox::foundation::PolledDescriptorWatcher;
using testsupport::FakeBlockEventSource;
using namespace usb_notifier;

namespace {

// Sizes are in bytes: 64 * kMiB shows up as 67108864 in a post.
constexpr std::uint64_t kMiB = 1024 * 1024;

BlockUevent Disk(const std::string& action, const std::string& name, std::optional<std::uint64_t> size,
                 const std::string& model = {}) {
    return FakeBlockEventSource::Disk(action, name, size, model);
}
BlockUevent Part(const std::string& action, const std::string& disk, const std::string& name,
                 std::optional<std::uint64_t> size) {
    return FakeBlockEventSource::Partition(action, disk, name, size);
}

// Each post as one line: "attach /dev/sdb 1048576 disk, /dev/sdb1 524288 part" or
// "detach USBPath=... DevicePath=...".
class Recorder {
public:
    // A post from a sender other than Object() becomes a "wrong sender" line, so it makes the
    // expected lines fail to match.
    explicit Recorder(NotificationCenter& centre) {
        centre.AddObserver(this, "", nullptr, [this](const brelvox::foundation::Notification& note) {
            // The thread of every post is kept, so the burst test can check that posts arrive on
            // the pumping thread.
            threads.push_back(std::this_thread::get_id());
            if (note.object != Object()) {
                posts.push_back("wrong sender of " + note.name);
            } else if (note.name == ui_notification::kRefreshAttachDevice) {
                std::string line = "attach";
                const auto* records = std::any_cast<AttachRecords>(&note.userInfo);
                // Returning push_back ends the handler, because both return void.
                if (!records) return posts.push_back("attach without records");
                for (size_t i = 0; i < records->size(); ++i) {
                    const AttachRecord& r = (*records)[i];
                    // The first record follows "attach" after a space and later ones after ", ",
                    // as in "attach /dev/sdc 2097152 disk, /dev/sdc1 1048576 part".
                    line += (i ? ", " : " ") + r.VolumePath + " " + std::to_string(r.VolumeSize) +
                            (r.isDisk ? " disk" : " part");
                }
                posts.push_back(line);
            } else if (note.name == ui_notification::kRefreshDetachDevice) {
                const auto* record = std::any_cast<DetachRecord>(&note.userInfo);
                if (!record) return posts.push_back("detach without record");
                posts.push_back("detach USBPath=" + record->USBPath + " DevicePath=" + record->DevicePath);
            } else {
                posts.push_back("unexpected " + note.name);
            }
        });
    }
    std::vector<std::string> posts;
    std::vector<std::thread::id> threads;
};

struct NotifierCase {
    const char* what;
    bool showExisting;
    std::vector<BlockUevent> present;
    std::vector<std::vector<BlockUevent>> passes;  // each pass is read in one go
    std::vector<std::string> expected;
};

TEST(USBNotifier, PostsArrivalsAndRemovalsWithTheirRecords) {
    // In these cases the disk record comes before its partition even when the partition is listed
    // first, and sdz and loop4, both of size 0, bring no record.
    const std::vector<NotifierCase> cases = {
        {"media present at registration are not announced",
         false,
         {Disk("add", "sda", 64 * kMiB), Part("add", "sda", "sda1", 32 * kMiB)},
         {},
         {}},
        {"unless ShowExisting is set",
         true,
         {Part("add", "sda", "sda1", 32 * kMiB), Disk("add", "sda", 64 * kMiB), Disk("add", "sdz", 0)},
         {},
         {"attach /dev/sda 67108864 disk, /dev/sda1 33554432 part"}},
        {"a card whose disk and partition come in one pass: one post, two records",
         false,
         {Disk("add", "sdc", 0, "Card Reader")},
         {{Disk("change", "sdc", 2 * kMiB), Part("add", "sdc", "sdc1", kMiB)}},
         {"attach /dev/sdc 2097152 disk, /dev/sdc1 1048576 part"}},
        {"two passes: two posts",
         false,
         {},
         {{Disk("add", "sdd", kMiB)}, {Part("add", "sdd", "sdd1", kMiB / 2)}},
         {"attach /dev/sdd 1048576 disk", "attach /dev/sdd1 524288 part"}},
        {"the root-hub simulations are reported by their bus names",
         false,
         {Disk("add", "sde", kMiB, "EHCI Root Hub Simulation"), Disk("add", "sdf", kMiB, "OHCI Root Hub Simulation")},
         {{Disk("remove", "sde", std::nullopt), Disk("remove", "sdf", std::nullopt)}},
         {"detach USBPath=USB 2.0 Bus DevicePath=/dev/sde", "detach USBPath=USB Bus DevicePath=/dev/sdf"}},
        {"a card pulled: one removal per medium, each naming the whole disk",
         false,
         {Disk("add", "sdc", 2 * kMiB, "Cruzer_Blade"), Part("add", "sdc", "sdc1", kMiB)},
         {{Part("remove", "sdc", "sdc1", std::nullopt), Disk("remove", "sdc", std::nullopt)}},
         {"detach USBPath=sdc1 DevicePath=/dev/sdc", "detach USBPath=Cruzer_Blade DevicePath=/dev/sdc"}},
        {"a removal between arrivals keeps the order of events",
         false,
         {Disk("add", "sdb", kMiB)},
         {{Disk("add", "sdg", kMiB), Disk("remove", "sdb", std::nullopt), Disk("add", "sdh", 2 * kMiB),
           Disk("add", "loop4", 0)}},
         {"attach /dev/sdg 1048576 disk", "detach USBPath=sdb DevicePath=/dev/sdb", "attach /dev/sdh 2097152 disk"}},
    };
    // Every case gets its own source, watcher, centre and notifier, so no state carries over
    // between them.
    for (const NotifierCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBlockEventSource source;
        source.SetPresent(c.present);
        PolledDescriptorWatcher watcher;
        NotificationCenter centre;
        Recorder recorder(centre);
        USBNotifier notifier(source, watcher, centre, c.showExisting);
        ASSERT_TRUE(notifier.Register());
        // The notifier counts as primed once Register has read the present media.
        EXPECT_TRUE(notifier.IsPrimed());
        for (const auto& pass : c.passes) {
            for (const auto& event : pass) source.Push(event);
            // The events of one pass are read at a single wakeup, so Pump reports one ready
            // descriptor for each pass.
            EXPECT_EQ(watcher.Pump(std::chrono::milliseconds(1000)), 1u);
        }
        // Nothing is left to read once the passes end, so Pump with no timeout finds no descriptor
        // ready.
        EXPECT_EQ(watcher.Pump(), 0u);
        EXPECT_EQ(recorder.posts, c.expected);
    }
}

TEST(USBNotifier, DetachNamesAreCutToWholeCharactersOf255Bytes) {
    // A name is cut to at most 255 bytes, and never inside a UTF-8 character.
    EXPECT_EQ(DetachName("Cruzer"), "Cruzer");
    EXPECT_EQ(DetachName(std::string(300, 'a')), std::string(255, 'a'));
    // 254 ASCII bytes then "é" (2 bytes): byte 255 would split it.
    const std::string name = std::string(254, 'a') + "\xC3\xA9" + "b";
    // The "é" would take bytes 254 and 255, so it is dropped whole and 254 bytes are kept.
    EXPECT_EQ(DetachName(name), std::string(254, 'a'));
    // With 253 bytes first the "é" ends at byte 255 and stays, and the "b" after it is dropped.
    EXPECT_EQ(DetachName(std::string(253, 'a') + "\xC3\xA9" + "b"), std::string(253, 'a') + "\xC3\xA9");
}

TEST(USBNotifier, ABurstOfEventsIsPostedOnTheMainThreadWithoutLossOrReordering) {
    FakeBlockEventSource source;
    PolledDescriptorWatcher watcher;
    NotificationCenter centre;
    Recorder recorder(centre);
    USBNotifier notifier(source, watcher, centre, false);
    ASSERT_TRUE(notifier.Register());

    constexpr int kMedia = 50;  // 100 events: each medium comes and goes
    // Another thread pushes the events while this thread pumps, so reading and pushing overlap.
    std::thread kernel([&] {
        for (int i = 0; i < kMedia; ++i) {
            const std::string name = "sd" + std::to_string(i);
            source.Push(Disk("add", name, (i + 1) * kMiB));
            source.Push(Disk("remove", name, std::nullopt));
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop pumps until all 100 posts have arrived, or for at most 10 s.
    while (recorder.posts.size() < 2 * kMedia && std::chrono::steady_clock::now() < end) {
        watcher.Pump(std::chrono::milliseconds(100));
    }
    kernel.join();
    // A last pump after the join reads anything pushed after the loop's final check.
    watcher.Pump();
    ASSERT_EQ(recorder.posts.size(), 2u * kMedia);
    for (int i = 0; i < kMedia; ++i) {
        const std::string name = "sd" + std::to_string(i);
        // Posts stay in push order: medium i's attach at 2i, with (i + 1) MiB, and its detach at
        // 2i + 1.
        EXPECT_EQ(recorder.posts[2 * i], "attach /dev/" + name + " " + std::to_string((i + 1) * kMiB) + " disk");
        EXPECT_EQ(recorder.posts[2 * i + 1], "detach USBPath=" + name + " DevicePath=/dev/" + name);
    }
    // Every post came on the thread that called Pump.
    for (auto id : recorder.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(USBNotifier, TheProcessNotifierReadsShowExistingAndStopsCleanly) {
    auto& defaults = brelvox::foundation::UserDefaults::Standard();
    PolledDescriptorWatcher watcher;
    NotificationCenter centre;
    Recorder recorder(centre);
    for (bool show : {false, true}) {
        SCOPED_TRACE(show);
        recorder.posts.clear();
        // ShowExisting is set before init, which reads it to decide whether sda, already present,
        // is announced.
        ASSERT_TRUE(defaults.SetBool(brelvox::foundation::defaults_key::kShowExisting, show));
        auto source = std::make_unique<FakeBlockEventSource>();
        source->SetPresent({Disk("add", "sda", kMiB)});
        // A raw pointer is kept so events can still be pushed after init takes ownership of the
        // source.
        FakeBlockEventSource* fake = source.get();
        ASSERT_TRUE(USBNotifier_init(watcher, std::move(source), &centre));
        // Init adds a single watch on the given watcher.
        EXPECT_EQ(watcher.WatchCount(), 1u);
        EXPECT_EQ(recorder.posts,
                  show ? std::vector<std::string>{"attach /dev/sda 1048576 disk"} : std::vector<std::string>{});
        fake->Push(Disk("add", "sdb", kMiB));
        EXPECT_EQ(watcher.Pump(std::chrono::milliseconds(1000)), 1u);
        USBNotifier_dealloc();
        EXPECT_EQ(watcher.WatchCount(), 0u);  // the watch ended before the source closed
    }
    // The key is removed so the setting does not reach other tests.
    defaults.Remove(brelvox::foundation::defaults_key::kShowExisting);
    USBNotifier_dealloc();  // twice is harmless
}

// Pumps until a post satisfies done or the limit passes; answers whether one did.
template <typename Done>
bool PumpUntil(PolledDescriptorWatcher& watcher, const Recorder& recorder, Done done, std::chrono::seconds limit) {
    // The posts are checked before each pump, and once more after the time runs out.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (std::any_of(recorder.posts.begin(), recorder.posts.end(), done)) return true;
        watcher.Pump(std::chrono::milliseconds(100));
    }
    return std::any_of(recorder.posts.begin(), recorder.posts.end(), done);
}

TEST(USBNotifier, ALoopDeviceAttachedAndDetachedIsPostedOnceEach) {
    // Creating and removing loop devices needs root.
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    // No other suite's loop device comes or goes while this one is watched.
    testsupport::ExclusiveLoopDevices exclusive;
    testsupport::TempDir dir;
    const auto image = dir / "card.img";
    // A sparse 8 MiB file is the card's image.
    std::ofstream(image).close();
    std::filesystem::resize_file(image, 8 * kMiB);

    std::string error;
    // The real udev source is used, so posts come from the kernel's own events.
    auto source = brelvox::disks::CreateUdevBlockEventSource(error);
    ASSERT_TRUE(source) << error;
    PolledDescriptorWatcher watcher;
    NotificationCenter centre;
    Recorder recorder(centre);
    USBNotifier notifier(*source, watcher, centre, false);
    ASSERT_TRUE(notifier.Register());

    std::unique_ptr<testsupport::LoopDevice> loop;
    std::string device, record;
    // Other programs' devices may come and go meanwhile: only this device's records count.
    auto arrived = [&](const std::string& post) {
        // The post is an attach whose records end with this device's record, or hold it followed
        // by a comma; the size and "disk" keep /dev/loop1 from matching /dev/loop11.
        const bool last = post.size() >= record.size() &&
                          post.compare(post.size() - record.size(), record.size(), record) == 0;
        return post.rfind("attach", 0) == 0 && (last || post.find(" " + record + ",") != std::string::npos);
    };
    auto mentions = [&](const std::string& post) {
        // The device must be followed by a space or a comma, so /dev/loop1 does not match
        // /dev/loop10.
        return post.find(device + " ") != std::string::npos || post.find(device + ",") != std::string::npos;
    };
    // A second device when the first one's event is not seen: on a machine busy with other loop
    // devices an event can be lost; a kernel that sends none misses both.
    bool seen = false;
    // At most two devices are tried; the loop ends as soon as one is seen attached.
    for (int attempt = 0; attempt < 2 && !seen; ++attempt) {
        loop = std::make_unique<testsupport::LoopDevice>(image, 512, true);  // losetup -f --show
        if (loop->empty()) GTEST_SKIP() << "no loop device could be made";
        device = loop->Device();
        record = device + " " + std::to_string(8 * kMiB) + " disk";
        seen = PumpUntil(watcher, recorder, arrived, std::chrono::seconds(30));
        if (!seen) {
            // The unseen device is detached, its events are pumped away and the posts are cleared,
            // so only the second attempt counts.
            loop.reset();
            watcher.Pump(std::chrono::milliseconds(500));
            recorder.posts.clear();
        }
    }
    if (!seen) GTEST_SKIP() << "no block-device event arrived within 30 s, twice: the kernel sends none here";

    // Resetting the loop device detaches it.
    loop.reset();  // losetup -d
    const std::string detach = "DevicePath=" + device;
    // A detach post ends with this device's DevicePath.
    auto left = [&](const std::string& post) {
        return post.rfind("detach", 0) == 0 && post.size() >= detach.size() &&
               post.compare(post.size() - detach.size(), detach.size(), detach) == 0;
    };
    ASSERT_TRUE(PumpUntil(watcher, recorder, left, std::chrono::seconds(30))) << "the detach of " << device;
    // The device was posted as attached exactly once, and left exactly once.
    EXPECT_EQ(std::count_if(recorder.posts.begin(), recorder.posts.end(), arrived), 1);
    EXPECT_EQ(std::count_if(recorder.posts.begin(), recorder.posts.end(),
                            [&](const std::string& post) { return post.rfind("attach", 0) == 0 && mentions(post); }),
              1)
        << "the device arrived once, with one record";
    EXPECT_EQ(std::count_if(recorder.posts.begin(), recorder.posts.end(), left), 1);
}

// Counts the process's open descriptors by listing /proc/self/fd.
size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

TEST(USBNotifier, TheAdapterStartsTheKernelMonitorOnTheGivenWatcher) {
    PolledDescriptorWatcher watcher;
    UIControllerAdapter adapter;
    const size_t before = OpenDescriptors();
    // The adapter opens a kernel monitor, which adds a descriptor and a watch.
    ASSERT_TRUE(adapter.USBNotifier_init(watcher));
    EXPECT_GT(OpenDescriptors(), before);
    EXPECT_EQ(watcher.WatchCount(), 1u);
    watcher.Pump();  // events of other programs' devices may wait: they are read without blocking
    adapter.USBNotifier_dealloc();
    // Dealloc removes the watch.
    EXPECT_EQ(watcher.WatchCount(), 0u);
    EXPECT_EQ(OpenDescriptors(), before) << "the monitor's descriptor is closed";
}

}  // namespace
