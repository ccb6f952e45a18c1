// The search by name and the scan's refreshes as the window sees them: what each tree holds when the
// search key, "DoSearchFinished" and "NormalScranValue" reach it, while a fake engine finds files on
// the scan worker (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "../Scan/ScanTestSupport.h"
#include "TreesTestSupport.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/CatchExeception.h"
#include "support/FakeRecovery.h"
#include "support/FakeWindowSide.h"
#include "support/TempDir.h"

namespace {

using namespace trees_test;
using namespace scantest;
using testsupport::CallLog;
using testsupport::FakeControllerFactory;
using testsupport::FakeFileTree;
using testsupport::FakeWindowSide;
using ui_notification::kDoSearchFinished;
using ui_notification::kDoSearchValue;
using ui_notification::kNormalScanValue;

// The outlines of the four trees and the names the path tree's folders list; the defaulted
// comparison makes two snapshots equal only when all five agree.
struct Snapshot {
    std::string path, type, created, modified;
    std::multiset<std::string> listed;  // the files the path tree's folders list
    bool operator==(const Snapshot&) const = default;
};

// The lock is held across all four outlines and the listing, so the scan worker cannot add nodes
// between them and the snapshot shows one moment of every tree.
Snapshot Take(WindowArrays& arrays) {
    SimpleLock hold(&g_lockerAddData);
    Snapshot s{Outline(arrays.path), Outline(arrays.type), Outline(arrays.created), Outline(arrays.modified), {}};
    for (const auto& root : arrays.path) ListedFiles(*root, "", s.listed);
    return s;
}

// Each character goes through unsigned char because std::tolower on a negative char is undefined.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Every file held by the type and date trees and listed by the path tree holds key (case ignored).
// The date trees hold the dated ones.
void ExpectOnlyMatches(WindowArrays& arrays, const std::string& key, size_t matches, size_t dated) {
    // The type tree must hold exactly matches files and each date tree exactly dated ones, each
    // name holding the key; an empty key is found at 0 in every name, so then every file passes.
    for (const TreeArray* array : {&arrays.type, &arrays.created, &arrays.modified}) {
        const auto held = HeldFiles(*array);
        EXPECT_EQ(held.size(), array == &arrays.type ? matches : dated);
        for (IFileNode* file : held) EXPECT_NE(Lower(file->GetFileName()).find(Lower(key)), std::string::npos);
    }
    // The path tree is checked through its folders' listing, not HeldFiles.
    const Snapshot now = Take(arrays);
    EXPECT_EQ(now.listed.size(), matches);
    for (const std::string& file : now.listed) EXPECT_NE(Lower(file).find(Lower(key)), std::string::npos) << file;
}

// One USB disk with one volume; the fake engine finds the tree in the given number of blocks, each
// taking blockMs.
FakeWindowSide::Options Options(std::shared_ptr<FakeFileTree> tree, int blocks, int blockMs, CallLog* log) {
    FakeWindowSide::Options options;
    options.devices = Devices({UsbDisk({Volume("STICK", "sdb1")})});
    options.controllers = FakeControllerFactory({.blocks = blocks, .blockMs = blockMs, .tree = std::move(tree)}, log);
    return options;
}

TEST(Search, TheKeyArrivesAfterTheCurrentViewAndTheOtherTreesChangeOnlyAtTheEnd) {
    CallLog log;
    FakeWindowSide window(Options(FoundFiles(), 4, 0, &log));
    WindowArrays arrays;
    testsupport::TempDir work;
    CatchExeception::Instance()->ResetWorkPath(work.path().c_str());
    IUIController& ui = window.Controller();
    ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
    ASSERT_TRUE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue));
    ASSERT_TRUE(window.RunUntilScanEnds());
    const Snapshot scanned = Take(arrays);
    ASSERT_EQ(scanned.listed.size(), 5u);

    // Each observer call stores the notification's name with the trees as they stood at that
    // moment on the main thread.
    std::vector<std::pair<std::string, Snapshot>> seen;
    for (const char* name : {kDoSearchValue, kDoSearchFinished})
        window.Centre().AddObserver(&seen, name, nullptr,
                                    [&](const brelvox::foundation::Notification& n) { seen.push_back({n.name, Take(arrays)}); });

    struct Case {
        int view;
        std::string key;
        size_t matches;
        size_t dated;  // timeless.bin has no times
    };
    // The counts follow the five found files: the empty key matches all 5 and only 4 are dated;
    // "t" matches 3, and since timeless.bin holds a "t" and has no times, only 2 of them are
    // dated.
    const Case cases[] = {{0, "REPORT", 1, 1}, {1, "img_000", 2, 2}, {2, "Notes", 1, 1},
                          {3, "", 5, 4},       {1, "t", 3, 2},       {0, "", 5, 4}};
    // Each case compares the trees at its key with the state the case before it left, starting
    // from the scan's own.
    Snapshot previous = scanned;
    for (const Case& c : cases) {
        SCOPED_TRACE("view " + std::to_string(c.view) + " key '" + c.key + "'");
        seen.clear();
        ui.SetViewType(c.view);
        ASSERT_TRUE(ui.DoSearchWithString(c.key, kDoSearchValue));
        EXPECT_TRUE(ui.KXGetIsSearching());
        // A second search while one runs is refused; each refusal writes one log line, which the
        // count after the loop relies on.
        EXPECT_FALSE(ui.DoSearchWithString("other", kDoSearchValue)) << "one search at a time";
        // Both the key and the finished notification must arrive before the snapshots are read.
        ASSERT_TRUE(window.RunUntil([&] { return seen.size() == 2; }));
        EXPECT_FALSE(ui.DoSearchWithString("other", kDoSearchValue)) << "refused until stopped";
        ASSERT_EQ(seen[0].first, kDoSearchValue);
        ASSERT_EQ(seen[1].first, kDoSearchFinished);
        const Snapshot& atKey = seen[0].second;
        const Snapshot& atEnd = seen[1].second;
        // At the key: only the current view's tree is the new one.
        EXPECT_EQ(atKey.path, c.view == 0 ? atEnd.path : previous.path);
        EXPECT_EQ(atKey.type, c.view == 1 ? atEnd.type : previous.type);
        EXPECT_EQ(atKey.created, c.view == 2 ? atEnd.created : previous.created);
        EXPECT_EQ(atKey.modified, c.view == 3 ? atEnd.modified : previous.modified);
        ExpectOnlyMatches(arrays, c.key, c.matches, c.dated);
        EXPECT_EQ(ui.GetSearchString(), c.key);
        std::vector<IFileNode*> results;
        ui.GetSearchResultToArr(&results);
        // An empty key gives no result list even though every tree holds all five files again.
        EXPECT_EQ(results.size(), c.key.empty() ? 0u : c.matches);
        ui.KXSetFlag(1);
        ui.StopSearch();
        EXPECT_FALSE(ui.KXGetIsSearching());
        // The search thread may still be leaving after its posts: the next search waits for it.
        ASSERT_TRUE(window.RunUntil([] { return !KXUIController::IsSearchWorkerAlive(); }));
        // Once the search stops, the scan's add-data flag must be back at 0.
        EXPECT_EQ(ScanSession::Current().Scan().GetAddDataFlag(), 0);
        previous = Take(arrays);
        // Clearing the key restores every tree exactly, listing included, as the scan left it.
        if (c.key.empty()) {
            EXPECT_EQ(previous, scanned) << "no key: every tree as the scan left it";
        }
    }
    // Each refused search left its line in the log.
    std::ifstream file(CatchExeception::Instance()->GetLogFilePath());
    std::stringstream text;
    text << file.rdbuf();
    const std::string logged = text.str(), line = "++++++++++skip search key:other++++++++";
    size_t refusals = 0;
    // Searching on from at + 1 counts each occurrence once; two refusals per case make 12 for the
    // six cases.
    for (size_t at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1)) ++refusals;
    EXPECT_EQ(refusals, 2 * std::size(cases));
    CatchExeception::Instance()->ResetWorkPath();
}

