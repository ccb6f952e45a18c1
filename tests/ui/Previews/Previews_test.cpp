// Previews of the preview and media fixtures through the controller as the result window asks for
// them, with the windows' decoder: each FAT image as a USB stick of a fake kernel tree, scanned by the
// engine, each picture read out of the device, checked against The Sleuth Kit's sums, and its thumbnail
// compared with QImageReader's picture of the same bytes; each deleted movie, camera raw and Photoshop
// file's with the independent decode of the generator (ffmpeg, exiftool, dcraw, ImageMagick).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "bridge/Controller/KXUIController.h"
#include "bridge/Preview/IImageDecoder.h"
#include "bridge/Preview/Previews.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/Utilities/UINotifications.h"
#include "bridge/Utilities/KXCPPPublic.h"
#include "engine/DataRecovery/IDataRecovery.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/Utility/IFileNode.h"
#include "support/FakeIconProvider.h"
#include "support/FakeKernelTree.h"
#include "support/FakeWindowSide.h"
#include "support/Fixtures.h"
#include "support/PutBytes.h"
#include "support/Sha256.h"
#include "support/TempDir.h"
#include "ui/kit/ImageDecoder.h"
#include "uisupport/PreviewProbe.h"

using testsupport::PutInto;
using uitest::FoundBytes;
using uitest::IcatSums;
using uitest::Near;
using uitest::Reference;

