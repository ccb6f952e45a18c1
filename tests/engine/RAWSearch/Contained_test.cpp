// Files found inside files found whole: the frames of a motion-JPEG movie and a photo stored in a tar
// begin at sector starts as photos do. While the movie or archive is open they are held back; once its
// structure confirms its end they are parts of it and not listed; a movie or archive found only in part
// hides nothing. The same for a photo stored in a zip or an EPUB book, the image stream of a PDF, a
// frame of a motion-JPEG AVI and the JPEG preview of a DNG. Fixtures by ffmpeg, tar, zip, ghostscript
// and the DNG writer of the media fixtures (tests/fixtures/raw/make-contained.sh, offsets in inner.txt);
// and a frame of a QuickTime and an MP4 movie whose index comes first, of a Matroska file, a cover
// attached to one, and a photo stored in a RAR archive (make-contained-media.sh, offsets in media.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "RawTestSupport.h"
#include "RecordingTreeBuilder.h"
#include "engine/RAWSearch/Tree/RAWFileNode.h"
#include "support/Fixtures.h"

using rawtest::MemoryDevice;
using rawtest::RecordingTreeBuilder;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr i64 kFrameSector = 36352 / 512;  // the movie's frame that starts a sector (frames.txt)
constexpr size_t kPhotoBytes = 1644;

Bytes Fixture(const char* name) {
    return testsupport::ReadFileBytes(testsupport::UnpackXzShared(testsupport::FixturePath(name)));
}

// The extension and size of every file listed, by start sector, for the pieces placed one after the
// other from sector 2 (each from a sector start), then 1 MiB of zeros.
std::map<i64, std::string> Listed(const std::vector<Bytes>& pieces, i64 blockSectors = 8192) {
    Bytes image(1024, 0);
    for (const Bytes& piece : pieces) {
        image.insert(image.end(), piece.begin(), piece.end());
        image.resize((image.size() + 511) / 512 * 512, 0);
    }
    image.resize(image.size() + (1 << 20), 0);
    MemoryDevice device(image);
    RecordingTreeBuilder builder;
    std::map<i64, std::string> listed;
    if (!rawtest::SearchInBlocks(device, builder, nullptr, blockSectors)) return listed;
    for (const auto& f : builder.Files()) {
        const std::string ext = f.name.substr(f.name.rfind('.') + 1);
        listed[static_cast<CRAWFileNode*>(f.node)->GetDataRunList()->GetFirst()->start] =
            ext + " " + std::to_string(f.size);
    }
    return listed;
}

Bytes Head(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

Bytes Noise(size_t n) {
    Bytes b(n);
    unsigned seed = 77;
    for (auto& c : b) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<unsigned char>((seed >> 16) | 0x80);
    }
    return b;
}

}  // namespace

TEST(Contained, AFileInsideAFileFoundWholeIsNotListed) {
    const Bytes movie = Fixture("raw/contained/mjpeg.mov.xz");
    const Bytes tar = Fixture("raw/contained/photo.tar.xz");
    ASSERT_EQ(movie.size(), 50336u);
    const Bytes photo(tar.begin() + 512, tar.begin() + 512 + static_cast<long>(kPhotoBytes));
    ASSERT_EQ(photo[0], 0xFF);
    const i64 afterMovie = 2 + static_cast<i64>((movie.size() + 511) / 512);
    const i64 afterTar = 2 + static_cast<i64>(tar.size() / 512);
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        std::map<i64, std::string> expected;
    };
    const Case cases[] = {
        {"a motion-JPEG movie found whole: its frame is not listed", {movie}, {{2, "MOV 50336"}}},
        {"a photo right after the movie is listed", {movie, photo},
         {{2, "MOV 50336"}, {afterMovie, "JPG 1644"}}},
        {"the movie cut after the frame (its index lost): the frame is listed",
         {Head(movie, 36352 + kPhotoBytes)}, {{2 + kFrameSector, "JPG 1644"}}},
        {"a tar closed by its zero records: the photo stored in it is not listed", {tar},
         {{2, "TAR " + std::to_string(tar.size())}}},
        {"a photo right after the tar is listed", {tar, photo},
         {{2, "TAR " + std::to_string(tar.size())}, {afterTar, "JPG 1644"}}},
        {"the tar cut after the photo, other data after: the photo is listed",
         {Head(tar, 512 + 2048), Noise(4096)}, {{3, "JPG 1644"}}},
    };
    for (const Case& c : cases) {
        std::map<i64, std::string> listed = Listed(c.pieces);
        // A movie or archive found in part may be listed too (at its start); only what it hid matters.
        if (c.expected.count(2) == 0) listed.erase(2);
        EXPECT_EQ(listed, c.expected) << c.name;
    }
}

