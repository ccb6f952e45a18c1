/*
 * Checks the partition-table analyser against listings that disk tools printed for fixture images:
 * an MBR disk with an extended chain, a GPT disk, an Apple partition map, and a GPT disk of
 * 4096-byte sectors. Each test opens an image as a disk device, attaches a disk record of the
 * chosen sector size through SetPrivateData, runs AnalyzePartitionTable and compares the returned
 * entries with rows parsed from the tool's text. Further tests write byte patches into copies of
 * the images and check the returned code, the exact entries listed, and that each entry lies
 * within the disk. The rest check the codes for a missing device, a volume device, a missing
 * record, a non-physical disk and a sector without signature.
 */
#include "engine/PartitionTableAnalyze/PartitionTableAnalyze.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/PartitionTableAnalyze/PartitionTableCodes.h"
#include "engine/StorageDevice/DeviceTestSupport.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"
#include "support/Fixtures.h"
#include "support/LoopDevice.h"
#include "support/PutBytes.h"
#include "support/TempDir.h"

using testsupport::AppendTo;

namespace {

using testsupport::FixturePath;

// One row a listing must match; an empty GUID field skips that comparison, but typeName is
// compared on every row, so an empty one expects an empty name.
struct Expected {
    i32 number;
    i64 start;
    i64 count;
    std::string typeGuid;    // GUID text as tools print it, or empty
    std::string uniqueGuid;  // GUID text, or empty
    std::string typeName;    // Apple type text, or empty
};

std::string ReadText(const std::string& name) {
    // The whole fixture text is read at once, so callers can search it for keys or split it into
    // lines.
    std::ifstream in(FixturePath("partitions/" + name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// GUID text of on-disk bytes: the first three fields little-endian, the rest as stored.
std::string GuidText(const u8* g) {
    char text[40];
    // Reversing the first three fields makes on-disk bytes 01 02 03 04 print as 04030201; the 36
    // characters and the terminator fit in the 40-byte buffer.
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

// A disk device over an image file, with a disk record of the given sector size.
std::unique_ptr<IStorageDevice> OpenDisk(const std::filesystem::path& path, i64 sectorSize = 512, u32 kind = 0) {
    std::unique_ptr<IStorageDevice> disk(CreateDiskDevice(path.c_str()));
    if (!disk->Open(nullptr)) return nullptr;
    // The sector count is the file size divided by the sector size: a 64 MiB image at 512 bytes
    // gives 131072 sectors. Kind 0 is the only value these tests treat as a physical disk; kind 1
    // draws kNotPhysicalDisk.
    disk->SetPrivateData(
        devtest::DiskData(sectorSize, static_cast<i64>(std::filesystem::file_size(path)) / sectorSize, kind));
    return disk;
}

u64 Analyze(IStorageDevice* disk, PartitionEntryList& out) {
    // A fresh analyser is created for each call, so no state carries from one analysis to the
    // next; a return of 0 means success.
    std::unique_ptr<IPartitionTableAnalyze> analyzer(CreatePartitionTableAnalyze());
    return analyzer->AnalyzePartitionTable(disk, out);
}

void ExpectListing(const PartitionEntryList& got, const std::vector<Expected>& expected) {
    // The sizes must match before indexing both lists, so a count mismatch stops here instead of
    // reading past the expected rows.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].number, expected[i].number);
        EXPECT_EQ(got[i].startSector, expected[i].start);
        EXPECT_EQ(got[i].sectorCount, expected[i].count);
        if (!expected[i].typeGuid.empty()) {
            EXPECT_EQ(GuidText(got[i].typeGuid), expected[i].typeGuid);
        }
        if (!expected[i].uniqueGuid.empty()) {
            EXPECT_EQ(GuidText(got[i].uniqueGuid), expected[i].uniqueGuid);
        }
        // strnlen is bounded at 32, so a name that fills its field without a terminator still
        // compares as 32 characters.
        EXPECT_EQ(std::string(got[i].typeName, strnlen(got[i].typeName, 32)), expected[i].typeName);
    }
}

// "mbr.img5 : start=  43008, size=  8192, type=83" -> number 5 ...; the extended container is not listed.
std::vector<Expected> FromSfdisk(const std::string& text) {
    std::vector<Expected> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Lines without the field marker are headers or blank and are skipped.
        const size_t at = line.find(" : start=");
        if (at == std::string::npos) continue;
        size_t digits = at;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
        long long start = 0, size = 0;
        char type[64] = {}, uuid[64] = {};
        // At least three fields are required; the uuid is optional because MBR lines have none,
        // and the type pattern admits hyphens so GUID type text is read whole.
        if (std::sscanf(line.c_str() + at, " : start= %lld, size= %lld, type=%63[0-9A-Fa-f-], uuid=%63[0-9A-F-]", &start,
                        &size, type, uuid) < 3)
            continue;
        const std::string typeText = type;
        if (typeText == "5" || typeText == "f") continue;  // the extended container is not listed
        // Only a 36-character type is GUID text; MBR rows keep empty GUID fields so ExpectListing
        // skips those comparisons for them.
        const bool gpt = typeText.size() == 36;
        out.push_back({std::stoi(line.substr(digits, at - digits)), start, size, gpt ? typeText : "",
                       gpt ? std::string(uuid) : "", ""});
    }
    return out;
}

// The value after "key" on the first line of text (from pos) that has it.
std::string ValueAfter(const std::string& text, size_t pos, const std::string& key) {
    const size_t at = text.find(key, pos);
    if (at == std::string::npos) return "";
    const size_t begin = at + key.size();
    // The value runs to the next space or newline, or to the end of the text if neither follows:
    // "First sector: 2048 (at 1 MiB)" gives "2048".
    return text.substr(begin, text.find_first_of(" \n", begin) - begin);
}

// Each test gets its own temporary directory for private image copies and patched images.
class PartitionTables : public ::testing::Test {
protected:
    // A private copy (a loop device may write it).
    std::filesystem::path Unpack(const std::string& name) {
        // A private copy is unpacked into the test's directory, since a loop device may write to
        // it.
        return testsupport::UnpackXz(FixturePath("partitions/" + name + ".img.xz"), dir.path());
    }
    // The build's shared copy, for a test that only reads the image.
    std::filesystem::path Shared(const std::string& name) {
        return testsupport::UnpackXzShared(FixturePath("partitions/" + name + ".img.xz"));
    }
    testsupport::TempDir dir;
};

TEST_F(PartitionTables, MbrWithExtendedChainMatchesSfdisk) {
    auto disk = OpenDisk(Shared("mbr"));
    PartitionEntryList out;
    ASSERT_EQ(Analyze(disk.get(), out), 0u);
    const std::vector<Expected> expected = FromSfdisk(ReadText("mbr.sfdisk.txt"));
    // Two primaries and three logicals; the extended container itself was dropped by FromSfdisk.
    ASSERT_EQ(expected.size(), 5u);  // 1, 2, then logical 5, 6, 7
    ExpectListing(out, expected);
}

// GPT: the 16,384-sector partition is not listed, the 16,385-sector one is; GUIDs as sgdisk prints them.
TEST_F(PartitionTables, GptMatchesSgdisk) {
    auto disk = OpenDisk(Shared("gpt"));
    PartitionEntryList out;
    ASSERT_EQ(Analyze(disk.get(), out), 0u);
    const std::string text = ReadText("gpt.sgdisk.txt");
    std::vector<Expected> expected;
    // Each search for a key starts at its own block header, so each value comes from the first
    // occurrence at or after that block.
    for (size_t at = text.find("--- partition "); at != std::string::npos; at = text.find("--- partition ", at + 1)) {
        const int number = std::stoi(ValueAfter(text, at, "--- partition "));
        const i64 first = std::stoll(ValueAfter(text, at, "First sector: "));
        // The sector count is inclusive: first 18432 and last 34816 give 16385.
        const i64 count = std::stoll(ValueAfter(text, at, "Last sector: ")) - first + 1;
        if (count <= 16384) continue;  // 8 MiB or less is not listed
        expected.push_back({number, first, count, ValueAfter(text, at, "Partition GUID code: "),
                            ValueAfter(text, at, "Partition unique GUID: "), ""});
    }
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected[0].count, 16385);
    ExpectListing(out, expected);
}

// Apple map: every map entry with its type text, as The Sleuth Kit's mmls lists them.
TEST_F(PartitionTables, ApmMatchesMmlsAndParted) {
    auto disk = OpenDisk(Shared("apm"));
    PartitionEntryList out;
    ASSERT_EQ(Analyze(disk.get(), out), 0u);
    const std::string text = ReadText("apm.mmls.txt");
    std::vector<Expected> expected;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        int row = 0, slot = 0;
        long long start = 0, end = 0, length = 0;
        char description[64] = {};
        // Only rows with all six fields match, so header and separator lines of the mmls text are
        // dropped; slot 0 becomes number 1.
        if (std::sscanf(line.c_str(), "%d: %d %lld %lld %lld %63s", &row, &slot, &start, &end, &length, description) == 6)
            expected.push_back({slot + 1, start, length, "", "", description});
    }
    // Sorting by number puts the expected rows in map order, the order the analyser lists them in.
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.number < b.number; });
    ASSERT_EQ(expected.size(), 5u);
    ExpectListing(out, expected);
    // parted lists the same data partitions.
    const std::string parted = ReadText("apm.parted.txt");
    EXPECT_NE(parted.find("2:2048s:18431s:16384s"), std::string::npos);
    // The second entry matches parted's "2:2048s:18431s:16384s": start 2048, 16384 sectors.
    EXPECT_EQ(out[1].startSector, 2048);
    EXPECT_EQ(out[1].sectorCount, 16384);
}

