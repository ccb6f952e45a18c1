// The windows' picture decoder: pictures in the formats the previews meet come back fitting the
// thumbnail square with their colours in place; movies, camera raws and Photoshop files of the media
// fixture come back as their independent decodes show them, upright; what is no picture gives nothing.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <filesystem>
#include <vector>

#include "platform/thumbnails/Thumbnails.h"
#include "support/Fixtures.h"
#include "support/MediaFixture.h"
#include "support/TempDir.h"
#include "ui/kit/ImageDecoder.h"
#include "uisupport/PreviewProbe.h"

namespace {

// Four quadrants: red, green / blue, white.
QImage Quadrants(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::white);
    return image;
}

QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

struct Case {
    const char* format;
    int width, height;
    int expectedWidth, expectedHeight;
};

TEST(ImageDecoder, PicturesFitTheThumbnailSquareWithTheirColours) {
    const Case cases[] = {
        {"PNG", 800, 400, 192, 96}, {"JPEG", 1200, 1600, 144, 192}, {"BMP", 100, 60, 100, 60},
        {"PNG", 192, 192, 192, 192}, {"JPEG", 3000, 20, 192, 1},
    };
    kit::ImageDecoder decoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const QByteArray bytes = Encoded(Quadrants(c.width, c.height), c.format);
        ASSERT_FALSE(bytes.isEmpty());
        const IconImage image = decoder.DecodeBytes(bytes.constData(), size_t(bytes.size()));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Width(), c.expectedWidth);
        EXPECT_EQ(image->Height(), c.expectedHeight);
        const QImage pixels = kit::ImageDecoder::ImageOf(image);
        if (c.expectedHeight < 8) continue;
        const int w = pixels.width(), h = pixels.height();
        EXPECT_TRUE(Near(pixels.pixelColor(w / 4, h / 4), Qt::red));
        EXPECT_TRUE(Near(pixels.pixelColor(3 * w / 4, h / 4), Qt::green));
        EXPECT_TRUE(Near(pixels.pixelColor(w / 4, 3 * h / 4), Qt::blue));
        EXPECT_TRUE(Near(pixels.pixelColor(3 * w / 4, 3 * h / 4), Qt::white));
    }
}

TEST(ImageDecoder, FilesDecodeAsBytesDoAndNoPictureGivesNothing) {
    kit::ImageDecoder decoder;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("x.png");
    ASSERT_TRUE(Quadrants(400, 300).save(path));
    const IconImage image = decoder.DecodeFile(path.toStdString());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 192);
    EXPECT_EQ(image->Height(), 144);

    const std::string noise(5000, '\x5a');
    EXPECT_EQ(decoder.DecodeBytes(noise.data(), noise.size()), nullptr);
    EXPECT_EQ(decoder.DecodeBytes(nullptr, 10), nullptr);
    EXPECT_EQ(decoder.DecodeFile(dir.filePath("missing.png").toStdString()), nullptr);
    // A picture cut in half still gives no crash (a partial picture or nothing).
    const QByteArray bytes = Encoded(Quadrants(400, 300), "PNG");
    decoder.DecodeBytes(bytes.constData(), size_t(bytes.size() / 2));
}

struct MediaCase {
    const char* path;       // in the media fixture
    const char* reference;  // its independent decode
};

const MediaCase kMedia[] = {
    {"Movies/clip.mp4", "clip.mp4"},     {"Movies/clip.mov", "clip.mov"},      {"Movies/clip.m4v", "clip.m4v"},
    {"Movies/clip.avi", "clip.avi"},     {"Movies/big.mov", "big.mov"},        {"Raw/IMG_0101.DNG", "IMG_0101.DNG"},
    {"Raw/IMG_0102.DNG", "IMG_0102.DNG"}, {"Raw/IMG_0103.DNG", "IMG_0103.DNG"}, {"Design/layers.psd", "layers.psd"},
    {"Design/cmyk.psd", "cmyk.psd"},
};

