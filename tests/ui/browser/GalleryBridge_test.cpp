// The result window's grid and cover flow over the real operations layer, in process, offscreen,
// beside the window side in real-window mode: a quick scan of the previews fixture (a FAT volume on a
// USB stick of a fake kernel tree) lists its deleted files only; the deleted pictures appear as grid
// thumbnails and cover-flow previews whose colours match QImageReader's picture of the file's bytes
// (checked against The Sleuth Kit's sums); the deleted movies show their first frames; a tick in the
// grid is counted with fls's size. The media fixture's deleted movies, camera raws and Photoshop files
// show what an independent decoder shows of them, its documents and broken files their types' icons.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <algorithm>
#include <map>
#include <set>

#include "GalleryBridgeFixture.h"
#include "support/Sha256.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/browser/ResultGallery.h"
#include "uisupport/PreviewProbe.h"

namespace {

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

using browsertest::GalleryBridge;
using browsertest::MediaGalleryBridge;

TEST_F(GalleryBridge, DeletedPicturesShowTheirThumbnailsInTheGridAndTheCoverFlow) {
    const std::set<std::string> sums = uitest::IcatSums();
    // The folders of the deleted pictures list each one only (a quick scan lists deleted files only).
    for (const auto& [folder, comparable] : std::vector<std::pair<std::string, std::string>>{
             {"DCIM", "_MG_0002.JPG"}, {"Pictures", "_ld.png"}}) {
        SCOPED_TRACE(folder);
        const OpNodeData::Ptr node = Folder(folder);
        ASSERT_NE(node, nullptr);
        window->selectOutlineListWithOpNodeData(node, true);
        ASSERT_EQ(window->rows().files.size(), 1u);
        IFileNode* file = window->rows().files[0];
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
        const Photo* photo = window->coverFlow().imageFlowItemAtIndex(0);
        ASSERT_NE(photo, nullptr);
        ExpectSamePicture(photo->imageRepresentation(), uitest::Reference(bytes, kCoverSide), "cover flow");
        EXPECT_EQ(window->layout().flowView->itemsCount(), 1u);
        ShowView(0);
    }
}

TEST_F(GalleryBridge, EachDeletedMovieShowsItsFirstFrameInTheGridAndTheCoverFlow) {
    const OpNodeData::Ptr movies = Folder("Movies");
    ASSERT_NE(movies, nullptr);
    window->selectOutlineListWithOpNodeData(movies, true);
    // The deleted movies only: _lip.avi and _rip.mp4 (the live clip.mp4 is not listed).
    std::vector<std::string> names;
    for (IFileNode* file : window->rows().files) names.push_back(fattest::Comparable(file->GetFileName()));
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{fattest::Comparable("_lip.avi"), fattest::Comparable("_rip.mp4")}));
    // Each movie's first frame as the decoder shows the bytes found, at its own 160 x 120 (within both
    // the grid's square and the cover flow's).
    std::vector<QImage> posters;
    for (IFileNode* file : window->rows().files) {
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
        ExpectSamePicture(window->coverFlow().imageFlowItemAtIndex(i)->imageRepresentation(), posters[i],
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
    EXPECT_EQ(OpNodeData::fileNodeState(window->rows().files[0]), 2);
}

TEST_F(MediaGalleryBridge, DeletedMoviesRawsAndPhotoshopFilesShowWhatAnIndependentDecoderShows) {
    // The name (less its first letter), the independent decode, the size at the cover flow's 480.
    const std::map<std::string, std::pair<std::string, QSize>> pictures = {
        {"lip.mp4", {"clip.mp4", {320, 240}}},         {"lip.mov", {"clip.mov", {240, 320}}},
        {"lip.m4v", {"clip.m4v", {320, 240}}},         {"lip.avi", {"clip.avi", {320, 240}}},
        {"ig.mov", {"big-cut.mov", {320, 240}}},       {"ail.mov", {"big-cut.mov", {320, 240}}},
        {"MG_0101.DNG", {"IMG_0101.DNG", {320, 240}}},
        {"MG_0102.DNG", {"IMG_0102.DNG", {240, 320}}}, {"MG_0103.DNG", {"IMG_0103.DNG", {128, 96}}},
        {"ayers.psd", {"layers.psd", {320, 240}}},     {"myk.psd", {"cmyk.psd", {240, 320}}},
    };
    std::set<std::string> seen;
    for (const char* folder : {"Movies", "Raw", "Design"}) {
        SCOPED_TRACE(folder);
        EachPicture(folder, [&](const std::string& name, const QImage& grid, const QImage& cover) {
            const auto found = pictures.find(name);
            if (found == pictures.end()) return;
            seen.insert(name);
            const auto& [reference, coverSize] = found->second;
            EXPECT_TRUE(uitest::LikeMediaReference(grid, reference)) << "grid";
            EXPECT_TRUE(uitest::LikeMediaReference(cover, reference, coverSize)) << "cover flow";
        });
    }
    EXPECT_EQ(seen.size(), pictures.size());
}

TEST_F(MediaGalleryBridge, DocumentsAndBrokenFilesShowTheirTypesIconAsLargeAsAPicture) {
    // The icons the loaders were handed are those the main thread draws for the type at that size.
    const std::map<std::string, std::string> icons = {
        {"roken.mp4", "mp4"}, {"MG_0104.NEF", "nef"}, {"eport.pdf", "pdf"},
        {"otes.txt", "txt"},  {"udget.xlsx", "xlsx"}, {"etter.docx", "docx"},
    };
    std::set<std::string> seen;
    for (const char* folder : {"Movies", "Raw", "Docs"}) {
        SCOPED_TRACE(folder);
        EachPicture(folder, [&](const std::string& name, const QImage& grid, const QImage& cover) {
            const auto found = icons.find(name);
            if (found == icons.end()) return;
            seen.insert(name);
            const QImage gridIcon = kit::ImageDecoder::ImageOf(this->icons.IconForFileType(found->second, 192));
            const QImage coverIcon = kit::ImageDecoder::ImageOf(this->icons.IconForFileType(found->second, kCoverSide));
            EXPECT_EQ(gridIcon.size(), QSize(192, 192));
            EXPECT_EQ(grid, gridIcon) << "grid";
            EXPECT_EQ(cover, coverIcon) << "cover flow";
        });
    }
    EXPECT_EQ(seen.size(), icons.size());
    // A document, a movie and a picture type each show their own icon.
    EXPECT_NE(this->icons.IconForFileType("pdf", 192), this->icons.IconForFileType("mp4", 192));
}

}  // namespace