TEST(Search, TheWindowReadsEveryTreeOnEachRefreshWhileTheEngineGrowsThemAndASearchRuns) {
    std::vector<testsupport::FakeFileRow> rows;
    // 2000 deleted rows spread over 50 folders of 40 files, each with subfolders "sub 0" to "sub
    // 2"; odd numbers are .jpg, even ones .doc, sizes 100 and up, and creation times rise while
    // modification times fall from one row to the next.
    for (int i = 0; i < 2000; ++i)
        rows.push_back({"folder " + std::to_string(i / 40) + "/sub " + std::to_string(i % 3) + "/file " +
                            std::to_string(i) + (i % 2 ? ".jpg" : ".doc"),
                        100 + i, kJuly2019 + i * 864000000000LL, kMarch2021 - i * 864000000000LL,
                        testsupport::kFakeDeleted});
    auto tree = std::make_shared<FakeFileTree>("STICK", SEARCHER_FAT, rows);
    CallLog log;
    // 200 blocks of 1 ms each, so the refreshes and searches overlap the engine's growth of the
    // trees.
    FakeWindowSide window(Options(tree, 200, 1, &log));
    WindowArrays arrays;
    IUIController& ui = window.Controller();
    size_t reads = 0, searches = 0;
    // On each scan refresh the window reads every tree, then, under the lock, counts the created
    // roots' children and lists the type roots' files while the worker keeps adding nodes.
    window.Centre().AddObserver(&reads, kNormalScanValue, nullptr, [&](const brelvox::foundation::Notification&) {
        ++reads;
        Take(arrays);
        std::vector<IFileNode*> files;
        SimpleLock hold(&g_lockerAddData);
        for (const auto& root : arrays.created) KXUIController::GetNodeChildrenCnt(root.get());
        for (const auto& root : arrays.type) ui.GetFileNodeToArray(&files, root.get());
    });
    // Each finished search stops itself so a later DoSearchWithString is accepted.
    window.Centre().AddObserver(&searches, kDoSearchFinished, nullptr, [&](const brelvox::foundation::Notification&) {
        ++searches;
        Take(arrays);
        ui.StopSearch();
    });
    // A search now and then while the scan runs.
    for (int at : {20, 50, 80})
        window.When([at] { return ScanSession::Current().Scan().GetProgressInfo().current >= u64(at * 2); },
                    [&ui] { ui.DoSearchWithString("file 1", kDoSearchValue); }, "search");
    ASSERT_TRUE(KXUIDeviceData::instance().InitDeviceInfo());
    ASSERT_TRUE(ui.DoScanWithDiskIndex(0, 0, kNormalScanValue));
    ASSERT_TRUE(window.RunUntilScanEnds());
    ASSERT_TRUE(window.RunUntil([&] { return !KXUIController::IsSearchWorkerAlive(); }));
    window.Pump();
    EXPECT_GE(reads, 2u);
    // Only one finished search is required, since the others may have been refused.
    EXPECT_GE(searches, 1u);
    // A last search with no key: every file is back in every tree.
    ASSERT_TRUE(window.RunUntil([&] { return ui.DoSearchWithString("", kDoSearchValue); }));
    const size_t before = searches;
    ASSERT_TRUE(window.RunUntil([&] { return searches > before; }));
    // Every row has both times, so the type and date trees all hold the 2000 files.
    ExpectOnlyMatches(arrays, "", rows.size(), rows.size());
}

}  // namespace
