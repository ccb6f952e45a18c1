// Directory entries, names, times, the directory-sector test, properties and the node.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/FATLib/FATDirEntry.h"
#include "engine/FATLib/FATFileNode.h"
#include "engine/FATLib/FATFileProperties.h"
#include "engine/Utility/IDataRunList.h"

namespace {

struct Entry {
    u8 b[32] = {};
    Entry(const char* name11, u8 attribute, u32 cluster = 0, u32 size = 0) {
        std::memcpy(b, name11, 11);
        b[11] = attribute;
        b[20] = static_cast<u8>(cluster >> 16);
        b[21] = static_cast<u8>(cluster >> 24);
        b[26] = static_cast<u8>(cluster);
        b[27] = static_cast<u8>(cluster >> 8);
        for (int k = 0; k < 4; ++k) b[28 + k] = static_cast<u8>(size >> (8 * k));
    }
    Entry& Date(int at, u16 v) {
        b[at] = static_cast<u8>(v);
        b[at + 1] = static_cast<u8>(v >> 8);
        return *this;
    }
};

// A long-name entry holding up to 13 UTF-16 units (terminated and padded with 0xFFFF as on disk).
Entry LongPiece(const std::u16string& units, u8 ordinal = 1) {
    Entry e("           ", 0x0F);
    e.b[0] = ordinal;
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
        u16 u = 0xFFFF;
        if (i < static_cast<int>(units.size())) u = units[i];
        if (i == static_cast<int>(units.size())) u = 0;
        e.b[kOffsets[i]] = static_cast<u8>(u);
        e.b[kOffsets[i] + 1] = static_cast<u8>(u >> 8);
    }
    return e;
}

std::vector<u8> Join(std::initializer_list<Entry> entries) {
    std::vector<u8> out;
    for (const Entry& e : entries) out.insert(out.end(), e.b, e.b + 32);
    return out;
}

}  // namespace

