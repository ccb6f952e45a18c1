// One field of a file's own record damaged (its $FILE_NAME's type, name length, flags or parent, the
// record's base reference, its $DATA's name length, its magic, its header's allocated size, its
// $STANDARD_INFORMATION's value length past the attribute): the file, live or deleted, still comes
// out of the quick and the deep scan with the bytes icat reads on the undamaged image, under its path
// (a live file's name and folder from the index entry naming it where the record no longer tells them)
// or, for a deleted file whose record no longer tells them, among the lost files; its siblings are
// untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "NtfsDiskSupport.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/NTFSLib/NTFSFileNode.h"
#include "engine/NTFSLib/NTFSFileRecord.h"
#include "support/Sha256.h"

namespace {

using ntfsdisk::DeepScan;

struct Damage {
    std::string image;   // fields or many, of ntfs-fields
    std::string folder;  // the damaged file's folder
    std::string name;
    std::string file;
    u64 offset = 0;
    std::string bytes;
};

// The cases of one of the fixture's tables, on its image: the files of fields.img's Docs (in the
// index's root), those of many.img's Many (in index blocks).
std::vector<Damage> Damages(const std::string& image, const std::string& folder, const std::string& table) {
    std::vector<Damage> out;
    std::ifstream in(testsupport::FixturePath("ntfs-fields/" + table));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Damage d;
        d.image = image;
        d.folder = folder;
        std::string offset, hex;
        std::getline(fields, d.name, '\t');
        std::getline(fields, d.file, '\t');
        std::getline(fields, offset, '\t');
        std::getline(fields, hex);
        d.offset = std::stoull(offset);
        for (size_t i = 0; i + 1 < hex.size(); i += 2) d.bytes.push_back(char(std::stoul(hex.substr(i, 2), nullptr, 16)));
        out.push_back(d);
    }
    return out;
}

// Where the damaged file is listed.
enum class Place {
    kPath,        // under its own path (the record still tells name and folder)
    kLostByName,  // among the lost files under its name (its folder reference is damaged)
    kLostRecord,  // among the lost files as "record N" (no name left in the record)
};

Place Expected(const std::string& damage, bool quick, bool deleted) {
    // A live file's folder still names it in its index, whose key tells its name; a deleted file's
    // entry is gone.
    if (damage == "fn-type-0x31") return deleted ? Place::kLostRecord : Place::kPath;
    if (damage == "fn-parent-11") return deleted ? Place::kLostByName : Place::kPath;
    // Bytes without the magic are a record where a folder's index entry names them (with their
    // sequence), or where a slot of the table holds a sound record but for the magic (a deleted file's
    // entry is gone): both scans list the file at its path.
    return Place::kPath;
}

void Check(const Damage& d, bool quick, const std::map<std::string, ntfsdisk::Listed>& tree, IStorageDevice* device,
           i64 cluster0, u32 spc) {
    const auto fls = ntfstest::FlsListing(d.image, "ntfs-fields");
    const auto sums = ntfstest::IcatSums(d.image, "ntfs-fields");
    size_t files = 0;
    for (const auto& [path, l] : tree) files += l.directory ? 0 : 1;
    size_t expected = 0;
    for (const auto& e : fls) {
        if (e.directory) continue;
        SCOPED_TRACE(e.path);
        std::string at = e.path;
        const bool damaged = e.path == d.folder + "/" + d.file;
        if (damaged) {
            switch (Expected(d.name, quick, e.deleted)) {
                case Place::kPath: break;
                case Place::kLostByName: at = "<lost>/" + d.file; break;
                case Place::kLostRecord:
                    at = "<lost>/record " + std::to_string(e.inode);
                    break;
            }
        }
        ++expected;
        const auto it = tree.find(at);
        ASSERT_NE(it, tree.end()) << "not at " << at << [&] {
            std::string keys;
            for (const auto& [path, l] : tree) keys += "\n" + path;
            return keys;
        }();
        EXPECT_FALSE(it->second.directory);
        EXPECT_EQ(it->second.deleted, e.deleted);
        EXPECT_EQ(it->second.node->GetCurrentNodeID(), e.inode);
        auto* node = dynamic_cast<CNTFSFileNode*>(it->second.node);
        EXPECT_EQ(testsupport::Sha256Hex(ntfstest::ReadAll(device, node, cluster0, spc)), sums.at(e.path).sha256);
    }
    // No other file: nothing listed twice nor under a path that is not its own.
    EXPECT_EQ(files, expected);
}