namespace {

// The container cut just after its inner JPEG (zeros to the sector's end), other data after: its end
// is lost.
Bytes CutAfterJpeg(const Bytes& whole, size_t jpegEnd) {
    Bytes cut = Head(whole, jpegEnd);
    cut.resize((cut.size() + 511) / 512 * 512, 0);
    const Bytes noise = Noise(8192);
    cut.insert(cut.end(), noise.begin(), noise.end());
    return cut;
}

// The RAR cut just after its photo (its last member's data, no end block) and that member's CRC-32 in its
// header changed: nothing confirms the member's length.
Bytes CutAfterJpegCrcChanged(const Bytes& whole, size_t jpegEnd) {
    Bytes cut = CutAfterJpeg(whole, jpegEnd);
    // The photo's data starts at 1024 (media.txt), its member header (32 bytes and the name "photo.jpg")
    // just before; the CRC-32 is at 16 in that header.
    const size_t header = 1024 - (32 + 9);
    cut.at(header + 16) ^= 0x01;
    return cut;
}

// The DNG's preview is its last data: its directory made to point one sector further instead.
Bytes PreviewMoved(const Bytes& whole, size_t jpegEnd) {
    Bytes moved = whole;
    const unsigned char at[4] = {0x00, 0x18, 0x00, 0x00};  // 6144, little-endian
    for (size_t k = 0; k + 4 <= 1024; ++k) {
        if (std::equal(at, at + 4, moved.begin() + static_cast<long>(k))) moved[k + 1] = 0x1A;  // 6656
    }
    return moved;
}

// A container from make-contained.sh and the JPEG inside it that starts a sector (inner.txt).
struct Container {
    const char* file;
    size_t bytes;
    size_t jpegAt;
    const char* listedAs;     // the extension it is listed with
    bool exactSize;           // its end is read from its structure (a TIFF's is guessed from what follows)
    std::vector<i64> blocks;  // blocks (in sectors) of the searches in which it is found whole
    Bytes (*broken)(const Bytes& whole, size_t jpegEnd);  // what its structure no longer confirms
};

const Container kContainers[] = {
    {"raw/contained/stored.zip.xz", 2287, 512, "ZIP", true, {8192, 1}, CutAfterJpeg},
    {"raw/contained/photo.epub.xz", 2936, 1024, "EPUB", true, {8192, 1}, CutAfterJpeg},
    {"raw/contained/photo.pdf.xz", 4416, 1024, "PDF", true, {8192, 1}, CutAfterJpeg},
    // Blocks of one sector: the movie is sized from the device before its frame is read.
    {"raw/contained/mjpeg.avi.xz", 19342, 15872, "AVI", true, {8192, 1}, CutAfterJpeg},
    // In blocks of one sector its directories run past the bytes held: the walk gives up.
    {"raw/contained/preview.dng.xz", 7788, 6144, "DNG", false, {8192}, PreviewMoved},
    // The index first (make-contained-media.sh, offsets in media.txt): its sample tables confirm the
    // media data once the whole index is held (not in blocks of one sector, where the frame is listed).
    {"raw/contained/faststart.mov.xz", 20797, 9216, "MOV", true, {8192, 4}, CutAfterJpeg},
    {"raw/contained/faststart.mp4.xz", 20838, 2560, "MP4", true, {8192, 4}, CutAfterJpeg},
    {"raw/contained/clusters.mkv.xz", 20811, 12288, "MKV", true, {8192, 1}, CutAfterJpeg},
    // A cover picture attached (mkvmerge), Cues and long Tags after the clusters.
    {"raw/contained/cover.mkv.xz", 16190, 5632, "MKV", true, {8192, 1}, CutAfterJpeg},
    // A RAR whose last member is stored is whole without its end block when its data matches its CRC.
    {"raw/contained/stored.rar.xz", 2702, 1024, "RAR", true, {8192, 1}, CutAfterJpegCrcChanged},
};

// The length of the JPEG at `at`: up to and with its end marker.
size_t JpegLength(const Bytes& bytes, size_t at) {
    for (size_t k = at + 2; k + 1 < bytes.size(); ++k) {
        if (bytes[k] == 0xFF && bytes[k + 1] == 0xD9) return k + 2 - at;
    }
    return 0;
}

// The listing without the size of the file at sector 2 where its size is a guess.
std::map<i64, std::string> ListedAt2(std::map<i64, std::string> listed, const Container& c) {
    if (!c.exactSize && listed.count(2) != 0) listed[2] = listed[2].substr(0, listed[2].find(' '));
    return listed;
}

}  // namespace

