/*
 * Tests the node helpers of the two utility facades over small trees built in memory: the path
 * string from a node up to its root, the file system node and search type found by walking up
 * through parents, name search below a node, sorting by date or name, and spotting another running
 * copy of the program by reading a folder laid out as /proc. Parent walks stop after a bound and
 * on rings, giving the empty or null answer. The process tests write fake process entries into a
 * temporary folder passed as the root; the session test also changes XDG_RUNTIME_DIR and restores
 * it at its end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "UtilitiesTestSupport.h"
#include "bridge/Utilities/KXCPPPublic.h"
#include "bridge/Utilities/KXUIPublic.h"
#include "engine/Utility/IFilesystemNode.h"
#include "support/TempDir.h"

using testsupport::SimpleFileNode;
using utilities_test::FileTimeOf;
using utilities_test::Tree;

namespace {

// Paths are built from the root's name down, each part after a "/"; an unnamed node still adds its
// separator, so its path ends in "/", and a null node gives an empty string.
TEST(KXUIPublic, PathsOfNodes) {
    Tree tree("Macintosh HD");
    auto* docs = tree.Add(tree.root(), "Documents", true);
    auto* photo = tree.Add(docs, "photo.jpg");
    auto* unnamed = tree.Add(docs, "");
    EXPECT_EQ(KXUIPublic::GetPathByFileNode(photo), "/Macintosh HD/Documents/photo.jpg");
    EXPECT_EQ(KXUIPublic::GetPathByFileNode(unnamed), "/Macintosh HD/Documents/");
    EXPECT_EQ(KXUIPublic::GetPathByFileNode(tree.root()), "/Macintosh HD");
    EXPECT_EQ(KXUIPublic::GetPathByFileNode(nullptr), "");

    auto& u = KXCPPPublic::instance();
    // The file system node is found by climbing from the node to its root, which here is itself
    // the file system node.
    EXPECT_EQ(u.GetFileSystemNode(photo), static_cast<IFilesystemNode*>(tree.root()));
    EXPECT_EQ(u.GetNodeSearcheType(photo), 31u);
    // A null node gets the same search type as a node whose walk finds no file system, as the deep
    // chain below shows.
    EXPECT_EQ(u.GetNodeSearcheType(nullptr), 38u);
}

TEST(KXUIPublic, ParentWalksAreBounded) {
    Tree deep;
    CFileNode* current = deep.root();
    // 1100 nested folders exceed the walk's bound, so the path is empty and no file system node is
    // found, even though the root exists.
    for (int i = 0; i < 1100; ++i) current = deep.Add(current, "d", true);
    EXPECT_EQ(KXUIPublic::GetPathByFileNode(current), "");
    EXPECT_EQ(KXCPPPublic::instance().GetFileSystemNode(current), nullptr);
    EXPECT_EQ(KXCPPPublic::instance().GetNodeSearcheType(current), 38u);

    // A damaged tree whose parents form a ring ends too.
    SimpleFileNode a(1, 2, "a", true), b(2, 1, "b", true);
    a.SetParent(&b);
    b.SetParent(&a);
    // Without a bound or a visited check these walks would loop for ever; both end with the empty
    // answers.
    EXPECT_EQ(KXUIPublic::GetPathByFileNode(&a), "");
    EXPECT_EQ(KXCPPPublic::instance().GetFileSystemNode(&a), nullptr);
    // The ring is undone before both nodes leave scope.
    a.SetParent(nullptr);
    b.SetParent(nullptr);
}

TEST(KXUIPublic, NameSearchOverNodes) {
    Tree tree;
    auto* user = tree.Add(tree.root(), "user", true);
    auto* desktop = tree.Add(user, "Desktop", true);
    auto* note = tree.Add(desktop, "note.txt");
    auto* other = tree.Add(user, "Report.PDF");
    auto* empty = tree.Add(tree.root(), "empty", true);

    // A search string, the node to search from, whether only the desktop rule applies, and the
    // expected outcome.
    struct Case {
        const char* needle;
        IFileNode* node;
        bool desktopOnly;
        bool found;
    };
    // Matching ignores case ("report" finds Report.PDF, "NOTE" finds note.txt) and covers the node
    // and everything below it; an empty string matches even with no node, any other string fails
    // on a null node or an empty folder, and with desktopOnly set a node that holds a Desktop
    // folder or lies under one counts whatever the string, while a file elsewhere does not.
    const std::vector<Case> cases = {
        {"report", tree.root(), false, true}, {"NOTE", user, false, true},
        {"note", other, false, false},        {"zzz", tree.root(), false, false},
        {"", nullptr, false, true},           {"x", nullptr, false, false},
        {"x", empty, false, false},           {"zzz", user, true, true},
        {"zzz", other, true, false},          {"zzz", note, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KXUIPublic::IsStringInFileNode(c.needle, c.node, c.desktopOnly), c.found)
            << c.needle << " desktop " << c.desktopOnly;
    }
    EXPECT_TRUE(KXCPPPublic::instance().IsStringInFileNode("report", tree.root()));
    // The vector form succeeds if any node matches and passes over nulls; an empty string matches
    // even an empty vector.
    EXPECT_TRUE(KXUIPublic::IsStringInFileNodeVector("pdf", {nullptr, note, other}));
    EXPECT_FALSE(KXUIPublic::IsStringInFileNodeVector("pdf", {note}));
    EXPECT_TRUE(KXUIPublic::IsStringInFileNodeVector("", {}));
}

// cmpFileNode(n) is a strict less-than for sorting: mode 2 puts the later creation first, mode 0
// the name that is greater byte by byte, and any node comes before a null, while two nulls are
// equal.
TEST(cmpFileNode, NewestFirstNamesDescendingNullsDropped) {
    SimpleFileNode old(1, 0, "b-old", false), young(2, 0, "a-young", false), mid(3, 0, "c-mid", false);
    // Creation and change times run in opposite orders for old and young, so sorting by either
    // stamp gives a different order.
    old.Times(FileTimeOf(1325376000), FileTimeOf(1420070400));    // created 2012, changed 2015
    young.Times(FileTimeOf(1420070400), FileTimeOf(1325376000));  // created 2015, changed 2012
    mid.Times(FileTimeOf(1356998400), FileTimeOf(1356998400));    // 2013
    EXPECT_TRUE(cmpFileNode(2)(&young, &old));
    EXPECT_FALSE(cmpFileNode(2)(&old, &young));
    EXPECT_FALSE(cmpFileNode(2)(&old, &old));
    EXPECT_TRUE(cmpFileNode(0)(&mid, &old)) << "names in descending byte order";
    EXPECT_TRUE(cmpFileNode(0)(&old, nullptr));
    EXPECT_FALSE(cmpFileNode(0)(nullptr, &old));
    EXPECT_FALSE(cmpFileNode(0)(nullptr, nullptr));

    // Sorting also drops the null entries, so six pointers become three; the later sorts reorder
    // the same three.
    std::vector<IFileNode*> nodes = {nullptr, &old, nullptr, &young, &mid, nullptr};
    KXCPPPublic::instance().SortFileNodeVector(nodes, 2);
    EXPECT_EQ(nodes, (std::vector<IFileNode*>{&young, &mid, &old}));
    // Mode 3 orders by change time, newest first, and mode 1 by name, descending, as the expected
    // orders show.
    KXCPPPublic::instance().SortFileNodeVector(nodes, 3);
    EXPECT_EQ(nodes, (std::vector<IFileNode*>{&old, &mid, &young}));
    KXCPPPublic::instance().SortFileNodeVector(nodes, 1);
    EXPECT_EQ(nodes, (std::vector<IFileNode*>{&mid, &old, &young}));
}

// Another copy counts only when a folder with a numeric name, other than this process's own, has a
// comm equal to the program's name ignoring case; a shorter name, a prefix, this process and a
// non-numeric folder do not count.
TEST(KXCPPPublic, SecondCopyByExactProcessName) {
    testsupport::TempDir proc;
    auto process = [&](const std::string& pid, const std::string& comm) {
        std::filesystem::create_directories(proc / pid);
        testsupport::WriteFile(proc / pid / "comm", comm + "\n");
        // A running process of this session, as /proc shows one.
        testsupport::WriteFile(proc / pid / "stat", pid + " (" + comm + ") S 1\n");
        const char* session = std::getenv("XDG_RUNTIME_DIR");
        testsupport::WriteFile(proc / pid / "environ",
                               session ? "XDG_RUNTIME_DIR=" + std::string(session) + std::string(1, '\0') : "");
    };
    process("1", "systemd");
    process("42", "b");
    process("43", "Brelvo");
    process(std::to_string(getpid()), "Brelvox");  // this process does not count
    process("self", "Brelvox");                    // not a process number
    auto& u = KXCPPPublic::instance();
    EXPECT_FALSE(u.IsAppRunning("Brelvox", proc.str()));
    process("77", "brelvox");
    EXPECT_TRUE(u.IsAppRunning("Brelvox", proc.str()));
    // A process root that does not exist gives false rather than an error.
    EXPECT_FALSE(u.IsAppRunning("Brelvox", (proc / "missing").string()));
}

// One copy per user session: a copy started in another session (its own XDG_RUNTIME_DIR) or in
// none while this one has one does not count; the same session, or neither having one, does.
TEST(KXCPPPublic, SecondCopyOnlyInTheSameSession) {
    testsupport::TempDir proc;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string restore = saved ? saved : "";
    // Rewrites the single candidate from scratch for each case, so files left by the previous case
    // cannot change the result.
    auto copyWith = [&](const std::string& environment) {
        std::filesystem::remove_all(proc / "77");
        std::filesystem::create_directories(proc / "77");
        testsupport::WriteFile(proc / "77" / "comm", "brelvox\n");
        testsupport::WriteFile(proc / "77" / "environ", environment);
        testsupport::WriteFile(proc / "77" / "stat", "77 (brelvox) S 1 77 77 0 -1\n");
    };
    using namespace std::string_literals;
    struct Case {
        const char* mine;  // nullptr: unset here
        std::string theirs;
        bool counts;
    } cases[] = {
        {"/run/user/1000", "HOME=/h\0XDG_RUNTIME_DIR=/run/user/1000\0"s, true},
        {"/run/user/1000", "XDG_RUNTIME_DIR=/tmp/other\0HOME=/h\0"s, false},
        {"/run/user/1000", "HOME=/h\0"s, false},
        {nullptr, "XDG_RUNTIME_DIR=/run/user/1000\0"s, false},
        {nullptr, "HOME=/h\0"s, true},
        {"/run/user/1000", "XDG_RUNTIME_DIR=/run/user/1000"s, true},  // last entry without its NUL
    };
    for (const Case& c : cases) {
        copyWith(c.theirs);
        if (c.mine) {
            setenv("XDG_RUNTIME_DIR", c.mine, 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(KXCPPPublic::instance().IsAppRunning("Brelvox", proc.str()), c.counts)
            << (c.mine ? c.mine : "(unset)") << " / " << c.theirs;
    }
    // A copy of the same session that has ended (a zombie not yet reaped), or whose files vanished
    // while the list was read, does not count.
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    copyWith("XDG_RUNTIME_DIR=/run/user/1000\0"s);
    // The name in this stat line holds spaces and parentheses, yet the Z state after it must still
    // be read for the ended copy to be dropped.
    testsupport::WriteFile(proc / "77" / "stat", "77 (brel (v) ox) Z 1 77 77 0 -1\n");
    EXPECT_FALSE(KXCPPPublic::instance().IsAppRunning("Brelvox", proc.str()));
    copyWith("XDG_RUNTIME_DIR=/run/user/1000\0"s);
    // A missing environ file, as when a process vanishes mid-read, makes the copy not count rather
    // than count by default.
    std::filesystem::remove(proc / "77" / "environ");
    EXPECT_FALSE(KXCPPPublic::instance().IsAppRunning("Brelvox", proc.str()));
    // Puts the variable back as it was before the test, or unsets it again, so later tests see the
    // environment unchanged.
    if (saved) {
        setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