TEST(NtfsFieldDamage, EachDamagedFileComesOutOfBothScansWithItsBytes) {
    testsupport::TempDir dir;
    auto damages = Damages("fields", "Docs", "damage.tsv");
    ASSERT_EQ(damages.size(), 40u);
    const auto many = Damages("many", "Many", "many-damage.tsv");
    ASSERT_EQ(many.size(), 40u);
    damages.insert(damages.end(), many.begin(), many.end());
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name + " of " + d.file + " in " + d.image);
        const auto image = dir.path() / (d.image + ".img");
        std::filesystem::copy_file(ntfstest::Image(d.image, "ntfs-fields"), image,
                                   std::filesystem::copy_options::overwrite_existing);
        {
            std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(std::streamoff(d.offset));
            out.write(d.bytes.data(), std::streamsize(d.bytes.size()));
        }
        {
            SCOPED_TRACE("quick");
            ntfstest::QuickScan scan(image, 512);
            ASSERT_EQ(scan.Run(), 0u);
            Check(d, true, scan.ByPath(), scan.device.get(), 0, 8);
        }
        {
            SCOPED_TRACE("deep");
            DeepScan scan(image);
            scan.Run();
            const auto partitions = scan.Partitions();
            ASSERT_EQ(partitions.size(), 1u);
            const auto trees = ntfsdisk::ByPartition(scan.builder);
            ASSERT_TRUE(trees.count(0));
            Check(d, false, trees.at(0), scan.device.get(), partitions[0].m_cluster0Sector, partitions[0].m_sectorsPerCluster);
        }
    }
}

}  // namespace

namespace {

// The record of a fixture file (1024 bytes at its offset in fields.img), as written.
std::vector<u8> RecordAt(u64 offset) {
    std::ifstream in(ntfstest::Image("fields", "ntfs-fields"), std::ios::binary);
    std::vector<u8> bytes(1024);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// Bytes that are a record but for the magic are taken back whole; one more damaged field of the header,
// the update sequence or the $STANDARD_INFORMATION, and random bytes, are not.
TEST(NtfsFieldDamage, ARecordButForItsMagicIsRestoredAndNothingElse) {
    struct Case {
        const char* name;
        size_t offset;  // from the record's start
        std::vector<u8> bytes;
        bool restored;
    };
    // The fixture's records: update sequence at 48 (count 3), first attribute at 56 ($STANDARD_INFORMATION).
    const std::vector<Case> cases = {
        {"magic B", 0, {'B'}, true},
        {"magic zeroed", 0, {0, 0, 0, 0}, true},
        {"magic intact", 0, {'F'}, false},
        {"update sequence count 2", 6, {2}, false},
        {"update sequence count 9", 6, {9}, false},
        {"update sequence offset odd", 4, {49}, false},
        {"first stride's word", 510, {0xEE, 0xEE}, false},
        {"second stride's word", 1022, {0xEE, 0xEE}, false},
        {"first attribute offset 57", 20, {57}, false},
        {"first attribute offset inside the sequence", 20, {48}, false},
        {"bytes in use past the record", 24, {0x08, 0x04}, false},
        {"bytes allocated 4096", 28, {0x00, 0x10}, false},
        {"unknown flag", 22, {0x40}, false},
        {"first attribute not $STANDARD_INFORMATION", 56, {0x30}, false},
        {"$STANDARD_INFORMATION non-resident", 56 + 8, {1}, false},
        {"$STANDARD_INFORMATION value of 32 bytes", 56 + 16, {32}, false},
    };
    for (const u64 record : {82944u, 83968u, 86016u, 87040u}) {
        const std::vector<u8> sound = RecordAt(record);
        ASSERT_EQ(std::string(sound.begin(), sound.begin() + 4), "FILE");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(record));
            std::vector<u8> bytes = sound;
            if (c.offset != 0) bytes[0] = 'B';
            std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + std::ptrdiff_t(c.offset));
            const std::vector<u8> before = bytes;
            EXPECT_EQ(CNTFSFileRecord::RestoreUnmarkedRecord(bytes.data(), int(bytes.size())), c.restored);
            // Restored: the record as written; refused: the bytes as they were.
            EXPECT_EQ(bytes, c.restored ? sound : before);
        }
    }
    // Random bytes, and random bytes under a header that looks like a record's: never a record.
    std::mt19937_64 random(90);
    const std::vector<u8> header = RecordAt(82944);
    std::vector<u8> bytes(1024);
    for (int i = 0; i < 200000; ++i) {
        for (size_t at = 0; at < bytes.size(); at += 8) {
            const u64 word = random();
            std::memcpy(bytes.data() + at, &word, 8);
        }
        if (i % 2) std::copy(header.begin(), header.begin() + 56, bytes.begin());
        if (i % 2) bytes[0] = 'B';
        ASSERT_FALSE(CNTFSFileRecord::RestoreUnmarkedRecord(bytes.data(), int(bytes.size()))) << i;
        ASSERT_FALSE(i % 2 == 0 && CNTFSFileRecord::MayBeUnmarkedRecordStart(bytes.data(), bytes.size(), 1024)) << i;
    }
}

}  // namespace

