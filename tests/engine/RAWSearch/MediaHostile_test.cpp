// The box-media analysers on hostile bytes: a table of corrupt files run through the start tests, the
// streaming box walk and the device walk, then a bounded smoke of mutated copies of a valid file.
// Sectors and blocks lie in memory of exactly their size, so a read past them is an AddressSanitizer
// error; every walk must end.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PictureTestSupport.h"
#include "RecordingTreeBuilder.h"
#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/MediaTypes.h"
#include "engine/RAWSearch/Analysers/MovAnalyzer.h"
#include "engine/RAWSearch/Analysers/Mp4Analyzer.h"
#include "support/PutBytes.h"

using namespace pictest;
using testsupport::PutInto;

namespace {

// Grows the buffer with zeros when the text would run past its end, then copies the text without
// its terminating zero.
void PutText(Bytes& b, size_t at, const char* text) {
    if (b.size() < at + strlen(text)) b.resize(at + strlen(text), 0);
    memcpy(&b[at], text, strlen(text));
}

// An ISO file: ftyp (isom, avc1), moov of 1200 bytes, mdat of 3000 bytes.
Bytes Valid() {
    // The layout is 32 + 1200 + 3000 = 4232 bytes: ftyp at 0, moov at 32 and mdat at 1232, each
    // starting with a big-endian size and a four-letter type.
    Bytes b(4232, 0);
    // The 32-byte ftyp holds an 8-byte header, the major brand at 8, a zero minor version at 12
    // and four compatible brands from 16 to 32.
    PutInto(b).Be32(0, 32);
    PutText(b, 4, "ftypisom");
    PutText(b, 16, "isomiso2avc1mp41");
    PutInto(b).Be32(32, 1200);
    PutText(b, 36, "moov");
    PutInto(b).Be32(1232, 3000);
    PutText(b, 1236, "mdat");
    return b;
}

// Runs every entry point over the image (file at sector 0); the answers must be bounded.
void RunAll(const Bytes& image, long long blockSectors) {
    // One instance of each box analyser goes through the same carve; `RunAll` ignores the results,
    // so a row fails only through a sanitizer error or a walk that never ends.
    BruteForce::MovAnalyzer mov;
    BruteForce::Mp4Analyzer mp4;
    BruteForce::C3GPAnalyser gp;
    for (IRawFileAnalyser* a : {static_cast<IRawFileAnalyser*>(&mov), static_cast<IRawFileAnalyser*>(&mp4),
                                static_cast<IRawFileAnalyser*>(&gp)}) {
        const FeedResult r = Carve(*a, image, 0, 512, blockSectors);
        (void)r;
    }
    // The device analyser measures the same image, so both the block-fed walk and the device walk
    // see the same corrupt bytes.
    FileMP4Analyser file;
    const FeedResult m = Measure(file, image);
    (void)m;
}

TEST(MediaHostile, CorruptBoxFilesAreWalkedSafely) {
    // The `patch` members are captureless lambdas, which convert to plain function pointers, so
    // the table can be a const array.
    struct Row {
        const char* what;
        void (*patch)(Bytes&);
        u64 walkSize;    // the streaming walk's answer (MOV analyser)
        u64 deviceSize;  // the device walk's answer
    };
    // Each row patches a fresh copy of `Valid`. For example, a zero size at 1232 ends both walks
    // at 1232, the mdat offset. In the overflow row, 1232 plus 0xFFFF...FF wraps, and the two
    // walks expect different answers: 1232 and 0.
    const Row rows[] = {
        {"a box of size 0", [](Bytes& b) { PutInto(b).Be32(1232, 0); }, 1232, 1232},
        {"a box of size 1 with a huge 64-bit size",
         [](Bytes& b) {
             PutInto(b).Be32(1232, 1);
             PutInto(b).Be64(1240, 0x4000000000000000ULL);
         },
         1232 + 0x4000000000000000ULL, 1232 + 0x4000000000000000ULL},
        {"a 64-bit size that overflows the offset",
         [](Bytes& b) {
             PutInto(b).Be32(1232, 1);
             PutInto(b).Be64(1240, 0xFFFFFFFFFFFFFFFFULL);
         },
         1232, 0},
        {"a box past the device end", [](Bytes& b) { PutInto(b).Be32(1232, 0x7FFFFFFF); }, 1232 + 0x7FFFFFFFULL,
         1232 + 0x7FFFFFFFULL},
        {"a negative 32-bit size", [](Bytes& b) { PutInto(b).Be32(32, 0x80000000); }, 0, 32},
        {"an empty moov followed by zeros", [](Bytes& b) { PutInto(b).Be32(32, 8); }, 40, 40},
        {"an Exif block with an IFD offset past the block",
         [](Bytes& b) {
             PutText(b, 100, "Exif");
             PutText(b, 106, "MM");
             PutInto(b).Be32(110, 0xFFFFFFF0);
         },
         4232, 4232},
        {"an Exif block with 65535 entries",
         [](Bytes& b) {
             PutText(b, 100, "Exif");
             PutText(b, 106, "II");
             b[110] = 8;
             b[114] = 0xFF;
             b[115] = 0xFF;
         },
         4232, 4232},
        {"an Exif make whose text lies past the block",
         [](Bytes& b) {
             PutText(b, 100, "Exif");
             PutText(b, 106, "MM");
             PutInto(b).Be32(110, 8);
             b[115] = 1;             // one entry
             b[116] = 0x01;          // tag 271
             b[117] = 0x0F;
             b[119] = 2;             // ASCII
             PutInto(b).Be32(120, 0xFFFF);  // count
             PutInto(b).Be32(124, 0x7FFFFFF0);
         },
         4232, 4232},
    };
    // `SCOPED_TRACE` tags every failure inside the loop body with the row's description.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes file = Valid();
        row.patch(file);
        const Bytes image = Placed(file, 0, 16);
        // Blocks of 1, 3 and 64 sectors move the block ends relative to the box headers, so each
        // patch is met both whole and split across blocks.
        for (long long block : {1LL, 3LL, 64LL}) RunAll(image, block);
        BruteForce::MovAnalyzer mov;
        std::unique_ptr<CRawFileInfo> record(mov.CreateRawFileInfo());
        Bytes first(image.begin(), image.begin() + 512);
        CRawFileInfo accepted;
        // The streaming size is checked only when the MOV analyser accepts the first 512-byte
        // sector. A patch that breaks the start leaves only the device check.
        if (mov.AnalyseBuffer(first.data(), accepted) == 1) {
            const FeedResult r = Carve(mov, image, 0, 512, 64);
            EXPECT_EQ(r.size, row.walkSize);
        }
        FileMP4Analyser device;
        // The device walk is checked for every row, including rows the start test refused.
        EXPECT_EQ(Measure(device, image).size, row.deviceSize);
    }
}

