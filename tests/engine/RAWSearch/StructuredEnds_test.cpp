// Files whose end their own structure states: binary property lists (the trailer), key stores (the
// entries and the digest after them), and the schema tables that make a SQLite database an event
// database. Each rule with a table of damaged cases: a damaged file is never sized past what its bytes
// support, and nothing reads outside its data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "RawTestSupport.h"
#include "RecordingTreeBuilder.h"
#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/BPlistAnalyser.h"
#include "engine/RAWSearch/Analysers/SQLiteAnalyser.h"
#include "engine/RAWSearch/Tree/RAWFileNode.h"

using rawtest::MemoryDevice;
using rawtest::RecordingTreeBuilder;
using Bytes = std::vector<unsigned char>;

namespace {

// {"a": 1, "list": [1, 2, "x"]} as Python's plistlib writes it: 69 bytes, 1-byte offsets, 7 objects,
// offset table at 30.
const Bytes kPlist = {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd2, 0x01, 0x02, 0x03, 0x04, 0x51,
                      0x61, 0x54, 0x6c, 0x69, 0x73, 0x74, 0x10, 0x01, 0xa3, 0x03, 0x05, 0x06, 0x10, 0x02,
                      0x51, 0x78, 0x08, 0x0d, 0x0f, 0x14, 0x16, 0x1a, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e};

using Found = rawtest::FoundFile;

// The files the search finds in image, by start sector.
std::map<i64, Found> Search(const Bytes& image) {
    MemoryDevice device(image);
    return rawtest::SearchByStart(device);
}

// file at sector 2, followed (after its padding) by `after`, then zeros.
Bytes Image(const Bytes& file, const Bytes& after = {}) {
    Bytes image(1024, 0);
    image.insert(image.end(), file.begin(), file.end());
    image.resize((image.size() + 511) / 512 * 512, 0);
    image.insert(image.end(), after.begin(), after.end());
    image.resize(image.size() + 64 * 1024, 0);
    return image;
}

Bytes Noise(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<unsigned char>((seed >> 16) | 1);  // never zero
    }
    return b;
}

// A list of one data object of n bytes (n below 65536): its marker and 2-byte length, the bytes, an
// offset table of one 2-byte entry, the trailer.
Bytes DataPlist(size_t n) {
    Bytes b = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x4F, 0x11, static_cast<unsigned char>(n >> 8),
               static_cast<unsigned char>(n)};
    b.insert(b.end(), n, 0x41);
    const size_t table = b.size();
    b.insert(b.end(), {0x00, 0x08});
    b.insert(b.end(), {0, 0, 0, 0, 0, 0, 2, 1});
    for (int i = 0; i < 7; ++i) b.push_back(0);
    b.push_back(1);  // one object
    b.insert(b.end(), 8, 0);  // the top object
    for (int i = 0; i < 6; ++i) b.push_back(0);
    b.push_back(static_cast<unsigned char>(table >> 8));
    b.push_back(static_cast<unsigned char>(table));
    return b;
}

std::string Extension(const std::string& name) { return name.substr(name.rfind('.') + 1); }

}  // namespace

TEST(BinaryPlist, TrailerRules) {
    const ByteReader valid(kPlist.data() + kPlist.size() - 32, 32);
    const auto t = bplist::ReadTrailer(valid);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->fileSize, kPlist.size());
    EXPECT_EQ(t->objects, 7u);
    EXPECT_EQ(t->tableOffset, 30u);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;  // on the 32 trailer bytes
    };
    const Case cases[] = {
        {"unused bytes not zero", [](Bytes& b) { b[2] = 1; }},
        {"offset width 3", [](Bytes& b) { b[6] = 3; }},
        {"offset width 0", [](Bytes& b) { b[6] = 0; }},
        {"reference width 16", [](Bytes& b) { b[7] = 16; }},
        {"no objects", [](Bytes& b) { std::fill(b.begin() + 8, b.begin() + 16, 0); }},
        {"top object past the objects", [](Bytes& b) { b[23] = 7; }},
        {"offset table inside the header", [](Bytes& b) { b[31] = 8; }},
        {"offset table past 64 MiB", [](Bytes& b) { b[26] = 0x10; }},
        {"objects beyond 1-byte references", [](Bytes& b) { b[14] = 0x01; b[15] = 0x01; }},
        {"object count that overflows the size", [](Bytes& b) { std::fill(b.begin() + 8, b.begin() + 16, 0xFF); }},
        {"offset table at 2^64 - 1", [](Bytes& b) { std::fill(b.begin() + 24, b.begin() + 32, 0xFF); }},
    };
    for (const Case& c : cases) {
        Bytes trailer(kPlist.end() - 32, kPlist.end());
        c.damage(trailer);
        EXPECT_FALSE(bplist::ReadTrailer(ByteReader(trailer.data(), trailer.size())).has_value()) << c.name;
    }
    EXPECT_FALSE(bplist::ReadTrailer(ByteReader(kPlist.data(), 31)).has_value()) << "31 bytes";
}

