// What the header's select-all box, the list under the cover flow and the header's sort arrow show, on
// the scriptable controller with QTest clicks, offscreen: the box follows every refill and every view
// switch (so a click on it does what it shows), the cover flow's list shows the list view's columns and
// values the same way (ticks, sorting, select all, the empty note), and the sorted column carries an
// arrow pointing its way.
#include "ListSupport.h"
#include "ui/browser/KXNoValueNoteView.h"
#include "ui/kit/SegmentedControl.h"

namespace {

namespace list = result_list;

class ListFaces : public browsertest::ListTest {
protected:
    void ShowView(int view) {
        window->layout().segment->setSelectedSegment(view);
        window->segmentSelect();
        uitest::ProcessEvents();
    }
    std::string Box() const { return window->layout().listViewSelectAllButton->imageName().toStdString(); }
    std::string FlowBox() const { return window->layout().coverViewSelectAllButton->imageName().toStdString(); }
    // The files of the list (not its folders).
    std::vector<IFileNode*> Files() const {
        std::vector<IFileNode*> files;
        for (IFileNode* node : Rows())
            if (!OpNodeData::isFileNodeDirect(node)) files.push_back(node);
        return files;
    }
    OpNodeData::Ptr OtherGroup() {
        OpNodeData::Ptr other = OpNodeData::NewGroup(OPNODE_TYPE_TREE, "jpg", 0);
        fake.SetNodeFiles(other.get(), {Node("c.jpg")});
        return other;
    }
};

TEST_F(ListFaces, TheSelectAllBoxFollowsEveryRefillAndViewSwitch) {
    // Ticked elsewhere (in a tree), then listed: the box shows them ticked.
    for (IFileNode* file : Files()) OpNodeData::setFileNode(file, 2);
    window->selectOutlineListWithOpNodeData(OtherGroup(), true);
    ShowGroup();
    EXPECT_EQ(Box(), "pf_checkbox_yes") << "refilled with ticked rows";

    // Another folder's rows, some ticked and some not.
    OpNodeData::setFileNode(Node("c.jpg"), 0);
    window->selectOutlineListWithOpNodeData(OtherGroup(), true);
    EXPECT_EQ(Box(), "pf_checkbox_no");
    ShowGroup();
    EXPECT_EQ(Box(), "pf_checkbox_half");

    // A view switch shows the same state on both boxes.
    for (int view : {1, 2, 0}) {
        ShowView(view);
        EXPECT_EQ(Box(), "pf_checkbox_half") << view;
        EXPECT_EQ(FlowBox(), "pf_checkbox_half") << view;
    }
    // The click does what the box shows: from half, every file ticked; from all, every file unticked.
    ClickSelectAll();
    for (IFileNode* file : Files()) EXPECT_EQ(State(file), 2) << file->GetFileName();
    EXPECT_EQ(Box(), "pf_checkbox_yes");
    ClickSelectAll();
    for (IFileNode* file : Files()) EXPECT_EQ(State(file), 0) << file->GetFileName();
    EXPECT_EQ(Box(), "pf_checkbox_no");
}

TEST_F(ListFaces, TheListUnderTheCoverFlowShowsWhatTheListViewShowsTheSameWay) {
    ShowView(2);
    KXNSTableView* flow = window->layout().coverFlowerTableView;
    KXNSTableView* table = Table();
    ASSERT_EQ(flow->numberOfRows(), table->numberOfRows());
    ASSERT_EQ(flow->tableColumns().size(), table->tableColumns().size());
    for (size_t c = 0; c < table->tableColumns().size(); ++c) {
        const kit::TableColumn& column = table->tableColumns()[c];
        EXPECT_EQ(flow->tableColumns()[c].identifier, column.identifier);
        EXPECT_EQ(flow->model()->headerData(int(c), Qt::Horizontal), table->model()->headerData(int(c), Qt::Horizontal));
        for (int row = 0; row < table->numberOfRows(); ++row) {
            const kit::Cell a = table->adapter().cell(table->model()->index(row, int(c)));
            const kit::Cell b = flow->adapter().cell(flow->model()->index(row, int(c)));
            EXPECT_EQ(b.objectValue, a.objectValue) << column.identifier.toStdString() << " " << row;
            EXPECT_EQ(b.image.isNull(), a.image.isNull()) << "the deleted mark, row " << row;
        }
    }
    EXPECT_EQ(flow->model()->index(1, flow->columnWithIdentifier(list::kSize)).data().toString(), "100 bytes");
    // The list view's last column takes what the others leave; under the flow the path does, so the
    // columns fit the narrower list.
    EXPECT_EQ(flow->horizontalHeader()->sectionResizeMode(flow->columnWithIdentifier(list::kPath)),
              QHeaderView::Stretch);
    EXPECT_TRUE(table->horizontalHeader()->stretchLastSection());

    // Its header sorts (descending first after a refill) and shows the arrow.
    QHeaderView* header = flow->horizontalHeader();
    const int size = flow->columnWithIdentifier(list::kSize);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(size) + header->sectionSize(size) / 2, header->height() / 2));
    uitest::ProcessEvents();
    EXPECT_EQ(window->rows().files.front(), Node("Docs/a.txt")) << "700 bytes first";
    ASSERT_TRUE(flow->sortIndicator());
    EXPECT_EQ(flow->sortIndicator()->first, size);
    EXPECT_FALSE(flow->sortIndicator()->second) << "descending";
    EXPECT_FALSE(table->sortIndicator());

    // A tick in its CheckBox cell ticks the node.
    const QModelIndex box = flow->model()->index(2, flow->columnWithIdentifier(list::kCheckBox));
    IFileNode* file = window->rows().files[2];
    QTest::mouseClick(flow->viewport(), Qt::LeftButton, Qt::NoModifier, flow->visualRect(box).center());
    uitest::ProcessEvents();
    EXPECT_EQ(State(file), 2);
    EXPECT_EQ(flow->adapter().cell(box).objectValue.toString(), "pf_checkbox_yes");

    // An empty folder shows the note over its rows.
    OpNodeData::Ptr none = OpNodeData::NewGroup(OPNODE_TYPE_TREE, "none", 0);
    fake.SetNodeFiles(none.get(), {});
    trees.FillWindow(*window);
    window->selectOutlineListWithOpNodeData(none, true);
    ASSERT_NE(flow->noValueView(), nullptr);
    EXPECT_FALSE(flow->noValueView()->isHidden());
}

