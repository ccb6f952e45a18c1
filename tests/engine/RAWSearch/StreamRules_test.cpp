// The constants of the stream-walking analysers' rules as one table; files found through the real
// tables at their start sector, typed and sized; the gates that keep a followed stream from starting
// another file are lifted when the followed guess is given up, so later starts and a second search
// find the same files.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <memory>

#include "OfficeTestSupport.h"
#include "StreamMediaBuilders.h"
#include "engine/RAWSearch/Analysers/StreamMedia.h"

using namespace officetest;
using namespace streamtest;
using rawtest::MemoryDevice;

namespace {

// Copies the string's characters as bytes, with no terminating zero, so Text("other data") adds
// exactly 10 bytes.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Takes a by value and appends b to that copy, so the caller's first argument is left as it was
// and calls can be nested, as in Cat(Cat(x, zeros), y).
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The size the device analyser gives a file planted at sector 4, random bytes after it.
std::string FromDevice(IRawFileAnalyser& analyser, const Bytes& file) {
    // The file is placed at sector 4, and 4096 bytes from Random with seed 11 follow it, so the
    // file never meets the device's end.
    const Bytes both = Cat(file, Random(4096, 11));
    // The device has 4 sectors before the file, the file's whole sectors (integer division), and 8
    // spare sectors that hold any partial last sector. For example, a 238-byte file plus 4096
    // random bytes is 4334 bytes, 8 whole sectors, so the device has 4 + 8 + 8 = 20 sectors of 512
    // bytes.
    MemoryDevice device(Place({{4, both}}, 4 + both.size() / 512 + 8), 512);
    CRawFileInfo info;
    info.m_startSector = 4;
    // A refusal still reports info.m_size after "refused", so a row can tell a refused start apart
    // from an accepted size of 0.
    if (!analyser.GetRawFileSize(info, &device)) return "refused " + std::to_string(info.m_size);
    // On success the result is the size and the type's extension, for example "238 FLV".
    return std::to_string(info.m_size) + " " + RawFileExtension(info.m_type);
}

// What a special analyser's start test gives at sector 100 with the block ending blockEnd sectors on.
int StartEx(ISpecialRawFileAnalyser& analyser, Bytes sector, long long blockEnd = 64) {
    // Pads the buffer with zeros to at least blockEnd sectors plus 4096 bytes. With the default of
    // 64 that is 64 * 512 + 4096 = 36864 bytes, so the buffer reaches 4096 bytes past the block
    // end given in the call below.
    sector.resize(std::max<size_t>(sector.size(), static_cast<size_t>(blockEnd) * 512 + 4096), 0);
    CRawFileInfo info;
    // The test's sector is 100 and the block ends blockEnd sectors later. The return value is the
    // start test's verdict: the ADTS rows expect 1 for five good frames and 0 for a bad second
    // frame.
    return analyser.AnalyseBufferEx(sector.data(), info, 512, 100, 36, 100 + blockEnd);
}

// Unlike StartEx, pads only to one sector, passes 0 where StartEx passes 36, and lets the caller
// pick the sector. The same mpg object is reused between calls, and the 20-sectors-apart rows
// depend on the starts it remembers.
int MpgStart(Brance::MPGAnalyser& mpg, Bytes sector, long long sectorNumber) {
    CRawFileInfo info;
    sector.resize(std::max<size_t>(sector.size(), 512), 0);
    return mpg.AnalyseBufferEx(sector.data(), info, 512, sectorNumber, 0, sectorNumber + 64);
}

// An old-style Monkey's Audio file (before 3980): no flags, two channels, a seek table of four
// entries at 32 (the first, 48, where the table ends), the largest at lastFrame; total bytes of it.
Bytes ApeOld(u16 version, u32 lastFrame, size_t total) {
    // Setting the low bit of every random byte leaves no zero bytes, except those the header
    // writes below put in on purpose.
    Bytes f = Random(total, 81);
    for (unsigned char& b : f) b |= 1;
    ByteWriter w(f.data(), f.size());
    // The magic overwrites the random bytes at 0 to 3; the fields from 4 to 47 follow it.
    memcpy(f.data(), "MAC ", 4);
    w.Le16(4, version);
    w.Le16(6, 2000);
    w.Le16(8, 0);
    w.Le16(10, 2);
    w.Le32(12, 44100);
    w.Le32(16, 0);
    w.Le32(20, 0);
    // Four seek entries, which the writes at 32, 36, 40 and 44 fill.
    w.Le32(24, 4);
    w.Le32(28, 100);
    w.Le32(32, 48);
    w.Le32(36, 1000);
    // The third entry is lastFrame. The rows pass 3000 with a total of 3500, so this frame lies
    // inside the file and the tail after it is what the size adds.
    w.Le32(40, lastFrame);
    w.Le32(44, 2000);
    return f;
}

// Builds a 32-byte footer: "APETAGEX", the value 2000, the tag size, the item count, the flags and
// 8 zero bytes. The tagSize rows read it back: tag size 100 gives 32 with flags 0x80000000 and 132
// with 0xA0000000.
Bytes ApeFooter(u32 tagSize, u32 items, u32 flags) {
    Bytes f;
    Put(f, "APETAGEX", 8);
    PutLe(f, 2000, 4);
    PutLe(f, tagSize, 4);
    PutLe(f, items, 4);
    PutLe(f, flags, 4);
    Put(f, Bytes(8, 0));
    return f;
}

}  // namespace