TEST(Contained, EveryContainerFoundWholeHidesItsJpegAndOneFoundInPartDoesNot) {
    for (const Container& c : kContainers) {
        SCOPED_TRACE(c.file);
        const Bytes whole = Fixture(c.file);
        ASSERT_EQ(whole.size(), c.bytes);
        ASSERT_EQ(whole[c.jpegAt], 0xFF);
        const size_t jpegBytes = JpegLength(whole, c.jpegAt);
        ASSERT_GT(jpegBytes, 0u);
        const i64 jpegSector = 2 + static_cast<i64>(c.jpegAt / 512);
        const std::string jpeg = "JPG " + std::to_string(jpegBytes);
        const Bytes photo(whole.begin() + static_cast<long>(c.jpegAt),
                          whole.begin() + static_cast<long>(c.jpegAt + jpegBytes));
        const std::string container =
            c.exactSize ? std::string(c.listedAs) + " " + std::to_string(c.bytes) : std::string(c.listedAs);
        const i64 after = 2 + static_cast<i64>((c.bytes + 511) / 512);
        for (const i64 block : c.blocks) {
            EXPECT_EQ(ListedAt2(Listed({whole}, block), c), (std::map<i64, std::string>{{2, container}}))
                << "whole, block " << block;
        }
        // The photo right after it is a file of its own.
        EXPECT_EQ(ListedAt2(Listed({whole, Bytes(4096, 0), photo}), c),
                  (std::map<i64, std::string>{{2, container}, {after + 8, jpeg}}))
            << "a photo after it";
        // Its structure no longer confirms the JPEG: the JPEG is listed (the container, found in part, may
        // be listed too).
        for (const i64 block : c.blocks) {
            std::map<i64, std::string> listed = Listed({c.broken(whole, c.jpegAt + jpegBytes)}, block);
            listed.erase(2);
            EXPECT_EQ(listed, (std::map<i64, std::string>{{jpegSector, jpeg}})) << "broken, block " << block;
        }
    }
}

// A movie cut in its media data after a photo: the photo inside it is listed (the movie is found only in
// part) at its own length, however many frames follow it up to the cut (and whatever comes after the cut).
TEST(Contained, APhotoInsideACutMovieEndsAtItsEndMarker) {
    for (const Container& c : kContainers) {
        const std::string file = c.file;
        if (file.find(".mov") == std::string::npos && file.find(".mp4") == std::string::npos &&
            file.find(".avi") == std::string::npos && file.find(".mkv") == std::string::npos) {
            continue;
        }
        SCOPED_TRACE(file);
        const Bytes whole = Fixture(c.file);
        const size_t photo = JpegLength(whole, c.jpegAt);
        for (const size_t cut : {whole.size() * 3 / 4, whole.size() * 9 / 10}) {
            if (file.find("mjpeg") == std::string::npos && cut < c.jpegAt + photo) continue;
            for (const bool noise : {false, true}) {
                std::vector<Bytes> pieces = {Head(whole, cut)};
                if (noise) pieces.push_back(Noise(64 * 1024));
                const std::map<i64, std::string> listed = Listed(pieces);
                if (cut >= c.jpegAt + photo) {
                    EXPECT_EQ(listed.count(2 + static_cast<i64>(c.jpegAt / 512)), 1u) << "the photo, cut " << cut;
                }
                for (const auto& [at, what] : listed) {
                    if (what.rfind("JPG ", 0) != 0) continue;
                    const size_t offset = static_cast<size_t>(at - 2) * 512;
                    ASSERT_LT(offset, cut);
                    const size_t length = JpegLength(whole, offset);
                    // A frame the cut left whole is listed at its length; one it cut keeps what it holds.
                    if (offset + length <= cut) {
                        EXPECT_EQ(what, "JPG " + std::to_string(length)) << "at " << offset << ", cut " << cut;
                    }
                }
            }
        }
    }
}

