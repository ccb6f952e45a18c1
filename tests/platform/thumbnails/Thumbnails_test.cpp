// The thumbnail decoders on the media fixture's real files (ffmpeg's movies, ImageMagick's Photoshop
// files, DNGs with and without a preview), checked against the independent decodes the generator took
// (size, mean colour, the colours at the quarter points); copies cut as the previews cut them; and a
// table of damaged files that must give nothing or a sound picture, never a crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/thumbnails/Thumbnails.h"
#include "support/MediaFixture.h"
#include "support/TempDir.h"

namespace {

using testsupport::MediaFixture;
using testsupport::MediaReference;
using testsupport::Rgb;
using thumbnails::Kind;
using thumbnails::Picture;

// Every decode here asks for this side, and ExpectSound caps width and height at it.
constexpr int kSide = 192;

// The pointer is only valid while the string it views lives and is unchanged.
const uint8_t* Data(const std::string& bytes) {
    return reinterpret_cast<const uint8_t*>(bytes.data());
}

// The picture turned upright, as the windows turn it.
Picture Upright(const Picture& picture) {
    // quarterTurns % 4 lets a count of 4 or more wrap; each pass below builds a swapped-size copy
    // and turns once more. Example: 320 x 240 with one turn becomes 240 x 320, its top-left pixel
    // landing at row 0, column 239.
    Picture turned = picture;
    for (int turn = 0; turn < picture.quarterTurns % 4; ++turn) {
        Picture next;
        next.width = turned.height;
        next.height = turned.width;
        // The byte count is unchanged, since width times height is the same either way round.
        next.rgba.resize(turned.rgba.size());
        // A clockwise quarter turn: (x, y) goes to (height - 1 - y, x).
        for (int y = 0; y < turned.height; ++y)
            for (int x = 0; x < turned.width; ++x)
                std::memcpy(&next.rgba[(size_t(x) * next.width + (turned.height - 1 - y)) * 4],
                            &turned.rgba[(size_t(y) * turned.width + x) * 4], 4);
        // Moving the result in makes the next pass turn the already-turned picture, so three
        // passes give three clockwise quarter turns.
        turned = std::move(next);
    }
    // Cleared so the returned picture reads as already upright.
    turned.quarterTurns = 0;
    return turned;
}

Rgb At(const Picture& picture, double fx, double fy) {
    // Fractions are scaled and truncated: 0.25 on a 192-wide picture gives x 48, 0.75 on a
    // 144-high one gives y 108, so byte (108 * 192 + 48) * 4. Fractions must stay below 1 to land
    // inside the picture.
    const size_t at = (size_t(int(fy * picture.height)) * picture.width + size_t(int(fx * picture.width))) * 4;
    return {picture.rgba[at], picture.rgba[at + 1], picture.rgba[at + 2]};
}

// Size within a pixel, mean colour close, each quarter point's colour near the reference's.
void ExpectLikeReference(const Picture& shown, const std::string& name) {
    SCOPED_TRACE(name);
    // The reference holds the independently measured size, mean colour and four probe colours for
    // this file.
    const MediaReference& want = MediaFixture::Get().Reference(name);
    const Picture picture = Upright(shown);
    // Asserted first, so the mean and the probe reads below never run beyond the pixel buffer.
    ASSERT_EQ(picture.rgba.size(), size_t(picture.width) * picture.height * 4);
    EXPECT_NEAR(picture.width, want.width, 1);
    EXPECT_NEAR(picture.height, want.height, 1);
    const Rgb mean = testsupport::MeanRgba(picture.rgba.data(), picture.width, picture.height);
    // The mean must stay within 10 by NearRgb's measure, while each single probe point below is
    // allowed 40.
    EXPECT_TRUE(testsupport::NearRgb(mean, want.mean, 10)) << RgbText(mean) << " against " << RgbText(want.mean);
    const double points[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
    for (size_t i = 0; i < 4; ++i) {
        const Rgb got = At(picture, points[i][0], points[i][1]);
        EXPECT_TRUE(testsupport::NearRgb(got, want.probes[i], 40))
            << "point " << i << ": " << RgbText(got) << " against " << RgbText(want.probes[i]);
    }
}

// What every answer of a decoder must be, whatever its input.
void ExpectSound(const std::optional<Picture>& picture, int side) {
    // No picture is an allowed answer; only a returned picture is checked.
    if (!picture) return;
    // Asserted so that a zero or negative size stops the check before the byte count below is
    // computed from it.
    ASSERT_GE(picture->width, 1);
    ASSERT_GE(picture->height, 1);
    EXPECT_LE(picture->width, side);
    EXPECT_LE(picture->height, side);
    EXPECT_EQ(picture->rgba.size(), size_t(picture->width) * picture->height * 4);
    EXPECT_GE(picture->quarterTurns, 0);
    EXPECT_LE(picture->quarterTurns, 3);
}

// The kind comes from the leading bytes alone: headers of the same layout split into movie, raw or
// Other by their tag, and inputs too short to hold a tag, empty, or a null pointer with a nonzero
// size are all Other.
TEST(ThumbnailKinds, FirstBytesTellMoviesRawsAndPhotoshopFiles) {
    const std::pair<std::string, Kind> cases[] = {
        {std::string("\0\0\0\x20" "ftypisom\0\0\0\0", 16), Kind::Movie},
        {std::string("\0\0\0\x14" "ftypqt  \0\0\0\0", 16), Kind::Movie},
        {std::string("\0\0\0\x08" "wide\0\0\0\0", 12), Kind::Movie},
        {std::string("\0\0\x10\0" "mdat\0\0\0\0", 12), Kind::Movie},
        {std::string("RIFF\x10\0\0\0" "AVI LIST", 16), Kind::Movie},
        {std::string("RIFF\x10\0\0\0" "WAVEfmt ", 16), Kind::Other},
        {std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), Kind::Other},
        {std::string("\0\0\0\x18" "ftypavif\0\0\0\0", 16), Kind::Other},
        {std::string("\0\0\0\x18" "ftypcrx \0\0\0\0", 16), Kind::CameraRaw},
        {std::string("II*\0\x08\0\0\0\0\0\0\0", 12), Kind::CameraRaw},
        {std::string("MM\0*\0\0\0\x08\0\0\0\0", 12), Kind::CameraRaw},
        {std::string("IIRO\x08\0\0\0\0\0\0\0", 12), Kind::CameraRaw},
        {std::string("IIU\0\x08\0\0\0\0\0\0\0", 12), Kind::CameraRaw},
        {std::string("FUJIFILMCCD-RAW ", 16), Kind::CameraRaw},
        {std::string("8BPS\0\x01\0\0\0\0\0\0", 12), Kind::Photoshop},
        {std::string("8BPS\0\x02\0\0\0\0\0\0", 12), Kind::Photoshop},
        {std::string("8BPS\0\x03\0\0\0\0\0\0", 12), Kind::Other},
        {std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01", 12), Kind::Other},
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\r", 12), Kind::Other},
        {std::string("8BPS\0\x01", 6), Kind::Other},  // too short to tell
        {std::string(), Kind::Other},
    };
    for (const auto& [bytes, kind] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(thumbnails::KindOf(Data(bytes), bytes.size()), kind);
    }
    EXPECT_EQ(thumbnails::KindOf(nullptr, 100), Kind::Other);
}

// Examples: 320 x 240 in 192 scales by 0.6 to 192 x 144; 3000 x 20 gives a height of 1.28, kept as
// 1; a zero width or side still gives 1 x 1; 100 x 60 in 192 stays 100 x 60; the INT32_MAX square
// must come out 192 x 192 without overflowing.
TEST(ThumbnailKinds, FittingSizeKeepsProportionsAndNeverEnlarges) {
    struct Case {
        int width, height, side, wantWidth, wantHeight;
    };
    const Case cases[] = {
        {320, 240, 192, 192, 144}, {240, 320, 192, 144, 192}, {100, 60, 192, 100, 60}, {192, 192, 192, 192, 192},
        {3000, 20, 192, 192, 1},   {20, 3000, 192, 1, 192},   {1000, 999, 192, 192, 192}, {999, 1000, 192, 191, 192},
        {640, 360, 480, 480, 270},
        {1, 1, 192, 1, 1},         {0, 10, 192, 1, 1},        {10, 10, 0, 1, 1},
        {INT32_MAX, INT32_MAX, 192, 192, 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.side));
        EXPECT_EQ(thumbnails::FittingSize(c.width, c.height, c.side), std::make_pair(c.wantWidth, c.wantHeight));
    }
}

// The composites' layers are of other colours than their composites: a layer would not pass.
TEST(Thumbnails, PostersAndCompositesAsTheirIndependentDecodesShowThem) {
    using Decode = std::optional<Picture> (*)(const uint8_t*, size_t, int);
    // Each fixture is paired with the decoder for its kind; both decoders fit the one
    // function-pointer type.
    const std::pair<const char*, Decode> cases[] = {
        {"Movies/clip.mp4", thumbnails::MoviePoster},          {"Movies/clip.mov", thumbnails::MoviePoster},
        {"Movies/clip.m4v", thumbnails::MoviePoster},          {"Movies/clip.avi", thumbnails::MoviePoster},
        {"Movies/big.mov", thumbnails::MoviePoster},           {"Design/layers.psd", thumbnails::PhotoshopComposite},
        {"Design/cmyk.psd", thumbnails::PhotoshopComposite},
    };
    for (const auto& [path, decode] : cases) {
        SCOPED_TRACE(path);
        const std::string bytes = MediaFixture::Get().Bytes(path);
        const std::optional<Picture> picture = decode(Data(bytes), bytes.size(), kSide);
        ASSERT_TRUE(picture.has_value());
        ExpectSound(picture, kSide);
        // The reference is looked up by the file name without its folder, e.g. clip.mp4 for
        // Movies/clip.mp4.
        ExpectLikeReference(*picture, std::string(path).substr(std::string(path).find('/') + 1));
    }
}

TEST(MoviePoster, TurnedAsShownAndNeverEnlarged) {
    // The phone's movie is stored on its side and shown turned.
    const std::string phone = MediaFixture::Get().Bytes("Movies/clip.mov");
    // The phone clip is expected back with three quarter turns, which Upright applies clockwise.
    EXPECT_EQ(thumbnails::MoviePoster(Data(phone), phone.size(), kSide)->quarterTurns, 3);
    // Asked larger, a movie is never enlarged past its own size.
    const std::string clip = MediaFixture::Get().Bytes("Movies/clip.mp4");
    // Asked for 480, the 320 x 240 clip stays 320 x 240, the same never-enlarging rule FittingSize
    // follows.
    const std::optional<Picture> whole = thumbnails::MoviePoster(Data(clip), clip.size(), 480);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->width, 320);
    EXPECT_EQ(whole->height, 240);
}

