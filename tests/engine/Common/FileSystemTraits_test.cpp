// The file systems' table: one row per searcher type, each registered by its file system's folder,
// holding what the tree builder, the recovery controllers, the operations layer and the driver ask.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "engine/APFS/APFSDeepScan.h"
#include "engine/Common/FileSectorMap.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/Common/ICompleteFileSystemSearchController.h"
#include "engine/Common/ResultCode.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/EXFatSearch/ExFatCompleteSearch.h"
#include "engine/EXFatSearch/ExFatQuickSearch.h"
#include "engine/FATSearch/FATCompleteFSearcher.h"
#include "engine/FATSearch/FATQuickSearcher.h"
#include "engine/FATSearch/FATResult.h"
#include "engine/HFSPlusLib/HFSPlusResult.h"
#include "engine/HFSPlusSearch/HFSPlusCompleteSearcher.h"
#include "engine/HFSPlusSearch/HFSPlusQuickSearcher.h"
#include "engine/NTFSSearch/NTFSQuickSearch.h"
#include "engine/NTFSSearch/NTFSSearchController.h"
#include "engine/RAWSearch/Controller/RAWSearchController.h"
#include "engine/VolumeAnalyze/FileSystemType.h"
#include "support/MemoryDevice.h"

namespace {

using RB = RecycleBinKind;
using DR = DuplicateRule;
// How a file system's compressed files of a loaded result are read.
enum class CC {
    kNone,           // it has none
    kSelfContained,  // the node's own runs hold all the reader needs
    kThroughVolume,  // the reader reads through a volume opened once per loaded tree
};

// One expected row of the program's file system table. Its fields follow the order of the brace
// lists in kRows, and EverySearcherTypeHasItsRow compares each field with the matching member of
// FileSystemTraits.
struct Row {
    _tagSearcherType type;
    const char* displayName;
    // The expected recovery folder prefix. NTFS expects an empty string, so Text compares it as ""
    // and not as "(null)".
    const char* prefix;
    bool dated;
    RB recycleBin;
    // The expected private data folder, or nullptr where there is none. It goes through Text on
    // both sides, so a missing folder compares as "(null)" against "(null)".
    const char* privateData;
    DR duplicates;
    // The expected folderTakesNewerCopy. Of the seven rows in kRows, only FAT sets it.
    bool takesNewerCopy;
    // The expected showsWholeTree. Of the rows in kRows, only APFS sets it.
    bool wholeTree;
    // The factories are compared by pointer identity. quick is nullptr for RAW, RAW_TAG and APFS,
    // and deep is nullptr only for RAW_TAG.
    QuickSearcherFactory quick;
    DeepSearcherFactory deep;
    // What prepareDeep is expected to hand a RecordingSearcher: the progress sink, the sector map,
    // and SetActivePartition(true) on the device's own volume. It also holds the expected
    // deepRunsEndStepAfterStop.
    bool progress, sectorMap, activeOnOwnVolume, endsAfterStop;
    // The type whose row recovers this type's files. In kRows it is the row's own type everywhere
    // except SEARCHER_RAW_TAG, which is recovered as SEARCHER_RAW.
    _tagSearcherType recoveredAs;
    // The expected keepsPartitions and livePathOnVolume. Both are false only for the two RAW rows,
    // and true for every other row.
    bool partitions, livePath;
    // Only whether the pointers are present is checked. Any value but kNone expects a
    // compressedReader, and only kThroughVolume also expects an openLoadedVolume.
    CC compressed;
};

// What each file system is known to need: the tree's root name, the recovery folder, the recycle bin
// handling, the duplicate test, the deep scan's setup and the recovery's reading.
const Row kRows[] = {
    {SEARCHER_HFSPLUS, "HFS+", "HFS+_", true, RB::kNamesAsFound, "HFS+ Private Data", DR::kFilesByTimeAndSize, false,
     false, CreateHFSPlusQuickSearcher, CreateHFSPlusSearcher, true, false, true, true, SEARCHER_HFSPLUS, true, true,
     CC::kThroughVolume},
    {SEARCHER_FAT, "FAT/FAT32", "Fat_", true, RB::kNamesFromIndex, nullptr, DR::kNeverAcrossPartitions, true, false,
     CreateFATQuickSearcher, CreateFATSearcher, false, true, false, true, SEARCHER_FAT, true, true, CC::kNone},
    {SEARCHER_EXFAT, "ExFat", "ExFat_", true, RB::kNamesFromIndex, nullptr, DR::kFoldersAcrossPartitions, false, false,
     CreateEXFatQuickSearcher, CreateEXFatSearcher, false, false, false, true, SEARCHER_EXFAT, true, true, CC::kNone},
    {SEARCHER_RAW, "RAW Files", "RAW_", false, RB::kNamesAsFound, nullptr, DR::kFoldersAcrossPartitions, false, false,
     nullptr, CreateRAWSearcher, true, true, false, false, SEARCHER_RAW, false, false, CC::kNone},
    {SEARCHER_NTFS, "NTFS", "", false, RB::kNamesFromIndex, nullptr, DR::kNeverAcrossPartitions, false, false,
     CreateNTFSQuickSearcher, CreateNTFSSearcher, false, false, false, true, SEARCHER_NTFS, true, true,
     CC::kSelfContained},
    {SEARCHER_RAW_TAG, "Label RAW Files", "Lable_RAW_", true, RB::kNamesAsFound, nullptr, DR::kFoldersAcrossPartitions,
     false, false, nullptr, nullptr, false, false, false, true, SEARCHER_RAW, false, false, CC::kNone},
    {SEARCHER_APFS, "APFS", "APFS_", true, RB::kNone, nullptr, DR::kFoldersAcrossPartitions, false, true, nullptr,
     CreateAPFSDeepSearcher, false, false, false, true, SEARCHER_APFS, true, true, CC::kNone},
};

// A deep searcher that keeps what it is handed.
class RecordingSearcher : public ICompleteFileSystemSearchController {
public:
    // These overrides do nothing or return constants. Only the three setters below record what
    // they get, so the test can see what prepareDeep passed.
    void SetDirecotryTreeBuilder(IDirecotryTreeBuilder*) override {}
    int GetSearchedPartitionInfo(CSearchedPartitionInfo**, int) override { return 0; }
    void SetDevice(IStorageDevice*) override {}
    void SetBlockSize(int) override {}
    int PreparetoSearch() override { return 1; }
    int AnalyzeBlock(i64, i64) override { return 1; }
    void SetIProgressSink(IProgress* sink) override { progress = sink; }
    void SetFileSectorMap(FileSectorMap* map) override { sectorMap = map; }
    // It stores the flag and returns it. A false active therefore cannot tell "never called" from
    // "called with false", and the test needs only the final value.
    bool SetActivePartition(bool on) override { return active = on; }

