// The result window's grid and cover flow over the real operations layer, in process, offscreen,
// beside the window side in real-window mode: a quick scan of the previews fixture (a FAT volume on a
// USB stick of a fake kernel tree) lists its deleted files only; the deleted pictures appear as grid
// thumbnails and cover-flow previews whose colours match QImageReader's picture of the file's bytes
// (checked against The Sleuth Kit's sums); the deleted movie shows the icon the main thread drew for
// its extension although a loader thread fetched it; a tick in the grid is counted with fls's size.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "ScannedStick.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Preview/IImageDecoder.h"
#include "engine/Utility/IFileNode.h"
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

using namespace std::chrono_literals;
namespace notify = ui_notification;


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
        ASSERT_TRUE(scanned.Scan("previews/previews.img.xz"));
        t = scanned.t.get();
        window = scanned.window.get();
    }

    OpNodeData::Ptr Folder(const std::string& name) { return scanned.Folder(name); }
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

    kit::ImageDecoder decoder;
    kit::IconProvider icons;
    browsertest::ScannedStick scanned{decoder, icons};
    browsertest::Stick* t = nullptr;
    KXDeletailWindowController* window = nullptr;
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

TEST_F(GalleryBridge, EachDeletedMovieShowsTheIconTheMainThreadDrewForItsExtension) {
    const OpNodeData::Ptr movies = Folder("Movies");
    ASSERT_NE(movies, nullptr);
    window->selectOutlineListWithOpNodeData(movies, true);
    // The deleted movies only: _lip.avi and _rip.mp4 (the live clip.mp4 is not listed).
    std::vector<std::string> names;
    for (IFileNode* file : window->arrList()) names.push_back(fattest::Comparable(file->GetFileName()));
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{fattest::Comparable("_lip.avi"), fattest::Comparable("_rip.mp4")}));
    // Offscreen there is no icon theme: the main thread's icon for each extension is the generic file
    // icon, and what counts is that the loader thread was handed that same icon.
    // The cover flow's items are drawn large: they take the icon drawn at the cover flow's size.
    std::vector<QImage> mainThreadIcons, mainThreadCoverIcons;
    for (IFileNode* file : window->arrList()) {
        const std::string name = file->GetFileName();
        const std::string extension = name.substr(name.rfind('.') + 1);
        mainThreadIcons.push_back(kit::ImageDecoder::ImageOf(icons.IconForFileType(extension)));
        mainThreadCoverIcons.push_back(kit::ImageDecoder::ImageOf(icons.IconForFileTypeAtSize(extension, kCoverSide)));
        ASSERT_FALSE(mainThreadIcons.back().isNull()) << name;
        ASSERT_EQ(std::max(mainThreadCoverIcons.back().width(), mainThreadCoverIcons.back().height()), kCoverSide) << name;
    }
    ShowView(1);
    uitest::ProcessEvents();
    ASSERT_TRUE(Settle());
    Apply();
    for (int64_t i = 0; i < int64_t(mainThreadIcons.size()); ++i) {
        ASSERT_NE(GridItem(i), nullptr) << i;
        EXPECT_EQ(GridItem(i)->itemImage(), mainThreadIcons[size_t(i)]) << i;
    }
    ShowView(2);
    ASSERT_TRUE(Settle());
    for (uint64_t i = 0; i < mainThreadCoverIcons.size(); ++i)
        EXPECT_EQ(window->imageFlowItemAtIndex(i)->imageRepresentation(), mainThreadCoverIcons[i]) << i;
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
