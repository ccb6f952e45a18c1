// Files found inside files found whole: the frames of a motion-JPEG movie and a photo stored in a tar
// begin at sector starts as photos do. While the movie or archive is open they are held back; once its
// structure confirms its end they are parts of it and not listed; a movie or archive found only in part
// hides nothing. Fixtures by ffmpeg and tar (tests/fixtures/raw/make-contained.sh).
#include <gtest/gtest.h>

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
std::map<i64, std::string> Listed(const std::vector<Bytes>& pieces) {
    Bytes image(1024, 0);
    for (const Bytes& piece : pieces) {
        image.insert(image.end(), piece.begin(), piece.end());
        image.resize((image.size() + 511) / 512 * 512, 0);
    }
    image.resize(image.size() + (1 << 20), 0);
    MemoryDevice device(image);
    RecordingTreeBuilder builder;
    std::map<i64, std::string> listed;
    if (!rawtest::SearchInBlocks(device, builder)) return listed;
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
