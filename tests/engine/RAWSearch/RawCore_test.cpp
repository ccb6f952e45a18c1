// The found-file record, the extension table, name cleaning, the reading window, the end-signature
// search and the zero-run end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "RawTestSupport.h"
#include "engine/RAWSearch/Analysers/EPSAnalyser.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"
#include "engine/RAWSearch/Core/ZeroEndRawFileInfo.h"

using rawtest::MemoryDevice;

// Types from 0 through 147 map to their extension in the table's own case ("pkg" and "icns" stay
// lower-case), while 148 and numbers well past the table, such as 1999 and 2000, give an empty
// extension.
TEST(RawFileTypes, TableHas148RowsWithTheirCase) {
    struct Row {
        RAW_FILE_TYPE type;
        const char* ext;
    } rows[] = {{0, "Raw"},   {1, "3DS"},      {35, "JPG"},    {43, "MP3"},    {86, "RAW"},  {112, "NUMBERS"},
                {115, "FCPEVENT"}, {119, "pkg"}, {122, "icns"}, {146, "MLV"}, {147, "SQLITE"}, {148, ""}, {1999, ""}, {2000, ""}};
    for (const Row& r : rows) EXPECT_EQ(RawFileExtension(r.type), r.ext) << r.type;
    int filled = 0;
    // A row counts as filled when its first character is non-zero, so exactly 148 rows may carry
    // an extension.
    for (u32 t = 0; t < kRawFileTypeRows; ++t) filled += g_s_strFileExtName[t][0] != 0 ? 1 : 0;
    EXPECT_EQ(filled, 148);
}

// Path and reserved characters, CR, LF and control bytes each become '_', and trailing spaces are
// dropped while leading ones stay. A name of spaces alone therefore cleans to empty.
TEST(RawFileInfo, NameCleaning) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"a/b:c  ", "a_b_c"},
        {"  lead", "  lead"},
        {"x\\y?z\"<>|*", "x_y_z_____"},
        {"line\r\nbreak\x01", "line__break_"},
        {"   ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CleanRawFileName(c.in), c.out) << c.in;
    CRawFileInfo info;
    // The setter cleans as it stores: the '/' becomes '_' and the trailing space is cut, giving
    // "Trip_2011".
    info.SetRawFileName("Trip/2011 ");
    EXPECT_EQ(info.GetRawFileName(), "Trip_2011");
    // Tag values go through the same cleaning as names, so "A:B" reads back as "A_B".
    info.SetRawFileTagAndValue(RAW_TAG_CAMERA, "A:B");
    RAW_FILE_TAG kind;
    std::string value;
    info.GetRawFileTagAndValue(kind, value);
    EXPECT_EQ(kind, RAW_TAG_CAMERA);
    EXPECT_EQ(value, "A_B");
    // A default-built record carries 0xFFFF as its analyser type.
    EXPECT_EQ(CRawFileInfo().m_analyserType, 0xFFFFu);
}

// The length bounds the search: with 8 bytes "abd" is found at offset 5, and with 7 the final 'd'
// is cut off, so there is no match. A null buffer, an empty pattern, a zero length or a buffer
// shorter than the pattern all give null.
TEST(Apimemstr, Table) {
    unsigned char data[] = "xxabcabd";
    const unsigned char pat[] = "abd";
    EXPECT_EQ(Apimemstr(data, 8, pat, 3), data + 5);
    EXPECT_EQ(Apimemstr(data, 7, pat, 3), nullptr);
    EXPECT_EQ(Apimemstr(data, 2, pat, 3), nullptr);
    EXPECT_EQ(Apimemstr(nullptr, 8, pat, 3), nullptr);
    EXPECT_EQ(Apimemstr(data, 8, pat, 0), nullptr);
    EXPECT_EQ(Apimemstr(data, 0, pat, 3), nullptr);
}

namespace {

// A file of `sectors` sectors at sector 1 filled with 'q', the signature placed at byte `at`,
// zero padding from `zeroFrom` of the last sector.
std::vector<unsigned char> SignatureImage(size_t at, const std::string& sig, size_t end) {
    // Sector 0 stays zero, and the file starts at sector 1. Bytes 512 to 512 + end are 'q' with
    // the signature written over them at `at`, so the rest of that last sector is zero padding.
    std::vector<unsigned char> bytes(512 * 300, 0);
    for (size_t i = 512; i < 512 + end; ++i) bytes[i] = 'q';
    memcpy(bytes.data() + 512 + at, sig.data(), sig.size());
    return bytes;
}

// A maxSize of 0 is used below for a search bounded only by the device end.
SearchSignCodeInfo Sign(const std::string& text, u64 max = 0) {
    SearchSignCodeInfo s;
    memcpy(s.sign, text.data(), text.size());
    s.length = static_cast<u32>(text.size());
    s.maxSize = max;
    return s;
}

}  // namespace

