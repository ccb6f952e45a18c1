// One run of the driver: opens the source, scans it, keeps what the engine published, lists it and
// copies it out.
#pragma once

#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/Common/HugePages.h"
#include "engine/Common/IDrirectoryTree.h"
#include "engine/Common/IProgress.h"
#include "engine/Common/SearcherTypes.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "ListOrder.h"

class CFileNode;
class IDataRecovery;
class IFileNode;
class IRecoveryController;
class IRecoveryFilter;

namespace scan {

struct Options {
    bool quick = false;
    u32 types = 127;
    std::string listPath;
    std::string recoverDir;
    // --partitions: the partition records of the deep scan's file-system searchers ("-": standard output).
    std::string partitionsPath;
    std::string source;
    bool showProgress = false;
    // Where "--list -" writes (the engine writes nothing to standard output).
    int standardOutputFd = 1;
};

// What --recover did: files copied (those with unreadable ranges included, their ranges written as
// zeros), files that could not be copied (nothing left behind), and copies with unreadable ranges.
struct RecoverCounts {
    int copied = 0;
    // Files copied from where their file system guessed their bytes lie (not counted in copied): the
    // copy may hold other bytes, and the run ends non-zero.
    int guessed = 0;
    int failed = 0;
    int unreadable = 0;
    // Copies (counted in copied or guessed) of files whose own record their file system found damaged:
    // parts of them may be missing, and the run ends non-zero.
    int damaged = 0;
    // Deleted files whose clusters other files hold now: not copied, and no failure of the run.
    int inUse = 0;
    // Folders the scan could not read: their files are missing, and the run ends non-zero.
    std::vector<std::string> unreadFolders;
    bool interrupted = false;  // stopped by a signal before every file was tried
    // The source stopped answering (a disk unplugged, a FUSE server gone): the copy-out stopped there,
    // what was copied is kept. Why, in words ("No such device").
    bool sourceGone = false;
    std::string sourceGoneReason;
    // The first file that could not be copied, as its path and why ("a/b.txt: cannot write the copy: ...").
    std::string firstFailure;
};

// The signals that stop a run: Ctrl-C, a service manager or `timeout`, a terminal that closed.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Called on each of them: the first one stops the scan at its next step and a copy-out at the
// next chunk of the file in hand (whose copy is removed); a second one removes the file being written
// and ends the driver at once, as the signal ends a process.
void OnStopSignal(int signal);
// The first stop signal received, 0 when none.
int StopSignal();

class ScanRun : public IProgress, public IDrirectoryTree {
public:
    explicit ScanRun(Options options);
    ~ScanRun() override;

    // False with a one-line reason when the source cannot be read or the scan fails.
    bool Run(std::string& reason);
    // Whether the source held less at the end of the scan than at its start (an image cut, a device
    // made smaller or gone): what was found is kept, what lay past the new end was not read.
    bool SourceChangedSize() const { return m_sourceChangedSize; }
    // The deep scan found no FAT volume where a FAT12 boot sector lies (the source's start or a primary
    // partition's): FAT12 is not read.
    bool UnsupportedFat12() const { return m_unsupportedFat12; }
    // The line that says so.
    std::string SourceChangeReport() const;
    // The source's sectors the scan could not read, and the line that says how many ("" for none).
    std::vector<SectorRange> UnreadableSectors() const;
    std::string UnreadableSectorsReport() const;
    // The folders the scan found but could not read (their files are missing), by their paths in their
    // volumes ("/" for a root), in the order the searchers named them.
    std::vector<std::string> UnreadFolders();
    bool WriteList(std::string& reason);
    bool Recover(RecoverCounts& counts, std::string& reason);
    // Whether the source still answers: its path is there and one of its first, middle and last
    // sectors reads. False with the system's reason when not.
    bool SourceAnswers(std::string& reason) const;
    // The scan's controller (after Run), for the partition records of its searchers.
    IRecoveryController* Controller() const { return m_controller; }

    int UpdateProgress(_PROGRESS_INFO* record) override;
    int Continued() override;
    int shouldBuild() override { return 1; }
    void ShowNodes(IFileNode** nodes, u32 count, int lost) override;
    void ShowFilesystemNode(IFilesystemNode* root) override;

private:
    // After a deep scan: no FAT node, and a FAT12 boot sector where a volume would begin.
    bool HoldsOnlyUnreadFat12();
    // The nodes published so far, each once: a bitmap of addresses (no allocation per node; one node
    // is published many times while the builder works).
    class NodeSet {
    public:
        // True when node was not in the set yet.
        bool Insert(IFileNode* node) {
            // An IFileNode begins with its table pointer, so two nodes lie at least 8 bytes apart: one
            // bit per 8-byte cell of the address space, in pages made when first needed. Nodes made one
            // after another mostly share a page, whose bitmap is kept at hand.
            const uintptr_t cell = reinterpret_cast<uintptr_t>(node) >> 3;
            const uintptr_t page = cell >> kPageBits;
            u64* bits = m_last && page == m_lastPage ? m_last : PageOf(page);
            const size_t at = cell & ((uintptr_t(1) << kPageBits) - 1);
            const u64 bit = u64(1) << (at % 64);
            if (bits[at / 64] & bit) return false;
            bits[at / 64] |= bit;
            return true;
        }