// A list is found at its start with its exact size, however its end falls, and a damaged one is
// dropped rather than run on: after it come bytes that are not zero.
TEST(BinaryPlist, SizedByItsTrailerOrDropped) {
    struct Case {
        const char* name;
        std::function<Bytes()> file;
        i64 size;  // 0: not listed
    };
    const Case cases[] = {
        {"a list of 69 bytes", [] { return kPlist; }, 69},
        {"a list whose trailer lies across a sector boundary", [] { return DataPlist(480); }, 480 + 12 + 2 + 32},
        {"a list of three sectors", [] { return DataPlist(1300); }, 1300 + 12 + 2 + 32},
        {"no trailer", [] { return Bytes(kPlist.begin(), kPlist.end() - 32); }, 0},
        {"a table offset that does not meet the trailer",
         [] {
             Bytes b = kPlist;
             b.back() = 29;
             return b;
         },
         0},
        {"an offset that points into the table",
         [] {
             Bytes b = kPlist;
             b[31] = 33;
             return b;
         },
         0},
        {"an offset inside the header",
         [] {
             Bytes b = kPlist;
             b[32] = 3;
             return b;
         },
         0},
    };
    for (const Case& c : cases) {
        const auto found = Search(Image(c.file(), Noise(4096, 7)));
        const auto it = found.find(2);
        if (c.size == 0) {
            EXPECT_EQ(it, found.end()) << c.name << ": listed as " << (it != found.end() ? it->second.name : "");
            continue;
        }
        ASSERT_NE(it, found.end()) << c.name;
        EXPECT_EQ(Extension(it->second.name), "PLIST") << c.name;
        EXPECT_EQ(it->second.size, c.size) << c.name;
    }
}

// A record the guessing gave up is sized from the device by the same trailer rule.
TEST(BinaryPlist, DeviceSizing) {
    RawSpeed::BPlistAnalyser analyser;
    for (unsigned sectorSize : {512u, 4096u}) {
        Bytes image(2 * sectorSize, 0);
        image.insert(image.end(), kPlist.begin(), kPlist.end());
        const Bytes noise = Noise(3 * sectorSize, 3);
        image.resize(3 * sectorSize, 0);
        image.insert(image.end(), noise.begin(), noise.end());
        MemoryDevice device(image, sectorSize);
        CRawFileInfo info;
        info.m_startSector = 2;
        ASSERT_TRUE(analyser.GetRawFileSize(info, &device)) << sectorSize;
        EXPECT_EQ(info.m_size, kPlist.size()) << sectorSize;

        Bytes cut(image.begin(), image.begin() + 2 * sectorSize);
        cut.insert(cut.end(), kPlist.begin(), kPlist.end() - 1);
        MemoryDevice short_(cut, sectorSize);
        CRawFileInfo none;
        none.m_startSector = 2;
        EXPECT_FALSE(analyser.GetRawFileSize(none, &short_)) << "a list the device ends within, " << sectorSize;
    }
}

