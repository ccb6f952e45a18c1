/*
 * Provides a process-wide helper for file nodes and the desktop. It climbs a node's parent chain
 * to its filesystem root to learn the searcher type, converts FILETIME to local year and month,
 * and maps filter bits to and from localized category titles. It also takes lower-case extensions
 * from file names and sorts node lists with cmpFileNode, newest first for time keys 2 to 4 and by
 * descending name otherwise. IsAppRunning scans a proc-style directory given by the caller,
 * matching process names case-insensitively and filtering by owner, liveness and login session.
 */
#include "bridge/Utilities/KXCPPPublic.h"

#include <dirent.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "bridge/Utilities/FileTime.h"
#include "bridge/Utilities/KXUIPublic.h"
#include "bridge/Utilities/TextUtilities.h"
#include "engine/Common/IRecoveryFilter.h"
#include "engine/Utility/FileNode.h"
#include "engine/Utility/IFilesystemNode.h"
#include "platform/foundation/Localization.h"

namespace {

// The loop below allows steps 0 through 1024, so a chain needing more than 1025 parent lookups
// yields null rather than looping forever.
constexpr int kMaxParentSteps = 1024;

struct CategoryTitle {
    u32 bit;
    const char* key;
};
// StringToFilterType searches this table in order, so if two bits ever localize to the same title,
// the earlier entry wins.
constexpr CategoryTitle kCategoryTitles[] = {
    {FILTER_DOCUMENT, "DYD_TWO_DOCUMENT_TITLE"}, {FILTER_PICTURE, "DYD_TWO_PICTURE_TITLE"},
    {FILTER_MOVIE, "DYD_TWO_MOVIE_TITLE"},       {FILTER_MUSIC, "DYD_TWO_MUSIC_TITLE"},
    {FILTER_ARCHIVE, "DYD_TWO_ARCHIVES_TITLE"},  {FILTER_EMAIL, "DYD_TWO_EMAIL_TITLE"},
    {FILTER_OTHER, "DYD_TWO_OTHER_TITLE"},
};

// Key 2 selects creation time and key 3 modification time; every other key, including 4, falls
// back to last access time.
_FILETIME TimeOf(IFileNode* node, u32 key) {
    switch (key) {
        case 2:
            return node->GetCreationTime();
        case 3:
            return node->GetModificationTime();
        default:
            return node->GetLastAccessTime();
    }
}

}  // namespace

KXCPPPublic& KXCPPPublic::instance() {
    static KXCPPPublic utilities;
    return utilities;
}

IFilesystemNode* KXCPPPublic::GetFileSystemNode(IFileNode* node) {
    if (!node) return nullptr;
    IFileNode* current = node;
    for (int step = 0; step <= kMaxParentSteps; ++step) {
        IFileNode* parent = current->GetParent();
        // The root is the first node without a parent. dynamic_cast gives null if that root is not
        // an IFilesystemNode.
        if (!parent) return dynamic_cast<IFilesystemNode*>(current);
        current = parent;
    }
    return nullptr;  // a chain this long is damaged (or cyclic)
}

u32 KXCPPPublic::GetNodeSearcheType(IFileNode* node) {
    IFilesystemNode* root = GetFileSystemNode(node);
    // A node with no reachable filesystem root reports SEARCHER_NONE.
    return root ? static_cast<u32>(root->GetSearcheType()) : static_cast<u32>(SEARCHER_NONE);
}

void KXCPPPublic::GetYearMonthByTimeT(int* year, int* month, i64 seconds) {
    const auto tm = bridge_time::LocalTime(seconds);
    // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes month 1. A failed conversion
    // writes 0 to both outputs.
    if (year) *year = tm ? tm->tm_year + 1900 : 0;
    if (month) *month = tm ? tm->tm_mon + 1 : 0;
}

void KXCPPPublic::GetYearMonthByFileTime(int* year, int* month, _FILETIME time) {
    GetYearMonthByTimeT(year, month, bridge_time::ConvertWindowsTimeToUnixTime(time));
}

std::string KXCPPPublic::FilterTypeToString(u32 bit) {
    for (const auto& title : kCategoryTitles) {
        if (title.bit == bit) return brelvox::foundation::Localized(title.key);
    }
    return {};
}

bool KXCPPPublic::IsTypeString(const char* text, u32 bit) {
    // The comparison is against the localized title, so whether a string matches depends on the
    // current language.
    return text && FilterTypeToString(bit) == text;
}

