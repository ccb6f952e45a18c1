// Whole, damaged and cut files side by side: real files made at test time (tests/fixtures/raw/
// make-damaged.sh: Ghostscript, ImageMagick, FFmpeg, zipfile, gzip), planted at sector starts with other
// data after them. A whole file comes back byte-exact (its size, from its first sector) however its
// structure falls on the sectors; a file with one damaged byte comes back whole where the rest of its
// structure still leads to its end; a cut one keeps what its structure confirms; a bare header in random
// bytes lists nothing that runs to the device's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "RawTestSupport.h"
#include "RecordingTreeBuilder.h"
#include "engine/RAWSearch/Tree/RAWFileNode.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using rawtest::MemoryDevice;
namespace damaged_ends {
namespace {

using Bytes = std::vector<unsigned char>;
using Found = rawtest::FoundFile;

struct Files {
    std::map<std::string, Bytes> made;  // by file name
    std::string error;
};

const Files& Made() {
    static Files files = [] {
        Files f;
        testsupport::TempDir dir;
        const std::string script = testsupport::FixturePath("raw/make-damaged.sh").string();
        std::string out;
        if (testsupport::RunCommand("'" + script + "' '" + dir.str() + "' 2>&1", &out) != 0) {
            f.error = "make-damaged.sh failed: " + out;
            return f;
        }
        for (const char* name : {"document.pdf", "picture.png", "picture.tif", "movie.swf", "movie.avi", "archive.zip",
                                 "streamed.zip", "data.txt.gz", "drawing.svg", "progressive.jpg", "baseline.jpg",
                                 "sound.wav", "picture.eps", "plain.eps", "settings.plist", "track.gpx"}) {
            f.made[name] = testsupport::ReadFileBytes(dir.path() / name);
        }
        return f;
    }();
    return files;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Just after the last "endobj", "endstream" or "%%EOF" in the bytes.
i64 LastClose(const Bytes& bytes) {
    const std::string text = Text(bytes);
    i64 last = 0;
    for (const char* close : {"endobj", "endstream", "%%EOF"}) {
        const size_t at = text.rfind(close);
        if (at != std::string::npos) last = std::max<i64>(last, static_cast<i64>(at + strlen(close)));
    }
    return last;
}

Bytes Prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

// The bytes with one byte changed at offset.
Bytes Damaged(Bytes bytes, size_t offset, unsigned char value) {
    bytes.at(offset) = value;
    return bytes;
}

// A planted file and the size it must be listed with (0: listed with nothing at its start, -1: any size
// from `least` up to `most`, or not listed when `least` is 0).
struct Case {
    std::string what;
    Bytes bytes;
    i64 expected;
    i64 least = 0;
    i64 most = 0;
    std::string extension = {};  // the listed name's, when given (lower case)
};

// Lays out an image: each case at a sector start, then random bytes whose sectors begin like no file,
// then zeros; what the search found by start sector.
class Image {
public:
    i64 Put(const Bytes& bytes) {
        const i64 at = static_cast<i64>(m_bytes.size() / 512);
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        m_bytes.resize((m_bytes.size() + 511) / 512 * 512, 0);
        return at;
    }
    void Random(size_t n) {
        const size_t from = m_bytes.size();
        for (size_t i = 0; i < n; ++i) m_bytes.push_back(static_cast<unsigned char>(m_rng() % 255 + 1));
        for (size_t s = from; s < m_bytes.size(); s += 512) m_bytes[s] = 0x11;
    }
    void Zeros(size_t n) { m_bytes.resize(m_bytes.size() + n, 0); }
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes = Bytes(64 * 1024, 0);
    std::mt19937 m_rng{97};
};

// Plants each case, followed by `after` (zeros when null), and checks what is listed at its start.
void Check(const std::vector<Case>& cases, const std::function<void(Image&)>& after = nullptr) {
    Image image;
    std::vector<i64> starts;
    for (const Case& c : cases) {
        starts.push_back(image.Put(c.bytes));
        if (after) {
            after(image);
        } else {
            image.Zeros(64 * 1024);
        }
    }
    image.Zeros(2 * 1024 * 1024);
    MemoryDevice device(image.bytes());
    const std::map<i64, Found> found = rawtest::SearchByStart(device);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const auto it = found.find(starts[k]);
        if (c.expected == 0 || (c.expected < 0 && c.least == 0 && it == found.end())) {
            EXPECT_EQ(it, found.end()) << "listed: " << it->second.name << " " << it->second.size;
            continue;
        }
        ASSERT_NE(it, found.end()) << "not listed";
        if (!c.extension.empty()) {
            std::string name = it->second.name;
            for (char& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            EXPECT_TRUE(name.ends_with(c.extension)) << it->second.name;
        }
        if (c.expected > 0) {
            EXPECT_EQ(it->second.size, c.expected) << it->second.name;
            // Byte-exact: the listed bytes are the planted ones.
            const i64 from = starts[k] * 512;
            EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.begin() + std::min<i64>(c.expected, static_cast<i64>(c.bytes.size())),
                                   image.bytes().begin() + from));
        } else {
            EXPECT_GE(it->second.size, c.least) << it->second.name;
            EXPECT_LE(it->second.size, c.most) << it->second.name;
        }
    }
}

// The offset just past the first "stream" keyword (not "endstream") at or after from.
size_t StreamKeywordEnd(const Bytes& pdf, size_t from) {
    const std::string text = Text(pdf);
    for (size_t at = text.find("stream", from); at != std::string::npos; at = text.find("stream", at + 1)) {
        if (at >= 3 && text.compare(at - 3, 3, "end") == 0) continue;
        return at + 6;
    }
    return std::string::npos;
}

// The PDF with a comment line after its header, of the length that puts the end of its first stream
// keyword on the last byte of a sector (end - 1 is a multiple of 512 minus one).
Bytes KeywordOnSectorEnd(const Bytes& pdf, size_t nth) {
    size_t keywordEnd = 0;
    for (size_t k = 0; k <= nth; ++k) keywordEnd = StreamKeywordEnd(pdf, keywordEnd);
    const size_t lineEnd = Text(pdf).find('\n') + 1;
    size_t grow = (512 - keywordEnd % 512) % 512;
    if (grow < 3) grow += 512;
    Bytes comment(grow, ' ');
    comment.front() = '%';
    comment.back() = '\n';
    Bytes out = Prefix(pdf, lineEnd);
    out.insert(out.end(), comment.begin(), comment.end());
    out.insert(out.end(), pdf.begin() + static_cast<long>(lineEnd), pdf.end());
    return out;
}

TEST(DamagedEnds, APdfWholeDamagedOrCut) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    const Bytes& pdf = files.made.at("document.pdf");
    const i64 whole = static_cast<i64>(pdf.size());
    const std::string text = Text(pdf);
    // The long binary stream: the picture's (a direct /Length).
    const size_t length = text.find("/Length ", text.find("/Subtype/Image") != std::string::npos ? text.find("/Subtype/Image") : 0);
    ASSERT_NE(length, std::string::npos);
    size_t digits = length + 8;
    ASSERT_TRUE(text[digits] >= '0' && text[digits] <= '9');
    const size_t bigKeyword = StreamKeywordEnd(pdf, length) - 6;
    const size_t bigEnd = text.find("endstream", bigKeyword);
    ASSERT_GT(bigEnd - bigKeyword, 64u * 1024) << "the picture's stream is long";
    std::vector<Case> cases;
    cases.push_back({"whole", pdf, whole});
    for (size_t nth : {0, 3, 9}) {
        Bytes moved = KeywordOnSectorEnd(pdf, nth);
        cases.push_back({"whole, stream keyword " + std::to_string(nth) + " ends a sector", moved,
                         static_cast<i64>(moved.size())});
    }
    cases.push_back({"damaged stream keyword", Damaged(pdf, bigKeyword + 2, 'X'), whole});
    cases.push_back({"damaged length digit", Damaged(pdf, digits, text[digits] == '9' ? '1' : text[digits] + 1), whole});
    cases.push_back({"damaged endstream", Damaged(pdf, bigEnd + 4, 'X'), whole});
    const Bytes cut = Prefix(pdf, bigKeyword + 40 * 1024);
    cases.push_back({"cut in the picture's stream", cut, -1, LastClose(Prefix(pdf, bigKeyword)), static_cast<i64>(cut.size())});
    Check(cases);
    // The same with random bytes after each.
    cases.pop_back();
    Check(cases, [](Image& image) {
        image.Zeros(4096);
        image.Random(3 * 1024 * 1024 / 2);
    });
}

