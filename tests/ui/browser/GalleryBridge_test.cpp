// The result window's grid and cover flow over the real operations layer, in process, offscreen,
// beside the window side in real-window mode: a quick scan of the previews fixture (a FAT volume on a
// USB stick of a fake kernel tree) lists its deleted files only; the deleted pictures appear as grid
// thumbnails and cover-flow previews whose colours match QImageReader's picture of the file's bytes
// (checked against The Sleuth Kit's sums); the deleted movies show their first frames; a tick in the
// grid is counted with fls's size.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "FatStick.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Preview/IImageDecoder.h"
#include "engine/Utility/IFileNode.h"
#include "support/PutBytes.h"
#include "support/Sha256.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/Photo.h"
#include "ui/browser/ResultGallery.h"
#include "ui/controls/CNGridView.h"
#include "ui/controls/CNGridViewItem.h"
#include "ui/kit/IconProvider.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/SegmentedControl.h"
#include "uisupport/PreviewProbe.h"
#include "uisupport/UiTest.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace notify = ui_notification;
constexpr u64 kStart = 2048;

// The fixture's FAT volume behind an MBR with one partition at kStart; answers the volume's sectors.
u64 WriteDisk(const fs::path& dir, const fs::path& disk) {
    const fs::path fat = testsupport::UnpackXz(testsupport::FixturePath("previews/previews.img.xz"), dir);
    const std::string volume = testsupport::ReadFile(fat);
    std::string bytes(kStart * 512, '\0');
    bytes[446 + 4] = char(0x06);
    testsupport::PutInto(bytes).Le32(446 + 8, u32(kStart));
    testsupport::PutInto(bytes).Le32(446 + 12, u32(volume.size() / 512));
    bytes[510] = char(0x55);
    bytes[511] = char(0xAA);
    testsupport::WriteFile(disk, bytes + volume);
    return volume.size() / 512;
}

void ExpectSamePicture(const QImage& got, const QImage& want, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(got.isNull());
    ASSERT_FALSE(want.isNull());
    ASSERT_EQ(got.size(), want.size());
    for (auto [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.5, 0.5}}) {
        const QPoint at(int(fx * got.width()), int(fy * got.height()));
        EXPECT_TRUE(uitest::Near(got.pixelColor(at), want.pixelColor(at))) << at.x() << "," << at.y();
    }
}

class GalleryBridge : public testing::Test {
protected:
    void SetUp() override {
        SetImageDecoder(&decoder);
        SetIconProvider(&icons);
        const u64 sectors = WriteDisk(temp.path(), temp.path() / "disk.img");
        // The engine's filter reads the category lists once, when the first window side makes it.
        KXUIController::initFileType();
        t = std::make_unique<browsertest::Stick>(temp.path() / "disk.img", kStart, sectors);
        ASSERT_NE(t->volume(), nullptr);
        IUIController& controller = t->side.Controller();
        controller.initFileType();
        controller.SetRecoveryType(127);
        window = std::make_unique<KXDeletailWindowController>();
        window->startScan({t->rows[0]->children()->front(), t->rows[0]->diskPath(), 1, 0});
        t->side.Advance(300ms);
        ASSERT_TRUE(t->side.RunUntilScanEnds());
        t->side.RunUntil([&] { return !window->allDiskArr().empty(); });
    }
    void TearDown() override {
        window.reset();
        t.reset();
        SetImageDecoder(nullptr);
        SetIconProvider(nullptr);
    }

    // The path tree's folder of that name below the volume's root.
    OpNodeData::Ptr Folder(const std::string& name) {
        for (const auto& root : window->allDiskArr())
            for (const auto& child : root->children())
                if (const auto* node = std::get_if<OpNodeData::Ptr>(&child); node && *node && (*node)->name() == name)
                    return *node;
        return nullptr;
    }
    void ShowView(int view) {
        window->segment->setSelectedSegment(view);
        window->segmentSelect();
    }
    // Both loaders done and their pictures applied (the grid's a moment later, on the kit's clock).
    bool Settle() {
        return t->side.RunUntil([&] { return window->nImageState() != 0 && window->gridImageState() != 0; }) &&
               t->side.RunUntil([] { return true; });
    }
    void Apply() {
        for (int turn = 0; turn < 3; ++turn) {
            t->side.Advance(50ms);
            uitest::ProcessEvents();
        }
    }
    CNGridViewItem* GridItem(int64_t index) {
        return dynamic_cast<CNGridViewItem*>(window->gridMainView->visibleItemAtIndex(index));
    }

    testsupport::TempDir temp;
    kit::ImageDecoder decoder;
    kit::IconProvider icons;
    std::unique_ptr<browsertest::Stick> t;
    std::unique_ptr<KXDeletailWindowController> window;
};

