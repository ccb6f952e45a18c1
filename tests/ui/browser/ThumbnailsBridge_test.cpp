// A deep scan pressed while the grid or the cover flow loads its thumbnails, over the real operations
// layer in process, offscreen, beside the window side in real-window mode. The stick holds a FAT volume
// whose folder DCIM lists 1,000 deleted pictures (checked against The Sleuth Kit's fls). The deep scan's
// worker frees the quick scan's nodes: it must wait for the thumbnail being decoded, and no thumbnail
// of the old nodes may be read once the deep scan was pressed. Run under AddressSanitizer, a read of a
// freed node fails the suite.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "ScannedStick.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Preview/NodeReaders.h"
#include "engine/Utility/IFileNode.h"
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/controls/CNGridView.h"
#include "ui/kit/Button.h"
#include "ui/kit/IconProvider.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/SegmentedControl.h"
#include "uisupport/UiTest.h"

namespace {

using namespace std::chrono_literals;
constexpr size_t kPictures = 1000;


// The windows' decoder, counting its decodes; while held, a decode waits inside until let go.
class HeldDecoder : public IImageDecoder {
public:
    IconImage DecodeBytes(const char* data, size_t size, int side) override {
        Enter();
        return m_decoder.DecodeBytes(data, size, side);
    }
    IconImage DecodeFile(const std::string& path, int side) override {
        Enter();
        return m_decoder.DecodeFile(path, side);
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    // Waits (bounded) until a decode waits inside.
    bool WaitInside() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_inside > 0; });
    }
    size_t Decodes() const { return m_decodes.load(); }
    bool TimedOut() const { return m_timedOut.load(); }

private:
    void Enter() {
        m_decodes.fetch_add(1);
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_inside;
        m_changed.notify_all();
        // A hold lets go by itself after a while and says so, so that a window waiting for its loader
        // fails the test instead of hanging it.
        if (!m_changed.wait_for(lock, 20s, [&] { return !m_held; })) m_timedOut = true;
        --m_inside;
    }

    kit::ImageDecoder m_decoder;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_inside = 0;
    std::atomic<size_t> m_decodes{0};
    std::atomic<bool> m_timedOut{false};
};

// What is loading when Deep Scan is pressed.
struct Loading {
    const char* name;
    int view;            // 1 grid, 2 cover flow
    uint64_t selection;  // the cover flow's selected item
    bool held;           // a decode waits inside the decoder when the button is pressed
};

void PrintTo(const Loading& loading, std::ostream* out) { *out << loading.name; }

class ThumbnailsBridge : public testing::TestWithParam<Loading> {
protected:
    void SetUp() override {
        ASSERT_TRUE(scanned.Scan("thumbnails/thumbnails.img.xz"));
        t = scanned.t.get();
        window = scanned.window.get();
        ASSERT_TRUE(t->side.RunUntil([&] { return window->layout().deepScanButton->isEnabled(); }));
    }
    void TearDown() override { decoder.Release(); }

    OpNodeData::Ptr Folder(const std::string& name) { return scanned.Folder(name); }

    HeldDecoder decoder;
    kit::IconProvider icons;
    browsertest::ScannedStick scanned{decoder, icons};
    browsertest::Stick* t = nullptr;
    KXDeletailWindowController* window = nullptr;
};

TEST_P(ThumbnailsBridge, DeepScanPressedWhileThumbnailsLoadWaitsForTheReadInFlightAndReadsNoOldNode) {
    const Loading loading = GetParam();
    // The quick scan lists every deleted picture of the folder, as fls does.
    std::istringstream fls(testsupport::ReadFile(testsupport::FixturePath("thumbnails/thumbnails.fls.txt")));
    size_t deleted = 0;
    for (std::string line; std::getline(fls, line);) deleted += line.rfind("r/r * ", 0) == 0 && line.find("\tDCIM/") != std::string::npos;
    ASSERT_EQ(deleted, kPictures);
    const OpNodeData::Ptr dcim = Folder("DCIM");
    ASSERT_NE(dcim, nullptr);
    window->selectOutlineListWithOpNodeData(dcim, true);
    ASSERT_EQ(window->rows().files.size(), kPictures);

    if (loading.held) decoder.Hold();
    window->layout().segment->setSelectedSegment(loading.view);
    window->segmentSelect();
    if (loading.view == 2) window->coverFlow().imageFlowDidSelectItemAtIndex(loading.selection);
    uitest::ProcessEvents();  // the grid asks for its items one turn of the loop later
    if (loading.held) ASSERT_TRUE(decoder.WaitInside());

    QTest::mouseClick(window->layout().deepScanButton, Qt::LeftButton, {}, QPoint(5, 5));
    const size_t decodesAtPress = decoder.Decodes();
    IUIController& controller = t->side.Controller();
    if (loading.held) {
        // The deep scan starts 0.2 s later; its worker then waits for the decode in flight before it
        // frees a node.
        ASSERT_TRUE(t->side.RunUntil([] { return preview::FreeingNodesWaiting() == 1; }))
            << "the deep scan's worker did not wait for the thumbnail being read";
        EXPECT_TRUE(controller.IsScanRunning());
        decoder.Release();
    }
    ASSERT_TRUE(t->side.RunUntil([&] { return controller.IsDeepScan(); }));
    ASSERT_TRUE(t->side.RunUntilScanEnds());
    EXPECT_FALSE(decoder.TimedOut());
    if (loading.held) {
        EXPECT_EQ(decoder.Decodes(), decodesAtPress) << "a thumbnail of the quick scan's nodes was read after Deep Scan";
    } else {
        // The read in flight at the press may reach the decoder after it (twice when its first picture
        // is unusable); nothing after it does.
        EXPECT_LE(decoder.Decodes(), decodesAtPress + 2) << "thumbnails of the quick scan's nodes went on loading";
    }
    EXPECT_EQ(window->selectSegmentCount(), 0);
    EXPECT_NE(window->gridImageState(), 0);
    EXPECT_NE(window->nImageState(), 0);
    // The deep scan found the folder's pictures again (the volume is intact: as existing entries of its
    // tree, deleted ones and carved ones).
    u64 size = 0, count = 0;
    controller.GetScanFileSize(&size, &count);
    EXPECT_GE(count, kPictures);
}

INSTANTIATE_TEST_SUITE_P(Views, ThumbnailsBridge,
                         testing::Values(Loading{"GridHeld", 1, 0, true}, Loading{"CoverFlowHeld", 2, 500, true},
                                         Loading{"GridRunning", 1, 0, false}, Loading{"CoverFlowRunning", 2, 500, false}),
                         [](const testing::TestParamInfo<Loading>& info) { return std::string(info.param.name); });

}  // namespace
