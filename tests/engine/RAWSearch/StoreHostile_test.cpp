// Hostile bytes for the text, mail, database, archive and installer analysers (run under ASan and UBSan
// by the test command): tar sizes at the largest octal value and bad checksums, RAR blocks of size 0 and
// past the device, a cabinet with a zero size, LHA headers that do not advance; then a bounded smoke run
// of every analyser of the family over random and mutated sectors. Nothing may crash, hang or read
// outside its data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "OfficeTestSupport.h"
#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/DMGAnalyser.h"
#include "engine/RAWSearch/Analysers/HeaderSizedAnalysers.h"
#include "engine/RAWSearch/Analysers/LZHAnalyser.h"
#include "engine/RAWSearch/Analysers/RARAnalyser.h"
#include "engine/RAWSearch/Analysers/SITAnalyser.h"
#include "engine/RAWSearch/Analysers/SQLiteAnalyser.h"
#include "engine/RAWSearch/Analysers/TARAnalyser.h"
#include "engine/RAWSearch/Analysers/TextAnalysers.h"
#include "engine/RAWSearch/Core/SignatureTable.h"

using namespace officetest;
using rawtest::MemoryDevice;

namespace {

// What an analyser gives a file planted at sector 2 of an image of zeros: the guess (bounded by the
// image; then the fallback it hands the record to) and the device path.
struct Outcome {
    // Stays -1 when the first sector is refused or the record has no guess; the guessing cases
    // expect it to be -1, or at least 0.
    i64 guessEnd = -1;
    // The record's m_size right after Drive, taken before the fallback below can change it.
    u64 guessSize = 0;
    // What GetRawFileSize returned on a fresh record; deviceSize keeps the m_size it left, also
    // when it returned false.
    bool device = false;
    u64 deviceSize = 0;
};

// Runs both paths on one image: first the guessing record built from the first sector's verdict,
// then the device path on a new record, which runs even when the sector is refused. Example: a
// 3000-byte file at 512-byte sectors gives an image of 2 + 5 + 16 = 23 sectors, so at least 16
// sectors of zeros follow the file.
Outcome Exercise(IRawFileAnalyser& analyser, const Bytes& file, unsigned sectorSize = 512) {
    const Bytes image = Place({{2, file}}, 2 + file.size() / sectorSize + 16, sectorSize);
    Outcome out;
    CRawFileInfo accepted;
    // A copy of sector 2 alone: AnalyseBuffer takes only a pointer and must judge from these
    // sectorSize bytes.
    Bytes first(image.begin() + 2 * sectorSize, image.begin() + 3 * sectorSize);
    MemoryDevice device(image, sectorSize);
    // 1 means the sector is accepted; the verdict's type and size then seed the record.
    if (analyser.AnalyseBuffer(first.data(), accepted) == 1) {
        std::unique_ptr<CRawFileInfo> record(analyser.CreateRawFileInfo());
        record->m_startSector = 2;
        record->m_type = accepted.m_type;
        record->m_size = accepted.m_size;
        // The record points back at the analyser so the fallback below can call it; the analyser
        // outlives the record, which is freed at the end of this block.
        record->m_analyser = &analyser;
        if (record->WhetherImplementGuess()) {
            // Drive gets the record, the whole image and its sector size; a negative end sends the
            // record to its fallback, as the note on Outcome says.
            out.guessEnd = Drive(*record, image, sectorSize, 8);
            out.guessSize = record->m_size;
            // m_analyser is read only after this call, so whether a fallback runs depends on what
            // the record holds once it has been removed.
            record->WillBeRemove(nullptr, -1);
            if (out.guessEnd < 0 && record->m_analyser != nullptr) {
                // Cleared so that the fallback sizes the file from nothing, not from the guess.
                // Its result is not kept in the Outcome; the call runs so that it too must stay
                // within the device.
                record->m_size = 0;
                record->m_analyser->GetRawFileSize(*record, &device);
            }
        }
    }
    // A fresh record with only the start sector set and its type left at the default, so the
    // device path sees nothing of the guess.
    CRawFileInfo info;
    info.m_startSector = 2;
    out.device = analyser.GetRawFileSize(info, &device);
    out.deviceSize = info.m_size;
    return out;
}

// Builds one 512-byte ustar header: the name at 0, the size text at 124 (at most 12 bytes, so it
// never reaches the field at 136), ustar with its zero at 257, and a checksum field at 148 that
// matches no content.
Bytes TarHeader(const std::string& size) {
    Bytes h(512, 0);
    memcpy(h.data(), "name", 4);
    memcpy(h.data() + 124, size.data(), std::min<size_t>(size.size(), 12));
    memcpy(h.data() + 257, "ustar", 6);
    memcpy(h.data() + 148, "0000000", 8);  // a checksum that is wrong: the walk does not rely on it
    return h;
}

// A tar of a thousand entries of size 0, then random bytes.
Bytes ThousandEmptyEntries() {
    // 1000 headers of 512 bytes make 512000 bytes, the size both tar cases expect; the 2048 bytes
    // after them are not counted.
    Bytes b;
    for (int i = 0; i < 1000; ++i) {
        const Bytes h = TarHeader("00000000000");
        b.insert(b.end(), h.begin(), h.end());
    }
    const Bytes r = Random(2048, 5);
    b.insert(b.end(), r.begin(), r.end());
    return b;
}

// A SQLite header of 1024-byte pages stating the given page and free-list counts, then pages of type
// `pageType` whose byte 3 is `link`.
Bytes SqliteHeader(u32 pages, u32 free, u8 pageType, u8 link, size_t pageCount) {
    // Page 1 gives page size 1024 at 16, the page count at 28 and the free-list count at 36. The
    // b-tree header at 100 marks a table leaf (13) whose cell content start (105) and first cell
    // pointer (108) lie past the 1024-byte page.
    Bytes b(1024 * pageCount, 0);
    memcpy(b.data(), "SQLite format 3", 16);
    ByteWriter w(b.data(), b.size());
    w.Be16(16, 1024);
    w.Be32(28, pages);
    w.Be32(36, free);
    w.Be16(105, 0xFFFF);
    w.Be16(108, 0xFFF0);
    b[100] = 13;
    // Page i begins at 1024 * i. Read as a big-endian page number, bytes 0 to 3 of a type-0 page
    // with link 7 give page 7 on every page; this is the looping chain of the second SQLite case.
    for (size_t i = 1; i < pageCount; ++i) {
        b[1024 * i] = pageType;
        b[1024 * i + 3] = link;
    }
    return b;
}

// An RTF document's head, then the given text.
Bytes Rtf(const std::string& text) {
    // The head is 12 bytes, so Rtf(s).size() is 12 + s.size(); the expected sizes are built with
    // Rtf for that reason.
    const std::string s = "{\\rtf1\\ansi " + text;
    return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(StoreHostile, Archives) {
    struct Case {
        const char* name;
        std::function<IRawFileAnalyser*()> make;
        std::function<Bytes()> bytes;
        std::function<void(const Outcome&)> check;
    };
    // Each case gets its own analyser, file and check. The tar size 77777777777 is octal
    // 8589934591, far past the 19-sector image its header is given, so that case bounds the device
    // size by tar_layout::kDeviceCap. In the RTF \bin case the expected size ends after the first
    // }}, leaving out the 10 braces and the line feed after it.
    const std::vector<Case> cases = {
        {"tar entry at the largest 11-digit octal size, bad checksum",
         [] { return new FileTARAnalyser(); },
         [] { return TarHeader("77777777777"); },
         [](const Outcome& o) { EXPECT_LE(o.deviceSize, tar_layout::kDeviceCap); }},
        {"  ... while the search reads on: the guess waits for a record it never sees",
         [] { return new RawSpeed::TARAnalyser(); },
         [] { return TarHeader("77777777777"); },
         [](const Outcome& o) { EXPECT_EQ(o.guessEnd, -1); }},
        {"tar size field of non-digits and high bytes (base-256 form)",
         [] { return new FileTARAnalyser(); },
         [] { Bytes h = TarHeader(std::string("\x80\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12)); return h; },
         [](const Outcome& o) { EXPECT_TRUE(o.device); EXPECT_EQ(o.deviceSize, 10240u); }},
        {"tar of a thousand empty entries then data",
         [] { return new RawSpeed::TARAnalyser(); },
         ThousandEmptyEntries,
         [](const Outcome& o) { EXPECT_EQ(o.guessSize, 1000u * 512); }},
        {"  ... from the device",
         [] { return new FileTARAnalyser(); },
         ThousandEmptyEntries,
         [](const Outcome& o) { EXPECT_EQ(o.deviceSize, 1000u * 512); }},
        {"RAR block of header size 0 after the main header",
         [] { return new FileRARAnalyser(); },
         [] {
             // The marker and main header make 20 bytes, the device size expected. The block after
             // them has its header size at 5 and 6 left zero, so it adds nothing to the walk.
             Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0x90, 0xCF, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};
             const Bytes zero = {0, 0, 0x74, 0, 0, 0, 0};
             b.insert(b.end(), zero.begin(), zero.end());
             return b;
         },
         [](const Outcome& o) { EXPECT_TRUE(o.device); EXPECT_EQ(o.deviceSize, 20u); }},
        {"RAR file block whose data runs past the device",
         [] { return new FileRARAnalyser(); },
         [] {
             Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0x90, 0xCF, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};
             // A 40-byte block header with its size 40 at 5, 0x100000 at 7 and 0x200000 at 11.
             Bytes h(40, 0);
             h[2] = 0x74;
             ByteWriter(h.data(), h.size()).Le16(5, 40);
             ByteWriter(h.data(), h.size()).Le32(7, 0x100000u);
             ByteWriter(h.data(), h.size()).Le32(11, 0x200000u);
             b.insert(b.end(), h.begin(), h.end());
             return b;
         },
         [](const Outcome& o) {
             // Refused, with the blocks walked kept (the search clamps sizes to the device's end).
             EXPECT_FALSE(o.device);
             // 20 + 40 + 0x100000 = 1048636 bytes, though the image holds only 18 sectors (9216
             // bytes): the size follows the stated data, not the bytes present.
             EXPECT_EQ(o.deviceSize, 20u + 40 + 0x100000);
         }},
        {"SQLite stating 2^32 - 1 pages and free-list pages, cell offsets past its first page",
         [] { return new BruteForce::CFCPEvtAnalyser(); },
         [] { return SqliteHeader(0xFFFFFFFFu, 0xFFFFFFFFu, 13, 0, 4); },
         [](const Outcome& o) { EXPECT_GE(o.guessEnd, 0); EXPECT_EQ(o.guessSize, sqlite_layout::kCap); }},
        {"SQLite pages that all point at the same page (a looping chain) end with the empty run",
         [] { return new BruteForce::CFCPEvtAnalyser(); },
         [] { return SqliteHeader(8, 0, 0, 7, 8); },
         // Each page starts a chain anew, the last one counted in the empty run that ends the file.
         [](const Outcome& o) { EXPECT_GE(o.guessEnd, 0); EXPECT_EQ(o.guessSize, 7u * 1024); }},
        {"StuffIt X without an end marker: the device walk ends at the device's end",
         [] { return new FileSITAnalyser(); },
         [] { Bytes b = Random(3000, 7); memcpy(b.data(), "StuffIt!", 8); return b; },
         // The last window of the device read (zero-padded past its end; the search clamps sizes to the device).
         [](const Outcome& o) { EXPECT_TRUE(o.device); EXPECT_EQ(o.deviceSize, 128u * 512); }},
        {"StuffIt X marker split across the end of the data",
         [] { return new RawSpeed::SITAnalyser(); },
         [] { Bytes b = Random(1024, 8); memcpy(b.data(), "StuffIt!", 8); memcpy(b.data() + 1020, "\x02\xD7\x0A\x19", 4); return b; },
         [](const Outcome& o) { EXPECT_EQ(o.guessEnd, -1); }},
        {"a disk image without its trailer, and koly in its first bytes",
         [] { return new Brance::DMGAnalyser(); },
         [] { Bytes b = Random(2000, 9); memcpy(b.data(), "BZh11AY&SYkoly", 14); return b; },
         [](const Outcome& o) { EXPECT_EQ(o.guessEnd, -1); }},
        {"  ... from the device: the walk ends with the device",
         [] { return new FileDMGAnalyser(); },
         [] { Bytes b = Random(2000, 9); memcpy(b.data(), "BZh11AY&SYkoly", 14); return b; },
         [](const Outcome& o) { EXPECT_TRUE(o.device); EXPECT_EQ(o.deviceSize, 128u * 512); }},
        {"a cabinet with a zero size",
         [] { return new FileCABAnalyser(); },
         [] {
             // Only the signature and bytes 24 and 25 are set. The size field at 8 stays zero, so
             // the expected device size is 0.
             Bytes b(512, 0);
             memcpy(b.data(), "MSCF", 4);
             b[24] = 3;
             b[25] = 1;
             return b;
         },
         [](const Outcome& o) { EXPECT_EQ(o.deviceSize, 0u); }},
        {"LHA level 2 headers of total size 0 do not advance the walk",
         [] { return new Brance::LZHAnalyser(); },
         [] {
             // The level byte at 20 says 2 and the 16-bit total at 0 stays 0, so a walk that added
             // that total would stay in place; the guess must end with size 0.
             Bytes b(64, 0);
             memcpy(b.data() + 2, "-lh5-", 5);
             b[20] = 2;
             return b;
         },
         [](const Outcome& o) { EXPECT_EQ(o.guessSize, 0u); }},
        {"3000 LHA headers without data: the device walk stops at 2048",
         [] { return new FileLZHAnalyser(); },
         [] {
             // Each header is 21 bytes (the size byte 0x13 is 19, plus 2) with method -lh0- and
             // data sizes of zero. 3000 of them span 63000 bytes, while the walk is expected to
             // stop after 2048 of them, at 43008 bytes.
             Bytes b;
             for (int i = 0; i < 3000; ++i) {
                 // The explicit length 7 keeps the zero byte after 0x13; 14 more zeros complete
                 // the header.
                 const std::string h = std::string("\x13\0-lh0-", 7) + std::string(14, '\0');
                 b.insert(b.end(), h.begin(), h.end());
             }
             return b;
         },
         [](const Outcome& o) { EXPECT_EQ(o.deviceSize, 2048u * 21); }},
        {"RTF braces never balanced: ends at its data",
         [] { return new RawSpeed::RTFAnalyser(); },
         [] { return Rtf(std::string(600, '{') + "text}text}"); },
         [](const Outcome& o) { EXPECT_EQ(o.guessSize, Rtf(std::string(600, '{') + "text}text}").size()); }},
        {"  ... from the device: the walk ends at the device's end, refused",
         [] { return new FileRTFAnalyser(); },
         [] { return Rtf(std::string(600, '{') + "text}text}"); },
         [](const Outcome& o) { EXPECT_FALSE(o.device); }},
        {"RTF binary run whose count passes any device: the count is text",
         [] { return new RawSpeed::RTFAnalyser(); },
         [] { return Rtf("{\\pict\\bin99999999999999999999999 }}" + std::string(10, '}') + "\n"); },
         [](const Outcome& o) { EXPECT_EQ(o.guessSize, Rtf("{\\pict\\bin99999999999999999999999 }}").size()); }},
        {"  ... from the device",
         [] { return new FileRTFAnalyser(); },
         [] { return Rtf("{\\pict\\bin99999999999999999999999 }}" + std::string(10, '}') + "\n"); },
         [](const Outcome& o) {
             EXPECT_TRUE(o.device);
             EXPECT_EQ(o.deviceSize, Rtf("{\\pict\\bin99999999999999999999999 }}").size());
         }},
        {"RTF binary run past the data: ends at its data",
         [] { return new RawSpeed::RTFAnalyser(); },
         [] { return Rtf("\\bin4000000 " + std::string(3000, '}')); },
         [](const Outcome& o) { EXPECT_EQ(o.guessSize, Rtf("\\bin4000000 " + std::string(3000, '}')).size()); }},
        {"  ... from the device: refused at the device's end",
         [] { return new FileRTFAnalyser(); },
         [] { return Rtf("\\bin4000000 " + std::string(3000, '}')); },
         [](const Outcome& o) { EXPECT_FALSE(o.device); }},
    };
    // Each case gets its own analyser, freed when its iteration ends, and SCOPED_TRACE puts the
    // case's name on any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<IRawFileAnalyser> analyser(c.make());
        c.check(Exercise(*analyser, c.bytes()));
    }
}

// Every analyser of the family over random sectors and over sectors that begin with its own
// signatures followed by noise, zeros or mutated copies: bounded, whatever the bytes.
TEST(StoreHostile, RandomAndMutatedSectorsSmoke) {
    // The 26 analysers of this family under their table names; rows of other analysers are
    // skipped.
    const std::set<std::string> names = {
        "RawSpeed::RTFAnalyser",  "RawSpeed::HTMLAnalyser", "FileUnicodeHTMAnalyser", "RawSpeed::JKSAnalyser",
        "RawSpeed::PSAFE3Analyser", "RawSpeed::SIBAnalyser", "RawSpeed::TARAnalyser",  "FilePSTAnalyser",
        "FileMNYAnalyser",        "FileLowDocAnalyser",     "FileWPDAnalyser",        "FileCABAnalyser",
        "FileCHMAnalyser",        "FileHLPAnalyser",        "RawSpeed::RARAnalyser",  "Brance::LZHAnalyser",
        "RawSpeed::GZAnalyzer",   "FileMboxAnalyser",       "RawSpeed::DbxAnalyser",  "RawSpeed::OneAnalyser",
        "RawSpeed::MOBIAnalyser", "RawSpeed::CMDBAnalyser", "FilePKGAnalyser",        "RawSpeed::SITAnalyser",
        "Brance::DMGAnalyser",    "BruteForce::CFCPEvtAnalyser"};
    // A fixed seed makes every run draw the same files.
    std::mt19937 rng(24);
    int exercised = 0;
    // Rows are walked, not analysers, so an analyser with several keys runs once per key, each
    // time on a new instance.
    for (const RawSignatureRow& row : RawSignatureRows()) {
        if (names.count(row.analyser) == 0 || row.create == nullptr) continue;
        std::unique_ptr<IRawFileAnalyser> analyser(row.create());
        for (int round = 0; round < 24; ++round) {
            // Sizes from 512 to 3072 bytes in whole sectors (1 + a value from 0 to 5).
            Bytes file = Random(512 * (1 + rng() % 6), static_cast<unsigned>(rng()));
            const std::string key = row.key;
            // The key is planted at 0 for every row except those of list kind.
            if (row.kind != RawTableKind::List) memcpy(file.data(), key.data(), key.size());
            // Rounds 1, 4, 7 and so on also carry ustar at 257, which the 512-byte minimum leaves
            // room for, so the tar analyser sees headers too.
            if (round % 3 == 1) memcpy(file.data() + 257, "ustar", 5);
            // This holds for rounds 0, 6, 12 and 18. The StuffIt text alternates: StuffIt! at
            // rounds 0 and 12, StuffIt with a space at 6 and 18.
            if (round % 6 == 0) {
                // Whole magic texts, so that the records of these analysers are driven too.
                if (key == "SQLi") memcpy(file.data(), "SQLite format 3\0\x04\x00", 18);
                if (key == "BZh1") memcpy(file.data(), "BZh11AY&SY", 10);
                if (key == "Stuf") memcpy(file.data(), round % 12 == 0 ? "StuffIt!" : "StuffIt ", 8);
            }
            // Rounds 2, 6, 10 and so on zero everything from an offset between 64 and 319, so the
            // walks meet both data and a zero run.
            if (round % 4 == 2) std::fill(file.begin() + 64 + rng() % 256, file.end(), 0);
            // Eight random bytes land at offsets 4 to size - 1; the first four bytes, and with
            // them a 4-byte key, are never changed.
            for (int flips = 0; flips < 8; ++flips) file[4 + rng() % (file.size() - 4)] = static_cast<unsigned char>(rng());
            // The outcome is dropped: the run only has to end without a crash or a sanitizer
            // report.
            Exercise(*analyser, file);
            ++exercised;
        }
    }
    // 24 rounds per row, so at least 24 qualifying rows must have run.
    EXPECT_GE(exercised, 24 * 24);
}