namespace {

void Be16(Bytes& b, u16 v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}
void Be32(Bytes& b, u32 v) {
    Be16(b, static_cast<u16>(v >> 16));
    Be16(b, static_cast<u16>(v));
}

// A key store of version 2: a private key entry with a chain of `chain` certificates and a trusted
// certificate entry, then a digest of 20 bytes whose last `zeroTail` bytes are zero.
Bytes KeyStore(u32 chain, size_t zeroTail, size_t keyBytes = 300) {
    Bytes b = {0xFE, 0xED, 0xFE, 0xED};
    Be32(b, 2);
    Be32(b, 2);
    Be32(b, 1);
    Be16(b, 3);
    b.insert(b.end(), {'k', 'e', 'y'});
    b.insert(b.end(), 8, 0x01);
    Be32(b, static_cast<u32>(keyBytes));
    b.insert(b.end(), keyBytes, 0x30);
    Be32(b, chain);
    for (u32 i = 0; i < chain; ++i) {
        Be16(b, 5);
        b.insert(b.end(), {'X', '.', '5', '0', '9'});
        Be32(b, 200);
        b.insert(b.end(), 200, 0x31);
    }
    Be32(b, 2);
    Be16(b, 2);
    b.insert(b.end(), {'c', 'a'});
    b.insert(b.end(), 8, 0x02);
    Be16(b, 5);
    b.insert(b.end(), {'X', '.', '5', '0', '9'});
    Be32(b, 100);
    b.insert(b.end(), 100, 0x32);
    b.insert(b.end(), 20 - zeroTail, 0xAB);
    b.insert(b.end(), zeroTail, 0x00);
    return b;
}

}  // namespace

// A store ends after its digest wherever that falls; a store whose entries do not walk ends where its
// data runs into zeros, as before (never past the next zero-ended sector).
TEST(KeyStore, EndsAfterItsDigest) {
    struct Case {
        const char* name;
        std::function<Bytes()> file;
        bool walks;  // true: the exact size; false: the zero-run end (the data up to its zero run)
    };
    const auto padTo = [](Bytes b, size_t gap) {
        // Lengthen the key so the store ends gap bytes before a sector's end.
        const size_t key = 300 + (512 - gap - b.size() % 512) % 512;
        return KeyStore(2, 0, key);
    };
    const Case cases[] = {
        {"a digest ending in three zero bytes", [] { return KeyStore(2, 3); }, true},
        {"an end 1 byte before the sector's end", [&] { return padTo(KeyStore(2, 0), 1); }, true},
        {"an end 7 bytes before the sector's end", [&] { return padTo(KeyStore(2, 0), 7); }, true},
        {"a chain of none", [] { return KeyStore(0, 0); }, true},
        {"version 3",
         [] {
             Bytes b = KeyStore(1, 0);
             b[7] = 3;
             return b;
         },
         false},
        {"an entry tag of 3",
         [] {
             Bytes b = KeyStore(1, 0);
             b[15] = 3;
             return b;
         },
         false},
        {"a key length of 4 GiB",
         [] {
             Bytes b = KeyStore(1, 0);
             std::fill(b.begin() + 29, b.begin() + 33, 0xFF);
             return b;
         },
         false},
        {"a chain of 2^32 - 1",
         [] {
             Bytes b = KeyStore(1, 0);
             std::fill(b.begin() + 333, b.begin() + 337, 0xFF);
             return b;
         },
         false},
    };
    for (const Case& c : cases) {
        const Bytes file = c.file();
        const auto found = Search(Image(file, c.walks ? Noise(2048, 5) : Bytes{}));
        const auto it = found.find(2);
        ASSERT_NE(it, found.end()) << c.name;
        EXPECT_EQ(Extension(it->second.name), "JKS") << c.name;
        if (c.walks) {
            EXPECT_EQ(it->second.size, static_cast<i64>(file.size())) << c.name;
        } else {
            EXPECT_GT(it->second.size, 0) << c.name;
            EXPECT_LE(it->second.size, static_cast<i64>((file.size() + 511) / 512 * 512)) << c.name;
        }
    }
}

