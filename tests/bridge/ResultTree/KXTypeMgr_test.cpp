/*
 * Tests KXTypeMgr, which hangs the files the controller has filed in its type map under seven
 * category roots, one sub-node per lower-cased extension, using a catalogue that maps bit keys to
 * extension lists. Files with no catalogued extension go straight under the other-root, and hidden
 * files are left out. Each test adds nodes through ui.AddToTypeMap on a FakeFileTree. It then
 * calls refreshTypeTree to place them and refreshTypeTreeState to pull tick states back from the
 * files. Outline prints "name[state](children)", so the expected strings give order, nesting and
 * state in one line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResultTreeTestSupport.h"
#include "bridge/ResultTree/KXTypeMgr.h"
#include "support/FakeIconProvider.h"

using brelvox::foundation::FileTypeCatalogue;
using result_tree_test::ChildNamed;
using result_tree_test::ChildTexts;
using result_tree_test::Outline;
using result_tree_test::WithController;
using testsupport::FakeFileTree;
using testsupport::FakeIcon;
using testsupport::FakeIconProvider;
using testsupport::kFakeHidden;
using testsupport::kFakeTicked;

namespace {

// "both" sits under 16 and 32, and key 7 is not a category bit. Key 64 lists "never", which the
// type string reads but placement does not, as the catalogue test checks.
FileTypeCatalogue SmallCatalogue() {
    return FileTypeCatalogue({{"1", {"doc", "txt"}},
                              {"2", {"jpg", "png", "gif"}},
                              {"4", {"mov"}},
                              {"8", {"mp3"}},
                              {"16", {"zip", "both"}},
                              {"32", {"eml", "both"}},
                              {"64", {"never"}},
                              {"7", {"odd"}}});
}

// The roots' outlines, one per line.
std::string Tree(KXTypeMgr& types) {
    std::string out;
    // One line per root, in root order, so a whole tree compares as one string.
    for (const auto& root : types.getRootNode()) out += Outline(*root) + "\n";
    return out;
}

class TypeTree : public WithController {
protected:
    // "gif" is the extension the provider has no image for.
    FakeIconProvider icons{{"gif"}};
    // Besides plain files, the rows cover a hidden photo, a name with no extension, an
    // uncatalogued extension, an upper-case last extension and an extension listed only under key
    // 64.
    FakeFileTree files{"Card",
                       SEARCHER_FAT,
                       {{"Photos/b.png", 1, 0, 0, 0},
                        {"Photos/A.JPG", 2, 0, 0, 0},
                        {"Photos/c.jpg", 3, 0, 0, 0},
                        {"Photos/hidden.jpg", 4, 0, 0, kFakeHidden},
                        {"Docs/notes.txt", 5, 0, 0, 0},
                        {"Docs/README", 6, 0, 0, 0},
                        {"Docs/data.xyz", 7, 0, 0, 0},
                        {"Docs/archive.tar.BOTH", 8, 0, 0, 0},
                        {"Docs/never.never", 9, 0, 0, 0}}};
    KXTypeMgr types{&ui, &icons, SmallCatalogue()};

    // Looks a fake node up by its path in the fake tree.
    IFileNode* F(const std::string& path) { return files.Node(path); }
};

TEST_F(TypeTree, FilesAreFiledByTheirExtensionOnly) {
    // The category the scan filed a node under plays no part; a node under two categories is placed once.
    for (const char* path : {"Photos/b.png", "Photos/A.JPG", "Photos/hidden.jpg", "Docs/README"})
        ui.AddToTypeMap(2, F(path));
    // A.JPG is added again under 64, so it is in two lists but must appear once.
    for (const char* path : {"Docs/notes.txt", "Photos/c.jpg", "Docs/data.xyz", "Photos/A.JPG", "Docs/archive.tar.BOTH",
                             "Docs/never.never"})
        ui.AddToTypeMap(64, F(path));
    types.refreshTypeTree();

    // The category a node was added under is ignored. A.JPG is placed under jpg, so the extension
    // is lowered before lookup. Only the last extension counts, and "both" goes to E-mail (32)
    // over Archives (16). hidden.jpg is absent. Extensions with no category sit directly under
    // Other with no extension node. png comes before jpg because b.png was the first node added.
    EXPECT_EQ(Tree(types),
              "Documents[0](txt[0](notes.txt[0]))\n"
              "Pictures[0](png[0](b.png[0]),jpg[0](A.JPG[0],c.jpg[0]))\n"
              "Movies[0]\n"
              "Music[0]\n"
              "Archives[0]\n"
              "E-mail[0](both[0](archive.tar.BOTH[0]))\n"
              "Other[0](README[0],data.xyz[0],never.never[0])\n");
    auto jpg = ChildNamed(*types.rootNode(2), "jpg");
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->parent(), types.rootNode(2));
    EXPECT_EQ(jpg->type(), OPNODE_TYPE_TREE);
    EXPECT_TRUE(jpg->isExpandAble());
    // Extension nodes report 8, while roots report 2 to 8, as the next test shows.
    EXPECT_EQ(jpg->nodeType(), 8);
    // Only the bit-64 root is the other-node, and a null pointer is not.
    EXPECT_TRUE(types.isOtherNode(types.rootNode(64).get()));
    EXPECT_FALSE(types.isOtherNode(jpg.get()));
    EXPECT_FALSE(types.isOtherNode(nullptr));

    // A second refresh without new files changes nothing.
    const std::string before = Tree(types);
    types.refreshTypeTree();
    // Nodes already placed are not placed twice.
    EXPECT_EQ(Tree(types), before);
}

TEST_F(TypeTree, SevenRootsAlwaysInBitOrder) {
    const auto roots = types.getRootNode();
    ASSERT_EQ(roots.size(), 7u);
    std::vector<int> kinds;
    for (const auto& root : roots) {
        kinds.push_back(root->nodeType());
        EXPECT_TRUE(root->isFadeNode());
        EXPECT_TRUE(root->isExpandAble());
        EXPECT_EQ(root->parent(), nullptr);
    }
    // Bits 1 to 64 map to nodeTypes 2 to 8, in that order.
    EXPECT_EQ(kinds, (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(types.getRootNode(), roots) << "the same roots each time";

    // Without a controller the roots are unnamed and nothing can be placed.
    SetUIController(nullptr);
    KXTypeMgr bare(nullptr, nullptr, std::nullopt);
    const auto bareRoots = bare.getRootNode();
    ASSERT_EQ(bareRoots.size(), 7u);
    EXPECT_EQ(bareRoots[0]->name(), "");
    // With no controller and no catalogue, refreshing must simply place nothing.
    bare.refreshTypeTree();
    SetUIController(&ui);
}

TEST_F(TypeTree, RefreshesResumeWhereTheLastOneStopped) {
    // README is hidden before the first refresh. It is the last node of list 2, while hidden.jpg
    // is not the last of list 1.
    F("Docs/README")->ShowNode(0);
    ui.AddToTypeMap(1, F("Photos/hidden.jpg"));
    ui.AddToTypeMap(1, F("Docs/notes.txt"));
    ui.AddToTypeMap(2, F("Photos/c.jpg"));
    ui.AddToTypeMap(2, F("Docs/README"));
    types.refreshTypeTree();
    EXPECT_EQ(Outline(*types.rootNode(2)), "Pictures[0](jpg[0](c.jpg[0]))");
    // README is hidden, so Other stays empty.
    EXPECT_TRUE(types.rootNode(64)->children().empty());

    // Shown later: skipped for good in a list where it was not the last node, looked at again where it
    // was the last; new files are placed after the old ones.
    F("Photos/hidden.jpg")->ShowNode(1);
    F("Docs/README")->ShowNode(1);
    ui.AddToTypeMap(1, F("Photos/A.JPG"));
    ui.AddToTypeMap(2, F("Photos/b.png"));
    types.refreshTypeTree();
    EXPECT_EQ(Outline(*types.rootNode(2)), "Pictures[0](jpg[0](c.jpg[0],A.JPG[0]),png[0](b.png[0]))");
    EXPECT_EQ(Outline(*types.rootNode(64)), "Other[0](README[0])");
    // hidden.jpg stays out of every root even though it is now shown.
    EXPECT_EQ(ChildTexts(*types.rootNode(1)), (std::vector<std::string>{"txt"}));
}

TEST_F(TypeTree, TickStatesFollowTheEngine) {
    for (const char* path : {"Photos/b.png", "Photos/A.JPG", "Photos/c.jpg", "Docs/README", "Docs/data.xyz"})
        ui.AddToTypeMap(2, F(path));
    types.refreshTypeTree();
    auto jpg = ChildNamed(*types.rootNode(2), "jpg");
    auto png = ChildNamed(*types.rootNode(2), "png");

    // Ticks made elsewhere (the list, the path tree) show only after a flagged refresh.
    F("Photos/A.JPG")->SetCheck(CHECKED_ALL);
    F("Photos/b.png")->SetCheck(CHECKED_ALL);
    F("Docs/README")->SetCheck(CHECKED_ALL);
    F("Docs/data.xyz")->SetCheck(CHECKED_ALL);
    // With no ticks moved in from the files, every node still reads 0.
    types.refreshTypeTreeState();
    EXPECT_EQ(jpg->state(), 0) << "idle without its flag";
    EXPECT_EQ(types.rootNode(64)->state(), 0);

    types.KXSetNeedRefreshTree();
    files.ClearSetChecks();
    // The call clears the flag it acted on.
    types.refreshTypeTreeState();
    EXPECT_EQ(types.KXGetNeedRefreshTree(), 0);
    // Under jpg, A.JPG is ticked and c.jpg is not, giving partial (1). png's only file is ticked,
    // giving 2. Pictures is partial because of jpg. Other holds two ticked files, giving 2.
    EXPECT_EQ(jpg->state(), 1);
    EXPECT_EQ(png->state(), 2);
    EXPECT_EQ(types.rootNode(2)->state(), 1);
    EXPECT_EQ(types.rootNode(64)->state(), 2);
    EXPECT_EQ(types.rootNode(1)->state(), 0) << "a root without sub-nodes keeps its state";
    // Any SetCheck the refresh makes never writes the partial value 1 to a file.
    for (const auto& call : files.SetChecks()) EXPECT_NE(call.state, 1);

    // Ticking a category reaches exactly the files below it.
    files.ClearSetChecks();
    // Only b.png, A.JPG and c.jpg lie under Pictures. README and data.xyz are under Other and are
    // not touched.
    types.rootNode(2)->setNodeState(CHECKED_ALL);
    EXPECT_EQ(files.SetChecks().size(), 3u);
    EXPECT_EQ(F("Photos/c.jpg")->GetCheckedStatus(), 2);
    EXPECT_EQ(jpg->state(), 2);
    // Recomputing jpg from its files keeps 2, since both jpg files are now ticked.
    types.setNodeState(*jpg);
    EXPECT_EQ(jpg->state(), 2);
}

TEST_F(TypeTree, SearchEmptiesTheTreeAndKeepsTheTicksOfItsFiles) {
    for (const char* path : {"Photos/b.png", "Photos/c.jpg", "Docs/README"}) ui.AddToTypeMap(2, F(path));
    types.refreshTypeTree();
    // Ticks b.png and c.jpg, the two files under Pictures. README is under Other.
    types.rootNode(2)->setNodeState(CHECKED_ALL);
    F("Docs/notes.txt")->SetCheck(CHECKED_ALL);  // not in the type tree
    EXPECT_EQ(F("Photos/c.jpg")->GetCheckedStatus(), 2);

    // The roots are emptied before their states go back: nothing reaches the files they held.
    files.ClearSetChecks();
    // setSearch resets every root's state to 0 and raises the refresh flag. It leaves b.png, c.jpg
    // and notes.txt ticked.
    types.setSearch(true);
    EXPECT_TRUE(files.SetChecks().empty());
    for (const char* path : {"Photos/b.png", "Photos/c.jpg", "Docs/notes.txt"})
        EXPECT_EQ(F(path)->GetCheckedStatus(), 2) << path;
    // README was under Other, which was never ticked.
    EXPECT_EQ(F("Docs/README")->GetCheckedStatus(), 0);
    for (const auto& root : types.getRootNode()) EXPECT_EQ(root->state(), 0) << root->name();
    EXPECT_EQ(types.KXGetNeedRefreshTree(), 1);
    for (const auto& root : types.getRootNode()) EXPECT_TRUE(root->children().empty()) << root->name();

    // The next refresh starts again from the first node of every list; the states follow the files.
    types.refreshTypeTree();
    types.refreshTypeTreeState();
    EXPECT_EQ(Outline(*types.rootNode(2)), "Pictures[2](png[2](b.png[2]),jpg[2](c.jpg[2]))");
}

TEST_F(TypeTree, ClearKeepsTheRootsAndTheirStates) {
    ui.AddToTypeMap(2, F("Photos/c.jpg"));
    types.refreshTypeTree();
    const auto oldJpg = ChildNamed(*types.rootNode(2), "jpg");
    types.rootNode(2)->setNodeState(CHECKED_ALL);
    const auto roots = types.getRootNode();

    // clear keeps the same root objects and their states and drops only the sub-nodes.
    types.clear();
    EXPECT_EQ(types.getRootNode(), roots);
    EXPECT_EQ(types.rootNode(2)->state(), 2);
    EXPECT_TRUE(types.rootNode(2)->children().empty());
    EXPECT_EQ(F("Photos/c.jpg")->GetCheckedStatus(), 2) << "clear unticks nothing";
    types.refreshTypeTree();
    const auto newJpg = ChildNamed(*types.rootNode(2), "jpg");
    ASSERT_TRUE(newJpg);
    // c.jpg was placed before the clear and is placed again after it, so clear also resets the
    // refresh position. The jpg node is a new object.
    EXPECT_NE(newJpg, oldJpg);
    EXPECT_EQ(ChildTexts(*newJpg), (std::vector<std::string>{"c.jpg"}));
}

TEST_F(TypeTree, CatalogueStringsAndIcons) {
    // The extensions of a key are joined with ";" in catalogue order.
    EXPECT_EQ(types.getTypeString(2), "jpg;png;gif");
    EXPECT_EQ(types.getTypeString(32), "eml;both");
    EXPECT_EQ(types.getTypeString(64), "never");
    // 3 is not a key of the catalogue.
    EXPECT_EQ(types.getTypeString(3), std::nullopt);
    EXPECT_EQ(types.categoryOf("both"), "32") << "the higher bit wins";
    EXPECT_EQ(types.categoryOf("never"), std::nullopt) << "key 64 is not read";
    EXPECT_EQ(types.categoryOf("odd"), std::nullopt);
    EXPECT_EQ(types.categoryOf("JPG"), std::nullopt) << "lookups are exact";

    // The icon comes from the provider for a catalogued extension and is sized 16 by 16.
    const auto icon = std::dynamic_pointer_cast<const FakeIcon>(types.getImageForType("jpg"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->source, "type:jpg");
    EXPECT_EQ(icon->Width(), 16);
    EXPECT_EQ(icon->Height(), 16);
    EXPECT_EQ(types.getImageForType("gif"), nullptr) << "the toolkit had none";
    EXPECT_EQ(types.getImageForType("xyz"), nullptr) << "not catalogued";
    // Resizing nothing gives nothing.
    EXPECT_EQ(types.imageSize(nullptr, 16, 16), nullptr);

    // No icon provider and no catalogue at all.
    KXTypeMgr noIcons(&ui, nullptr, std::nullopt);
    EXPECT_EQ(noIcons.getImageForType("jpg"), nullptr);
    EXPECT_EQ(noIcons.getTypeString(2), std::nullopt);
    // Without a catalogue every file goes to the other-root.
    ui.AddToTypeMap(2, F("Photos/c.jpg"));
    noIcons.refreshTypeTree();
    EXPECT_EQ(Outline(*noIcons.rootNode(64)), "Other[0](c.jpg[0])");
}

}  // namespace