TEST_F(ListFaces, TheSortedColumnCarriesAnArrowThatARefillTakesOff) {
    const int size = Column(list::kSize);
    ClickHeader(list::kSize);  // descending
    ASSERT_TRUE(Table()->sortIndicator());
    EXPECT_EQ(*Table()->sortIndicator(), std::make_pair(size, false));
    // Drawn: the title's colour near the section's right edge, in the middle of its height.
    QHeaderView* header = Table()->horizontalHeader();
    const QImage shot = header->grab().toImage();
    const int right = header->sectionViewportPosition(size) + header->sectionSize(size);
    bool arrow = false;
    for (int x = right - 16; x < right - 4; ++x)
        for (int y = header->height() / 2 - 3; y <= header->height() / 2 + 3; ++y)
            arrow = arrow || shot.pixelColor(x, y) == kHeaderTitleColor;
    EXPECT_TRUE(arrow) << "no arrow drawn";
    ClickHeader(list::kSize);  // ascending
    EXPECT_EQ(*Table()->sortIndicator(), std::make_pair(size, true));
    ClickHeader(list::kName);
    EXPECT_EQ(Table()->sortIndicator()->first, Column(list::kName)) << "one arrow, on the column clicked last";
    ShowGroup();
    EXPECT_FALSE(Table()->sortIndicator()) << "a refilled list is unsorted";
}

}  // namespace
