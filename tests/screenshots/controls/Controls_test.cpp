// Pictures of the tree and list controls for review, kept as artefacts in
// build/artifacts/screenshots/controls: an outline drawn with the tree cells (ticked, unticked and
// partly ticked rows) under the flat header, the device outline with its three fills, and the attached
// pop-up window on each of its twelve sides. Each picture is probed where its colours are known.
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <memory>
#include <vector>

#include "../../ui/browser/DeviceRows.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "ui/controls/CustomHeaderCell.h"
#include "ui/controls/MAAttachedWindow.h"
#include "ui/controls/NewButton.h"
#include "ui/kit/Image.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/TextField.h"
#include "ui/kit/Window.h"
#include "ui/shell/KXCustomOutlineView.h"
#include "uisupport/Screenshot.h"
#include "uisupport/UiTest.h"

namespace {

using kit::MakePoint;
using kit::MakeRect;
using kit::MakeSize;

// Stores the picture under name among the suite's screenshot artefacts and hands back what
// SaveScreenshot returns.
QString Save(const QImage& image, const QString& name) {
    return uitest::SaveScreenshot(image, name);
}

// Takes x and y in logical points and scales them by the image's device pixel ratio, so at a ratio
// of 2 the point (250, 10) reads pixel (500, 20).
QColor At(const QImage& image, int x, int y) {
    const double ratio = image.devicePixelRatio();
    return QColor(image.pixel(int(x * ratio), int(y * ratio)));
}

// A small result tree of groups: a partly ticked folder with a ticked and an unticked file, a ticked
// folder, an unticked one.
class DemoTree : public kit::OutlineDataSource, public kit::OutlineDelegate, public NewButtonDelegate {
public:
    // The kind recorded for file rows; each group records its own kind instead, a number that
    // names its icon as "<kind>IconImage".
    static constexpr int kFile = -1;
    // Documents is partly ticked (1) over a ticked (2) and an unticked (0) file, Pictures is
    // ticked over one ticked file, and Music is unticked with no children.
    DemoTree() {
        documents = group("Documents", 1, 2, {file("Quarterly report.doc", 2), file("notes.txt", 0)});
        pictures = group("Pictures", 2, 3, {file("holiday photo.jpg", 2)});
        music = group("Music", 0, 5, {});
        roots = {documents, pictures, music};
    }
    // File rows are group nodes too, told apart from groups only by their kFile entry in kinds.
    OpNodeData::Ptr file(const std::string& name, int state) {
        auto node = OpNodeData::NewGroup(OPNODE_TYPE_TREE, name, 0);
        node->setStateField(state);
        kinds[node.get()] = kFile;
        return node;
    }
    OpNodeData::Ptr group(const std::string& name, int state, int kind, std::vector<OpNodeData::Ptr> children) {
        auto node = OpNodeData::NewGroup(OPNODE_TYPE_TREE, name, 1);
        std::vector<OpNodeData::Child> list(children.begin(), children.end());
        node->setSubNode(std::move(list));
        node->setStateField(state);
        kinds[node.get()] = kind;
        return node;
    }
    static OpNodeData* of(kit::Item item) { return static_cast<OpNodeData*>(item); }
    // Reads each child as its Ptr alternative; std::get throws std::bad_variant_access for a child
    // holding any other alternative.
    static std::vector<OpNodeData*> childrenOf(OpNodeData* node) {
        std::vector<OpNodeData*> out;
        for (const auto& child : node->children()) out.push_back(std::get<OpNodeData::Ptr>(child).get());
        return out;
    }