TEST(SearchEndSignCode, FindsTheSignatureInsideAndAcrossSectors) {
    struct Case {
        const char* name;
        size_t at;       // where the signature starts in the file
        size_t end;      // bytes of data before the zero padding
        int caseSensitive;
        const char* stored;
        u64 expected;
    } cases[] = {
        {"inside a padded sector", 1000, 1010, 1, "%%EOF", 1005},
        {"lower-case stored, upper asked", 700, 705, 0, "%%eof", 705},
        {"across the boundary into a padded sector", 1022, 1027, 1, "%%EOF", 1027},
        {"at the start of the second window", 128 * 512, 128 * 512 + 5, 1, "%%EOF", 128 * 512 + 5},
    };
    // The expected size ends just after the signature: 1000 + 5 = 1005. With case sensitivity off,
    // a stored "%%eof" matches "%%EOF" at 700 + 5 = 705. At 1022 the signature straddles the
    // sector boundary at 1024 and still gives 1027.
    for (const Case& c : cases) {
        MemoryDevice dev(SignatureImage(c.at, c.stored, c.end));
        CRawFileInfo info;
        info.m_startSector = 1;
        SearchSignCodeInfo sign = Sign("%%EOF");
        SearchSignFileAnalyser::SearchEndSignCode(info, &dev, sign, c.caseSensitive);
        EXPECT_EQ(info.m_size, c.expected) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(sign.sign), 5), "%%EOF") << "the caller's signature stays";
    }
}

// Without "END" anywhere, the 5000-byte cap is rounded up to whole sectors, 10 × 512 = 5120. With
// no cap, the search runs to the device's 40 sectors.
TEST(SearchEndSignCode, StopsAtTheCapRoundedToSectorsAndAtTheDeviceEnd) {
    std::vector<unsigned char> bytes(512 * 40, 'q');
    MemoryDevice dev(bytes);
    CRawFileInfo info;
    SearchSignFileAnalyser::SearchEndSignCode(info, &dev, Sign("END", 5000), 1);
    EXPECT_EQ(info.m_size, 5120u);
    SearchSignFileAnalyser::SearchEndSignCode(info, &dev, Sign("END", 0), 1);
    EXPECT_EQ(info.m_size, 512u * 40) << "the window cannot be read past the device end";
}

TEST(RawFileBuffer, ReadsWindowsAndCopiesAcrossThem) {
    std::vector<unsigned char> bytes(512 * 300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 512);
    MemoryDevice dev(bytes);
    // The window begins at sector 2, so file offset 100 is device byte 1024 + 100. The byte
    // pattern mixes the offset and its sector, which makes a wrong offset show.
    RawFileBuffer window(&dev, 2);
    unsigned char* p = window.GetRawFileBuffer(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, bytes[1024 + 100]);
    std::vector<unsigned char> out(1000);
    // These 1000 bytes start 500 before file offset 128 × 512, so the copy spans the two windows
    // read there.
    ASSERT_TRUE(window.CopyOut(128 * 512 - 500, out));
    EXPECT_EQ(memcmp(out.data(), bytes.data() + 1024 + 128 * 512 - 500, out.size()), 0);
    // A length (read from a disk) longer than the destination is refused, nothing written.
    unsigned char guarded[8] = {};
    // A length larger than the destination (8 into a 4-byte span, 9 into 8 bytes) fails and leaves
    // the buffer untouched.
    EXPECT_FALSE(window.CopyOut(0, std::span(guarded).first(4), 8));
    EXPECT_FALSE(window.CopyOut(0, guarded, 9));
    EXPECT_EQ(std::count(std::begin(guarded), std::end(guarded), 0), 8);
    ASSERT_TRUE(window.CopyOut(0, guarded, 4));
    EXPECT_EQ(guarded[0], bytes[1024]);
    EXPECT_EQ(guarded[4], 0) << "only the asked length is copied";
    // Near the device end only what is left is read.
    p = window.GetRawFileBuffer(256 * 512 + 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, bytes[1024 + 256 * 512 + 3]);
    EXPECT_EQ(window.GetRawFileBuffer(400 * 512), nullptr);
    MemoryDevice big(bytes, 8192);
    // Sectors of 8192 bytes exceed the 4096-byte limit, so no window is read at all.
    RawFileBuffer refused(&big, 0);
    EXPECT_EQ(refused.GetRawFileBuffer(0), nullptr) << "sectors above 4096 bytes are refused";
}

