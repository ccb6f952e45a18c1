// The calls the windows gained on the seam, through the application's adapter over the operations
// layer: each answers what the layer holds, and the scripted fake answers what a test sets.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "bridge/Controller/KXUIController.h"
#include "bridge/Recovery/KXUIRecovery.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/UIController/UIControllerAdapter.h"
#include "support/FakeUIController.h"
#include "support/FakeWindowSide.h"
#include "support/TempDir.h"

namespace {

// Each test starts and ends with the operations layer reset, so flags, statuses and tree arrays
// set by one test cannot leak into the next.
class UIControllerAdapterTest : public testing::Test {
protected:
    void SetUp() override { testsupport::ResetOperations(); }
    void TearDown() override { testsupport::ResetOperations(); }
    UIControllerAdapter adapter;
};

TEST_F(UIControllerAdapterTest, ResettingTheTreeDataEmptiesTheWindowsArrays) {
    KXUIController::TreeArray path{OpNodeData::NewGroup(OPNODE_TYPE_TREE, "INSIDE", 1)};
    KXUIController::TreeArray type{OpNodeData::NewGroup(OPNODE_TYPE_TREE, "Pictures", 1)};
    KXUIController::TreeArray created{OpNodeData::NewGroup(OPNODE_CREATE_DATE, "Created", 1)};
    KXUIController::TreeArray modified{OpNodeData::NewGroup(OPNODE_MODIFY_DATE, "Modified", 1)};
    // The four arrays are handed over by pointer under their keys, so the reset below can empty
    // the test's own vectors in place; they must outlive the calls, which the test's scope
    // ensures.
    const KXUIController::TreeArrays arrays{{KXUIController::kKeyNodePath, &path},
                                            {KXUIController::kKeyNodeType, &type},
                                            {KXUIController::kKeyNodeCreateTime, &created},
                                            {KXUIController::kKeyNodeModifyTime, &modified}};
    // Registration must succeed first, otherwise the reset would have none of the test's arrays to
    // clear and the emptiness checks below would pass without testing anything.
    ASSERT_TRUE(adapter.KXSetTreeNodeData(&arrays));
    adapter.KXResetTreeNodeData();
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(type.empty());
    EXPECT_TRUE(created.empty());
    EXPECT_TRUE(modified.empty());
    // Besides the arrays, the reset drops the path nodes the controller still counts as pending,
    // so the next tree starts from zero.
    EXPECT_EQ(KXUIController::PendingPathNodes(), 0u);
}

TEST_F(UIControllerAdapterTest, TheEdiFlagAndTheRecoveryPauseAreTheOperationsOwn) {
    // The flag and the statuses are set on the current session's scan and recovery objects, not on
    // the adapter, so each answer below shows the adapter reading the operations' own state.
    KXUIScan& scan = ScanSession::Current().Scan();
    scan.SetEdiRsf(1);
    EXPECT_TRUE(adapter.IsEdiRsf());
    scan.SetEdiRsf(0);
    EXPECT_FALSE(adapter.IsEdiRsf());

    KXUIRecovery& recovery = ScanSession::Current().Recovery();
    // Each recovery status paired with the answer IsRecoveryPaused must give: only OP_PAUSED
    // reports paused, and a stop request does not count as a pause.
    const std::pair<int, bool> statuses[] = {
        {OP_IDLE, false}, {OP_RUNNING, false}, {OP_PAUSED, true}, {OP_STOP_REQUESTED, false}};
    for (const auto& [status, paused] : statuses) {
        recovery.SetStatus(status);
        EXPECT_EQ(adapter.IsRecoveryPaused(), paused) << "status " << status;
        // A paused recovery still runs.
        if (paused) {
            EXPECT_TRUE(adapter.IsRecoveryRunning());
        }
    }
    // Puts the shared recovery back to idle, so the status left by the loop's last case does not
    // carry over.
    recovery.SetStatus(OP_IDLE);
}

TEST_F(UIControllerAdapterTest, FreeSpaceIsWhatAnUnprivilegedWriterMayStillUse) {
    testsupport::TempDir dir;
    struct statvfs info {};
    // The test reads the same file system figures itself to bound the adapter's answer, since the
    // exact free count may change between the two reads.
    ASSERT_EQ(::statvfs(dir.str().c_str(), &info), 0);
    // Starts at 1 so that a call leaving the output untouched would be noticed.
    u64 bytes = 1;
    ASSERT_TRUE(adapter.GetFreeSpace(dir.str(), &bytes));
    // Whole fragments, never more than the file system holds (others may write meanwhile).
    EXPECT_EQ(bytes % info.f_frsize, 0u);
    EXPECT_LE(bytes, u64(info.f_blocks) * info.f_frsize);

    // The product of the blocks free to users and the fragment size, saturated.
    EXPECT_EQ(UIControllerAdapter::FreeBytes(3, 4096), 12288u);
    EXPECT_EQ(UIControllerAdapter::FreeBytes(0, 4096), 0u);
    EXPECT_EQ(UIControllerAdapter::FreeBytes(u64(1) << 40, u64(1) << 30), ~u64(0));

    // An empty path and a folder that does not exist both fail, and in both cases the output is
    // set to 0 rather than left at 1.
    for (const std::string& path : {std::string(), dir.str() + "/missing/folder"}) {
        bytes = 1;
        EXPECT_FALSE(adapter.GetFreeSpace(path, &bytes)) << path;
        EXPECT_EQ(bytes, 0u) << path;
    }
    // A null output pointer is accepted: the call still succeeds for a folder that exists.
    EXPECT_TRUE(adapter.GetFreeSpace(dir.str(), nullptr));
}

TEST_F(UIControllerAdapterTest, TheUpdateStampGoesToThePrivateDataOverlayAndTheNetworkIsNeverUsed) {
    // Keeps the stamp held before the test so the write below can be undone; an absent stamp is
    // put back as an empty string.
    const std::optional<std::string> before = adapter.getUpDataTimeStr();
    ASSERT_TRUE(adapter.writeUpDataTimeStr("2024-05-06 07:08:09"));
    EXPECT_EQ(adapter.getUpDataTimeStr(), std::optional<std::string>("2024-05-06 07:08:09"));
    ASSERT_TRUE(adapter.writeUpDataTimeStr(before.value_or("")));
    // Network use is refused whatever stamp is stored.
    EXPECT_FALSE(adapter.isCanBeUseNetWork());
    EXPECT_EQ(adapter.getSystemVersion(), 1015);
}

// The fake's queries start out false or empty, except CloseApp, which answers true until told
// otherwise; each setter changes only its own call's answer, and each call is logged by name for
// the checks at the end.
TEST(FakeUIController, TheNewCallsAnswerAsScriptedAndAreRecorded) {
    testsupport::FakeUIController fake;
    u64 bytes = 7;
    // With no scripted space the call fails and still zeroes the output, as the adapter does on
    // failure.
    EXPECT_FALSE(fake.GetFreeSpace("/dest", &bytes));
    EXPECT_EQ(bytes, 0u);
    fake.SetFreeSpace(1050);
    EXPECT_TRUE(fake.GetFreeSpace("/dest", &bytes));
    EXPECT_EQ(bytes, 1050u);

    EXPECT_FALSE(fake.IsEdiRsf());
    fake.SetEdiRsf(true);
    EXPECT_TRUE(fake.IsEdiRsf());

    // A default RecoveryState is not running; marking it running is what lets
    // PauseOrResumeRecovery toggle the pause below.
    testsupport::FakeUIController::RecoveryState state;
    state.running = true;
    fake.SetRecoveryState(state);
    EXPECT_FALSE(fake.IsRecoveryPaused());
    // Each call flips the pause of a running recovery: false, then true, then false again.
    fake.PauseOrResumeRecovery();
    EXPECT_TRUE(fake.IsRecoveryPaused());
    fake.PauseOrResumeRecovery();
    EXPECT_FALSE(fake.IsRecoveryPaused());
    // Only a running recovery pauses.
    fake.SetRecoveryState({});
    fake.PauseOrResumeRecovery();
    EXPECT_FALSE(fake.IsRecoveryPaused());

    EXPECT_EQ(fake.getUpDataTimeStr(), std::nullopt);
    EXPECT_TRUE(fake.writeUpDataTimeStr("2024-05-06 07:08:09"));
    EXPECT_EQ(fake.getUpDataTimeStr(), std::optional<std::string>("2024-05-06 07:08:09"));
    EXPECT_FALSE(fake.isCanBeUseNetWork());
    fake.SetNetworkAnswer(true);
    EXPECT_TRUE(fake.isCanBeUseNetWork());
    EXPECT_TRUE(fake.CloseApp());
    fake.SetCloseAnswer(false);
    EXPECT_FALSE(fake.CloseApp());

    fake.KXResetTreeNodeData();
    // Each log entry holds the call with its argument, prefixed "ui:", so the first write's entry
    // names the stamp it was given.
    EXPECT_EQ(fake.Calls().Calls("writeUpDataTimeStr").front(), "ui:writeUpDataTimeStr(2024-05-06 07:08:09)");
    EXPECT_EQ(fake.Calls().Calls("GetFreeSpace").size(), 2u);
    EXPECT_EQ(fake.Calls().Calls("GetFreeSpace").front(), "ui:GetFreeSpace(/dest)");
    EXPECT_EQ(fake.Calls().Calls("KXResetTreeNodeData").size(), 1u);
    // IsRecoveryPaused was asked four times: after the state was set, after each of the two
    // toggles, and after the state was cleared.
    EXPECT_EQ(fake.Calls().Calls("IsRecoveryPaused").size(), 4u);
    EXPECT_EQ(fake.Calls().Calls("IsEdiRsf").size(), 2u);
}

}  // namespace