// A Matroska file cut inside its last top-level element (Cues, Tags), whose size alone still leads to the
// Segment's end: it is found only in part, so the photo it holds (a frame in a cluster, an attached
// cover) is listed, and so is a file that begins after the cut within the length the file stated.
TEST(Contained, AMatroskaFileCutInItsLastElementHidesNothing) {
    struct Movie {
        const char* file;
        size_t bytes;
        size_t jpegAt;
        std::vector<size_t> cuts;  // inside its last element (on and off sector bounds)
    };
    const Movie movies[] = {
        {"raw/contained/clusters.mkv.xz", 20811, 12288, {20600, 20700, 20800}},
        {"raw/contained/cover.mkv.xz", 16190, 5632, {13920, 14336, 14500, 15000, 15872, 16100}},
    };
    for (const Movie& m : movies) {
        SCOPED_TRACE(m.file);
        const Bytes whole = Fixture(m.file);
        ASSERT_EQ(whole.size(), m.bytes);
        const size_t jpegBytes = JpegLength(whole, m.jpegAt);
        ASSERT_GT(jpegBytes, 0u);
        const Bytes photo(whole.begin() + static_cast<long>(m.jpegAt),
                          whole.begin() + static_cast<long>(m.jpegAt + jpegBytes));
        const i64 photoSector = 2 + static_cast<i64>(m.jpegAt / 512);
        const std::string jpeg = "JPG " + std::to_string(jpegBytes);
        EXPECT_EQ(Listed({whole, photo}),
                  (std::map<i64, std::string>{{2, "MKV " + std::to_string(m.bytes)},
                                              {2 + static_cast<i64>((m.bytes + 511) / 512), jpeg}}))
            << "whole, a photo after it";
        for (const size_t cut : m.cuts) {
            const i64 after = 2 + static_cast<i64>((cut + 511) / 512);
            const struct {
                const char* what;
                std::vector<Bytes> pieces;
                std::map<i64, std::string> expected;
            } cases[] = {
                {"zeros after", {Head(whole, cut)}, {{photoSector, jpeg}}},
                {"other data after", {Head(whole, cut), Noise(8192)}, {{photoSector, jpeg}}},
                {"a photo after", {Head(whole, cut), photo}, {{photoSector, jpeg}, {after, jpeg}}},
            };
            for (const auto& c : cases) {
                std::map<i64, std::string> listed = Listed(c.pieces);
                listed.erase(2);  // the movie, found in part, may be listed at its start
                EXPECT_EQ(listed, c.expected) << "cut at " << cut << ", " << c.what;
            }
        }
    }
}

// A RAR archive written without its end block (or whose end block was wiped): when its last member is
// stored and its data matches its CRC-32, the archive is whole and the photo stored in it is a part of
// it, listed once; a last member whose data no longer matches leaves the archive found only in part, and
// the photo is listed on its own.
TEST(Contained, ARarWithoutItsEndBlockListsItsPhotoOnce) {
    const Bytes whole = Fixture("raw/contained/stored.rar.xz");
    ASSERT_EQ(whole.size(), 2702u);
    const size_t jpegAt = 1024;
    const size_t jpegBytes = JpegLength(whole, jpegAt);
    ASSERT_EQ(jpegBytes, 1671u);
    ASSERT_EQ(jpegAt + jpegBytes + 7, whole.size());  // the photo is its last member, then the end block
    const Bytes photo(whole.begin() + static_cast<long>(jpegAt),
                      whole.begin() + static_cast<long>(jpegAt + jpegBytes));
    const std::string jpeg = "JPG " + std::to_string(jpegBytes);
    const Bytes noEnd = Head(whole, whole.size() - 7);
    Bytes wiped = whole;
    std::fill(wiped.end() - 7, wiped.end(), 0);
    Bytes damaged = noEnd;
    damaged[jpegAt + 700] ^= 0x40;
    const std::string rar = "RAR " + std::to_string(noEnd.size());
    const i64 after = 2 + static_cast<i64>((whole.size() + 511) / 512);
    const struct {
        const char* what;
        std::vector<Bytes> pieces;
        std::map<i64, std::string> expected;
        bool inPart;  // the archive is found only in part: its listing is not checked
    } cases[] = {
        {"whole", {whole}, {{2, "RAR 2702"}}, false},
        {"no end block, zeros after", {noEnd}, {{2, rar}}, false},
        {"no end block, other data after", {noEnd, Noise(8192)}, {{2, rar}}, false},
        {"no end block, a photo after", {noEnd, photo}, {{2, rar}, {after, jpeg}}, false},
        {"end block wiped", {wiped}, {{2, rar}}, false},
        {"end block wiped, a photo after", {wiped, photo}, {{2, rar}, {after, jpeg}}, false},
        {"no end block, a byte of the photo changed", {damaged}, {{4, "JPG " + std::to_string(jpegBytes)}}, true},
        // The photo cut: listed at what it holds (its end marker lost, its length is a guess).
        {"no end block, cut one byte short", {Head(noEnd, noEnd.size() - 1)}, {{4, "JPG"}}, true},
    };
    for (const auto& c : cases) {
        for (const i64 block : {i64{8192}, i64{1}}) {
            std::map<i64, std::string> listed = Listed(c.pieces, block);
            if (c.inPart) {
                listed.erase(2);
                for (auto& [at, what] : listed) {
                    if (c.expected.count(at) != 0 && c.expected.at(at) == "JPG") what = what.substr(0, 3);
                }
            }
            EXPECT_EQ(listed, c.expected) << c.what << ", block " << block;
        }
    }
}
