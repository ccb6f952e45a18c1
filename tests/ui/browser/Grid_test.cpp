// The result window's thumbnail grid on the scriptable controller and a fake decoder, offscreen: the
// items it hands out, placeholders until the pictures come, a folder switch during a held decode,
// ticking from the grid and from the cover flow's list against the same nodes and the count label,
// and (lightly) the collection view's filling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QtTest/QTest>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "GalleryFixture.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "program/NamedWidgets.h"
#include "ui/browser/BVView.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/PreviewLoader.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultGallery.h"
#include "ui/browser/ResultGridPane.h"
#include "ui/browser/ResultListPane.h"
#include "ui/controls/CNGridView.h"
#include "ui/controls/CNGridViewItem.h"
#include "ui/kit/Image.h"
#include "ui/kit/ImageView.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/TextField.h"

namespace {

using gallerytest::ColourOf;
using gallerytest::FileName;
using gallerytest::Gallery;
using gallerytest::Middle;

CNGridViewItem* ItemAt(Gallery& g, int64_t index) {
    return dynamic_cast<CNGridViewItem*>(g.window->layout().gridMainView->visibleItemAtIndex(index));
}

// The grid of folder A shown and its thumbnails applied.
void ShowGrid(Gallery& g) { ASSERT_TRUE(g.ShowSettled(0, 1)); }

TEST(Grid, ItemsShowTheRowsAndAnIndexEqualToTheRowCountYieldsNone) {
    Gallery g(6, 0);
    g.ShowFolder(0);
    g.ShowView(1);
    uitest::ProcessEvents();
    EXPECT_EQ(g.window->layout().gridMainView->numberOfItems(), 6u);
    EXPECT_EQ(g.window->grid().gridViewItemAtIndex(6), nullptr);
    EXPECT_EQ(g.window->grid().gridViewItemAtIndex(-1), nullptr);
    const size_t pooled = g.window->layout().gridMainView->reusePoolCount();
    EXPECT_EQ(g.window->grid().gridViewItemAtIndex(7), nullptr);
    EXPECT_EQ(g.window->layout().gridMainView->reusePoolCount(), pooled) << "no pooled item taken and dropped";
    CNGridViewItem* item = ItemAt(g, 5);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->itemTitle().toStdString(), FileName(5));
    EXPECT_EQ(item->titleLabel()->stringValue().toStdString(), FileName(5));
    ASSERT_NE(item->node(), nullptr);
    EXPECT_EQ(item->node()->fileNode(), g.window->rows().files[5]);
    EXPECT_EQ(item->itemButton()->image().pixmap().toImage(), kit::Image::named("checkbox_no").pixmap().toImage());
    EXPECT_TRUE(item->deleted()) << "the files are deleted";
    ASSERT_TRUE(g.Settle());
}

// Each item of the grid is named by its index, its tick box called by the file it ticks: a path of
// names finds the tick box of a row, and after a sort the reused items are called by their new files.
TEST(Grid, EachItemsTickBoxIsFoundByTheItemsIndexAndCalledByItsFile) {
    Gallery g(6, 0);
    g.ShowFolder(0);
    g.ShowView(1);
    uitest::ProcessEvents();
    auto boxOf = [](int64_t index) {
        return testbuild::FindNamed("ExhibitionXib/gridMainView/item" + std::to_string(index) + "/itemButton");
    };
    for (int64_t n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        ASSERT_NE(ItemAt(g, n), nullptr);
        EXPECT_EQ(boxOf(n), ItemAt(g, n)->itemButton());
        EXPECT_EQ(ItemAt(g, n)->itemButton()->accessibleName().toStdString(), FileName(int(n)));
    }
    EXPECT_EQ(boxOf(6), nullptr);
    // Sorted by name, descending: the first item now ticks the last file.
    g.window->list().tableViewDidClickTableColumn(QStringLiteral("Name"));
    uitest::ProcessEvents();
    for (int64_t n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        ASSERT_NE(ItemAt(g, n), nullptr);
        EXPECT_EQ(boxOf(n), ItemAt(g, n)->itemButton());
        EXPECT_EQ(ItemAt(g, n)->itemTitle().toStdString(), FileName(5 - int(n)));
        EXPECT_EQ(ItemAt(g, n)->itemButton()->accessibleName().toStdString(), FileName(5 - int(n)));
    }
    ASSERT_TRUE(g.Settle());
}