// An entry read as one of a folder is refused only for what says where its bytes lie (first cluster and
// size that disagree) or for a name no short name may hold; dates, times and the reserved attribute
// bits only fail the deep search's sector test (plausible).
TEST(FatDirEntry, ValidityTable) {
    struct Case {
        const char* what;
        Entry entry;
        bool checkClusters;
        bool valid;
        bool plausible;
    } cases[] = {
        {"plain file", Entry("README  TXT", 0x20, 5, 10), true, true, true},
        {"dates and times 0", Entry("A          ", 0x20, 5, 10), true, true, true},
        {"month 13", Entry("A          ", 0x20, 5, 10).Date(24, (13 << 5) | 1), true, true, false},
        {"access month 13", Entry("A          ", 0x20, 5, 10).Date(18, (13 << 5) | 1), true, true, false},
        {"day 0", Entry("A          ", 0x20, 5, 10).Date(16, (1 << 5)), true, true, false},
        {"minute 60", Entry("A          ", 0x20, 5, 10).Date(22, 60 << 5), true, true, false},
        {"two-second field 30", Entry("A          ", 0x20, 5, 10).Date(14, 30), true, true, false},
        {"hour 24", Entry("A          ", 0x20, 5, 10).Date(22, 24 << 11), true, true, false},
        {"creation time 0xFFFF", Entry("A          ", 0x20, 5, 10).Date(14, 0xFFFF), true, true, false},
        {"size 0 with a cluster", Entry("A          ", 0x20, 5, 0), true, false, true},
        {"size 0 with a cluster, unchecked", Entry("A          ", 0x20, 5, 0), false, true, true},
        {"size without cluster", Entry("A          ", 0x20, 0, 7), true, false, true},
        {"folder with size and high word", Entry("D          ", 0x10, 0x10005, 512), true, false, true},
        {"attribute above 63", Entry("A          ", 0x80, 5, 10), false, true, false},
        {"attribute 0x40", Entry("A          ", 0x40 | 0x20, 5, 10), false, true, false},
        {"folder attribute 0xD0", Entry("D          ", 0xD0, 5, 0), true, true, false},
        {"label", Entry("MY LABEL   ", 0x08), true, true, true},
        {"long-name piece", Entry("\x41\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 0x0F), true, true, true},
        {"leading blank", Entry(" A         ", 0x20, 5, 1), true, false, true},
        {"control byte", Entry("A\x05         ", 0x20, 5, 1), true, false, true},
        {"question mark", Entry("A?         ", 0x20, 5, 1), true, false, true},
        {"erased name",
         Entry("\xE5"
               "BC     TXT",
               0x20, 5, 1),
         true, true, true},
        {"first byte 0x05 (0xE5 stored)",
         Entry("\x05"
               "BC     TXT",
               0x20, 5, 1),
         true, true, true},
        {"two-byte character hides a '?'", Entry("\x81?         ", 0x20, 5, 1), true, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTempFATDirEntry(c.entry.b).IsValidFATDirEntry(c.checkClusters), c.valid) << c.what;
        EXPECT_EQ(CTempFATDirEntry(c.entry.b).IsPlausibleFATDirEntry(), c.plausible) << c.what;
    }
    // On FAT12 and FAT16 the bytes at 20 are no part of the first cluster: a folder with a size and
    // those bytes set is read, and a file's cluster is its low word.
    const Entry folder("D          ", 0x10, 0x10005, 512);
    EXPECT_TRUE(CTempFATDirEntry(folder.b).IsValidFATDirEntry(true, false));
    EXPECT_EQ(CTempFATDirEntry(folder.b).GetFirstCluster(false), 5u);
    EXPECT_EQ(CTempFATDirEntry(folder.b).GetFirstCluster(true), 0x10005u);
    const Entry empty("E          ", 0x20, 0x30000, 0);
    EXPECT_FALSE(CTempFATDirEntry(empty.b).IsValidFATDirEntry(true, true));
    EXPECT_TRUE(CTempFATDirEntry(empty.b).IsValidFATDirEntry(true, false));
}

// Every byte value at every place of a short name: bytes below 26 and the reserved characters refuse
// the entry, a blank only as the first byte; a byte at or above 0x80 hides the byte after it from the
// test (and only that one); the bytes after the name are never taken for part of it.
TEST(FatDirEntry, ShortNameBytesAtEveryPlace) {
    const std::string reserved = "\"*/:<>?\\|";
    for (size_t at = 0; at < 11; ++at) {
        for (int value = 0; value < 256; ++value) {
            const auto c = static_cast<char>(value);
            std::string name = "ABCDEFGHTXT";
            name[at] = c;
            const bool valid = !(at == 0 && c == ' ') && (value >= 26 || (at == 0 && value == 5)) &&
                               reserved.find(c) == std::string::npos;
            Entry e(name.c_str(), 0x20, 5, 1);
            e.b[13] = '?';  // creation time's hundredths, just after the name's bytes
            EXPECT_EQ(CTempFATDirEntry(e.b).IsValidFATDirEntry(true), valid) << "byte " << value << " at " << at;
        }
    }
    const struct {
        const char* name;
        bool valid;
    } hidden[] = {
        {"A\x81?B    TXT", true},
        {"A\x81?B?   TXT", false},
        {"A\x81\x81?    TXT", false},
        {"A\x81\x81\x81?   TXT", true},
        {"ABCDEFGHTX\x81", true},
        {"\xE5\x05"
         "BCDEFGTXT",
         true},
        {"\x05\x81"
         "BCDEFGTXT",
         true},
        {"\x05?"
         "BCDEFGTXT",
         true},
        {"ABCDEFGH\x81\x01T", true},
        {"ABCDEFGH\x81T\x01", false},
    };
    for (const auto& c : hidden) {
        Entry e(c.name, 0x20, 5, 1);
        EXPECT_EQ(CTempFATDirEntry(e.b).IsValidFATDirEntry(true), c.valid) << c.name;
    }
}

// The tests look at the entry under test, not at the one the view was made over.
TEST(FatDirEntry, InitFromBufferTestsTheNewEntry) {
    Entry good("GOOD    TXT", 0x20, 5, 10);
    Entry bad("BAD     TXT", 0x20, 5, 0);
    CTempFATDirEntry view(good.b);
    EXPECT_FALSE(view.InitFromBuffer(bad.b));
    EXPECT_TRUE(view.InitFromBuffer(good.b));
}

TEST(FatDirEntry, ShortNames) {
    EXPECT_EQ(CTempFATDirEntry(Entry("ABC     TXT", 0x20).b).GetShortName(), "ABC.TXT");
    EXPECT_EQ(CTempFATDirEntry(Entry("ABC     TXT", 0x20).b).GetShortName(true), "ABCTXT");
    EXPECT_EQ(CTempFATDirEntry(Entry("README     ", 0x20).b).GetShortName(), "README");
    EXPECT_EQ(CTempFATDirEntry(Entry("\xE5"
                                     "BC     TXT",
                                     0x20)
                                   .b)
                  .GetShortName(),
              "#BC.TXT");
    EXPECT_EQ(CTempFATDirEntry(Entry("CAF\x90    TXT", 0x20).b).GetShortName(), "CAF_.TXT");
    // The lower-case flags of byte 12: 0x08 the base, 0x10 the extension (digits and marks stay).
    const struct {
        const char* name11;
        u8 flags;
        const char* shown;
    } cases[] = {{"SUMMER  TXT", 0x18, "summer.txt"}, {"README  TXT", 0x10, "README.txt"},
                 {"NOTES   TXT", 0x08, "notes.TXT"},  {"SUMMER  TXT", 0x00, "SUMMER.TXT"},
                 {"\xE5ONE    TXT", 0x18, "#one.txt"}, {"FILE_1  B~1", 0x18, "file_1.b~1"},
                 {"MAKEFILE   ", 0x08, "makefile"},   {"CAF\x90    TXT", 0x18, "caf_.txt"}};
    for (const auto& c : cases) {
        Entry e(c.name11, 0x20);
        e.b[12] = c.flags;
        EXPECT_EQ(CTempFATDirEntry(e.b).GetShortName(), c.shown) << c.shown;
    }
}

TEST(FatDirEntry, LongNamePiecesAndTheirOrder) {
    // A piece with U+0000 then 0xFFFF padding is cut at the U+0000.
    EXPECT_EQ(CTempFATDirEntry(LongPiece(u"ab").b).GetLongFileName(), "ab");
    EXPECT_EQ(CTempFATDirEntry(LongPiece(u"").b).GetLongFileName(), "_");
    // 20 characters: the piece of 7 comes first on disk, then the piece of 13.
    auto run = Join({LongPiece(u"MNOPQRS", 0x42), LongPiece(u"ABCDEFGHIJKL.", 1), Entry("ABCDEF~1TXT", 0x20, 9, 5)});
    std::unique_ptr<CFATFileProperties> p(
        CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(run.data(), static_cast<u32>(run.size())));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_name, "ABCDEFGHIJKL.MNOPQRS");
    EXPECT_EQ(p->m_firstCluster, 9u);
    EXPECT_EQ(p->m_size, 5);
}

TEST(FatDirEntry, SurrogatePairsSurviveEvenAcrossPieces) {
    // "smile 😀.txt": the pair inside one piece.
    auto one = Join({LongPiece(u"smile \xD83D\xDE00.txt"), Entry("SMILE_~1TXT", 0x20, 3, 1)});
    std::unique_ptr<CFATFileProperties> p(
        CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(one.data(), static_cast<u32>(one.size())));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_name, "smile \xF0\x9F\x98\x80.txt");
    // The high surrogate ends the first piece, the low one starts the second.
    auto split =
        Join({LongPiece(u"\xDE00x", 0x42), LongPiece(u"abcdefghijkl\xD83D", 1), Entry("ABCDEF~1   ", 0x20, 3, 1)});
    std::unique_ptr<CFATFileProperties> q(CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(
        split.data(), static_cast<u32>(split.size())));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->m_name, "abcdefghijkl\xF0\x9F\x98\x80x");
}

