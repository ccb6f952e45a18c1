// The result window's file list, offscreen on the scriptable controller: the orders of its columns
// (strict weak orderings, a stable sort, descending first after each refill), ticks by QTest clicks in
// the CheckBox column against clicks in the Name column, select all and the tri-state with folders in
// the list, the count label and the recovery button, and the found-count dots on the fake clock.
#include <algorithm>

#include "ListSupport.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "ui/browser/ResultListPane.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/kit/Button.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/TextField.h"

namespace {

using browsertest::ListTest;
namespace list = result_list;

// The four columns the ordering checks run over; the check box column is left out because SortRows
// refuses to sort by it, as the end of the stability test shows.
const char* const kSortable[] = {list::kName, list::kSize, list::kPath, list::kCreated};

// --- Orders ---

TEST_F(ListTest, EveryColumnOrderIsAStrictWeakOrderingWithEqualKeys) {
    // Keys follow Rows() in its first order: 0 Empty, 1 a.txt, 2 b.txt, 3 B.txt, 4 c.jpg, 5
    // Docs/a.txt, so the indices below name those files.
    std::vector<list::RowKey> keys;
    for (IFileNode* node : Rows()) keys.push_back(list::KeyOf(node));
    // The rows hold equal names (a.txt twice), sizes (100, and 0 for the folder) and creation times.
    for (const char* column : kSortable) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(std::string(column) + (ascending ? " ascending" : " descending"));
            // Two rows are equivalent when neither comes before the other; a strict weak ordering
            // also needs this equivalence to be transitive, so both relations are checked.
            const auto before = [&](size_t a, size_t b) { return list::Before(keys[a], keys[b], column, ascending); };
            const auto equivalent = [&](size_t a, size_t b) { return !before(a, b) && !before(b, a); };
            for (size_t a = 0; a < keys.size(); ++a) {
                EXPECT_FALSE(before(a, a)) << "irreflexive at " << a;
                for (size_t b = 0; b < keys.size(); ++b) {
                    EXPECT_FALSE(before(a, b) && before(b, a)) << "asymmetric at " << a << "," << b;
                    // Every triple of the six keys is tried, 216 per column and direction,
                    // covering transitivity of both the order and its equivalence.
                    for (size_t c = 0; c < keys.size(); ++c) {
                        if (before(a, b) && before(b, c)) {
                            EXPECT_TRUE(before(a, c)) << a << b << c;
                        }
                        if (equivalent(a, b) && equivalent(b, c)) {
                            EXPECT_TRUE(equivalent(a, c)) << a << b << c;
                        }
                    }
                }
            }
        }
    }
    // The keys that make the edge cases are really equal.
    EXPECT_EQ(keys[1].name, keys[5].name);
    // Rows 1 and 2 are a.txt and b.txt, both 100 bytes made at kEarly, so the size and created
    // orders really meet equal keys.
    EXPECT_EQ(keys[1].created, keys[2].created);
    EXPECT_EQ(keys[1].size, keys[2].size);
}