TEST(ImageDecoder, MoviesRawsAndPhotoshopFilesAsTheirIndependentDecodesShowThem) {
    kit::ImageDecoder decoder;
    testsupport::TempDir dir;
    for (const MediaCase& c : kMedia) {
        SCOPED_TRACE(c.path);
        const std::string bytes = testsupport::MediaFixture::Get().Bytes(c.path);
        EXPECT_TRUE(uitest::LikeMediaReference(kit::ImageDecoder::ImageOf(decoder.DecodeBytes(bytes.data(), bytes.size())),
                                               c.reference));
        // A private copy as the previews hand it over (named as found, with its extension).
        const std::string copy = (dir.path() / (std::string("XXXXXX-") + c.reference)).string();
        testsupport::WriteFile(copy, bytes);
        EXPECT_TRUE(uitest::LikeMediaReference(kit::ImageDecoder::ImageOf(decoder.DecodeFile(copy)), c.reference));
    }
    // Larger than a thumbnail: the movie at its own size (never enlarged), the composite likewise.
    const std::string clip = testsupport::MediaFixture::Get().Bytes("Movies/clip.mp4");
    EXPECT_TRUE(uitest::LikeMediaReference(kit::ImageDecoder::ImageOf(decoder.DecodeBytes(clip.data(), clip.size(), 480)),
                                           "clip.mp4", QSize(320, 240)));
    const std::string phone = testsupport::MediaFixture::Get().Bytes("Movies/clip.mov");
    EXPECT_TRUE(uitest::LikeMediaReference(
        kit::ImageDecoder::ImageOf(decoder.DecodeBytes(phone.data(), phone.size(), 480)), "clip.mov", QSize(240, 320)));
    const std::string layers = testsupport::MediaFixture::Get().Bytes("Design/layers.psd");
    EXPECT_TRUE(uitest::LikeMediaReference(
        kit::ImageDecoder::ImageOf(decoder.DecodeBytes(layers.data(), layers.size(), 100)), "layers.psd", QSize(100, 75)));
}

TEST(ImageDecoder, BrokenMoviesAndRawsGiveNothing) {
    kit::ImageDecoder decoder;
    const testsupport::MediaFixture& media = testsupport::MediaFixture::Get();
    for (const std::string& bytes : {media.Bytes("Movies/broken.mp4"), media.Bytes("Raw/IMG_0104.NEF"),
                                     media.Bytes("Movies/tail.mov").substr(0, 2097152),
                                     media.Bytes("Movies/clip.mp4").substr(0, 1000)}) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(decoder.DecodeBytes(bytes.data(), bytes.size()), nullptr);
    }
}

TEST(ImageDecoder, ATiffThatIsNoCameraRawIsStillAPicture) {
    kit::ImageDecoder decoder;
    const QByteArray tiff = Encoded(Quadrants(400, 300), "TIFF");
    ASSERT_EQ(thumbnails::KindOf(reinterpret_cast<const uint8_t*>(tiff.constData()), size_t(tiff.size())),
              thumbnails::Kind::CameraRaw);
    const QImage image = kit::ImageDecoder::ImageOf(decoder.DecodeBytes(tiff.constData(), size_t(tiff.size())));
    ASSERT_EQ(image.size(), QSize(192, 144));
    EXPECT_TRUE(Near(image.pixelColor(48, 36), Qt::red));
    EXPECT_TRUE(Near(image.pixelColor(144, 108), Qt::white));
}

