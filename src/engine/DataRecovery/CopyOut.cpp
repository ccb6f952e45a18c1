#include "engine/DataRecovery/CopyOut.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "engine/Common/ResultCode.h"
#include "engine/DataRecovery/DataRecovery.h"
#include "engine/DataRecovery/DataRecoveryCodes.h"
#include "engine/DataRecovery/IDataRecovery.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/Utility/FileNode.h"
#include "engine/Utility/IDataRunList.h"
#include "engine/Utility/IFileNode.h"

namespace copyout {

namespace {

// The umask takes off what the user does not give to new files.
constexpr mode_t kFolderMode = 0777;
constexpr mode_t kFileMode = 0666;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Bounds the search for a free counter.
constexpr int kMaxCounter = 1000000;
constexpr i64 kTicksPerSecond = 10000000;
constexpr i64 kSecondsFrom1601To1970 = 11644473600LL;

Outcome Failed(Failure failure, int error) {
    Outcome outcome;
    outcome.failure = failure;
    outcome.error = error;
    return outcome;
}

// Removes, from the deepest up, the folders of a failed copy that it made itself: fd is open at the
// deepest (taken), names[0..depth) lead to it from the root, and names[first..depth) were made. Each
// step goes up through "..", so any depth is reached; a folder that is no longer the one made, or
// is not empty, ends the walk.
void RemoveMadeFolders(int fd, std::span<const std::string> names, size_t depth, size_t first) {
    for (size_t level = depth; fd >= 0 && level > first; --level) {
        struct stat made {}, there {};
        const bool known = ::fstat(fd, &made) == 0;
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
        const char* name = names[level - 1].c_str();
        if (fd < 0 || !known || ::fstatat(fd, name, &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != made.st_dev ||
            there.st_ino != made.st_ino || ::unlinkat(fd, name, AT_REMOVEDIR) != 0)
            break;
    }
    if (fd >= 0) ::close(fd);
}

// The data-recovery object has no reader for an empty file: the file gets its found time here, as
// the others get theirs there.
void StampFoundTime(int fd, IFileNode* node) {
    const i64 created = node->GetCreationTime();
    if (created > 0)
        CDataRecovery::ChangeFileCreateTs(fd, std::time_t(created / kTicksPerSecond - kSecondsFrom1601To1970));
}

// Makes a new file in folder under the first name of nameFor(0), nameFor(1), ... that does not exist:
// the open file, its name in chosen; -1 with errno set when none could be made.
template <typename NameFor>
int CreateUnderFirstFreeName(int folder, NameFor nameFor, std::string& chosen) {
    for (int n = 0; n < kMaxCounter; ++n) {
        const std::string candidate = nameFor(n);
        const int file =
            ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (file >= 0) {
            chosen = candidate;
            return file;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Makes a new file under a temporary name in folder (the copy is written there and takes its own
// name only when whole): the open file, its name in name; -1 with errno set when none could be made.
int CreateTemporaryFile(int folder, std::string& name) {
    static std::atomic<u64> next{0};
    const std::string prefix = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-";
    return CreateUnderFirstFreeName(
        folder, [&prefix](int) { return prefix + std::to_string(next.fetch_add(1)); }, name);
}

// Gives the whole copy at temporary its name in folder: name, or the first free "stem_NNNN.ext" when
// it exists. Nothing that exists is ever replaced: a rename that refuses an existing name, else a
// link and an unlink, else (a file system with neither) an empty file made new under the name and
// replaced by the copy. The name taken in chosen; false with errno set when none could be.
bool PublishFile(int folder, const std::string& temporary, const std::string& name, std::string& chosen) {
    enum class Way { kRename, kLink, kPlaceholder } way = Way::kRename;
    const auto unsupported = [](int error) {
        return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM ||
               error == EMLINK;
    };
    for (int n = 0; n < kMaxCounter;) {
        const std::string candidate = CopyName(name, n);
        int done = -1;
        switch (way) {
            case Way::kRename:
                done = ::renameat2(folder, temporary.c_str(), folder, candidate.c_str(), RENAME_NOREPLACE);
                if (done != 0 && errno != EEXIST && unsupported(errno)) {
                    way = Way::kLink;
                    continue;
                }
                break;
            case Way::kLink:
                done = ::linkat(folder, temporary.c_str(), folder, candidate.c_str(), 0);
                if (done == 0) {
                    ::unlinkat(folder, temporary.c_str(), 0);
                } else if (errno != EEXIST && unsupported(errno)) {
                    way = Way::kPlaceholder;
                    continue;
                }
                break;
            case Way::kPlaceholder: {
                const int placeholder =
                    ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
                if (placeholder >= 0) {
                    ::close(placeholder);
                    done = ::renameat(folder, temporary.c_str(), folder, candidate.c_str());
                    if (done != 0) {
                        const int error = errno;
                        ::unlinkat(folder, candidate.c_str(), 0);
                        errno = error;
                        return false;
                    }
                }
                break;
            }
        }
        if (done == 0) {
            chosen = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
        ++n;
    }
    errno = EEXIST;
    return false;
}

// Whether the file open at fd holds fewer bytes than the node: for an object that does not say
// whether its sink stopped it, such a copy was cut short.
bool ShorterThanNode(int fd, IFileNode* node) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < std::max<i64>(node->GetFileSize(), 0);
}

}  // namespace

std::string Describe(const Outcome& outcome) {
    std::string words;
    switch (outcome.failure) {
        case Failure::kNone: return outcome.status == Status::kStopped ? "stopped" : "";
        case Failure::kBadName: words = "it has no name to be written under"; break;
        case Failure::kNoReader: words = "its data cannot be opened for reading"; break;
        case Failure::kFolder: words = "cannot make its folder"; break;
        case Failure::kFile: words = "cannot create the file"; break;
        case Failure::kWrite: words = "cannot write the copy"; break;
        case Failure::kCopy: {
            char code[48];
            std::snprintf(code, sizeof code, "the copy failed (code 0x%016llx)",
                          static_cast<unsigned long long>(outcome.code));
            words = code;
            break;
        }
        case Failure::kUnreadable: words = "part of its data cannot be read"; break;
        case Failure::kNothingReadable: words = "none of its data can be read"; break;
        case Failure::kClustersInUse: words = "its clusters are in use"; break;
        case Failure::kClose: words = "cannot finish the file"; break;
    }
    if (outcome.error) words += std::string(": ") + std::strerror(outcome.error);
    return words;
}

FileInHand::FileInHand(std::span<const int> signals) {
    sigemptyset(&m_signals);
    for (const int signal : signals) sigaddset(&m_signals, signal);
}

FileInHand::Held::Held(const FileInHand* inHand) {
    if (inHand) m_held = pthread_sigmask(SIG_BLOCK, &inHand->m_signals, &m_before) == 0;
}

FileInHand::Held::~Held() {
    if (m_held) pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
}

void FileInHand::Remove() {
    const int folder = m_folderFd.exchange(-1);
    if (folder >= 0) ::unlinkat(folder, m_name, 0);
}

void FileInHand::Set(int folderFd, const std::string& name) {
    m_folderFd.store(-1);
    const size_t size = std::min(name.size(), sizeof m_name - 1);
    std::memcpy(m_name, name.data(), size);
    m_name[size] = '\0';
    m_folderFd.store(folderFd);
}

void FileInHand::Clear() { m_folderFd.store(-1); }

int OpenDestinationRoot(const std::string& path) {
    std::string root = path;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty()) {
        errno = ENOENT;
        return -1;
    }
    for (size_t slash = root.find('/', 1);; slash = root.find('/', slash + 1)) {
        const std::string part = root.substr(0, slash);
        if (::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return -1;
        if (slash == std::string::npos) break;
    }
    return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenChildFolder(int parent, const std::string& name, bool& made) {
    made = false;
    // Most folders exist already (the files of one folder come one after another): opened first.
    const int existing = ::openat(parent, name.c_str(), kFolderFlags);
    if (existing >= 0 || errno != ENOENT) return existing;
    made = ::mkdirat(parent, name.c_str(), kFolderMode) == 0;
    if (!made && errno != EEXIST) return -1;
    return ::openat(parent, name.c_str(), kFolderFlags);
}

std::string CopyName(const std::string& name, int n) {
    if (n == 0) return name;
    const std::string extension = safename::ExtensionOf(name);
    const std::string stem = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    char counter[16];
    std::snprintf(counter, sizeof counter, "_%04d", n);
    return safename::FitName(stem, counter, extension);
}

int CreateNewFile(int folder, const std::string& name, std::string& chosen) {
    return CreateUnderFirstFreeName(folder, [&name](int n) { return CopyName(name, n); }, chosen);
}

Writer::~Writer() { ForgetLastFolder(); }

void Writer::ForgetLastFolder() {
    if (m_lastFd >= 0) ::close(m_lastFd);
    m_lastFd = -1;
    m_lastNames.clear();
}

Writer::Placement Writer::Enter(int rootFd, std::span<const std::string> parts) {
    const size_t folders = parts.size() - 1;
    Placement place;
    place.firstMade = folders;
    // From the last file's folder when this one lies in it or below it, else from the root. A folder
    // removed meanwhile (its link count is 0) is not taken: the walk starts again from the root.
    struct stat root {}, last {};
    const bool rootKnown = ::fstat(rootFd, &root) == 0;
    if (m_lastFd >= 0 && rootKnown && root.st_dev == m_lastRootDevice && root.st_ino == m_lastRootInode &&
        m_lastNames.size() <= folders && std::equal(m_lastNames.begin(), m_lastNames.end(), parts.begin()) &&
        ::fstat(m_lastFd, &last) == 0 && last.st_nlink > 0) {
        place.fd = std::exchange(m_lastFd, -1);
        place.depth = m_lastNames.size();
    } else {
        place.fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
        if (place.fd < 0) place.error = errno;
    }
    ForgetLastFolder();
    if (rootKnown) {
        m_lastRootDevice = root.st_dev;
        m_lastRootInode = root.st_ino;
    }
    // Folder by folder, never through a link, one descriptor at a time.
    while (place.fd >= 0 && place.depth < folders) {
        bool made = false;
        const int child = OpenChildFolder(place.fd, parts[place.depth], made);
        if (made && place.firstMade == folders) place.firstMade = place.depth;
        if (child < 0) {
            place.error = errno;
            // A folder made but not entered is removed as the others are.
            if (made) ::unlinkat(place.fd, parts[place.depth].c_str(), AT_REMOVEDIR);
            break;
        }
        ::close(place.fd);
        place.fd = child;
        ++place.depth;
    }
    return place;
}

Outcome Writer::Copy(int rootFd, std::span<const std::string> parts, IFileNode* node, IDataRecovery& recovery,
                     IProgress* sink) {
    const auto safe = [](const std::string& part) { return safename::IsSafeComponent(part); };
    if (!node || node->IsDirectory() || parts.empty() || !std::all_of(parts.begin(), parts.end(), safe))
        return Failed(Failure::kBadName, EINVAL);
    // A file whose clusters other files hold now (as its file system tells): nothing of it is left to
    // read, and its copy would be another file's bytes.
    // (A node of a loaded result names no type of its own: its tree's root does.)
    u32 type = node->GetSearcheType();
    for (IFileNode* at = node->GetParent(); type == SEARCHER_NONE && at != nullptr; at = at->GetParent())
        type = at->GetSearcheType();
    const FileSystemTraits* traits = FindFileSystemTraits(type);
    if (traits != nullptr && traits->clustersHeldByOthers && traits->clustersHeldByOthers(node))
        return Failed(Failure::kClustersInUse, 0);
    IFileReader* reader = recovery.SetRecoverNode(node);
    if (reader) reader->Release();
    // Without a reader only an empty file can be written, which is no copy of a file that holds data.
    if (!reader && node->GetFileSize() != 0) return Failed(Failure::kNoReader, 0);

    const Placement place = Enter(rootFd, parts);
    if (place.fd < 0 || place.depth + 1 < parts.size()) {
        RemoveMadeFolders(place.fd, parts, place.depth, place.firstMade);
        return Failed(Failure::kFolder, place.error);
    }
    Outcome outcome = WriteFile(place.fd, parts.back(), node, recovery, sink);
    if (outcome.status == Status::kCopied || outcome.status == Status::kCopiedUnreadable) {
        outcome.guessed = traits != nullptr && traits->placementGuessed && traits->placementGuessed(node);
        outcome.damaged = traits != nullptr && traits->recordDamaged && traits->recordDamaged(node);
        m_lastFd = place.fd;
        m_lastNames.assign(parts.begin(), parts.end() - 1);
    } else {
        RemoveMadeFolders(place.fd, parts, place.depth, place.firstMade);
    }
    return outcome;
}

Outcome Writer::WriteFile(int folderFd, const std::string& name, IFileNode* node, IDataRecovery& recovery,
                          IProgress* sink) {
    Outcome outcome;
    int file = -1;
    // Written under a temporary name and renamed once whole: a copy cut short by a kill, a crash or
    // a power cut never lies under the found file's name.
    std::string temporary;
    {
        const FileInHand::Held held(m_inHand);
        file = CreateTemporaryFile(folderFd, temporary);
        if (file < 0) return Failed(Failure::kFile, errno);
        if (m_inHand) m_inHand->Set(folderFd, temporary);
    }
    // Written through the new file made here: no path is resolved again, so nothing found on disk can
    // redirect the copy.
    u64 code = recovery.RecoverToFile(file, folderFd, temporary.c_str(), sink, 0);
    auto* concrete = dynamic_cast<CDataRecovery*>(&recovery);
    const CDataRecovery::CopyReport report = concrete ? concrete->GetLastCopyReport() : CDataRecovery::CopyReport{};
    if (code == recoverycode::kCreatedEmpty) {
        StampFoundTime(file, node);
        code = result::kSuccess;
    }
    const bool stopped =
        report.stopped || (!concrete && sink && result::IsSuccess(code) && ShorterThanNode(file, node));
    const int closeError = ::close(file) == 0 ? 0 : errno;

    if (result::IsFailure(code)) {
        outcome.failure = report.writeError ? Failure::kWrite : Failure::kCopy;
        outcome.code = code;
        outcome.error = report.writeError;
    } else if (closeError) {
        outcome.failure = Failure::kClose;
        outcome.error = closeError;
    } else if (stopped) {
        // Stopped inside the file: what was written is no copy of it.
        outcome.status = Status::kStopped;
    } else if (node->GetFileSize() > 0 && report.unreadableBytes >= static_cast<u64>(node->GetFileSize())) {
        // Not one byte read: a file of zeros would pass for a copy.
        outcome.failure = Failure::kNothingReadable;
    } else if (report.unreadableChunks == 0 && report.unreadableBytes == 0) {
        outcome.status = Status::kCopied;
    } else if (m_policy == PartlyRead::kKeep) {
        outcome.status = Status::kCopiedUnreadable;
    } else {
        outcome.failure = Failure::kUnreadable;
    }
    if (outcome.status == Status::kCopiedUnreadable || outcome.failure == Failure::kUnreadable ||
        outcome.failure == Failure::kNothingReadable)
        outcome.unreadableBytes = report.unreadableBytes;
    bool whole = outcome.status == Status::kCopied || outcome.status == Status::kCopiedUnreadable;
    // The signals are held while the copy takes its name: a second one then ends the process with the
    // copy whole under its name, or with the temporary file taken away.
    const FileInHand::Held held(m_inHand);
    if (whole) {
        // The rename changes the folder's times, which the copy may have set: they are put back.
        struct stat folder {};
        const bool timesKnown = ::fstat(folderFd, &folder) == 0;
        if (PublishFile(folderFd, temporary, name, outcome.name)) {
            if (timesKnown) {
                const struct timespec times[2] = {folder.st_atim, folder.st_mtim};
                ::futimens(folderFd, times);
            }
        } else {
            const int error = errno;
            outcome = Failed(Failure::kFile, error);
            whole = false;
        }
    }
    if (m_inHand) m_inHand->Clear();
    // A file that is no whole copy would pass for the found one.
    if (!whole) ::unlinkat(folderFd, temporary.c_str(), 0);
    return outcome;
}

}  // namespace copyout