// The offset of the chunk type of the nth chunk of a PNG whose type is `type`.
size_t PngChunkType(const Bytes& png, const char* type, int nth) {
    size_t at = 8;
    while (at + 8 <= png.size()) {
        const size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
        if (memcmp(png.data() + at + 4, type, 4) == 0 && nth-- == 0) return at + 4;
        at += length + 12;
    }
    return std::string::npos;
}

// The end of the PNG's chunk that holds offset.
i64 PngChunkEnd(const Bytes& png, size_t offset) {
    size_t at = 8;
    while (at + 8 <= png.size()) {
        const size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
        if (offset < at + length + 12) return static_cast<i64>(at + length + 12);
        at += length + 12;
    }
    return static_cast<i64>(png.size());
}

TEST(DamagedEnds, APngWholeDamagedOrCut) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    const Bytes& png = files.made.at("picture.png");
    const i64 whole = static_cast<i64>(png.size());
    const size_t idat = PngChunkType(png, "IDAT", 4);
    ASSERT_NE(idat, std::string::npos);
    const size_t text = PngChunkType(png, "tEXt", 0);
    ASSERT_NE(text, std::string::npos);
    const std::vector<Case> cases = {
        {"whole", png, whole},
        {"damaged IDAT type", Damaged(png, idat + 1, 0x01), whole},
        {"damaged tEXt type", Damaged(png, text + 3, 0xFF), whole},
        // Damaged and cut after the damaged chunk: it keeps its bytes, at most to the end of the chunk cut.
        {"damaged, then cut", Prefix(Damaged(png, idat + 1, 0x01), idat + 40000), -1, static_cast<i64>(idat + 40000),
         PngChunkEnd(png, idat + 40000)},
        {"cut", Prefix(png, idat + 1000), -1, static_cast<i64>(idat + 1000), PngChunkEnd(png, idat + 1000)},
    };
    Check(cases);
    Check(cases, [](Image& image) {
        image.Zeros(512);
        image.Random(256 * 1024);
    });
}