// Names made of ASCII pieces, other pieces and both: each comes out as its UTF-8, or as the 8.3 name when
// a reserved character stands anywhere in it, whatever the pieces before a short piece held.
TEST(FatDirEntry, LongNamesOfMixedPiecesAndReservedCharacters) {
    const struct {
        const char* what;
        std::vector<std::u16string> pieces;  // in on-disk order: the name's last piece first
        std::string name;
    } cases[] = {
        {"ASCII, two pieces", {u"xyz", u"abcdefghijklm"}, "abcdefghijklmxyz"},
        {"ASCII up to U+007F", {u"a\u007f"}, "a\x7f"},
        {"U+0080 in the last piece", {u"\u0080", u"abcdefghijklm"}, "abcdefghijklm\xc2\x80"},
        {"U+00E9 in the first piece",
         {u"txt", u"\u00e9t\u00e9abcdefghij"},
         "\xc3\xa9t\xc3\xa9"
         "abcdefghijtxt"},
        {"an empty piece stands as _", {u"", u"abcdefghijklm"}, "abcdefghijklm_"},
        {"reserved in an ASCII name's last piece", {u"a:b", u"abcdefghijklm"}, "AB.TXT"},
        {"reserved in an ASCII name's first piece", {u"ab", u"abcdef?hijklm"}, "AB.TXT"},
        {"reserved in a name with U+00E9", {u"a|b", u"\u00e9bcdefghijklm"}, "AB.TXT"},
        {"reserved after U+00E9 in one piece", {u"\u00e9*"}, "AB.TXT"},
        {"stale non-ASCII pieces, then an ASCII name", {std::u16string(13, u'\u00e9'), u"plain"}, "plain"},
        {"stale pieces with a reserved character, then a name", {u"abcdefghijkl/", u"ok"}, "ok"},
        {"stale ASCII pieces, then a non-ASCII name", {u"abcdefghijklm", u"\u6587\u4ef6"}, "\xe6\x96\x87\xe4\xbb\xb6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> run;
        for (const std::u16string& piece : c.pieces) {
            const Entry e = LongPiece(piece);
            run.insert(run.end(), e.b, e.b + 32);
        }
        const Entry last("AB      TXT", 0x20, 3, 1);
        run.insert(run.end(), last.b, last.b + 32);
        std::unique_ptr<CFATFileProperties> p(CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(
            run.data(), static_cast<u32>(run.size())));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_name, c.name);
    }
}

