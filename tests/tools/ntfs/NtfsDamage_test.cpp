// brelvox-scan over the NTFS images of tests/fixtures/ntfs-damage, end to end, against The Sleuth Kit's
// listing and icat's bytes of the images as made: files with several names (hard links across folders,
// a DOS name) are listed under each of their names; a master file table whose own record is damaged
// (runs past the volume or elsewhere, sizes of 2^62, its mirror's copy damaged too) loses no file; a
// quick scan that finds no table says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/DriverListing.h"
#include "support/Fixtures.h"
#include "support/HostileTable.h"
#include "support/TempDir.h"

namespace {
namespace ntfsdamage {

namespace fs = std::filesystem;

const std::string kDriver = std::string(BRELVOX_BINARY_DIR) + "/tools/brelvox-scan";

// A file as The Sleuth Kit has it: icat's size and bytes, and whether fls marks it deleted.
struct Known {
    long long size;
    std::string sha256;
    bool deleted;
};

// Every file fls names in an image (by path), with icat's bytes.
std::map<std::string, Known> Golden(const std::string& name) {
    std::map<std::string, bool> deleted;
    std::istringstream fls(testsupport::ReadFile(testsupport::FixturePath("ntfs-damage/" + name + ".fls.txt")));
    for (std::string line; std::getline(fls, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) deleted[line.substr(tab + 1)] = line.find(" * ") < tab;
    }
    std::map<std::string, Known> out;
    std::istringstream icat(testsupport::ReadFile(testsupport::FixturePath("ntfs-damage/" + name + ".icat.txt")));
    for (std::string line; std::getline(icat, line);) {
        const auto f = testsupport::SplitFields(line);
        if (f.size() == 4) out[f[3]] = {std::stoll(f[2]), f[1], deleted.at(f[3])};
    }
    return out;
}

struct Scan {
    int status = -1;
    std::map<std::string, long long> files;  // listed files (not folders) by path below the root
    std::map<std::string, std::string> copies;
    std::string err;
};

class NtfsDamage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kDriver)) GTEST_SKIP() << kDriver << " is not built";
    }
    // A copy of the image with the damage case's patches ("" for none).
    fs::path Damaged(const std::string& image, const std::string& damage) {
        const fs::path clean =
            testsupport::UnpackXzShared(testsupport::FixturePath("ntfs-damage/" + image + ".img.xz"));
        if (damage.empty()) return clean;
        for (const auto& c : testsupport::ReadHostileTable(testsupport::FixturePath("ntfs-damage/damage.tsv"))) {
            if (c.name != damage) continue;
            const fs::path target = dir / (damage + ".img");
            testsupport::ApplyPatches(clean, c.patches, target);
            return target;
        }
        ADD_FAILURE() << "no damage case " << damage;
        return clean;
    }
    Scan Run(const std::string& mode, const fs::path& image) {
        Scan scan;
        const fs::path list = dir / "list.txt", recovered = dir / ("recovered" + mode), err = dir / "err.txt";
        fs::remove_all(recovered);
        scan.status = testsupport::RunCommand(kDriver + " " + mode + " --list '" + list.string() + "' --recover '" +
                                              recovered.string() + "' '" + image.string() + "' > /dev/null 2> '" +
                                              err.string() + "'");
        for (const auto& [path, line] : testsupport::ReadListedLines(list, "35"))
            if (!line.directory) scan.files[path] = line.size;
        const std::string root = mode == "--quick" ? image.filename().string() + "(NTFS)/" : "Disk(NTFS)/";
        for (const auto& [path, sha] : testsupport::CopiedSha256(recovered))
            if (path.rfind(root, 0) == 0) scan.copies[path.substr(root.size())] = sha;
        scan.err = testsupport::ReadFile(err);
        return scan;
    }
    // What a scan must list and copy: every file of the golden (only the deleted ones for a quick scan).
    static void ExpectEveryFile(const Scan& scan, const std::map<std::string, Known>& golden, bool quick) {
        std::map<std::string, long long> sizes;
        std::map<std::string, std::string> bytes;
        for (const auto& [path, known] : golden) {
            if ((quick && !known.deleted) || known.size == 0) continue;
            sizes[path] = known.size;
            bytes[path] = known.sha256;
        }
        ASSERT_FALSE(sizes.empty());
        EXPECT_EQ(scan.files, sizes);
        EXPECT_EQ(scan.copies, bytes);
    }
    testsupport::TempDir dir;
};

}  // namespace ntfsdamage
}  // namespace

