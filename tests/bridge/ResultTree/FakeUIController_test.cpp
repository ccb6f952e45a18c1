// The scripted controller that window tests drive: steps change state and progress and post on the
// main-thread queue, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/Utilities/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/FakeUIController.h"

using brelvox::foundation::Notification;
using brelvox::foundation::NotificationCenter;
using brelvox::foundation::PumpedMainThreadQueue;
using testsupport::FakeUIController;

namespace {

TEST(FakeUIController, StepsChangeStateAndPostOnTheMainThread) {
    PumpedMainThreadQueue mainThread;
    NotificationCenter centre;
    centre.SetMainThreadQueue(&mainThread);
    FakeUIController ui(&centre);

    std::vector<std::string> seen;
    // The empty name matches both notifications posted below. Progress and running state are read
    // when the observer runs, so each entry shows the controller as it is at pump time, not at
    // post time.
    centre.AddObserver(&seen, "", nullptr, [&](const Notification& n) {
        double percent = 0;
        u64 files = 0;
        ui.GetScanProgress(&percent, &files);
        seen.push_back(n.name + " " + std::to_string(static_cast<int>(percent)) + "% " + std::to_string(files) +
                       (ui.IsScanRunning() ? " running" : " idle"));
    });
    // The first step leaves a scan running at 30% with 12 files and posts one notification. The
    // second stops it at 100% with 40 files and posts two.
    ui.AddStep({true, false, FakeUIController::Progress{30, 12, "00:01:00"}, {ui_notification::kNormalScanValue}, {}});
    ui.AddStep({false, false, FakeUIController::Progress{100, 40, "-:-:-"},
                {ui_notification::kNormalScanValue, ui_notification::kDoSearchFinished}, {}});

    ASSERT_TRUE(ui.PlayNextStep());
    // PlayNextStep only queues its posts on the main-thread queue, and nothing reaches the
    // observer until Pump.
    EXPECT_TRUE(seen.empty()) << "posts wait for the main thread";
    mainThread.Pump();
    ASSERT_TRUE(ui.PlayNextStep());
    mainThread.Pump();
    // Only two steps were added, so a third play has nothing to run.
    EXPECT_FALSE(ui.PlayNextStep());
    EXPECT_EQ(seen, (std::vector<std::string>{"NormalScranValue 30% 12 running", "NormalScranValue 100% 40 idle",
                                              "DoSearchFinished 100% 40 idle"}));
    // The observer ran three times and calls IsScanRunning once each time. The three posts are one
    // from the first step and two from the second.
    EXPECT_EQ(ui.Calls().Calls("IsScanRunning").size(), 3u);
    EXPECT_EQ(ui.Calls().Calls("post").size(), 3u);
    centre.RemoveObserver(&seen);
}

}  // namespace