// The offset of an uncompressed Flash movie's first tag (after its header and frame rectangle).
size_t SwfFirstTag(const Bytes& movie) { return 8 + (5 + 4 * (movie.at(8) >> 3) + 7) / 8 + 4; }

TEST(DamagedEnds, AFlashMovieWholeDamagedOrCut) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    const Bytes& movie = files.made.at("movie.swf");
    ASSERT_EQ(Text(Prefix(movie, 3)), "FWS");
    const i64 whole = static_cast<i64>(movie.size());
    const size_t first = SwfFirstTag(movie);
    const std::vector<Case> cases = {
        {"whole", movie, whole},
        {"first tag's code damaged", Damaged(movie, first + 1, 0xFF), whole},
        {"first tag's length damaged", Damaged(movie, first, static_cast<unsigned char>(movie[first] ^ 0x05)), whole},
        // Without its End tag the damaged movie is not listed by its header's length.
        {"first tag damaged, cut", Prefix(Damaged(movie, first + 1, 0xFF), movie.size() / 2), 0},
        // A cut movie keeps its bytes up to the end of its last tag whose header it holds.
        {"cut", Prefix(movie, movie.size() / 2), -1, 1, whole},
    };
    Check(cases);
    Check(cases, [](Image& image) {
        image.Zeros(512);
        image.Random(64 * 1024);
    });
}