    // A null item stands for the outline's root, whose children are the three groups in roots.
    int numberOfChildrenOfItem(kit::OutlineView*, kit::Item item) override {
        return int(item ? childrenOf(of(item)).size() : roots.size());
    }
    kit::Item child(kit::OutlineView*, int index, kit::Item item) override {
        return item ? childrenOf(of(item))[size_t(index)] : roots[size_t(index)].get();
    }
    // Only nodes with children can be expanded, so Music and every file row stay closed.
    bool isItemExpandable(kit::OutlineView*, kit::Item item) override { return !of(item)->children().empty(); }
    // The Size column shows "12 KB" for files and nothing for groups; any other column shows the
    // node's name.
    QVariant objectValue(kit::OutlineView*, const kit::TableColumn& column, kit::Item item) override {
        if (column.identifier == "Size") return kinds[of(item)] == kFile ? QString("12 KB") : QString();
        return QString::fromStdString(of(item)->name());
    }
    // Feeds the Name column's cell its tick state from the node, its text, its icon (icon_file for
    // files, "<kind>IconImage" for groups) and a 13-pixel Helvetica font.
    void willDisplayCell(kit::OutlineView*, kit::Cell& cell, const kit::TableColumn& column, kit::Item item) override {
        if (column.identifier != "Name") return;
        cell.checkState = of(item)->state();
        cell.text = QString::fromStdString(of(item)->name());
        const int kind = kinds[of(item)];
        cell.image = (kind == kFile ? kit::Image::named("icon_file")
                                    : kit::Image::named(QString("%1IconImage").arg(kind)))
                         .pixmap();
        QFont font("Helvetica");
        font.setPixelSize(13);
        cell.font = font;
        cell.hasFont = true;
    }

