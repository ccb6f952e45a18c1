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

struct Found {
    std::string name;
    i64 size = 0;
};

// The files the search finds in image, by start sector.
std::map<i64, Found> Search(const Bytes& image) {
    MemoryDevice device(image);
    RecordingTreeBuilder builder;
    std::map<i64, Found> found;
    if (!rawtest::SearchInBlocks(device, builder)) return found;
    for (const auto& r : builder.Files()) {
        const DataRun* run = static_cast<CRAWFileNode*>(r.node)->GetDataRunList()->GetFirst();
        if (run != nullptr) found[run->start] = Found{r.name, r.size};
    }
    return found;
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