TEST(MoviePoster, ACopyCutAfterItsFirstFrameStillGivesIt) {
    const MediaFixture& media = MediaFixture::Get();
    // The previews' cut: the first 2 MiB of a movie whose index comes first.
    const std::string big = media.Bytes("Movies/big.mov").substr(0, 2097152);
    std::optional<Picture> poster = thumbnails::MoviePoster(Data(big), big.size(), kSide);
    ASSERT_TRUE(poster.has_value());
    ExpectLikeReference(*poster, "big-cut.mov");
    // An AVI cut before its index at the end: the frames are read in order.
    const std::string avi = media.Bytes("Movies/clip.avi");
    // The length passed stops where the index begins, so the decoder sees frames but no index.
    const size_t index = avi.rfind("idx1");
    ASSERT_NE(index, std::string::npos);
    poster = thumbnails::MoviePoster(Data(avi), index, kSide);
    ASSERT_TRUE(poster.has_value());
    ExpectLikeReference(*poster, "clip.avi");

    // No frame to give: the first frame itself cut short, an index that comes after the cut.
    const std::string bigWhole = media.Bytes("Movies/big.mov");
    // This cut ends 76800 bytes past the four-byte mdat tag, which the case's name takes to fall
    // inside the first frame.
    const size_t data = bigWhole.find("mdat");
    ASSERT_NE(data, std::string::npos);
    const std::string tail = media.Bytes("Movies/tail.mov");
    // Each of these must give nothing rather than a partial or garbled poster.
    for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"first frame cut", bigWhole.substr(0, data + 4 + 320 * 240)},
             {"index after the cut", tail.substr(0, 2097152)},
             {"mp4 without its index", media.Bytes("Movies/clip.mp4").substr(0, 1500)}}) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(thumbnails::MoviePoster(Data(bytes), bytes.size(), kSide).has_value());
    }
}