// A piece ends at its first U+0000, at any of its 13 places or none; one unit of any value at any place
// before the end makes the name its UTF-8, and the 0xFFFF padding after the end is no part of it.
TEST(FatDirEntry, PieceEndsAndUnitsAtEveryPlace) {
    const char16_t odd[] = {0x0001, 0x007F, 0x0080, 0x0100, 0x00E9, 0x7FFF, 0x8000, 0xFFFF};
    for (size_t length = 0; length <= 13; ++length) {
        for (size_t at = 0; at <= length; ++at) {  // at == length: no odd unit
            for (const char16_t unit : odd) {
                std::u16string name(length, u'a');
                if (at < length) name[at] = unit;
                auto run = Join({LongPiece(name), Entry("AB      TXT", 0x20, 3, 1)});
                std::unique_ptr<CFATFileProperties> p(CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(
                    run.data(), static_cast<u32>(run.size())));
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p->m_name, length == 0 ? "_" : fat::Utf16ToUtf8(name))
                    << "length " << length << ", unit " << static_cast<int>(unit) << " at " << at;
                if (at == length) break;
            }
        }
    }
}

// A reserved character anywhere in an ASCII long name, in every group of eight units and after the
// last whole group, sends the name back to its 8.3 form; the name without it stands.
TEST(FatDirEntry, ReservedCharactersAtEveryPlaceOfALongName) {
    const std::u16string plain = u"abcdefghijklmnopqrst";  // 20 units: a piece of 13, then one of 7
    auto build = [](const std::u16string& name) {
        auto run = Join({LongPiece(name.substr(13), 0x42), LongPiece(name.substr(0, 13), 1),
                         Entry("AB      TXT", 0x20, 3, 1)});
        std::unique_ptr<CFATFileProperties> p(CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(
            run.data(), static_cast<u32>(run.size())));
        return p ? p->m_name : std::string("(none)");
    };
    EXPECT_EQ(build(plain), "abcdefghijklmnopqrst");
    for (const char16_t reserved : std::u16string(u"\"*/:<>?\\|")) {
        for (const size_t at : {0u, 7u, 8u, 12u, 13u, 15u, 16u, 19u}) {
            std::u16string name = plain;
            name[at] = reserved;
            EXPECT_EQ(build(name), "AB.TXT") << static_cast<char>(reserved) << " at " << at;
        }
    }
}

