/*
 * Tests how notifications reach the main thread and how the filter bridge creates and resets the
 * engine's recovery filter. The fixture points the utility facade at a local notification centre
 * whose main-thread queue runs only when pumped, and records each name posted from the facade's
 * class object; posts from a worker, or after background work, stay queued until the pump, while
 * the callback form delivers at once. The filter tests use a recording double first, then the
 * engine's real filter fed with the category lists of the shipped resource list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "UtilitiesTestSupport.h"
#include "bridge/Filter/KXUIFilter.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/Utilities/KXUIPublic.h"
#include "engine/Common/FileTypeManager.h"
#include "engine/Common/IRecoveryFilter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ResourcePropertyList.h"

using brelvox::foundation::Notification;
using brelvox::foundation::NotificationCenter;
using brelvox::foundation::PumpedMainThreadQueue;

namespace {

struct CentreFixture : testing::Test {
    NotificationCenter centre;
    PumpedMainThreadQueue queue;
    std::vector<std::string> seen;
    int observer = 0;
    void SetUp() override {
        centre.SetMainThreadQueue(&queue);
        KXUIPublic::SetNotificationCenter(&centre);
        centre.AddObserver(&observer, "", KXUIPublic::ClassObject(),
                           [this](const Notification& n) { seen.push_back(n.name); });
    }
    // The centre is a fixture member, so the facade is pointed away from it before it is
    // destroyed.
    void TearDown() override { KXUIPublic::SetNotificationCenter(nullptr); }
};

TEST_F(CentreFixture, WorkerPostsArriveOnTheMainThreadAfterTheCall) {
    std::thread worker([] {
        KXUIPublic::NotifyMainThread("NormalScranValue");
        KXUIPublic::NotifyMainThread("DoRecovery");
    });
    worker.join();
    // Nothing is delivered until the queue is pumped on the test's thread, even though the worker
    // has finished.
    EXPECT_TRUE(seen.empty());
    queue.Pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"NormalScranValue", "DoRecovery"}));
    KXUIPublic::NotifyMainThreadCB("Now");
    EXPECT_EQ(seen.back(), "Now") << "the callback posts at once";
}

TEST_F(CentreFixture, BackgroundWorkThenThePost) {
    std::atomic<bool> done{false};
    // Runs the work in the background, then posts the name; WaitForBackgroundWork blocks until
    // that work ends, but the post still waits for the pump.
    KXUIPublic::NotifyMainThreadByPostKey("aInitFinished", [&] { done.store(true); });
    KXUIPublic::WaitForBackgroundWork();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(seen.empty());
    queue.Pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"aInitFinished"}));
}

// A filter double that records what it is told.
struct RecordingFilter : IRecoveryFilter {
    int ShowNormalFiles() override { return 0; }
    void SetScanType(_SCAN_TYPE) override {}
    int IsFileNodeValid(IFileNode*) override { return 1; }
    void SetFilterTypes(u32 bits) override { masks.push_back(bits); }
    u32 GetNodeFileType(IFileNode*) override { return 64; }
    void Release() override { ++releases; }
    std::vector<u32> masks;
    int releases = 0;
};

TEST(KXUIFilter, ResetAfterAFailedCreationTriesAgain) {
    RecordingFilter filter;
    int calls = 0;
    {
        // The factory fails on its first call and succeeds afterwards, so construction leaves no
        // filter and the first reset creates one.
        KXUIFilter bridge([&]() -> IRecoveryFilter* { return ++calls == 1 ? nullptr : &filter; });
        EXPECT_EQ(bridge.GetFilter(), nullptr);
        bridge.ResetFilter(2);
        EXPECT_EQ(bridge.GetFilter(), &filter);
        // A later reset only passes the new mask to the existing filter; each mask handed over is
        // recorded in order.
        bridge.ResetFilter(127);
        EXPECT_EQ(calls, 2) << "an existing filter is kept";
        EXPECT_EQ(filter.masks, (std::vector<u32>{2, 127}));
    }
    // Leaving the bridge's scope releases the created filter exactly once.
    EXPECT_EQ(filter.releases, 1);
}

// The engine's filter fed with the shipped category lists, through the bridge.
TEST(KXUIFilter, KeepsOnlyTheChosenCategories) {
    // Builds one ";"-joined extension list per category bit from the shipped list, so the file
    // type manager knows each category before the filter judges nodes.
    const auto types = brelvox::foundation::ResourcePropertyList::FileType().Read();
    ASSERT_TRUE(types.has_value());
    std::map<int, std::string> lists;
    for (int bit : {1, 2, 4, 8, 16, 32}) {
        std::string joined;
        for (const auto& ext : types->GetStringArray(std::to_string(bit)).value_or(std::vector<std::string>{})) {
            joined += (joined.empty() ? "" : ";") + ext;
        }
        lists[bit] = joined;
    }
    CFileTypeManager::Initialze(lists);

    KXUIFilter& bridge = ScanSession::Current().Filter();
    ASSERT_NE(bridge.GetFilter(), nullptr);
    utilities_test::Tree tree;
    auto* photo = tree.Add(tree.root(), "IMG_0001.JPG");
    auto* song = tree.Add(tree.root(), "song.mp3");
    auto* folder = tree.Add(tree.root(), "folder", true);
    bridge.ResetFilter(FILTER_PICTURE);
    IRecoveryFilter* filter = bridge.GetFilter();
    EXPECT_EQ(filter->IsFileNodeValid(photo), 1);
    EXPECT_EQ(filter->IsFileNodeValid(song), 0);
    // A folder passes the picture-only filter as well.
    EXPECT_EQ(filter->IsFileNodeValid(folder), 1);
    // The song is still classed by its category even while filtered out.
    EXPECT_EQ(filter->GetNodeFileType(song), 8u);
    // Resetting reuses the same filter object, so the pointer taken earlier sees the new mask.
    bridge.ResetFilter(FILTER_ALL);
    EXPECT_EQ(filter->IsFileNodeValid(song), 1);
}

}  // namespace