TEST(MoviePoster, AFileIsReadWhereTheDemuxerAsksThroughItsHoles) {
    // tail.mov's first 2 MiB and its index at its own place, the rest a hole: as the previews copy it.
    const std::string tail = MediaFixture::Get().Bytes("Movies/tail.mov");
    // A box's four-byte size sits before its tag, so index - 4 marks where the moov box begins.
    const size_t index = tail.rfind("moov");
    ASSERT_NE(index, std::string::npos);
    // The box must start past the first 2 MiB, or there would be no hole between the two writes.
    ASSERT_GT(index - 4, size_t(2097152));
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "XXXXXX-tail.mov").string();
    {
        // O_EXCL makes the open fail rather than reuse an existing file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // Only two ranges are written, each at its own offset; the gap between them is never
        // written and reads back as zeros.
        ASSERT_EQ(::pwrite(fd, tail.data(), 2097152, 0), 2097152);
        const size_t length = tail.size() - (index - 4);
        ASSERT_EQ(::pwrite(fd, tail.data() + index - 4, length, off_t(index - 4)), ssize_t(length));
        ::close(fd);
    }
    // Read by path through the hole, the poster must match the same cut reference as the 2 MiB
    // copy.
    const std::optional<Picture> poster = thumbnails::MoviePosterOfFile(path, kSide);
    ASSERT_TRUE(poster.has_value());
    ExpectLikeReference(*poster, "big-cut.mov");
    // Not a file to read: nothing, and no wait on a pipe.
    const std::string pipe = (dir.path() / "pipe.mov").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(thumbnails::MoviePosterOfFile(pipe, kSide));
    // A directory and a missing path give nothing as well.
    EXPECT_FALSE(thumbnails::MoviePosterOfFile(dir.path().string(), kSide));
    EXPECT_FALSE(thumbnails::MoviePosterOfFile((dir.path() / "missing.mov").string(), kSide));
}