namespace {

// A SQLite varint of v (below 2^28).
void Varint(Bytes& b, u32 v) {
    if (v >= 1u << 21) b.push_back(static_cast<unsigned char>(0x80 | (v >> 21)));
    if (v >= 1u << 14) b.push_back(static_cast<unsigned char>(0x80 | ((v >> 14) & 0x7F)));
    if (v >= 1u << 7) b.push_back(static_cast<unsigned char>(0x80 | ((v >> 7) & 0x7F)));
    b.push_back(static_cast<unsigned char>(v & 0x7F));
}

// A schema row ("table", name, name, root page, sql) as a leaf cell.
Bytes SchemaCell(const std::string& type, const std::string& name, u32 rowid) {
    Bytes header, values;
    Varint(header, static_cast<u32>(13 + 2 * type.size()));
    Varint(header, static_cast<u32>(13 + 2 * name.size()));
    Varint(header, static_cast<u32>(13 + 2 * name.size()));
    Varint(header, 1);
    Varint(header, 13 + 2 * 4);
    values.insert(values.end(), type.begin(), type.end());
    values.insert(values.end(), name.begin(), name.end());
    values.insert(values.end(), name.begin(), name.end());
    values.push_back(2);
    values.insert(values.end(), {'S', 'Q', 'L', '.'});
    Bytes record;
    Varint(record, static_cast<u32>(header.size() + 1));
    record.insert(record.end(), header.begin(), header.end());
    record.insert(record.end(), values.begin(), values.end());
    Bytes cell;
    Varint(cell, static_cast<u32>(record.size()));
    Varint(cell, rowid);
    cell.insert(cell.end(), record.begin(), record.end());
    return cell;
}

// A leaf table page of 1024 bytes holding the cells (the header at 0).
Bytes LeafPage(const std::vector<Bytes>& cells) {
    Bytes page(1024, 0);
    page[0] = 13;
    page[3] = 0;
    page[4] = static_cast<unsigned char>(cells.size());
    size_t at = page.size();
    for (size_t i = 0; i < cells.size(); ++i) {
        at -= cells[i].size();
        std::copy(cells[i].begin(), cells[i].end(), page.begin() + static_cast<std::ptrdiff_t>(at));
        page[8 + 2 * i] = static_cast<unsigned char>(at >> 8);
        page[9 + 2 * i] = static_cast<unsigned char>(at);
    }
    return page;
}

}  // namespace

TEST(EventDatabase, SchemaTables) {
    using BruteForce::CFCPEvtFileInfo;
    const auto tables = [](const Bytes& page) {
        std::vector<u32> children;
        return CFCPEvtFileInfo::SchemaTables(ByteReader(page.data(), page.size()), 0, children);
    };
    const std::vector<Bytes> all = {SchemaCell("table", "Z_PRIMARYKEY", 1), SchemaCell("table", "Z_METADATA", 2),
                                    SchemaCell("table", "ZCATALOGROOT", 3), SchemaCell("table", "ZCOLLECTION", 4)};
    EXPECT_EQ(tables(LeafPage(all)), 0xFu);
    struct Case {
        const char* name;
        std::function<Bytes()> page;
        u32 bits;
    };
    const Case cases[] = {
        {"an index named like a table", [] { return LeafPage({SchemaCell("index", "ZCOLLECTION", 1)}); }, 0},
        {"a longer name", [] { return LeafPage({SchemaCell("table", "ZCOLLECTIONS", 1)}); }, 0},
        {"a cell pointer past the page",
         [&] {
             Bytes p = LeafPage(all);
             p[8] = 0xFF;
             return p;
         },
         0xEu},
        {"a cell count past the pointers",
         [&] {
             Bytes p = LeafPage(all);
             p[3] = 0x7F;
             return p;
         },
         0xFu},
        {"a record header longer than the page",
         [] {
             Bytes p = LeafPage({SchemaCell("table", "Z_METADATA", 1)});
             const size_t cell = static_cast<size_t>(p[8]) << 8 | p[9];
             p[cell + 2] = 0xFF;  // the record's header length, a varint running on
             p[cell + 3] = 0xFF;
             return p;
         },
         0},
        {"a varint of nine bytes at the page's end",
         [] {
             Bytes p(1024, 0xFF);
             p[0] = 13;
             p[3] = 0;
             p[4] = 1;
             p[8] = 0x03;
             p[9] = 0xFB;
             return p;
         },
         0},
        {"a page of another type", [&] {
             Bytes p = LeafPage(all);
             p[0] = 10;
             return p;
         },
         0},
    };
    for (const Case& c : cases) EXPECT_EQ(tables(c.page()), c.bits) << c.name;

    // An interior page names the pages below it: its cells' left children and its right-most child.
    Bytes interior(1024, 0);
    interior[0] = 5;
    interior[4] = 2;
    interior[8 + 3] = 9;  // right-most child: page 9
    interior[12] = 0x03;  // cell pointers 0x300 and 0x310
    interior[13] = 0x00;
    interior[14] = 0x03;
    interior[15] = 0x10;
    interior[0x303] = 4;
    interior[0x313] = 7;
    std::vector<u32> children;
    EXPECT_EQ(CFCPEvtFileInfo::SchemaTables(ByteReader(interior.data(), interior.size()), 0, children), 0u);
    EXPECT_EQ(children, (std::vector<u32>{4, 7, 9}));
}
