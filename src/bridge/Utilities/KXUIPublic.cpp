/*
 * Posts named notifications through a notification center that callers may replace, either at once
 * or through the center's main-thread queue. NotifyMainThreadByPostKey starts one thread per call,
 * which runs the work and then posts. Those threads are collected under a mutex, and
 * WaitForBackgroundWork joins them. The rest are text helpers: case-insensitive name matching over
 * file-node trees and lists, paths built from parent chains, file-time formatting, and the
 * recovery folder prefix for a searcher type.
 */
#include "bridge/Utilities/KXUIPublic.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "bridge/Utilities/FileTime.h"
#include "bridge/Utilities/KXCPPPublic.h"
#include "bridge/Utilities/TextUtilities.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/Utility/FileNode.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

using brelvox::foundation::NotificationCenter;

namespace {

// Bounds the parent walk in GetPathByFileNode so that a cyclic parent chain still ends.
constexpr int kMaxParentSteps = 1024;

// Atomic so SetNotificationCenter may swap it from any thread; null means
// NotificationCenter::Default().
std::atomic<NotificationCenter*> g_centre{nullptr};
std::mutex g_workMutex;
// Each entry is joinable until WaitForBackgroundWork joins it. Destroying a joinable std::thread
// terminates the program.
std::vector<std::thread> g_work;

NotificationCenter& Centre() {
    NotificationCenter* centre = g_centre.load();
    return centre ? *centre : NotificationCenter::Default();
}

}  // namespace

// The address of a function-local static is unique and stable. Every post uses it as the sender
// object.
const void* KXUIPublic::ClassObject() {
    static const char tag = 0;
    return &tag;
}

void KXUIPublic::SetNotificationCenter(NotificationCenter* centre) {
    g_centre.store(centre);
}

void KXUIPublic::NotifyMainThread(const std::string& name) {
    // Posting goes through PostOnMainThread. NotifyMainThreadCB uses plain Post instead, because
    // it already runs on the main-thread queue.
    Centre().PostOnMainThread(name, ClassObject());
}

// Without a main-thread queue, neither before nor the notification runs. The name is captured by
// copy because the lambda runs later.
void KXUIPublic::NotifyMainThreadAfter(const std::string& name, std::function<void()> before) {
    brelvox::foundation::IMainThreadQueue* queue = Centre().MainThreadQueue();
    if (!queue) return;
    queue->Post([name, before = std::move(before)] {
        if (before) before();
        NotifyMainThreadCB(name);
    });
}

void KXUIPublic::RunOnMainThread(std::function<void()> work) {
    brelvox::foundation::IMainThreadQueue* queue = Centre().MainThreadQueue();
    // Null work or a missing queue drops the call silently.
    if (queue && work) queue->Post(std::move(work));
}

void KXUIPublic::NotifyMainThreadCB(const std::string& name) {
    Centre().Post(name, ClassObject());
}

// Constructing the std::thread starts it at once, so work runs on the new thread and only the
// notification reaches the main thread.
void KXUIPublic::NotifyMainThreadByPostKey(const std::string& name, std::function<void()> work) {
    std::lock_guard<std::mutex> hold(g_workMutex);
    g_work.emplace_back([name, work = std::move(work)] {
        if (work) work();
        NotifyMainThread(name);
    });
}

// Swapping under the lock lets the joins run without holding the mutex. Threads started during the
// joins stay in g_work for the next call.
void KXUIPublic::WaitForBackgroundWork() {
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> hold(g_workMutex);
        running.swap(g_work);
    }
    for (auto& t : running) t.join();
}

std::string KXUIPublic::FormatFileTimeToString(_FILETIME time) {
    // The file time is first converted to Unix time, then formatted by the shared date formatter.
    return bridge_time::FormatDateTime(bridge_time::ConvertWindowsTimeToUnixTime(time));
}

void KXUIPublic::GetYearAndMonthByFileTime(int* year, int* month, _FILETIME time) {
    KXCPPPublic::instance().GetYearMonthByFileTime(year, month, time);
}

bool KXUIPublic::IsStringInString(const char* needle, const char* text) {
    // A null or empty needle matches everything; a null text matches nothing.
    if (!needle || !*needle) return true;
    if (!text) return false;
    return bridge_text::ContainsIgnoringCase(text, needle);
}

// Folders are never matched themselves, only the files below them. With desktopOnly, the needle is
// ignored: any file whose direct parent is named exactly "Desktop" counts.
bool KXUIPublic::IsStringInFileNode(const char* needle, IFileNode* node, bool desktopOnly) {
    if (!needle || !*needle) return true;
    if (!node) return false;
    // Depth first over the subtree, without recursion: found trees can be deep.
    std::vector<IFileNode*> pending{node};
    while (!pending.empty()) {
        IFileNode* current = pending.back();
        pending.pop_back();
        if (current->IsDirectory()) {
            for (IFileNode* child = current->GetFirstChild(); child; child = child->GetNextNode()) {
                pending.push_back(child);
            }
            continue;
        }
        if (desktopOnly) {
            IFileNode* parent = current->GetParent();
            const char* parentName = parent ? parent->GetFileName() : nullptr;
            if (parentName && std::strcmp(parentName, "Desktop") == 0) return true;
            continue;
        }
        if (IsStringInString(needle, current->GetFileName())) return true;
    }
    return false;
}

bool KXUIPublic::IsStringInFileNode(const char* needle, IFileNode* node) {
    // Reads the desktop-disk preference again on every call.
    const bool desktopOnly =
        brelvox::foundation::UserDefaults::Standard().GetBool(brelvox::foundation::defaults_key::kIsSelectDesktopDisk);
    return IsStringInFileNode(needle, node, desktopOnly);
}

// Tests only the listed nodes' own names, folders included, never their descendants.
bool KXUIPublic::IsStringInFileNodeVector(const char* needle, const std::vector<IFileNode*>& nodes) {
    if (!needle || !*needle) return true;
    for (IFileNode* node : nodes) {
        if (node && IsStringInString(needle, node->GetFileName())) return true;
    }
    return false;
}

// Example: for a.txt in Docs in the root of volume "Mac", the path grows as "/a.txt", then
// "/Docs/a.txt", then the parentless root adds its volume name to give "/Mac/Docs/a.txt". The
// root's own file name is never used.
std::string KXUIPublic::GetPathByFileNode(IFileNode* node) {
    if (!node) return {};
    std::string path;
    IFileNode* current = node;
    for (int step = 0; step <= kMaxParentSteps; ++step) {
        IFileNode* parent = current->GetParent();
        if (!parent) {
            const char* volume = current->GetVolumeName();
            return "/" + std::string(volume ? volume : "") + path;
        }
        const char* name = current->GetFileName();
        path = "/" + std::string(name ? name : "") + path;
        current = parent;
    }
    // Reached only after more than kMaxParentSteps parents, which is treated as a broken chain.
    return {};
}

std::string KXUIPublic::GetFileSystemStrByType(u32 searcherType) {
    // Uses the current time for a dated prefix.
    return GetFileSystemStrByType(searcherType, std::time(nullptr));
}

// Unknown types give an empty string. A dated row appends "Recovered Data <local date>_". Taking
// now as a parameter lets RecoveryFolderTable's clock date the folder names.
std::string KXUIPublic::GetFileSystemStrByType(u32 searcherType, std::time_t now) {
    const FileSystemTraits* row = FindFileSystemTraits(searcherType);
    if (!row) return {};
    std::string prefix = row->recoveryFolderPrefix;
    if (row->recoveryFolderDated) prefix += "Recovered Data " + bridge_time::LocalDateText(now) + "_";
    return prefix;
}