TEST(FatDirEntry, InvalidLongNamesFallBackToTheShortName) {
    auto run = Join({LongPiece(u"a/b"), Entry("AB      TXT", 0x20, 3, 1)});
    std::unique_ptr<CFATFileProperties> p(
        CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(run.data(), static_cast<u32>(run.size())));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_name, "AB.TXT");
    // No 8.3 entry ends the run: nothing.
    auto pieces = Join({LongPiece(u"abc")});
    EXPECT_EQ(CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(pieces.data(), 32), nullptr);
    // Full pieces without end grow past the limit: nothing.
    std::vector<u8> many;
    for (int i = 0; i < 200; ++i) {
        Entry e = LongPiece(u"abcdefghijklm");
        many.insert(many.end(), e.b, e.b + 32);
    }
    Entry last("AB      TXT", 0x20, 3, 1);
    many.insert(many.end(), last.b, last.b + 32);
    EXPECT_EQ(
        CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(many.data(), static_cast<u32>(many.size())),
        nullptr);
}

// The longest names: a name's pieces come last one first and fill its units from the end; at the bound
// of 2047 bytes of UTF-8 a name is kept whole or refused, ASCII (a byte a unit) or CJK (three), also
// after many stale full pieces that a short piece (the last piece of a new name) drops.
TEST(FatDirEntry, NamesAtTheLengthBound) {
    const struct {
        const char* what;
        int restartAfter;  // stale full pieces before the name's short last piece "xyz" (-1: no such piece)
        int pieces;        // full pieces of the name (after the restart)
        char16_t base;     // piece k holds 13 copies of base + k % 20
        bool kept;
    } cases[] = {
        {"157 ASCII pieces: 2041 bytes", -1, 157, u'a', true},
        {"158 ASCII pieces: 2054 bytes", -1, 158, u'a', false},
        {"52 CJK pieces: 2028 bytes", -1, 52, u'\u4E00', true},
        {"53 CJK pieces: 2067 bytes", -1, 53, u'\u4E00', false},
        {"150 stale pieces, then \"xyz\" and 157 pieces: 2044 bytes", 150, 157, u'a', true},
        {"\"xyz\" and 158 pieces: 2057 bytes", 0, 158, u'a', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto piece = [&](int k) { return std::u16string(13, static_cast<char16_t>(c.base + k % 20)); };
        std::vector<u8> run;
        auto put = [&run](const Entry& e) { run.insert(run.end(), e.b, e.b + 32); };
        // On disk: the pieces of a name last one first; a stale run before it ends with a short piece.
        for (int k = c.restartAfter - 1; k >= 0; --k) put(LongPiece(piece(k + 7)));
        if (c.restartAfter >= 0) put(LongPiece(u"xyz"));
        for (int k = c.pieces - 1; k >= 0; --k) put(LongPiece(piece(k)));
        put(Entry("AB      TXT", 0x20, 3, 1));
        std::unique_ptr<CFATFileProperties> p(
            CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(run.data(), static_cast<u32>(run.size())));
        std::u16string want;
        for (int k = 0; k < c.pieces; ++k) want += piece(k);
        if (c.restartAfter >= 0) want += u"xyz";
        if (!c.kept) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_name, fat::Utf16ToUtf8(want));
    }
}

TEST(FatDirEntry, DatesBecomeFileTimesThroughLocalTime) {
    _FILETIME t = 0;
    DosDateTimeToFileTime(0x3A21, 0x6000, &t);  // 2009-01-01 12:00:00, TZ=UTC in tests
    EXPECT_EQ((t - kFileTimeOf1970) / 10000000, 1230811200);
    auto e = Entry("A       TXT", 0x20, 5, 10).Date(24, 0x3A21).Date(22, 0x6000).Date(18, 0x3A21);
    std::unique_ptr<CFATFileProperties> p(CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntry("A.TXT", e.b));
    EXPECT_EQ(p->m_modificationTime, t);
    EXPECT_EQ((p->m_lastAccessTime - kFileTimeOf1970) / 10000000, 1230768000);
    EXPECT_EQ(p->m_state, 0);
    auto erased = Entry(
        "\xE5"
        "       TXT",
        0x20, 5, 10);
    std::unique_ptr<CFATFileProperties> d(CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntry("x", erased.b));
    EXPECT_EQ(d->m_state, 1);
}