TEST(CameraRawPreview, TheLargestEmbeddedPreviewElseAHalfSizeDecode) {
    const MediaFixture& media = MediaFixture::Get();
    // The 320 x 240 JPEG preview, not the 64 x 48 thumbnail of IFD 0 nor the raw data.
    const std::string first = media.Bytes("Raw/IMG_0101.DNG");
    // A DNG with a preview comes back as encoded bytes; one without comes back as pixels in
    // preview->pixels.
    std::optional<thumbnails::RawPreview> preview = thumbnails::CameraRawPreview(Data(first), first.size());
    ASSERT_TRUE(preview.has_value());
    ASSERT_GT(preview->encoded.size(), 4u);
    // 0xff 0xd8 is the JPEG start-of-image marker.
    EXPECT_EQ(preview->encoded[0], 0xff);
    EXPECT_EQ(preview->encoded[1], 0xd8);
    // The camera's JPEG as stored, from its tables on (LibRaw may put an Exif block of its own before them).
    const std::string jpeg(preview->encoded.begin(), preview->encoded.end());
    // From the first define-quantisation-table marker on, the preview must be a byte-for-byte
    // substring of the file, so anything prefixed before the tables is ignored.
    const size_t tables = jpeg.find("\xff\xdb");
    ASSERT_NE(tables, std::string::npos);
    EXPECT_NE(first.find(jpeg.substr(tables)), std::string::npos);
    EXPECT_EQ(preview->quarterTurns, 0);
    // Orientation 6: shown a quarter turn clockwise.
    const std::string turned = media.Bytes("Raw/IMG_0102.DNG");
    preview = thumbnails::CameraRawPreview(Data(turned), turned.size());
    ASSERT_TRUE(preview.has_value());
    EXPECT_FALSE(preview->encoded.empty());
    // One quarter turn, which Upright would apply clockwise.
    EXPECT_EQ(preview->quarterTurns, 1);
    // No preview: the raw data at half size, as dcraw -h shows it.
    const std::string bare = media.Bytes("Raw/IMG_0103.DNG");
    preview = thumbnails::CameraRawPreview(Data(bare), bare.size());
    ASSERT_TRUE(preview.has_value());
    EXPECT_TRUE(preview->encoded.empty());
    // CameraRawPreview takes no side, so this half-size decode is bounded here by 256 instead of
    // kSide.
    ExpectSound(preview->pixels, 256);
    ExpectLikeReference(preview->pixels, "IMG_0103.DNG");
    // A raw cut after its header: nothing.
    const std::string cut = media.Bytes("Raw/IMG_0104.NEF");
    EXPECT_FALSE(thumbnails::CameraRawPreview(Data(cut), cut.size()).has_value());
}

