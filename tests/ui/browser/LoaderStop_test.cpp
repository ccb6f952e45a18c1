// Every way away from the results shown stops the thumbnail loaders of the grid and the cover flow before
// anything that frees the shown nodes can run: what was queued is dropped, the read in flight ends at its
// next check, no thumbnail of the old rows is asked for again, and both loaders count as stopped. Quitting
// also waits for the read in flight. On the scriptable controller with a fake decoder, offscreen.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "GalleryFixture.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/kit/Button.h"

namespace {

using gallerytest::Gallery;

constexpr int kRows = 300;

struct Leaving {
    const char* name;
    int view;  // 1 grid, 2 cover flow
    // Leaves the results; answers whether it reached what frees the nodes (asked of the controller).
    std::function<bool(Gallery&)> leave;
};

bool DeepScan(Gallery& g) {
    g.window->layout().deepScanButton->setEnabled(true);
    g.window->progress().deepSrcanButtonAction();
    g.clock.advance(0.3);  // the deep scan starts 0.2 s later
    uitest::ProcessEvents();
    return !g.fake.Calls().Calls("DoDeepScan").empty();
}

bool Home(Gallery& g) {
    g.window->progress().doBackHomeAction(0);
    return g.window->state().isBackHome == 1;
}

bool Import(Gallery& g) {
    g.window->getImportData("saved.Brelvox");
    return !g.fake.Calls().Calls("RestorPostUIUpdate").empty();
}

void PrintTo(const Leaving& leaving, std::ostream* out) { *out << leaving.name; }

class LoaderStop : public testing::TestWithParam<Leaving> {};

TEST_P(LoaderStop, LeavingDropsTheQueuedThumbnailsAndReadsNoOldRowAgain) {
    const Leaving& leaving = GetParam();
    Gallery g(kRows, 0);
    ASSERT_TRUE(g.ShowHolding(0, leaving.view, "A/" + gallerytest::FileName(1)));
    const size_t askedBefore = g.decoder.Asked().size();
    ASSERT_TRUE(leaving.leave(g));
    EXPECT_FALSE(g.decoder.TimedOut()) << "leaving waited for the loader on the main thread";
    EXPECT_NE(g.window->gridImageState(), 0);
    EXPECT_NE(g.window->nImageState(), 0);
    g.decoder.Release();
    // The read in flight ends; nothing queued behind it starts.
    ASSERT_TRUE(g.RunUntil([&] { return g.decoder.Asked().size() == askedBefore; }));
    for (int turn = 0; turn < 5; ++turn) {
        g.clock.advance(0.1);
        uitest::ProcessEvents();
    }
    const std::vector<std::string> asked = g.decoder.Asked();
    EXPECT_EQ(asked.size(), askedBefore) << "thumbnails of the old rows were read after leaving";
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), "A/" + gallerytest::FileName(1));
}

INSTANTIATE_TEST_SUITE_P(Ways, LoaderStop,
                         testing::Values(Leaving{"DeepScanFromTheGrid", 1, DeepScan},
                                         Leaving{"DeepScanFromTheCoverFlow", 2, DeepScan},
                                         Leaving{"HomeFromTheGrid", 1, Home},
                                         Leaving{"HomeFromTheCoverFlow", 2, Home},
                                         Leaving{"ImportFromTheGrid", 1, Import}),
                         [](const testing::TestParamInfo<Leaving>& info) { return std::string(info.param.name); });

TEST(LoaderStop, ClosingTheWindowWaitsForTheThumbnailBeingReadBeforeTheProgramEnds) {
    Gallery g(kRows, 0);
    // The save prompt: leave without saving.
    uitest::ScriptedResponder responder;
    responder.alertAnswers = {kit::kAlertOtherReturn};
    ASSERT_TRUE(g.ShowHolding(0, 1, "A/" + gallerytest::FileName(1)));
    const size_t askedBefore = g.decoder.Asked().size();
    // The held read is let go a moment after the close began: the close returns only once it ended.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g.decoder.Release();
    });
    g.window->closeWindow();
    const bool insideAfterClose = g.decoder.Inside();
    releaser.join();
    EXPECT_FALSE(insideAfterClose) << "the program was told to end while a thumbnail was being read";
    for (int turn = 0; turn < 5; ++turn) {
        g.clock.advance(0.1);
        uitest::ProcessEvents();
    }
    EXPECT_EQ(g.decoder.Asked().size(), askedBefore) << "the queued thumbnails were read after the close";
    EXPECT_FALSE(g.decoder.TimedOut());
}

}  // namespace