TEST(Grid, ThumbnailsReplaceTheLoadingPictureAndAFileWithoutOneKeepsIt) {
    Gallery g(6, 0);
    g.decoder.Without("A/" + FileName(4));
    ASSERT_TRUE(g.ShowHolding(0, 1, "A/" + FileName(0)));
    const QImage loading = kit::Image::loadImage("loading");
    // While the loader works every item shows "loading".
    for (int64_t n = 0; n < 6; ++n) {
        ASSERT_NE(ItemAt(g, n), nullptr) << n;
        EXPECT_EQ(ItemAt(g, n)->itemImage(), loading) << n;
    }
    EXPECT_EQ(g.window->gridImageState(), 0);
    g.decoder.Release();
    ASSERT_TRUE(g.Settle());
    EXPECT_EQ(g.window->gridImageState(), 2);
    g.clock.advance(0.05);
    uitest::ProcessEvents();
    for (int64_t n = 0; n < 6; ++n) {
        if (n == 4) {
            EXPECT_EQ(ItemAt(g, n)->itemImage(), loading);
        } else {
            EXPECT_EQ(Middle(ItemAt(g, n)->itemImage()), ColourOf(0, int(n))) << n;
        }
    }
}

// A job of the test's own in a loader: it holds the loader's thread until released (at the latest when
// it goes, which waits for the job to end).
class HeldJob {
public:
    explicit HeldJob(PreviewLoader& loader) : m_loader(loader) {
        loader.add([this] {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_running = true;
            m_changed.notify_all();
            m_changed.wait(hold, [this] { return m_released; });
        });
    }
    ~HeldJob() {
        release();
        m_loader.waitUntilIdle();
    }
    HeldJob(const HeldJob&) = delete;
    HeldJob& operator=(const HeldJob&) = delete;
    // Waits (bounded) until the loader runs the job.
    bool waitRunning() {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(5), [this] { return m_running; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    PreviewLoader& m_loader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_running = false, m_released = false;
};

// The loading ends once the last thumbnail's hand-over has landed, whatever the loader counts then:
// here it still runs a job of the test's own, queued behind the grid's last one, when that one's
// hand-over reaches the main thread (as the loader counts its last job for a moment after the job's
// hand-over, and a real event loop can run the hand-over first). It stayed "loading" for good.
TEST(Grid, TheLoadingEndsWithTheLastHandOverWhileTheLoaderStillCountsAJob) {
    Gallery g(6, 0);
    ASSERT_TRUE(g.ShowHolding(0, 1, "A/" + FileName(5)));
    ASSERT_NE(ItemAt(g, 5), nullptr);
    PreviewLoader& loader = g.window->grid().loader();
    HeldJob held(loader);
    g.decoder.Release();
    ASSERT_TRUE(held.waitRunning()) << "the grid's jobs ended and the test's runs";
    EXPECT_TRUE(g.RunUntil([&] { return g.window->gridImageState() == 2; })) << "the grid stays \"loading\"";
    EXPECT_EQ(loader.pending(), 1u) << "the loader was busy all the while";
    held.release();
    g.clock.advance(0.05);
    uitest::ProcessEvents();
    EXPECT_EQ(Middle(ItemAt(g, 5)->itemImage()), ColourOf(0, 5)) << "the last thumbnail landed";
}

TEST(Grid, SwitchingFoldersDuringADecodeNeitherWaitsNorLetsTheOldThumbnailsIn) {
    Gallery g(8, 8);
    ASSERT_TRUE(g.ShowHolding(0, 1, "A/" + FileName(1)));
    g.ShowFolder(1);  // returns while the decode is held
    EXPECT_FALSE(g.decoder.TimedOut()) << "the switch waited for the loader";
    EXPECT_EQ(g.window->rows().files.size(), 8u);
    g.decoder.Release();
    ASSERT_TRUE(g.Settle());
    g.clock.advance(0.05);
    uitest::ProcessEvents();
    for (int64_t n = 0; n < 8; ++n) {
        ASSERT_NE(ItemAt(g, n), nullptr);
        EXPECT_EQ(Middle(ItemAt(g, n)->itemImage()), ColourOf(1, int(n))) << n;
    }
    const auto asked = g.decoder.Asked();
    const auto firstB = std::find_if(asked.begin(), asked.end(), [](const std::string& a) { return a[0] == 'B'; });
    EXPECT_EQ(std::count_if(firstB, asked.end(), [](const std::string& a) { return a[0] == 'A'; }), 0);
}

TEST(Grid, TicksFromTheGridAndTheCoverFlowListReachTheSameNodesAndTheCountLabel) {
    Gallery g(6, 0);
    ShowGrid(g);
    IFileNode* second = g.window->rows().files[1];
    g.fake.SetSelection(1, 1001);
    // A real click on the item's check box.
    CNGridViewItem* item = ItemAt(g, 1);
    QTest::mouseClick(item->itemButton(), Qt::LeftButton);
    EXPECT_EQ(OpNodeData::fileNodeState(second), 2);
    EXPECT_EQ(item->itemButton()->image().pixmap().toImage(), kit::Image::named("checkbox_yes").pixmap().toImage());
    EXPECT_EQ(g.window->layout().selectFilesLabel->stringValue().toStdString(),
              "You have selected " + KXPublicUtilities::longlongConvertVolSpace(1001) + " in 1 file(s).");
    // The file list shows the same tick in its CheckBox column.
    auto listBox = [&g] {
        kit::TableView* table = g.window->layout().tableView;
        const QModelIndex index = table->model()->index(1, table->columnWithIdentifier(result_list::kCheckBox));
        return table->adapter().cell(index).objectValue.toString().toStdString();
    };
    EXPECT_EQ(listBox(), "pf_checkbox_yes");
    // The list under the cover flow shows the same tick, and unticks the same node.
    g.ShowView(2);
    ASSERT_TRUE(g.Settle());
    KXNSTableView* list = g.window->layout().coverFlowerTableView;
    const QModelIndex box = list->model()->index(1, list->columnWithIdentifier(result_list::kCheckBox));
    const auto flowBox = [&] { return list->adapter().cell(box).objectValue.toString().toStdString(); };
    EXPECT_EQ(flowBox(), "pf_checkbox_yes");
    g.fake.SetSelection(0, 0);
    const auto callsBefore = g.fake.Calls().Lines().size();
    // A real click in the row's CheckBox cell.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(box).center());
    uitest::ProcessEvents();
    EXPECT_EQ(OpNodeData::fileNodeState(second), 0);
    EXPECT_EQ(flowBox(), "pf_checkbox_no");
    const auto calls = g.fake.Calls().Lines();
    EXPECT_NE(std::find(calls.begin() + long(callsBefore), calls.end(), "ui:KXTableViewCellCilck"), calls.end())
        << "a tick in a list marks the trees for a refresh";
    EXPECT_EQ(g.window->layout().selectFilesLabel->stringValue().toStdString(),
              "You have selected 0 bytes in 0 file(s).");
    EXPECT_EQ(listBox(), "pf_checkbox_no");
}

TEST(Grid, TheGridRefusesATickWhileTheScanRunsAndTakesItWhenPaused) {
    struct Case {
        bool running, paused;
        int after;
    };
    const Case cases[] = {{true, false, 0}, {true, true, 2}, {false, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.running ? "running" : "ended") + (c.paused ? ", paused" : ""));
        Gallery g(3, 0);
        ShowGrid(g);
        g.fake.SetScanState(c.running, c.paused);
        g.window->grid().doSelectItem(2);
        EXPECT_EQ(OpNodeData::fileNodeState(g.window->rows().files[2]), c.after);
        const auto calls = g.fake.Calls().Lines();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "ui:KXTableViewCellCilck"), 0) << "the grid's tick";
    }
}

