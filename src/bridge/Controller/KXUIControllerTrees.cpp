// The four result-tree arrays of the result window, the queries the window makes of its trees, and
// the search by name. The arrays change only on the main thread under g_lockerAddData: the refresh of
// a scan and the steps of a search are queued for the main thread and run just before their
// notification is delivered; the search thread itself only marks nodes shown or hidden.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "bridge/Controller/KXUIController.h"
#include "bridge/Controller/KXUIControllerState.h"
#include "bridge/Dispatch/Dispatch.h"
#include "bridge/Dispatch/ResultTreeArrays.h"
#include "bridge/Dispatch/WorkerRegistry.h"
#include "bridge/ResultTree/KXTimeMgr.h"
#include "bridge/ResultTree/KXTypeMgr.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Utilities/UINotifications.h"
#include "bridge/Utilities/KXCPPPublic.h"
#include "bridge/Utilities/KXUIPublic.h"
#include "engine/Common/CatchExeception.h"
#include "engine/Common/Locks.h"
#include "engine/Common/ResultTreeLock.h"
#include "engine/Utility/FileNode.h"
#include "engine/Utility/IFilesystemNode.h"
#include "platform/foundation/Localization.h"

namespace {

using TreeArray = KXUIController::TreeArray;

// View numbers as the scan type and OpNodeData::type() use them. Access time (4) has a date root
// name and counts as a date key, but KXUIResultArrays keeps no array for it.
constexpr int kViewPath = 0;
constexpr int kViewType = 1;
constexpr int kViewCreated = 2;
constexpr int kViewModified = 3;
constexpr int kViewAccess = 4;

// Sibling chains and parent chains longer than this can only be rings.
constexpr size_t kMaxChain = 1u << 24;

// AddFileNode uses this to add files only while the scan shows a date view.
bool IsDateKey(int key) {
    return key == kViewCreated || key == kViewModified || key == kViewAccess;
}

// Returns the localisation key for a date tree's root title. Any other view yields null, and
// AddDateNodeToArray then gives the root an empty name.
const char* DateRootName(int key) {
    switch (key) {
        case kViewCreated:
            return "CREATE_TIME_ROOT_NAME";
        case kViewModified:
            return "MODIFY_TIME_ROOT_NAME";
        case kViewAccess:
            return "LAST_ACCESS_TIME_ROOT_NAME";
        default:
            return nullptr;
    }
}

using Trees = KXUIResultArrays;

// Every tree function here reaches the current session's arrays through this, so they follow
// whichever session State() returns.
Trees& TheTrees() {
    return KXUIController::State().arrays;
}


// Makes a path-tree node for a folder (a partition root when it has no parent) and records it.
OpNodeData::Ptr MakePathNode(IFileNode* folder, OpNodeData* parent) {
    // A root node gets fileSystemFlag 1 and is marked expandable from the start. A child marks its
    // parent expandable. The scan's map holds only the raw pointer, so the shared pointer kept in
    // made is what keeps the node alive until ResetPath.
    __TreeNodeData__ record;
    record.isDirectory = folder->IsDirectory();
    record.isDeleted = folder->IsDeleted();
    record.fileSystemFlag = parent ? 0 : 1;
    record.node = folder;
    auto node = std::make_shared<OpNodeData>(record);
    node->setType(OPNODE_ENGINE);
    node->setExpandAble(parent ? 0 : 1);
    if (parent) {
        node->setParent(parent->shared_from_this());
        parent->setExpandAble(1);
    }
    TheTrees().made.push_back(node);
    CurrentSession().scan.KXSetFileNode(folder, node.get());
    return node;
}

// Null means the folder has no path-tree node yet, or the map was reset since it got one.
OpNodeData* TreeNodeOf(IFileNode* node) {
    return static_cast<OpNodeData*>(CurrentSession().scan.KXGetFileNode(node));
}

// Attaches new nodes under their parents, or as roots of the path array.
void AttachPathNodes(const TreeArray& nodes) {
    // A node whose path array is not kept (null) is neither attached nor listed, though it stays
    // in made and in the scan's map.
    for (const OpNodeData::Ptr& node : nodes) {
        if (OpNodeData::Ptr parent = node->parent()) {
            parent->addChildObject(node);
        } else if (TreeArray* path = TheTrees().path) {
            path->push_back(node);
        }
    }
}

// While the trees are walked, a forced refresh the scan asks for waits (it is delivered after).
class TreeBusy {
public:
    // Keeps the scan's tree-finished flag at 0 for the scope's lifetime. The destructor restores 1
    // on every exit path, including early returns.
    TreeBusy() { CurrentSession().scan.SetOpTreeFinished(0); }
    ~TreeBusy() { CurrentSession().scan.SetOpTreeFinished(1); }
    TreeBusy(const TreeBusy&) = delete;
    TreeBusy& operator=(const TreeBusy&) = delete;
};

// The tree node of a folder for the path tree of a search: its ancestors first. False when a parent
// could not be placed (a ring or a chain too long).
bool AddSearchFolder(TreeArray* out, IFileNode* folder, size_t depth = 0) {
    // A folder already placed ends the climb, so ancestors shared by many found files are made
    // only once.
    if (TreeNodeOf(folder)) return true;
    // Bounds the recursion against parent rings before the stack can overflow.
    if (depth > 4096) return false;
    IFileNode* parent = folder->GetParent();
    // A folder with no parent becomes a root. For /vol/a/b, the root comes first, then a, then b,
    // so each child's parent node already exists when MakePathNode needs it.
    if (!parent) {
        out->push_back(MakePathNode(folder, nullptr));
        return true;
    }
    if (!AddSearchFolder(out, parent, depth + 1)) return false;
    OpNodeData* parentNode = TreeNodeOf(parent);
    // The recursion normally places the parent. This check stops a child from being made under a
    // null parent.
    if (!parentNode) return false;
    out->push_back(MakePathNode(folder, parentNode));
    return true;
}

// The path tree of a search: the folders that hold found files, with their ancestors.
void BuildSearchPathTree(const std::vector<IFileNode*>& found) {
    // Nodes are gathered while the tree is busy and attached only after TreeBusy's scope ends. A
    // failed folder is tried again for each file in it, so left counts one entry per such file.
    TreeArray made;
    std::vector<IFileNode*> left;
    {
        TreeBusy busy;
        for (IFileNode* file : found) {
            IFileNode* folder = file ? file->GetParent() : nullptr;
            if (folder && !AddSearchFolder(&made, folder)) left.push_back(folder);
        }
    }
    if (!left.empty())
        CatchExeception::Instance()->WriteLog("%lu folders of the search's files could not be placed in its path tree\n",
                                              static_cast<unsigned long>(left.size()));
    AttachPathNodes(made);
}

// Rebuilds the tree of one view after a search (its array emptied and made anew).
void RebuildSearchedView(int view, const std::vector<IFileNode*>& found, bool keyed) {
    // Each view's array is emptied before it is filled again. A view number the switch does not
    // handle, such as access time, leaves every array untouched.
    KXUISessionParts& session = CurrentSession();
    Trees& trees = TheTrees();
    switch (view) {
        case kViewPath:
            if (trees.path) trees.path->clear();
            // Forgets the waiting folders, the scan's node map and made, so every search folder
            // gets a fresh node.
            trees.ResetPath();
            // Without a key every folder is shown again, empty ones too.
            if (keyed)
                BuildSearchPathTree(found);
            else
                KXUIController::KXGetTreeNodeDataPath(2);
            break;
        case kViewType:
            // The type manager is switched to its search mode before its roots are taken again
            // into the emptied array.
            session.types().setSearch(true);
            if (trees.type) trees.type->clear();
            KXUIController::AddTypeNodeToArr(trees.type);
            break;
        case kViewCreated:
        case kViewModified: {
            // The manager's data for this key is cleared so AddDateNodeToArray builds a fresh root
            // in the emptied array.
            session.times.clearKey(view);
            TreeArray* array = view == kViewCreated ? trees.created : trees.modified;
            if (array) array->clear();
            KXUIController::AddDateNodeToArray(array, view);
            break;
        }
        default:
            break;
    }
}

// Queues one step of a search for the main thread, then its notification. A step made for trees that
// have been emptied since (a new scan or load, which frees the nodes the search found) is dropped with
// its notification: the window never shows the old result's nodes again.
void PostSearchStep(const std::string& name, unsigned long generation, std::function<void(Trees&)> step) {
    // The step and its notification run together on the main thread. The generation captured when
    // the search began decides whether the step may still touch the trees.
    KXUIPublic::RunOnMainThread([name, generation, step = std::move(step)] {
        {
            SimpleLock trees(&g_lockerAddData);
            Trees& all = TheTrees();
            // After Reset the generation differs, so the step returns before the notification and
            // the window never hears of it.
            if (all.generation != generation) {
                CatchExeception::Instance()->WriteLog("a search's \"%s\" was dropped: its result has gone\n", name.c_str());
                return;
            }
            step(all);
        }
        // Sent after the lock is released, so the window can take g_lockerAddData while it handles
        // the notification.
        KXUIPublic::NotifyMainThreadCB(name);
    });
}

}  // namespace

