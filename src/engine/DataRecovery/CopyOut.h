// Copying found files out into a destination folder: the one writer behind every copy-out (the
// driver's --recover and the application's recovery). Below a root folder that the caller opened,
// a file's folders are made and entered one by one through folder descriptors without following a
// link (so nothing found on disk leads a copy outside the root, and no depth is too deep), the file
// is written under a temporary name of its own (kTemporaryPrefix) through the data-recovery object of
// its searcher and takes its name only once whole (a name that exists gets a "_NNNN" counter before its
// extension; nothing that exists is replaced), and a copy that fails leaves nothing behind: neither
// the file nor a folder made for it. A run killed in the middle of a copy leaves only the temporary
// file, which no found name can take. Folders and files take their modes from the
// umask (0777 and 0666 before it), as any program's new files do.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Common/SafeName.h"
#include "engine/Common/Types.h"

class IDataRecovery;
class IFileNode;
class IProgress;

namespace copyout {

// The start of the name a copy is written under until it is whole (then the pid and a counter).
inline constexpr char kTemporaryPrefix[] = ".brelvox-partial-";

// What becomes of a copy whose data could only partly be read (its unreadable ranges written as
// zeros at their places).
enum class PartlyRead {
    kKeep,    // kept at its full size and reported as copied with unreadable ranges
    kRemove,  // removed and reported as failed: only whole copies stay
};

enum class Status {
    kCopied,
    kCopiedUnreadable,  // kept under PartlyRead::kKeep
    kFailed,            // nothing of it is left
    kStopped,           // the progress sink stopped the copy inside the file: removed
};

// Why a copy failed.
enum class Failure {
    kNone,
    kBadName,     // a folder node, no name, or a name that is not one safe path component
    kNoReader,    // the node's data cannot be opened for reading
    kFolder,      // a folder could not be made or entered (a link planted there included)
    kFile,        // the file could not be created
    kWrite,       // the data could not be written (a full destination, a file-size limit)
    kCopy,        // the data-recovery object failed otherwise (code)
    kUnreadable,  // part of the data could not be read (PartlyRead::kRemove)
    kNothingReadable,  // no byte of the data could be read: no file is left
    kClustersInUse,    // a deleted file whose clusters other files hold now: its bytes are gone
    kClose,       // the file could not be closed cleanly
};

struct Outcome {
    Status status = Status::kFailed;
    Failure failure = Failure::kNone;
    u64 code = 0;      // the data-recovery object's code of a failed copy
    int error = 0;     // the system's error number behind the failure, 0 when none is known
    // The bytes of the file that could not be read: zeros in a copy kept under PartlyRead::kKeep.
    u64 unreadableBytes = 0;
    std::string name;  // the file's name in its folder (with its counter), once it was created
    // Copied, but where the file's bytes lie is its file system's guess: the copy may hold other bytes.
    bool guessed = false;
    // Copied, but from a record its file system found damaged: parts of the file may be missing.
    bool damaged = false;
};

// The failure in words, with the system's reason when known ("cannot write: No space left on device").
std::string Describe(const Outcome& outcome);

// The file a copy is writing, published for the handler of a signal that ends the process: Remove
// (async-signal-safe) takes it away, so that no partial copy outlives the process. The signals are
// held back while a file is made and published and while a failed one is taken away, so that none
// lands between the two.
class FileInHand {
public:
    explicit FileInHand(std::span<const int> signals);
    void Remove();

private:
    friend class Writer;
    // Holds the signals back until the object ends.
    class Held {
    public:
        explicit Held(const FileInHand* inHand);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        bool m_held = false;
        sigset_t m_before{};
    };
    void Set(int folderFd, const std::string& name);
    void Clear();

    sigset_t m_signals{};
    std::atomic<int> m_folderFd{-1};
    char m_name[safename::kMaxComponentBytes + 1] = {};
};

// Opens the destination root for writing files below it, making it and the folders above it when
// missing (the user's own path: links on it are followed). -1 with errno set when it cannot.
int OpenDestinationRoot(const std::string& path);

// Opens the folder name inside the folder at parent, making it when missing (made is then set); a
// link planted there is never followed. -1 with errno set when it cannot be had.
int OpenChildFolder(int parent, const std::string& name, bool& made);

// Creates name inside the folder at folder, or the first free "stem_NNNN.ext" when it exists; never
// opens anything that exists (O_EXCL), links included. The new file open for writing, its name in
// chosen; -1 with errno set when no name could be created.
int CreateNewFile(int folder, const std::string& name, std::string& chosen);
// The name CreateNewFile tries at its nth attempt: name itself, then "stem_0001.ext", ...
std::string CopyName(const std::string& name, int n);

class Writer {
public:
    explicit Writer(PartlyRead policy) : m_policy(policy) {}
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    PartlyRead Policy() const { return m_policy; }
    // Publishes each file while it is written (null: none).
    void TrackFileInHand(FileInHand* inHand) { m_inHand = inHand; }

    // Copies node through recovery to its path below the folder open at rootFd: parts holds the
    // names of its folders from the root down, then its own name, each one safe path component.
    // The folder of the last file copied stays open: files mostly come folder by folder, so the next
    // one is reached without walking from the root again. sink (may be null) gets the copy's progress
    // and may stop it.
    Outcome Copy(int rootFd, std::span<const std::string> parts, IFileNode* node, IDataRecovery& recovery,
                 IProgress* sink);

private:
    // The folder of parts (all but the last) entered: its descriptor, how deep it lies, the first
    // level this walk made (parts.size() - 1 when none).
    struct Placement {
        int fd = -1;
        size_t depth = 0;
        size_t firstMade = 0;
        int error = 0;
    };
    Placement Enter(int rootFd, std::span<const std::string> parts);
    Outcome WriteFile(int folderFd, const std::string& name, IFileNode* node, IDataRecovery& recovery,
                      IProgress* sink);
    void ForgetLastFolder();

    PartlyRead m_policy;
    FileInHand* m_inHand = nullptr;
    // The last file's folder, open, with the root it lies under and the names leading to it.
    int m_lastFd = -1;
    dev_t m_lastRootDevice = 0;
    ino_t m_lastRootInode = 0;
    std::vector<std::string> m_lastNames;
};

}  // namespace copyout