TEST_F(GalleryBridge, DeletedPicturesShowTheirThumbnailsInTheGridAndTheCoverFlow) {
    const std::set<std::string> sums = uitest::IcatSums();
    // The folders of the deleted pictures list each one only (a quick scan lists deleted files only).
    for (const auto& [folder, comparable] : std::vector<std::pair<std::string, std::string>>{
             {"DCIM", "_MG_0002.JPG"}, {"Pictures", "_ld.png"}}) {
        SCOPED_TRACE(folder);
        const OpNodeData::Ptr node = Folder(folder);
        ASSERT_NE(node, nullptr);
        window->selectOutlineListWithOpNodeData(node, true);
        ASSERT_EQ(window->arrList().size(), 1u);
        IFileNode* file = window->arrList()[0];
        EXPECT_TRUE(file->IsDeleted());
        EXPECT_EQ(fattest::Comparable(file->GetFileName()), fattest::Comparable(comparable));
        const std::string bytes = uitest::FoundBytes(file);
        EXPECT_TRUE(sums.count(testsupport::Sha256Hex(bytes))) << "the bytes are the file's (icat)";
        const QImage want = uitest::Reference(bytes);

        ShowView(1);
        uitest::ProcessEvents();
        ASSERT_TRUE(Settle());
        Apply();
        ASSERT_NE(GridItem(0), nullptr);
        ExpectSamePicture(GridItem(0)->itemImage(), want, "grid");

        ShowView(2);
        ASSERT_TRUE(Settle());
        const Photo* photo = window->imageFlowItemAtIndex(0);
        ASSERT_NE(photo, nullptr);
        ExpectSamePicture(photo->imageRepresentation(), uitest::Reference(bytes, kCoverSide), "cover flow");
        EXPECT_EQ(window->flowView->itemsCount(), 1u);
        ShowView(0);
    }
}

TEST_F(GalleryBridge, EachDeletedMovieShowsItsFirstFrameInTheGridAndTheCoverFlow) {
    const OpNodeData::Ptr movies = Folder("Movies");
    ASSERT_NE(movies, nullptr);
    window->selectOutlineListWithOpNodeData(movies, true);
    // The deleted movies only: _lip.avi and _rip.mp4 (the live clip.mp4 is not listed).
    std::vector<std::string> names;
    for (IFileNode* file : window->arrList()) names.push_back(fattest::Comparable(file->GetFileName()));
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{fattest::Comparable("_lip.avi"), fattest::Comparable("_rip.mp4")}));
    // Each movie's first frame as the decoder shows the bytes found, at its own 160 x 120 (within both
    // the grid's square and the cover flow's).
    std::vector<QImage> posters;
    for (IFileNode* file : window->arrList()) {
        const std::string bytes = uitest::FoundBytes(file);
        EXPECT_TRUE(uitest::IcatSums().count(testsupport::Sha256Hex(bytes))) << "the bytes are the file's (icat)";
        posters.push_back(kit::ImageDecoder::ImageOf(decoder.DecodeBytes(bytes.data(), bytes.size())));
        ASSERT_EQ(posters.back().size(), QSize(160, 120)) << file->GetFileName();
    }
    ShowView(1);
    uitest::ProcessEvents();
    ASSERT_TRUE(Settle());
    Apply();
    for (int64_t i = 0; i < int64_t(posters.size()); ++i) {
        ASSERT_NE(GridItem(i), nullptr) << i;
        ExpectSamePicture(GridItem(i)->itemImage(), posters[size_t(i)], "grid " + std::to_string(i));
    }
    ShowView(2);
    ASSERT_TRUE(Settle());
    for (uint64_t i = 0; i < posters.size(); ++i)
        ExpectSamePicture(window->imageFlowItemAtIndex(i)->imageRepresentation(), posters[i],
                          "cover flow " + std::to_string(i));
}

TEST_F(GalleryBridge, ATickInTheGridIsCountedWithTheFilesFlsSize) {
    i64 flsSize = -1;
    for (const auto& fields : browsertest::DeletedRows("previews/previews.fls-l.txt"))
        if (fields[1] == "DCIM/_MG_0002.JPG") flsSize = std::stoll(fields[6]);
    ASSERT_GT(flsSize, 0);
    window->selectOutlineListWithOpNodeData(Folder("DCIM"), true);
    ShowView(1);
    uitest::ProcessEvents();
    ASSERT_TRUE(Settle());
    ASSERT_NE(GridItem(0), nullptr);
    QTest::mouseClick(GridItem(0)->itemButton(), Qt::LeftButton);
    int count = 0;
    u64 size = 0;
    t->side.Controller().GetSelectedFilesAmout(&count, &size);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(size, u64(flsSize));
    EXPECT_EQ(OpNodeData::fileNodeState(window->arrList()[0]), 2);
}

}  // namespace