// The 4K GPT read through a disk whose sectors are 4096 bytes: through an image record without root,
// and through a real 4K loop device as root.
TEST_F(PartitionTables, FourKGptMatchesSfdisk) {
    const std::filesystem::path image = Unpack("gpt4k");
    std::vector<Expected> expected;
    for (const Expected& e : FromSfdisk(ReadText("gpt4k.sfdisk.txt")))
        if (e.count > 16384) expected.push_back(e);  // listed only above 16,384 sectors, whatever their size
    ASSERT_EQ(expected.size(), 1u);
    auto disk = OpenDisk(image, 4096);
    // The sector size comes from the disk record attached by OpenDisk.
    ASSERT_EQ(disk->GetSectorSize(), 4096u);
    PartitionEntryList out;
    ASSERT_EQ(Analyze(disk.get(), out), 0u);
    ExpectListing(out, expected);

    if (!testsupport::IsRoot() || !std::filesystem::exists("/dev/loop-control"))
        GTEST_SKIP() << "the loop-device half needs root and loop devices";
    testsupport::LoopDevice loop(image, 4096, false);
    // An empty loop device means it could not be attached with 4096-byte sectors.
    if (loop.empty()) GTEST_SKIP() << "losetup --sector-size 4096 is not available";
    {
        std::unique_ptr<IStorageDevice> real(CreateDiskDevice(loop.Device().c_str()));
        ASSERT_TRUE(real->Open(nullptr));
        EXPECT_EQ(real->GetSectorSize(), 4096u);
        // Here the record takes the device's own sector size and total sectors rather than values
        // from the image file.
        real->SetPrivateData(devtest::DiskData(real->GetSectorSize(), real->GetTotalSectors()));
        PartitionEntryList fromLoop;
        EXPECT_EQ(Analyze(real.get(), fromLoop), 0u);
        ExpectListing(fromLoop, expected);
    }
}