TEST(MediaHostile, BoxesPastTheDeviceAreListedToItsEnd) {
    struct Row {
        const char* what;
        void (*patch)(Bytes&);
        size_t sectors;  // of the device, the file at sector 0
        i64 listed;
    };
    // The device has `sectors` × 512 bytes. A box running past it is expected to list at 16 × 512
    // = 8192. The cut file at 6 sectors ends inside mdat, which starts at 1232, so it lists at
    // 3072.
    const Row rows[] = {
        {"a whole file", [](Bytes&) {}, 16, 4232},
        {"a media box of 2 GiB", [](Bytes& b) { PutInto(b).Be32(1232, 0x7FFFFFFF); }, 16, 16 * 512},
        {"a 64-bit media size of 2^62",
         [](Bytes& b) {
             PutInto(b).Be32(1232, 1);
             PutInto(b).Be64(1240, 0x4000000000000000ULL);
         },
         16, 16 * 512},
        {"a movie box past the device, media after it",
         [](Bytes& b) { PutInto(b).Be32(32, 0x10000000); }, 16, 16 * 512},
        // The device ends inside the media box: the file keeps the bytes it has.
        {"a file the device cuts", [](Bytes&) {}, 6, 6 * 512},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes image = Valid();
        row.patch(image);
        // Pads `Valid`'s 4232 bytes with zeros to the device size, or truncates them when the
        // device is smaller, as in the 6-sector row.
        image.resize(row.sectors * 512, 0);
        const rawtest::Listing listing = rawtest::SearchedListing(image, 512, 4);
        EXPECT_EQ(listing.sizeAt, row.listed);
        // Every row, including the oversized boxes, expects an empty `pastTheEnd`.
        EXPECT_EQ(listing.pastTheEnd, "");
    }
}

TEST(MediaHostile, MutatedFilesSmoke) {
    // The fixed seed makes the 300 rounds repeat exactly, so a failing round number can be rerun.
    std::mt19937 rng(22);
    const Bytes valid = Valid();
    for (int round = 0; round < 300; ++round) {
        Bytes file = valid;
        // Each round applies 1 to 8 byte edits to a fresh copy of the valid file.
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // Offsets below 1300 reach the ftyp, every byte of moov (32 to 1231) and the mdat
            // header at 1232 to 1239.
            const size_t at = rng() % 1300;  // the boxes' headers and the moov
            file[at] = static_cast<u8>(rng());
        }
        const Bytes image = Placed(file, 0, 16);
        // The block size varies from 1 to 8 sectors, so the mutated headers also meet different
        // block ends.
        const long long block = 1 + static_cast<long long>(rng() % 8);
        RunAll(image, block);
        EXPECT_EQ(rawtest::SearchedListing(image, 512, block).pastTheEnd, "") << "round " << round;
    }
}

}  // namespace

namespace {

// Writes each value as four big-endian bytes, most significant first. For example, 1000 becomes 00
// 00 03 E8.
Bytes Be32s(std::initializer_list<u32> values) {
    Bytes out;
    for (const u32 v : values) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<u8>(v >> shift));
    }
    return out;
}

