// Where a recovered file is written: <destination><prefix><nnnn>/<volume>/<folders>/<name>, with
// one numbered folder per searcher type and recovery, and a four-digit counter for names that
// exist already. Every component comes from SafePathComponent, so names found on disk never lead
// outside the destination, and nothing that exists is ever overwritten.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Common/Types.h"

class IFileNode;

// The numbered folder made for each searcher type in the current recovery (cleared at its start),
// and the clock that dates the folder names.
class RecoveryFolderTable {
public:
    using Clock = std::function<std::time_t()>;
    explicit RecoveryFolderTable(Clock clock = nullptr);

    void Clear();
    // The folder number of the type; 0 when none was made.
    int Get(u32 searcherType) const;
    void Set(u32 searcherType, int number);
    std::time_t Now() const;

private:
    mutable std::mutex m_mutex;
    std::map<u32, int> m_numbers;
    Clock m_clock;
};

// Where node's copy goes: the recovery's numbered folder for its searcher type, open (it stays open
// with this object), and the names of the node's path below it (its volume, its folders, its own
// name), each one safe path component.
class RecoveryPlace {
public:
    RecoveryPlace(int folderFd, std::string folderPath, std::vector<std::string> parts);
    ~RecoveryPlace();
    RecoveryPlace(RecoveryPlace&& other) noexcept;
    RecoveryPlace& operator=(RecoveryPlace&&) = delete;
    RecoveryPlace(const RecoveryPlace&) = delete;
    RecoveryPlace& operator=(const RecoveryPlace&) = delete;

    int folderFd() const { return m_folderFd; }
    const std::string& folderPath() const { return m_folderPath; }  // for the windows and log lines
    const std::vector<std::string>& parts() const { return m_parts; }

private:
    int m_folderFd;
    std::string m_folderPath;
    std::vector<std::string> m_parts;
};

// The place of node under destination, its numbered folder made when the recovery has none yet for
// its searcher type (the destination's own folders are made too: the user's path, links on it
// followed). Nothing for null input, a hidden node, a node without searcher type, a damaged chain of
// parents, or when a folder cannot be made.
std::optional<RecoveryPlace> RecoveryPlaceOfNode(IFileNode* node, const std::string& destination,
                                                 RecoveryFolderTable& folders);

// The path at which node is to be written under destination, or nothing when there is nothing to
// write (null input, hidden node, no searcher type, a folder — which is created —, a path that
// cannot be made). For a file, the file is created empty with O_EXCL before the path is returned,
// so that no other writer can take the same name; the caller writes into it. Folders are made one by
// one below the numbered folder without following a link planted there.
std::optional<std::string> CreateRecoveryFilePathByNode(IFileNode* node, const std::string& destination,
                                                        RecoveryFolderTable& folders);
