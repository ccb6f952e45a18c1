// What the generic code (tree builder, file node, recovery controllers, operations layer, driver) asks
// of a file system: one row per searcher type, each contributed by its file system's own folder, which
// registers it in one table before main. Code outside those folders asks a row instead of testing
// the searcher type.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "engine/Common/SearcherTypes.h"
#include "engine/Common/Types.h"

class CFileNode;
class CSearchedPartitionInfo;
class FileSectorMap;
class ICompleteFileSystemSearchController;
class IFileNode;
class IFileReader;
class IProgress;
class IQuickFileSystemSearchController;
class IStorageDevice;
class LoadedVolume;

using QuickSearcherFactory = IQuickFileSystemSearchController* (*)();
using DeepSearcherFactory = ICompleteFileSystemSearchController* (*)();

// What the tree builder does with a recycle bin's folders and content.
enum class RecycleBinKind : u8 {
    kNone,            // nothing is held as recycle-bin content: every node goes into the tree as found
    kNamesAsFound,    // recycle-bin folders and files are held to the end, their names kept
    kNamesFromIndex,  // the same, and a "$R" file takes back its name from its "$I" index file
};

// When two nodes of one ID and parent ID but different partitions are one (the duplicate test).
enum class DuplicateRule : u8 {
    kNeverAcrossPartitions,    // IDs repeat from volume to volume: two partitions never share a node
    kFoldersAcrossPartitions,  // a folder may be the same folder; a file never
    kFilesByTimeAndSize,       // a file too, when its creation time and size are the same
};

// What the deep scan offers each searcher it creates.
struct DeepScanSetUp {
    IProgress* progress = nullptr;       // the scan's progress, for a searcher that reports its own
    FileSectorMap* sectorMap = nullptr;  // the scan's map of sectors owned by files
    bool deviceIsOwnVolume = false;      // the device is a known volume of the searcher's file system
};

// What a scan's failure code says, in the file system's words.
struct FailureText {
    std::string words;     // for a report ("the FAT boot sector is damaged")
    bool withCode = true;  // the report gives the code after the words
    // The key of the message the windows show for it; null: they show the scan's general failure.
    const char* messageKey = nullptr;
};

struct FileSystemTraits {
    _tagSearcherType type = SEARCHER_NONE;
    // The file system's name in the result tree's root: "<device>(<name>)".
    const char* displayName = "";
    // The name of a volume of fileSystem (an enumFILE_SYSTEM_TYPE whose bit is in volumeFileSystems) in
    // the lists of devices ("FAT32", "exFAT").
    const char* (*volumeName)(u32 fileSystem) = nullptr;
    // The recovery folder: "<prefix>Recovered Data <local date>_<index>" when dated, else "<prefix><index>".
    const char* recoveryFolderPrefix = "";
    bool recoveryFolderDated = false;

    // The result tree.
    RecycleBinKind recycleBin = RecycleBinKind::kNone;
    // The folder whose files are the hard-link and private data of the volume (null: none). The tree
    // is built only once it is found, since it decides which folders are dropped.
    const char* privateDataFolder = nullptr;
    DuplicateRule duplicates = DuplicateRule::kFoldersAcrossPartitions;
    // The searcher never hands two files of one ID and one parent ID, so the duplicate test could never
    // find a file equal to another: the tree keeps no table of its files by ID (a carving scan finds
    // millions of files, each numbered anew below its type's folder).
    bool filesAreDistinct = false;
    // A folder takes the on-disk properties of a folder of its ID and parent ID under another name,
    // created no earlier (a directory entry of the folder's cluster written anew).
    bool folderTakesNewerCopy = false;
    // The tree is shown whole: live files and empty folders too, whatever the filter (an APFS
    // volume's tree is the state of its last checkpoint).
    bool showsWholeTree = false;
    // Each volume a deep scan finds has a root of its own ("<device>(<name>)", then "<device>(<name> 2)",
    // ...): same-named files of two volumes never share a path.
    bool rootPerVolume = false;

    // Scanning.
    // Bits (1 << enumFILE_SYSTEM_TYPE) of the volumes this file system's quick searcher reads.
    u32 volumeFileSystems = 0;
    QuickSearcherFactory quick = nullptr;
    DeepSearcherFactory deep = nullptr;
    // The deep scan creates its searchers and hands them each block in this order (lowest first).
    int deepOrder = 0;
    // Hands a deep searcher just made what of the scan's set-up it uses (null: nothing).
    void (*prepareDeep)(ICompleteFileSystemSearchController* searcher, const DeepScanSetUp& setUp) = nullptr;
    // The deep searcher's end step (EndSearch) runs after a user's stop too.
    bool deepRunsEndStepAfterStop = true;