// --- The arrays ---

void KXUIResultArrays::RebuildForRefresh(int force) {
    // othersPending is true only between a search's first step and its DoSearchFinished step.
    // During that time a refresh touches only the searched view, so the other three stay as they
    // were until their own step.
    if (!othersPending) {
        // A batch larger than the budget is placed over the refreshes that follow (unforced: the path
        // tree's part of a forced refresh, its extra passes and its log line, ran whole here).
        if (KXUIController::KXGetTreeNodeData(force, KXUIController::kFilesPerRebuild))
            CurrentSession().scan.Refresh().PostNow(0);
        return;
    }
    // The refresh's force value becomes the rebuild flag, which only the path view reads.
    RebuildView(searchView, force);
}

// Bumping the generation makes DoSearchFn and any queued search steps made for the old trees give
// up.
void KXUIResultArrays::Reset() {
    for (TreeArray* array : {path, type, created, modified})
        if (array) array->clear();
    ResetPath();
    othersPending = false;
    ++generation;
    CurrentSession().scan.Refresh().ResetClock();
}

// The scan's map is reset before made is cleared, so the map never points at nodes that made's
// release has freed.
void KXUIResultArrays::ResetPath() {
    pending.clear();
    CurrentSession().scan.KXResetFileNode();
    made.clear();
}