// Sorting must be stable: rows with equal keys stay in their first order whether ascending or
// descending, rather than reversing with the direction.
TEST_F(ListTest, EqualKeysKeepTheirOrderInBothDirections) {
    struct Case {
        const char* column;
        bool ascending;
        std::vector<std::string> order;
    };
    // In created descending, B.txt and Docs/a.txt share kLate and keep their first order (indices
    // 3 then 5), as the kEarly trio a, b, c does in both directions.
    const Case cases[] = {
        // a.txt, b.txt and c.jpg were made at the same time, the folder has no time (0).
        {list::kCreated, true, {"Empty", "a.txt", "b.txt", "c.jpg", "B.txt", "Docs/a.txt"}},
        {list::kCreated, false, {"B.txt", "Docs/a.txt", "a.txt", "b.txt", "c.jpg", "Empty"}},
        {list::kSize, true, {"Empty", "B.txt", "a.txt", "b.txt", "c.jpg", "Docs/a.txt"}},
        {list::kSize, false, {"Docs/a.txt", "c.jpg", "a.txt", "b.txt", "B.txt", "Empty"}},
        // Upper case before lower case, by UTF-16 units; the two a.txt keep their order.
        {list::kName, true, {"B.txt", "Empty", "a.txt", "Docs/a.txt", "b.txt", "c.jpg"}},
        {list::kName, false, {"c.jpg", "b.txt", "a.txt", "Docs/a.txt", "Empty", "B.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + (c.ascending ? " ascending" : " descending"));
        std::vector<IFileNode*> rows = Rows();
        // SortRows sorts the vector in place and returns true for a sortable column.
        ASSERT_TRUE(list::SortRows(rows, c.column, c.ascending));
        std::vector<IFileNode*> want;
        for (const std::string& path : c.order) want.push_back(Node(path));
        EXPECT_EQ(rows, want);
    }
    std::vector<IFileNode*> rows = Rows();
    // For the check box column it returns false and leaves the rows as they were.
    EXPECT_FALSE(list::SortRows(rows, list::kCheckBox, true));
    EXPECT_EQ(rows, Rows());
}

TEST_F(ListTest, TheFirstHeaderClickAfterARefillSortsDescendingAndTheSelectedRowStays) {
    // Row 2 is b.txt before the sort; after size descending that index holds a.txt, so the check
    // below shows the selection keeps its index, not its file.
    Table()->selectRow(2);
    ClickHeader(list::kSize);
    EXPECT_EQ(window->rows().files.front(), Node("Docs/a.txt")) << "descending first";
    // isSorted reports 1 once a header click has sorted the list and 0 after a refill.
    EXPECT_EQ(window->list().isSorted(), 1);
    EXPECT_EQ(Table()->selectedRow(), 2);
    ClickHeader(list::kName);
    // A second click, on another column, sorts ascending; B.txt leads because upper case comes
    // before lower case.
    EXPECT_EQ(window->rows().files.front(), Node("B.txt")) << "then ascending, whichever column";
    EXPECT_EQ(Table()->selectedRow(), 2);
    // What the table shows is the sorted array.
    EXPECT_EQ(Table()->model()->index(0, Column(list::kName)).data().toString(), "B.txt");

    // A refill starts again with descending.
    ShowGroup();
    EXPECT_EQ(window->list().isSorted(), 0);
    // After the refill the first click is descending again: the two kLate files lead, B.txt before
    // Docs/a.txt by their first order.
    ClickHeader(list::kCreated);
    EXPECT_EQ(window->rows().files.front(), Node("B.txt"));
    EXPECT_EQ(window->rows().files[1], Node("Docs/a.txt"));

    // Nothing while the scan adds files.
    ShowGroup();
    // The first flag marks the scan as running and the second as paused; running and not paused,
    // the header click must leave the rows unsorted.
    fake.SetScanState(true, false);
    ClickHeader(list::kSize);
    EXPECT_EQ(window->rows().files, Rows());
    EXPECT_EQ(window->list().isSorted(), 0);
}

// --- Rows ---

TEST_F(ListTest, RowsShowNameSizePathCreatedAndTheDeletedMark) {
    // Row 1 of the unsorted list is a.txt, a deleted 100-byte file made at kEarly.
    const int row = 1;  // a.txt, deleted
    const auto value = [&](const char* column) {
        return Table()->model()->index(row, Column(column)).data().toString().toStdString();
    };
    EXPECT_EQ(value(list::kName), "a.txt");
    EXPECT_EQ(value(list::kSize), "100 bytes");
    EXPECT_EQ(value(list::kPath), fake.GetPathByFileNode(Node("a.txt")));
    EXPECT_EQ(value(list::kCreated), fake.FormatFileTimeToString(browsertest::kEarly));
    // The deleted mark is the image of the Name cell: set on deleted a.txt, null on row 3, B.txt,
    // which is not deleted.
    const kit::Cell deleted = Table()->adapter().cell(Table()->model()->index(row, Column(list::kName)));
    EXPECT_FALSE(deleted.image.isNull()) << "deletered";
    const kit::Cell kept = Table()->adapter().cell(Table()->model()->index(3, Column(list::kName)));
    EXPECT_TRUE(kept.image.isNull());
    // The check box column comes first, before the Name column.
    EXPECT_EQ(Table()->tableColumns().front().identifier, list::kCheckBox);
}

// --- Ticks ---

TEST_F(ListTest, AClickAnywhereInTheCheckBoxCellTicksAndInTheNameCellDoesNot) {
    struct Case {
        const char* what;
        int row;
        const char* column;
        int dx;  // from the cell's left edge, -1 the middle
        bool ticks;
    };
    const Case cases[] = {
        {"middle of the check box cell", 1, list::kCheckBox, -1, true},
        {"left edge of the check box cell", 2, list::kCheckBox, 1, true},
        {"right edge of the check box cell", 4, list::kCheckBox, 22, true},
        {"the name's first points", 3, list::kName, 3, false},
        {"the name's middle", 3, list::kName, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The node is read before the click, so its state is compared on the same file after the
        // click.
        IFileNode* node = window->rows().files[size_t(c.row)];
        const int before = State(node);
        // Selecting row 0 first lets the check tell a tick (selection stays at 0) from an ordinary
        // click (selection moves to the clicked row).
        Table()->selectRow(0);
        ClickCell(c.row, c.column, c.dx);
        // 2 - before toggles between unticked 0 and ticked 2, e.g. 0 becomes 2; Name clicks leave
        // the state alone.
        EXPECT_EQ(State(node), c.ticks ? 2 - before : before);
        // A tick keeps the selected row; a click elsewhere selects the clicked one.
        EXPECT_EQ(Table()->selectedRow(), c.ticks ? 0 : c.row);
        if (c.ticks) {
            // The check box cell's value is the image name of its box, which follows the new
            // state.
            EXPECT_EQ(Table()->adapter().cell(Table()->model()->index(c.row, Column(list::kCheckBox))).objectValue.toString(),
                      before == 2 ? "pf_checkbox_no" : "pf_checkbox_yes");
        }
    }
    // A second click unticks.
    ClickCell(1, list::kCheckBox);
    EXPECT_EQ(State(Node("a.txt")), 0);
}

TEST_F(ListTest, ATickReachesTheTreesAndTheLabelAndIsRefusedWhileTheScanAddsFiles) {
    // The fake reports one selected file of 100 bytes, which the label should show; clearing the
    // calls leaves only this click's calls for the order check.
    fake.SetSelection(1, 100);
    fake.Calls().Clear();
    ClickCell(1, list::kCheckBox);
    const auto calls = fake.Calls().Lines();
    // at returns the index of the first matching call, or calls.size() when none was made, which
    // is why the cell-click call is asserted present before comparing positions.
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    ASSERT_LT(size_t(at("ui:KXTableViewCellCilck")), calls.size());
    // The tick reaches the controller before the label asks it for the selected amount, so the
    // label sees the new selection.
    EXPECT_LT(at("ui:KXTableViewCellCilck"), at("ui:GetSelectedFilesAmout"));
    EXPECT_TRUE(window->layout().recoveryButton->isEnabled());
    EXPECT_EQ(window->progress().selectedFileSize(), 100u);
    EXPECT_EQ(window->layout().selectFilesLabel->stringValue().toStdString(),
              "You have selected 100 bytes in 1 file(s).");

    // A tick is refused while the scan runs unpaused and allowed once it is paused.
    fake.SetScanState(true, false);
    ClickCell(2, list::kCheckBox);
    EXPECT_EQ(State(Node("b.txt")), 0) << "refused while the scan adds files";
    fake.SetScanState(true, true);
    ClickCell(2, list::kCheckBox);
    EXPECT_EQ(State(Node("b.txt")), 2) << "a paused scan allows it";
}

TEST_F(ListTest, AClickBelowTheRowsChangesNothing) {
    // A point in the check box column two pixels above the viewport's bottom; rowAt below 0
    // confirms it lies under the last row.
    const QPoint below(CellPoint(0, list::kCheckBox).x(), Table()->viewport()->height() - 2);
    ASSERT_LT(Table()->rowAt(below.y()), 0);
    QTest::mouseClick(Table()->viewport(), Qt::LeftButton, Qt::NoModifier, below);
    uitest::ProcessEvents();
    for (IFileNode* node : Rows()) EXPECT_EQ(State(node), 0);
    // Calling the cell-click handler directly, with no row clicked, must tick nothing either.
    window->list().nsbuttonCellClick();  // the clicked row is none
    for (IFileNode* node : Rows()) EXPECT_EQ(State(node), 0);
}

TEST_F(ListTest, WithNothingTickedTheRecoveryButtonIsDisabledAndTheCountIsZero) {
    // Refreshing the count with nothing ticked disables recovery and shows zero bytes in zero
    // files.
    window->progress().showSelectFilesCountAndSize();
    EXPECT_FALSE(window->layout().recoveryButton->isEnabled());
    EXPECT_EQ(window->layout().selectFilesLabel->stringValue().toStdString(),
              "You have selected 0 bytes in 0 file(s).");
}

// --- Select all and the tri-state ---

TEST_F(ListTest, SelectAllTicksEveryFileAndUnticksAFullyTickedListFoldersLeftAlone) {
    EXPECT_EQ(window->layout().listViewSelectAllButton->imageName(), "pf_checkbox_no");
    // One ticked file makes the group partly ticked (1) and the box shows half.
    ClickCell(1, list::kCheckBox);
    EXPECT_EQ(window->list().GetCellNodeState(group.get()), 1);
    EXPECT_EQ(window->layout().listViewSelectAllButton->imageName(), "pf_checkbox_half");

    ClickSelectAll();  // partly ticked: every file ticked
    // The Empty folder stays unticked and does not keep the group from counting as fully ticked
    // (2).
    for (IFileNode* node : Rows()) EXPECT_EQ(State(node), node == Node("Empty") ? 0 : 2) << node->GetFileName();
    EXPECT_EQ(window->list().GetCellNodeState(group.get()), 2) << "the folder does not count";
    EXPECT_EQ(window->layout().listViewSelectAllButton->imageName(), "pf_checkbox_yes");

    // From fully ticked a click unticks every file; from none ticked it ticks every file again.
    ClickSelectAll();  // fully ticked: every file unticked
    for (IFileNode* node : Rows()) EXPECT_EQ(State(node), 0);
    EXPECT_EQ(window->layout().listViewSelectAllButton->imageName(), "pf_checkbox_no");

    ClickSelectAll();  // none ticked: every file ticked
    EXPECT_EQ(State(Node("c.jpg")), 2);
    EXPECT_EQ(State(Node("Empty")), 0);
}

// A list holding only folders has nothing to tick: its state stays 0 and select all changes
// nothing.
TEST_F(ListTest, AListOfFoldersShowsNoTickAndSelectAllLeavesIt) {
    OpNodeData::Ptr folders = OpNodeData::NewGroup(OPNODE_TYPE_TREE, "folders", 0);
    fake.SetNodeFiles(folders.get(), {Node("Empty"), Node("Docs")});
    window->selectOutlineListWithOpNodeData(folders, true);
    EXPECT_EQ(window->list().GetCellNodeState(folders.get()), 0);
    ClickSelectAll();
    EXPECT_EQ(State(Node("Empty")), 0);
    EXPECT_EQ(State(Node("Docs")), 0);
    EXPECT_EQ(window->list().GetCellNodeState(folders.get()), 0);
    EXPECT_EQ(window->layout().listViewSelectAllButton->imageName(), "pf_checkbox_no");
}

TEST_F(ListTest, ARootShowsHalfWhenSomeOfItsChildrenArePartlyTicked) {
    struct Case {
        const char* what;
        std::vector<int> groupStates;
        int want;
    };
    // A root is 0 when all its groups are 0, 2 when all are 2, and half (1) for any mix or any
    // partly ticked group.
    const Case cases[] = {
        {"none ticked", {0, 0}, 0},
        {"one group partly ticked", {1, 0}, 1},
        {"one of two fully", {2, 0}, 1},
        {"all fully", {2, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpNodeData::Ptr root = OpNodeData::NewGroup(OPNODE_TYPE_TREE, "Documents", 1);
        std::vector<OpNodeData::Child> children;
        for (int state : c.groupStates) {
            OpNodeData::Ptr child = OpNodeData::NewGroup(OPNODE_TYPE_TREE, "ext", 0);
            child->setStateField(state);
            children.push_back(child);
        }
        // A folder among the root's files does not count.
        children.push_back(static_cast<IFileNode*>(Node("Empty")));
        root->setSubNode(children);
        EXPECT_EQ(window->list().GetCellNodeState(root.get()), c.want);
    }
    ClickSelectAll();  // the window's own list: its state follows the files
    // A null node asks for the state of the window's own list, fully ticked after select all.
    EXPECT_EQ(window->list().GetCellNodeState(nullptr), 2);
}

// --- Found-count dots ---

TEST_F(ListTest, TheFoundCountDotsCycleOnceASecond) {
    fake.SetProgress({10, 1234, "-:-:-"});
    window->progress().beginShowFoundCountPoint();
    // A second begin must not start a second timer, or the dots would advance twice a second.
    window->progress().beginShowFoundCountPoint();  // one timer only
    std::vector<std::string> shown;
    for (int second = 0; second < 5; ++second) {
        clock.advance(1.0);
        shown.push_back(window->layout().findFilesLabel->stringValue().toStdString());
    }
    // The dots cycle with period four seconds: one, two, three, then a space, then back to one.
    EXPECT_EQ(shown, (std::vector<std::string>{"Files found: 1234.", "Files found: 1234..", "Files found: 1234...",
                                               "Files found: 1234 ", "Files found: 1234."}));
    clock.advance(0.5);
    // Half a second after the last step the label has not moved yet.
    EXPECT_EQ(window->layout().findFilesLabel->stringValue().toStdString(), "Files found: 1234.")
        << "not before the second";
    window->progress().stopShowFoundCountPoint();
    // Stopping leaves the label in its space form, and later clock time changes nothing.
    EXPECT_EQ(window->layout().findFilesLabel->stringValue().toStdString(), "Files found: 1234 ");
    clock.advance(3.0);
    EXPECT_EQ(window->layout().findFilesLabel->stringValue().toStdString(), "Files found: 1234 ") << "stopped";
}

}  // namespace