    // The defaults stay in place when prepareDeep never calls a setter. This is what the rows
    // expecting nullptr or false look for.
    IProgress* progress = nullptr;
    FileSectorMap* sectorMap = nullptr;
    bool active = false;
};

// Turns C strings into std::string, so EXPECT_EQ compares text instead of pointers. nullptr
// becomes "(null)", so names missing on both sides compare equal.
std::string Text(const char* text) {
    return text ? text : "(null)";
}

TEST(FileSystemTraits, EverySearcherTypeHasItsRow) {
    const auto all = AllFileSystemTraits();
    // The program's table must hold exactly the seven expected rows. Otherwise the loop below
    // would index kRows past its end or skip rows.
    ASSERT_EQ(all.size(), std::size(kRows)) << "a file system's row is missing from the program";
    for (size_t i = 0; i < all.size(); ++i) {
        const Row& want = kRows[i];
        SCOPED_TRACE(want.displayName);
        const FileSystemTraits* row = all[i];
        // Checks both that AllFileSystemTraits lists rows in kRows order and that the lookup by
        // type returns that same row object.
        ASSERT_EQ(row, FindFileSystemTraits(want.type)) << "rows in searcher-type order, each found by its type";
        EXPECT_EQ(row->type, want.type);
        EXPECT_EQ(Text(row->displayName), want.displayName);
        EXPECT_EQ(Text(row->recoveryFolderPrefix), want.prefix);
        EXPECT_EQ(row->recoveryFolderDated, want.dated);
        EXPECT_EQ(row->recycleBin, want.recycleBin);
        EXPECT_EQ(Text(row->privateDataFolder), Text(want.privateData));
        EXPECT_EQ(row->duplicates, want.duplicates);
        // The free function must give the same rule as the row's own field for every known type.
        EXPECT_EQ(DuplicateRuleOf(want.type), want.duplicates);
        EXPECT_EQ(row->folderTakesNewerCopy, want.takesNewerCopy);
        EXPECT_EQ(row->showsWholeTree, want.wholeTree);
        EXPECT_EQ(row->quick, want.quick);
        EXPECT_EQ(row->deep, want.deep);
        // What the deep scan hands the searcher, on a known volume of its own and on any other device.
        for (const bool ownVolume : {false, true}) {
            SCOPED_TRACE(ownVolume ? "own volume" : "other device");
            RecordingSearcher searcher;
            // Any distinct non-null pointer serves here. It is only compared with what the
            // searcher recorded and never called through.
            IProgress* progress = reinterpret_cast<IProgress*>(&searcher);  // only compared
            FileSectorMap sectorMap;
            // A row with no prepareDeep leaves all three recorded values at their defaults. That
            // passes only for rows whose progress, sectorMap and activeOnOwnVolume are all false.
            if (row->prepareDeep)
                row->prepareDeep(&searcher,
                                 {.progress = progress, .sectorMap = &sectorMap, .deviceIsOwnVolume = ownVolume});
            // Each expected pointer is either the exact one passed in or nullptr, so a row that
            // hands over some other map or sink fails too.
            EXPECT_EQ(searcher.progress, want.progress ? progress : nullptr);
            EXPECT_EQ(searcher.sectorMap, want.sectorMap ? &sectorMap : nullptr);
            EXPECT_EQ(searcher.active, want.activeOnOwnVolume && ownVolume);
        }
        EXPECT_EQ(row->deepRunsEndStepAfterStop, want.endsAfterStop);
        EXPECT_EQ(row->recoveredAs, want.recoveredAs);
        EXPECT_EQ(row->keepsPartitions, want.partitions);
        EXPECT_EQ(row->livePathOnVolume, want.livePath);
        EXPECT_EQ(row->compressedReader != nullptr, want.compressed != CC::kNone);
        EXPECT_EQ(row->openLoadedVolume != nullptr, want.compressed == CC::kThroughVolume);
        // A type copied by another's object names a type that copies its own.
        const FileSystemTraits* copier = FindFileSystemTraits(row->recoveredAs);
        ASSERT_NE(copier, nullptr);
        EXPECT_EQ(copier->recoveredAs, copier->type);
    }
}

TEST(FileSystemTraits, NoRowForValuesOutsideTheTable) {
    // None of these values is in the table: zero, SEARCHER_NONE, numbers just off the table's
    // types, and all bits set. Lookup must give nullptr for each.
    for (u32 type : {0u, 30u, u32(SEARCHER_NONE), 39u, 0xFFFFFFFFu}) {
        EXPECT_EQ(FindFileSystemTraits(type), nullptr) << type;
        // A node of no file system is one with another partition's node only as a folder.
        EXPECT_EQ(DuplicateRuleOf(type), DuplicateRule::kFoldersAcrossPartitions) << type;
    }
}

TEST(FileSystemTraits, DeepScanCreatesItsSearchersInTheirOrder) {
    std::vector<_tagSearcherType> order;
    // The expected list has six types in an order unlike the table's, with ExFat before FAT. It
    // leaves out RAW_TAG, the only row in kRows without a deep factory.
    for (const FileSystemTraits* row : DeepScanTraits()) order.push_back(row->type);
    const std::vector<_tagSearcherType> want = {SEARCHER_HFSPLUS, SEARCHER_EXFAT, SEARCHER_FAT,
                                                SEARCHER_RAW,     SEARCHER_NTFS,  SEARCHER_APFS};
    EXPECT_EQ(order, want);
}

TEST(FileSystemTraits, QuickScanFindsTheRowOfTheVolumesFileSystem) {
    const struct {
        u32 fileSystem;
        u32 want;  // SEARCHER_NONE: no row
    } cases[] = {
        {FILE_SYSTEM_FAT12, SEARCHER_FAT},
        {FILE_SYSTEM_FAT16, SEARCHER_FAT},
        {FILE_SYSTEM_FAT32, SEARCHER_FAT},
        {FILE_SYSTEM_NTFS, SEARCHER_NTFS},
        {FILE_SYSTEM_EXFAT, SEARCHER_EXFAT},
        {FILE_SYSTEM_HFSPLUS, SEARCHER_HFSPLUS},
        {FILE_SYSTEM_APFS, SEARCHER_APFS},
        {4, SEARCHER_NONE},
        {6, SEARCHER_NONE},
        {FILE_SYSTEM_UNKNOWN, SEARCHER_NONE},
        {31, SEARCHER_NONE},
        {32, SEARCHER_NONE},
        {0xFFFFFFFFu, SEARCHER_NONE},
    };
    for (const auto& c : cases) {
        // The three FAT widths share the FAT row. Codes with no row give nullptr, which is turned
        // into SEARCHER_NONE so both outcomes compare as one number.
        const FileSystemTraits* row = QuickScanTraits(c.fileSystem);
        EXPECT_EQ(row ? u32(row->type) : u32(SEARCHER_NONE), c.want) << "file system " << c.fileSystem;
    }
    // APFS volumes are known, but have no quick searcher.
    EXPECT_EQ(QuickScanTraits(FILE_SYSTEM_APFS)->quick, nullptr);
}

TEST(FileSystemTraits, ASecondRowOfATypeAndRowsOfNoTypeAreRefused) {
    const FileSystemTraits* before = FindFileSystemTraits(SEARCHER_FAT);
    // The copy keeps FAT's type, so registering it is a second row of that type. Afterwards the
    // lookup must still return the original object, not the renamed copy.
    FileSystemTraits again = *before;
    again.displayName = "another FAT";
    EXPECT_FALSE(RegisterFileSystemTraits(again));
    EXPECT_EQ(FindFileSystemTraits(SEARCHER_FAT), before);
    // A row whose type has no place in the table is refused even with a deep factory set. After
    // all the attempts, the table still holds 7 rows and the deep scan 6.
    for (u32 type : {0u, 30u, u32(SEARCHER_NONE), 100u}) {
        FileSystemTraits stray;
        stray.type = _tagSearcherType(type);
        stray.deep = CreateFATSearcher;
        EXPECT_FALSE(RegisterFileSystemTraits(stray)) << type;
    }
    EXPECT_EQ(AllFileSystemTraits().size(), std::size(kRows));
    EXPECT_EQ(DeepScanTraits().size(), 6u);
}

TEST(FileSystemTraits, VolumesAreNamedByTheirFileSystemsRows) {
    const struct {
        u32 fileSystem;
        const char* name;  // null: no file system the engine reads
    } cases[] = {
        {FILE_SYSTEM_FAT12, "FAT12"},
        {FILE_SYSTEM_FAT16, "FAT16"},
        {FILE_SYSTEM_FAT32, "FAT32"},
        {FILE_SYSTEM_NTFS, "NTFS"},
        {FILE_SYSTEM_EXFAT, "exFAT"},
        {FILE_SYSTEM_HFSPLUS, "HFS+"},
        {FILE_SYSTEM_APFS, "APFS"},
        {4, nullptr},
        {6, nullptr},
        {FILE_SYSTEM_UNKNOWN, nullptr},
        {32, nullptr},
        {0xFFFFFFFFu, nullptr},
    };
    // Each FAT width gets its own name, though all three share one searcher row. Codes no row
    // reads give nullptr, which compares through Text as "(null)".
    for (const auto& c : cases) EXPECT_EQ(Text(VolumeFileSystemName(c.fileSystem)), Text(c.name)) << c.fileSystem;
}

TEST(FileSystemTraits, FailuresAreDescribedByTheFileSystemWhoseModuleFailed) {
    // The NTFS cases differ only in the last two arguments to result::Make. With the same site,
    // kind 0x11 is described and kind 0x12 is not, so both parts of the code matter.
    const u64 ntfsNoBootSector = result::Make(result::kModuleNTFSQuick, 0x0075, 0x10);
    const u64 ntfsNoTable = result::Make(result::kModuleNTFSQuick, 0x007e, 0x11);
    const struct {
        const char* what;
        u64 code;
        bool known;
        const char* wordsStart;  // the words begin so
        bool withCode;
        const char* messageKey;
    } cases[] = {
        {"NTFS without a boot sector", ntfsNoBootSector, true, "no usable NTFS boot sector", false, nullptr},
        {"NTFS without its table", ntfsNoTable, true, "the master file table cannot be read", false,
         "SCAN_NO_MASTER_FILE_TABLE"},
        {"NTFS, another kind", result::Make(result::kModuleNTFSQuick, 0x007e, 0x12), false, "", false, nullptr},
        {"FAT boot sector damaged", fat::Code(fat::kSiteNoBootSector, 0xc), true, "the FAT boot sector", true,
         "SCAN_FAT_VOLUME_DAMAGED"},
        {"FAT table unreadable", fat::Code(fat::kSiteTableUnreadable, 0xc), true, "the FAT file allocation table", true,
         "SCAN_FAT_VOLUME_DAMAGED"},
        {"FAT12", fat::kFat12NotSupported, true, "FAT12 is not supported", true, "SCAN_FAT12_NOT_SUPPORTED"},
        {"FAT search stopped", fat::Code(fat::kSiteStopped, 0xd), true, "the FAT search was stopped", true, nullptr},
        {"HFS+ header damaged", result::Make(result::kModuleHFSPlus, hfsplus::kSiteVolumeHeader, hfsplus::kKindBadData),
         true, "the HFS+ volume header is damaged", true, nullptr},
        {"another module", result::Make(result::kModuleStorage, 0x0001, 0x6), false, "", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FailureText text;
        // The return value says whether the code is known. For unknown codes nothing in text is
        // checked.
        ASSERT_EQ(DescribeFileSystemFailure(c.code, &text), c.known);
        if (!c.known) continue;
        // rfind with start position 0 works as a prefix test: it returns 0 only when words begins
        // with wordsStart.
        EXPECT_EQ(text.words.rfind(c.wordsStart, 0), 0u) << text.words;
        EXPECT_EQ(text.withCode, c.withCode);
        EXPECT_EQ(Text(text.messageKey), Text(c.messageKey));
    }
}

TEST(FileSystemTraits, ASourceHoldingAVolumeNoSearcherReadsSaysSo) {
    // A FAT12 boot sector at the start of the source (its type text and signature), and the same
    // sector saying FAT16.
    const auto image = [](const char* type) {
        // Sixty-four sectors of 512 bytes, zero except the bytes written below into the first
        // sector.
        std::vector<u8> bytes(64 * 512, 0);
        // The first 24 bytes are copied as given. The two images differ only in the eight type
        // bytes placed at offset 54.
        const u8 head[] = {0xEB, 0x3C, 0x90, 'M',  'S',  'D',  'O',  'S',  '5',  '.',  '0',  0x00,
                           0x02, 0x04, 0x01, 0x00, 0x02, 0x00, 0x02, 0x40, 0x00, 0xF8, 0x01, 0x00};
        std::copy(std::begin(head), std::end(head), bytes.begin());
        bytes[38] = 0x29;
        std::copy(type, type + 8, bytes.begin() + 54);
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
        return bytes;
    };
    testsupport::MemoryDevice fat12(image("FAT12   "));
    // Only the FAT12 image gives a failure code. The FAT16 image and the all-zero source give 0,
    // which means there is nothing to report.
    EXPECT_EQ(UnreadVolumeFailure(fat12), fat::kFat12NotSupported);
    testsupport::MemoryDevice fat16(image("FAT16   "));
    EXPECT_EQ(UnreadVolumeFailure(fat16), 0u);
    testsupport::MemoryDevice empty(std::vector<u8>(64 * 512, 0));
    EXPECT_EQ(UnreadVolumeFailure(empty), 0u);
}

TEST(FileSystemTraits, CompressedReadersOfLoadedTreesComeFromTheirRows) {
    // A reader that reads through its tree's volume is made only with one.
    const FileSystemTraits* hfsPlus = FindFileSystemTraits(SEARCHER_HFSPLUS);
    // With no volume given, the HFS+ row makes no reader and returns nullptr.
    EXPECT_EQ(hfsPlus->compressedReader(nullptr, nullptr), nullptr);
    // One whose node holds all it needs is made without, and readied on the device before it reads.
    const FileSystemTraits* ntfs = FindFileSystemTraits(SEARCHER_NTFS);
    // NTFS makes its reader with both arguments nullptr. The test gives that reader back through
    // Release.
    IFileReader* reader = ntfs->compressedReader(nullptr, nullptr);
    ASSERT_NE(reader, nullptr);
    reader->Release();
    EXPECT_NE(ntfs->readyCompressedReader, nullptr);
    // Of all the rows, only NTFS sets readyCompressedReader. Every other row must leave it
    // nullptr.
    for (const FileSystemTraits* row : AllFileSystemTraits())
        if (row->type != SEARCHER_NTFS) EXPECT_EQ(row->readyCompressedReader, nullptr) << row->displayName;
}

}  // namespace