TEST(ZeroEndRawFileInfo, SizesFromTheZeroRun) {
    struct Case {
        const char* name;
        int dataBytes;  // non-zero bytes at the start of the sector (with zero gaps when gap)
        bool gap;
        u32 trailing;  // the context's trailing zero bytes
        int result;
        u64 size;
    } cases[] = {
        {"no zeros: whole sector, go on", 512, false, 0, RAW_SIZE_CONTINUE, 512},
        {"fewer than 32 zero bytes: sector minus them", 500, false, 12, RAW_SIZE_FINISHED, 500},
        {"32 zero bytes: last non-zero byte by bisection", 100, false, 32, RAW_SIZE_FINISHED, 100},
        {"zeros inside the data stay", 300, true, 32, RAW_SIZE_FINISHED, 300},
    };
    // The cases show how the trailing-zero count decides the end. Zero trailing bytes mean the
    // whole sector and continue. 12 trailing bytes finish at 512 − 12 = 500. With 32, the size is
    // the last non-zero byte, 100. The zeroed bytes 101–103 sit inside the data and leave the size
    // at 300.
    for (const Case& c : cases) {
        unsigned char sector[512] = {};
        for (int i = 0; i < c.dataBytes; ++i) sector[i] = (c.gap && i > 100 && i < 104) ? 0 : 'x';
        CZeroEndRawFileInfo info(1 << 20, 1);
        CRawFileInfo::SearchContext ctx;
        ctx.trailingZeroBytes = c.trailing;
        EXPECT_EQ(info.CalcRawSize(sector, 512, 0, ctx), c.result) << c.name;
        EXPECT_EQ(info.m_size, c.size) << c.name;
    }
}

TEST(ZeroEndRawFileInfo, CapAndEndPattern) {
    unsigned char sector[512] = {};
    memset(sector, 'x', 200);
    CRawFileInfo::SearchContext ctx;
    ctx.trailingZeroBytes = 32;
    // The first argument caps the size: 200 data bytes end at 150.
    CZeroEndRawFileInfo capped(150, 1);
    EXPECT_EQ(capped.CalcRawSize(sector, 512, 0, ctx), RAW_SIZE_FINISHED);
    EXPECT_EQ(capped.m_size, 150u);

    // The pattern fills bytes 196–199, so the size stops at the pattern's end, 200.
    memcpy(sector + 196, "</x>", 4);
    const unsigned char pattern[] = "</x>";
    CZeroEndRawFileInfo withPattern(1 << 20, 1, pattern, 4);
    EXPECT_EQ(withPattern.CalcRawSize(sector, 512, 0, ctx), RAW_SIZE_FINISHED);
    EXPECT_EQ(withPattern.m_size, 200u);

    unsigned char other[512] = {};
    memset(other, 'y', 50);
    CZeroEndRawFileInfo missing(1 << 20, 1, pattern, 4);
    // When the zero run is found but the end pattern is not, the size ends nowhere. Checking
    // resumes at the end of this sector, 512.
    EXPECT_EQ(missing.CalcRawSize(other, 512, 0, ctx), RAW_SIZE_CONTINUE);
    EXPECT_EQ(missing.m_nextCheck, 512u) << "sectors up to the end of this one are taken whole";
}

TEST(EPSAnalyser, TextAndBinaryForms) {
    BruteForce::CEPSAnalyser eps;
    unsigned char sector[512] = {};
    CRawFileInfo info;
    memcpy(sector, "%!PS-Adobe-3.0 EPSF-3.0", 23);
    ASSERT_EQ(eps.AnalyseBuffer(sector, info), 1);
    EXPECT_EQ(info.m_type, RAW_TYPE_EPS);
    CRawFileInfo* text = eps.CreateRawFileInfo();
    EXPECT_TRUE(text->WhetherImplementGuess());
    delete text;

    // Only the first 10 bytes change, and "-3.0 EPSF-3.0" still follows in the sector, yet the
    // analyser refuses it.
    memcpy(sector, "%!PS plain", 10);
    EXPECT_EQ(eps.AnalyseBuffer(sector, info), 0);

    const unsigned char binary[] = {0xC5, 0xD0, 0xD3, 0xC6, 30, 0, 0, 0, 100, 0, 0, 0, 130, 0, 0, 0,
                                    200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The sector is cleared so no text from the earlier forms is left after the binary header.
    memset(sector, 0, sizeof(sector));
    memcpy(sector, binary, sizeof(binary));
    CRawFileInfo b;
    ASSERT_EQ(eps.AnalyseBuffer(sector, b), 1);
    EXPECT_EQ(b.m_size, 330u);
    // The same analyser object now creates a record that does not guess, while after the text form
    // it gave one that guesses. Which record is created depends on the form that AnalyseBuffer
    // last accepted, so CreateRawFileInfo must follow the AnalyseBuffer call for the same sector.
    CRawFileInfo* plain = eps.CreateRawFileInfo();
    EXPECT_FALSE(plain->WhetherImplementGuess());
    delete plain;
}