TEST(Grid, TheCollectionViewFillsFiveMoreItemsPerCallWithTheLogoForAFileWithoutAPreview) {
    Gallery g(12, 0);
    g.ShowFolder(0);
    EXPECT_EQ(g.window->grid().viewLoadCnt(), 0u);
    const std::pair<int, uint64_t> steps[] = {{1, 5}, {2, 10}, {3, 12}, {4, 12}};
    for (const auto& [call, filled] : steps) {
        g.window->grid().refreshGridViewByTimer();
        EXPECT_EQ(g.window->grid().viewLoadCnt(), filled) << "call " << call;
    }
    const QImage logo = kit::Image::named("logo").pixmap().toImage();
    for (uint64_t n : {0u, 6u, 11u}) {
        BVPrototype* item = g.window->layout().newGridView->itemAtIndex(n);
        ASSERT_NE(item, nullptr);
        ASSERT_NE(item->view(), nullptr);
        EXPECT_EQ(item->view()->imageView->image().toImage(), logo) << n;
        EXPECT_EQ(item->titleStr.toStdString(), FileName(int(n)));
        EXPECT_FALSE(item->view()->deleteIamgeView->isHidden()) << "the files are deleted";
        // Its tick box, found through the item's index, is called by the file it ticks.
        EXPECT_EQ(testbuild::FindNamed("ExhibitionXib/newGridView/item" + std::to_string(n) + "/button"),
                  item->view()->button);
        EXPECT_EQ(item->view()->button->accessibleName().toStdString(), FileName(int(n)));
    }
    // Its tick box is refused while a scan runs, even paused.
    BVView* view = g.window->layout().newGridView->itemAtIndex(3)->view();
    g.fake.SetScanState(true, true);
    view->changeButtonState();
    EXPECT_EQ(OpNodeData::fileNodeState(g.window->rows().files[3]), 0);
    g.fake.SetScanState(false, false);
    g.fake.SetSelection(1, 1003);
    view->changeButtonState();
    EXPECT_EQ(OpNodeData::fileNodeState(g.window->rows().files[3]), 2);
    EXPECT_EQ(view->buttonImage(), "checkbox_yes");
    // The item asks the window to show the new count.
    EXPECT_EQ(g.window->layout().selectFilesLabel->stringValue().toStdString(),
              "You have selected " + KXPublicUtilities::longlongConvertVolSpace(1003) + " in 1 file(s).");
    // A refill starts the count again.
    g.ShowFolder(0);
    EXPECT_EQ(g.window->grid().viewLoadCnt(), 0u);
}

}  // namespace

namespace {

// Records the extensions asked for on the main thread.
class MainThreadIcons : public IIconProvider {
public:
    IconImage IconForFileType(const std::string& extension, int side) override {
        if (QThread::currentThread() != qApp->thread()) return nullptr;
        drawn.push_back(side == kTypeIconSide ? extension : extension + "@" + std::to_string(side));
        return nullptr;
    }
    IconImage ImageNamed(const std::string&) override { return nullptr; }
    IconImage Resized(const IconImage&, int, int) override { return nullptr; }
    std::vector<std::string> drawn;
};

TEST(Grid, FillingTheListDrawsItsExtensionsIconsOnTheMainThreadOnce) {
    Gallery g(4, 0);
    MainThreadIcons icons;
    SetIconProvider(&icons);
    g.ShowFolder(0);
    SetIconProvider(nullptr);
    // At the grid's size and the cover flow's.
    EXPECT_EQ(icons.drawn, (std::vector<std::string>{"jpg", "jpg@" + std::to_string(kCoverSide)}))
        << "one call per extension of the list and size";
}

}  // namespace