// The first sector of a real file, then random bytes: no file that runs on into them (at most the part
// its structure confirms); the whole files beside them byte-exact, and cut ones with what they hold.
TEST(DamagedEnds, BareHeadersInRandomBytesMakeNoGiants) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    std::vector<Case> cases;
    for (const char* name : {"archive.zip", "streamed.zip", "picture.tif", "movie.avi", "sound.wav", "data.txt.gz"}) {
        const Bytes& file = files.made.at(name);
        cases.push_back({std::string(name) + " whole", file, static_cast<i64>(file.size())});
        // A gzip member keeps the deflate bytes read before the first that does not inflate; a sound's
        // samples have no structure, so its header's size stands when its chunks lead there.
        const std::string kind = name;
        if (kind == "movie.avi") continue;
        const i64 most = kind == "sound.wav" ? static_cast<i64>(file.size()) : kind == "data.txt.gz" ? 1024 : 512;
        cases.push_back({kind + " first sector", Prefix(file, 512), -1, 0, most});
    }
    const Bytes& movie = files.made.at("movie.avi");
    // A video's header list runs past its first sector, into the random bytes: nothing confirmed.
    cases.push_back({"movie.avi first sector", Prefix(movie, 512), 0});
    Bytes giant = Prefix(movie, 512);
    giant[4] = 0;
    giant[5] = 0;
    giant[6] = 0;
    giant[7] = 3;  // 48 MiB
    cases.push_back({"movie.avi first sector stating 48 MiB", giant, 0});
    // Cut in its media data: at most the chunks that parse, never past its header's size.
    cases.push_back({"movie.avi cut in its media", Prefix(movie, movie.size() * 3 / 5), -1, 1,
                     static_cast<i64>(movie.size())});
    Check(cases, [](Image& image) { image.Random(4 * 1024 * 1024); });
}

// The EPS with a comment line after its first, of `grow` bytes (at least 2; none for less): its data falls `grow` bytes later on
// the sectors.
Bytes Shifted(const Bytes& eps, size_t grow) {
    if (grow < 2) return eps;
    const size_t lineEnd = Text(eps).find('\n') + 1;
    Bytes comment(grow, ' ');
    comment.front() = '%';
    comment.back() = '\n';
    Bytes out = Prefix(eps, lineEnd);
    out.insert(out.end(), comment.begin(), comment.end());
    out.insert(out.end(), eps.begin() + static_cast<long>(lineEnd), eps.end());
    return out;
}

// An EPS picture with binary image data comes back whole wherever its last data bytes fall and whatever
// zero bytes its data holds; one with its data as text too.
TEST(DamagedEnds, AnEpsWithBinaryDataWholeOrCut) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    const Bytes& eps = files.made.at("picture.eps");
    const std::string text = Text(eps);
    const size_t announced = text.find("%%BeginData:");
    ASSERT_NE(announced, std::string::npos);
    ASSERT_NE(text.find("Binary Bytes", announced), std::string::npos);
    const size_t data = text.find('\n', announced) + 1;
    const size_t dataEnd = text.find("%%EndData");
    ASSERT_GT(dataEnd, data + 4096);
    std::vector<Case> cases;
    for (const size_t grow : {size_t{0}, size_t{2}, size_t{101}, size_t{230}, size_t{333}, size_t{470}}) {
        const Bytes shifted = Shifted(eps, grow);
        cases.push_back({"whole, moved by " + std::to_string(grow), shifted, static_cast<i64>(shifted.size())});
    }
    // Zeros in its data that end a sector, and zeros in its last sector's data.
    Bytes zeros = eps;
    std::fill(zeros.begin() + static_cast<long>(data + 1000), zeros.begin() + static_cast<long>(data + 3000), 0);
    cases.push_back({"whole, zeros in its data", zeros, static_cast<i64>(zeros.size())});
    Bytes lastZeros = eps;
    for (size_t at = dataEnd - 160; at < dataEnd - 2; at += 2) lastZeros[at] = 0;
    cases.push_back({"whole, zeros among its last data bytes", lastZeros, static_cast<i64>(lastZeros.size())});
    const Bytes& plain = files.made.at("plain.eps");
    cases.push_back({"whole, data as text", plain, static_cast<i64>(plain.size())});
    // Cut in its data, zeros after: the bytes it holds, at most up to where its data was to end.
    const Bytes cut = Prefix(eps, data + (dataEnd - data) * 3 / 5);
    cases.push_back({"cut in its data", cut, -1, static_cast<i64>(cut.size()), static_cast<i64>(dataEnd)});
    Check(cases);
}

