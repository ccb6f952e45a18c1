// FAT volumes with one damaged byte in a directory entry (tests/fixtures/fat-entries): a field of a
// file's, a folder's, a deleted file's entry, of a folder's "." or "..", or of a long-name piece. Both
// scans give every file The Sleuth Kit still reads of the damaged volume, at its path, with the bytes of
// the undamaged one; a sound volume gives every file fls lists, a name stored with 0x05 among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/FATLib/FatTestSupport.h"
#include "engine/FATSearch/FatDiskSupport.h"
#include "engine/FATSearch/FatQuickScan.h"
#include "support/Sha256.h"
#include "support/TempDir.h"

namespace {

constexpr const char* kFolder = "fat-entries";

struct Want {
    std::string path;
    std::string sha256;
};

// A path as both listings can be compared: fattest::Comparable, and fls's "^" for a first byte 0x05
// taken as any first character.
std::string Key(const std::string& path) {
    std::string out = fattest::Comparable(path);
    for (size_t at = 0; at < out.size(); at = out.find('/', at) + 1) {
        if (out[at] == '^') out[at] = '?';
        if (out.find('/', at) == std::string::npos) break;
    }
    return out;
}

// expect.tsv: case -> the files fls and icat still read whole.
std::map<std::string, std::vector<Want>> Expected() {
    std::map<std::string, std::vector<Want>> out;
    std::ifstream in(testsupport::FixturePath(std::string(kFolder) + "/expect.tsv"));
    for (std::string line; std::getline(in, line);) {
        const auto f = fatdisk::Fields(line);
        if (f.size() == 3 && f[1].find("(Volume Label Entry)") == std::string::npos) out[f[0]].push_back({f[1], f[2]});
    }
    return out;
}

u32 TypeOf(const std::string& image) {
    return image.find("16") != std::string::npos ? FILE_SYSTEM_FAT16 : FILE_SYSTEM_FAT32;
}

// Every wanted file is listed at its path, and its runs read its bytes. A name that the damage made
// read otherwise (fls drops a long-name piece whose checksum fails; the pieces are read here whatever
// their checksum) may differ: a file of those bytes in that folder stands for it then.
template <class Listing>
void ExpectFiles(const Listing& listed, IStorageDevice* device, const CSearchedPartitionInfo& record,
                 const std::vector<Want>& wants) {
    const auto sumOf = [&](IFileNode* node) {
        std::string bytes;
        return fattest::ReadThroughRuns(device, record, node, bytes) ? testsupport::Sha256Hex(bytes) : "";
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.path);
        const std::string key = Key(w.path);
        if (const auto it = listed.find(key); it != listed.end()) {
            EXPECT_EQ(sumOf(it->second.node), w.sha256);
            continue;
        }
        const std::string folder = key.substr(0, key.rfind('/') + 1);
        bool found = false;
        for (const auto& [path, l] : listed) {
            const bool inFolder = path.compare(0, folder.size(), folder) == 0 &&
                                  path.find('/', folder.size()) == std::string::npos;
            if (inFolder && !l.directory && sumOf(l.node) == w.sha256) found = true;
        }
        EXPECT_TRUE(found) << "not listed";
    }
}

template <class Listed>
std::map<std::string, Listed> Rekeyed(const std::vector<Listed>& list) {
    std::map<std::string, Listed> out;
    for (const Listed& l : list) out.emplace(Key(l.path), l);
    return out;
}

}  // namespace

TEST(FatEntryDamage, SoundVolumesGiveEveryFileFlsLists) {
    for (const char* name : {"entries16", "entries32"}) {
        SCOPED_TRACE(name);
        fattest::QuickScan scan(fattest::Image(name, kFolder), 512, TypeOf(name));
        ASSERT_EQ(scan.Run(), 0u);
        const auto record = scan.Record();
        ASSERT_NE(record, nullptr);
        std::vector<Want> wants;
        for (const auto& [path, sum] : fattest::IcatSums(name, kFolder)) {
            if (path.find("(Volume Label Entry)") == std::string::npos) wants.push_back({path, sum});
        }
        EXPECT_EQ(wants.size(), 9u);
        ExpectFiles(Rekeyed(scan.builder.List()), scan.device.get(), *record, wants);
    }
}

