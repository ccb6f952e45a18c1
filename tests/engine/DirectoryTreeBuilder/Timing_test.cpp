// Real time where it matters, and the result-tree lock under a concurrent reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/Common/ResultTreeLock.h"
#include "engine/DirectoryTreeBuilder/DirectoryTreeBuilder.h"
#include "engine/RecoveryFilter/RecoveryFilter.h"
#include "support/RecordingTree.h"
#include "support/SimpleFileNode.h"

using testsupport::RecordingTree;
using testsupport::SimpleFileNode;

TEST(DirectoryTreeBuilderTiming, RealClockSleepsOnFirstPublishAndBuildsAfterThreeSeconds) {
    RecordingTree tree;
    CRecoveryFilter filter;
    filter.SetScanType(SCAN_DEEP);
    CDirectoryTreeBuilder builder(false);
    builder.Initialize("Dev", &tree, &filter);
    builder.AddSearcherInfo(SEARCHER_NTFS, 5);
    builder.AddNode(new SimpleFileNode(10, 5, "d", true), SEARCHER_NTFS);
    builder.AddNode(&(new SimpleFileNode(11, 10, "f", false, 1))->Deleted(), SEARCHER_NTFS);
    EXPECT_EQ(tree.PublishedCount(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    const auto start = std::chrono::steady_clock::now();
    builder.AddNode(&(new SimpleFileNode(12, 10, "g", false, 1))->Deleted(), SEARCHER_NTFS);
    EXPECT_EQ(tree.PublishedCount(), 3u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(DirectoryTreeBuilderTiming, LinksUnderTheResultTreeLockWhileAReaderWalks) {
    RecordingTree tree;
    CRecoveryFilter filter;
    filter.SetScanType(SCAN_DEEP);
    CDirectoryTreeBuilder builder(false);
    i64 now = 0;
    builder.SetClock([&now] { return now; }, [](int) {});
    builder.Initialize("Dev", &tree, &filter);
    builder.AddSearcherInfo(SEARCHER_NTFS, 5);
    builder.AddNode(new SimpleFileNode(10, 5, "d", true), SEARCHER_NTFS);
    builder.AddNode(&(new SimpleFileNode(11, 10, "f", false, 1))->Deleted(), SEARCHER_NTFS);
    builder.FlashBuild(SEARCHER_NTFS);  // publishes the root; the folder keeps receiving children
    ASSERT_EQ(tree.Roots().size(), 1u);
    auto* root = dynamic_cast<CFileNode*>(tree.Roots()[0]);

    std::atomic<bool> stop{false};
    std::atomic<long> walks{0};
    std::atomic<long> lastSum{0};
    std::thread reader([&] {
        while (!stop.load()) {
            SimpleLock hold(&g_lockerAddData);
            long count = 0;
            for (CFileNode* d = root->GetFirstChild(); d; d = d->GetNextNode())
                for (CFileNode* f = d->GetFirstChild(); f; f = f->GetNextNode()) count += f->GetFileSize();
            lastSum = count;
            ++walks;
        }
    });
    // Bounded waits on the reader's progress, so the test holds under load.
    auto waitForWalk = [&walks] {
        const long seen = walks.load();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (walks.load() <= seen && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    };
    waitForWalk();
    for (int i = 0; i < 3000; ++i) {
        if (i % 100 == 0) ++now;  // every few seconds of fake time a build links a batch
        builder.AddNode(&(new SimpleFileNode(100 + i, 10, "x", false, 1))->Deleted(), SEARCHER_NTFS);
    }
    builder.FlashBuild(SEARCHER_NTFS);
    waitForWalk();
    stop = true;
    reader.join();
    EXPECT_EQ(lastSum.load(), 3001);  // the last walk saw every file
    EXPECT_EQ(tree.PublishedCount(), 3002u);
}

namespace {

// A builder on a fake clock (seconds) whose first publish does not sleep.
struct ClockedBuilder {
    RecordingTree tree;
    CRecoveryFilter filter;
    CDirectoryTreeBuilder builder{false};
    i64 now = 0;
    ClockedBuilder() {
        filter.SetScanType(SCAN_DEEP);
        builder.SetClock([this] { return now; }, [](int) {});
        builder.Initialize("Dev", &tree, &filter);
        builder.AddSearcherInfo(SEARCHER_NTFS, 5);
    }
    void AddFile(i64 id, i64 parent) {
        builder.AddNode(&(new SimpleFileNode(id, parent, "f" + std::to_string(id), false, 1))->Deleted(),
                        SEARCHER_NTFS);
    }
    // Every published name, batches joined.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const RecordingTree::Batch& batch : tree.Batches())
            for (IFileNode* node : batch.nodes) out.push_back(dynamic_cast<CFileNode*>(node)->GetFileName());
        return out;
    }
};

}  // namespace

// Files found early and then a long stretch of blocks with nothing: the steps publish them once the build
// time has passed, long before the end; the end publishes nothing twice.
TEST(DirectoryTreeBuilderTiming, StepsPublishWhatWaitsWhenNoFurtherFileComes) {
    ClockedBuilder b;
    b.builder.AddNode(new SimpleFileNode(10, 5, "d", true), SEARCHER_NTFS);
    b.AddFile(11, 10);
    b.AddFile(12, 10);
    b.AddFile(13, 99);  // its folder never comes: left for the lost files
    int publishedAtStep = -1;
    for (int step = 0; step < 1000; ++step) {
        if (step % 10 == 9) ++b.now;
        b.builder.BuildIfDue();
        if (publishedAtStep < 0 && b.tree.PublishedCount() != 0) publishedAtStep = step;
    }
    EXPECT_EQ(publishedAtStep, 29) << "published at the first step " << CDirectoryTreeBuilder::kBuildSeconds
                                   << " seconds after the files came";
    EXPECT_EQ(b.Names(), (std::vector<std::string>{"d", "f11", "f12"}));
    ASSERT_EQ(b.tree.Batches().size(), 1u) << "nothing came since: the later steps build nothing";
    b.builder.FlashBuild(SEARCHER_NTFS);
    EXPECT_EQ(b.Names(), (std::vector<std::string>{"d", "f11", "f12", "f13", "Other lost files"}));
}

// Files arriving fast between steps: the steps add no batch and change neither what is published nor its
// order.
TEST(DirectoryTreeBuilderTiming, StepsKeepTheBatchesOfFilesArrivingFast) {
    struct Case {
        const char* name;
        int nodesPerSecond;  // 0: the clock stands still (only the batch size builds)
    };
    for (const Case& c : {Case{"clock moving", 100}, Case{"clock still", 0}}) {
        SCOPED_TRACE(c.name);
        ClockedBuilder plain, stepped;
        for (ClockedBuilder* b : {&plain, &stepped}) {
            b->builder.AddNode(new SimpleFileNode(10, 5, "d", true), SEARCHER_NTFS);
            for (int i = 0; i < 5000; ++i) {
                if (c.nodesPerSecond && i % c.nodesPerSecond == 0) ++b->now;
                if (b == &stepped) b->builder.BuildIfDue();
                b->AddFile(100 + i, i % 7 == 6 ? 99 : 10);  // some wait for a folder that never comes
                if (b == &stepped) b->builder.BuildIfDue();
            }
        }
        const size_t plainBatches = plain.tree.Batches().size();
        EXPECT_GE(plainBatches, 4u);
        EXPECT_EQ(stepped.tree.Batches().size(), plainBatches);
        plain.builder.FlashBuild(SEARCHER_NTFS);
        stepped.builder.FlashBuild(SEARCHER_NTFS);
        EXPECT_EQ(stepped.Names(), plain.Names());
        EXPECT_EQ(stepped.tree.PublishedCount(), 5000u + 2);
    }
}