u32 KXCPPPublic::StringToFilterType(const char* text) {
    if (!text) return FILTER_OTHER;
    for (const auto& title : kCategoryTitles) {
        if (IsTypeString(text, title.bit)) return title.bit;
    }
    return FILTER_OTHER;
}

std::string KXCPPPublic::GetNodeExt(IFileNode* node) {
    const char* name = node ? node->GetFileName() : nullptr;
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    // Only the text after the last dot is kept: "a.tar.GZ" gives "gz", "name." gives an empty
    // string, and a name without a dot gives an empty string.
    return dot ? bridge_text::ToLower(dot + 1) : std::string();
}

bool KXCPPPublic::IsStringInFileNode(const char* needle, IFileNode* node) {
    return KXUIPublic::IsStringInFileNode(needle, node);
}

void KXCPPPublic::SortFileNodeVector(std::vector<IFileNode*>& nodes, u32 key) {
    // Nulls are removed before sorting, so the comparator's null handling is only a fallback.
    std::erase(nodes, nullptr);
    std::sort(nodes.begin(), nodes.end(), cmpFileNode(key));
}

namespace {

// A copy that has ended but is not yet reaped (state Z or X in its stat line) no longer runs.
bool HasEnded(const std::string& processDir) {
    std::ifstream statFile(processDir + "/stat");
    std::string line;
    // An unreadable stat file means the process has vanished, so it is treated as ended.
    if (!std::getline(statFile, line)) return true;
    // "pid (comm) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const size_t close = line.rfind(')');
    // A line with no ')' or nothing after it is not treated as ended, so such a process still
    // counts as running.
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

// A copy of another user, or of another login session of this user (its own XDG_RUNTIME_DIR), is not
// a second copy here: the guard keeps one program per user session, as the desktop does.
bool InThisSession(const std::string& processDir) {
    struct stat info {};
    // The owner of the process directory stands in for the process's user and is compared with the
    // real uid.
    if (stat(processDir.c_str(), &info) != 0 || info.st_uid != getuid()) return false;
    if (HasEnded(processDir)) return false;
    std::ifstream environment(processDir + "/environ", std::ios::binary);
    if (!environment) return false;  // gone since it was listed
    static constexpr std::string_view kKey = "XDG_RUNTIME_DIR=";
    std::optional<std::string> theirs;
    for (std::string entry; std::getline(environment, entry, '\0');) {
        if (entry.starts_with(kKey)) {
            theirs = entry.substr(kKey.size());
            break;
        }
    }
    const char* mine = std::getenv("XDG_RUNTIME_DIR");
    // If neither side has XDG_RUNTIME_DIR, they count as the same session. If only one side has
    // it, they count as different.
    if (!mine || !theirs) return !mine && !theirs;
    return *theirs == mine;
}

}  // namespace

bool KXCPPPublic::IsAppRunning(const std::string& productName, const std::string& procRoot) {
    if (productName.empty()) return false;
    DIR* dir = opendir(procRoot.c_str());
    if (!dir) return false;
    const long self = static_cast<long>(getpid());
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries that are not pure positive decimal numbers, such as "self", are skipped, and so
        // is this process's own pid.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
        std::ifstream comm(procRoot + "/" + entry->d_name + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name.empty()) continue;
        // The whole name must match: a short name such as "b" is another program.
        if (name.size() == productName.size() && strcasecmp(name.c_str(), productName.c_str()) == 0 &&
            InThisSession(procRoot + "/" + entry->d_name)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool cmpFileNode::operator()(IFileNode* a, IFileNode* b) const {
    // A non-null node sorts before a null one, and two nulls compare equal.
    if (!a || !b) return a != nullptr;  // nulls last, consistently
    if (m_key >= 2 && m_key <= 4) {
        // Greater-than puts newer times first. Equal times are left in no particular order, since
        // std::sort is not stable.
        return bridge_time::ConvertWindowsTimeToUnixTime(TimeOf(a, m_key)) >
               bridge_time::ConvertWindowsTimeToUnixTime(TimeOf(b, m_key));
    }
    const char* na = a->GetFileName();
    const char* nb = b->GetFileName();
    // strcmp greater than zero orders names in descending byte order, and a null name compares as
    // an empty string.
    return std::strcmp(na ? na : "", nb ? nb : "") > 0;
}