    // Read with operator[], which would add a 0 entry for a node not made by file or group.
    std::map<OpNodeData*, int> kinds;
    OpNodeData::Ptr documents, pictures, music;
    std::vector<OpNodeData::Ptr> roots;
};

TEST(ControlsScreenshots, AnOutlineOfTreeCellsUnderTheFlatHeader) {
    DemoTree tree;
    kit::Window window(MakeSize(420, 200));
    window.setBackgroundColor(Qt::white);
    auto* view = new kit::OutlineView(MakeRect(0, 0, 420, 200));
    auto cell = std::make_shared<NewButton>();
    cell->setDelegate(&tree);
    // The Name column draws with a NewButton cell whose delegate is the tree; the Size column
    // keeps the default cell.
    view->addTableColumn({"Name", "Name", 300, 10, 1000, false, cell});
    view->addTableColumn({"Size", "Size", 100});
    auto* header = new TableHeaderView;
    view->setHeaderView(header);
    header->setFixedHeight(20);
    header->setUpCustomHeaderCells();
    view->setDataSource(&tree);
    view->setDelegate(&tree);
    view->setRowHeight(20);
    window.contentView()->addSubview(view);
    view->reloadData();
    // Expanding after reloadData opens the two groups with children, giving six rows: Documents,
    // its two files, Pictures, its photo, then Music.
    view->expandItem(tree.documents.get());
    view->expandItem(tree.pictures.get());
    ASSERT_TRUE(uitest::ShowAndActivate(&window));
    const QImage shot = window.grab().toImage();
    Save(shot, "tree-cells");

    // The header's background away from its titles; in the tick box of the ticked "Pictures" row its
    // blue fill (3 in, 10 down in the 14-point image), in that of the unticked "Music" row white.
    EXPECT_EQ(At(shot, 250, 10), kHeaderBackgroundColor) << uitest::Rgb(At(shot, 250, 10));
    // Finds a row's tick box as NewButton places a 14 by 14 image in that row's rect, then maps
    // the offset from viewport to window coordinates, since the grab covers the whole window.
    const auto inBox = [&](OpNodeData* node, QPoint at) {
        const QRect rect = view->visualRect(view->adapter().indexForItem(node));
        const QRect box = NewButton::tickImageRectForBounds(rect, QSize(14, 14));
        const QPoint p = view->viewport()->mapTo(&window, box.topLeft() + at);
        return At(shot, p.x(), p.y());
    };
    const QColor ticked = inBox(tree.pictures.get(), QPoint(3, 10));
    EXPECT_GT(ticked.blue(), 200) << uitest::Rgb(ticked);
    EXPECT_LT(ticked.red(), 120) << uitest::Rgb(ticked);
    EXPECT_EQ(inBox(tree.music.get(), QPoint(7, 7)), QColor(Qt::white));
}

TEST(ControlsScreenshots, TheDeviceOutlineWithItsThreeFills) {
    // Two disks with two and one volumes give five rows once expanded: USB Stick, INSIDE, DATA,
    // Backup Disk, Archive.
    browsertest::DeviceRows rows(
        {browsertest::DiskRow("USB Stick", {"INSIDE", "DATA"}), browsertest::DiskRow("Backup Disk", {"Archive"})});
    kit::Window window(MakeSize(360, 150));
    auto* view = new KXCustomOutlineView(MakeRect(0, 0, 360, 150));
    view->addTableColumn({"Name", "Name", 300});
    view->setDataSource(&rows);
    view->setRowHeight(24);
    view->setHeaderVisible(false);
    window.contentView()->addSubview(view);
    view->reloadData();
    for (const auto& d : rows.rows) view->expandItem(d.get());
    // Rows 0 and 3 are the two disks, marked as roots so they take the disk fill; row 1 takes the
    // selected fill and the other volume rows the plain one, as the checks below expect.
    view->setIsRootArr({"0", "3"});
    view->setSelectCellBackgroundColorWithRow(1);
    ASSERT_TRUE(uitest::ShowAndActivate(&window));
    const QImage shot = window.grab().toImage();
    Save(shot, "device-outline");
    // Samples each row at x 340, near the view's right edge and past the 300-wide column, at the
    // row's vertical centre.
    const auto fill = [&](int row) {
        const QRect rect = view->visualRect(view->adapter().indexForItem(view->itemAtRow(row)));
        const QPoint p = view->viewport()->mapTo(&window, QPoint(340, rect.center().y()));
        return At(shot, p.x(), p.y());
    };
    EXPECT_EQ(fill(0), kDeviceDiskRowColor);
    EXPECT_EQ(fill(1), kDeviceSelectedRowColor);
    EXPECT_EQ(fill(2), kDeviceRowColor);
    EXPECT_EQ(fill(3), kDeviceDiskRowColor);
}

TEST(ControlsScreenshots, TheAttachedWindowOnEachSide) {
    // One cell of 260 x 170 per side, the point in its middle (a red cross), on grey.
    constexpr int kCellWidth = 260;
    constexpr int kCellHeight = 170;
    // Four columns by three rows of cells, one for each side 0 to 11, in a 1040 by 510 sheet.
    QImage sheet(4 * kCellWidth, 3 * kCellHeight, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(205, 208, 214));
    QPainter painter(&sheet);
    const kit::Point point = MakePoint(600, 400);
    for (int side = 0; side < 12; ++side) {
        auto* label = new kit::Label(MakeRect(0, 0, 110, 34), QString("side %1").arg(side));
        label->setTextAlignment(Qt::AlignHCenter);
        // Every window is attached to the same screen point with the same other arguments; only
        // the side changes from one pass to the next.
        auto window = MAAttachedWindow::initWithView(label, point, nullptr, side, 6);
        ASSERT_NE(window, nullptr);
        window->setArrowBaseWidth(18);
        window->setArrowHeight(10);
        window->setBorderColor(QColor(160, 168, 180));
        window->setBorderWidth(1);
        window->orderFront();
        uitest::ProcessEvents();
        const QImage pop = uitest::Render(window.get());
        const kit::Rect frame = window->frame();
        // Side s lands in column s % 4 and row s / 4; side 5, for instance, is centred at (390,
        // 255).
        const QPoint centre((side % 4) * kCellWidth + kCellWidth / 2, (side / 4) * kCellHeight + kCellHeight / 2);
        // Screen coordinates are y up: the window's top edge stands maxY - point.y above the point.
        const QPoint topLeft = centre + QPoint(int(frame.x() - point.x), int(point.y - frame.maxY()));
        painter.drawImage(topLeft, pop);
        painter.setPen(QPen(QColor(220, 0, 0), 1));
        painter.drawLine(centre - QPoint(4, 0), centre + QPoint(4, 0));
        painter.drawLine(centre - QPoint(0, 4), centre + QPoint(0, 4));
        // The panel is white in its middle, around the label.
        const QColor middle(pop.pixel(int(window->viewFrame().midX()), pop.height() - int(window->viewFrame().midY())));
        // The pop's centre must be fully opaque, and the middle pixel's red and green equal, as
        // they are in white or grey.
        EXPECT_EQ(qAlpha(pop.pixel(pop.width() / 2, pop.height() / 2)), 255) << side;
        EXPECT_EQ(middle.red(), middle.green()) << side;
        // Taken off screen before the next side's window is built.
        window->orderOut();
    }
    painter.end();
    Save(sheet, "attached-windows");
}

}  // namespace