// flag is passed on only for the path view. Type and date views ignore it, and an unknown view
// does nothing.
void KXUIResultArrays::RebuildView(int view, int flag) {
    switch (view) {
        case kViewPath:
            KXUIController::KXGetTreeNodeDataPath(flag);
            break;
        case kViewType:
            KXUIController::AddTypeNodeToArr(type);
            break;
        case kViewCreated:
            KXUIController::AddDateNodeToArray(created, kViewCreated);
            break;
        case kViewModified:
            KXUIController::AddDateNodeToArray(modified, kViewModified);
            break;
        default:
            break;
    }
}

// --- Result tree arrays ---

IResultTreeArrays& KXUIController::Trees() {
    return TheTrees();
}

// Each call replaces all four pointers. A key missing from the map leaves that tree null, and the
// functions here then skip it. A null map changes nothing and returns false.
bool KXUIController::KXSetTreeNodeData(const TreeArrays* arrays) {
    if (!arrays) return false;
    auto find = [&](const char* key) -> TreeArray* {
        const auto found = arrays->find(key);
        return found == arrays->end() ? nullptr : found->second;
    };
    SimpleLock hold(&g_lockerAddData);
    ::Trees& trees = TheTrees();
    trees.path = find(kKeyNodePath);
    trees.type = find(kKeyNodeType);
    trees.created = find(kKeyNodeCreateTime);
    trees.modified = find(kKeyNodeModifyTime);
    return true;
}

// SIZE_MAX stands for no budget, so every pending file is placed in this one call.
void KXUIController::KXGetTreeNodeData(int flag) {
    KXGetTreeNodeData(flag, SIZE_MAX);
}

// Each call sits before the || so all three trees refresh with the budget. Written the other way,
// a true left would skip the later trees. The path tree has no budget. The result is true while
// any tree still has files to place.
bool KXUIController::KXGetTreeNodeData(int flag, size_t budget) {
    SimpleLock hold(&g_lockerAddData);
    ::Trees& trees = TheTrees();
    bool left = AddTypeNodeToArr(trees.type, budget);
    left = AddDateNodeToArray(trees.created, kViewCreated, budget) || left;
    left = AddDateNodeToArray(trees.modified, kViewModified, budget) || left;
    KXGetTreeNodeDataPath(flag);
    return left;
}

// When no path array is kept, nothing is taken from the scan, so its new path nodes wait for a
// call with an array.
bool KXUIController::KXGetTreeNodeDataPath(int flag) {
    SimpleLock hold(&g_lockerAddData);
    if (!TheTrees().path) return false;
    TreeArray made;
    made.reserve(32);
    KXGetNewPathOpNode(&made, flag);
    AttachPathNodes(made);
    return true;
}

