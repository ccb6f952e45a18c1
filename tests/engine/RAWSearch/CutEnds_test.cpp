// Files that lost their end, files inside a whole movie, and false giants: real files made at test time
// (tests/fixtures/raw/make-cut.sh: ImageMagick, Ghostscript, FFmpeg), cut and planted at sector starts
// with zeros or random bytes after them. A cut file comes back with every byte it has and at most what
// its structure confirms beyond them; a whole movie hides the photos of its frames; a sector of random
// bytes that begins like a movie lists nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "RawTestSupport.h"
#include "RecordingTreeBuilder.h"
#include "engine/RAWSearch/Analysers/FilePDFAnalyser.h"
#include "engine/RAWSearch/Tree/RAWFileNode.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using rawtest::MemoryDevice;
namespace cut_ends {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr i64 kMiB = 1024 * 1024;

using Found = rawtest::FoundFile;

struct Files {
    std::map<std::string, Bytes> made;  // by file name
    std::string error;
};

const Files& Made() {
    static Files files = [] {
        Files f;
        testsupport::TempDir dir;
        const std::string script = testsupport::FixturePath("raw/make-cut.sh").string();
        std::string out;
        if (testsupport::RunCommand("'" + script + "' '" + dir.str() + "' 2>&1", &out) != 0) {
            f.error = "make-cut.sh failed: " + out;
            return f;
        }
        for (const char* name : {"photo.jpg", "picture.png", "document.pdf", "movie.swf", "movie-aligned.swf"}) {
            f.made[name] = testsupport::ReadFileBytes(dir.path() / name);
        }
        return f;
    }();
    return files;
}

// Lays out an image: pieces at sector starts, what the search found by start sector.
class Image {
public:
    // Places bytes at the next sector start; returns that sector.
    i64 Put(const Bytes& bytes) {
        const i64 at = static_cast<i64>(m_bytes.size() / 512);
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        m_bytes.resize((m_bytes.size() + 511) / 512 * 512, 0);
        return at;
    }
    // Random bytes right after the last byte put (no padding), none of the sectors beginning like a file.
    void Random(size_t n) {
        const size_t from = (m_bytes.size() + 511) / 512 * 512;
        for (size_t i = 0; i < n; ++i) m_bytes.push_back(static_cast<unsigned char>(i == 0 ? 0x11 : m_rng() % 255 + 1));
        m_bytes.resize((m_bytes.size() + 511) / 512 * 512, 0x22);
        for (size_t s = from; s < m_bytes.size(); s += 512) {
            if (m_bytes[s] == 0xFF || m_bytes[s] == '%' || m_bytes[s] == 'F' || m_bytes[s] == 0x89) m_bytes[s] = 0x11;
        }
    }
    void Zeros(size_t n) { m_bytes.resize(m_bytes.size() + n, 0); }
    Bytes& bytes() { return m_bytes; }

    std::map<i64, Found> Search() {
        MemoryDevice device(m_bytes);
        return rawtest::SearchByStart(device);
    }

private:
    Bytes m_bytes = Bytes(64 * 1024, 0);
    std::mt19937 m_rng{86};
};

Bytes Prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

// Just after the last "endobj", "endstream" or "%%EOF" in the bytes.
i64 LastClose(const Bytes& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    i64 last = 0;
    for (const char* close : {"endobj", "endstream", "%%EOF"}) {
        const size_t at = text.rfind(close);
        if (at != std::string::npos) last = std::max<i64>(last, static_cast<i64>(at + strlen(close)));
    }
    return last;
}

std::string Ext(const Found& f) { return f.name.substr(f.name.rfind('.') + 1); }

TEST(CutEnds, CutFilesEndWhereTheirStructureStops) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    const Bytes& jpeg = files.made.at("photo.jpg");
    const Bytes& png = files.made.at("picture.png");
    const Bytes& pdf = files.made.at("document.pdf");
    Image image;
    struct Cut {
        const char* what;
        i64 start;
        size_t kept;      // the bytes of the file planted
        i64 most;         // the size it may be listed with at most
        i64 exact;        // the size it must have, 0 when a range is enough
        const char* ext;
    };
    std::vector<Cut> cuts;
    // A JPEG and a PNG cut short, then free space: they end at the zeros, not at a cap of 20 MiB.
    const size_t jpegKept = jpeg.size() * 3 / 5;
    cuts.push_back({"JPEG cut, zeros after", image.Put(Prefix(jpeg, jpegKept)), jpegKept, static_cast<i64>(jpegKept) + kMiB, 0, "JPG"});
    image.Zeros(static_cast<size_t>(kMiB + kMiB / 2));
    const size_t pngKept = png.size() / 2;
    cuts.push_back({"PNG cut, zeros after", image.Put(Prefix(png, pngKept)), pngKept, static_cast<i64>(pngKept) + kMiB, 0, "PNG"});
    image.Zeros(static_cast<size_t>(kMiB + kMiB / 2));
    // A PDF cut short between its streams and followed by other data: it ends after the last object
    // that closed. (Cut inside a stream whose length is given by reference, the stream's end is not
    // known, and the zero run ends it.)
    const std::string text(pdf.begin(), pdf.end());
    const size_t objectEnd = text.find("endobj", pdf.size() * 2 / 3);
    ASSERT_NE(objectEnd, std::string::npos);
    const Bytes pdfCut = Prefix(pdf, objectEnd + 12);
    cuts.push_back({"PDF cut, random after", image.Put(pdfCut), 0, 0, LastClose(pdfCut), "PDF"});
    image.Random(200 * 1024);
    image.Zeros(static_cast<size_t>(kMiB + kMiB / 2));
    // A photo in a container cut short: its end marker closes its scan and container bytes follow.
    Bytes photoInContainer = jpeg;
    for (int i = 0; i < 700; ++i) photoInContainer.push_back(static_cast<unsigned char>(0x30 + i % 40));
    cuts.push_back({"JPEG followed at once by other bytes", image.Put(photoInContainer), 0, 0,
                    static_cast<i64>(jpeg.size()), "JPG"});
    image.Random(64 * 1024);
    // A PDF cut by the device's end.
    const Bytes pdfAtEnd = Prefix(pdf, pdf.size() * 4 / 5);
    image.Zeros(4096);
    cuts.push_back({"PDF cut by the device's end", image.Put(pdfAtEnd), 0, 0, LastClose(pdfAtEnd), "PDF"});

