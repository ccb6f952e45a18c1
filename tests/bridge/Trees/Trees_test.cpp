// The result-tree arrays and the window's queries of them, fed as a scan feeds them: folders reported
// in any order, files shown and hidden, ticks; read back as the window reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "TreesTestSupport.h"
#include "bridge/Dispatch/Dispatch.h"
#include "bridge/ResultTree/KXTimeMgr.h"
#include "bridge/ResultTree/KXTypeMgr.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/CatchExeception.h"
#include "support/FakeFileTree.h"
#include "support/FakeWindowSide.h"
#include "support/TempDir.h"

namespace {

using namespace trees_test;
using testsupport::FakeFileRow;
using testsupport::FakeFileTime;
using testsupport::FakeFileTree;
using testsupport::FakeWindowSide;
using testsupport::kFakeDeleted;
using testsupport::kFakeFolder;
using testsupport::kFakeHidden;
using testsupport::kFakeTicked;

// The date tests below expect this time to fall in the year-month group 2009/05, and kJan2010 to
// fall in 2010/01.
constexpr _FILETIME kMay2009 = FakeFileTime(1242000000);
constexpr _FILETIME kJan2010 = FakeFileTime(1263000000);

// Reports nodes to the scan as the engine does, in the order given.
void Report(FakeFileTree& tree, const std::vector<std::string>& paths) {
    // Looks each path up in the fake tree and hands all the nodes to the scan as one batch, in the
    // order given. Tests can therefore report a child before its parent, or a whole chain deepest
    // first.
    std::vector<IFileNode*> nodes;
    for (const std::string& path : paths) nodes.push_back(tree.Node(path));
    ScanSession::Current().Scan().ShowNodes(nodes.data(), u32(nodes.size()), 0);
}

// Joins "d<i>" names with "/" from `from` to `to` inclusive. For example, Chain(1, 3) gives
// "d1/d2/d3" and Chain(1, 1) gives "d1". When from > to the loop never runs and the result is
// empty. The empty check puts a separator only between names, never in front of the first.
std::string Chain(int from, int to) {
    std::string path;
    for (int i = from; i <= to; ++i) path += (path.empty() ? "" : "/") + std::string("d") + std::to_string(i);
    return path;
}

// Each test gets a fresh fake window side and reads the result trees back through arrays.path,
// .type, .created and .modified.
class Trees : public testing::Test {
protected:
    FakeWindowSide window;
    WindowArrays arrays;
};

TEST_F(Trees, FoldersReportedBeforeTheirParentsWaitAndAttachLater) {
    // One case feeds the scan twice. The first batch is followed by an unforced refresh and its
    // pending count is checked. The second batch is followed by a refresh with `flag`, then the
    // path outline and the count left waiting are checked.
    struct Case {
        const char* label;
        std::vector<std::string> first;   // reported, then an unforced refresh
        std::vector<std::string> second;  // reported, then a refresh with flag
        int flag;
        size_t pendingAfterFirst;
        std::string outline;
        size_t pendingAtEnd;
    };
    // Traces: in the second case "A/B/C", "A/B", "A" arrive deepest first, so one node still waits
    // after the unforced refresh. In the third, four reversed levels leave two waiting until the
    // forced refresh. In the last, "X" is never reported, so "X/Y" waits forever and the outline
    // stays empty.
    const Case cases[] = {
        {"a late parent attaches in the next refresh", {"A/B"}, {"A"}, 0, 1, "(A(B))", 0},
        {"a chain in reverse order: the second pass places one more, a later refresh the rest",
         {"A/B/C", "A/B", "A"}, {}, 0, 1, "(A(B(C)))", 0},
        {"the extra passes of a forced refresh place the rest", {"A/B/C/D", "A/B/C", "A/B", "A"}, {}, 1, 2,
         "(A(B(C(D))))", 0},
        {"a folder whose parent never comes waits", {"X/Y"}, {}, 1, 1, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Scan data and tree data are both cleared at the top of each case, so no case sees nodes
        // left pending by the one before.
        ScanSession::Current().Scan().ClearData();
        KXUIController::KXResetTreeNodeData();
        // The fake tree holds both chains, so every case can look up any of its paths, including
        // ones it never reports.
        FakeFileTree tree("Vol", SEARCHER_FAT,
                          {{"A/B/C/D", 0, 0, 0, kFakeFolder}, {"X/Y", 0, 0, 0, kFakeFolder}});
        // The volume root is shown before any folder is reported, and the outlines below hang from
        // it as an unnamed top node.
        ScanSession::Current().Scan().ShowFilesystemNode(tree.root());
        Report(tree, c.first);
        KXUIController::KXGetTreeNodeDataPath(0);
        EXPECT_EQ(KXUIController::PendingPathNodes(), c.pendingAfterFirst);
        Report(tree, c.second);
        KXUIController::KXGetTreeNodeDataPath(c.flag);
        EXPECT_EQ(Outline(arrays.path), c.outline);
        EXPECT_EQ(KXUIController::PendingPathNodes(), c.pendingAtEnd);
        // Resetting must empty both the path array and the list of nodes still waiting for a
        // parent.
        KXUIController::KXResetTreeNodeData();
        EXPECT_TRUE(arrays.path.empty());
        EXPECT_EQ(KXUIController::PendingPathNodes(), 0u);
    }
}

TEST_F(Trees, AfterAHundredExtraPassesTheRestIsLeftOutAndCountedInTheLog) {
    testsupport::TempDir work;
    CatchExeception::Instance()->ResetWorkPath(work.path().c_str());
    // 110 nested folders reported deepest first: the two passes of a refresh place two, each extra
    // pass one more.
    FakeFileTree tree("Vol", SEARCHER_FAT, {{Chain(1, 110), 0, 0, 0, kFakeFolder}});
    ScanSession::Current().Scan().ShowFilesystemNode(tree.root());
    std::vector<std::string> reverse;
    for (int depth = 110; depth >= 1; --depth) reverse.push_back(Chain(1, depth));
    Report(tree, reverse);
    // Worked count: the two passes of the refresh place 2 folders and the 100 extra passes place
    // 100 more, so 102 of 110 are placed and 110 − 102 = 8 are left over.
    KXUIController::KXGetTreeNodeDataPath(1);
    EXPECT_EQ(KXUIController::LostPathNodes(), 8u);
    EXPECT_EQ(KXUIController::PendingPathNodes(), 8u);
    std::set<std::string> folders;
    // Collects the folder paths under the first path root, so the placed depth can be checked by
    // name.
    FolderPaths(*arrays.path.front(), "", folders);
    EXPECT_EQ(folders.size(), 102u);
    EXPECT_TRUE(folders.count(Chain(1, 102)));
    EXPECT_FALSE(folders.count(Chain(1, 103)));
    // The whole log is read into a string, so the search below finds the count message anywhere in
    // it.
    std::ifstream log(CatchExeception::Instance()->GetLogFilePath());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("8 found files could not be placed in the path tree"), std::string::npos);
    CatchExeception::Instance()->ResetWorkPath();
}

TEST_F(Trees, APathNodeListsItsShownFilesOnlyNeverFolders) {
    // Docs holds two listable files, one hidden file and one subfolder. Only a.txt and b.txt may
    // be listed. Empty has no files at all.
    FakeFileTree tree("Vol", SEARCHER_FAT,
                      {{"Docs/a.txt", 10, 0, 0, kFakeDeleted},
                       {"Docs/hidden.txt", 10, 0, 0, kFakeDeleted | kFakeHidden},
                       {"Docs/Sub", 0, 0, 0, kFakeFolder},
                       {"Docs/b.txt", 10, 0, 0, kFakeDeleted},
                       {"Empty", 0, 0, 0, kFakeFolder}});
    ScanSession::Current().Scan().ShowFilesystemNode(tree.root());
    // Only folders are reported. The files are found through the Docs node itself when it is
    // listed.
    Report(tree, {"Docs", "Docs/Sub", "Empty"});
    KXUIController::KXGetTreeNodeDataPath(1);
    ASSERT_EQ(Outline(arrays.path), "(Docs(Sub),Empty)");
    const OpNodeData::Ptr root = arrays.path.front();
    OpNodeData* docs = std::get<OpNodeData::Ptr>(root->children()[0]).get();
    OpNodeData* empty = std::get<OpNodeData::Ptr>(root->children()[1]).get();
    std::vector<IFileNode*> files;
    EXPECT_TRUE(KXUIController::GetFileNodeToArray(&files, docs));
    std::vector<std::string> names;
    for (IFileNode* f : files) names.push_back(f->GetFileName());
    // The listing order is not part of the contract, so names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
    // A folder with no files answers false and leaves the output vector empty.
    EXPECT_FALSE(KXUIController::GetFileNodeToArray(&files, empty));
    EXPECT_TRUE(files.empty());
    // A null node and a null output vector each answer false.
    EXPECT_FALSE(KXUIController::GetFileNodeToArray(&files, nullptr));
    EXPECT_FALSE(KXUIController::GetPathInfoToArray(nullptr, docs));
    // The path view of the window: the roots, then the folders it has not placed yet.
    ScanSession::Current().Scan().SetScanType(0);
    TreeArray view;
    KXUIController::GetScanTreeNodeData(&view, false);
    ASSERT_EQ(view.size(), 1u);
    // Compares pointers: the view must hand back the very root object already in arrays.path.
    EXPECT_EQ(view.front(), root) << "the root already placed is not made twice";
    EXPECT_EQ(Outline(view), "(Docs(Sub),Empty)");
}

TEST_F(Trees, DateGroupsAndRootsAsTheWindowAsksForThem) {
    // Insert positions among year groups.
    struct Insert {
        std::vector<std::string> names;
        std::string name;
        int index;
    };
    // Expected positions: into no groups, or after "2008" → -1. Before "2010" → 0. Among 2008,
    // 2010, 2012, the name "2011" goes before "2012" → 2. An equal existing "2009" also gives -1.
    // So -1 is returned whenever no group name sorts after the new one.
    const Insert inserts[] = {
        {{}, "2009", -1}, {{"2008"}, "2009", -1}, {{"2010"}, "2009", 0}, {{"2008", "2010", "2012"}, "2011", 2},
        {{"2009"}, "2009", -1},
    };
    for (const Insert& c : inserts) {
        std::vector<OpNodeData::Child> groups;
        for (const std::string& n : c.names) groups.push_back(OpNodeData::NewGroup(2, n, 1));
        EXPECT_EQ(KXUIController::GetDateInsertIndex(c.name, groups), c.index) << c.name;
    }

    FakeFileTree tree("Vol", SEARCHER_FAT,
                      {{"new.doc", 1, kJan2010, kJan2010, kFakeDeleted}, {"old.doc", 1, kMay2009, kMay2009, kFakeDeleted}});
    // Reported without a volume root, so the files reach only the date and type maps, not the path
    // tree.
    Report(tree, {"new.doc", "old.doc"});
    // A root only for an empty array; a second call refreshes the same root.
    TreeArray created;
    // A second call on the same array must not add a second root. It rebuilds the existing one
    // from the scan's created-time map.
    KXUIController::AddDateNodeToArray(&created, 2);
    KXUIController::AddDateNodeToArray(&created, 2);
    ASSERT_EQ(created.size(), 1u);
    // Years are ordered 2009 before 2010 whatever the report order, and each year holds its month
    // groups with the files inside them.
    EXPECT_EQ(Outline(created), "Created(2009(05(old.doc)),2010(01(new.doc)))");
    EXPECT_EQ(created.front()->type(), 2);
    // Two children: the year groups 2009 and 2010.
    EXPECT_EQ(KXUIController::GetNodeChildrenCnt(created.front().get()), 2u);
    // Years list nothing; months their files.
    const OpNodeData::Ptr year = std::get<OpNodeData::Ptr>(created.front()->children()[0]);
    const OpNodeData::Ptr month = std::get<OpNodeData::Ptr>(year->children()[0]);
    // The vector starts non-empty to show that the call clears its output before answering.
    std::vector<IFileNode*> files = {nullptr};
    EXPECT_FALSE(KXUIController::GetFileNodeToArray(&files, year.get()));
    EXPECT_TRUE(files.empty());
    KXUIController::GetFileNodeToArray(&files, month.get());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_STREQ(files[0]->GetFileName(), "old.doc");
    // The date root lists no files either; only month groups do.
    KXUIController::GetFileNodeToArray(&files, created.front().get());
    EXPECT_TRUE(files.empty());

    // An array that already holds nodes is left exactly as it was: same size, same first node.
    TreeArray other = {OpNodeData::NewGroup(2, "mine", 1)};
    KXUIController::AddDateNodeToArray(&other, 2);
    EXPECT_EQ(other.size(), 1u) << "no root added to an array that has nodes";
    EXPECT_EQ(other.front()->name(), "mine");

    // The last-access view: a root, never filled by the scan.
    ScanSession::Current().Scan().SetScanType(4);
    TreeArray access;
    KXUIController::GetScanTreeNodeData(&access, false);
    EXPECT_EQ(Outline(access), "Last Opened");
    EXPECT_EQ(access.front()->type(), 4);
    EXPECT_EQ(KXUIController::GetNodeChildrenCnt(access.front().get()), 0u);
    KXUIController::AddFileNode(tree.Node("new.doc"), access.front());
    EXPECT_EQ(Outline(access), "Last Opened");
    // The modified view: AddFileNode files by the node's modification month.
    ScanSession::Current().Scan().SetScanType(3);
    TreeArray modified = {OpNodeData::NewGroup(3, "M", 1)};
    KXUIController::AddFileNode(tree.Node("new.doc"), modified.front());
    EXPECT_EQ(Outline(modified), "M(2010(01(new.doc)))");
    // Scan type is set back to 0 so later tests start in the path view.
    ScanSession::Current().Scan().SetScanType(0);
}

// Expected group states: 0 when none of the counted files is ticked, 2 when all are, 1 for a mix.
// Hidden files are left out of the count, and no files at all gives 0.
TEST_F(Trees, GroupStatesFollowTheShownFilesTicks) {
    struct Case {
        const char* label;
        std::vector<unsigned> files;  // flags of each file
        int state;
    };
    const Case cases[] = {
        {"none ticked", {0, 0}, 0},
        {"all ticked", {kFakeTicked, kFakeTicked}, 2},
        {"a mixture", {kFakeTicked, 0, kFakeTicked}, 1},
        {"the hidden unticked file does not count", {kFakeTicked, kFakeHidden}, 2},
        {"the hidden ticked file does not count", {0, kFakeHidden | kFakeTicked}, 0},
        {"no files", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<FakeFileRow> rows;
        // Each row gets its own name "f0", "f1", ... and takes its flags from the case.
        for (size_t i = 0; i < c.files.size(); ++i) rows.push_back({"f" + std::to_string(i), 1, 0, 0, c.files[i]});
        FakeFileTree tree("Vol", SEARCHER_FAT, rows);
        const auto made = tree.Files();
        std::vector<IFileNode*> files(made.begin(), made.end());
        auto group = OpNodeData::NewGroup(2, "05", 0);
        // The state is preset to 1, so the cases expecting 0 show that setNodeState overwrote it
        // rather than leaving it alone.
        group->setStateField(1);
        KXUIController::setNodeState(group.get(), files);
        EXPECT_EQ(group->state(), c.state);
    }
}

TEST_F(Trees, MonthStatesAreRecomputedFromTheScansMaps) {
    // Both files were created in May 2009 and modified in January 2010. Only a.doc starts ticked,
    // so the created month 2009/05 holds one ticked and one unticked file.
    FakeFileTree tree("Vol", SEARCHER_FAT,
                      {{"a.doc", 1, kMay2009, kJan2010, kFakeDeleted | kFakeTicked},
                       {"b.doc", 1, kMay2009, kJan2010, kFakeDeleted}});
    Report(tree, {"a.doc", "b.doc"});
    KXUIController::KXGetTreeNodeData(0);
    ASSERT_EQ(Outline(arrays.created), "Created(2009(05(a.doc,b.doc)))");
    // With the created view current, the first refresh computes 1 for the half-ticked month.
    ScanSession::Current().Scan().SetScanType(2);
    KXUIController::RefreshTimeTreeState(arrays.created, 0);
    // Picks the first month of the first year under the first root.
    const auto month = [&](const TreeArray& roots) {
        return std::get<OpNodeData::Ptr>(std::get<OpNodeData::Ptr>(roots.front()->children()[0])->children()[0]);
    };
    EXPECT_EQ(month(arrays.created)->state(), 1);
    tree.Node("b.doc")->SetCheck(CHECKED_ALL);
    // change 1: only when a tick asked for it.
    ScanSession::Current().Times().KXResetNeedRefreshTree();
    KXUIController::RefreshTimeTreeState(arrays.created, 1);
    EXPECT_EQ(month(arrays.created)->state(), 1);
    // A tick in the list asks for it.
    ScanSession::Current().Scan().SetScanType(0);
    // A table click raises the mark, so the next change-1 refresh recomputes and sees both files
    // ticked (state 2).
    KXUIController::KXTableViewCellCilck();
    ScanSession::Current().Scan().SetScanType(2);
    KXUIController::RefreshTimeTreeState(arrays.created, 1);
    EXPECT_EQ(month(arrays.created)->state(), 2);
    ScanSession::Current().Scan().SetScanType(3);
    // Under the modified view the map has only 2010/01. The created tree's 2009/05 month finds no
    // files there and drops to 0.
    KXUIController::RefreshTimeTreeState(arrays.created, 0);
    EXPECT_EQ(month(arrays.created)->state(), 0) << "the created tree against the modified view's map";
    ScanSession::Current().Scan().SetScanType(0);
}

TEST_F(Trees, CleaningStatesTouchesOnlyTheTopLevelNodes) {
    // One ticked file makes sure the created and type trees both have a top node and that the year
    // group exists.
    FakeFileTree tree("Vol", SEARCHER_FAT, {{"a.doc", 1, kMay2009, kMay2009, kFakeDeleted | kFakeTicked}});
    Report(tree, {"a.doc"});
    KXUIController::KXGetTreeNodeData(0);
    ASSERT_FALSE(arrays.created.empty());
    ASSERT_FALSE(arrays.type.empty());
    const OpNodeData::Ptr year = std::get<OpNodeData::Ptr>(arrays.created.front()->children()[0]);
    arrays.created.front()->setStateField(2);
    arrays.type.front()->setStateField(1);
    year->setStateField(2);
    // Only the top nodes' states are zeroed. The year below keeps its 2, and the file's own tick
    // is untouched.
    EXPECT_TRUE(KXUIController::KXCleanOpNodeSate());
    EXPECT_EQ(arrays.created.front()->state(), 0);
    EXPECT_EQ(arrays.type.front()->state(), 0);
    EXPECT_EQ(year->state(), 2) << "children keep theirs";
    EXPECT_EQ(tree.Node("a.doc")->GetCheckedStatus(), CHECKED_ALL);
}

TEST_F(Trees, AForcedRefreshAskedBeforeTheTreeIsFinishedArrivesOnceItIs) {
    FakeFileTree tree("Vol", SEARCHER_FAT, {{"Docs/a.doc", 1, kMay2009, kMay2009, kFakeDeleted}});
    KXUIScan& scan = ScanSession::Current().Scan();
    // The tree is marked unfinished before the volume is shown and its nodes reported.
    scan.SetOpTreeFinished(0);
    scan.ShowFilesystemNode(tree.root());
    Report(tree, {"Docs", "Docs/a.doc"});
    // A forced refresh asked for now must be held back: pumping delivers no scan notification and
    // builds no path tree.
    ScanSession::Current().Scan().Refresh().Notify(1);
    window.Pump();
    EXPECT_EQ(window.Count(ui_notification::kNormalScanValue), 0u);
    EXPECT_TRUE(arrays.path.empty());
    // Once the tree is marked finished, the next pump delivers exactly one notification, and the
    // held refresh builds the trees.
    scan.SetOpTreeFinished(1);
    window.Pump();
    EXPECT_EQ(window.Count(ui_notification::kNormalScanValue), 1u);
    EXPECT_EQ(Outline(arrays.path), "(Docs)");
    EXPECT_EQ(HeldFiles(arrays.modified).size(), 1u);
}

TEST_F(Trees, ABatchLargerThanARebuildsBudgetFillsTheTreesOverTheRefreshesThatFollow) {
    // One batch of more files than a rebuild places: the first refresh places the budget in each
    // tree, the one it posts at once places the rest; no file twice, none lost.
    const size_t files = KXUIController::kFilesPerRebuild + 1500;
    std::vector<FakeFileRow> rows;
    for (size_t i = 0; i < files; ++i)
        rows.push_back({"F/f" + std::to_string(i) + (i % 2 ? ".jpg" : ".doc"), 1, kMay2009, kJan2010, kFakeDeleted});
    FakeFileTree tree("Vol", SEARCHER_FAT, rows);
    std::vector<size_t> held;
    // At every scan notification, records how many files the type, created and modified trees
    // hold, in that order.
    window.Centre().AddObserver(&held, ui_notification::kNormalScanValue, nullptr, [&](const auto&) {
        held.push_back(HeldFiles(arrays.type).size());
        held.push_back(HeldFiles(arrays.created).size());
        held.push_back(HeldFiles(arrays.modified).size());
    });
    KXUIScan& scan = ScanSession::Current().Scan();
    scan.ShowFilesystemNode(tree.root());
    ScanSession::Current().Scan().Refresh().ResetClock();
    // The folder is reported first, then every file, in one ShowNodes call, so the budget is hit
    // within a single batch.
    std::vector<IFileNode*> nodes = {tree.Node("F")};
    for (IFileNode* file : tree.Files()) nodes.push_back(file);
    scan.ShowNodes(nodes.data(), u32(nodes.size()), 0);
    window.Pump();
    window.Centre().RemoveObserver(&held);
    const size_t budget = KXUIController::kFilesPerRebuild;
    // Six readings mean exactly two notifications. The second one was posted by the first refresh
    // itself, inside the same pump.
    EXPECT_EQ(held, (std::vector<size_t>{budget, budget, budget, files, files, files}));
    EXPECT_EQ(window.Count(ui_notification::kNormalScanValue), 2u);
    const std::multiset<IFileNode*> type = HeldFiles(arrays.type);
    EXPECT_EQ(std::set<IFileNode*>(type.begin(), type.end()).size(), files);
    EXPECT_EQ(Outline(arrays.path), "(F)");
}

// A node whose links a test sets freely: sibling rings the engine's own linking refuses to make.
class RingNode : public testsupport::FakeFileNode {
public:
    // No parent node. The row's flags make the node a folder or a plain file.
    RingNode(const std::string& name, bool folder)
        : FakeFileNode(nullptr, name, FakeFileRow{name, 1, kMay2009, kMay2009, folder ? kFakeFolder : 0u}) {}
    // Both links come straight from the public fields, so a test can wire them into a loop.
    CFileNode* GetFirstChild() override { return first; }
    CFileNode* GetNextNode() override { return next; }
    CFileNode* first = nullptr;
    CFileNode* next = nullptr;
};

TEST_F(Trees, ASiblingChainThatLoopsIsWalkedOnceAndEnds) {
    struct Case {
        const char* label;
        // The ring's three nodes are all folders or all files.
        bool folders;      // the ring's nodes are folders (the path tree grows them) or files (listed)
        int closesAt;      // the last node's next: the index of the node it loops back to
    };
    const Case cases[] = {
        {"files: the last points back to the first", false, 0},
        {"files: the last points back to the middle", false, 1},
        {"files: the last points to itself", false, 2},
        {"folders: the last points back to the first", true, 0},
        {"folders: the last points to itself", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RingNode folder("Ring", true);
        std::vector<std::unique_ptr<RingNode>> ring;
        for (const char* name : {"a", "b", "c"}) ring.push_back(std::make_unique<RingNode>(name, c.folders));
        folder.first = ring[0].get();
        ring[0]->next = ring[1].get();
        ring[1]->next = ring[2].get();
        // closesAt picks which of a, b, c the last node's next points to: 0 is the first, 1 the
        // middle, 2 itself.
        ring[2]->next = ring[size_t(c.closesAt)].get();

        // Builds the path-tree record by hand for the Ring folder, marked as an engine node that
        // can expand, so it can be listed or grown.
        __TreeNodeData__ record;
        record.isDirectory = 1;
        record.node = &folder;
        auto node = std::make_shared<OpNodeData>(record);
        node->setType(OPNODE_ENGINE);
        node->setExpandAble(1);
        // File rings are listed. Each node must appear once, in link order, however the ring
        // closes.
        if (!c.folders) {
            std::vector<IFileNode*> listed;
            EXPECT_TRUE(KXUIController::GetPathInfoToArray(&listed, node.get()));
            EXPECT_EQ(listed, (std::vector<IFileNode*>{ring[0].get(), ring[1].get(), ring[2].get()}));
            continue;
        }
        TreeArray roots = {node};
        // Folder rings are grown into the tree. Each folder must become one child, and the walk
        // must end.
        KXUIController::AddPathNodeToArray(&roots);
        EXPECT_EQ(Outline(roots), "Ring(a,b,c)");
        // Reset drops the grown nodes before the RingNodes they point at go out of scope.
        KXUIController::KXResetTreeNodeData();
    }
}

}  // namespace