Bytes Box(const char* type, const Bytes& payload) {
    // The box size counts its own 8-byte header, so a 12-byte payload gives a size of 20.
    Bytes out = Be32s({static_cast<u32>(payload.size() + 8)});
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A "moov" box of one track whose sample table holds these boxes.
Bytes Moov(const Bytes& tables) {
    // The sample table sits four boxes deep, under trak, mdia and minf. Each level's size covers
    // everything nested inside it.
    return Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", tables)))));
}

}  // namespace

// The sample tables of an index read before its media data: what they state is checked against the
// box that holds them, and sums and offsets never wrap.
TEST(MediaHostile, SampleTablesOfAnIndexAreReadWithinTheirBoxes) {
    const Bytes stsc = Box("stsc", Be32s({0, 1, 1, 2, 1}));            // every chunk: 2 samples
    const Bytes stsz = Box("stsz", Be32s({0, 0, 4, 100, 200, 300, 400}));  // 4 samples, sizes in the table
    const Bytes stco = Box("stco", Be32s({0, 2, 1000, 5000}));
    struct Row {
        const char* what;
        Bytes moov;
        std::string expected;  // "samples begin end", or "refused"
    };
    // In the first row, the sample-to-chunk table gives every chunk 2 samples. Chunk 1 at 1000
    // holds 100 + 200, and chunk 2 at 5000 holds 300 + 400, so the samples end at 5000 + 700 =
    // 5700. In the co64 row the second offset is 1 × 2^32 = 4294967296, and adding 700 gives
    // 4294967996. The out-of-order row lists first chunk 2 before first chunk 1.
    const std::vector<Row> rows = {
        {"two chunks of two samples", Moov(Cat({stco, stsz, stsc})), "4 1000 5700"},
        {"one size for every sample", Moov(Cat({stco, Box("stsz", Be32s({0, 50, 4})), stsc})), "4 1000 5100"},
        {"64-bit offsets", Moov(Cat({Box("co64", Be32s({0, 2, 0, 1000, 1, 0})), stsz, stsc})), "4 1000 4294967996"},
        {"chunk count past the box", Moov(Cat({Box("stco", Be32s({0, 3, 1000, 5000})), stsz, stsc})), "refused"},
        {"sample count past the box", Moov(Cat({stco, Box("stsz", Be32s({0, 0, 5, 1, 2, 3, 4})), stsc})), "refused"},
        {"fewer samples than the chunks take", Moov(Cat({stco, Box("stsz", Be32s({0, 0, 3, 1, 2, 3})), stsc})),
         "refused"},
        {"no sample-to-chunk entry", Moov(Cat({stco, stsz, Box("stsc", Be32s({0, 0}))})), "refused"},
        {"entries out of order", Moov(Cat({stco, stsz, Box("stsc", Be32s({0, 2, 2, 1, 1, 1, 3, 1}))})), "refused"},
        {"an offset at the top of 64 bits", Moov(Cat({Box("co64", Be32s({0, 1, 0xFFFFFFFF, 0xFFFFFF00})),
                                                    Box("stsz", Be32s({0, 0x1000, 2})), stsc})),
         "refused"},
        {"2^32 - 1 samples of one size", Moov(Cat({Box("stco", Be32s({0, 1, 0})),
                                                  Box("stsz", Be32s({0, 1, 0xFFFFFFFF})),
                                                  Box("stsc", Be32s({0, 1, 1, 0xFFFFFFFF, 1}))})),
         "refused"},
        {"no chunk offsets", Moov(Cat({stsz, stsc})), "refused"},
        {"a track without sample table", Box("moov", Box("trak", Box("mdia", Box("minf", Bytes(8, 0))))), "refused"},
        {"a box shorter than its header", Cat({Be32s({16}), Bytes{'m', 'o', 'o', 'v'}, Be32s({4}), Bytes(4, 0)}),
         "refused"},
        {"no track", Box("moov", Box("mvhd", Bytes(100, 0))), "refused"},
    };
    for (const Row& row : rows) {
        std::vector<BruteForce::MovRawFileInfo::Sample> samples;
        u64 begin = 0, end = 0;
        // The reader spans the whole moov box. On success, `samples`, `begin` and `end` are
        // filled; on refusal, only "refused" is compared, so their contents don't matter.
        const bool read = BruteForce::MovRawFileInfo::ReadSampleTables(ByteReader(row.moov.data(), row.moov.size()),
                                                                       samples, begin, end);
        // Folds the three results into one string, so a row's whole expectation is compared at
        // once and a mismatch shows every value.
        const std::string got = read ? std::to_string(samples.size()) + " " + std::to_string(begin) + " " +
                                           std::to_string(end)
                                     : "refused";
        EXPECT_EQ(got, row.expected) << row.what;
    }
}