    // Recovery and the result's use.
    // The searcher type whose data-recovery object copies this type's files (its own, mostly).
    _tagSearcherType recoveredAs = SEARCHER_NONE;
    // Its deep searcher keeps partition records (a listing of partitions shows them).
    bool keepsPartitions = false;
    // A live file lies at its path on the mounted volume (a preview may read it there).
    bool livePathOnVolume = false;
    // Compressed files of a loaded result. openLoadedVolume opens, once per loaded tree, what their
    // readers read through (null: they need nothing but their node); compressedReader makes a node's
    // reader (volume: what openLoadedVolume gave for the node's tree, or null). No compressedReader: the
    // file system has no compressed files.
    std::unique_ptr<LoadedVolume> (*openLoadedVolume)(IStorageDevice* device) = nullptr;
    IFileReader* (*compressedReader)(IFileNode* node, LoadedVolume* volume) = nullptr;
    // Whether a node's clusters are held by other files now, so that its bytes are gone (not a failure
    // to read them); null: the file system never tells.
    bool (*clustersHeldByOthers)(IFileNode* node) = nullptr;
    // Whether where a node's bytes lie is a guess (its copy may hold other bytes, and is reported so);
    // null: the file system never guesses.
    bool (*placementGuessed)(IFileNode* node) = nullptr;
    // Whether the node's own record was found damaged (what it tells comes from its sound parts only, so
    // parts of the file may be missing): its copy is reported so. Null: the file system never tells.
    bool (*recordDamaged)(IFileNode* node) = nullptr;
    // Readies the reader a scanned node made for its compressed content, on the device with the node's
    // partition record; false when it cannot read. Null: the readers come ready from their node.
    bool (*readyCompressedReader)(IFileReader* reader, IStorageDevice* device, CFileNode* node,
                                  CSearchedPartitionInfo* record) = nullptr;

    // What a failure code of this file system's modules says; nothing for a code it does not know.
    bool (*describeFailure)(u64 code, FailureText* text) = nullptr;
    // The failure a scan of device ends with when it holds a volume of this file system that no
    // searcher reads; 0 when it holds none (null: every volume of it is read).
    u64 (*unreadVolumeFailure)(IStorageDevice& device) = nullptr;
};

// Searcher types as indexes of per-type tables: 0 .. kFileSystemSlots - 1 for the file systems' types,
// kFileSystemSlots for any other value (SEARCHER_NONE included).
inline constexpr size_t kFileSystemSlots = SEARCHER_NONE - SEARCHER_HFSPLUS;
constexpr size_t FileSystemSlot(u32 type) {
    return type >= SEARCHER_HFSPLUS && type - SEARCHER_HFSPLUS < kFileSystemSlots ? size_t(type - SEARCHER_HFSPLUS)
                                                                                  : kFileSystemSlots;
}

// Adds a row before main (a file system's registration file); a second row of one type is refused.
bool RegisterFileSystemTraits(const FileSystemTraits& row);

// The row of a searcher type, or null (SEARCHER_NONE and unknown values).
const FileSystemTraits* FindFileSystemTraits(u32 type);

// The duplicate rule of a searcher type; a node of no file system (SEARCHER_NONE) is one of another
// partition only as a folder.
DuplicateRule DuplicateRuleOf(u32 type);

// Every row, by searcher type.
std::span<const FileSystemTraits* const> AllFileSystemTraits();

// The rows with a deep searcher, in the deep scan's order.
std::span<const FileSystemTraits* const> DeepScanTraits();

// The row whose quick searcher reads volumes of fileSystem (an enumFILE_SYSTEM_TYPE), or null.
const FileSystemTraits* QuickScanTraits(u32 fileSystem);

// The name of a volume of fileSystem (an enumFILE_SYSTEM_TYPE) from its file system's row; null when
// no row reads such volumes.
const char* VolumeFileSystemName(u32 fileSystem);

// What the file system whose module gave code says of it, asked row by row; false when none knows it.
bool DescribeFileSystemFailure(u64 code, FailureText* text);

// The failure of the first row that finds a volume on device that no searcher reads; 0 when none does.
u64 UnreadVolumeFailure(IStorageDevice& device);