// Creation and modification stamps equal, or apart by their date or their time alone: each time is its
// own stamp's (TZ=UTC in tests).
TEST(FatDirEntry, CreationAndModificationTimesOfEqualAndNearStamps) {
    const struct {
        u16 creationDate, creationTime, modificationDate, modificationTime;
        i64 creation, modification;  // seconds since 1970
    } cases[] = {
        {0x3A21, 0x6000, 0x3A21, 0x6000, 1230811200, 1230811200},  // 2009-01-01 12:00:00 both
        {0x3A21, 0x6000, 0x3A22, 0x6000, 1230811200, 1230897600},  // a day later
        {0x3A21, 0x6000, 0x3A21, 0x6001, 1230811200, 1230811202},  // two seconds later
        {0x3A22, 0x6000, 0x3A21, 0x6000, 1230897600, 1230811200},  // modified before it was made
    };
    for (const auto& c : cases) {
        auto e = Entry("A       TXT", 0x20, 5, 10)
                     .Date(16, c.creationDate)
                     .Date(14, c.creationTime)
                     .Date(24, c.modificationDate)
                     .Date(22, c.modificationTime);
        std::unique_ptr<CFATFileProperties> p(CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntry("A.TXT", e.b));
        EXPECT_EQ((p->m_creationTime - kFileTimeOf1970) / 10000000, c.creation);
        EXPECT_EQ((p->m_modificationTime - kFileTimeOf1970) / 10000000, c.modification);
    }
}

TEST(FatFolderAnalyser, SectorStates) {
    auto sector = [](std::initializer_list<Entry> entries) {
        std::vector<u8> s(512, 0);
        auto joined = Join(entries);
        std::copy(joined.begin(), joined.end(), s.begin());
        return s;
    };
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        int state;
    } cases[] = {
        {"dot entries, rest invalid",
         [&] {
             auto s = sector({Entry(".          ", 0x10, 7), Entry("..         ", 0x10, 2)});
             std::fill(s.begin() + 64, s.end(), 0xA5);
             return s;
         }(),
         2},
        {"two files then zeros", sector({Entry("A       TXT", 0x20, 5, 1), Entry("B       TXT", 0x20, 6, 1)}), 1},
        {"two empty files share cluster 0",
         sector({Entry("A       TXT", 0x20, 0, 0), Entry("B       TXT", 0x20, 0, 0)}), 0},
        {"all zero", std::vector<u8>(512, 0), 0},
        {"dot entries, the first's creation time and the second's attribute damaged",
         sector({Entry(".          ", 0x10, 7).Date(14, 0xFFFF), Entry("..         ", 0xC7, 2)}), 2},
        {"dot entries, a byte of the first's name damaged",
         sector({Entry(".    \xCE     ", 0x10, 7), Entry("..         ", 0x10, 2)}), 2},
        {"one file of month 13 between sound ones",
         sector({Entry("A       TXT", 0x20, 5, 1), Entry("B       TXT", 0x20, 6, 1).Date(24, (13 << 5) | 1),
                 Entry("C       TXT", 0x20, 7, 1)}),
         1},
        {"as many damaged files as sound ones",
         sector({Entry("A       TXT", 0x20, 5, 1), Entry("B       TXT", 0x20, 6, 1).Date(24, (13 << 5) | 1)}), 0},
        {"files then garbage",
         [&] {
             auto s = sector({Entry("A       TXT", 0x20, 5, 1)});
             std::fill(s.begin() + 32, s.end(), 0xA5);
             return s;
         }(),
         0},
    };
    for (const auto& c : cases) {
        CFATFolderAnalyser analyser(512);
        EXPECT_EQ(analyser.AnalyseSector(c.bytes.data()), c.state) << c.what;
    }
    CFATFolderAnalyser analyser(512);
    auto dots =
        sector({Entry(".          ", 0x10, 7), Entry("..         ", 0x10, 2), Entry("A       TXT", 0x20, 9, 1)});
    int calls = 0;
    analyser.AnalyseSector(
        dots.data(),
        [](const u8*, int, bool dotsSeen, void* ctx) {
            EXPECT_TRUE(dotsSeen);
            ++*static_cast<int*>(ctx);
        },
        &calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(analyser.CurrentDirCluster(), 7u);
    EXPECT_EQ(analyser.ParentDirCluster(), 2u);
    EXPECT_EQ(analyser.MaxCluster(), 9u);
}