// Each row's lambda runs only at the loop at the end, in vector order. Rows therefore share state
// with the rows before them: name, which a WhileReading call fills, and the start the mpg analyser
// remembers.
TEST(StreamRules, ConstantsOfTheNotes) {
    // Stream-following analysers, each paired, where one is declared, with its device analyser
    // that sizes a record from a MemoryDevice.
    Brance::FLVAnalyser flv;
    FileFLVAnalyser flvDevice;
    Brance::MPGAnalyser mpg;
    FileMPGAnalyser mpgDevice;
    Brance::OGGAnalyser ogg;
    CFileOggAnalyser oggDevice;
    Brance::RM_RMVBAnalyser rm;
    FileRM_RMVBAnalyser rmDevice;
    RawSpeed::MxfAnalyser mxf;
    BruteForce::CAsfAnalyser asf;
    BruteForce::CM2TSAnalyser ts;
    BruteForce::CADTSAnalyser adts;
    BruteForce::CAPEAnalyser ape;
    // Written by WhileReading when its address is passed, and read by the "named by its first and
    // last sector" row that follows.
    std::string name;
    const Bytes flvFile = Flv({{9, 100}, {8, 50}, {18, 30}});
    // The MPEG rows show Mpg(n, k) building n packs of k + 18 bytes each, plus a 4-byte end code.
    // Here that is 30 * 1018 + 4 = 30544 bytes, and 30540 once the end code is cut off.
    const Bytes mpgFile = Mpg(30, 1000);
    // One byte at 24 is set to 0x55; the row that uses this stream expects it to be dropped.
    Bytes mpgSystemCut = Mpg(3, 1000, true);
    mpgSystemCut[24] = 0x55;
    Bytes mpg1480 = Mpg(1, 100);
    // Overwrites 4 bytes at offset 4 of a one-pack stream; the row below expects the start to be
    // refused.
    memcpy(mpg1480.data() + 4, "\x44\x00\x14\x80", 4);
    // The first 16 bytes of the ASF header, used as a stream type GUID that is neither the video
    // media nor the audio media one.
    const Bytes otherStream = Bytes(asf_layout::kHeader, asf_layout::kHeader + 16);  // any other GUID
    struct Row {
        const char* constant;
        std::function<std::string()> actual;
        std::string expected;
    };
    const std::vector<Row> rows = {
        // Flash video: tags chained by their previous-tag sizes; the last one belongs to the file.
        {"FLV of three tags", [&] { return WhileReading(flv, Cat(flvFile, Bytes(16, 0)), &name); }, "238 FLV"},
        {"  ... named by its first and last sector", [&] { return name; }, "4-4_"},
        {"FLV whose first previous-tag size is not 0: dropped", [&] { return WhileReading(flv, Flv({{9, 100}}, 5)); },
         "0 FLV"},
        {"FLV version 2: dropped", [&] { Bytes f = flvFile; f[3] = 2; return WhileReading(flv, f); }, "0 FLV"},
        {"FLV chain broken before the third tag: ends after it",
         [&] { return WhileReading(flv, Flv({{9, 100}, {8, 50}, {18, 30}}, 0, 2)); }, "234 FLV"},
        {"FLV from the device", [&] { return FromDevice(flvDevice, Cat(flvFile, Bytes(16, 0))); }, "238 FLV"},
        {"FLV tag types 8, 9, 18, 7",
         [&] {
             // The expected string "2 4 8 16" pins each tag type to one bit: 8 to 2, 9 to 4, 18 to
             // 8 and 7 to 16.
             return std::to_string(Brance::FLVAnalyser::GetFlvTagType(8)) + " " +
                    std::to_string(Brance::FLVAnalyser::GetFlvTagType(9)) + " " +
                    std::to_string(Brance::FLVAnalyser::GetFlvTagType(18)) + " " +
                    std::to_string(Brance::FLVAnalyser::GetFlvTagType(7));
         },
         "2 4 8 16"},
        // MPEG program streams.
        {"MPG pack bytes 44 00 14 80 are no listed start", [&] { return WhileReading(mpg, mpg1480); }, "refused"},
        {"MPG starts 20 sectors apart refused, 21 accepted",
         [&] {
             // Clears the remembered start so that the start at 100 is accepted. At 120, 20
             // sectors on, the start is refused; at 121 it is accepted, which gives "101". 121
             // then becomes the remembered start for the next row.
             mpg.ResetFollowState();
             const int at100 = MpgStart(mpg, mpgFile, 100);
             const int at120 = MpgStart(mpg, mpgFile, 120);
             const int at121 = MpgStart(mpg, mpgFile, 121);
             return std::to_string(at100) + std::to_string(at120) + std::to_string(at121);
         },
         "101"},
        {"  ... when the file started there ends, a start 20 sectors on is accepted",
         [&] {
             // A record started at 121 is driven over an image holding the stream at 121, in 201
             // sectors. Once it ends, a start at 141, 20 sectors past 121, is accepted because the
             // gate went with the record.
             std::unique_ptr<CRawFileInfo> record(mpg.CreateRawFileInfo());
             record->m_startSector = 121;
             Drive(*record, Place({{121, mpgFile}}, 121 + 80));
             return std::to_string(MpgStart(mpg, mpgFile, 141));
         },
         "1"},
        {"  ... a search start forgets the previous start",
         [&] {
             // Without this reset, 142 would be only one sector past the accepted start at 141.
             mpg.ResetFollowState();
             return std::to_string(MpgStart(mpg, mpgFile, 142));
         },
         "1"},
        {"MPG ends with its end code while read",
         [&] { return WhileReading(mpg, mpgFile, &name); }, "30544 MPG"},
        {"  ... and from the device, whatever follows the end code",
         [&] { return FromDevice(mpgDevice, Cat(mpgFile, Mpg(1, 10))); }, "30544 MPG"},
        {"MPG without end code ended by zeros while read: at the run's first byte",
         [&] { return WhileReading(mpg, Bytes(mpgFile.begin(), mpgFile.end() - 4)); }, "30540 MPG"},
        {"MPG without end code followed by other data: its last packet kept",
         [&] { return WhileReading(mpg, Cat(Bytes(mpgFile.begin(), mpgFile.end() - 4), Text("other data"))); },
         "30540 MPG"},
        {"  ... from the device", [&] { return FromDevice(mpgDevice, Bytes(mpgFile.begin(), mpgFile.end() - 4)); },
         "30540 MPG"},
        {"MPG with a system header", [&] { return WhileReading(mpg, Mpg(3, 1000, true)); }, "3070 MPG"},
        {"MPG system header followed by no start code below 102400 bytes: dropped",
         [&] { return WhileReading(mpg, mpgSystemCut); }, "0 MPG"},
        {"100 zero bytes end a stream measured from the device at the run's first byte",
         [&] { return FromDevice(mpgDevice, Cat(Cat(Bytes(mpgFile.begin(), mpgFile.end() - 4), Bytes(100, 0)), Mpg(1, 10))); },
         "30540 MPG"},
        {"  ... 99 zero bytes do not",
         [&] {
             // Nine zeros fewer than the row above. The expected size runs through the 99 zeros
             // and 32 bytes past them, so this shorter run does not end the stream.
             return FromDevice(mpgDevice,
                               Cat(Cat(Bytes(mpgFile.begin(), mpgFile.end() - 4), Bytes(99, 0)), Cat(Mpg(1, 10), Bytes(200, 0))));
         },
         std::to_string(30540 + 99 + 32) + " MPG"},
        {"MPG without end code followed by another stream (its first pack's clock the same, a system header "
         "after it): ends at that pack",
         [&] { return WhileReading(mpg, Cat(Bytes(mpgFile.begin(), mpgFile.end() - 4), Mpg(2, 100, true))); },
         "30540 MPG"},
        {"  ... from the device",
         [&] { return FromDevice(mpgDevice, Cat(Bytes(mpgFile.begin(), mpgFile.end() - 4), Mpg(2, 100, true))); },
         "30540 MPG"},
        {"MPG whose clock falls back at its third pack: ends at that pack",
         [&] {
             // Three packs of 118 bytes. Unchanged they walk to 3 * 118 + 4 = 358 bytes, as the
             // next row shows. With the clock falling back, the stream ends at the third pack, 2 *
             // 118 = 236 bytes.
             Bytes f = Mpg(3, 100);
             f[118 + 8] = 0x03;  // the second pack's clock one tick on; the third's back at the first's
             return WhileReading(mpg, f);
         },
         "236 MPG"},
        {"MPG whose clock stands still from pack to pack, no system header: walked on",
         [&] { return WhileReading(mpg, Mpg(3, 100)); }, "358 MPG"},
        {"MPG followed by a start code no program stream holds between packets (an icon's 00 00 01 00)",
         [&] {
             // The stream without its end code, then the bytes 00 00 01 00 and random data; the
             // expected 30540 stops the size at the bytes it cut.
             return WhileReading(mpg, Cat(Bytes(mpgFile.begin(), mpgFile.end() - 4),
                                          Cat(Bytes{0, 0, 1, 0, 1, 0, 16, 16}, Random(600, 7))));
         },
         "30540 MPG"},
        // Ogg.
        {"Ogg pages walked", [&] { return WhileReading(ogg, Ogg({{255, 255, 10}, {100}, {0x30, 0x30}}), &name); },
         "803 OGG"},
        {"  ... named by its first and last sector", [&] { return name; }, "4-5_"},
        {"Ogg page of no segment ends the file", [&] { return WhileReading(ogg, Ogg({{100}, {}, {100}})); }, "128 OGG"},
        {"Ogg from the device", [&] { return FromDevice(oggDevice, Ogg({{255, 255, 10}, {100}, {0x30, 0x30}})); },
         "803 OGG"},
        // RealMedia.
        {"RM data packets walked, the data chunk's size unset, its 8 closing zero bytes kept, no index",
         [&] {
             Bytes f = Rm("Audio Stream", 8, false);  // its data chunk: the header alone
             // Drops the 8-byte data chunk so that a new one can be built by hand.
             f.resize(f.size() - 8);
             Put(f, "DATA", 4);
             // The data chunk's size field is 18, which covers only its own 18-byte header of
             // "DATA", the size and 10 zero bytes, so the packets are found by walking them.
             PutBe(f, 18, 4);
             Put(f, Bytes(10, 0));
             // Twelve packets, each with a 2-byte 0 and a 2-byte length of 300 followed by 296
             // body bytes: 12 * 300 = 3600 bytes.
             for (int k = 0; k < 12; ++k) {
                 PutBe(f, 0, 2);
                 PutBe(f, 300, 2);
                 Bytes body = Random(296, 40 + k);
                 // Setting the high bit leaves no zero bytes in a body, so only the 8 closing
                 // zeros form a zero run.
                 for (unsigned char& b : body) b |= 0x80;
                 Put(f, body);
             }
             Put(f, Bytes(8, 0));
             // The trailing data has its high bit set too, so it holds no zeros, and the expected
             // size must equal f.size() exactly.
             Bytes after = Random(900, 7);
             for (unsigned char& b : after) b |= 0x80;
             return WhileReading(rm, Cat(f, after)) + " of " + std::to_string(f.size());
         },
         "3746 RM of 3746"},
        {"RM chunks walked", [&] { return WhileReading(rm, Rm("Audio Stream", 3000, false), &name); }, "3120 RM"},
        {"  ... named by its first and last sector", [&] { return name; }, "4-10_"},
        {"RMVB: its end record in a sector ending in zeros", [&] { return WhileReading(rm, Rm("Video Stream", 3000, true)); },
         "3140 RMVB"},
        {"RMVB: its end record across two sectors", [&] { return WhileReading(rm, Rm("Video Stream", 3454, true)); },
         "3594 RMVB"},
        {"RM from the device", [&] { return FromDevice(rmDevice, Rm("Audio Stream", 3000, false)); }, "3120 RM"},
        {"RMVB from the device", [&] { return FromDevice(rmDevice, Cat(Rm("Video Stream", 3000, true), Bytes(600, 0))); }, "3140 RMVB"},
        {"RMVB followed by other data: its chunks end it",
         [&] { return FromDevice(rmDevice, Cat(Rm("Video Stream", 3000, true), Random(900, 9))); }, "3140 RMVB"},
        {"RMVB without an index, zeros after: ends after its data",
         [&] { return WhileReading(rm, Cat(Rm("Video Stream", 3000, false), Bytes(64 * 1024, 0))); }, "3120 RMVB"},
        {"RMVB without an index from the device",
         [&] { return FromDevice(rmDevice, Cat(Rm("Video Stream", 3000, false), Bytes(4096, 0))); }, "3120 RMVB"},
        // MXF: KLV packets of every BER length form.
        {"MXF packets of 4-, 3-, 2-byte and short BER lengths",
         [&] { return WhileReading(mxf, Mxf({{3, 1000}, {2, 300}, {1, 100}, {0, 50}}), &name); }, "1632 MXF"},
        {"  ... named by its first and last sector", [&] { return name; }, "4-7_"},
        {"MXF partition of minor version 3 (as current writers make it) is a start",
         [&] { return WhileReading(mxf, Mxf({{3, 10}}, 3)); }, std::to_string(108 + 20 + 10) + " MXF"},
        {"MXF body partition (its offset not 0) is no start",
         [&] {
             Bytes body = Mxf({{3, 10}}, 3);
             body[33] = 0x01;  // ThisPartition 65536
             return WhileReading(mxf, body);
         },
         "refused"},
        {"MXF partition of minor version 4 is no start", [&] { return WhileReading(mxf, Mxf({{3, 10}}, 4)); },
         "refused"},
        // ASF typing.
        {"ASF of one video and one audio stream: WMV",
         [&] { return WhileReading(asf, Asf({asf_layout::kVideoMedia, asf_layout::kAudioMedia}, 1000)); }, "1346 WMV"},
        {"ASF of two video streams: WMA",
         [&] { return WhileReading(asf, Asf({asf_layout::kVideoMedia, asf_layout::kVideoMedia}, 1000)); }, "1346 WMA"},
        {"ASF of one audio stream: WMA", [&] { return WhileReading(asf, Asf({asf_layout::kAudioMedia}, 1000)); },
         "1268 WMA"},
        {"ASF of a video and another stream: ASF",
         [&] { return WhileReading(asf, Asf({asf_layout::kVideoMedia, otherStream.data()}, 1000)); }, "1346 ASF"},
        {"ASF without an index", [&] { return WhileReading(asf, Asf({asf_layout::kAudioMedia}, 1000, false)); },
         "1212 WMA"},
        // Transport streams: the 20,480-byte floor.
        {"188-byte packets, 109 of them", [&] { return WhileReading(ts, Ts(109, 188)); }, "20492 M2TS"},
        {"188-byte packets, 108 of them (20,304 bytes): dropped", [&] { return WhileReading(ts, Ts(108, 188)); },
         "0 M2TS"},
        {"192-byte packets, 107 of them", [&] { return WhileReading(ts, Ts(107, 192)); }, "20544 M2TS"},
        {"192-byte packets, 106 of them: dropped", [&] { return WhileReading(ts, Ts(106, 192)); }, "0 M2TS"},
        {"a first packet of flags 01 is no start",
         [&] { Bytes f = Ts(109, 188); f[1] = 0x01; return WhileReading(ts, f); }, "refused"},
        {"stuffing at 8 is no start",
         [&] { Bytes f = Ts(109, 188); memset(f.data() + 8, 0xFF, 8); return WhileReading(ts, f); }, "refused"},
        // ADTS.
        {"ADTS frames of 3000 bytes walked by their 13-bit length",
         [&] { return WhileReading(adts, Adts({3000, 3000, 3000, 3000, 3000, 3000})); }, "18000 AAC"},
        {"ADTS frames of 2047 bytes", [&] { return WhileReading(adts, Adts({2047, 2047, 2047, 2047, 2047})); },
         "10235 AAC"},
        {"ADTS followed by no zeros: dropped",
         [&] { return WhileReading(adts, Cat(Adts({400, 400, 400, 400, 400}), Random(700, 3))); }, "0 AAC"},
        {"ADTS start: five good frames", [&] { return std::to_string(StartEx(adts, Adts({300, 300, 300, 300, 300}))); },
         "1"},
        {"ADTS start: a bad second frame", [&] { return std::to_string(StartEx(adts, Cat(Adts({300}), Bytes(600, 0)))); },
         "0"},
        {"ADTS start: the block ends after one good frame",
         [&] {
             // A block of one sector: the two 300-byte frames run past it. The start is still
             // accepted, and Overflow() reports the raised flag.
             const int start = StartEx(adts, Adts({300, 300}), 1);
             return std::to_string(start) + (adts.Overflow() ? " raised" : " low");
         },
         "1 raised"},
        {"  ... its record of four frames is dropped, and the flag went with it",
         [&] {
             // A record of four 300-byte frames at sector 4, in a 20-sector image. The expected
             // Drive result is 6, with a size of 0, and Overflow() is cleared again.
             std::unique_ptr<CRawFileInfo> record(adts.CreateRawFileInfo());
             record->m_startSector = 4;
             const i64 end = Drive(*record, Place({{4, Adts({300, 300, 300, 300})}}, 20));
             return std::to_string(end) + " " + std::to_string(record->m_size) + (adts.Overflow() ? " raised" : " low");
         },
         "6 0 low"},
        // Monkey's Audio.
        {"APE 3990: the descriptor's size", [&] { return WhileReading(ape, ApeNew(3990, 4000)); }, "4092 APE"},
        {"APE 3990 with a tag: still the descriptor's size", [&] { return WhileReading(ape, ApeNew(3990, 4000, 2, 16, 100)); },
         "4092 APE"},
        {"APE 3990 within its first sector, no tag: the data less the zeros, aligned, + one block",
         [&] { return WhileReading(ape, ApeNew(3990, 200)); }, "484 APE"},
        {"APE 3990 within its first sector with a tag: descriptor + tag, aligned, + one block",
         [&] { return WhileReading(ape, ApeNew(3990, 200, 2, 16, 20)); }, "380 APE"},
        {"APE of three channels: dropped", [&] { return WhileReading(ape, ApeNew(3990, 4000, 3)); }, "0 APE"},
        {"APE version 999: dropped", [&] { return WhileReading(ape, ApeNew(999, 4000)); }, "0 APE"},
        {"APE 3970: read to its last frame, then the tail", [&] { return WhileReading(ape, ApeOld(3970, 3000, 3500)); },
         "3556 APE"},
        {"APE 3970 with a tag footer: ends after it",
         [&] { return WhileReading(ape, Cat(ApeOld(3970, 3000, 3500), ApeFooter(100, 2, 0))); }, "3532 APE"},
        {"APE tag footer, header present but this is no header: 32",
         [&] { return std::to_string(BruteForce::CAPERawFileInfo::tagSize(ByteReader(ApeFooter(100, 2, 0x80000000u)))); },
         "32"},
        {"APE tag footer, header present and is-header: size + 32",
         [&] { return std::to_string(BruteForce::CAPERawFileInfo::tagSize(ByteReader(ApeFooter(100, 2, 0xA0000000u)))); },
         "132"},
        {"APE tag of 65536 items: none",
         [&] { return std::to_string(BruteForce::CAPERawFileInfo::tagSize(ByteReader(ApeFooter(100, 65536, 0)))); }, "0"},
        {"APE tag of 16777249 bytes: none",
         [&] { return std::to_string(BruteForce::CAPERawFileInfo::tagSize(ByteReader(ApeFooter(16777249, 2, 0)))); },
         "0"},
    };
    // The row's label is streamed with a failure so that it names the row.
    for (const Row& row : rows) EXPECT_EQ(row.actual(), row.expected) << row.constant;
}