namespace {

// A record one of whose strides was not written with the others (its last word is not the update
// sequence number, the other stride's is): the record is damaged; the whole stride is read with its
// protection removed and its attributes kept as written, the attributes with bytes in the torn stride
// are refused (a resident $DATA across the strides would give the sequence number for the file's
// bytes). Bytes with no stride ending with the number are read as they are (a record's own copy whose
// protection was removed already).
TEST(NtfsFieldDamage, ATornRecordKeepsOnlyTheAttributesOfItsWholeStrides) {
    const struct {
        const char* name;
        size_t word;  // the stride end damaged, or 0 for both
        bool torn;
    } cases[] = {
        {"second stride torn", 1022, true},
        {"first stride torn", 510, true},
        {"no stride ends with the number", 0, false},
    };
    size_t refused = 0, kept = 0;
    for (const u64 offset : {82944u, 83968u, 86016u, 87040u}) {
        const std::vector<u8> written = RecordAt(offset);
        const CNTFSFileRecord sound(written.data(), int(written.size()), 1);
        ASSERT_TRUE(sound.IsValid());
        ASSERT_FALSE(sound.IsTorn());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(offset));
            std::vector<u8> bytes = written;
            if (c.word != 0) {
                bytes[c.word] ^= 0x5A;
            } else {
                bytes[510] ^= 0x5A;
                bytes[1022] ^= 0x5A;
            }
            const CNTFSFileRecord record(bytes.data(), int(bytes.size()), 0);
            ASSERT_TRUE(record.IsValid());
            EXPECT_EQ(record.IsTorn(), c.torn);
            if (!c.torn) continue;
            const size_t whole = c.word == 1022 ? 0 : 1;  // the stride written with the number
            for (const u32 type : {0x10u, 0x30u, 0x80u}) {
                const u32 at = sound.GetAttributeOffset(type, 0);
                ASSERT_NE(at, 0xFFFFFFFFu);
                const ByteReader expected = sound.FindAttibute(type, 0);
                const bool inWhole = at / 512 == whole && (at + expected.size() - 1) / 512 == whole;
                const ByteReader got = record.FindAttibute(type, 0);
                SCOPED_TRACE(type);
                if (inWhole) {
                    ++kept;
                    ASSERT_EQ(got.size(), expected.size());
                    EXPECT_TRUE(std::equal(got.data(), got.data() + got.size(), expected.data()));
                } else {
                    ++refused;
                    EXPECT_TRUE(got.empty());
                }
            }
        }
    }
    // Both kinds met: attributes of the first stride kept when the second is torn, the resident data
    // across both refused.
    EXPECT_GT(kept, 0u);
    EXPECT_GT(refused, 0u);
}

}  // namespace

namespace {

// The records of a live and a deleted file torn (the last word of their second stride no longer the
// update sequence number): the quick searcher marks both files' records damaged, and no other file (the
// live one too: a quick scan lists a live file below a deleted folder, and its copy must count damaged).
TEST(NtfsFieldDamage, AQuickScanMarksTheFilesOfTornRecordsDamaged) {
    testsupport::TempDir dir;
    const auto image = dir.path() / "torn.img";
    std::filesystem::copy_file(ntfstest::Image("fields", "ntfs-fields"), image);
    {
        std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
        for (const u64 record : {u64{82944}, u64{86016}}) {
            out.seekp(std::streamoff(record + 1022));
            out.put('\x5a');
        }
    }
    const FileSystemTraits* row = FindFileSystemTraits(SEARCHER_NTFS);
    ASSERT_TRUE(row && row->recordDamaged);
    ntfstest::QuickScan scan(image, 512);
    ASSERT_EQ(scan.Run(), 0u);
    std::multiset<std::string> damaged;
    for (const auto& [path, listed] : scan.ByPath()) {
        if (row->recordDamaged(listed.node)) damaged.insert(path);
    }
    EXPECT_EQ(damaged, (std::multiset<std::string>{"Docs/gone file 1.txt", "Docs/target file.txt"}));
}

}  // namespace
