// The rules of the drawing, design and font analysers, as tables of cases built from the published
// layouts (DWG section locators, the release 18 header scramble, the release 21 coded header,
// TrueType table directories), hostile copies of each, and every signature row of these analysers
// has its factory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PictureTestSupport.h"
#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/DWGAnalyser.h"
#include "engine/RAWSearch/Analysers/AEPAnalyser.h"
#include "engine/RAWSearch/Analysers/DXFAnalyser.h"
#include "engine/RAWSearch/Analysers/FH11Analyser.h"
#include "engine/RAWSearch/Analysers/FileCPTAnalyser.h"
#include "engine/RAWSearch/Analysers/InddAnalyser.h"
#include "engine/RAWSearch/Analysers/NGRRAnalyser.h"
#include "engine/RAWSearch/Analysers/New3DSAnalyser.h"
#include "engine/RAWSearch/Analysers/SVGAnalyser.h"
#include "engine/RAWSearch/Analysers/DrawingLayout.h"
#include "engine/RAWSearch/Analysers/DrawingTypes.h"
#include "engine/RAWSearch/Analysers/FileTTFAnalyser.h"
#include "engine/RAWSearch/Core/SignatureTable.h"
#include "support/PutBytes.h"

using testsupport::PutInto;

using pictest::Bytes;
using pictest::Carve;
using pictest::FeedResult;
using pictest::Placed;

