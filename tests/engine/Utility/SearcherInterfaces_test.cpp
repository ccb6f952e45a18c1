// The searcher interfaces' default behaviour, and that each engine-side interface header stands alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/Common/ICompleteFileSystemSearchController.h"
#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/Common/IDrirectoryTree.h"
#include "engine/Common/IFileProperties.h"
#include "engine/Common/IQuickFileSystemSearchController.h"
#include "engine/Common/IRecoveryFilter.h"
#include "engine/Common/RestoreScanSinkInterface.h"
#include "engine/Common/ResultTreeLock.h"
#include "engine/Utility/SearchedPartitionInfo.h"

namespace {

// A searcher whose own overrides do nothing or succeed, so the test can reach the interface's
// default members; its partition records are handed out through CopySearchedPartitionInfo.
class MinimalDeepSearcher : public ICompleteFileSystemSearchController {
public:
    void SetDirecotryTreeBuilder(IDirecotryTreeBuilder*) override {}
    int GetSearchedPartitionInfo(CSearchedPartitionInfo** out, int capacity) override {
        return CopySearchedPartitionInfo(m_records, out, capacity);
    }
    void SetDevice(IStorageDevice*) override {}
    void SetBlockSize(int) override {}
    int PreparetoSearch() override { return 1; }
    int AnalyzeBlock(i64, i64) override { return 1; }
    std::vector<CSearchedPartitionInfo*> m_records;
};

}  // namespace

TEST(SearcherInterfaces, CompleteSearcherDefaults) {
    MinimalDeepSearcher searcher;
    ICompleteFileSystemSearchController& s = searcher;
    EXPECT_EQ(s.GetBitmap(), nullptr);
    // The default SetActivePartition is expected to return the flag it is given, and EndSearch(1)
    // to return 1.
    EXPECT_TRUE(s.SetActivePartition(true));
    EXPECT_FALSE(s.SetActivePartition(false));
    EXPECT_EQ(s.EndSearch(1), 1);
    FileSectorMap map;
    s.SetFileSectorMap(&map);
    s.SetBitmap(nullptr);
    s.SetIProgressSink(nullptr);

    CSearchedPartitionInfo one, two;
    searcher.m_records = {&one, &two};
    CSearchedPartitionInfo* out[1] = {nullptr};
    // A null buffer of capacity 0 gives the record count (2); a capacity of 1, below that count,
    // gives 0 and leaves out[0] untouched.
    EXPECT_EQ(s.GetSearchedPartitionInfo(nullptr, 0), 2);
    EXPECT_EQ(s.GetSearchedPartitionInfo(out, 1), 0);
    EXPECT_EQ(out[0], nullptr);
}

// A receiver takes the result-tree lock again inside a callback: the inner leave keeps the lock, which
// another thread gets only after the outermost leave.
TEST(SearcherInterfaces, ResultTreeLockIsRecursiveAndHeldUntilItsOutermostLeave) {
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<bool> outerLeft{false};
    bool otherSawOuterLeft = false;
    std::thread::id ownerInOther;
    std::thread other;
    {
        SimpleLock outer(&g_lockerAddData);
        {
            SimpleLock inner(&g_lockerAddData);
            EXPECT_EQ(g_lockerAddData.Owner(), self);
        }
        EXPECT_EQ(g_lockerAddData.Owner(), self) << "the inner leave freed the lock";
        // The other thread blocks in SimpleLock until the outer leave, so it reads outerLeft as
        // true only if it really waited.
        other = std::thread([&] {
            SimpleLock taken(&g_lockerAddData);
            otherSawOuterLeft = outerLeft.load();
            ownerInOther = g_lockerAddData.Owner();
        });
        // The pause gives the other thread time to try the lock while it is still held here.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // This is set before the outer SimpleLock's scope ends and releases the lock.
        outerLeft = true;
    }
    // The id is taken before join, because a joined std::thread reports a default id.
    const std::thread::id otherId = other.get_id();
    other.join();
    EXPECT_TRUE(otherSawOuterLeft) << "another thread took the lock while it was held";
    EXPECT_EQ(ownerInOther, otherId);
    // Once every leave is done, the lock reports the default thread id as its owner.
    EXPECT_EQ(g_lockerAddData.Owner(), std::thread::id());
}