// A folder's own two entries with one damaged byte: the name one byte off, the folder bit gone or the
// cluster wrong, but never two of these; without the cluster to compare, the name must be exact or the
// folder bit set.
TEST(FatDirEntry, DotEntriesWithOneDamagedByte) {
    const struct {
        const char* what;
        Entry entry;
        fat::DotEntry which;
        bool withCluster;   // cluster 7 expected (else unknown)
        bool dot;
    } cases[] = {
        {"sound", Entry(".          ", 0x10, 7), fat::DotEntry::kSelf, true, true},
        {"padding byte", Entry(".   \xCE      ", 0x10, 7), fat::DotEntry::kSelf, true, true},
        {"first byte", Entry("/          ", 0x10, 7), fat::DotEntry::kSelf, true, true},
        {"attribute", Entry(".          ", 0xC7, 7), fat::DotEntry::kSelf, true, true},
        {"cluster", Entry(".          ", 0x10, 6), fat::DotEntry::kSelf, true, true},
        {"name and cluster", Entry(".  x       ", 0x10, 6), fat::DotEntry::kSelf, true, false},
        {"name and attribute", Entry(".  x       ", 0x20, 7), fat::DotEntry::kSelf, true, false},
        {"two name bytes", Entry(".  xy      ", 0x10, 7), fat::DotEntry::kSelf, true, false},
        {"a file's entry", Entry("A       TXT", 0x20, 7, 1), fat::DotEntry::kSelf, true, false},
        {"a long-name piece", Entry(".          ", 0x0F, 7), fat::DotEntry::kSelf, true, false},
        {"parent, attribute", Entry("..         ", 0xC7, 7), fat::DotEntry::kParent, true, true},
        {"parent, padding, cluster unknown", Entry("..  \xCE      ", 0x10, 9), fat::DotEntry::kParent, false, true},
        {"parent, attribute, cluster unknown", Entry("..         ", 0x00, 9), fat::DotEntry::kParent, false, true},
        {"parent, name and attribute, cluster unknown", Entry(".. x       ", 0x00, 9), fat::DotEntry::kParent, false,
         false},
        {"\".\" taken for \"..\"", Entry(".          ", 0x20, 7), fat::DotEntry::kParent, true, false},
    };
    for (const auto& c : cases) {
        const std::optional<u32> cluster = c.withCluster ? std::optional<u32>(7) : std::nullopt;
        EXPECT_EQ(fat::IsDotEntry(c.entry.b, c.which, cluster, true), c.dot) << c.what;
    }
    // On FAT16 the high word is no part of the cluster "." names.
    const Entry highWord(".          ", 0x20, 0x10007);
    EXPECT_TRUE(fat::IsDotEntry(highWord.b, fat::DotEntry::kSelf, 7, false));
    EXPECT_FALSE(fat::IsDotEntry(highWord.b, fat::DotEntry::kSelf, 7, true));
    // The deep search's cross-check of "." against where its folder lies.
    EXPECT_TRUE(fat::SameClusterButAByte(0x1234, 0x1234));
    EXPECT_TRUE(fat::SameClusterButAByte(0x1235, 0x1234));
    EXPECT_TRUE(fat::SameClusterButAByte(0x101234, 0x1234));
    EXPECT_TRUE(fat::SameClusterButAByte(0, 0x1234));
    EXPECT_FALSE(fat::SameClusterButAByte(0x2335, 0x1234));
}