// An EPS picture whose last byte falls one to three bytes before a sector's end (less than the whole
// word of zeros the search tells a zero tail by) ends there, not in the next sector nor in the data after;
// one that fills its last sector ends before the zeros after it.
TEST(DamagedEnds, AnEpsEndingJustBeforeASectorEnd) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    std::vector<Case> cases;
    for (const char* name : {"picture.eps", "plain.eps"}) {
        const Bytes& eps = files.made.at(name);
        for (const size_t slack : {size_t{1}, size_t{2}, size_t{3}, size_t{4}}) {
            // A comment line of at least 2 bytes after the first line: the file ends `slack` bytes before a
            // sector's end.
            size_t grow = (512 - slack - eps.size() % 512 + 512) % 512;
            if (grow < 2) grow += 512;
            const Bytes shifted = Shifted(eps, grow);
            cases.push_back({std::string(name) + ", " + std::to_string(slack) + " bytes before a sector end", shifted,
                             static_cast<i64>(shifted.size())});
        }
    }
    Check(cases, [](Image& image) { image.Random(64 * 1024); });
    for (const char* name : {"picture.eps", "plain.eps"}) {
        const Bytes& eps = files.made.at(name);
        const Bytes full = Shifted(eps, (512 - eps.size() % 512) % 512 + 512);
        cases.push_back({std::string(name) + ", filling its last sector", full, static_cast<i64>(full.size())});
    }
    Check(cases);
}

// A JPEG cut short and followed by text (a licence, a page) ends within a sector of the cut, as before
// free space; whole ones are byte-exact.
TEST(DamagedEnds, AJpegCutThenTextEndsAtTheCut) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    std::string text;
    for (int line = 0; text.size() < 256 * 1024; ++line) {
        text += "Permission is hereby granted to copy this line " + std::to_string(line) + " of the licence.\n";
    }
    std::vector<Case> cases;
    for (const char* name : {"progressive.jpg", "baseline.jpg"}) {
        const Bytes& photo = files.made.at(name);
        cases.push_back({std::string(name) + " whole", photo, static_cast<i64>(photo.size())});
        const size_t kept = photo.size() * 3 / 5;
        Bytes cut = Prefix(photo, kept);
        cut.resize((kept + 511) / 512 * 512, 0);
        cut.insert(cut.end(), text.begin(), text.end());
        cases.push_back({std::string(name) + " cut at 60 %, then text", cut, -1, static_cast<i64>(kept),
                         static_cast<i64>((kept + 511) / 512 * 512)});
    }
    Check(cases);
}

// The JPEG with a segment inserted after its first segment (as a camera puts its index after its Exif).
Bytes WithSegment(const Bytes& jpeg, unsigned char code, const std::string& payload) {
    const size_t first = 4 + (size_t{jpeg.at(4)} << 8 | jpeg.at(5));
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<long>(first));
    const size_t length = payload.size() + 2;
    out.insert(out.end(), {0xFF, code, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + static_cast<long>(first), jpeg.end());
    return out;
}