TEST_F(PartitionTables, RefusesWhatIsNotAPhysicalWholeDisk) {
    const std::filesystem::path image = Shared("mbr");
    PartitionEntryList out;
    // The refusals are checked in order of what is present: no device, a volume instead of a disk,
    // a disk without private data, private data without a disk record, and a record whose kind is
    // not physical.
    EXPECT_EQ(Analyze(nullptr, out), partition_codes::kNoDevice);
    std::unique_ptr<IStorageDevice> volume(CreateVolumeDevice(image.c_str()));
    EXPECT_EQ(Analyze(volume.get(), out), partition_codes::kNotWholeDisk);
    std::unique_ptr<IStorageDevice> bare(CreateDiskDevice(image.c_str()));
    ASSERT_TRUE(bare->Open(nullptr));
    EXPECT_EQ(Analyze(bare.get(), out), partition_codes::kNoPrivateData);
    bare->SetPrivateData(CreateDiskDeviceData(nullptr));
    EXPECT_EQ(Analyze(bare.get(), out), partition_codes::kNoDiskRecord);
    auto notPhysical = OpenDisk(image, 512, 1);
    EXPECT_EQ(Analyze(notPhysical.get(), out), partition_codes::kNotPhysicalDisk);
    // None of the refused calls adds an entry to the shared list.
    EXPECT_TRUE(out.empty());
}

// Byte patches of the real images: refusals and hostile tables never crash and list nothing bogus.
struct Patch {
    const char* name;
    const char* image;
    std::vector<std::pair<u64, std::vector<u8>>> bytes;  // file offset -> bytes
    u64 code;
    // The listed pairs must match exactly and in order, not merely lie inside the disk.
    std::vector<std::pair<i64, i64>> listed;  // start, count of every listed partition
};

std::vector<u8> Le32(u32 x) {
    std::vector<u8> v;
    AppendTo(v).Le32(x);
    return v;
}
std::vector<u8> Le64(u64 x) {
    std::vector<u8> v;
    AppendTo(v).Le64(x);
    return v;
}
// Apple map fields are big-endian, unlike the MBR and GPT fields built with Le32 and Le64.
std::vector<u8> Be32(u32 x) { return {u8(x >> 24), u8(x >> 16), u8(x >> 8), u8(x)}; }

