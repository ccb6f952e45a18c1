// One field of a file's own record damaged (its $FILE_NAME's type, name length, flags or parent, the
// record's base reference, its $DATA's name length): the file, live or deleted, still comes out of the
// quick and the deep scan with the bytes icat reads on the undamaged image, under its path or, where the
// record no longer tells it, among the lost files; its siblings are untouched. A live file whose record's
// magic is damaged is listed by the quick scan through its folder's index entry.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "NtfsDiskSupport.h"
#include "engine/NTFSLib/NTFSFileNode.h"
#include "support/Sha256.h"

namespace {

using ntfsdisk::DeepScan;

struct Damage {
    std::string name;
    std::string file;
    u64 offset = 0;
    std::string bytes;
};

std::vector<Damage> Damages() {
    std::vector<Damage> out;
    std::ifstream in(testsupport::FixturePath("ntfs-fields/damage.tsv"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Damage d;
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
    kNotListed,   // not listed
};

Place Expected(const std::string& damage, bool quick, bool deleted) {
    if (damage == "fn-type-0x31") return Place::kLostRecord;
    if (damage == "fn-parent-11") return Place::kLostByName;
    // Bytes without the magic are a record only where a folder's index entry names them (with their
    // sequence): the quick scan follows the indexes of the table's folders; a deleted file's entry is gone.
    // (The deep scan does not yet.)
    if (damage == "magic-B") return quick && !deleted ? Place::kPath : Place::kNotListed;
    return Place::kPath;
}

void Check(const Damage& d, bool quick, const std::map<std::string, ntfsdisk::Listed>& tree, IStorageDevice* device,
           i64 cluster0, u32 spc) {
    const auto fls = ntfstest::FlsListing("fields", "ntfs-fields");
    const auto sums = ntfstest::IcatSums("fields", "ntfs-fields");
    size_t files = 0;
    for (const auto& [path, l] : tree) files += l.directory ? 0 : 1;
    size_t expected = 0;
    for (const auto& e : fls) {
        if (e.directory) continue;
        SCOPED_TRACE(e.path);
        std::string at = e.path;
        const bool damaged = e.path == "Docs/" + d.file;
        if (damaged) {
            switch (Expected(d.name, quick, e.deleted)) {
                case Place::kPath: break;
                case Place::kLostByName: at = "<lost>/" + d.file; break;
                case Place::kLostRecord: at = "<lost>/record " + std::to_string(e.inode); break;
                case Place::kNotListed: continue;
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
    const auto damages = Damages();
    ASSERT_EQ(damages.size(), 32u);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name + " of " + d.file);
        const auto image = dir.path() / "fields.img";
        std::filesystem::copy_file(ntfstest::Image("fields", "ntfs-fields"), image,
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