// Each file is searched at sector 4 through CarvedAt4. The expected sizes can be traced from the
// builders: 12 packs of 1018 bytes plus 4, and for Ogg three pages of 27 header bytes plus their
// segment tables and data, 4 + 1020, 2 + 355 and 1 + 20.
TEST(StreamRules, FoundThroughTheTablesAtTheirStart) {
    struct Row {
        const char* what;
        Bytes file;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"FLV", Cat(Flv({{9, 3000}, {8, 500}, {9, 2000}}), Bytes(16, 0)), "5558 FLV"},
        {"MPG", Mpg(12, 1000), std::to_string(12 * 1018 + 4) + " MPG"},
        {"Ogg", Ogg({{255, 255, 255, 255}, {255, 100}, {20}}), std::to_string(27 + 4 + 1020 + 27 + 2 + 355 + 27 + 1 + 20) + " OGG"},
        {"RM", Rm("Audio Stream", 5000, false), "5120 RM"},
        {"RMVB", Rm("Video Stream", 5000, true), "5140 RMVB"},
        {"MXF", Mxf({{3, 3000}, {2, 300}, {0, 100}}), std::to_string(108 + 3020 + 319 + 117) + " MXF"},
        {"WMV", Asf({asf_layout::kVideoMedia, asf_layout::kAudioMedia}, 4000), "4346 WMV"},
        {"M2TS 188", Ts(130, 188), std::to_string(130 * 188) + " M2TS"},
        {"M2TS 192", Ts(130, 192), std::to_string(130 * 192) + " M2TS"},
        {"ADTS", Adts({700, 700, 2500, 700, 700, 700}), "6000 AAC"},
        {"APE", ApeNew(3990, 6000), "6092 APE"},
    };
    // listed counts the files the search reports, and each image must yield exactly one.
    for (const Row& row : rows) {
        size_t listed = 0;
        EXPECT_EQ(CarvedAt4(row.file, &listed), row.expected) << row.what;
        EXPECT_EQ(listed, 1u) << row.what;
    }
}

