// EPS pictures with binary image data as ImageMagick writes them (tests/fixtures/raw/make-eps-ends.sh:
// eps2 and eps3 with LZW, run-length, Zip, JPEG and Group 4 data, and one with a TIFF preview behind a
// binary header), planted at sector starts so that their end falls at every offset of a sector, with
// zeros, random bytes or another file after them: a whole one comes back byte-exact; a cut one keeps what
// it has; one damaged in its data or its last line still ends where its text does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "RawTestSupport.h"
#include "RecordingTreeBuilder.h"
#include "support/Fixtures.h"

namespace {

using Bytes = std::vector<unsigned char>;
using rawtest::MemoryDevice;

constexpr const char* kTextPictures[] = {"lzw.eps", "rle-mono.eps", "zip.eps", "jpeg.eps", "fax.eps"};

Bytes Picture(const std::string& name) {
    return testsupport::ReadFileBytes(
        testsupport::UnpackXzShared(testsupport::FixturePath("raw/eps-ends/" + name + ".xz")));
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The bytes with `inserted` after their first line.
Bytes AfterFirstLine(const Bytes& eps, const std::string& inserted) {
    const size_t line = Text(eps).find('\n') + 1;
    Bytes out(eps.begin(), eps.begin() + static_cast<long>(line));
    out.insert(out.end(), inserted.begin(), inserted.end());
    out.insert(out.end(), eps.begin() + static_cast<long>(line), eps.end());
    return out;
}

// A comment line of `length` bytes (at least 2).
std::string Comment(size_t length) { return "%" + std::string(length - 2, ' ') + "\n"; }

// The EPS with a comment line after its first, so that it ends `offset` bytes into a sector (0: at a
// sector's end).
Bytes EndingAt(const Bytes& eps, size_t offset) {
    const size_t grow = (offset + 1024 - eps.size() % 512 - 2) % 512 + 2;
    return AfterFirstLine(eps, Comment(grow));
}

// A planted file and what must be listed at its start: its size, or any size from `least` to `most`.
struct Case {
    std::string what;
    Bytes bytes;
    i64 expected = 0;
    i64 least = 0;
    i64 most = 0;
};

// What follows each planted file, from the next sector start.
enum class After { Zeros, RandomBytes, Photo, NextFile };

const char* Name(After after) {
    switch (after) {
        case After::Zeros: return "zeros";
        case After::RandomBytes: return "random bytes";
        case After::Photo: return "a photo";
        case After::NextFile: return "the next file";
    }
    return "";
}

// Plants the cases, each followed by `after`, and checks what is listed at each start.
void Check(const std::vector<Case>& cases, After after) {
    SCOPED_TRACE(std::string("followed by ") + Name(after));
    rawtest::JpegRecipe recipe;
    recipe.scanBytes = 1500;
    const Bytes photo = rawtest::MakeJpeg(recipe);
    std::mt19937 rng(97);
    Bytes image(64 * 1024, 0);
    const auto pad = [&] { image.resize((image.size() + 511) / 512 * 512, 0); };
    std::vector<i64> starts;
    for (const Case& c : cases) {
        starts.push_back(static_cast<i64>(image.size() / 512));
        image.insert(image.end(), c.bytes.begin(), c.bytes.end());
        pad();
        switch (after) {
            case After::Zeros: image.resize(image.size() + 4096, 0); break;
            case After::RandomBytes: {
                // No zero byte, and no sector that starts like a file.
                const size_t from = image.size();
                for (size_t i = 0; i < 2048; ++i) image.push_back(static_cast<unsigned char>(rng() % 255 + 1));
                for (size_t s = from; s < image.size(); s += 512) image[s] = 0x11;
                image.resize(image.size() + 4096, 0);
                break;
            }
            case After::Photo:
                image.insert(image.end(), photo.begin(), photo.end());
                pad();
                image.resize(image.size() + 4096, 0);
                break;
            case After::NextFile: break;
        }
    }
    image.resize(image.size() + 64 * 1024, 0);
    MemoryDevice device(image);
    const std::map<i64, rawtest::FoundFile> found = rawtest::SearchByStart(device);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const auto it = found.find(starts[k]);
        if (it == found.end()) {
            ADD_FAILURE() << "not listed";
            continue;
        }
        if (c.expected > 0) {
            EXPECT_EQ(it->second.size, c.expected) << it->second.name;
            // Byte-exact: the listed bytes are the planted ones.
            EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), image.begin() + starts[k] * 512));
        } else {
            EXPECT_GE(it->second.size, c.least) << it->second.name;
            EXPECT_LE(it->second.size, c.most) << it->second.name;
        }
    }
}

