// The result window's file list on the scriptable controller: a folder of files with equal names,
// sizes and creation times among them, listed under a group node, with QTest clicks on its cells and
// its header.
#pragma once

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QtTest/QTest>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "ResultTrees.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ResultFileList.h"
#include "ui/controls/CustomHeaderCell.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/Scheduler.h"
#include "uisupport/UiTest.h"

namespace browsertest {

inline IconImage Solid(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return std::make_shared<kit::DecodedPicture>(image);
}

// The scriptable controller with file-type icons (solid blue) and a picture call that may be held
// until the test lets it go; it notes the thread and the side it was asked on.
class ListController : public testsupport::FakeUIController {
public:
    IconImage getImageForType(const std::string& extension) override {
        FakeUIController::getImageForType(extension);
        return Solid(32, 32, QColor(0, 0, 255));
    }
    IconImage GetNSImageByNode(const OpNodeData* node, int side = IImageDecoder::kThumbnailSide) override {
        IconImage image = FakeUIController::GetNSImageByNode(node, side);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_thread = std::this_thread::get_id();
        m_side = side;
        m_asked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hold; });
        return image;
    }
    void Hold(bool hold) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = hold;
        m_changed.notify_all();
    }
    void WaitUntilAsked() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_asked; });
    }
    std::thread::id thread() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }
    int side() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_side;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_asked = false;
    std::thread::id m_thread;
    int m_side = 0;
};

inline constexpr _FILETIME kEarly = testsupport::FakeFileTime(1331000000);
inline constexpr _FILETIME kLate = testsupport::FakeFileTime(1352000000);

class ListTest : public testing::Test {
protected:
    // Empty (a folder), then files: two of 100 bytes made at the same time, two named a.txt (one in the
    // folder Docs), a later one.
    testsupport::FakeFileTree files{"STICK",
                                    SEARCHER_NONE,
                                    {{"Docs", 0, 0, 0, testsupport::kFakeFolder},
                                     {"Empty", 0, 0, 0, testsupport::kFakeFolder},
                                     {"Docs/a.txt", 700, kLate, kLate, 0},
                                     {"a.txt", 100, kEarly, kEarly, testsupport::kFakeDeleted},
                                     {"b.txt", 100, kEarly, kEarly, testsupport::kFakeDeleted},
                                     {"B.txt", 50, kLate, kLate, 0},
                                     {"c.jpg", 300, kEarly, kEarly, testsupport::kFakeDeleted}}};
    // An extension node below its category, as the type tree holds them.
    OpNodeData::Ptr category = OpNodeData::NewGroup(OPNODE_TYPE_TREE, "Documents", 1);
    OpNodeData::Ptr group = OpNodeData::NewGroup(OPNODE_TYPE_TREE, "txt", 0);

    void SetUp() override {
        files.root()->SetFileName("STICK");
        trees.Build();
        trees.ListFiles(fake);
        category->setSubNode({group});
        fake.SetNodeFiles(group.get(), Rows());
        window = std::make_unique<KXDeletailWindowController>();
        window->startScan({VolumeRow("sdb1", 0), "/dev/sdb", 1, 0});
        clock.advance(0.3);
        uitest::ProcessEvents();
        fake.SetScanState(false, false);
        trees.FillWindow(*window);
        ShowGroup();
    }
    void TearDown() override { window.reset(); }

    // The list's files in their first order.
    std::vector<IFileNode*> Rows() const {
        return {files.Node("Empty"), files.Node("a.txt"), files.Node("b.txt"), files.Node("B.txt"),
                files.Node("c.jpg"), files.Node("Docs/a.txt")};
    }
    IFileNode* Node(const std::string& path) const { return files.Node(path); }
    void ShowGroup() {
        window->selectOutlineListWithOpNodeData(group, true);
        uitest::ProcessEvents();
    }
    KXNSTableView* Table() const { return window->layout().tableView; }
    int Column(const char* identifier) const { return Table()->columnWithIdentifier(identifier); }
    // The middle of a cell, or a point dx from its left edge (the viewport's coordinates).
    QPoint CellPoint(int row, const char* column, int dx = -1) const {
        const QRect rect = Table()->visualRect(Table()->model()->index(row, Column(column)));
        return dx < 0 ? rect.center() : QPoint(rect.left() + dx, rect.center().y());
    }
    void ClickCell(int row, const char* column, int dx = -1) {
        QTest::mouseClick(Table()->viewport(), Qt::LeftButton, Qt::NoModifier, CellPoint(row, column, dx));
        uitest::ProcessEvents();
    }
    void ClickHeader(const char* column) {
        QHeaderView* header = Table()->horizontalHeader();
        const int section = Column(column);
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        uitest::ProcessEvents();
    }
    void ClickSelectAll() {
        QTest::mouseClick(window->layout().listViewSelectAllButton, Qt::LeftButton, Qt::NoModifier, QPoint(7, 7));
        uitest::ProcessEvents();
    }
    // The names of the rows as shown.
    std::vector<std::string> Shown() const {
        std::vector<std::string> names;
        for (int row = 0; row < Table()->numberOfRows(); ++row)
            names.push_back(Table()->model()->index(row, Column("Path")).data().toString().toStdString());
        return names;
    }
    static int State(IFileNode* node) { return OpNodeData::fileNodeState(node); }

    kit::ScopedManualClock clock;
    ScopedMainThreadQueue queue;
    ListController fake;
    testsupport::ScopedUIController installed{&fake};
    uitest::ScriptedResponder responder;
    ResultTrees trees;
    std::unique_ptr<KXDeletailWindowController> window;
};

}  // namespace browsertest
