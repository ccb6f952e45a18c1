// What the generic code (tree builder, file node, recovery controllers, operations layer, driver) asks
// of a file system: one row per searcher type, each contributed by its file system's own folder, which
// registers it in one table before main. Code outside those folders asks a row instead of testing
// the searcher type.
#pragma once

#include <cstddef>
#include <span>

#include "engine/Common/SearcherTypes.h"
#include "engine/Common/Types.h"

class IQuickFileSystemSearchController;
class ICompleteFileSystemSearchController;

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

// How a file restored from a saved result reads its compressed content.
enum class CompressedContent : u8 {
    kNone,           // the file system has no compressed files
    kSelfContained,  // the node's own runs hold all the reader needs
    kThroughVolume,  // the reader needs the volume, opened once per tree from the tree's root
};

struct FileSystemTraits {
    _tagSearcherType type = SEARCHER_NONE;
    // The file system's name in the result tree's root: "<device>(<name>)".
    const char* displayName = "";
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
    bool deepReportsProgress = false;    // the deep searcher reports its own progress
    bool deepSharesSectorMap = false;    // it reads and fills the scan's map of sectors owned by files
    bool deepActiveOnOwnVolume = false;  // told when the device is a volume of its own (a known volume)
    bool deepEndsAfterStop = true;       // its end step runs after a user's stop too

    // Recovery and the result's use.
    // The searcher type whose data-recovery object copies this type's files (its own, mostly).
    _tagSearcherType recoveredAs = SEARCHER_NONE;
    // Its deep searcher keeps partition records (a listing of partitions shows them).
    bool keepsPartitions = false;
    // A live file lies at its path on the mounted volume (a preview may read it there).
    bool livePathOnVolume = false;
    CompressedContent compressed = CompressedContent::kNone;
    // A deleted file with a run list that holds no run is one whose clusters other files hold now: its
    // bytes are gone (not a failure to read them).
    bool emptyRunsMeanClustersInUse = false;
    // A compressed file's reader, made by its node, is then opened on the device with the node's
    // partition record before it reads (other file systems' readers come ready from their node).
    bool compressedReaderOpensOnDevice = false;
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
