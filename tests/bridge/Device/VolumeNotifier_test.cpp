/*
 * Exercises a volume notifier that reads a mount source through a polled descriptor watcher and
 * posts attach or detach notifications to a notification center, which a Recorder observes.
 * Registration reports the volumes already mounted without posting anything. After that, each pump
 * posts once for every volume that came or went, and pseudo file systems are ignored. An eject
 * cache, timed by a fake clock, keeps announced unmounts for a fixed lifetime. A process-wide init
 * and dealloc pair owns the watch and, when no source is given, the real mount table's
 * descriptors.
 */
#include "bridge/Device/VolumeNotifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/Utilities/UINotifications.h"
#include "support/FakeClock.h"
#include "support/FakeMountSource.h"

using brelvox::foundation::NotificationCenter;
using brelvox::foundation::PolledDescriptorWatcher;
using testsupport::FakeMountSource;
using namespace volume_notifier;
using namespace std::chrono_literals;

namespace {

// "attach" / "detach" per post from the volume notifier; anything else is recorded as a fault.
class Recorder {
public:
    // Each check returns after its single push_back, so every post adds exactly one entry and the
    // first failing check decides it. A post must come from Object() and carry no userInfo before
    // its name is looked at.
    explicit Recorder(NotificationCenter& centre) {
        centre.AddObserver(this, "", nullptr, [this](const brelvox::foundation::Notification& note) {
            if (note.object != Object()) return posts.push_back("wrong sender of " + note.name);
            if (note.userInfo.has_value()) return posts.push_back("payload on " + note.name);
            if (note.name == ui_notification::kRefreshAttachDevice) return posts.push_back("attach");
            if (note.name == ui_notification::kRefreshDetachDevice) return posts.push_back("detach");
            posts.push_back("unexpected " + note.name);
        });
    }
    // Kept in arrival order; the tests compare the whole vector, so an extra or reordered post
    // fails them.
    std::vector<std::string> posts;
};

}  // namespace

TEST(VolumeNotifier, AMountAndAnUnmountOfTheTablePostOnceEach) {
    NotificationCenter centre;
    Recorder recorder(centre);
    PolledDescriptorWatcher watcher;
    FakeMountSource source;
    // Only block-device mounts count as volumes; proc is a pseudo mount and stays out of both the
    // registration result and every post.
    const auto root = FakeMountSource::Volume("/", 2, "ext4");
    const auto proc = FakeMountSource::Pseudo("/proc", "proc");
    const auto stick = FakeMountSource::Volume("/media/u/STICK", 17);
    source.SetTable({root, proc});

    VolumeNotifier notifier(source, watcher, centre);
    std::vector<VolumeInfo> existing;
    ASSERT_TRUE(notifier.Register(&existing));
    ASSERT_EQ(existing.size(), 1u) << "only the block-device mount is a volume";
    EXPECT_EQ(existing[0].path(), "/");
    // A zero here means registration left nothing pending, so the initial table is the baseline
    // rather than an announcement.
    EXPECT_EQ(watcher.Pump(), 0u) << "the table at registration is not announced";
    EXPECT_TRUE(recorder.posts.empty());

    source.SetTable({root, proc, stick});
    EXPECT_EQ(watcher.Pump(), 1u);
    EXPECT_EQ(recorder.posts, std::vector<std::string>{"attach"});

    // A memory file system coming and going is no volume.
    source.SetTable({root, proc, stick, FakeMountSource::Pseudo("/run/user/1000")});
    // The pump's count is not checked; only the absence of a second post matters.
    watcher.Pump();
    EXPECT_EQ(recorder.posts.size(), 1u);

    // One step drops both stick and the pseudo mount, but only stick yields a detach.
    source.SetTable({root, proc});
    watcher.Pump();
    EXPECT_EQ(recorder.posts, (std::vector<std::string>{"attach", "detach"}));
    EXPECT_EQ(watcher.Pump(), 0u) << "no post without a change";
}