// Each decoder gets files of the other two kinds and a null pointer with size 100, and must give
// nothing for all of them.
TEST(Thumbnails, EachDecoderRefusesWhatIsNotItsKind) {
    const MediaFixture& media = MediaFixture::Get();
    const std::string movie = media.Bytes("Movies/clip.mp4");
    const std::string raw = media.Bytes("Raw/IMG_0101.DNG");
    const std::string psd = media.Bytes("Design/layers.psd");
    EXPECT_FALSE(thumbnails::MoviePoster(Data(raw), raw.size(), kSide));
    EXPECT_FALSE(thumbnails::MoviePoster(Data(psd), psd.size(), kSide));
    EXPECT_FALSE(thumbnails::CameraRawPreview(Data(movie), movie.size()));
    EXPECT_FALSE(thumbnails::CameraRawPreview(Data(psd), psd.size()));
    EXPECT_FALSE(thumbnails::PhotoshopComposite(Data(movie), movie.size(), kSide));
    EXPECT_FALSE(thumbnails::PhotoshopComposite(Data(raw), raw.size(), kSide));
    EXPECT_FALSE(thumbnails::MoviePoster(nullptr, 100, kSide));
    EXPECT_FALSE(thumbnails::CameraRawPreview(nullptr, 100));
    EXPECT_FALSE(thumbnails::PhotoshopComposite(nullptr, 100, kSide));
}

// One damaged file: a fixture file changed by patch.
struct Damage {
    const char* name;
    const char* file;
    // Edits a fresh copy of the fixture in place; a patch whose marker is missing leaves the copy
    // unchanged.
    std::function<void(std::string&)> patch;
};

// Writes value big-endian (width bytes) at the offset of marker plus delta, when the marker is there.
std::function<void(std::string&)> PutBe(const std::string& marker, size_t delta, uint64_t value, int width) {
    // A delta of size_t(-4) wraps, so the bytes written are the four before the marker. Example:
    // value 0x0000b505 with width 4 writes 00 00 b5 05. An empty marker is found at 0, making
    // delta an absolute offset.
    return [=](std::string& bytes) {
        const size_t at = bytes.find(marker);
        // Nothing is written when the marker is absent or the span would run past the end.
        if (at == std::string::npos || at + delta + width > bytes.size()) return;
        for (int i = 0; i < width; ++i) bytes[at + delta + i] = char((value >> (8 * (width - 1 - i))) & 0xff);
    };
}
// Least significant byte first: 0xffff with width 4 writes ff ff 00 00.
std::function<void(std::string&)> PutLe(const std::string& marker, size_t delta, uint64_t value, int width) {
    return [=](std::string& bytes) {
        const size_t at = bytes.find(marker);
        if (at == std::string::npos || at + delta + width > bytes.size()) return;
        for (int i = 0; i < width; ++i) bytes[at + delta + i] = char((value >> (8 * i)) & 0xff);
    };
}
std::function<void(std::string&)> Fill(size_t from, size_t length, char value) {
    return [=](std::string& bytes) {
        // Clipped to the string, so a run starting past the end changes nothing.
        for (size_t i = from; i < from + length && i < bytes.size(); ++i) bytes[i] = value;
    };
}