bool KXUIController::KXGetNewPathOpNode(TreeArray* out, int flag) {
    if (!out) return false;
    SimpleLock hold(&g_lockerAddData);
    ::Trees& trees = TheTrees();
    out->clear();
    KXUIScan& scan = CurrentSession().scan;
    // Flag 2 takes every path node of the scan, as when a tree is rebuilt whole. Any other flag
    // takes only the nodes new since the last call.
    const std::vector<IFileNode*> fresh = flag == 2 ? scan.KXGetAllPathNode() : scan.KXGetNewPathNode();
    // Waiting folders are retried after the fresh ones. A parent arriving in this batch is then
    // placed first, and its waiting child finds it in the retry pass.
    std::vector<IFileNode*> retry = std::move(trees.pending);
    const std::vector<IFileNode*> left = KXGetNewPathOpNodeImp(out, fresh);
    retry.insert(retry.end(), left.begin(), left.end());
    trees.pending = KXGetNewPathOpNodeImp(out, retry);
    // Flag 0 makes a single retry. The rest stays pending for the next refresh, and lost keeps its
    // old value.
    if (flag == 0) return true;
    for (int pass = 0; pass < kExtraPathPasses && !trees.pending.empty(); ++pass) {
        const size_t before = trees.pending.size();
        trees.pending = KXGetNewPathOpNodeImp(out, trees.pending);
        // A pass that places nothing places nothing the next time either.
        if (trees.pending.size() == before) break;
    }
    // lost is what remains after the extra passes. It is updated only by calls with a non-zero
    // flag.
    trees.lost = trees.pending.size();
    if (trees.lost != 0)
        CatchExeception::Instance()->WriteLog("%lu found files could not be placed in the path tree (no folder of theirs was found)\n",
                                              static_cast<unsigned long>(trees.lost));
    return true;
}

// Works in list order, and MakePathNode adds each folder to the scan's map at once. For [p, c]
// with c under p, both are placed; for [c, p], c waits and p is placed. Null and already placed
// folders are skipped.
std::vector<IFileNode*> KXUIController::KXGetNewPathOpNodeImp(TreeArray* out, const std::vector<IFileNode*>& folders) {
    std::vector<IFileNode*> waiting;
    if (!out) return waiting;
    TreeBusy busy;
    for (IFileNode* folder : folders) {
        if (!folder || TreeNodeOf(folder)) continue;
        IFileNode* parent = folder->GetParent();
        if (!parent) {
            out->push_back(MakePathNode(folder, nullptr));
            continue;
        }
        OpNodeData* parentNode = TreeNodeOf(parent);
        if (!parentNode) {
            waiting.push_back(folder);
            continue;
        }
        out->push_back(MakePathNode(folder, parentNode));
    }
    return waiting;
}

// Folders still waiting for their parent's node, to be retried by later refreshes.
size_t KXUIController::PendingPathNodes() {
    SimpleLock hold(&g_lockerAddData);
    return TheTrees().pending.size();
}

// The count left after the last full pass, as also written to the log there.
size_t KXUIController::LostPathNodes() {
    SimpleLock hold(&g_lockerAddData);
    return TheTrees().lost;
}

void KXUIController::KXResetTreeNodeData() {
    SimpleLock hold(&g_lockerAddData);
    TheTrees().Reset();
}

// Shows and unchecks every filesystem root of the scan. It does not take g_lockerAddData and
// touches no tree array.
void KXUIController::KXCleanState() {
    KXUIScan& scan = CurrentSession().scan;
    TreeBusy busy;
    for (IFilesystemNode* root : scan.GetFileSystemNode()) {
        root->ShowNode(1);
        root->SetCheck(CHECKED_NONE);
    }
}

// Clears the check state only on the entries each kept array holds directly. Always returns true.
bool KXUIController::KXCleanOpNodeSate() {
    SimpleLock hold(&g_lockerAddData);
    ::Trees& trees = TheTrees();
    for (TreeArray* array : {trees.path, trees.type, trees.created, trees.modified}) {
        if (!array) continue;
        for (const OpNodeData::Ptr& node : *array)
            if (node) node->setStateField(CHECKED_NONE);
    }
    return true;
}

// --- Result tree queries ---

bool KXUIController::GetScanTreeNodeData(TreeArray* array, bool clear) {
    // With clear set, each root is shown again and unchecked first. In the path view, a root not
    // yet in the array is added: the node it already has in the scan's map is reused, otherwise a
    // new root node is made. After the null check it always returns false.
    if (!array) return false;
    SimpleLock hold(&g_lockerAddData);
    KXUIScan& scan = CurrentSession().scan;
    {
        TreeBusy busy;
        const bool pathView = scan.GetScanType() == kViewPath;
        for (IFilesystemNode* root : scan.GetFileSystemNode()) {
            if (clear) {
                root->ShowNode(1);
                root->SetCheck(CHECKED_NONE);
            }
            if (pathView && !IsFileNodeInArr(root, *array)) {
                OpNodeData* known = TreeNodeOf(root);
                array->push_back(known ? known->shared_from_this() : MakePathNode(root, nullptr));
            }
        }
    }
    // Fills the array by the scan's current view, after TreeBusy's scope has ended.
    AddNodeToArr(array);
    return false;
}