TEST_F(PartitionTables, PatchedTables) {
    using namespace partition_codes;
    // The GUID entry array starts at sector 2 on 512-byte sectors; entries are 128 bytes, so +128
    // is entry 2 and +256 entry 3, with the first LBA at +32 and the last at +40.
    const u64 gptEntry = 2 * 512;           // entry 1 of the GUID array
    // Boot-record offsets are sector times 512; each slot is 16 bytes from 446, with its type at
    // +4, start at +8 and count at +12, and the signature at 510.
    const u64 ebr1 = 40960 * 512ull;        // first extended boot record of mbr.img
    const u64 ebr3 = 69632 * 512ull;        // third one
    const std::vector<std::pair<i64, i64>> mbrAll = {
        {2048, 16384}, {18432, 20480}, {43008, 8192}, {53248, 16384}, {71680, 59392}};
    const std::vector<Patch> patches = {
        {"zero sector 0: no scheme", "mbr", {{0, std::vector<u8>(512, 0)}}, 0, {}},
        {"boot flag 0x01 in an empty slot", "mbr", {{446 + 48, {0x01}}}, kMbrBadBootFlag, {}},
        {"no signature: no scheme", "mbr", {{510, {0, 0}}}, 0, {}},
        {"type 0x42: dynamic MBR disk", "mbr", {{450, {0x42}}}, kMbrDynamicDisk, {}},
        {"type 0x42 in the last slot", "mbr", {{498, {0x42}}}, kMbrDynamicDisk, {}},
        {"type 0x85 is an ordinary partition", "mbr", {{482, {0x85}}}, 0,
         {{2048, 16384}, {18432, 20480}, {40960, 90112}}},
        {"primary starting past the end", "mbr", {{446 + 8, Le32(200000)}}, 0,
         {{18432, 20480}, {43008, 8192}, {53248, 16384}, {71680, 59392}}},
        {"primary running past the end is cut", "mbr", {{446 + 16 + 12, Le32(500000)}}, 0,
         {{2048, 16384}, {18432, 131072 - 18432}, {43008, 8192}, {53248, 16384}, {71680, 59392}}},
        {"EBR pointing back to the first EBR", "mbr", {{ebr3 + 446 + 16, {0, 0, 0, 0, 0x05, 0, 0, 0}},
                                                       {ebr3 + 446 + 16 + 8, Le32(0)}, {ebr3 + 446 + 16 + 12, Le32(100)}},
         0, mbrAll},
        {"EBR pointing to itself", "mbr", {{ebr1 + 446 + 16 + 8, Le32(0)}}, 0, {{2048, 16384}, {18432, 20480}, {43008, 8192}}},
        {"EBR link past the end of the disk", "mbr", {{ebr1 + 446 + 16 + 8, Le32(0x7FFFFFF0)}}, 0,
         {{2048, 16384}, {18432, 20480}, {43008, 8192}}},
        {"EBR with two links", "mbr", {{ebr1 + 446 + 32, {0, 0, 0, 0, 0x05, 0, 0, 0}}, {ebr1 + 446 + 40, Le32(9)}},
         kEbrTwoLinks, {{2048, 16384}, {18432, 20480}, {43008, 8192}}},
        {"EBR without signature", "mbr", {{ebr3 + 510, {0, 0}}}, kEbrNoSignature,
         {{2048, 16384}, {18432, 20480}, {43008, 8192}, {53248, 16384}}},
        {"EBR with a bad boot flag", "mbr", {{ebr1 + 446, {0x7F}}}, kEbrBadBootFlag, {{2048, 16384}, {18432, 20480}}},
        {"GPT dynamic", "gpt", {{466, {0x42}}}, kGptDynamicDisk, {}},
        {"GPT damaged header still read", "gpt", {{512, std::vector<u8>(512, 0)}}, 0,
         {{18432, 16385}, {36864, 90112}}},
        {"GPT first past the end", "gpt", {{gptEntry + 128 + 32, Le64(1ull << 40)}}, 0, {{36864, 90112}}},
        {"GPT first above 2^63", "gpt", {{gptEntry + 128 + 32, Le64(0x8000000000000010ull)}}, 0, {{36864, 90112}}},
        {"GPT first > last", "gpt", {{gptEntry + 256 + 40, Le64(36000)}}, 0, {{18432, 16385}}},
        {"GPT last past the end is cut", "gpt", {{gptEntry + 256 + 40, Le64(~0ull)}}, 0,
         {{18432, 16385}, {36864, 131072 - 36864}}},
        {"APM map count 32", "apm", {{512 + 4, Be32(32)}}, kApmTooManyEntries, {}},
        {"APM zero block size", "apm", {{2, {0, 0}}}, 0,
         {{1, 63}, {2048, 16384}, {18432, 32768}, {64, 1984}, {51200, 14336}}},
        {"APM no ER", "apm", {{0, {0, 0}}}, 0, {}},
        {"APM first entry unsigned", "apm", {{512, {'X', 'X'}}}, kApmNoMapEntry, {}},
        {"APM entry past the end", "apm", {{2 * 512 + 8, Be32(0xFFFFFFF0)}}, 0,
         {{1, 63}, {18432, 32768}, {64, 1984}, {51200, 14336}}},
        {"APM entry running past the end is cut", "apm", {{2 * 512 + 12, Be32(0xFFFFFFF0)}}, 0,
         {{1, 63}, {2048, 65536 - 2048}, {18432, 32768}, {64, 1984}, {51200, 14336}}},
    };
    std::map<std::string, std::filesystem::path> pristine;
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        if (!pristine.count(p.image)) pristine[p.image] = Shared(p.image);
        const std::filesystem::path copy = dir / (std::string("patched-") + p.image + ".img");
        // Each patch is written over a fresh copy of the shared image, so patches never
        // accumulate.
        std::filesystem::copy_file(pristine[p.image], copy, std::filesystem::copy_options::overwrite_existing);
        int fd = ::open(copy.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const auto& [offset, bytes] : p.bytes)
            ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                      static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        auto disk = OpenDisk(copy);
        PartitionEntryList out;
        EXPECT_EQ(Analyze(disk.get(), out), p.code);
        std::vector<std::pair<i64, i64>> listed;
        for (const PartitionEntry& e : out) {
            listed.emplace_back(e.startSector, e.sectorCount);
            EXPECT_GE(e.startSector, 0);
            EXPECT_GT(e.sectorCount, 0);
            // Every patch, including refused ones, must leave each listed entry non-empty and
            // inside the disk.
            EXPECT_LE(e.startSector + e.sectorCount, disk->GetTotalSectors());
        }
        EXPECT_EQ(listed, p.listed);
    }
}

