/*
 * Places recovered copies under a destination folder. RecoveryFolderTable remembers which numbered
 * folder each searcher type got in the current recovery. RecoveryPlaceOfNode opens the
 * destination, makes or reopens that folder, and pairs its descriptor with the node's sanitised
 * path components. CreateRecoveryFilePathByNode then opens the folders one by one relative to
 * descriptors and creates the file itself. It returns the text path for the caller to write to. Fd
 * keeps each intermediate descriptor closed on every early return.
 */
#include "bridge/Utilities/RecoveryFilePath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "bridge/Utilities/KXCPPPublic.h"
#include "bridge/Utilities/KXUIPublic.h"
#include "bridge/Utilities/SafePath.h"
#include "engine/DataRecovery/CopyOut.h"
#include "engine/Utility/FileNode.h"

namespace {

// Past this many parents, SafeComponents treats the chain as damaged.
constexpr int kMaxParentSteps = 1024;
// Bounds the searches for a free folder number and a free counter.
constexpr int kMaxNumber = 1000000;

// "%04d" pads to four digits: 7 gives "0007", while 12345 stays "12345". Sixteen bytes hold any
// int.
std::string Numbered(const char* format, int n) {
    char text[16];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// A descriptor closed when it goes out of scope unless taken.
class Fd {
public:
    // -1 stands for no descriptor, and the destructor then closes nothing.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes the held descriptor before taking the new one. This lets one Fd step down a folder
    // chain without leaking.
    Fd& operator=(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
        return *this;
    }
    int get() const { return m_fd; }
    // Hands the descriptor to the caller; afterwards the destructor closes nothing.
    int take() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The sanitised names from the root's volume down to the node; nothing for a damaged chain.
std::optional<std::vector<std::string>> SafeComponents(IFileNode* node) {
    // Names are collected leaf first and reversed at the end. For a.txt in Docs on volume "Mac",
    // the result is {"Mac", "Docs", "a.txt"}, each passed through SafePathComponent.
    std::vector<std::string> reversed;
    IFileNode* current = node;
    for (int step = 0;; ++step) {
        // More than kMaxParentSteps parents means a cycle or a broken chain, so the result is
        // empty.
        if (step > kMaxParentSteps) return std::nullopt;
        IFileNode* parent = current->GetParent();
        if (!parent) {
            const char* volume = current->GetVolumeName();
            // An unnamed volume adds no folder level, as the joined path "//" never did.
            if (volume && *volume) reversed.push_back(bridge_path::SafePathComponent(volume));
            break;
        }
        const char* name = current->GetFileName();
        reversed.push_back(bridge_path::SafePathComponent(name ? name : ""));
        current = parent;
    }
    return std::vector<std::string>(reversed.rbegin(), reversed.rend());
}

// The recovery's folder for the type, open: made now (under the first free number) when the
// recovery has none yet. A link planted in its place is never followed.
int OpenRecoveryFolder(int destination, u32 type, RecoveryFolderTable& folders) {
    const std::string prefix = KXUIPublic::GetFileSystemStrByType(type, folders.Now());
    bool made = false;
    // A type that already has a number this recovery reopens that folder instead of making
    // another.
    if (const int n = folders.Get(type); n > 0)
        return copyout::OpenChildFolder(destination, prefix + Numbered("%04d", n), made);
    // Tries 0001, 0002 and so on. mkdirat fails with EEXIST on names already present, so folders
    // of earlier recoveries are never reused. Any other error gives -1.
    for (int n = 1; n < kMaxNumber; ++n) {
        const std::string name = prefix + Numbered("%04d", n);
        if (::mkdirat(destination, name.c_str(), 0777) == 0) {
            // Recorded so that later nodes of the same type land in this folder.
            folders.Set(type, n);
            // O_NOFOLLOW and O_DIRECTORY make the open fail if the new name was replaced by a link
            // or a non-folder.
            return ::openat(destination, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

// Takes ownership of folderFd, which the destructor closes.
RecoveryPlace::RecoveryPlace(int folderFd, std::string folderPath, std::vector<std::string> parts)
    : m_folderFd(folderFd), m_folderPath(std::move(folderPath)), m_parts(std::move(parts)) {}

RecoveryPlace::~RecoveryPlace() {
    if (m_folderFd >= 0) ::close(m_folderFd);
}

// The moved-from object gets -1, so only one object ever closes the descriptor.
RecoveryPlace::RecoveryPlace(RecoveryPlace&& other) noexcept
    : m_folderFd(std::exchange(other.m_folderFd, -1)),
      m_folderPath(std::move(other.m_folderPath)),
      m_parts(std::move(other.m_parts)) {}

RecoveryFolderTable::RecoveryFolderTable(Clock clock) : m_clock(std::move(clock)) {}

// After clearing, every type gets a fresh numbered folder on its next node.
void RecoveryFolderTable::Clear() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_numbers.clear();
}

// Numbers start at 1, so 0 can safely mean "none yet".
int RecoveryFolderTable::Get(u32 searcherType) const {
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto it = m_numbers.find(searcherType);
    return it == m_numbers.end() ? 0 : it->second;
}

void RecoveryFolderTable::Set(u32 searcherType, int number) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_numbers[searcherType] = number;
}

std::time_t RecoveryFolderTable::Now() const {
    // Without an injected clock, uses the system time.
    return m_clock ? m_clock() : std::time(nullptr);
}

std::optional<RecoveryPlace> RecoveryPlaceOfNode(IFileNode* node, const std::string& destination,
                                                 RecoveryFolderTable& folders) {
    // Nodes not shown (IsNodeShow false) get no place.
    if (!node || destination.empty() || !node->IsNodeShow()) return std::nullopt;
    const u32 type = KXCPPPublic::instance().GetNodeSearcheType(node);
    if (type == SEARCHER_NONE) return std::nullopt;
    auto components = SafeComponents(node);
    // An empty list arises from a parentless node whose volume is unnamed.
    if (!components || components->empty()) return std::nullopt;

    // The destination is the user's own choice: links on its path are followed there, and only there.
    Fd root(copyout::OpenDestinationRoot(destination));
    // root closes the destination descriptor on return. Only the numbered folder's descriptor
    // lives on in RecoveryPlace.
    if (root.get() < 0) return std::nullopt;
    const int folder = OpenRecoveryFolder(root.get(), type, folders);
    if (folder < 0) return std::nullopt;
    // Text path for display. A slash is added only when missing, so "/out" and "/out/" both give
    // "/out/<prefix>0003".
    std::string path = (destination.back() == '/' ? destination : destination + "/") +
                       KXUIPublic::GetFileSystemStrByType(type, folders.Now()) + Numbered("%04d", folders.Get(type));
    return RecoveryPlace(folder, std::move(path), std::move(*components));
}

std::optional<std::string> CreateRecoveryFilePathByNode(IFileNode* node, const std::string& destination,
                                                        RecoveryFolderTable& folders) {
    std::optional<RecoveryPlace> place = RecoveryPlaceOfNode(node, destination, folders);
    if (!place) return std::nullopt;
    const std::vector<std::string>& parts = place->parts();
    // For a file, the last part is its own name, so there is one folder fewer. RecoveryPlaceOfNode
    // guarantees the parts are non-empty.
    const size_t folderCount = node->IsDirectory() ? parts.size() : parts.size() - 1;
    // A duplicate, so the loop's reassignments close their own descriptors and never the one
    // RecoveryPlace owns.
    Fd folder(::fcntl(place->folderFd(), F_DUPFD_CLOEXEC, 0));
    std::string path = place->folderPath();
    // A failed OpenChildFolder stores -1 and ends the loop; the partly built path is then
    // discarded.
    for (size_t i = 0; i < folderCount && folder.get() >= 0; ++i) {
        bool made = false;
        folder = copyout::OpenChildFolder(folder.get(), parts[i], made);
        path += "/" + parts[i];
    }
    // For a folder, the folders are made but no path is returned.
    if (folder.get() < 0 || node->IsDirectory()) return std::nullopt;  // nothing to write for a folder

    std::string chosen;
    // chosen receives the name actually used, which may carry a counter when the plain name is
    // taken.
    const int file = copyout::CreateNewFile(folder.get(), parts.back(), chosen);
    if (file < 0) return std::nullopt;
    ::close(file);
    // The destination text path, then the folders, then the chosen file name.
    return path + "/" + chosen;
}