using ntfsdamage::NtfsDamage;
namespace nd = ntfsdamage;
namespace fs = std::filesystem;

// Links/first name.txt is also Links/other/second name.txt, Triple/one.txt also Triple/two.txt and
// Triple/deep/three.txt: each name is listed in its own folder (never a name under another name's
// folder) and each copy holds icat's bytes of the record. The DOS name of Docs/Long Document Name.txt
// is no file of its own. The freed record of Gone/a.txt and Gone/b/ba.txt is a deleted file under both
// names, which the quick scan lists with Gone/plain.txt.
TEST_F(NtfsDamage, FilesWithSeveralNamesAreListedUnderEachName) {
    const fs::path image = Damaged("links", "");
    const auto golden = nd::Golden("links");
    ASSERT_EQ(golden.at("Links/other/second name.txt").sha256, golden.at("Links/first name.txt").sha256);
    ASSERT_EQ(golden.at("Gone/b/ba.txt").sha256, golden.at("Gone/a.txt").sha256);
    const nd::Scan deep = Run("--deep", image);
    ASSERT_EQ(deep.status, 0) << deep.err;
    ExpectEveryFile(deep, golden, false);

    // The quick scan lists deleted files: fls marks Gone/plain.txt; the freed record's names stand in
    // their folders' indexes, which fls does not mark.
    std::map<std::string, nd::Known> deleted = golden;
    deleted.at("Gone/a.txt").deleted = deleted.at("Gone/b/ba.txt").deleted = true;
    const nd::Scan quick = Run("--quick", image);
    ASSERT_EQ(quick.status, 0) << quick.err;
    ExpectEveryFile(quick, deleted, true);
    EXPECT_EQ(quick.files.size(), 3u);
}

// The master file table's own record damaged as a failing medium leaves it: the mirror's copy serves;
// with that damaged too, the FILE records found in sequence where the boot sector places the table.
// Both scans list and copy every file (the quick scan the deleted ones) as of the undamaged volume.
TEST_F(NtfsDamage, ADamagedTableRecordLosesNoFile) {
    const auto golden = nd::Golden("table");
    ASSERT_EQ(golden.size(), 450u);
    for (const char* damage : {"", "table-runs-past-volume", "table-runs-elsewhere", "table-sizes-2p62",
                               "table-and-mirror-runs-past-volume", "table-and-mirror-runs-elsewhere"}) {
        SCOPED_TRACE(damage);
        const fs::path image = Damaged("table", damage);
        for (const bool quick : {true, false}) {
            SCOPED_TRACE(quick ? "--quick" : "--deep");
            const nd::Scan scan = Run(quick ? "--quick" : "--deep", image);
            ASSERT_EQ(scan.status, 0) << scan.err;
            ExpectEveryFile(scan, golden, quick);
        }
    }
}

// The boot sector places the table on zeros and the mirror's record is damaged: the quick scan, which
// finds the table through them, ends non-zero naming the master file table; the deep scan finds the
// table where it lies and loses nothing.
TEST_F(NtfsDamage, AQuickScanThatFindsNoTableSaysSo) {
    const fs::path image = Damaged("table", "table-location-holds-no-record");
    const nd::Scan quick = Run("--quick", image);
    EXPECT_EQ(quick.status, 1);
    EXPECT_TRUE(quick.files.empty());
    EXPECT_NE(quick.err.find("brelvox-scan: the master file table cannot be read"), std::string::npos) << quick.err;

    const nd::Scan deep = Run("--deep", image);
    ASSERT_EQ(deep.status, 0) << deep.err;
    ExpectEveryFile(deep, nd::Golden("table"), false);
}