// A followed Ogg stream or transport stream given up mid-stream (32 newer guesses evict it) lifts its
// gate: a later stream of the same kind is found, and a second search finds the same files.
TEST(StreamRules, EvictedStreamsDoNotBlockLaterStarts) {
    // Long streams: Ogg pages of 65 KiB, or a transport stream of 400 packets.
    std::vector<std::vector<u8>> pages(4, std::vector<u8>(255, 255));
    // Four pages of 255 segments of 255 bytes, 65025 data bytes each, so the stream runs to about
    // 510 sectors.
    const Bytes oggA = Ogg(pages);
    const Bytes oggB = Ogg({{255, 255, 30}, {40}});
    const Bytes tsA = Ts(400, 188);
    const Bytes tsB = Ts(120, 192);
    // A Magic Lantern head whose second block ends far away: a guess that stays open.
    Bytes open(512, 0);
    // A head that fits in the first 60 bytes: "MLVI", 52 at 4, "RAWI" at 52, and 0x10000000 at 56.
    // That last value puts the end 268435456 bytes away, far past the image.
    memcpy(open.data(), "MLVI", 4);
    ByteWriter(open.data(), open.size()).Le32(4, 52);
    memcpy(open.data() + 52, "RAWI", 4);
    ByteWriter(open.data(), open.size()).Le32(56, 0x10000000);
    // Runs the same checks first on the Ogg streams and then on the transport streams.
    for (const auto& [what, first, second] : {std::tuple{"Ogg", oggA, oggB}, std::tuple{"M2TS", tsA, tsB}}) {
        std::vector<std::pair<size_t, Bytes>> plan = {{4, first}};
        // 32 open guesses inside the Ogg stream's first page body, away from its page headers.
        for (i64 k = 0; k < 32 && std::string(what) == "Ogg"; ++k) plan.push_back({static_cast<size_t>(10 + 3 * k), open});
        // Leaves 20 sectors after the first stream's whole sectors before the second stream
        // begins.
        const i64 secondAt = 4 + static_cast<i64>(first.size() / 512) + 20;
        plan.push_back({static_cast<size_t>(secondAt), second});
        Bytes image = Place(plan, secondAt + static_cast<i64>(second.size() / 512) + 40);
        if (std::string(what) == "M2TS") {
            // The open guesses sit in the transport stream's payloads, which its walk never reads:
            // heads at sectors whose start falls inside a packet's 184 payload bytes after 4 bytes.
            int placed = 0;
            // Walks the sectors inside tsA, stopping one sector before its last whole sector.
            for (i64 s = 5; placed < 32 && s < 4 + static_cast<i64>(tsA.size() / 512) - 1; ++s) {
                const u64 at = static_cast<u64>(s - 4) * 512;
                const u64 inPacket = at % 188;
                // Skips a sector whose start falls in a packet's 4 header bytes, or whose 64 bytes
                // would cross the next packet. For example, sector 5 is at 512, and 512 % 188 =
                // 136, with 136 + 64 > 188, so it is skipped. Sector 6 is at 1024, and 1024 % 188
                // = 84, so it is used.
                if (inPacket < 4 || inPacket + 64 > 188) continue;
                // Copies 60 bytes, which is enough to carry the whole head up to the field at 56.
                memcpy(image.data() + s * 512, open.data(), 64 - 4);
                ++placed;
            }
            // Guards the rest of the test: fewer than 32 heads would not evict the followed
            // stream.
            ASSERT_EQ(placed, 32);
        }
        std::vector<std::string> listings;
        // Two searches of the same image, each with a fresh builder, whose listings must match.
        for (int search = 0; search < 2; ++search) {
            rawtest::RecordingTreeBuilder builder;
            const auto files = Carve(image, builder);
            const rawtest::Received* a = FileAt(files, 4);
            const rawtest::Received* b = FileAt(files, secondAt);
            // The second stream must be found at its sector with its exact size in both searches,
            // so the first stream's gate did not block it.
            ASSERT_NE(b, nullptr) << what << " search " << search;
            EXPECT_EQ(b->size, second.size()) << what;
            std::string listing;
            // Each found file's name and size, in the order reported, is joined so the two
            // searches can be compared as one string.
            for (const auto& f : files) listing += f.name + ":" + std::to_string(f.size) + " ";
            listings.push_back(listing);
            // Only for Ogg must the first stream also be found at sector 4; for the transport
            // stream, a may be null.
            if (std::string(what) == "Ogg") {
                ASSERT_NE(a, nullptr) << what;
            }
        }
        EXPECT_EQ(listings[0], listings[1]) << what;
    }
}