namespace {

// Copies the string's bytes without a terminating zero, starting at `at`. Nothing checks the
// range, so every caller must place the text inside `b`.
void PutText(Bytes& b, size_t at, const std::string& s) { std::copy(s.begin(), s.end(), b.begin() + at); }

// Makes `n` reproducible bytes from `seed`, each in 1..255, so a fixed seed gives the same file on
// every run and the expected sizes below stay exact.
Bytes Filler(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(1 + rng() % 255);  // no zero words: nothing ends early
    return b;
}

// One release 13-15 section locator as LocatorDrawing lays it out: the number byte, then offset
// and length as little-endian 32-bit values at +1 and +5.
struct Locator {
    u8 number;
    u32 offset;
    u32 length;
};

// A release 13-15 drawing: the version, the locator count at 21 and the locators from 25; the body
// is filler up to `size` bytes.
Bytes LocatorDrawing(const std::string& version, const std::vector<Locator>& locators, size_t size,
                     u32 count = 0xFFFFFFFF) {
    Bytes b = Filler(size, 7);
    PutText(b, 0, version);
    // The default 0xFFFFFFFF means "write the real count". Any other value writes a count that
    // disagrees with the locators, such as 0xFFFFFFF0 in the garbage-count case.
    PutInto(b).Le32(dwg_layout::kLocatorCount, count == 0xFFFFFFFF ? static_cast<u32>(locators.size()) : count);
    // Locators are written kLocatorSize apart from kFirstLocator. Nothing checks that they fit
    // inside `size`, so 200 locators need the 24576-byte file the cases give them.
    size_t at = dwg_layout::kFirstLocator;
    for (const Locator& l : locators) {
        b[at] = l.number;
        PutInto(b).Le32(at + 1, l.offset);
        PutInto(b).Le32(at + 5, l.length);
        at += dwg_layout::kLocatorSize;
    }
    return b;
}

// n locators numbered from 0, the last one ending at `end`.
std::vector<Locator> Locators(size_t n, u32 end) {
    std::vector<Locator> v;
    // Each locator starts at 100 + 10 * i with length 10. For n = 3 this gives offsets 100, 110
    // and 120.
    for (size_t i = 0; i < n; ++i) v.push_back({static_cast<u8>(i), static_cast<u32>(100 + 10 * i), 10});
    // The last locator is replaced so that offset plus length equals `end`. For n = 3 and end =
    // 3000 it becomes {2, 2700, 300}. This needs n of at least 1 and `end` of at least 300.
    v.back() = {static_cast<u8>(n - 1), end - 300, 300};
    return v;
}

// A release 18 header as the published layout writes it, scrambled in place at 0x80.
Bytes ScrambledDrawing(const std::string& version, u64 secondHeader, size_t size, u32 third = 0x6C,
                       u32 fourth = 4) {
    Bytes b = Filler(size, 9);
    PutText(b, 0, version);
    // The header starts as zeros so that only the fields written below, plus the signature, differ
    // from the scramble's own byte sequence.
    Bytes header(dwg_layout::kScrambledHeaderSize, 0);
    PutText(header, 0, "AcFssFcAJMB");
    // A zero byte after the eleven signature characters.
    header[11] = 0;
    // The third and fourth dwords default to 0x6C and 4. The cases pass 0x6D or 5 and then expect
    // a finished walk with no size.
    PutInto(header).Le32(16, third);
    PutInto(header).Le32(20, fourth);
    // The expected size of a valid header is this address plus 108. For example, 0x5000 gives
    // 0x506C.
    PutInto(header).Le64(dwg_layout::kSecondHeaderAddress, secondHeader);
    PutInto(header).Le32(dwg_layout::kHeaderSectionMark, 32);
    PutInto(header).Le32(72, 0x80);
    PutInto(header).Le32(76, 0x40);
    // The scramble is its own inverse (XOR with the same byte sequence).
    BruteForce::CDWGRawInfo::Descramble(header.data(), header.size());
    // The scrambled header replaces filler at kScrambledHeader; the bytes before and after it stay
    // filler.
    std::copy(header.begin(), header.end(), b.begin() + dwg_layout::kScrambledHeader);
    return b;
}

// A release 21 drawing: the 717 data bytes (compressed length at 24, the header from 32 holding the
// file size at 8) interleaved into 984 coded bytes at 128; the parity bytes are filler.
Bytes CodedDrawing(u64 fileSize, i32 compressedLength, size_t size) {
    Bytes b = Filler(size, 11);
    PutText(b, 0, "AC1021");
    // The data block uses a different seed from the file, so its bytes never repeat the filler
    // around the coded area.
    Bytes data = Filler(dwg_layout::kDecodedSize, 13);
    // A negative length is stored as its two's complement bits, so -1 becomes 0xFFFFFFFF.
    PutInto(data).Le32(dwg_layout::kCompressedLength, static_cast<u32>(compressedLength));
    PutInto(data).Le64(dwg_layout::kHeaderData + dwg_layout::kFileSize, fileSize);
    // Data byte block * 239 + j goes to 128 + block + 3 * j. data[0] lands at 128, data[239] at
    // 129, and data[716] at 128 + 2 + 714 = 844. Coded bytes past 844 up to 128 + 983 keep their
    // filler.
    for (size_t block = 0; block < 3; ++block) {
        for (size_t j = 0; j < 239; ++j) b[128 + block + 3 * j] = data[block * 239 + j];
    }
    return b;
}

// One DWG case. A refused case must not finish. `size` is compared only for accepted cases, and
// `sectorSize` changes both the image layout and the carve.
struct DwgCase {
    std::string name;
    Bytes file;
    bool accepted;
    u64 size;  // 0: finishes without a size
    unsigned sectorSize = 512;
};

TEST(DrawingRules, DwgSizes) {
    // Worked sizes: "largest not last" has ends 3000, 150 and 2510, so 3000. "past any device" is
    // 0xFFFFFFFF + 0xFFFFFFFF = 0x1FFFFFFFE, summed without 32-bit wrap. Scrambled headers give
    // the address plus 108. Coded headers give the stored file size, but only when the compressed
    // length is 0 or negative.
    const std::vector<DwgCase> cases = {
        {"AC1009 accepted without a size", LocatorDrawing("AC1009", Locators(3, 3000), 4096), true, 0},
        {"unknown release refused", LocatorDrawing("AC1099", Locators(3, 3000), 4096), false, 0},
        {"AC1015 largest offset plus size", LocatorDrawing("AC1015", Locators(3, 3000), 4096), true, 3000},
        {"AC1012 largest not last",
         LocatorDrawing("AC1012", {{0, 2000, 1000}, {1, 100, 50}, {2, 2500, 10}}, 4096), true, 3000},
        {"AC1015 locators across a sector boundary", LocatorDrawing("AC1015", Locators(60, 20000), 24576), true,
         20000},
        {"AC1015 locators across 4096-byte sectors", LocatorDrawing("AC1015", Locators(200, 20000), 24576), true,
         20000, 4096},
        {"AC1015 locator out of order", LocatorDrawing("AC1015", {{0, 100, 10}, {2, 2000, 10}}, 4096), true, 0},
        {"AC1015 no locators", LocatorDrawing("AC1015", {}, 4096), true, 0},
        {"AC1015 garbage count stops at a wrong number",
         LocatorDrawing("AC1015", Locators(3, 3000), 4096, 0xFFFFFFF0), true, 0},
        {"AC1015 locators past any device", LocatorDrawing("AC1015", {{0, 0xFFFFFFFF, 0xFFFFFFFF}}, 4096), true,
         0x1FFFFFFFEULL},
        {"AC1018 second header + 108", ScrambledDrawing("AC1018", 0x5000, 0x6000), true, 0x5000 + 108},
        {"AC1024 second header + 108", ScrambledDrawing("AC1024", 0x1F00, 0x2000), true, 0x1F00 + 108},
        {"AC1027 second header + 108", ScrambledDrawing("AC1027", 0x1F00, 0x2000), true, 0x1F00 + 108},
        {"AC1018 wrong third dword", ScrambledDrawing("AC1018", 0x5000, 0x6000, 0x6D), true, 0},
        {"AC1018 wrong fourth dword", ScrambledDrawing("AC1018", 0x5000, 0x6000, 0x6C, 5), true, 0},
        {"AC1018 second header beyond the cap", ScrambledDrawing("AC1018", 0x514000000ULL, 0x6000), true, 0},
        {"AC1018 second header near 2^64", ScrambledDrawing("AC1018", ~u64{0} - 50, 0x6000), true, 0},
        {"AC1018 unscrambled header refused", [] {
             // Builds a valid release 18 file first, then runs the descramble again over its 108
             // header bytes.
             Bytes b = ScrambledDrawing("AC1018", 0x5000, 0x6000);
             // Because the scramble undoes itself, this leaves the header readable as plain
             // fields. The analyser must still finish without taking a size from it.
             BruteForce::CDWGRawInfo::Descramble(b.data() + 0x80, 108);
             return b;
         }(), true, 0},
        {"AC1021 stored header", CodedDrawing(0x3000, 0, 0x3000), true, 0x3000},
        {"AC1021 stored header, negative length", CodedDrawing(0x3000, -1, 0x3000), true, 0x3000},
        {"AC1021 stored header, 4096-byte sectors", CodedDrawing(0x3000, 0, 0x3000), true, 0x3000, 4096},
        {"AC1021 compressed header keeps no size", CodedDrawing(0x3000, 200, 0x3000), true, 0},
        {"AC1021 file size beyond the cap", CodedDrawing(0x514000001ULL, 0, 0x3000), true, 0},
    };
    for (const DwgCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (long long start : {0LL, 3LL, 63LL}) {  // the last start crosses a block of the search
            // A fresh analyser for every start, so no state from an earlier carve reaches the next
            // one.
            BruteForce::CDWGAnalyser analyser;
            const Bytes image = Placed(c.file, start, start + 80, c.sectorSize);
            // The carve is given the same start and sector size the image was built with, so it
            // begins at the sector holding the file.
            const FeedResult r = Carve(analyser, image, start, c.sectorSize);
            // Refused cases only check that no walk finished; their type and size are not
            // compared.
            if (!c.accepted) {
                EXPECT_FALSE(r.finished);
                continue;
            }
            EXPECT_TRUE(r.finished);
            EXPECT_EQ(r.type, RAW_TYPE_DWG);
            // A size of 0 here means the walk finished without a size, not that it measured an
            // empty file.
            EXPECT_EQ(r.size, c.size);
        }
    }
}

TEST(DrawingRules, DwgDeinterleaveTakesEveryThirdByte) {
    Bytes coded(984);
    // Values i % 251 differ across the first 251 positions, so each check below can tell which
    // coded byte was taken.
    for (size_t i = 0; i < coded.size(); ++i) coded[i] = static_cast<unsigned char>(i % 251);
    // Output byte k comes from block b = k / 239 and j = k % 239, read at coded[b + 3 * j]. This
    // is the same mapping CodedDrawing writes, without its 128-byte offset.
    const auto data = BruteForce::CDWGRawInfo::Deinterleave(coded.data());
    EXPECT_EQ(data[0], coded[0]);
    EXPECT_EQ(data[1], coded[3]);
    // data[238] is block 0, j = 238, so it comes from coded[3 * 238] = coded[714].
    EXPECT_EQ(data[238], coded[714]);
    EXPECT_EQ(data[239], coded[1]);
    // data[478] starts block 2 (478 = 2 * 239), so it comes from coded[2].
    EXPECT_EQ(data[478], coded[2]);
    EXPECT_EQ(data[716], coded[2 + 3 * 238]);
}

TEST(DrawingRules, DwgScrambleSequence) {
    // The first bytes of the generator from seed 1, worked by hand: x1 = 2745024, x2 = 2745024 x 214013
    // + 2531011 (mod 2^32), and so on; byte = bits 16-23.
    Bytes zeros(4, 0);
    BruteForce::CDWGRawInfo::Descramble(zeros.data(), zeros.size());
    u32 x = 1;
    for (size_t i = 0; i < 4; ++i) {
        // Unsigned 32-bit arithmetic wraps mod 2^32, matching the generator in the comment above.
        // The cast then keeps bits 16-23 of x.
        x = x * 214013u + 2531011u;
        EXPECT_EQ(zeros[i], static_cast<unsigned char>(x >> 16)) << i;
    }
    EXPECT_EQ(zeros[0], 0x29);  // 2745024 = 0x29E2C0
}

// A TrueType offset table with the given tags and lengths.
Bytes Font(const std::vector<std::pair<std::string, u32>>& tables, size_t size = 512) {
    // The buffer is at least 512 bytes, or larger when the 12-byte offset table and the 16-byte
    // entries need more room.
    Bytes b(std::max<size_t>(size, 12 + 16 * tables.size()), 0);
    // Big-endian version 0x00010000, then the table count at 4. The rest of the 12-byte header
    // stays zero.
    PutInto(b).Be32(0, 0x00010000);
    PutInto(b).Be16(4, static_cast<u16>(tables.size()));
    size_t at = 12;
    // Table data begins right after the directory. With 4 tables that is 12 + 64 = 76.
    u32 offset = static_cast<u32>(12 + 16 * tables.size());
    for (const auto& [tag, length] : tables) {
        PutText(b, at, tag);
        // Each entry holds its tag at +0, its offset at +8 and its length at +12. The 4 bytes at
        // +4 stay zero.
        PutInto(b).Be32(at + 8, offset);
        PutInto(b).Be32(at + 12, length);
        // Lengths are rounded up to a multiple of four before the next offset. For example, 54
        // becomes 56 and 7 becomes 8.
        offset += (length + 3) & ~3u;
        at += 16;
    }
    return b;
}

// `n` entries with the same tag and length.
std::vector<std::pair<std::string, u32>> Tables(size_t n, u32 length, const std::string& tag = "glyf") {
    return std::vector<std::pair<std::string, u32>>(n, {tag, length});
}

TEST(DrawingRules, TrueTypeDirectory) {
    struct Case {
        std::string name;
        Bytes font;
        bool accepted;
        u64 size;
    };
    // The first case's size is 12 + 64 for the directory plus 56 + 100 + 4 + 8 for the rounded
    // lengths. Rounding is done in 64 bits: each 0xFFFFFFFF counts as 0x100000000, and 0xFFFFFFFE
    // as 0x100000000. Counts 1..31 are accepted and 0 or 32 refused, and tags are compared byte
    // for byte.
    const std::vector<Case> cases = {
        {"lengths rounded up to four", Font({{"head", 54}, {"cmap", 100}, {"glyf", 1}, {"loca", 7}}), true,
         12 + 64 + 56 + 100 + 4 + 8},
        {"31 tables", Font(Tables(31, 4)), true, 12 + 16 * 31 + 4 * 31},
        {"32 tables refused", Font(Tables(32, 4)), false, 0},
        {"no tables refused", Font({}), false, 0},
        {"4 tables, 1 known refused", Font({{"head", 4}, {"abcd", 4}, {"wxyz", 4}, {"qqqq", 4}}), false, 0},
        {"4 tables, 2 known", Font({{"head", 4}, {"cvt ", 4}, {"wxyz", 4}, {"qqqq", 4}}), true, 12 + 64 + 16},
        {"3 tables, 1 known refused", Font({{"OS/2", 4}, {"wxyz", 4}, {"qqqq", 4}}), false, 0},
        {"tags are case-sensitive", Font({{"HEAD", 4}, {"Glyf", 4}}), false, 0},
        {"lengths near 4 GiB summed in 64 bits", Font(Tables(31, 0xFFFFFFFF)), true,
         12 + 16 * 31 + 31 * 0x100000000ULL},
        {"one length that wraps 32 bits", Font({{"head", 0xFFFFFFFE}, {"glyf", 8}}), true,
         12 + 32 + 0x100000000ULL + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileTTFAnalyser analyser;
        CRawFileInfo info;
        // A copy, because the case is const while AnalyseBuffer takes a writable pointer.
        Bytes sector = c.font;
        // The analyser returns 1 when it accepts the first sector and 0 when it refuses it.
        EXPECT_EQ(analyser.AnalyseBuffer(sector.data(), info), c.accepted ? 1 : 0);
        if (!c.accepted) continue;
        EXPECT_EQ(info.m_type, RAW_TYPE_TTF);
        EXPECT_EQ(info.m_size, c.size);
    }
}

// Random and mutated first sectors never make either analyser read outside its bytes (run under
// AddressSanitizer) and never end a walk with a size past the cap.
TEST(DrawingRules, RandomAndMutatedSectorsStayBounded) {
    std::mt19937 rng(25);
    const Bytes seeds[] = {LocatorDrawing("AC1015", Locators(60, 20000), 24576),
                           ScrambledDrawing("AC1018", 0x5000, 0x6000), CodedDrawing(0x3000, 0, 0x3000)};
    for (int round = 0; round < 300; ++round) {
        // Rotates among the three header layouts: locators, scrambled and coded.
        Bytes file = seeds[round % 3];
        // Twenty-four random bytes in the first 1200, which covers the header, the locators and
        // the coded block of every seed.
        for (int k = 0; k < 24; ++k) file[rng() % 1200] = static_cast<unsigned char>(rng());
        // Every fifth round also overwrites the 32-bit value at 21, the place where LocatorDrawing
        // writes its locator count.
        if (round % 5 == 0) PutInto(file).Le32(21, rng());
        BruteForce::CDWGAnalyser analyser;
        const FeedResult r = Carve(analyser, Placed(file, 1, 60), 1);
        // 0x514000000 is the largest size the DWG cases accept, so no mutation may lead to more.
        EXPECT_LE(r.size, 0x514000000ULL);
        Bytes font = Filler(512, static_cast<unsigned>(round));
        // Table counts 0..39 cross the 31/32 limit. The result is not checked; only the reads made
        // while parsing matter.
        PutInto(font).Be16(4, static_cast<u16>(round % 40));
        FileTTFAnalyser ttf;
        CRawFileInfo info;
        ttf.AnalyseBuffer(font.data(), info);
    }
}

TEST(DrawingRules, EveryRowOfTheseAnalysersHasItsFactory) {
    // The analysers whose signature rows this test counts. Rows naming any other analyser are
    // skipped.
    const std::string built[] = {"BruteForce::CDWGAnalyser", "BruteForce::CDXFAnalyser", "FileTTFAnalyser",
                                 "BruteForce::CFH11Analyser", "RawSpeed::NGRRAnalyser", "RawSpeed::InddAnalyser",
                                 "RawSpeed::AEPAnalyser", "RawSpeed::New3DSAnalyser",
                                 "FileCPTAnalyser", "Brance::SVGAnalyser"};
    int rows = 0;
    for (const RawSignatureRow& row : RawSignatureRows()) {
        if (std::find(std::begin(built), std::end(built), row.analyser) == std::end(built)) continue;
        SCOPED_TRACE(row.analyser);
        ++rows;
        // ASSERT ends the loop at the first row without a factory, so a later row can't
        // dereference null.
        ASSERT_NE(row.create, nullptr);
        // The row's factory returns a new analyser, which the unique_ptr owns and deletes.
        std::unique_ptr<IRawFileAnalyser> analyser(row.create());
        // The created analyser's default type must match the type its row reports.
        EXPECT_EQ(analyser->GetDefaultType(), row.type);
    }
    // "AC10", "  0" CR and "99", 00 01 00 00, FH11, "-in-", the INDD list row, "RIFX", 3DS "MM" and list,
    // CPT7-9, and the SVG keys: five, a track's root element and six blank-led ones
    EXPECT_EQ(rows, 25);
}

}  // namespace

namespace {

// A DXF text of exactly `length` bytes in the given line ends, ending with the end tag; with a "999"
// comment first when `comment` is set.
Bytes Dxf(const std::string& eol, bool comment, size_t length) {
    // Builds a DXF group-code text: optional "999" comment, a header section, a long value, then
    // the end tag.
    std::string s;
    if (comment) s += "999" + eol + "made by hand" + eol;
    s += "  0" + eol + "SECTION" + eol + "  2" + eol + "HEADER" + eol + "  9" + eol + "$ACADVER" + eol + "  1" +
         eol + "AC1009" + eol + "  0" + eol + "ENDSEC" + eol;
    const std::string end = "  0" + eol + "EOF" + eol;
    // `fixed` is everything except the run of x: the prefix, the end tag, "  1" and two line ends.
    // With "\n" and no comment the prefix is 58 bytes and the end tag 8, so fixed = 71 and length
    // 3000 gets 2929 x's.
    const size_t fixed = s.size() + end.size() + 3 + 2 * eol.size();
    // A length below `fixed` is raised to it, so the text can be longer than asked but never
    // shorter.
    if (length < fixed) length = fixed;
    s += "  1" + eol + std::string(length - fixed, 'x') + eol + end;
    return Bytes(s.begin(), s.end());
}

FeedResult CarveEx(BruteForce::CDXFAnalyser& analyser, const Bytes& image, long long start, unsigned sectorSize = 512) {
    FeedResult result;
    // A copy, because AnalyseBufferEx takes a writable pointer.
    Bytes copy = image;
    // Whole sectors only; a trailing partial sector is not counted.
    const long long sectors = static_cast<long long>(copy.size() / sectorSize);
    CRawFileInfo accepted;
    // The first sector is found at start * sectorSize. Any answer but 1 returns the default
    // FeedResult unchanged.
    if (analyser.AnalyseBufferEx(copy.data() + start * sectorSize, accepted, sectorSize, start, 0, sectors) != 1) {
        return result;
    }
    std::unique_ptr<CRawFileInfo> record(analyser.CreateRawFileInfo());
    // Only the accepted type is copied into the new record. Other fields of `accepted` are not
    // carried over before the feed.
    record->m_type = accepted.m_type;
    return pictest::Feed(*record, &analyser, image, start, sectorSize);
}

TEST(DrawingRules, DxfStartAndEnd) {
    struct Case {
        std::string name;
        Bytes file;
        bool accepted;
        u64 size;
    };
    // Takes the bytes by value and returns the edited copy, so each case starts from its own file.
    auto edit = [](Bytes b, size_t at, const std::string& text) {
        PutText(b, at, text);
        return b;
    };
    // The edits are traced through the text. With "999\n", offset 3 is the line end, so "x"
    // replaces it. Offset 8 is the blank inside "made by hand", where a zero byte goes. In "
    // 0\r\nSECTION", offset 5 is the S, which becomes "XECTION". Size cases end exactly at 1029,
    // 1545 or 1024.
    const std::vector<Case> cases = {
        {"CR LF section first", Dxf("\r\n", false, 3000), true, 3000},
        {"LF with a comment ends at the LF tag", Dxf("\n", true, 3000), true, 3000},
        {"CR LF with a comment", Dxf("\r\n", true, 5000), true, 5000},
        {"end tag across a sector boundary", Dxf("\n", true, 1024 + 5), true, 1024 + 5},
        {"CR LF end tag across a sector boundary", Dxf("\r\n", false, 1536 + 9), true, 1536 + 9},
        {"end tag ending on a sector boundary", Dxf("\n", true, 1024), true, 1024},
        {"LF section first is not a DXF start", Dxf("\n", false, 3000), false, 0},
        {"comment without a line end", edit(Dxf("\n", true, 3000), 3, "x"), false, 0},
        {"comment whose section opener follows a zero byte", edit(Dxf("\n", true, 3000), 8, std::string(1, '\0')),
         false, 0},
        {"CR LF comment with LF opener", [] {
             const std::string t = "999\r\nx\n  0\nSECTION\n  2\nHEADER\n  0\nEOF\n";
             return Bytes(t.begin(), t.end());
         }(), false, 0},
        {"CR LF opener damaged", edit(Dxf("\r\n", false, 3000), 5, "X"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (long long start : {0LL, 2LL, 62LL}) {
            BruteForce::CDXFAnalyser analyser;
            // Each start gets a fresh analyser and an image holding the file at that start.
            const FeedResult r = CarveEx(analyser, Placed(c.file, start, start + 40), start);
            // Both sides are compared, so a refused case also fails if it finishes.
            EXPECT_EQ(r.finished, c.accepted);
            if (!c.accepted) continue;
            EXPECT_EQ(r.type, RAW_TYPE_DXF);
            EXPECT_EQ(r.size, c.size);
        }
    }
}

TEST(DrawingRules, DxfWithoutEndStopsAtTheCap) {
    // Only the walk's bound is checked here: a text with no end tag that runs on is cut at the cap.
    BruteForce::CDXFRawFileInfo record;
    // A sector of 'x' holds no line end and no end tag, so only the cap can end the walk.
    unsigned char sector[512];
    memset(sector, 'x', sizeof(sector));
    CRawFileInfo::SearchContext ctx;
    int answer = RAW_SIZE_CONTINUE;
    long long s = 0;
    // The bound runs two sectors past cap / 512 = 425984. A walk that finished a sector late would
    // still be seen, and a walk that never finishes stops the loop.
    for (; s < 0xD000000 / 512 + 2 && answer == RAW_SIZE_CONTINUE; ++s) {
        // Each call is told that its buffer is exactly sector `s`, so the record sees one sector
        // at a time.
        ctx.bufferStartSector = s;
        ctx.blockEndSector = s + 1;
        answer = record.CalcRawSize(sector, 512, s, ctx);
    }
    EXPECT_EQ(answer, RAW_SIZE_FINISHED);
    // After the loop's last increment, `s` is 425984. That means the finishing call was made for
    // sector 425983, the last sector that still fits under the cap.
    EXPECT_EQ(s, 0xD000000 / 512);
    // 425984 sectors of 512 bytes is exactly 0xD000000.
    EXPECT_EQ(record.m_size, 0xD000000u);
}

}  // namespace

namespace {

Bytes Fh11(size_t length) {
    Bytes b = Filler(length, 17);
    // Little-endian 0x11C at 0, then the 12 fixed bytes at 4, copied as they stand.
    PutInto(b).Le32(0, 0x0000011C);
    const unsigned char marks[12] = {0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01};
    std::copy(std::begin(marks), std::end(marks), b.begin() + 4);
    // The version text "11" at 34. The wrong-version case writes "10" there and expects a refusal.
    PutText(b, 34, "11");
    return b;
}

struct Chunk {
    std::string name;
    u32 length;
};

// A 60-byte head opening with "-in-", then one 24-byte header per chunk, with its name at 0 and
// its little-endian length at 16, then its payload.
Bytes Ngrr(const std::vector<Chunk>& chunks) {
    Bytes b = Filler(60, 19);
    PutText(b, 0, "-in-");
    for (const Chunk& c : chunks) {
        Bytes header = Filler(24, 21);
        PutText(header, 0, c.name);
        PutInto(header).Le32(16, c.length);
        b.insert(b.end(), header.begin(), header.end());
        // The payload is capped at 100000 bytes, so a huge length field points far past the data
        // actually written.
        const Bytes payload = Filler(std::min<u32>(c.length, 100000), 23);
        b.insert(b.end(), payload.begin(), payload.end());
    }
    return b;
}

// Sixteen bytes Indd writes at offset 0 of every document, used as given.
constexpr unsigned char kInddGuid[16] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                                         0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};
// Sixteen bytes Indd writes at the start of every object it appends, used as given.
constexpr unsigned char kInddObject[16] = {0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C,
                                           0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38};

// Master pages and `pages` pages in all, then objects of the given data lengths (32-byte header and
// trailer each), then `tail` bytes of filler that are no object.
Bytes Indd(u32 pages, const std::vector<u32>& objects, size_t tail = 0) {
    // The page area is pages * 4096 bytes, so objects begin at the first byte past it.
    Bytes b = Filler(static_cast<size_t>(pages) * 4096, 27);
    std::copy(std::begin(kInddGuid), std::end(kInddGuid), b.begin());
    PutText(b, 16, "DOCUMENT");
    // Little-endian page count at 280; the hostile case writes 0xFFFFFFFF here.
    PutInto(b).Le32(280, pages);
    for (u32 length : objects) {
        // Each object is its data length plus 64 bytes, with the length stored at 24. An object of
        // 4032 therefore fills 4096 bytes.
        Bytes object = Filler(length + 64, 29);
        std::copy(std::begin(kInddObject), std::end(kInddObject), object.begin());
        PutInto(object).Le32(24, length);
        b.insert(b.end(), object.begin(), object.end());
    }
    // Trailing filler that does not begin with the object bytes, so the walk must stop before it.
    const Bytes after = Filler(tail, 31);
    b.insert(b.end(), after.begin(), after.end());
    return b;
}

// A RIFX chunk of `length` bytes after its 8-byte header, then the XMP text when given.
Bytes Aep(u32 length, const std::string& xmp) {
    // The chunk is `length` bytes after the 8-byte header, so the file is length + 8 bytes before
    // any XMP.
    Bytes b = Filler(length + 8, 33);
    PutText(b, 0, "RIFX");
    // Big-endian length at 4; the hostile cases store 0x80000000 and 0x7FFFFFF0 here.
    PutInto(b).Be32(4, length);
    PutText(b, 8, "Egg!");
    b.insert(b.end(), xmp.begin(), xmp.end());
    return b;
}

// One case for the streamed analysers. `make` builds a fresh analyser for each start, and `size`
// is a lower bound widened by `slack`.
struct StreamCase {
    std::string name;
    std::function<std::unique_ptr<IRawFileAnalyser>()> make;
    Bytes file;
    bool accepted;
    u64 size;
    u64 slack = 0;  // the size may exceed `size` by up to this much (ends found from a zero tail)
};

TEST(DrawingRules, DesignFileEnds) {
    auto fh11 = [] { return std::make_unique<BruteForce::CFH11Analyser>(); };
    auto ngrr = [] { return std::make_unique<RawSpeed::NGRRAnalyser>(); };
    auto indd = [] { return std::make_unique<RawSpeed::InddAnalyser>(); };
    auto aep = [] { return std::make_unique<RawSpeed::AEPAnalyser>(); };
    // A packet opener and closer around 900 filler bytes, so the text runs over two sectors after
    // the chunk.
    const std::string xmp = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta/>" +
                            std::string(900, 'm') + "<?xpacket end=\"w\"?>";
    // Worked sizes: FH11 3061 rounds up to the next multiple of four, 3064. NGRR is 60 + 24 per
    // counted chunk + their lengths; in "across a sector" the second header sits at 60 + 24 + 416
    // = 500 and crosses 512. INDD's expected values equal (end of the last object / 4096 + 1) *
    // 4096: 8192 gives 12288, 12461 gives 16384, and the 12288-byte page area gives 16384. "AEP
    // wrong form" turns "Egg!" into "Egx!".
    const std::vector<StreamCase> cases = {
        {"FH11 ends at its zero run", fh11, Fh11(3000), true, 3000},
        {"FH11 short zero tail ends on a whole word", fh11, Fh11(3061), true, 3064},
        {"FH11 wrong version", fh11, [] { Bytes b = Fh11(3000); PutText(b, 34, "10"); return b; }(), false, 0},
        {"NGRR chunk chain", ngrr, Ngrr({{"data", 700}, {"data", 1000}, {"data", 50}}), true, 60 + 72 + 1750},
        {"NGRR chunk header across a sector", ngrr, Ngrr({{"data", 500 - 84}, {"data", 10}}), true, 60 + 48 + 426},
        {"NGRR empty chunk", ngrr, Ngrr({{"data", 0}, {"data", 5}}), true, 60 + 48 + 5},
        {"NGRR chain ends at another name", ngrr, Ngrr({{"data", 600}, {"note", 10}}), true, 60 + 24 + 600},
        {"NGRR upper case start", ngrr, [] { Bytes b = Ngrr({{"data", 8}}); PutText(b, 0, "-IN-"); return b; }(),
         true, 60 + 24 + 8},
        {"INDD last object ends at 8192", indd, Indd(1, {4096 - 64}, 3000), true, 12288},
        {"INDD objects across sectors", indd, Indd(2, {1000, 3000, 77}, 100), true, 16384},
        {"INDD no objects", indd, Indd(3, {}, 600), true, 16384},
        {"INDD not a document", indd, [] { Bytes b = Indd(1, {10}); PutText(b, 16, "DOCUMENX"); return b; }(),
         false, 0},
        {"AEP without XMP ends with its chunk", aep, Aep(5000, ""), true, 5008},
        {"AEP chunk ending in a block's last sector", aep, Aep(64 * 512 - 20, ""), true, 64 * 512 - 12},
        {"AEP with XMP ends at its zero tail", aep, Aep(5000, xmp), true, 5008 + xmp.size(), 9},
        {"AEP wrong form", aep, [] { Bytes b = Aep(5000, ""); PutText(b, 8, "Eg"); b[10] = 'x'; return b; }(), false,
         0},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (long long start : {0LL, 5LL, 63LL}) {
            auto analyser = c.make();
            // Each start gets its own analyser from `make` and an image holding the file at that
            // start.
            const FeedResult r = Carve(*analyser, Placed(c.file, start, start + 120), start);
            EXPECT_EQ(r.finished, c.accepted) << start;
            if (!c.accepted) continue;
            // The carve's type must match the one the same analyser reports as its default.
            EXPECT_EQ(r.type, static_cast<RAW_FILE_TYPE>(analyser->GetDefaultType()));
            // The size must lie in [size, size + slack]. Slack is nonzero only for the AEP text
            // that ends in a zero tail.
            EXPECT_GE(r.size, c.size) << start;
            EXPECT_LE(r.size, c.size + c.slack) << start;
        }
    }
}

}  // namespace

namespace {

// A chain of 3DS records from the given steps: a length (at least 89, so that its look-ahead lies
// inside it) starts a record there; 0 marks a look-ahead step of 88 bytes. Returns the file, whose
// end is where the chain ends.
Bytes Chain(const std::vector<u32>& steps, unsigned seed = 41) {
    // Starts with 4096 filler bytes and grows them as the chain needs.
    Bytes b = Filler(4096, seed);
    i64 p = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const u32 step = steps[i];
        // Keeps at least max(step, 90) + 200 bytes past the current record, so the length bytes
        // and the look-ahead at +88 always lie inside `b`.
        const size_t need = static_cast<size_t>(p) + std::max<u32>(step, 90) + 200;
        if (b.size() < need) {
            // Each growth uses seed + i, so later filler differs from the first 4096 bytes.
            const Bytes more = Filler(need - b.size() + 4096, seed + static_cast<unsigned>(i));
            b.insert(b.end(), more.begin(), more.end());
        }
        // A zero step only marks "MM" 88 bytes ahead and moves there; the record written at that
        // point by the next step covers the mark.
        if (step == 0) {
            PutText(b, static_cast<size_t>(p) + 88, "MM");
            p += 88;
            continue;
        }
        PutText(b, static_cast<size_t>(p), "MM");
        // Only the low 16 bits of the step are stored, little-endian, at +2. RandomSteps keeps
        // steps under 3089, so they fit.
        b[p + 2] = static_cast<unsigned char>(step);
        b[p + 3] = static_cast<unsigned char>(step >> 8);
        if (i == 0) {
            // The first record also gets two 0x3D bytes at 16 and 17, written as they stand.
            b[16] = 0x3D;
            b[17] = 0x3D;
        }
        p += step;
    }
    // Cuts the file where the chain ends, so its size equals Sum(steps).
    b.resize(static_cast<size_t>(p));
    return b;
}

std::vector<u32> RandomSteps(unsigned seed, size_t count) {
    std::mt19937 rng(seed);
    // The first step is always a record of length 89..988.
    std::vector<u32> steps{static_cast<u32>(89 + rng() % 900)};
    for (size_t i = 1; i < count; ++i) {
        // A look-ahead comes in about one round in four, and never twice in a row, so each 88-byte
        // look-ahead step is followed by a record.
        const bool lookAhead = rng() % 4 == 0 && steps.back() != 0;
        steps.push_back(lookAhead ? 0 : static_cast<u32>(89 + rng() % 3000));
    }
    // A trailing look-ahead gets a 200-byte record after it, so the chain may have count + 1
    // steps.
    if (steps.back() == 0) steps.push_back(200);
    return steps;
}

u64 Sum(const std::vector<u32>& steps) {
    u64 total = 0;
    // Counts each zero step as the 88 bytes Chain advances, so {500, 0, 300, 120} sums to 1008.
    for (u32 s : steps) total += s == 0 ? 88 : s;
    return total;
}

TEST(DrawingRules, ThreeDsChainsEndWhereTheDeviceWalkEnds) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<u32> steps = RandomSteps(seed, 40);
        const Bytes file = Chain(steps, seed);
        // Checks the builder itself before any analyser is judged by the file's size.
        ASSERT_EQ(file.size(), Sum(steps));
        for (long long start : {0LL, 7LL, 63LL}) {
            for (unsigned sectorSize : {512u, 4096u}) {
                const Bytes image = Placed(file, start, start + file.size() / sectorSize + 4, sectorSize);
                RawSpeed::New3DSAnalyser streaming;
                // The streaming walk and the device walk below read the same image, and both must
                // end at the chain's end.
                const FeedResult walked = Carve(streaming, image, start, sectorSize);
                EXPECT_TRUE(walked.finished);
                EXPECT_EQ(walked.size, file.size()) << start << " " << sectorSize;
                File3DSAnalyser device;
                const FeedResult measured = pictest::Measure(device, image, start, sectorSize);
                EXPECT_TRUE(measured.finished);
                EXPECT_EQ(measured.size, file.size()) << start << " " << sectorSize;
            }
        }
    }
}