// Created, modified and access views all use the date builder with the view number as key. Any
// other view adds nothing.
void KXUIController::AddNodeToArr(TreeArray* array) {
    switch (const int view = CurrentSession().scan.GetScanType()) {
        case kViewPath:
            AddPathNodeToArray(array);
            break;
        case kViewType:
            AddTypeNodeToArr(array);
            break;
        case kViewCreated:
        case kViewModified:
        case kViewAccess:
            AddDateNodeToArray(array, view);
            break;
        default:
            break;
    }
}

namespace {

// The direct children of an engine node in sibling order, stopping at a node met a second time.
template <class Visit>
void ForEachChild(IFileNode* node, Visit visit) {
    // seen stops the walk at the first node met a second time. kMaxChain caps how long a chain may
    // grow.
    std::unordered_set<IFileNode*> seen;
    for (IFileNode* child = node->GetFirstChild(); child && seen.size() < kMaxChain; child = child->GetNextNode()) {
        if (!seen.insert(child).second) break;
        visit(child);
    }
}

// Only expandable nodes with an engine node gain children. A child is added when it is a shown
// folder that FindRemoveData accepts and that has neither a child node here nor an entry in the
// scan's map. The walk then descends into every child, the new ones included, to depth 4096.
void GrowPathNode(const OpNodeData::Ptr& node, size_t depth) {
    if (!node || depth > 4096) return;
    IFileNode* engine = node->fileNode();
    if (engine && node->isExpandAble()) {
        std::unordered_set<IFileNode*> placed;
        for (const OpNodeData::Child& child : node->children())
            if (const auto* sub = std::get_if<OpNodeData::Ptr>(&child); sub && *sub) placed.insert((*sub)->fileNode());
        KXUIScan& scan = CurrentSession().scan;
        ForEachChild(engine, [&](IFileNode* child) {
            if (!child->IsDirectory() || !child->IsNodeShow() || !scan.FindRemoveData(child)) return;
            if (placed.count(child) || TreeNodeOf(child)) return;
            node->addChildObject(MakePathNode(child, node.get()));
            node->setExpandAble(1);
        });
    }
    for (const OpNodeData::Child& child : node->children())
        if (const auto* sub = std::get_if<OpNodeData::Ptr>(&child)) GrowPathNode(*sub, depth + 1);
}

}  // namespace

void KXUIController::AddPathNodeToArray(TreeArray* array) {
    if (!array) return;
    SimpleLock hold(&g_lockerAddData);
    for (const OpNodeData::Ptr& node : *array) GrowPathNode(node, 0);
}

void KXUIController::AddTypeNodeToArr(TreeArray* array) {
    AddTypeNodeToArr(array, SIZE_MAX);
}

// Only an empty array is filled with the type manager's roots. A filled one is left as it is while
// the type tree refreshes with the budget. The result is true while files remain for later.
bool KXUIController::AddTypeNodeToArr(TreeArray* array, size_t budget) {
    if (!array) return false;
    SimpleLock hold(&g_lockerAddData);
    KXTypeMgr& types = CurrentSession().types();
    const bool left = types.refreshTypeTree(budget);
    if (array->empty()) *array = types.getRootNode();
    return left;
}

void KXUIController::AddDateNodeToArray(TreeArray* array, int keyType) {
    AddDateNodeToArray(array, keyType, SIZE_MAX);
}

// An empty array gets a single group root titled by DateRootName, localised. The time manager then
// refreshes under the array's first entry. The result is true while files remain.
bool KXUIController::AddDateNodeToArray(TreeArray* array, int keyType, size_t budget) {
    if (!array) return false;
    SimpleLock hold(&g_lockerAddData);
    if (array->empty()) {
        const char* key = DateRootName(keyType);
        auto root = OpNodeData::NewGroup(keyType, key ? brelvox::foundation::Localized(key) : std::string(), 1);
        root->setSubNode({});
        array->push_back(root);
    }
    return CurrentSession().times.refreshTimeTree(array->front(), keyType, budget);
}

