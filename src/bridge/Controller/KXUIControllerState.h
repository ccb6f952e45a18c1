// What the controller keeps of one scan session: the parts of the session its calls act on, the result
// window's four arrays with what their refreshes and a search need, and the workers of the scan, the
// recovery, the search and the save or load. A ScanSession holds one and gives it its parts; the
// controller's calls reach the current session's through KXUIController::State() and hand the parts on
// to the previews and the save and load they start.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge/Dispatch/ResultTreeArrays.h"
#include "bridge/Dispatch/WorkerRegistry.h"
#include "bridge/ResultTree/OpNodeData.h"

class IFileNode;
class KXSaveAndRestoreNodeOperate;
class KXTimeMgr;
class KXTypeMgr;
class KXUIDeviceData;
class KXUIFilter;
class KXUIRecovery;
class KXUIScan;

// The four result-tree arrays. Everything here lives on the main thread under g_lockerAddData.
class KXUIResultArrays : public IResultTreeArrays {
public:
    using TreeArray = std::vector<OpNodeData::Ptr>;

    // The window's arrays (KXSetTreeNodeData); null: that tree is not kept.
    TreeArray* path = nullptr;
    TreeArray* type = nullptr;
    TreeArray* created = nullptr;
    TreeArray* modified = nullptr;
    // Folders whose parent has no tree node yet.
    std::vector<IFileNode*> pending;
    size_t lost = 0;
    // Every path-tree node made since the last reset: the scan's node map points at them, so they
    // live as long as the map does, whatever the window does with its arrays.
    std::vector<OpNodeData::Ptr> made;
    // A search rebuilt the tree of view searchView; the other three wait for "DoSearchFinished".
    bool othersPending = false;
    int searchView = 0;
    // Counts the resets: a search's steps made for the trees of one count are dropped under another
    // (a new scan or load has freed the nodes they show).
    unsigned long generation = 0;

    void RebuildForRefresh(int force) override;
    void Reset() override;
    // Forgets the path tree's waiting folders and nodes (and the scan's map to them).
    void ResetPath();
    // Rebuilds the tree of one view (0 path, 1 type, 2 created, 3 modified).
    void RebuildView(int view, int flag);
};

// The workers of a session. A new one of a kind starts only once the old one has returned.
struct KXUIWorkers {
    // The scan and the recovery (one guard: neither starts while the other runs).
    std::mutex mutex;
    std::shared_ptr<Worker> scan;
    std::shared_ptr<Worker> recovery;
    std::mutex searchMutex;
    std::shared_ptr<Worker> search;
    // The save or load last started.
    std::mutex saveMutex;
    std::shared_ptr<Worker> saveOrLoad;
};

// The parts of the session that holds the state, each the session's own.
struct KXUISessionParts {
    KXUIDeviceData& devices;
    KXUIFilter& filter;
    KXUIScan& scan;
    KXUIRecovery& recovery;
    KXSaveAndRestoreNodeOperate& saveAndRestore;
    KXTimeMgr& times;
    // The type tree, made on first use.
    std::function<KXTypeMgr&()> types;
    // What a refresh of the scan rebuilds: the arrays a test set, else the state's own.
    std::function<IResultTreeArrays&()> rebuilt;
};

struct KXUIControllerState {
    explicit KXUIControllerState(KXUISessionParts parts) : session(std::move(parts)) {}

    KXUISessionParts session;
    KXUIResultArrays arrays;
    KXUIWorkers workers;
};

// The parts of the current session (KXUIController::State()), which the controller's calls act on.
KXUISessionParts& CurrentSession();