TEST(ImageDecoder, EveryKindFitsTheSizeThePictureReaderGives) {
    // Movies, raws and Photoshop files are fitted by the platform's decoders, pictures by Qt's reader:
    // one file type or another of the same proportions shows at the same size.
    for (int width : {1, 2, 5, 99, 100, 191, 192, 193, 320, 999, 1000, 1920, 4000, 30000})
        for (int height : {1, 3, 100, 144, 192, 193, 240, 1080, 3000}) {
            const QSize want = QSize(width, height).scaled(192, 192, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            const auto [w, h] = thumbnails::FittingSize(width, height, 192);
            if (width <= 192 && height <= 192) {
                EXPECT_EQ(QSize(w, h), QSize(width, height));
                continue;
            }
            EXPECT_EQ(QSize(w, h), want) << width << " x " << height;
        }
}

// The decoder's worker program (brelvox-picture-decoder) survives a camera raw LibRaw crashes on,
// given as bytes and as a file: that picture is none, a new worker decodes the next picture right, and
// the file is not handed to a worker again.
TEST(ImageDecoder, AFileThatCrashesItsDecoderCostsItsPictureOnly) {
    const std::filesystem::path crashFile =
        testsupport::FixturePath("../fuzz/regressions/thumbnails/out-of-process/cfa-pattern-count-36-libraw-segv");
    const std::vector<unsigned char> crash = testsupport::ReadFileBytes(crashFile);
    ASSERT_FALSE(crash.empty());
    const QByteArray jpeg = Encoded(Quadrants(400, 300), "JPEG");
    kit::ImageDecoder decoder;
    EXPECT_EQ(decoder.WorkersStarted(), 0u) << "no worker before the first picture";
    const auto expectPicture = [&] {
        const IconImage image = decoder.DecodeBytes(jpeg.constData(), size_t(jpeg.size()));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Width(), 192);
        EXPECT_EQ(image->Height(), 144);
        const QImage pixels = kit::ImageDecoder::ImageOf(image);
        EXPECT_TRUE(Near(pixels.pixelColor(48, 36), Qt::red));
        EXPECT_TRUE(Near(pixels.pixelColor(144, 108), Qt::white));
    };
    expectPicture();
    ASSERT_EQ(decoder.WorkersStarted(), 1u);
    EXPECT_EQ(decoder.DecodeBytes(reinterpret_cast<const char*>(crash.data()), crash.size()), nullptr);
    expectPicture();
    EXPECT_EQ(decoder.WorkersStarted(), 2u) << "the crashed worker was started again";
    EXPECT_EQ(decoder.DecodeBytes(reinterpret_cast<const char*>(crash.data()), crash.size()), nullptr);
    EXPECT_EQ(decoder.DecodeFile(crashFile.string()), nullptr);
    expectPicture();
    EXPECT_EQ(decoder.WorkersStarted(), 3u) << "the bytes were not tried again, the file once";
    EXPECT_EQ(decoder.DecodeFile(crashFile.string()), nullptr);
    expectPicture();
    EXPECT_EQ(decoder.WorkersStarted(), 3u) << "nor the file";
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A found file that stops its decoder is named once in the log, by its path in the result: its bytes
// handed over twice, or two private copies of it (each a new file), give one line, which names no copy.
TEST(ImageDecoder, TheLogNamesAFileThatStopsItsDecoderOnceByItsPathInTheResult) {
    const std::vector<unsigned char> crash = testsupport::ReadFileBytes(
        testsupport::FixturePath("../fuzz/regressions/thumbnails/out-of-process/cfa-pattern-count-36-libraw-segv"));
    ASSERT_FALSE(crash.empty());
    testsupport::TempDir temp;
    std::vector<std::string> copies;
    for (const char* copy : {"copy-1.dng", "copy-2.dng"}) {
        copies.push_back((temp.path() / copy).string());
        testsupport::WriteFile(copies.back(), std::string(crash.begin(), crash.end()));
    }
    const std::string bytesName = "/Disk(Carving)/TIFF/file0007.tif";
    // A name read from a disk may hold a line break: the log keeps it on one line.
    const std::string fileName = "/Disk(Carving)/DNG/file\n0008.dng";
    const QByteArray jpeg = Encoded(Quadrants(40, 30), "JPEG");
    kit::ImageDecoder decoder;
    testing::internal::CaptureStderr();
    const char* bytes = reinterpret_cast<const char*>(crash.data());
    const IconImage first = decoder.DecodeFoundBytes(bytes, crash.size(), bytesName);
    const IconImage again = decoder.DecodeFoundBytes(bytes, crash.size(), bytesName);
    const IconImage fromCopy = decoder.DecodeFoundFile(copies[0], fileName);
    const IconImage fromOtherCopy = decoder.DecodeFoundFile(copies[1], fileName);
    const IconImage after = decoder.DecodeFoundBytes(jpeg.constData(), size_t(jpeg.size()), "/Disk(Carving)/JPEG/a.jpg");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(fromCopy, nullptr);
    EXPECT_EQ(fromOtherCopy, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->Width(), 40);
    EXPECT_EQ(decoder.WorkersStarted(), 3u) << "each file stopped one worker; neither was handed over again";
    EXPECT_EQ(Occurrences(log, "the picture of " + bytesName + " stopped its decoder"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "the picture of /Disk(Carving)/DNG/file?0008.dng stopped its decoder"), 1u) << log;
    EXPECT_EQ(Occurrences(log, bytesName), 1u) << log;
    EXPECT_EQ(Occurrences(log, "file?0008.dng"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "0008.dng"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "copy-1.dng") + Occurrences(log, "copy-2.dng"), 0u) << log;
    EXPECT_EQ(Occurrences(log, "a.jpg"), 0u) << log;
}

}  // namespace