// Chooses by the node's own type, not the scan's view. An unknown type returns false without
// touching out.
bool KXUIController::GetFileNodeToArray(std::vector<IFileNode*>* out, OpNodeData* node) {
    if (!node) return false;
    switch (node->type()) {
        case kViewCreated:
        case kViewModified:
        case kViewAccess:
            return GetDateInfoToArray(out, node);
        case kViewType:
            return GetTypeInfoToArray(out, node);
        case kViewPath:
            return GetPathInfoToArray(out, node);
        default:
            return false;
    }
}

// Only direct nodes are listed. The result is true when at least one shown file, and not a folder,
// sits directly under the node's engine node.
bool KXUIController::GetPathInfoToArray(std::vector<IFileNode*>* out, OpNodeData* node) {
    if (!node || !out || !node->isDirect()) return false;
    SimpleLock hold(&g_lockerAddData);
    out->clear();
    IFileNode* engine = node->fileNode();
    if (!engine) return false;
    ForEachChild(engine, [&](IFileNode* child) {
        if (!child->IsDirectory() && child->IsNodeShow()) out->push_back(child);
    });
    return !out->empty();
}

// A root that is not the "other" group returns true with out emptied. Every other node lists its
// file children, skipping groups, and returns false.
bool KXUIController::GetTypeInfoToArray(std::vector<IFileNode*>* out, OpNodeData* node) {
    if (!node) return false;
    SimpleLock hold(&g_lockerAddData);
    if (out) out->clear();
    if (!node->parent() && !CurrentSession().types().isOtherNode(node)) return true;
    if (out)
        for (const OpNodeData::Child& child : node->children())
            if (IFileNode* const* file = std::get_if<IFileNode*>(&child); file && *file) out->push_back(*file);
    return false;
}

// A root gives nothing. A node whose name equals the local year of its group time, such as "2021"
// for a time in 2021, is a year group and gives nothing. A month lists its file children. Modified
// nodes use their modify time, every other kind its create time. The result is always false.
bool KXUIController::GetDateInfoToArray(std::vector<IFileNode*>* out, OpNodeData* node) {
    if (!node || !out) return false;
    SimpleLock hold(&g_lockerAddData);
    out->clear();
    if (!node->parent()) return false;
    const std::time_t groupTime = node->type() == kViewModified ? node->modifytime() : node->createtime();
    std::tm local{};
    if (localtime_r(&groupTime, &local)) {
        char year[16];
        std::snprintf(year, sizeof year, "%04d", local.tm_year + 1900);
        if (node->name() == year) return false;
    }
    for (const OpNodeData::Child& child : node->children())
        if (IFileNode* const* file = std::get_if<IFileNode*>(&child); file && *file) out->push_back(*file);
    return false;
}

// When any child is not a group node, that is a file or null, the plain child count is returned at
// once. A created or modified root sums its months' entries: years 2020 (Jan 3, Feb 2) and 2021
// (Mar 4) give 9. Any other node sums its groups' children: groups of 5 and 7 give 12.
size_t KXUIController::GetNodeChildrenCnt(const OpNodeData* node) {
    if (!node) return 0;
    SimpleLock hold(&g_lockerAddData);
    const bool dateRoot = !node->parent() && (node->type() == kViewCreated || node->type() == kViewModified);
    size_t count = 0;
    for (const OpNodeData::Child& child : node->children()) {
        const auto* sub = std::get_if<OpNodeData::Ptr>(&child);
        if (!sub || !*sub) return node->children().size();
        if (dateRoot) {
            // Years count the entries of their months.
            for (const OpNodeData::Child& month : (*sub)->children()) {
                const auto* group = std::get_if<OpNodeData::Ptr>(&month);
                count += group && *group ? (*group)->children().size() : 0;
            }
        } else {
            count += (*sub)->children().size();
        }
    }
    return count;
}

void KXUIController::AddFileNode(IFileNode* node, const OpNodeData::Ptr& root) {
    KXUISessionParts& session = CurrentSession();
    const int view = session.scan.GetScanType();
    if (!node || !root || !IsDateKey(view)) return;
    session.times.AddFileNode(node, root, view);
}

// Delegates to KXTimeMgr, so the window and the time tree place a date group the same way.
int KXUIController::GetDateInsertIndex(const std::string& name, const std::vector<OpNodeData::Child>& groups) {
    return KXTimeMgr::GetDateInsertIndex(name, groups);
}

bool KXUIController::IsFileNodeInArr(IFileNode* node, const TreeArray& array) {
    return std::any_of(array.begin(), array.end(),
                       [node](const OpNodeData::Ptr& entry) { return entry && entry->fileNode() == node; });
}