Bytes Joined(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A photo whose end marker another photo follows at once: one file when its segments say more images
// follow (a multi-picture index, an XMP packet that lists them), else it ends at its end marker (the
// frames of a motion-JPEG movie).
TEST(DamagedEnds, APhotoFollowedAtOnceByAnotherImage) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    const Bytes& first = files.made.at("baseline.jpg");
    const Bytes& second = files.made.at("progressive.jpg");
    const Bytes indexed = WithSegment(first, 0xE2, std::string("MPF\0II*\0\x08\0\0\0", 12));
    const Bytes xmp = WithSegment(first, 0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"));
    const Bytes profile = WithSegment(first, 0xE2, std::string("ICC_PROFILE\0\x01\x01", 14));
    const std::vector<Case> cases = {
        {"multi-picture index, two images", Joined(indexed, second), static_cast<i64>(indexed.size() + second.size())},
        {"XMP packet, two images", Joined(xmp, second), static_cast<i64>(xmp.size() + second.size())},
        {"no index: the first image alone", Joined(first, second), static_cast<i64>(first.size())},
        {"a colour profile is no index", Joined(profile, second), static_cast<i64>(profile.size())},
        {"no index, the same image twice", Joined(first, first), static_cast<i64>(first.size())},
    };
    Check(cases);
    Check(cases, [](Image& image) { image.Random(64 * 1024); });
}

// A page that fills its last sector to the byte ends there, whatever follows it.
TEST(DamagedEnds, APageThatFillsItsSector) {
    std::vector<Case> cases;
    for (const size_t size : {size_t{512}, size_t{1024}, size_t{1023}}) {
        for (const auto& [close, label] : std::vector<std::pair<std::string, std::string>>{
                 {"</html>\n", "LF"}, {"</html>\r\n", "CR LF"}, {"</html>", "nothing"}, {"</HTML>\n", "upper case, LF"},
                 {"</html>\r", "CR"}}) {
            std::string page = "<!DOCTYPE html>\n<html>\n<head><title>A page</title></head>\n<body>\n<p>";
            const std::string end = std::string("</p>\n</body>\n") + close;
            page += std::string(size - page.size() - end.size(), 'x') + end;
            cases.push_back({"HTML page of " + std::to_string(size) + " bytes, its close then " + label,
                             Bytes(page.begin(), page.end()), static_cast<i64>(size)});
        }
    }
    Check(cases);
    Check(cases, [](Image& image) { image.Random(4096); });
    // Text after it, on the next sector: a line end there is not the page's.
    Check(cases, [](Image& image) {
        const Bytes text = Bytes(4096, 'a');
        Bytes line = text;
        line[0] = '\n';
        image.Put(line);
    });
}

Bytes Replaced(const Bytes& bytes, const std::string& from, const std::string& to) {
    std::string text = Text(bytes);
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return Bytes(text.begin(), text.end());
}

// XML files found by their prolog, whatever it holds before the root element, and listed whole with
// their type: a track without its declaration or with a style sheet's line, a drawing after leading
// blanks, a property list on one line or with the short declaration.
TEST(DamagedEnds, XmlFilesByWhatTheirPrologHolds) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    const Bytes& gpx = files.made.at("track.gpx");
    const Bytes& svg = files.made.at("drawing.svg");
    const Bytes& plist = files.made.at("settings.plist");
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    ASSERT_EQ(Text(gpx).rfind(declaration, 0), 0u);
    ASSERT_EQ(Text(plist).rfind(declaration, 0), 0u);
    std::string oneLine = Text(plist);
    std::erase(oneLine, '\n');
    oneLine += "\n";
    const std::string svgText = Text(svg);
    const std::string bare = "  " + svgText.substr(svgText.find('\n') + 1);
    const std::string sheet = "<?xml-stylesheet type=\"text/xsl\" href=\"track.xsl\"?>\n";
    const std::string shortDeclaration = "<?xml version=\"1.0\"?>\n";
    const std::vector<Case> cases = {
        {"track", gpx, static_cast<i64>(gpx.size()), 0, 0, ".gpx"},
        {"track without its declaration", Replaced(gpx, declaration, ""),
         static_cast<i64>(gpx.size() - declaration.size()), 0, 0, ".gpx"},
        {"track with a style sheet line", Replaced(gpx, declaration, declaration + sheet),
         static_cast<i64>(gpx.size() + sheet.size()), 0, 0, ".gpx"},
        {"drawing after a blank line", Replaced(svg, "<?xml", "\n\n<?xml"), static_cast<i64>(svg.size() + 2), 0, 0, ".svg"},
        {"drawing after blanks, no declaration", Bytes(bare.begin(), bare.end()), static_cast<i64>(bare.size()), 0, 0,
         ".svg"},
        {"property list", plist, static_cast<i64>(plist.size()), 0, 0, ".plist"},
        {"property list on one line", Bytes(oneLine.begin(), oneLine.end()), static_cast<i64>(oneLine.size()), 0, 0,
         ".plist"},
        {"property list with the short declaration", Replaced(plist, declaration, shortDeclaration),
         static_cast<i64>(plist.size() - declaration.size() + shortDeclaration.size()), 0, 0, ".plist"},
    };
    Check(cases);
    Check(cases, [](Image& image) { image.Random(8192); });
}

// A drawing is found by its XML; sectors of other data that begin with CD 01 00 00 list nothing.
TEST(DamagedEnds, ADrawingByItsXmlAndNoJunk) {
    const Files& files = Made();
    ASSERT_TRUE(files.error.empty()) << files.error;
    const Bytes& svg = files.made.at("drawing.svg");
    std::vector<Case> cases = {{"whole drawing", svg, static_cast<i64>(svg.size())}};
    std::mt19937 rng(8);
    for (int k = 0; k < 8; ++k) {
        Bytes junk(461);
        for (unsigned char& b : junk) b = static_cast<unsigned char>(rng());
        memcpy(junk.data(), "\xCD\x01\x00\x00", 4);
        cases.push_back({"CD 01 00 00 then other bytes " + std::to_string(k), junk, 0});
    }
    Check(cases, [](Image& image) { image.Zeros(512); });
}

}  // namespace
}  // namespace damaged_ends