TEST(DrawingRules, ThreeDsLookAheadAcrossASectorBoundary) {
    // The first record ends at 500: the next one's look-ahead (at 588) lies in the second sector, and
    // its own look-ahead step lands there too.
    const std::vector<u32> steps = {500, 0, 300, 120};
    // Records start at 0, 588 and 888, and the file ends at 888 + 120 = 1008.
    const Bytes file = Chain(steps);
    for (long long start : {0LL, 63LL}) {
        RawSpeed::New3DSAnalyser analyser;
        const FeedResult r = Carve(analyser, Placed(file, start, start + 8), start);
        EXPECT_EQ(r.size, 500u + 88 + 300 + 120) << start;
        // 1008 bytes span two 512-byte sectors, start and start + 1, the two numbers the expected
        // name holds.
        EXPECT_EQ(r.name, std::to_string(start) + "-" + std::to_string(start + 1) + "_");
    }
}

TEST(DrawingRules, ThreeDsMutatedChainsAgreeWithTheDeviceWalk) {
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        Bytes file = Chain(RandomSteps(static_cast<unsigned>(round), 12), static_cast<unsigned>(round));
        // One in three mutations writes 'M', which can raise false "MM" marks as well as break
        // real ones.
        for (int k = 0; k < 6; ++k) file[rng() % file.size()] = static_cast<unsigned char>(rng() % 3 == 0 ? 'M' : rng());
        if (round % 7 == 0) {  // a record of length 0
            file[2] = 0;
            file[3] = 0;
        }
        // Starts 0..63 vary where the file falls against the search's sector blocks.
        const long long start = round % 64;
        const Bytes image = Placed(file, start, start + file.size() / 512 + 4);
        RawSpeed::New3DSAnalyser streaming;
        const FeedResult walked = Carve(streaming, image, start);
        File3DSAnalyser device;
        const FeedResult measured = pictest::Measure(device, image, start);
        if (!walked.finished) continue;  // the first sector no longer looks like a 3DS start
        // Sizes are compared only when both walks finish, because a mutation may stop either one.
        if (measured.finished) {
            EXPECT_EQ(walked.size, measured.size) << round;
        }
    }
}