// Starts from the group's current state. A shown file checked partly or fully makes it partly
// checked. The loop stops at an unchecked file once something was checked and the state is partly.
// Then a zero sum means none, a sum of twice the files counted means all, and otherwise the
// running state stands. No shown files gives none.
void KXUIController::setNodeState(OpNodeData* group, const std::vector<IFileNode*>& files) {
    if (!group) return;
    SimpleLock hold(&g_lockerAddData);
    int state = group->state();
    int sum = 0, count = 0;
    for (IFileNode* file : files) {
        if (!file || !file->IsNodeShow()) continue;
        const int check = file->GetCheckedStatus();
        sum += check;
        ++count;
        if (check == CHECKED_PARTLY || check == CHECKED_ALL) {
            state = CHECKED_PARTLY;
        } else if (check == CHECKED_NONE && sum > 0 && state == CHECKED_PARTLY) {
            break;
        }
    }
    if (sum == 0)
        state = CHECKED_NONE;
    else if (sum == 2 * count)
        state = CHECKED_ALL;
    group->setParentNodeState(state);
}

void KXUIController::RefreshTimeTreeState(const TreeArray& roots, int change) {
    KXUISessionParts& session = CurrentSession();
    SimpleLock hold(&g_lockerAddData);
    KXTimeMgr& dates = session.times;
    // Change 1 refreshes only when a cell click flagged the dates, and it consumes that flag.
    if (change == 1) {
        if (!dates.KXGetNeedRefreshTree()) return;
        dates.KXResetNeedRefreshTree();
    }
    KXUIScan& scan = session.scan;
    // Only the created and modified views have a map. Any other view uses an empty one, so every
    // month is set from an empty file list.
    const int view = scan.GetScanType();
    const KXUIScan::TimeMap map = view == kViewModified  ? scan.GetModifyTimeMap()
                                  : view == kViewCreated ? scan.GetCreateTimeMap()
                                                         : KXUIScan::TimeMap{};
    static const std::vector<IFileNode*> kNone;
    for (const OpNodeData::Ptr& root : roots) {
        if (!root) continue;
        for (const OpNodeData::Child& yearChild : root->children()) {
            const auto* year = std::get_if<OpNodeData::Ptr>(&yearChild);
            if (!year || !*year) continue;
            for (const OpNodeData::Child& monthChild : (*year)->children()) {
                const auto* month = std::get_if<OpNodeData::Ptr>(&monthChild);
                if (!month || !*month) continue;
                const std::time_t when = view == kViewModified ? (*month)->modifytime() : (*month)->createtime();
                std::tm local{};
                const std::vector<IFileNode*>* files = &kNone;
                // A month node whose time falls in March 2022 looks up map[2022][3]. A month
                // missing from the map, or a time localtime_r cannot convert, counts as holding no
                // files.
                if (localtime_r(&when, &local)) {
                    const auto y = map.find(local.tm_year + 1900);
                    if (y != map.end()) {
                        const auto m = y->second.find(local.tm_mon + 1);
                        if (m != y->second.end()) files = &m->second;
                    }
                }
                setNodeState(month->get(), *files);
            }
        }
    }
}

// A given node has its own state set. A null node makes the whole type tree refresh its states.
void KXUIController::RefreshTypeTreeState(OpNodeData* node) {
    KXUISessionParts& session = CurrentSession();
    if (node)
        session.types().setNodeState(*node);
    else
        session.types().refreshTypeTreeState();
}

IconImage KXUIController::getImageForType(const std::string& extension) {
    return CurrentSession().types().getImageForType(extension);
}

// Marks both trees so the next state refresh with change 1 runs. The refresh itself is left to
// those calls.
void KXUIController::KXTableViewCellCilck() {
    KXUISessionParts& session = CurrentSession();
    session.types().KXSetNeedRefreshTree();
    session.times.KXSetNeedRefreshTree();
}

void KXUIController::RefreshData() {
    CurrentSession().scan.RefreshAllData();
}

// --- Search by name ---