// One table of one-byte cases per structure (damage.tsv); what fls reads of each damaged volume
// (expect.tsv) the quick and the deep scan give too.
TEST(FatEntryDamage, EveryFileFlsStillReadsComesOutOfBothScans) {
    const auto patches = fattest::HostilePatches(kFolder, "damage.tsv");
    const auto expected = Expected();
    ASSERT_GE(patches.size(), 150u);
    testsupport::TempDir dir;
    const auto check = [&](const std::string& name, const std::vector<fattest::Patch>& rows) {
        SCOPED_TRACE(name);
        const auto wants = expected.find(name);
        ASSERT_NE(wants, expected.end());
        // fls keeps at least the files outside the damaged folder.
        EXPECT_GE(wants->second.size(), 4u);
        const auto image = fattest::PatchedImage(name, dir.path(), kFolder, "damage.tsv");
        {
            SCOPED_TRACE("quick");
            fattest::QuickScan scan(image, 512, TypeOf(rows.front().image));
            ASSERT_EQ(scan.Run(), 0u);
            const auto record = scan.Record();
            ASSERT_NE(record, nullptr);
            ExpectFiles(Rekeyed(scan.builder.List()), scan.device.get(), *record, wants->second);
        }
        {
            SCOPED_TRACE("deep");
            fatdisk::DeepScan scan(image);
            scan.Run();
            const auto found = scan.Partitions();
            ASSERT_EQ(found.size(), 1u);
            const auto listed = scan.builder.ByPartition(0, Key);
            ASSERT_EQ(listed.count(0), 1u);
            ExpectFiles(listed.at(0), scan.device.get(), found[0], wants->second);
        }
        std::filesystem::remove(image);
    };
    for (const auto& [name, rows] : patches) check(name, rows);
}

// A source that holds only a volume's first part (an image cut short, every file's bytes inside it): the
// volume is still that volume, and both scans give every file fls lists of the whole one.
TEST(FatEntryDamage, AVolumeCutShortIsReadAsFarAsTheSourceGoes) {
    testsupport::TempDir dir;
    for (const char* name : {"entries16", "entries32"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path cut = dir.path() / (std::string(name) + "-cut.img");
        std::filesystem::copy_file(fattest::Image(name, kFolder), cut);
        // Cut at the first 4 KiB past the last sector that holds a byte other than zero (the end of a
        // cluster of both volumes).
        u64 sectors = 0;
        {
            std::ifstream in(cut, std::ios::binary);
            std::vector<char> sector(512);
            for (u64 at = 0; in.read(sector.data(), 512); ++at) {
                if (std::any_of(sector.begin(), sector.end(), [](char b) { return b != 0; })) sectors = at + 1;
            }
        }
        ASSERT_GT(sectors, 0u);
        sectors = (sectors + 7) / 8 * 8;
        ASSERT_LT(sectors * 512 * 4, std::filesystem::file_size(cut));
        std::filesystem::resize_file(cut, sectors * 512);
        std::vector<Want> wants;
        for (const auto& [path, sum] : fattest::IcatSums(name, kFolder)) {
            if (path.find("(Volume Label Entry)") == std::string::npos) wants.push_back({path, sum});
        }
        {
            SCOPED_TRACE("quick");
            fattest::QuickScan scan(cut, 512, TypeOf(name));
            ASSERT_EQ(scan.Run(), 0u);
            const auto record = scan.Record();
            ASSERT_NE(record, nullptr);
            ExpectFiles(Rekeyed(scan.builder.List()), scan.device.get(), *record, wants);
        }
        {
            SCOPED_TRACE("deep");
            fatdisk::DeepScan scan(cut);
            scan.Run();
            const auto found = scan.Partitions();
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].m_fileSystemType, TypeOf(name));
            const auto listed = scan.builder.ByPartition(0, Key);
            ASSERT_EQ(listed.count(0), 1u);
            ExpectFiles(listed.at(0), scan.device.get(), found[0], wants);
        }
    }
}

// A source that ends where a live folder's clusters begin: that folder is named among those not read
// (its files are missing, and the run says so), by both scans.
TEST(FatEntryDamage, AFolderPastTheSourcesEndIsNamedUnread) {
    testsupport::TempDir dir;
    const std::filesystem::path cut = dir.path() / "entries32-cut.img";
    std::filesystem::copy_file(fattest::Image("entries32", kFolder), cut);
    // Docs/Sub's ".." entry lies at 566304 (damage.tsv): its first cluster begins 32 bytes before.
    std::filesystem::resize_file(cut, 566272);
    const auto namesSub = [](const std::vector<std::string>& unread) {
        return std::any_of(unread.begin(), unread.end(), [](const std::string& path) {
            return path.size() >= 4 && path.compare(path.size() - 4, 4, "/Sub") == 0;
        });
    };
    {
        SCOPED_TRACE("quick");
        fattest::QuickScan scan(cut, 512, FILE_SYSTEM_FAT32);
        scan.Run();
        const auto record = scan.Record();
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(namesSub(record->m_unreadFolders));
    }
    {
        SCOPED_TRACE("deep");
        fatdisk::DeepScan scan(cut);
        scan.Run();
        ASSERT_EQ(scan.searcher->FoundPartitions().size(), 1u);
        EXPECT_TRUE(namesSub(scan.searcher->FoundPartitions()[0]->m_unreadFolders));
    }
}