const After kEveryAfter[] = {After::Zeros, After::RandomBytes, After::Photo, After::NextFile};

// Whole pictures ending at every offset of a sector (their image data and trailer falling anywhere
// on the sectors, zero bytes of the data among them), and the one with a preview.
TEST(EpsEnds, AWholePictureComesBackExactWhereverItEnds) {
    std::vector<Case> cases;
    for (const char* name : kTextPictures) {
        const Bytes eps = Picture(name);
        ASSERT_NE(Text(eps).find("Bytes\n"), std::string::npos) << name << " holds no binary data";
        for (size_t offset = 0; offset < 512; ++offset) {
            const Bytes planted = EndingAt(eps, offset);
            ASSERT_EQ(planted.size() % 512, offset);
            cases.push_back({std::string(name) + " ending at " + std::to_string(offset), planted,
                             static_cast<i64>(planted.size())});
        }
    }
    const Bytes preview = Picture("preview.eps");
    ASSERT_EQ(preview.at(0), 0xC5);
    cases.push_back({"preview.eps", preview, static_cast<i64>(preview.size())});
    for (const After after : kEveryAfter) Check(cases, after);
}

// Cut pictures keep what they hold; damaged ones still end where their text ends; a "%%EOF" of an
// embedded document that closes a sector does not end the file that holds it.
TEST(EpsEnds, CutAndDamagedPictures) {
    // Checked with anything after them; those cut with no zeros to end on, with zeros after them only
    // (random bytes after a cut file are read as its data up to the length its comment announced, or as
    // text).
    std::vector<Case> cases;
    std::vector<Case> beforeZeros;
    for (const char* name : kTextPictures) {
        const Bytes eps = Picture(name);
        const std::string text = Text(eps);
        const size_t data = text.find('\n', text.find("%%BeginData:")) + 1;
        const size_t dataEnd = text.rfind("%%EndData");
        const size_t eof = text.rfind("%%EOF");
        ASSERT_LT(data, dataEnd);
        ASSERT_LT(dataEnd, eof);
        const std::string what(name);
        const Bytes inData(eps.begin(), eps.begin() + static_cast<long>(data + (dataEnd - data) * 3 / 5));
        beforeZeros.push_back(
            {what + " cut in its data", inData, 0, static_cast<i64>(inData.size()), static_cast<i64>(dataEnd)});
        const Bytes inTrailer(eps.begin(), eps.begin() + static_cast<long>(eof));
        cases.push_back({what + " cut before its %%EOF", inTrailer, static_cast<i64>(inTrailer.size())});
        const Bytes full = EndingAt(inTrailer, 0);
        beforeZeros.push_back({what + " cut at a sector's end before its %%EOF", full, static_cast<i64>(full.size())});
        Bytes zeroed = EndingAt(eps, 0);
        const size_t shift = zeroed.size() - eps.size();
        for (size_t at = dataEnd - std::min<size_t>(dataEnd - data, 96); at + 1 < dataEnd; ++at) zeroed[shift + at] = 0;
        cases.push_back({what + " filling its last sector, its last data bytes zeroed", zeroed,
                         static_cast<i64>(zeroed.size())});
        Bytes otherEnd = EndingAt(eps, 0);
        otherEnd[otherEnd.size() - 2] = 'G';  // "%%EOG"
        beforeZeros.push_back({what + " filling its last sector, its %%EOF damaged", otherEnd,
                               static_cast<i64>(otherEnd.size())});
        // An embedded document whose "%%EOF" closes a sector.
        const std::string opening = "%%BeginDocument: inner.eps\n";
        const std::string closing = "%%EOF\n%%EndDocument\n";
        const size_t line = text.find('\n') + 1;
        const size_t grow = (1024 - (line + opening.size() + 6) % 512) % 512;
        const Bytes embedding = AfterFirstLine(eps, opening + Comment(grow + 512) + closing);
        ASSERT_EQ((line + opening.size() + grow + 512 + 6) % 512, 0u);
        cases.push_back({what + " holding a document whose %%EOF closes a sector", embedding,
                         static_cast<i64>(embedding.size())});
    }
    for (const After after : kEveryAfter) Check(cases, after);
    Check(beforeZeros, After::Zeros);
}

}  // namespace