// With the fake clock, CARD is still cached at 599 s and gone at exactly 600 s. STICK is announced
// at 0 s and again at 500 s, so at 1000 s it is 500 s old and kept, and at 1100 s it is 600 s old
// and dropped. volumeWillUnmount itself posts nothing; the only post is the detach from
// volumeDidUnmount.
TEST(VolumeNotifier, TheEjectCacheForgetsAnEntryAfter600Seconds) {
    testsupport::FakeClock clock;
    testsupport::ScopedBridgeClock scoped(&clock);
    NotificationCenter centre;
    Recorder recorder(centre);
    PolledDescriptorWatcher watcher;
    FakeMountSource source;
    VolumeNotifier notifier(source, watcher, centre);
    ASSERT_TRUE(notifier.Register());

    notifier.volumeWillUnmount("/media/u/CARD");
    ASSERT_TRUE(notifier.IsInEjectCache("/media/u/CARD"));
    EXPECT_EQ(notifier.CachedVolumeInfo("/media/u/CARD")->name(), "CARD");
    clock.Advance(599s);
    EXPECT_TRUE(notifier.IsInEjectCache("/media/u/CARD"));
    clock.Advance(1s);
    EXPECT_FALSE(notifier.IsInEjectCache("/media/u/CARD"));

    // A second announcement starts the lifetime again.
    notifier.volumeWillUnmount("/media/u/STICK");
    clock.Advance(500s);
    notifier.volumeWillUnmount("/media/u/STICK");
    clock.Advance(500s);
    EXPECT_TRUE(notifier.IsInEjectCache("/media/u/STICK"));
    clock.Advance(100s);
    EXPECT_EQ(notifier.EjectCacheSize(), 0u);

    // The unmount takes the entry out at once and posts.
    notifier.volumeWillUnmount("/media/u/DISK");
    notifier.volumeDidUnmount("/media/u/DISK");
    EXPECT_FALSE(notifier.IsInEjectCache("/media/u/DISK"));
    EXPECT_EQ(recorder.posts, std::vector<std::string>{"detach"});
}

// Names are the last non-empty path component. "/media/u/MY STICK" gives "MY STICK" with its space
// kept, "/mnt/usb/" gives "usb" despite the trailing slash, and "/" names itself.
TEST(VolumeInfo, NameDescriptionAndTheIconProvider) {
    struct Case {
        std::string path;
        std::string name;
    };
    for (const Case& c : std::vector<Case>{{"/media/u/MY STICK", "MY STICK"}, {"/mnt/usb/", "usb"}, {"/", "/"}}) {
        EXPECT_EQ(VolumeInfo::volumeInfoForMountWithPath(c.path).name(), c.name) << c.path;
    }
    auto plain = VolumeInfo::volumeInfoForMountWithPath("/media/u/CARD");
    EXPECT_FALSE(plain.iconData()) << "no icon until the kit installs its provider";
    // The description lists name and path and adds "iconData = <yes>" only when an icon is
    // present.
    EXPECT_EQ(plain.description(), "{name = CARD; path = /media/u/CARD;}");

    // The provider is process-wide and consulted by path; it answers only for CARD, so "/other"
    // gets no icon.
    SetIconDataProvider([](const std::string& path) -> std::optional<std::string> {
        if (path == "/media/u/CARD") return std::string("icns");
        return std::nullopt;
    });
    auto withIcon = VolumeInfo::volumeInfoForUnmountWithPath("/media/u/CARD");
    EXPECT_EQ(withIcon.iconData(), std::optional<std::string>("icns"));
    EXPECT_EQ(withIcon.description(), "{name = CARD; path = /media/u/CARD; iconData = <yes>;}");
    EXPECT_FALSE(VolumeInfo::volumeInfoForMountWithPath("/other").iconData());
    // Puts the global back to no provider, so CARD loses its icon and later tests start without
    // one.
    SetIconDataProvider(nullptr);
    EXPECT_FALSE(VolumeInfo::volumeInfoForMountWithPath("/media/u/CARD").iconData());
}

TEST(VolumeNotifier, InitWatchesTheMountTableAndDeallocLeavesNoWatch) {
    PolledDescriptorWatcher watcher;
    NotificationCenter centre;
    Recorder recorder(centre);
    auto fake = std::make_unique<FakeMountSource>();
    FakeMountSource* source = fake.get();
    source->SetTable({FakeMountSource::Volume("/", 1)});
    // The notifier takes ownership of the fake. The raw source pointer is used only before
    // VolumeNotifier_dealloc, which destroys it.
    ASSERT_TRUE(VolumeNotifier_init(watcher, std::move(fake), &centre));
    ASSERT_NE(RunningVolumeNotifier(), nullptr);
    EXPECT_EQ(watcher.WatchCount(), 1u);
    source->SetTable({FakeMountSource::Volume("/", 1), FakeMountSource::Volume("/media/x", 33)});
    watcher.Pump();
    EXPECT_EQ(recorder.posts, std::vector<std::string>{"attach"});
    VolumeNotifier_dealloc();
    EXPECT_EQ(RunningVolumeNotifier(), nullptr);
    EXPECT_EQ(watcher.WatchCount(), 0u);
    VolumeNotifier_dealloc();  // a second call is harmless

    // Without a source the process's own mount table is watched; its descriptors close at the end.
    auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openDescriptors();
    ASSERT_TRUE(VolumeNotifier_init(watcher, nullptr, &centre));
    // With a null source the real mount table is opened, adding two descriptors, and dealloc
    // brings the count back. Pump gives zero because the table did not change.
    EXPECT_EQ(openDescriptors(), before + 2) << "the mount table and its epoll instance";
    EXPECT_EQ(watcher.WatchCount(), 1u);
    EXPECT_EQ(watcher.Pump(), 0u);
    VolumeNotifier_dealloc();
    EXPECT_EQ(watcher.WatchCount(), 0u);
    EXPECT_EQ(openDescriptors(), before);
}