namespace {

namespace fs = std::filesystem;
using testsupport::FakeWindowSide;
using testsupport::TempDir;

constexpr u64 kStart = 2048;

// The bytes this process has asked read() and pread() for so far.
u64 BytesReadSoFar() {
    std::istringstream in(testsupport::ReadFile("/proc/self/io"));
    std::string key;
    u64 value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

class StickFixture : public testing::Test {
protected:
    // The FAT image of fixture (an .img.xz below tests/fixtures) as the one volume of a USB stick.
    void Load(const std::string& fixture) {
        SetImageDecoder(&decoder);
        SetIconProvider(&icons);
        const fs::path fat = testsupport::UnpackXz(testsupport::FixturePath(fixture), dir.path());
        const std::string volume = testsupport::ReadFile(fat);
        std::string disk(kStart * 512, '\0');
        disk[446 + 4] = char(0x06);
        PutInto(disk).Le32(446 + 8, u32(kStart));
        PutInto(disk).Le32(446 + 12, u32(volume.size() / 512));
        disk[510] = char(0x55);
        disk[511] = char(0xAA);
        disk += volume;
        kernel = std::make_unique<testsupport::FakeKernelTree>(dir / "kernel");
        kernel->AddDisk({.name = "sdb", .major = 8, .minor = 16, .size512 = disk.size() / 512, .removable = true,
                         .vendor = "Brelvox", .model = "Test Stick", .udev = {"ID_BUS=usb", "ID_PART_TABLE_TYPE=dos"}});
        testsupport::WriteFile(kernel->Node("sdb"), disk);
        kernel->AddPartition({.disk = "sdb", .name = "sdb1", .number = 1, .major = 8, .minor = 17, .start512 = kStart,
                              .size512 = volume.size() / 512});
        testsupport::WriteFile(kernel->Node("sdb1"), volume);
        KXUIController::initFileType();
        KXUIDeviceData::Config devices;
        devices.roots = kernel->Roots();
        window = std::make_unique<FakeWindowSide>(FakeWindowSide::Options{.devices = devices});
        window->Controller().NotifiyDeviceInfoAfterInit(ui_notification::kInitFinished);
        ASSERT_TRUE(window->RunUntil([&] { return window->Count(ui_notification::kInitFinished) == 1; }));
        window->Controller().GetDeviceInfoToArray(&rows);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_NE(rows[0]->children(), nullptr);
        ASSERT_EQ(rows[0]->children()->size(), 1u);
    }
    void TearDown() override {
        window.reset();
        SetImageDecoder(nullptr);
        SetIconProvider(nullptr);
    }
    void ScanVolume(bool deep) {
        if (HasFatalFailure()) return;
        const DiskVolumeNodeData* volume = rows[0]->children()->front().get();
        window->Controller().SetRecoveryType(127);
        ASSERT_TRUE(deep ? window->Controller().DoDeepScanWithData(volume, ui_notification::kNormalScanValue)
                         : window->Controller().DoScanWithData(volume, ui_notification::kNormalScanValue));
        ASSERT_TRUE(window->RunUntilScanEnds());
    }
    // The found files of the volume's file system by name (deleted names as the scan gives them).
    std::map<std::string, IFileNode*> Files() {
        std::map<std::string, IFileNode*> files;
        for (const auto& [category, nodes] : ScanSession::Current().Scan().GetTypeMap())
            for (IFileNode* node : nodes)
                if (KXCPPPublic::instance().GetNodeSearcheType(node) == SEARCHER_FAT && node->GetFileName())
                    files[node->GetFileName()] = node;
        return files;
    }
    // The picture's thumbnail matches QImageReader's picture of the bytes found, at four probe points.
    void ExpectPicture(IFileNode* node, const std::string& name) {
        SCOPED_TRACE(name);
        const std::string bytes = FoundBytes(node);
        EXPECT_TRUE(IcatSums().count(testsupport::Sha256Hex(bytes))) << "the bytes are the file's";
        const IconImage image = KXUIController::GetNSImageByFildNode(node);
        const QImage got = kit::ImageDecoder::ImageOf(image);
        ASSERT_FALSE(got.isNull());
        EXPECT_LE(got.width(), 192);
        EXPECT_LE(got.height(), 192);
        const QImage want = Reference(bytes);
        ASSERT_EQ(got.size(), want.size());
        for (auto [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
            const QPoint at(int(fx * got.width()), int(fy * got.height()));
            EXPECT_TRUE(Near(got.pixelColor(at), want.pixelColor(at))) << at.x() << "," << at.y();
        }
    }
    std::string IconOf(IFileNode* node) {
        const auto image = KXUIController::GetNSImageByFildNode(node);  // held while its source is read
        const auto* icon = dynamic_cast<const testsupport::FakeIcon*>(image.get());
        return icon ? icon->source : "";
    }

    TempDir dir;
    kit::ImageDecoder decoder;
    testsupport::FakeIconProvider icons;
    std::unique_ptr<testsupport::FakeKernelTree> kernel;
    std::unique_ptr<FakeWindowSide> window;
    DiskVolumeNodeData::Rows rows;
};

class PreviewFixture : public StickFixture {
protected:
    void SetUp() override { Load("previews/previews.img.xz"); }
    // The movie's poster at its own size (160 x 120, within the thumbnail square), no icon.
    void ExpectPoster(IFileNode* node) {
        EXPECT_EQ(IconOf(node), "");
        EXPECT_EQ(kit::ImageDecoder::ImageOf(KXUIController::GetNSImageByFildNode(node)).size(), QSize(160, 120));
    }
};

TEST_F(PreviewFixture, DeletedFilesOfAQuickScan) {
    ScanVolume(false);
    const auto files = Files();
    std::string names;
    for (const auto& [name, node] : files) names += name + " ";
    ASSERT_TRUE(files.count("#MG_0002.JPG")) << names;
    ExpectPicture(files.at("#MG_0002.JPG"), "#MG_0002.JPG");
    ASSERT_TRUE(files.count("#ld.png"));
    ExpectPicture(files.at("#ld.png"), "#ld.png");
    // The deleted movies: copied for the decoder, which shows their first frames.
    ASSERT_TRUE(files.count("#lip.avi"));
    ExpectPoster(files.at("#lip.avi"));
    ASSERT_TRUE(files.count("#rip.mp4")) << names;
    ExpectPoster(files.at("#rip.mp4"));
}

TEST_F(PreviewFixture, LiveFilesOfADeepScan) {
    ScanVolume(true);
    const auto files = Files();
    std::string names;
    for (const auto& [name, node] : files) names += name + " ";
    ASSERT_TRUE(files.count("chart.png")) << names;
    ExpectPicture(files.at("chart.png"), "chart.png");
    // The camera picture: its EXIF thumbnail (160 x 107), found in the file's first 64 KiB, stands in for
    // the 3000 x 2000 picture.
    ASSERT_TRUE(files.count("IMG_0001.JPG"));
    const u64 before = BytesReadSoFar();
    const QImage camera = kit::ImageDecoder::ImageOf(KXUIController::GetNSImageByFildNode(files.at("IMG_0001.JPG")));
    const u64 read = BytesReadSoFar() - before;
    // ReadSmallJPG's 64 KiB window of the 2.5 MiB file, and little else (the proc file, a FAT sector).
    EXPECT_GE(read, 65536u);
    EXPECT_LT(read, 2 * 65536u);
    EXPECT_EQ(camera.size(), QSize(160, 107));
    // A reduced copy of the picture: its colours are the picture's at the same places.
    const std::string cameraBytes = FoundBytes(files.at("IMG_0001.JPG"));
    EXPECT_TRUE(IcatSums().count(testsupport::Sha256Hex(cameraBytes)));
    const QImage whole = Reference(cameraBytes);
    ASSERT_FALSE(whole.isNull());
    for (auto [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
        const QColor got = camera.pixelColor(int(fx * camera.width()), int(fy * camera.height()));
        EXPECT_TRUE(Near(got, whole.pixelColor(int(fx * whole.width()), int(fy * whole.height())))) << fx << "," << fy;
    }
    // Asked for more than a thumbnail (the preview window), the picture itself is decoded to that size,
    // not its 160 x 107 EXIF thumbnail.
    const OpNodeData row(files.at("IMG_0001.JPG"));
    const QImage large = kit::ImageDecoder::ImageOf(KXUIController::GetNSImageByNode(&row, 480));
    EXPECT_EQ(large.size(), QSize(480, 320));
    for (auto [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
        const QColor got = large.pixelColor(int(fx * large.width()), int(fy * large.height()));
        EXPECT_TRUE(Near(got, whole.pixelColor(int(fx * whole.width()), int(fy * whole.height())))) << fx << "," << fy;
    }
    EXPECT_EQ(kit::ImageDecoder::ImageOf(KXUIController::GetNSImageByNode(&row)).size(), QSize(160, 107));
    // empty.jpg has size 0: a file of size 0 is never published.
    EXPECT_FALSE(files.count("empty.jpg")) << names;
    // A ".psd" and a ".CR2" no decoder reads (their signatures before noise), and a text: their icons.
    for (const auto& [name, icon] : std::vector<std::pair<std::string, std::string>>{
             {"layers.psd", "type:psd"}, {"IMG_0003.CR2", "type:cr2"}, {"notes.txt", "type:txt"}}) {
        ASSERT_TRUE(files.count(name)) << name;
        EXPECT_EQ(IconOf(files.at(name)), icon) << name;
    }
    ASSERT_TRUE(files.count("clip.mp4"));
    ExpectPoster(files.at("clip.mp4"));
}

class MediaPreviews : public StickFixture {
protected:
    void SetUp() override {
        Load("media/media.img.xz");
        ScanVolume(false);
        // Deleted names have lost their first letter: found by the rest.
        for (const auto& [name, node] : Files()) byRest[name.substr(1)] = node;
    }
    IFileNode* Found(const std::string& name) {
        const auto found = byRest.find(name.substr(1));
        return found == byRest.end() ? nullptr : found->second;
    }
    QImage Picture(const std::string& name, int side = IImageDecoder::kThumbnailSide) {
        IFileNode* node = Found(name);
        if (!node) return QImage();
        const OpNodeData row(node);
        return kit::ImageDecoder::ImageOf(KXUIController::GetNSImageByNode(&row, side));
    }
    std::map<std::string, IFileNode*> byRest;
};

TEST_F(MediaPreviews, DeletedMoviesRawsAndPhotoshopFilesShowWhatAnIndependentDecoderShows) {
    const std::set<std::string> sums = uitest::IcatSums("media/media.icat.txt");
    struct Case {
        const char* name;
        QSize preview;  // at the preview's 480 x 480: never larger than the file's own picture
    };
    const Case cases[] = {
        {"clip.mp4", {320, 240}},     {"clip.mov", {240, 320}},     {"clip.m4v", {320, 240}},
        {"clip.avi", {320, 240}},     {"big.mov", {320, 240}},      {"IMG_0101.DNG", {320, 240}},
        {"IMG_0102.DNG", {240, 320}}, {"IMG_0103.DNG", {128, 96}},  {"layers.psd", {320, 240}},
        {"cmyk.psd", {240, 320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IFileNode* node = Found(c.name);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->IsDeleted());
        EXPECT_TRUE(sums.count(testsupport::Sha256Hex(FoundBytes(node)))) << "the bytes are the file's (icat)";
        EXPECT_EQ(IconOf(node), "");
        EXPECT_TRUE(uitest::LikeMediaReference(Picture(c.name), c.name));
        EXPECT_TRUE(uitest::LikeMediaReference(Picture(c.name, 480), c.name, c.preview));
    }
}

TEST_F(MediaPreviews, AMovieCopyCutAtItsLimitStillGivesItsFirstFrame) {
    // Both are 2.76 MB of the same frames: big.mov keeps its index first, tail.mov after its data. Of
    // each, the first 2 MiB are read out of the device, and tail.mov's index too; the decoder reads
    // the copy where the demuxer asks: never the whole file.
    for (const char* name : {"big.mov", "tail.mov"}) {
        SCOPED_TRACE(name);
        IFileNode* movie = Found(name);
        ASSERT_NE(movie, nullptr);
        ASSERT_GT(movie->GetFileSize(), preview::kMovieHead);
        // Only the preview's reads are counted: the reference picture is made after (the first one made
        // in a fresh build reads its movie out of the fixtures).
        const u64 before = BytesReadSoFar();
        const QImage picture = Picture(name);
        const u64 read = BytesReadSoFar() - before;
        EXPECT_TRUE(uitest::LikeMediaReference(picture, "big-cut.mov"));
        EXPECT_GE(read, u64(preview::kMovieHead));
        EXPECT_LT(read, u64(movie->GetFileSize()));
    }
}

TEST_F(MediaPreviews, BrokenMoviesAndRawsAndDocumentsShowTheirTypesIcons) {
    for (const auto& [name, icon] : std::vector<std::pair<std::string, std::string>>{
             {"broken.mp4", "type:mp4"}, {"IMG_0104.NEF", "type:nef"}, {"report.pdf", "type:pdf"},
             {"notes.txt", "type:txt"}, {"budget.xlsx", "type:xlsx"}, {"letter.docx", "type:docx"}}) {
        SCOPED_TRACE(name);
        IFileNode* node = Found(name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(IconOf(node), icon);
    }
}

}  // namespace