bool KXUIController::DoSearchWithString(const std::string& key, const std::string& postKey) {
    KXUIScan& scan = CurrentSession().scan;
    KXUIWorkers& workers = State().workers;
    // The trees' generation is read before the search's own lock is taken: the result-tree lock is
    // never waited for under it (a window holding the tree lock may start a search).
    unsigned long generation = 0;
    {
        SimpleLock trees(&g_lockerAddData);
        generation = TheTrees().generation;
    }
    std::lock_guard<std::mutex> hold(workers.searchMutex);
    if (scan.IsSearching() || (workers.search && !workers.search->HasReturned())) {
        CatchExeception::Instance()->WriteLog("++++++++++skip search key:%s++++++++\n", key.c_str());
        return false;
    }
    if (workers.search) {
        workers.search->Join();
        WorkerRegistry::Instance().JoinReturned();
    }
    scan.SetSearching(1);
    scan.SetSearchStop(0);
    scan.SetSearchKey(key.c_str());
    workers.search =
        WorkerRegistry::Instance().Start("search", [postKey, generation] { DoSearchFn(postKey, generation); });
    // When the worker could not start, the searching flag is cleared, since no walk will ever
    // clear it.
    if (!workers.search) {
        scan.SetSearching(0);
        return false;
    }
    return true;
}

// Runs on the search worker and holds g_lockerAddData for the whole walk. found is shared by the
// two steps through its shared pointer, so it outlives this call.
void KXUIController::DoSearchFn(const std::string& postKey, unsigned long generation) {
    KXUIScan& scan = CurrentSession().scan;
    SimpleLock hold(&g_lockerAddData);
    auto found = std::make_shared<std::vector<IFileNode*>>();
    // Trees emptied since the start: the nodes may be freed as soon as the lock goes, so none is read.
    if (TheTrees().generation != generation || !scan.DoSearch(*found, [&scan] { return scan.SearchStopAsked(); })) {
        // Stopped: a new scan or the program's end follows, and nothing waits for this search's steps.
        CatchExeception::Instance()->WriteLog("the search was stopped before it ended\n");
        return;
    }
    const bool keyed = scan.GetSearchKey().has_value();
    // The view is read once here, and both steps use it even if the window switches view before
    // they run.
    const int view = scan.GetScanType();
    // The current view is rebuilt just before the key reaches the window, the other three just before
    // "DoSearchFinished": a window never sees a tree change under it.
    PostSearchStep(postKey, generation, [found, keyed, view, &scan](::Trees& all) {
        all.othersPending = true;
        all.searchView = view;
        scan.Refresh().ResetClock();
        RebuildSearchedView(view, *found, keyed);
    });
    PostSearchStep(ui_notification::kDoSearchFinished, generation, [found, keyed, view](::Trees& all) {
        // When the searched view is access time, all four other views are rebuilt here.
        for (int other : {kViewType, kViewCreated, kViewModified, kViewPath})
            if (other != view) RebuildSearchedView(other, *found, keyed);
        all.othersPending = false;
    });
    // Reached only when the search ended and both steps were queued. A stopped search returns
    // before this.
    scan.SetNeedUIUpdate(0);
}

// Without a key, the empty string is returned.
std::string KXUIController::GetSearchString() {
    return CurrentSession().scan.GetSearchKey().value_or("");
}

// Does not wait for the worker: the walk sees the stop flag and returns on its own.
// EndSearchForNewResult is the call that also joins it.
void KXUIController::StopSearch() {
    KXUISessionParts& session = CurrentSession();
    // A walk still running ends early (the window calls this once a search has ended, the program
    // and a new result while one may run).
    session.scan.SetSearchStop(1);
    session.scan.SetSearching(0);
    session.scan.SetAddDataFlag(0);
}

// The stop comes first, so the join below waits only for a walk already ending.
void KXUIController::EndSearchForNewResult() {
    StopSearch();
    {
        KXUIWorkers& workers = State().workers;
        std::lock_guard<std::mutex> hold(workers.searchMutex);
        if (workers.search) workers.search->Join();
    }
    // The key belonged to the nodes that go: the new result is shown whole, and the same text may be
    // searched in it again.
    CurrentSession().scan.SetSearchKey("");
}

// Appends to out without clearing it. Without a search key nothing is added. Otherwise every shown
// node of the scan's type map is added, category by category.
void KXUIController::GetSearchResultToArr(std::vector<IFileNode*>* out) {
    KXUIScan& scan = CurrentSession().scan;
    if (!out || !scan.GetSearchKey()) return;
    for (const auto& [category, nodes] : scan.GetTypeMap())
        for (IFileNode* node : nodes)
            if (node && node->IsNodeShow()) out->push_back(node);
}

bool KXUIController::KXGetIsSearching() {
    return CurrentSession().scan.IsSearching() != 0;
}

bool KXUIController::IsSearchWorkerAlive() {
    KXUIWorkers& workers = State().workers;
    std::lock_guard<std::mutex> hold(workers.searchMutex);
    return workers.search && !workers.search->HasReturned();
}