TEST_F(PartitionTables, MbrReaderRefusesASectorWithoutSignature) {
    // The GUID disk has a protective MBR signature but no Apple driver descriptor, so the Apple
    // reader refuses it with its own code.
    const std::filesystem::path image = Shared("gpt");  // a GUID disk's protective MBR has a signature
    auto disk = OpenDisk(image);
    CPartitionTableAnalyze analyzer;
    PartitionEntryList out;
    EXPECT_EQ(analyzer.AnalyzeMBRPartitionTable(nullptr, out), partition_codes::kMbrNoDevice);
    EXPECT_EQ(analyzer.AnalyzeGPTPartitionTable(nullptr, out), partition_codes::kGptNoDevice);
    EXPECT_EQ(analyzer.AnalyzeAPMPartitionTable(nullptr, out), partition_codes::kApmNoDevice);
    EXPECT_EQ(analyzer.AnalyzeAPMPartitionTable(disk.get(), out), partition_codes::kApmNoDriverDescriptor);
    const std::filesystem::path blank = dir / "blank.img";
    { std::ofstream(blank.string()) << std::string(4096, '\0'); }
    auto empty = OpenDisk(blank);
    EXPECT_EQ(analyzer.AnalyzeMBRPartitionTable(empty.get(), out), partition_codes::kMbrNoSignature);
    // The scheme is preset to MBR so the test sees GetDiskType overwrite it with NONE while still
    // returning 0.
    enumDiskPartitionScheme scheme = DISK_PARTITION_SCHEME_MBR;
    EXPECT_EQ(analyzer.GetDiskType(empty.get(), scheme), 0u);
    EXPECT_EQ(scheme, DISK_PARTITION_SCHEME_NONE);
    EXPECT_TRUE(out.empty());
}

// Logical partitions are numbered from 5 in chain order.
TEST_F(PartitionTables, LogicalNumbersFollowTheChain) {
    auto disk = OpenDisk(Shared("mbr"));
    PartitionEntryList out;
    ASSERT_EQ(Analyze(disk.get(), out), 0u);
    std::vector<int> numbers;
    for (const PartitionEntry& e : out) numbers.push_back(e.number);
    // The primaries keep slot numbers 1 and 2; logicals run 5, 6 and 7 in chain order.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 5, 6, 7}));
}

}  // namespace