// Dispatches by kind as a caller would. A raw whose preview is encoded counts as no picture here,
// so ExpectSound only checks pixel results.
std::optional<Picture> AnyDecode(const std::string& bytes) {
    const uint8_t* data = Data(bytes);
    switch (thumbnails::KindOf(data, bytes.size())) {
        case Kind::Movie: return thumbnails::MoviePoster(data, bytes.size(), kSide);
        case Kind::Photoshop: return thumbnails::PhotoshopComposite(data, bytes.size(), kSide);
        case Kind::CameraRaw: {
            std::optional<thumbnails::RawPreview> preview = thumbnails::CameraRawPreview(data, bytes.size());
            if (!preview || !preview->encoded.empty()) return std::nullopt;
            return preview->pixels;
        }
        case Kind::Other: break;
    }
    return std::nullopt;
}

TEST(Thumbnails, DamagedFilesGiveNothingOrASoundPicture) {
    const Damage table[] = {
        // Movies: sizes of boxes and frames out of all proportion, tables pointing past the end.
        {"mp4 moov of 4 GiB", "Movies/clip.mp4", PutBe("moov", size_t(-4), 0xffffffff, 4)},
        {"mp4 moov of size 1 (a 64-bit size follows)", "Movies/clip.mp4", PutBe("moov", size_t(-4), 1, 4)},
        {"mp4 track 65535 x 65535", "Movies/clip.mp4", PutBe("avc1", 28, 0xffffffff, 4)},
        {"mp4 sample sizes of 2 GiB", "Movies/clip.mp4", PutBe("stsz", 12, 0x7fffffff, 4)},
        {"mp4 chunk offsets past the end", "Movies/clip.mp4", PutBe("stco", 12, 0x7ffffff0, 4)},
        {"mp4 no samples", "Movies/clip.mp4", PutBe("stsz", 12, 0, 8)},
        {"mp4 avcC cut to nothing", "Movies/clip.mp4", PutBe("avcC", size_t(-4), 8, 4)},
        {"mp4 picture data zeroed", "Movies/clip.mp4", PutBe("mdat", 4, 0, 8)},
        {"mov display matrix of 45 degrees", "Movies/clip.mov", PutBe("tkhd", 44, 0x0000b505, 4)},
        {"mov time scale 0", "Movies/clip.mov", PutBe("mdhd", 16, 0, 4)},
        {"m4v aspect 65535:1", "Movies/clip.m4v", PutBe("pasp", 4, 0xffff00000001ull, 8)},
        {"m4v aspect 0:0", "Movies/clip.m4v", PutBe("pasp", 4, 0, 8)},
        {"avi frame of 2 GiB", "Movies/clip.avi", PutLe("00dc", 4, 0x7fffffff, 4)},
        {"avi 65535 x 65535", "Movies/clip.avi", PutLe("strf", 12, 0xffff, 4)},
        {"avi no streams", "Movies/clip.avi", PutLe("avih", 32, 0, 4)},
        {"avi 10,000 streams", "Movies/clip.avi", PutLe("avih", 32, 10000, 4)},
        {"avi index past the end", "Movies/clip.avi", PutLe("idx1", 16, 0x7ffffff0, 4)},
        {"raw mov frame data noise", "Movies/big.mov", Fill(4096, 60000, '\x5a')},
        {"broken.mp4 as found", "Movies/broken.mp4", [](std::string&) {}},
        // Raws: the TIFF structure's counts and offsets.
        {"dng first IFD past the end", "Raw/IMG_0101.DNG", PutLe("II*", 4, 0x7ffffff0, 4)},
        {"dng first IFD at the header", "Raw/IMG_0101.DNG", PutLe("II*", 4, 0, 4)},
        {"dng raw width 2^31", "Raw/IMG_0103.DNG", PutLe(std::string("\x00\x01\x04\x00\x01\x00\x00\x00", 8), 8,
                                                           0x80000000u, 4)},
        {"dng raw 65535 x 65535", "Raw/IMG_0103.DNG",
         [](std::string& bytes) {
             // Both patches apply to the same copy, one after the other.
             PutLe(std::string("\x00\x01\x04\x00\x01\x00\x00\x00", 8), 8, 0xffff, 4)(bytes);
             PutLe(std::string("\x01\x01\x04\x00\x01\x00\x00\x00", 8), 8, 0xffff, 4)(bytes);
         }},
        {"dng strip past the end", "Raw/IMG_0103.DNG",
         PutLe(std::string("\x11\x01\x04\x00\x01\x00\x00\x00", 8), 8, 0x7ffffff0, 4)},
        {"dng preview strip of 2 GiB", "Raw/IMG_0101.DNG",
         PutLe(std::string("\x17\x01\x04\x00\x01\x00\x00\x00", 8), 8, 0x7fffffff, 4)},
        {"dng 16-bit samples said to be 64", "Raw/IMG_0103.DNG",
         PutLe(std::string("\x02\x01\x03\x00\x01\x00\x00\x00", 8), 8, 64, 2)},
        {"dng colour pattern of 0 x 0", "Raw/IMG_0103.DNG", PutLe(std::string("\x8d\x82\x03\x00", 4), 8, 0, 4)},
        {"dng preview JPEG noise", "Raw/IMG_0101.DNG", [](std::string& bytes) {
             // The first JPEG start-of-image marker found; the 400 bytes after its two marker
             // bytes are overwritten with 0x11, and a file without one is left as it is.
             const size_t jpeg = bytes.find("\xff\xd8\xff");
             if (jpeg != std::string::npos) Fill(jpeg + 2, 400, '\x11')(bytes);
         }},
        // Photoshop files: header sizes, modes and depths.
        {"psd 300000 x 300000", "Design/layers.psd", PutBe("8BPS", 14, 0x000493e0000493e0ull, 8)},
        {"psd 0 x 0", "Design/layers.psd", PutBe("8BPS", 14, 0, 8)},
        {"psd 56 channels", "Design/layers.psd", PutBe("8BPS", 12, 56, 2)},
        {"psd depth 3", "Design/layers.psd", PutBe("8BPS", 22, 3, 2)},
        {"psd mode 99", "Design/layers.psd", PutBe("8BPS", 24, 99, 2)},
        {"psd colour data of 2 GiB", "Design/layers.psd", PutBe("8BPS", 26, 0x7fffffff, 4)},
        {"psd layer section of 2 GiB", "Design/cmyk.psd", [](std::string& bytes) {
             // After the 26-byte header, the colour data and the resources come the layer section's length.
             if (bytes.size() < 34) return;
             // Reads four bytes at the given offset as a big-endian 32-bit value; the checks below
             // keep offset + 4 within the string.
             const auto be32 = [&](size_t at) {
                 return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
                        (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
             };
             // Skips the colour data, whose length field sits at 26. Example: a colour length of
             // 768 gives at = 798, the resources' length; with 1000 resource bytes the next line
             // moves to 1802, where the layer section's length is overwritten.
             size_t at = 26 + 4 + be32(26);
             if (at + 4 > bytes.size()) return;
             at += 4 + be32(at);
             if (at + 4 <= bytes.size()) PutBe("", at, 0x7fffffff, 4)(bytes);
         }},
        {"psd image data noise", "Design/layers.psd", Fill(2000, 3000, '\x81')},
    };
    const MediaFixture& media = MediaFixture::Get();
    for (const Damage& damage : table) {
        SCOPED_TRACE(damage.name);
        std::string bytes = media.Bytes(damage.file);
        damage.patch(bytes);
        // Passing means no crash and, if a picture came back, a sound one.
        ExpectSound(AnyDecode(bytes), kSide);
    }
    // Every file cut at many places, and with runs of its header bytes overwritten.
    for (const char* file : {"Movies/clip.mp4", "Movies/clip.mov", "Movies/clip.m4v", "Movies/clip.avi",
                             "Raw/IMG_0101.DNG", "Raw/IMG_0103.DNG", "Design/layers.psd", "Design/cmyk.psd"}) {
        SCOPED_TRACE(file);
        const std::string whole = media.Bytes(file);
        // Small fixed cuts end inside the headers, the fractions inside the data, and whole.size()
        // - 1 drops only the last byte.
        for (size_t cut : {size_t(12), size_t(16), size_t(64), size_t(100), size_t(512), whole.size() / 4,
                           whole.size() / 2, whole.size() * 3 / 4, whole.size() - 1}) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            ExpectSound(AnyDecode(whole.substr(0, std::min(cut, whole.size()))), kSide);
        }
        // Starts at 12 and steps by 61 within the first 1024 bytes: for a file of at least 1024
        // bytes that is 17 places (12 to 988), each overwritten with four zero bytes and then four
        // 0xff bytes, 34 decodes.
        for (size_t at = 12; at < std::min<size_t>(whole.size(), 1024); at += 61) {
            for (char value : {'\0', '\xff'}) {
                SCOPED_TRACE("run at " + std::to_string(at));
                std::string bytes = whole;
                Fill(at, 4, value)(bytes);
                ExpectSound(AnyDecode(bytes), kSide);
            }
        }
    }
}