TEST(DrawingRules, CartridgeImageSizes) {
    struct Case {
        u32 units;
        u64 size;
    };
    // Units are 512-byte blocks: 1000 gives 512000, and 1953125 gives exactly 1e9. 2000000 units
    // (1,024,000,000 bytes) is expected at 1e9, 1000000001 at 200000000, and 0 at 0.
    const Case cases[] = {{1000, 512000}, {1, 512}, {1953125, 1000000000}, {2000000, 1000000000},
                          {1000000001, 200000000}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        Bytes file = Filler(1024, 43);
        PutText(file, 256, "NCSD");
        // Little-endian unit count at 260, right after "NCSD" at 256.
        PutInto(file).Le32(260, c.units);
        RawSpeed::New3DSAnalyser analyser;
        const FeedResult r = Carve(analyser, Placed(file, 2, 8), 2);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.type, RAW_TYPE_3DS);
        EXPECT_EQ(r.size, c.size);
    }
    // The device walk does not take cartridge images.
    Bytes file = Filler(1024, 43);
    PutText(file, 256, "NCSD");
    File3DSAnalyser device;
    CRawFileInfo info;
    // The same start, without a unit count, is refused by the device analyser's first-sector test.
    EXPECT_EQ(device.AnalyseBuffer(file.data(), info), 0);
}

}  // namespace

