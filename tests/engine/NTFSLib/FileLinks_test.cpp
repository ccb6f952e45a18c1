// The names a record is listed under, on the records of tests/fixtures/ntfs-damage/links.img (as made
// by ntfs-3g) and on copies of them with one field changed: each name with its own parent, a DOS name
// not listed beside its long name, a name repeated or placed in no folder not listed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/NTFSLib/NTFSDBR.h"
#include "engine/NTFSLib/NTFSFileLinks.h"
#include "engine/NTFSLib/NTFSFilePropertiesBuilder.h"
#include "engine/NTFSLib/NTFSFileRecord.h"
#include "engine/NTFSLib/NTFSFindings.h"
#include "engine/NTFSLib/NTFSLayout.h"
#include "engine/NTFSLib/NTFSMultiFileRecord.h"
#include "support/Fixtures.h"

namespace {
namespace filelinks {

// Record n of links.img (its table is one run from the boot sector's cluster), as stored.
std::vector<u8> LinksRecord(i64 n) {
    const auto bytes =
        testsupport::ReadFileBytes(testsupport::UnpackXzShared(testsupport::FixturePath("ntfs-damage/links.img.xz")));
    CNTFSDBR dbr;
    EXPECT_TRUE(dbr.InitFromBuffer(bytes.data()));
    const size_t at = size_t(dbr.GetMFTStartCluster()) * dbr.GetSectorsperCluster() * 512 + size_t(n) * 1024;
    return std::vector<u8>(bytes.begin() + long(at), bytes.begin() + long(at + 1024));
}

// The offset of the k-th $FILE_NAME attribute of a stored record (attributes before its first
// sector's end, where the stored and the unprotected bytes agree).
u32 FileNameAt(const std::vector<u8>& record, u32 k) {
    return CNTFSFileRecord::GetAttributeOffset(record.data(), int(record.size()), ntfs::attr::kFileName, k);
}

// What the builder makes of a record: its name, parent, other names (name and parent), and the
// parent the record's info names.
struct Listed {
    std::string name;
    i64 parent = -1;
    std::set<std::pair<std::string, i64>> others;
    i64 infoParent = -1;
};

Listed Build(const std::vector<u8>& stored) {
    Listed out;
    CNTFSFileRecord record(stored.data(), int(stored.size()), 0);
    EXPECT_TRUE(record.IsValid());
    CNTFSMultiFileRecord multi(record, 100, nullptr, nullptr);
    std::vector<CNTFSOtherName> others;
    std::unique_ptr<CNTFSFileProperties> p(
        CNTFSFilePropertiesBuilder::BuildFileProperties(100, multi, 4096, &out.parent, &others));
    EXPECT_TRUE(p);
    if (p) out.name = p->GetFileName();
    for (const CNTFSOtherName& o : others) out.others.insert({o.name.c_str(), o.parent});
    CCommonFileRecordInfo info;
    EXPECT_TRUE(info.InitFromBuffer(record, 100));
    out.infoParent = info.GetFileRecordNumberofParentDirectory();
    return out;
}

}  // namespace filelinks
}  // namespace

// Records of links.img: 71 Links/first name.txt and Links/other/second name.txt; 72 Triple/one.txt,
// Triple/two.txt and Triple/deep/three.txt; 73 Docs/Long Document Name.txt with its DOS name.
TEST(NtfsFileLinks, EachNameWithItsOwnParent) {
    using filelinks::Build;
    using filelinks::LinksRecord;
    const filelinks::Listed hard = Build(LinksRecord(71));
    EXPECT_EQ(hard.name, "first name.txt");
    EXPECT_EQ(hard.parent, 64);
    EXPECT_EQ(hard.infoParent, 64) << "the name's own folder, never the other name's";
    EXPECT_EQ(hard.others, (std::set<std::pair<std::string, i64>>{{"second name.txt", 65}}));

    const filelinks::Listed triple = Build(LinksRecord(72));
    std::set<std::pair<std::string, i64>> all = triple.others;
    all.insert({triple.name, triple.parent});
    EXPECT_EQ(all, (std::set<std::pair<std::string, i64>>{{"one.txt", 66}, {"two.txt", 66}, {"three.txt", 67}}));
    EXPECT_EQ(triple.others.size(), 2u);

    const filelinks::Listed pair = Build(LinksRecord(73));
    EXPECT_EQ(pair.name, "Long Document Name.txt");
    EXPECT_EQ(pair.parent, 68);
    EXPECT_TRUE(pair.others.empty()) << "a DOS name is no name of its own";
}

// One field of a record changed: the answer the names then give.
TEST(NtfsFileLinks, DamagedOrRepeatedNames) {
    using filelinks::Build;
    using filelinks::FileNameAt;
    using filelinks::LinksRecord;
    constexpr size_t kParent = ntfs::filename::kParent;
    {
        SCOPED_TRACE("the long name's parent reference names $Volume: the DOS name places the file");
        std::vector<u8> r = LinksRecord(73);
        u32 longName = FileNameAt(r, 0);
        if (r[longName + ntfs::filename::kNamespace] != ntfs::filename::kWin32Namespace) longName = FileNameAt(r, 1);
        ASSERT_EQ(r[longName + ntfs::filename::kNamespace], ntfs::filename::kWin32Namespace);
        ByteWriter(r.data(), r.size()).Le64(longName + kParent, 3);
        const filelinks::Listed got = Build(r);
        EXPECT_EQ(got.name, "LONGDO~1.TXT");
        EXPECT_EQ(got.parent, 68);
        EXPECT_TRUE(got.others.empty());
    }
    // Record 71's names (first name.txt in 64, second name.txt in 65) with one parent made record 2.
    struct Parent2 {
        const char* what;
        u32 which;
        const char* name;
        i64 parent;
    };
    for (const Parent2& c : {Parent2{"the second name's: no folder holds that name", 1, "first name.txt", 64},
                             Parent2{"the first name's: the second name is the file's", 0, "second name.txt", 65}}) {
        SCOPED_TRACE(c.what);
        std::vector<u8> r = LinksRecord(71);
        ByteWriter(r.data(), r.size()).Le64(FileNameAt(r, c.which) + kParent, 2);
        const filelinks::Listed got = Build(r);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.parent, c.parent);
        EXPECT_EQ(got.infoParent, c.parent);
        EXPECT_TRUE(got.others.empty());
    }
    {
        SCOPED_TRACE("the second name repeats the first (same folder, same name)");
        std::vector<u8> r = LinksRecord(71);
        const u32 first = FileNameAt(r, 0), second = FileNameAt(r, 1);
        const u8 units = r[first + ntfs::filename::kNameLength];
        ASSERT_LE(units, r[second + ntfs::filename::kNameLength]);
        std::copy_n(r.begin() + first + kParent, 8, r.begin() + second + kParent);
        std::copy_n(r.begin() + first + ntfs::filename::kNameLength, 2 + 2 * size_t(units),
                    r.begin() + second + ntfs::filename::kNameLength);
        const filelinks::Listed got = Build(r);
        EXPECT_EQ(got.name, "first name.txt");
        EXPECT_TRUE(got.others.empty());
    }
}