    const std::map<i64, Found> found = image.Search();
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        const auto it = found.find(c.start);
        EXPECT_NE(it, found.end()) << "not listed";
        if (it == found.end()) {
            for (const auto& [s, f] : found) ADD_FAILURE() << "found at " << s << ": " << f.name << " " << f.size;
            continue;
        }
        EXPECT_EQ(Ext(it->second), c.ext);
        if (c.exact != 0) {
            EXPECT_EQ(it->second.size, c.exact);
        } else {
            EXPECT_GE(it->second.size, static_cast<i64>(c.kept));
            EXPECT_LE(it->second.size, c.most);
        }
    }
}

TEST(CutEnds, TheDeviceWalkOfAPdfTakesItWholeOrToItsLastObject) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    const Bytes& pdf = files.made.at("document.pdf");
    FilePDFAnalyser analyser;
    struct Row {
        const char* what;
        Bytes bytes;
        i64 expected;
    };
    Bytes cut = Prefix(pdf, pdf.size() / 2);
    const i64 cutEnd = LastClose(cut);
    std::mt19937 rng(3);
    for (int i = 0; i < 4096; ++i) cut.push_back(static_cast<unsigned char>(rng() % 255 + 1));
    const std::vector<Row> rows = {
        {"whole, zeros after", pdf, static_cast<i64>(pdf.size())},
        {"cut, random after", cut, cutEnd},
        {"cut by the device's end", Prefix(pdf, pdf.size() / 2), LastClose(Prefix(pdf, pdf.size() / 2))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes disk(4 * 512, 0);
        disk.insert(disk.end(), row.bytes.begin(), row.bytes.end());
        if (std::string(row.what).find("device") == std::string::npos) disk.resize(disk.size() + 200 * 1024, 0);
        MemoryDevice device(disk);
        CRawFileInfo info;
        info.m_startSector = 4;
        analyser.GetRawFileSize(info, &device);
        EXPECT_EQ(static_cast<i64>(info.m_size), row.expected);
    }
}

TEST(CutEnds, AWholeMovieHidesItsFramesAndACutOneKeepsThem) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    const Bytes& movie = files.made.at("movie-aligned.swf");
    static constexpr unsigned char kFrame[4] = {0xFF, 0xD8, 0xFF, 0xE0};
    const i64 frameSector =
        static_cast<i64>(std::search(movie.begin(), movie.end(), kFrame, kFrame + 4) - movie.begin()) / 512;
    ASSERT_GT(frameSector, 0);
    Image image;
    const i64 whole = image.Put(movie);
    image.Random(8192);
    const size_t kept = movie.size() * 3 / 4;
    const i64 cut = image.Put(Prefix(movie, kept));
    image.Random(8192);
    const i64 plain = image.Put(files.made.at("movie.swf"));
    image.Zeros(4096);
    const std::map<i64, Found> found = image.Search();

    ASSERT_TRUE(found.count(whole));
    EXPECT_EQ(found.at(whole).size, static_cast<i64>(movie.size()));
    EXPECT_EQ(Ext(found.at(whole)), "SWF");
    EXPECT_EQ(found.count(whole + frameSector), 0u) << "a frame of a whole movie listed on its own";
    ASSERT_TRUE(found.count(plain));
    EXPECT_EQ(found.at(plain).size, static_cast<i64>(files.made.at("movie.swf").size()));
    // Cut short: listed with what its tags confirm, no more than it claims; its frame stays listed.
    ASSERT_TRUE(found.count(cut));
    EXPECT_LE(found.at(cut).size, static_cast<i64>(movie.size()));
    EXPECT_LE(found.at(cut).size, static_cast<i64>(kept) + 8192);
    EXPECT_GE(found.at(cut).size, static_cast<i64>(kept) - 2400);  // at most a frame's tag lost
    ASSERT_TRUE(found.count(cut + frameSector)) << "the frame of a cut movie is its own find";
    EXPECT_EQ(Ext(found.at(cut + frameSector)), "JPG");
}

TEST(CutEnds, ABeginningLikeAMovieInRandomBytesListsNothing) {
    Image image;
    std::mt19937 rng(9);
    std::vector<i64> starts;
    // "FWS", version 3, a length of 432 MB, then random bytes: the false giant of a random sector.
    for (int k = 0; k < 40; ++k) {
        Bytes sector(4096);
        for (auto& b : sector) b = static_cast<unsigned char>(rng());
        memcpy(sector.data(), k % 2 == 0 ? "FWS" : "CWS", 3);
        sector[3] = static_cast<unsigned char>(k % 2 == 0 ? 3 : 9);
        const u32 length = 432u * 1000 * 1000;
        memcpy(sector.data() + 4, &length, 4);
        starts.push_back(image.Put(sector));
    }
    image.Zeros(4096);
    const std::map<i64, Found> found = image.Search();
    for (const i64 s : starts) EXPECT_EQ(found.count(s), 0u) << "listed at sector " << s << ": " << found.at(s).name;
}

}  // namespace
}  // namespace cut_ends