namespace {

// A CPT whose block table (2 entries at 316) leads to the last block at 2000; its checks at 32 and
// 60 lead to the trailer pointer at `position` (2160 when both checks are 100).
Bytes Cpt(u32 checkA, u32 checkB, u32 trailer, u32 trailerNext, u32 sizeA, u32 sizeB, size_t length = 6000) {
    Bytes b = Filler(length, 47);
    // "CPT9FILE" at 0, an entry count of 2 at 40, and the table pointer 316 at 52.
    PutText(b, 0, "CPT9FILE");
    PutInto(b).Le32(40, 2);
    PutInto(b).Le32(52, 316);
    // The second entry's offset field, 316 + 8, points to the last block at 2000.
    PutInto(b).Le32(316 + 8, 2000);
    PutInto(b).Le32(2000 + 32, checkA);
    PutInto(b).Le32(2000 + 60, checkB);
    // Equal nonzero checks move the pointer to 2060 + check; 100 gives 2160. Otherwise `position`
    // is 2060, the same offset as checkB, so the trailer value written next replaces checkB.
    const size_t position = 2060 + (checkA != 0 && checkA == checkB ? checkA : 0);
    PutInto(b).Le32(position, trailer);
    PutInto(b).Le32(position + 4, trailerNext);
    // The two sizes sit in the 8 bytes before the trailer, written only when they fall inside the
    // file. Trailer 5000 puts them at 4992 and 4996.
    if (trailer >= 8 && trailer <= length) {
        PutInto(b).Le32(trailer - 8, sizeA);
        PutInto(b).Le32(trailer - 4, sizeB);
    }
    return b;
}

TEST(DrawingRules, CptSizesFromTheDevice) {
    struct Case {
        std::string name;
        Bytes file;
        bool measured;
        u64 size;
    };
    // Expected sizes: 5500 + 500 = 6000; a zero trailer falls back to the last block's offset,
    // 2000; and 0xFFFFFFFF twice is 0x1FFFFFFFE in 64 bits. Offset 324 is the last block's offset
    // field and 40 is the entry count.
    const std::vector<Case> cases = {
        {"trailer after equal checks", Cpt(100, 100, 5000, 1, 5500, 500), true, 6000},
        {"checks differ: trailer right after the block", Cpt(100, 101, 5000, 1, 5500, 500), true, 6000},
        {"zero trailer: the last block's offset", Cpt(100, 100, 0, 1, 0, 0), true, 2000},
        {"trailer pointer below 8", Cpt(100, 100, 4, 1, 0, 0), false, 0},
        {"trailer pointer past the device", Cpt(100, 100, 0xFFFFFFF0, 1, 0, 0), false, 0},
        {"sizes summed in 64 bits", Cpt(0, 0, 5000, 1, 0xFFFFFFFF, 0xFFFFFFFF), true, 0x1FFFFFFFEULL},
        {"last block past the device", [] { Bytes b = Cpt(100, 100, 5000, 1, 5500, 500); PutInto(b).Le32(324, 0xFFFFFF00); return b; }(),
         false, 0},
        {"entry count that reaches past the device", [] { Bytes b = Cpt(100, 100, 5000, 1, 5500, 500); PutInto(b).Le32(40, 0xFFFFFFFF); return b; }(),
         false, 0},
        {"check pointing past the device", Cpt(0xFFFFFF00, 0xFFFFFF00, 5000, 1, 5500, 500), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileCPTAnalyser analyser;
        CRawFileInfo info;
        // Only the first 512 bytes, as the search would hand over one sector.
        Bytes first(c.file.begin(), c.file.begin() + 512);
        ASSERT_EQ(analyser.AnalyseBuffer(first.data(), info), 1);
        // The first sector never yields a size; every size here comes from the device measure.
        EXPECT_EQ(info.m_size, 0u);
        // The measure reads the file at sector 3 of an image; cases with pointers past the image
        // must not finish.
        const FeedResult r = pictest::Measure(analyser, Placed(c.file, 3, 30), 3);
        EXPECT_EQ(r.finished, c.measured);
        if (c.measured) {
            EXPECT_EQ(r.size, c.size);
        }
    }
    Bytes file = Cpt(100, 100, 5000, 1, 5500, 500);
    // Moves the table pointer one byte off 316 for a file that is otherwise valid.
    PutInto(file).Le32(52, 317);
    FileCPTAnalyser analyser;
    CRawFileInfo info;
    EXPECT_EQ(analyser.AnalyseBuffer(file.data(), info), 0) << "the table at 316 only";
}

}  // namespace

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";  // 39 bytes

// Text padded with `fill` up to `length` bytes before `tail` (so the file is `length` + tail bytes).
std::string Padded(const std::string& head, size_t length, const std::string& tail) {
    std::string s = head;
    while (s.size() < length) s += "<g id=\"x\"/>\n";
    s.resize(length);
    s += tail;
    return s;
}

// Text to bytes, without a terminating zero.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(DrawingRules, SvgFamilyTypes) {
    struct Case {
        std::string name;
        std::string text;
        RAW_FILE_TYPE type;  // 0: refused
    };
    // The UTF-8 byte order mark.
    const std::string bom = "\xEF\xBB\xBF";
    // This declaration is 57 bytes, so the <gpx that follows it starts at 57.
    const std::string gpx57 = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";
    // Position cases: in "past 512 bytes" the opener begins at 508, so its following blank falls
    // at 512. The comment case closes its "-->" at 508..510. "svg wins over csl" shows the svg
    // opener is chosen even when the text names csl.
    const std::vector<Case> cases = {
        {"<gpx at 39, before an svg opener", kDeclaration + "<gpx version=\"1.1\"><svg x=\"1\"/>", RAW_TYPE_GPX},
        {"<gpx at 57", gpx57 + "<gpx version=\"1.1\">", RAW_TYPE_GPX},
        {"declaration and tag in capitals", "<?XML VERSION=\"1.0\" ENCODING=\"UTF-8\"?>\n<GPX>", RAW_TYPE_GPX},
        {"<gpx inside another element is no track", kDeclaration + "<a><gpx version=\"1.1\">", 0},
        {"<gpx after standalone=\"no\"", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<gpx>",
         RAW_TYPE_GPX},
        {"<gpx after a short declaration", "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\">", RAW_TYPE_GPX},
        {"<gpx after CR LF", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<gpx version=\"1.1\">", RAW_TYPE_GPX},
        {"<gpx after blanks and comments", kDeclaration + " \t\n<!-- a <gpx> -->\r\n<!---->\n<gpx\r\n creator=\"x\">",
         RAW_TYPE_GPX},
        {"<gpx after a comment, no declaration", "<!-- exported -->\n<gpx version=\"1.1\">", RAW_TYPE_GPX},
        {"<gpx after a comment that does not close", "<!-- exported <gpx version=\"1.1\">", 0},
        {"<gpxx after the declaration", "<?xml version=\"1.0\"?>\n<gpxx>", 0},
        {"BCFZ", "BCFZ\x01\x02", RAW_TYPE_GPX},
        {"bcfz", "bcfz\x01\x02", RAW_TYPE_GPX},
        {"plist doctype at 39", kDeclaration + "<!DOCTYPE plist PUBLIC>", RAW_TYPE_PLIST},
        {"plist doctype at 40", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE plist>", RAW_TYPE_PLIST},
        {"svg after the declaration", kDeclaration + "<!-- drawn -->\n<svg xmlns=\"x\">", RAW_TYPE_SVG},
        {"svg opener then a line end and a blank", kDeclaration + "<svg\n width=\"1\">", RAW_TYPE_SVG},
        {"svg opener then a carriage return and a blank", kDeclaration + "<svg\r width=\"1\">", RAW_TYPE_SVG},
        {"svg opener then CR LF", kDeclaration + "<svg\r\n  width=\"1\">", RAW_TYPE_SVG},
        {"svg opener then a tab", kDeclaration + "<svg\twidth=\"1\">", RAW_TYPE_SVG},
        {"svg opener closed then a line end", kDeclaration + "<svg>\n", RAW_TYPE_SVG},
        {"svg after a byte order mark", bom + kDeclaration + "<svg width=\"1\">", RAW_TYPE_SVG},
        {"svg opener without blank", kDeclaration + "<svgx width=\"1\">", 0},
        {"svg opener past 512 bytes", Padded(kDeclaration, 508, "<svg width=\"1\">"), 0},
        {"single-quoted version", "<?xml version='1.0'?>\n<svg width=\"1\">", RAW_TYPE_SVG},
        {"declaration without its end", "<?xml version='1.0'\n<svg width=\"1\">", 0},
        {"svg after a comment", "<!-- Generator: Editor 1.0 -->\n<svg xmlns=\"x\">", RAW_TYPE_SVG},
        {"svg after comments and blanks", "<!-- a -->\r\n\t<!-- b -->  <svg>\n</svg>", RAW_TYPE_SVG},
        {"svg after a byte order mark and a comment", bom + "<!-- a -->\n<svg xmlns=\"x\">", RAW_TYPE_SVG},
        {"a comment, then another element", "<!-- a -->\n<html><svg xmlns=\"x\">", 0},
        {"svg named inside the comment only", "<!-- <svg xmlns=\"x\"> -->\n<p>", 0},
        {"svg after a comment past 512 bytes", Padded("<!-- ", 508, "-->\n<svg>"), 0},
        {"note export", kDeclaration + "<en-export application=\"Evernote\" version=\"10\">", RAW_TYPE_ENEX},
        {"Evernote without =\"", kDeclaration + "<en-export application=Evernote>", 0},
        {"citation style", kDeclaration + "<style xmlns=\"http://purl.org/net/xbiblio/csl\">", RAW_TYPE_CSL},
        {"svg wins over csl", kDeclaration + "<svg class=\"csl\">", RAW_TYPE_SVG},
        {"other XML", kDeclaration + "<html><body/></html>", 0},
        {"bare svg opener", "<svg xmlns=\"x\">", RAW_TYPE_SVG},
        {"bare svg opener then a line end", "<svg\n  xmlns=\"x\">", RAW_TYPE_SVG},
        {"bare svg opener then CR LF", "<svg\r\n  xmlns=\"x\">", RAW_TYPE_SVG},
        {"bare svg opener then a tab", "<svg\txmlns=\"x\">", RAW_TYPE_SVG},
        {"bare svg opener without blank", "<svgx xmlns=\"x\">", 0},
        {"bare svg opener closed", "<svg>\n</svg>", 0},
        // Four bytes that begin many sectors of other data are no drawing: only its XML is.
        {"CD 01 00 00", std::string("\xCD\x01\x00\x00", 4) + "abc", 0},
        {"binary-like", std::string("\xCD\x01\x00\x01", 4) + "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes sector(1024, 0);  // the search's buffer holds more than the sector
        // The case text must fit in the 1024 bytes; the rest stays zero.
        std::copy(c.text.begin(), c.text.end(), sector.begin());
        Brance::SVGAnalyser analyser;
        CRawFileInfo info;
        // Accepted texts return 1 and set the type; refused ones return 0.
        EXPECT_EQ(analyser.AnalyseBuffer(sector.data(), info), c.type != 0 ? 1 : 0);
        if (c.type != 0) {
            EXPECT_EQ(info.m_type, c.type);
        }
    }
}

TEST(DrawingRules, SvgFamilyEnds) {
    struct Case {
        std::string name;
        Bytes file;
        unsigned sectorSize;
        RAW_FILE_TYPE type;
        u64 low, high;  // the size found lies in [low, high]
        bool named;
    };
    // The declaration and opener, 39 bytes plus the opener line, are padded to the case's length
    // before the end tag.
    const std::string svg = kDeclaration + "<svg xmlns=\"http://www.w3.org/2000/svg\">\n";
    const std::string gpx = kDeclaration + "<gpx version=\"1.1\">\n<trk>\n";
    const std::string plist = kDeclaration + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\">\n<plist>\n";
    // Worked sizes: 3000 + "</svg>\n" (7) = 3007. Padding to 1017 + 7 = 1024 fills two sectors.
    // gpx is 2500 + 14 = 2514, and a plist with no line end is 1000 + 8 = 1008.
    const std::vector<Case> cases = {
        // A text file ends at its last byte, before the zeros of its last sector (XML holds no zero byte).
        {"svg ending mid-sector", B(Padded(svg, 3000, "</svg>\n")), 512, RAW_TYPE_SVG, 3007, 3007, true},
        {"svg ending mid-sector, 4096-byte sectors", B(Padded(svg, 9000, "</svg>\n")), 4096, RAW_TYPE_SVG, 9007, 9007,
         true},
        {"svg ending in CR LF", B(Padded(svg, 3000, "</svg>\r\n")), 512, RAW_TYPE_SVG, 3008, 3008, true},
        {"svg without a declaration, a line end after its opener",
         B(Padded("<svg\n  xmlns=\"http://www.w3.org/2000/svg\">\n", 3000, "</svg>\n")), 512, RAW_TYPE_SVG, 3007, 3007,
         true},
        // The closing tag ends the sector: the zero sector after it sees it in the half sector before.
        {"svg ending at a sector end", B(Padded(svg, 1024 - 7, "</svg>\n")), 512, RAW_TYPE_SVG, 1024, 1024, true},
        {"citation style", B(Padded(kDeclaration + "<style class=\"csl\">\n", 2000, "</style>\n")), 512, RAW_TYPE_CSL,
         2009, 2009, true},
        {"gpx", B(Padded(gpx, 2500, "</trk>\n</gpx>\n")), 512, RAW_TYPE_GPX, 2514, 2514, false},
        {"gpx, 4096-byte sectors", B(Padded(gpx, 5000, "</trk>\n</gpx>\n")), 4096, RAW_TYPE_GPX, 5014, 5014, false},
        {"plist", B(Padded(plist, 700, "</plist>\n")), 512, RAW_TYPE_PLIST, 709, 709, false},
        {"plist ending at its tag", B(Padded(plist, 1000, "</plist>")), 512, RAW_TYPE_PLIST, 1008, 1008, false},
        {"gpx whose tag is missing ends at its zeros too", B(Padded(gpx, 700, "</trk>\n")), 512, RAW_TYPE_GPX,
         707, 707, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Brance::SVGAnalyser analyser;
        // The file sits at sector 2 and the carve starts there with the case's sector size.
        const FeedResult r = Carve(analyser, Placed(c.file, 2, 64, c.sectorSize), 2, c.sectorSize);
        EXPECT_EQ(r.type, c.type);
        EXPECT_GE(r.size, c.low);
        EXPECT_LE(r.size, c.high);
        if (c.named) {
            // Named types are expected to be named "2-<last sector>_"; the others are left without
            // a name.
            EXPECT_EQ(r.name, std::to_string(2) + "-" + std::to_string(r.sector) + "_");
        } else {
            EXPECT_EQ(r.name, "");
        }
    }
}

TEST(DrawingRules, SvgFamilyCaps) {
    const std::string svg = kDeclaration + "<svg xmlns=\"http://www.w3.org/2000/svg\">\n";
    // Ten MiB plus 4096 bytes of padding and no end tag, so only the cap can end the walk.
    const Bytes text = B(Padded(svg, 0xA00000 + 4096, ""));
    Brance::SVGAnalyser analyser;
    FeedResult r = Carve(analyser, Placed(text, 1, 8), 1, 512, 2048);
    EXPECT_TRUE(r.finished);
    // 0xA00000 is 20480 sectors of 512 bytes.
    EXPECT_EQ(r.size, 0xA00000u) << "a text file without end stops at the cap";
    const Bytes track = B(Padded(kDeclaration + "<gpx>\n", 0xA00000 + 4096, ""));
    r = Carve(analyser, Placed(track, 1, 8), 1, 512, 2048);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.type, RAW_TYPE_GPX);
    EXPECT_EQ(r.size, 0xA00000u + 512) << "a track without end ends at the first sector past the cap";
}

TEST(DrawingRules, SvgFallbackTypesAndHandOver) {
    struct Case {
        std::string name;
        std::string text;
        RAW_FILE_TYPE type;
    };
    // The fallback reads a 2048-byte head. An opener at 1500 fits, but at 2044 the blank after
    // "<svg" lands at 2048, outside it.
    const std::vector<Case> cases = {
        {"gpx at 57", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<gpx>", RAW_TYPE_GPX},
        {"plist at 39", kDeclaration + "<!DOCTYPE plist>", RAW_TYPE_PLIST},
        {"svg opener within 2048 bytes", Padded(kDeclaration, 1500, "<svg width=\"1\">"), RAW_TYPE_SVG},
        {"svg opener past 2048 bytes", Padded(kDeclaration, 2044, "<svg width=\"1\">"), 0},
        {"no declaration", "<svg width=\"1\">", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes head(2048, 0);
        // The text is cut to the 2048-byte head; the rest of `head` stays zero.
        std::copy(c.text.begin(), c.text.begin() + std::min<size_t>(c.text.size(), head.size()), head.begin());
        FileSVGAnalyser analyser;
        CRawFileInfo info;
        EXPECT_EQ(analyser.AnalyseBuffer(head.data(), info), c.type != 0 ? 1 : 0);
        if (c.type != 0) {
            EXPECT_EQ(info.m_type, c.type);
        }
    }
    // A text file the search never saw end is handed to the device walk.
    Brance::SVGAnalyser analyser;
    // 1536 bytes, three whole sectors of open svg text with no end tag and no zero bytes.
    const Bytes open = B(Padded(kDeclaration + "<svg width=\"1\">\n", 1536, ""));
    // The image is the bare text, with no sectors before it, so the carve starts at sector 0.
    const FeedResult r = Carve(analyser, open, 0);
    EXPECT_FALSE(r.finished);
    // The carve reports the analyser its GetFallback returns.
    EXPECT_EQ(r.analyser, analyser.GetFallback());
}

// The device walk ends a file where its zero-padded sector's data ends (none of its bytes left out);
// sectors of 256 bytes or less end it only near a closing tag. The sector size is each device's own.
TEST(DrawingRules, SvgDeviceWalk) {
    const std::string svg = kDeclaration + "<svg xmlns=\"http://www.w3.org/2000/svg\">\n";
    struct Case {
        std::string name;
        Bytes file;
        unsigned sectorSize;
        RAW_FILE_TYPE recordType;
        bool measured;
        u64 size;
        RAW_FILE_TYPE type;
    };
    // 254 bytes plus two zeros fill one 256-byte sector. The "</gpx>\n" appended next starts the
    // second sector at 256.
    Bytes across = B(Padded(svg, 254, std::string(2, '\0')));  // sector 0 ends in zeros, no tag in it
    const std::string tag = "</gpx>\n";
    across.insert(across.end(), tag.begin(), tag.end());
    // Worked sizes: 600 + 8 = 608, 256 + 300 + 9 = 565, 1018 + 6 = 1024, and 900 + 14 = 914. The
    // "another drawing" case ends at 1024, so the next file's bytes are not counted. The last
    // case, 0x500001 + 600 bytes with no zeros, must not be measured.
    const std::vector<Case> cases = {
        {"512-byte sectors", B(Padded(svg, 3000, "</svg>\n")), 512, 0, true, 3007, RAW_TYPE_SVG},
        {"4096-byte sectors", B(Padded(svg, 3000, "</svg>\n")), 4096, 0, true, 3007, RAW_TYPE_SVG},
        {"the file filling its last sector", B(Padded(svg, 1024 - 7, "</svg>\n")), 512, 0, true, 1024, RAW_TYPE_SVG},
        {"a track keeps its type", B(Padded(svg, 700, "</gpx>\n")), 512, RAW_TYPE_GPX, true, 707, RAW_TYPE_GPX},
        {"256-byte sectors: the root's end tag and its line end", B(Padded(svg, 600, "\n</svg>\n")), 256, 0, true,
         608, RAW_TYPE_SVG},
        {"256-byte sectors: zero padding without a tag is passed by",
         [&] {
             Bytes b = B(Padded(svg, 254, std::string(2, '\0')));
             const Bytes rest = B(Padded("<g/>", 300, "</plist>\n"));
             b.insert(b.end(), rest.begin(), rest.end());
             return b;
         }(),
         256, RAW_TYPE_PLIST, true, 256 + 300 + 9, RAW_TYPE_PLIST},
        {"256-byte sectors: a tag at the next sector's start", across, 256, 0, true, 256, RAW_TYPE_SVG},
        {"the root's end tag ending a sector, another drawing's sector right after",
         [&] {
             Bytes b = B(Padded(svg, 1024 - 6, "</svg>"));
             const Bytes next = B(Padded(svg, 600, "</svg>\n"));
             b.insert(b.end(), next.begin(), next.end());
             return b;
         }(),
         512, 0, true, 1024, RAW_TYPE_SVG},
        {"a note export's end tag and CR LF", B(Padded(kDeclaration + "<en-export>\n", 900, "</en-export>\r\n")), 512,
         RAW_TYPE_ENEX, true, 914, RAW_TYPE_ENEX},
        {"no zero-padded sector before the cap", B(Padded(svg, 0x500001 + 600, "")), 512, 0, false, 0, 0},
    };
    FileSVGAnalyser analyser;  // one analyser for every device, as the search keeps it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = Placed(c.file, 3, 16, c.sectorSize);
        // A device over the image that reports the case's own sector size.
        rawtest::MemoryDevice device(image, c.sectorSize);
        CRawFileInfo record;
        record.m_startSector = 3;
        // The type the search would leave on the record. Zero lets the walk choose, and GPX, PLIST
        // and ENEX are expected to stay as given.
        record.m_type = c.recordType;
        // GetRawFileSize returns whether it measured. Size and type are compared only when it did.
        EXPECT_EQ(analyser.GetRawFileSize(record, &device), c.measured);
        if (c.measured) {
            EXPECT_EQ(record.m_size, c.size);
            EXPECT_EQ(record.m_type, c.type);
        }
    }
    CRawFileInfo record;
    // A null device is refused.
    EXPECT_FALSE(analyser.GetRawFileSize(record, nullptr));
}

}  // namespace

namespace {

// Corrupt fields of the chained formats: every walk ends (or waits for the search's end) without
// reading outside its bytes, and no size comes from a field that points past the data.
TEST(DrawingHostile, CorruptChainsEndBounded) {
    auto tds = [] { return std::make_unique<RawSpeed::New3DSAnalyser>(); };
    auto indd = [] { return std::make_unique<RawSpeed::InddAnalyser>(); };
    auto ngrr = [] { return std::make_unique<RawSpeed::NGRRAnalyser>(); };
    auto aep = [] { return std::make_unique<RawSpeed::AEPAnalyser>(); };
    // Records start at 0, 300, 500 and 650.
    Bytes zeroLength = Chain({300, 200, 150, 400});
    // Zeroes the length of the record at 500 (length field at 502), so the chain is expected to
    // end at 500.
    PutInto(zeroLength).Le16(502, 0);
    Bytes firstZero = Chain({300, 200});
    // Zeroes the first record's own length, so the expected size is 0.
    PutInto(firstZero).Le16(2, 0);
    Bytes lookAheads = Chain({300});
    // Grows the 300-byte record with 'a' bytes and places "MM" at p and p + 88 for every p = 300 +
    // 88k while p + 90 stays within 60000. The last p is 59876, which leaves a 59966-byte file.
    for (size_t p = 300; p + 90 <= 60000; p += 88) {
        lookAheads.resize(p + 90, 0x61);
        PutText(lookAheads, p, "MM");
        PutText(lookAheads, p + 88, "MM");
    }
    // Traces the walk: from 0 it jumps the first record's 300 bytes when no mark lies at 88, then
    // steps 88 while a look-ahead mark holds. From 59876 it steps to 59964, where the next
    // look-ahead would run past the file.
    const u64 lookAheadEnd = [&] {
        u64 p = 0;
        while (p + 90 <= lookAheads.size()) {
            if (lookAheads[p + 88] == 'M' && lookAheads[p + 89] == 'M') {
                p += 88;
            } else if (p == 0) {
                p = 300;
            } else {
                break;
            }
        }
        return p;
    }();
    Bytes hugePages = Indd(1, {100});
    // A page count of 0xFFFFFFFF puts the page area past any device.
    PutInto(hugePages).Le32(280, 0xFFFFFFFF);
    Bytes hugeObject = Indd(1, {100, 200});
    // 4096 + 24 is the first object's length field, after the single page.
    PutInto(hugeObject).Le32(4096 + 24, 0xFFFFFFFF);
    auto svg = [] { return std::make_unique<Brance::SVGAnalyser>(); };
    const std::string svgHead = kDeclaration + "<svg xmlns=\"http://www.w3.org/2000/svg\">\n";
    std::string nested = svgHead;
    // Forty self-closing svg elements, none of which opens a level.
    for (int i = 0; i < 40; ++i) nested += "<svg x=\"1\"/>\n";
    const Bytes nestedEmpty = B(nested + "</svg>\n");
    std::string starts = svgHead;
    for (int i = 0; i < 3000; ++i) starts += "<svg a=\"1\">";
    const Bytes manyStarts = B(starts + "</svg>\n");
    // Two end tags come before any start tag, then unbalanced elements.
    const Bytes endsFirst = B(kDeclaration + std::string("</svg></svg>\n<svg width=\"1\">\n<g/>\n</g>\n"));
    // "</s" at the end of the second sector, "vg>" CR LF at the start of the third.
    const Bytes splitTag = B(Padded(svgHead, 1024 - 3, "") + "</svg>\r\n");
    const std::vector<StreamCase> cases = {
        {"3DS record of length 0 ends the chain", tds, zeroLength, true, 500},
        {"3DS first record of length 0", tds, firstZero, true, 0},
        {"3DS long run of look-ahead steps", tds, lookAheads, true, lookAheadEnd},
        {"INDD pages past any device", indd, hugePages, true, 0},
        {"INDD object length past any device", indd, hugeObject, true, 0},
        {"NGRR chunk length past any device", ngrr, Ngrr({{"data", 300}, {"data", 0xFFFFFFFF}}), true, 0},
        {"NGRR chunk of length 0", ngrr, Ngrr({{"data", 0}, {"data", 0}, {"free", 10}}), true, 60 + 48},
        {"AEP negative length", aep, [] { Bytes b = Aep(600, ""); PutInto(b).Be32(4, 0x80000000u); return b; }(), true, 0},
        {"AEP length past any device", aep, [] { Bytes b = Aep(600, ""); PutInto(b).Be32(4, 0x7FFFFFF0); return b; }(),
         true, 0},
        // The root's end tag never closes the root: the file ends at its data, before its zeros.
        {"SVG root nesting elements that close themselves", svg, nestedEmpty, true, nestedEmpty.size()},
        {"SVG of 3000 nested start tags", svg, manyStarts, true, manyStarts.size()},
        {"SVG end tags before its start tag", svg, endsFirst, true, endsFirst.size()},
        {"SVG end tag split over a sector's edge, CR LF after it", svg, splitTag, true, splitTag.size()},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Start 63 moves the file across the search's block of sectors.
        for (long long start : {0LL, 63LL}) {
            auto analyser = c.make();
            // The image holds the file plus 8 spare sectors past it, so a walk that runs on reads
            // only zeros.
            const Bytes image = Placed(c.file, start, start + c.file.size() / 512 + 8);
            const FeedResult r = Carve(*analyser, image, start);
            // Only the size is compared. The hostile SVG cases expect the file's own length, and
            // the others expect the chain's end or 0.
            EXPECT_EQ(r.size, c.size);
        }
    }
}

// Random bytes after each analyser's key and mutated copies of real layouts: the first sectors of
// every analyser of this family, fed and measured, never read outside their bytes (run under
// AddressSanitizer) nor give a size past the largest cap.
TEST(DrawingHostile, MutatedAndRandomSectorsStayInBounds) {
    struct Seed {
        std::function<std::unique_ptr<IRawFileAnalyser>()> make;
        Bytes file;
    };
    const std::string svg = kDeclaration + "<svg xmlns=\"http://www.w3.org/2000/svg\">\n";
    Bytes binary = Filler(3000, 61);
    // The same four bytes the type table refuses, opening 3000 bytes of filler.
    PutText(binary, 0, std::string("\xCD\x01\x00\x00", 4));
    const std::vector<Seed> seeds = {
        {[] { return std::make_unique<BruteForce::CDWGAnalyser>(); }, LocatorDrawing("AC1015", Locators(60, 20000), 24576)},
        {[] { return std::make_unique<BruteForce::CDWGAnalyser>(); }, ScrambledDrawing("AC1018", 0x5000, 0x6000)},
        {[] { return std::make_unique<BruteForce::CDWGAnalyser>(); }, CodedDrawing(0x3000, 0, 0x3000)},
        {[] { return std::make_unique<Brance::SVGAnalyser>(); }, B(Padded(svg, 3000, "</svg>\n"))},
        {[] { return std::make_unique<Brance::SVGAnalyser>(); }, B(Padded(kDeclaration + "<gpx>\n", 3000, "</gpx>\n"))},
        {[] { return std::make_unique<Brance::SVGAnalyser>(); }, binary},
        {[] { return std::make_unique<RawSpeed::New3DSAnalyser>(); }, Chain(RandomSteps(5, 30))},
        {[] { return std::make_unique<RawSpeed::InddAnalyser>(); }, Indd(1, {100, 3000, 20})},
        {[] { return std::make_unique<RawSpeed::AEPAnalyser>(); }, Aep(1200, "<?xpacket begin?>")},
        {[] { return std::make_unique<RawSpeed::NGRRAnalyser>(); }, Ngrr({{"data", 300}, {"data", 900}})},
        {[] { return std::make_unique<BruteForce::CFH11Analyser>(); }, Fh11(3000)},
        {[] { return std::make_unique<FileCPTAnalyser>(); }, Cpt(100, 100, 5000, 1, 5500, 500)},
        {[] { return std::make_unique<FileTTFAnalyser>(); }, Font(Tables(12, 300, "glyf"))},
    };
    std::mt19937 rng(2525);
    for (size_t k = 0; k < seeds.size(); ++k) {
        SCOPED_TRACE(k);
        for (int round = 0; round < 120; ++round) {
            Bytes file = seeds[k].file;
            if (round % 4 == 3) {
                // Random bytes after the first four.
                for (size_t i = 4; i < std::min<size_t>(file.size(), 2048); ++i) file[i] = static_cast<unsigned char>(rng());
            } else {
                // Mutations stay in the first 1200 bytes, or fewer for shorter files. One in three
                // writes a zero, which ends text and zero-run walks early.
                const size_t span = std::min<size_t>(file.size(), 1200);
                for (int m = 0; m < 16; ++m) file[rng() % span] = static_cast<unsigned char>(rng() % 3 == 0 ? 0 : rng());
            }
            auto analyser = seeds[k].make();
            const Bytes image = Placed(file, 3, 3 + file.size() / 512 + 6);
            // Every seed file sits at sector 3 of an image with 6 spare sectors.
            const FeedResult r = Carve(*analyser, image, 3, 512, round % 2 == 0 ? 64 : 5);
            EXPECT_LE(r.size, 0x514000000ULL);
            // When the carve gives no size, the device measure is also tried. If the carve handed
            // over to another analyser, that one is measured too, and each must stay under the
            // same cap.
            if (r.size == 0) {
                EXPECT_LE(pictest::Measure(*analyser, image, 3).size, 0x514000000ULL);
                if (r.analyser != nullptr && r.analyser != analyser.get()) {
                    EXPECT_LE(pictest::Measure(*r.analyser, image, 3).size, 0x514000000ULL);
                }
            }
        }
    }
    // The DXF analyser takes its first sector with the buffer's bounds.
    for (int round = 0; round < 120; ++round) {
        // Both line-end forms, and every third round with the comment first.
        Bytes file = Dxf(round % 2 == 0 ? "\n" : "\r\n", round % 3 == 0, 3000);
        for (int m = 0; m < 16; ++m) file[rng() % 1200] = static_cast<unsigned char>(rng());
        BruteForce::CDXFAnalyser analyser;
        const FeedResult r = CarveEx(analyser, Placed(file, 3, 20), 3);
        // 0xD000000 is the cap the DXF walk reaches in DxfWithoutEndStopsAtTheCap.
        EXPECT_LE(r.size, 0xD000000u);
    }
}

}  // namespace