TEST(FatFileNode, PropertiesIdsCloneAndAssignment) {
    auto* p = CFATFileProperties::Create();
    p->SetFileName("..hidden");
    p->m_firstCluster = 0x1234;
    p->m_parentFirstCluster = 0x20;
    p->m_metadataSector = 0x777;
    p->m_attribute = 0x20;
    p->m_size = 99;
    IDataRunList* runs = CreateDataRunList();
    runs->AddDataRun(DataRun{3, 2});
    p->SetDataRunList(runs);
    CFATFileNode node;
    node.SetFileProperties(p);
    EXPECT_EQ(node.GetCurrentNodeID(), 0x1234);
    EXPECT_EQ(node.GetParentNodeID(), 0x20);
    EXPECT_EQ(node.GetMetadataStartPosition(), 0x777);
    EXPECT_EQ(node.GetStatusWord() & 0xFFFFFF, CFileNode::kInitialStatus & 0xFFFFFF);
    EXPECT_EQ(node.GetSearcheType(), SEARCHER_FAT);
    node.FilterFileNameByDot();
    EXPECT_STREQ(node.GetFileName(), "hidden");
    node.MarkDeleted();
    EXPECT_EQ(node.IsDeleted(), 1u);

    std::unique_ptr<IFileNode> copy(node.Clone());
    auto* fatCopy = dynamic_cast<CFATFileNode*>(copy.get());
    ASSERT_NE(fatCopy, nullptr);
    ASSERT_NE(fatCopy->GetFileProperties(), p);
    // The copy's properties own their own run list.
    ASSERT_NE(fatCopy->GetFileProperties()->GetDataRunList(), nullptr);
    EXPECT_NE(fatCopy->GetFileProperties()->GetDataRunList(), runs);
    EXPECT_STREQ(copy->GetFileName(), "hidden");

    // Assignment copies the fields but never the extents.
    CFATFileProperties other;
    other = *p;
    EXPECT_EQ(other.m_name, "hidden");
    EXPECT_EQ(other.m_firstCluster, 0x1234u);
    EXPECT_EQ(other.GetDataRunList(), nullptr);
    std::unique_ptr<IFileProperties> clone(p->Clone());
    EXPECT_STREQ(clone->GetFileName(), "hidden");
    CFATFileProperties::Destory(nullptr);
}

TEST(FatDirEntry, Utf16ToUtf8AndItsLength) {
    const struct {
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"plain.txt", "plain.txt"},
        {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
        {u"\u6587\u4ef6", "\xe6\x96\x87\xe4\xbb\xb6"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD83D)), "\xef\xbf\xbd"},  // high surrogate alone
        {std::u16string(1, char16_t(0xDE00)) + u"a",
         "\xef\xbf\xbd"
         "a"},                                                              // low surrogate alone
        {std::u16string(2, char16_t(0xD83D)), "\xef\xbf\xbd\xef\xbf\xbd"},  // two highs
        // ASCII up to the last unit, then not: the whole name takes the general path.
        {u"long ascii start then \u00e9", "long ascii start then \xc3\xa9"},
        {u"\u007f\u0080", "\x7f\xc2\x80"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {std::u16string(40, u'\u20ac'),
         [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\xe2\x82\xac";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fat::Utf16ToUtf8(c.units), c.utf8);
        EXPECT_EQ(fat::Utf8Length(c.units.data(), c.units.size()), c.utf8.size());
    }
}

TEST(FatDirEntry, LongNamesRefuseOnlyTheReservedCharacters) {
    for (const char reserved : std::string("?*|\\/:\"<>")) {
        for (const std::string& name : {std::string(1, reserved), std::string(1, reserved) + "name",
                                        "na" + std::string(1, reserved) + "me", "name" + std::string(1, reserved)}) {
            EXPECT_FALSE(CTempFATDirEntry::IsValidLongFileName(name)) << name;
        }
    }
    EXPECT_FALSE(CTempFATDirEntry::IsValidLongFileName(""));
    // Short names refuse the same characters in any of their 11 bytes.
    for (const char reserved : std::string("?*|\\/:\"<>")) {
        for (size_t at : {0u, 4u, 10u}) {
            u8 shortName[11];
            std::memcpy(shortName, "NAME    TXT", 11);
            shortName[at] = static_cast<u8>(reserved);
            EXPECT_FALSE(CTempFATDirEntry::IsValidFileName(shortName)) << reserved << " at " << at;
        }
    }
    EXPECT_TRUE(CTempFATDirEntry::IsValidFileName(reinterpret_cast<const u8*>("NAME-1  T_T")));
    // Everything else stands, UTF-8 bytes and control characters included.
    for (const std::string& name : {std::string("a file with a long name 000123.txt"), std::string("\xc3\xa9t\xc3\xa9"),
                                    std::string(" .;,=+[]{}'`~!@#$%^&()"), std::string("\x01\x7f\xff"), std::string(1, '\0')}) {
        EXPECT_TRUE(CTempFATDirEntry::IsValidLongFileName(name)) << name;
    }
}