    private:
        u64* PageOf(uintptr_t page);
        // A page's bitmap covers 2^kPageBits cells of 8 bytes (256 KiB of addresses in 4 KiB).
        static constexpr unsigned kPageBits = 15;
        static constexpr size_t kPageWords = (size_t(1) << kPageBits) / 64;
        std::unordered_map<uintptr_t, std::unique_ptr<u64[]>> m_pages;
        uintptr_t m_lastPage = 0;
        u64* m_last = nullptr;
    };
    // The folders of the found paths as a tree of names (one safe component per name, however deep:
    // the same under --list and --recover): each folder is its parent folder and its name, so memory
    // grows with the number of folders, never with their depth.
    struct Folders {
        std::vector<u32> parent;  // kNoFolder at the top; a parent always comes before its folders
        std::vector<u32> depth;
        std::vector<std::string_view> name;
        std::unordered_map<std::string, u32> byParentAndName;
    };
    // A folder's path, joined by a separator, and its names, kept from one folder to the next: moving
    // to another folder changes only the names below the folder both share.
    class PathStack {
    public:
        explicit PathStack(char separator) : m_separator(separator) {}
        // Moves to folder, its names taken from names (the folders' own, or their listed forms).
        void MoveTo(u32 folder, const Folders& folders, std::span<const std::string_view> names);
        // The folder's path and the separator ("" at the top).
        std::string_view Head() const { return m_text; }
        // The names from the top down to the folder.
        size_t Depth() const { return m_ends.size(); }
        std::string_view Name(size_t level) const;

    private:
        char m_separator;
        std::vector<u32> m_ids;
        std::vector<size_t> m_ends;
        std::string m_text;
        std::vector<u32> m_climb;
    };
    // Which folder the last line's parent was, for the next line (the lines of a folder mostly come
    // together).
    struct LastParent {
        IFileNode* node = nullptr;
        u32 folder = 0;
    };
    bool OpenSource(std::string& reason);
    // Gives the opened source the geometry of a volume of that sector size (its record, as device
    // enumeration would attach).
    void SetVolumeGeometry(u32 sectorSize, u64 totalSectors);
    // The node's own path component: its name when that is already safe (referred to, not copied),
    // else the safe form kept in owned.
    static std::string_view ComponentOf(IFileNode* node, std::vector<std::unique_ptr<std::string>>& owned);
    // The folder whose path is the node's path from its found root, made (with those above it) when
    // new; a node met twice on the way up (a damaged tree) is taken as the top.
    u32 FolderOfPath(IFileNode* node);
    u32 ChildFolder(u32 parent, std::string_view name);
    // The node's line: its folder (kNoFolder at the top) and its own name.
    ListLine LineOf(IFileNode* node, LastParent& last);
    IDataRecovery* RecoveryFor(_tagSearcherType type);
    // The bytes of the smallest volume the scan's searchers recorded (the source's when it has none):
    // only a file recorded larger than that may be copied shorter than its recorded size.
    i64 SmallestVolumeBytes();
    // The bytes a copy of node holds: its recorded size, or what its extents hold when that size
    // cannot be true (larger than its extents and its volume; the rest of it is unreadable).
    i64 CopiedSize(IFileNode* node);

    Options m_options;
    // The device scanned: m_owned, or a device of the enumeration (a block device under --deep).
    IStorageDevice* m_device = nullptr;
    std::unique_ptr<IStorageDevice> m_owned;
    bool m_enumerated = false;
    bool m_sourceChangedSize = false;
    // The label of the volume a quick scan reads (empty when it has none or it cannot be read).
    std::string m_volumeLabel;
    bool m_unsupportedFat12 = false;
    IRecoveryFilter* m_filter = nullptr;
    IRecoveryController* m_controller = nullptr;
    std::vector<IFileNode*, hugepages::Allocator<IFileNode*>> m_nodes;
    NodeSet m_seen;
    std::map<_tagSearcherType, IDataRecovery*> m_recoveries;
    Folders m_folders;
    // The folder of a node's own path, for the nodes met as folders above others.
    std::unordered_map<IFileNode*, u32> m_folderOf;
    std::vector<std::unique_ptr<std::string>> m_ownedNames;
};

}  // namespace scan