TEST(Thumbnails, FilesAreReadWholeOnlyWhenPlainAndWithinTheLimit) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "movie.mp4").string();
    const std::string bytes = MediaFixture::Get().Bytes("Movies/clip.mp4");
    testsupport::WriteFile(path, bytes);
    // A limit equal to the file's size still reads it while one byte less refuses it, so the limit
    // is inclusive.
    const std::optional<std::vector<uint8_t>> read = thumbnails::ReadFileBytes(path, bytes.size());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::string(read->begin(), read->end()), bytes);
    EXPECT_FALSE(thumbnails::ReadFileBytes(path, bytes.size() - 1)) << "over the limit";
    const std::vector<uint8_t> head = thumbnails::ReadFileHead(path, 16);
    EXPECT_EQ(std::string(head.begin(), head.end()), bytes.substr(0, 16));
    // ReadFileHead gives at most the count asked and the whole file when it is shorter, not an
    // error.
    EXPECT_EQ(thumbnails::ReadFileHead(path, bytes.size() + 100).size(), bytes.size());

    const std::string link = (dir.path() / "link.mp4").string();
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    // The link points at the readable file, yet both readers give nothing.
    EXPECT_FALSE(thumbnails::ReadFileBytes(link, 1 << 20)) << "a link is not followed";
    EXPECT_TRUE(thumbnails::ReadFileHead(link, 16).empty());
    const std::string pipe = (dir.path() / "pipe.mp4").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(thumbnails::ReadFileBytes(pipe, 1 << 20)) << "a named pipe is not waited for";
    EXPECT_TRUE(thumbnails::ReadFileHead(pipe, 16).empty());
    EXPECT_FALSE(thumbnails::ReadFileBytes(dir.path().string(), 1 << 20));
    const std::string empty = (dir.path() / "empty.mp4").string();
    testsupport::WriteFile(empty, "");
    // An empty regular file gives nothing even well within the limit.
    EXPECT_FALSE(thumbnails::ReadFileBytes(empty, 1 << 20));
    EXPECT_FALSE(thumbnails::ReadFileBytes((dir.path() / "missing").string(), 1 << 20));
}

}  // namespace
