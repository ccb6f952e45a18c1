// The result window's cover flow on the scriptable controller and a fake decoder, offscreen: the
// loader's window of items around the selection, a second start ending the older loader, a folder
// switch that neither waits for a held decode nor lets the old folder's pictures in, placeholders,
// keys, clicks and the list under the flow, and the view's cache.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <atomic>
#include <set>
#include <thread>

#include "bridge/Utilities/UINotifications.h"

#include "GalleryFixture.h"
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/browser/MovToImag.h"
#include "ui/browser/Photo.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/kit/OutlineView.h"

namespace {

using gallerytest::ColourOf;
using gallerytest::FileName;
using gallerytest::Gallery;
using gallerytest::Middle;

std::set<std::string> NamesOf(const std::vector<std::string>& asked) { return {asked.begin(), asked.end()}; }

std::set<std::string> Range(const char* folder, int first, int end) {
    std::set<std::string> names;
    for (int n = first; n < end; ++n) names.insert(folder + FileName(n));
    return names;
}

// The cover flow of folder A shown, its first loader finished.
void ShowFlow(Gallery& g) { ASSERT_TRUE(g.ShowSettled(0, 2)); }

TEST(CoverFlow, TheLoaderFetchesOnlyTheItemsWithinAHundredOfTheSelection) {
    struct Case {
        int rows;
        uint64_t select;
        int first, end;  // the files asked for
    };
    const Case cases[] = {
        {1000, 250, 150, 350},  // 100 before, 99 after
        {1000, 999, 899, 1000},
        {1000, 120, 20, 220},
        {10, 7, 0, 10},  // fewer than 11: all of them
        {10, 0, 0, 10},
        {11, 10, 0, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, item " + std::to_string(c.select));
        Gallery g(c.rows, 0);
        // Without previews every item stays a placeholder, so each loader asks for its whole window.
        for (int n = 0; n < c.rows; ++n) g.decoder.Without("A/" + FileName(n));
        ShowFlow(g);
        EXPECT_EQ(NamesOf(g.decoder.Asked()), Range("A/", 0, std::min(c.rows, 100)))
            << "the first loader starts at item 0";
        g.decoder.ClearAsked();
        g.window->coverFlow().selectedCoverFlow(c.select);
        ASSERT_TRUE(g.Settle());
        const auto asked = g.decoder.Asked();
        EXPECT_EQ(NamesOf(asked), Range("A/", c.first, c.end));
        EXPECT_EQ(asked.size(), size_t(c.end - c.first)) << "each item once";
        EXPECT_EQ(g.window->coverFlow().photosCount(), size_t(c.rows));
    }
}

TEST(CoverFlow, LoadedItemsKeepTheirPicturesAndAreNotFetchedAgain) {
    Gallery g(1000, 0);
    ShowFlow(g);
    g.decoder.ClearAsked();
    g.window->coverFlow().selectedCoverFlow(250);
    ASSERT_TRUE(g.Settle());
    // 0-99 came with the first loader; 150-349 now; 100-149 are fetched only now that 250 is chosen.
    EXPECT_EQ(NamesOf(g.decoder.Asked()), Range("A/", 150, 350));
    for (uint64_t n : {0u, 99u, 150u, 349u}) {
        const Photo* photo = g.window->coverFlow().imageFlowItemAtIndex(n);
        ASSERT_NE(photo, nullptr);
        EXPECT_EQ(Middle(photo->imageRepresentation()), ColourOf(0, int(n))) << n;
        EXPECT_EQ(photo->imageTitle().toStdString(), FileName(int(n)));
        EXPECT_NE(photo->imageUID(), g.window->coverFlow().publicItem()->imageUID());
    }
    for (uint64_t n : {100u, 149u, 350u, 999u}) {
        EXPECT_TRUE(g.window->coverFlow().imageFlowItemAtIndex(n)->imageRepresentation().isNull()) << n;
        EXPECT_EQ(g.window->coverFlow().imageFlowItemAtIndex(n)->imageUID(), "Loading...") << n;
    }
    EXPECT_EQ(g.window->coverFlow().imageFlowItemAtIndex(1000), nullptr);
    EXPECT_EQ(g.window->coverFlow().numberOfItemsInImageFlow(), 1000u);
}

TEST(CoverFlow, SelectingTheSameItemAgainEndsTheOlderLoaderAtOnce) {
    Gallery g(30, 0);
    ASSERT_TRUE(g.ShowHolding(0, 2, "A/" + FileName(0))) << "the first loader decodes item 0";
    g.window->coverFlow().selectedCoverFlow(0);
    EXPECT_FALSE(g.decoder.TimedOut());
    EXPECT_EQ(g.window->nImageState(), 0);
    g.decoder.Release();
    ASSERT_TRUE(g.Settle());
    const auto asked = g.decoder.Asked();
    // The older loader ends after the decode it was in; the newer one fetches everything once.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], "A/" + FileName(0));
    EXPECT_EQ(asked[1], "A/" + FileName(0)) << "nothing more from the older loader";
    EXPECT_EQ(asked.size(), 31u);
    EXPECT_EQ(g.window->nImageState(), 2);
    for (uint64_t n = 0; n < 30; ++n)
        EXPECT_EQ(Middle(g.window->coverFlow().imageFlowItemAtIndex(n)->imageRepresentation()), ColourOf(0, int(n)));
}

TEST(CoverFlow, SwitchingFoldersDuringADecodeNeitherWaitsNorLetsTheOldPicturesIn) {
    Gallery g(40, 20);
    ASSERT_TRUE(g.ShowHolding(0, 2, "A/" + FileName(3))) << "a decode of folder A is held";
    // The decode is still held: had the window waited for the loader, this call would not return.
    g.ShowFolder(1);
    EXPECT_FALSE(g.decoder.TimedOut()) << "the switch waited for the loader";
    EXPECT_EQ(g.window->rows().files.size(), 20u);
    EXPECT_EQ(g.window->coverFlow().photosCount(), 20u);
    g.decoder.Release();
    ASSERT_TRUE(g.Settle());
    for (uint64_t n = 0; n < 20; ++n) {
        const Photo* photo = g.window->coverFlow().imageFlowItemAtIndex(n);
        EXPECT_EQ(Middle(photo->imageRepresentation()), ColourOf(1, int(n))) << n;
        EXPECT_EQ(photo->imageTitle().toStdString(), FileName(int(n)));
    }
    // Nothing of A was asked for after the switch.
    const auto asked = g.decoder.Asked();
    const auto firstB = std::find_if(asked.begin(), asked.end(), [](const std::string& a) { return a[0] == 'B'; });
    EXPECT_EQ(std::count_if(firstB, asked.end(), [](const std::string& a) { return a[0] == 'A'; }), 0);
}

TEST(CoverFlow, AFileWithoutAPreviewKeepsThePlaceholderAndItsNeighboursGetTheirs) {
    Gallery g(5, 0);
    g.decoder.Without("A/" + FileName(2));
    ShowFlow(g);
    for (uint64_t n = 0; n < 5; ++n) {
        const Photo* photo = g.window->coverFlow().imageFlowItemAtIndex(n);
        EXPECT_EQ(photo->imageTitle().toStdString(), FileName(int(n))) << "the name comes with the loader";
        if (n == 2) {
            EXPECT_TRUE(photo->imageRepresentation().isNull());
            EXPECT_EQ(photo->imageUID(), "Loading...");
        } else {
            EXPECT_EQ(Middle(photo->imageRepresentation()), ColourOf(0, int(n))) << n;
        }
    }
}

TEST(CoverFlow, KeysAndClicksMoveTheSelectionAndTheListFollows) {
    Gallery g(30, 0);
    ShowFlow(g);
    CoverFlowView* flow = g.window->layout().flowView;
    flow->setFocus();
    QTest::keyClick(flow, Qt::Key_Right);
    QTest::keyClick(flow, Qt::Key_Right);
    EXPECT_EQ(flow->selectedIndex(), 2u);
    EXPECT_EQ(g.window->coverFlow().flowSelectedIndex(), 2u);
    EXPECT_EQ(g.window->layout().coverFlowerTableView->selectedRow(), 2);
    QTest::keyClick(flow, Qt::Key_Left);
    EXPECT_EQ(g.window->coverFlow().flowSelectedIndex(), 1u);
    QTest::keyClick(flow, Qt::Key_End);
    EXPECT_EQ(g.window->coverFlow().flowSelectedIndex(), 29u);
    QTest::keyClick(flow, Qt::Key_Right);
    EXPECT_EQ(g.window->coverFlow().flowSelectedIndex(), 29u) << "not past the last item";
    // A click on the second neighbour on the left selects it.
    const QRectF neighbour = flow->frameOfItem(27);
    ASSERT_FALSE(neighbour.isEmpty());
    const QPointF inside(neighbour.left() + 3, neighbour.center().y());
    ASSERT_EQ(flow->indexOfItemAtPoint(inside), 27);
    QTest::mouseClick(flow, Qt::LeftButton, {}, inside.toPoint());
    EXPECT_EQ(g.window->coverFlow().flowSelectedIndex(), 27u);
    EXPECT_EQ(g.window->layout().coverFlowerTableView->selectedRow(), 27);
    // A row chosen in the list moves the flow.
    QTest::mouseClick(
        g.window->layout().coverFlowerTableView->viewport(), Qt::LeftButton, {},
        g.window->layout()
            .coverFlowerTableView->visualRect(g.window->layout().coverFlowerTableView->model()->index(0, 1))
            .center());
    EXPECT_EQ(g.window->coverFlow().flowSelectedIndex(), 0u);
    EXPECT_EQ(flow->selectedIndex(), 0u);
    ASSERT_TRUE(g.Settle());
}

TEST(CoverFlow, TheScansEndFreesTheCacheOfTheCoverFlowShown) {
    Gallery g(8, 0);
    ShowFlow(g);
    CoverFlowView* flow = g.window->layout().flowView;
    uitest::Render(flow);
    ASSERT_GT(flow->cacheManager().count(), 0u);
    g.fake.SetScanState(false, false);
    g.window->progress().getScanProgress();
    EXPECT_EQ(flow->cacheManager().count(), 0u);
}

TEST(CoverFlow, TheViewKeepsPixmapsOfWhatItDrewUntilItsCacheIsFreed) {
    Gallery g(8, 0);
    ShowFlow(g);
    CoverFlowView* flow = g.window->layout().flowView;
    EXPECT_EQ(flow->itemsCount(), 8u);
    uitest::Render(flow);
    EXPECT_GT(flow->cacheManager().count(), 0u);
    flow->cacheManager().freeCache();
    EXPECT_EQ(flow->cacheManager().count(), 0u);
    // Drawn again from the items.
    const QImage drawn = uitest::Render(flow);
    EXPECT_GT(flow->cacheManager().count(), 0u);
    const QRectF selected = flow->frameOfItem(0);
    EXPECT_EQ(drawn.pixelColor(selected.center().toPoint()), ColourOf(0, 0));
}

TEST(CoverFlow, ClosingTheWindowWhileALoaderDecodesEndsItWithoutTouchingTheWindow) {
    Gallery g(50, 0);
    ASSERT_TRUE(g.ShowHolding(0, 2, "A/" + FileName(1)));
    // The window goes while the decode is held; the decode ends a moment later, from another thread.
    std::atomic<bool> closing{false};
    std::thread releaser([&] {
        while (!closing.load()) std::this_thread::yield();
        g.decoder.Release();
    });
    closing = true;
    g.window.reset();
    releaser.join();
    uitest::ProcessEvents();
    g.clock.advance(1);
    uitest::ProcessEvents();
    // The loader ended after the decode it was in.
    EXPECT_EQ(g.decoder.Asked().size(), 2u);
}

TEST(CoverFlow, FlippingFastWhileTheScanAddsNodesAndBothLoadersRun) {
    Gallery g(400, 0);
    g.ShowFolder(0);
    g.ShowView(1);
    uitest::ProcessEvents();  // the grid hands out its items and queues their thumbnails
    g.ShowView(2);
    // The scan files nodes and posts its refreshes meanwhile.
    std::atomic<bool> stop{false};
    std::thread scan([&] {
        int n = 0;
        while (!stop.load()) {
            g.fake.FileFound(g.files.Node("A/" + FileName(n % 400)), 1);
            if (++n % 50 == 0) g.fake.Post(ui_notification::kNormalScanValue);
        }
    });
    CoverFlowView* flow = g.window->layout().flowView;
    for (int step = 0; step < 120; ++step) {
        QTest::keyClick(flow, Qt::Key_Right);
        if (step % 7 == 0) uitest::ProcessEvents();
    }
    stop = true;
    scan.join();
    ASSERT_TRUE(g.Settle());
    EXPECT_EQ(g.window->coverFlow().flowSelectedIndex(), 120u);
    // Around the last selection every item shows its own file.
    for (uint64_t n = 20; n < 220; n += 13) {
        EXPECT_EQ(Middle(g.window->coverFlow().imageFlowItemAtIndex(n)->imageRepresentation()), ColourOf(0, int(n)))
            << n;
    }
}

TEST(CoverFlow, AMovieTheDecoderCannotReadGivesNoPoster) {
    MovToImag poster;
    poster.setStrMovPath("/nonexistent/clip.avi");
    EXPECT_TRUE(poster.bExecute());
    poster.ExcuteInMainThread();
    EXPECT_FALSE(poster.bExecute());
    EXPECT_TRUE(poster.pImage().isNull());
    QImage small(3, 2, QImage::Format_RGB32);
    small.fill(Qt::green);
    const QImage copy = MovToImag::imageFromCGImageRef(small);
    EXPECT_EQ(copy.size(), small.size());
    EXPECT_EQ(copy.pixelColor(2, 1), QColor(Qt::green));
}

}  // namespace
