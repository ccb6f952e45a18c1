#include "bridge/SaveRestore/SavedResultReplay.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/SaveRestore/RestoreFileNode.h"
#include "bridge/SaveRestore/SavedResultFormat.h"
#include "bridge/SaveRestore/SavedResultFrames.h"
#include "bridge/SaveRestore/LoadedVolumeCache.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/Common/IProgress.h"
#include "engine/Common/ResultCode.h"
#include "engine/Common/LoadedVolume.h"
#include "engine/Utility/SearchedPartitionInfo.h"

namespace SaveRestoreResult {

using namespace saved_result;

namespace {

// The smallest root: marker, a system-node record with empty names and no runs, P = 0, end marker.
constexpr u64 kMinRootBytes = 4 + 88 + 8 + 4 + 4;

struct NodeReleaser {
    void operator()(IFileNode* node) const {
        if (node) node->Release();
    }
};
using NodePtr = std::unique_ptr<IFileNode, NodeReleaser>;

// The order in which a root's nodes, read in the saved order (breadth first, each folder's children
// first to last), are handed to the tree builder so that the loaded tree shows every folder's children
// in that saved order, folders and files interleaved as saved. The builder links each node in front of
// the siblings linked before it, and links a folder when the first file below it is linked: so each
// folder comes first, then its children last to first, each child folder followed at once by what lies
// below it. A folder's children are found as the builder finds them, by parent ID (and partition);
// the root's by the root's ID. Nodes whose parent is no folder of the root (the lost files) follow, last
// to first, each with what lies below it; then anything left (parent IDs in a cycle), last to first.
// Only the order changes: every node is handed once.
std::vector<size_t> SavedOrderHandOver(const std::vector<RestoreFileNode*>& nodes, i64 rootId) {
    struct KeyHash {
        size_t operator()(const std::pair<i64, u16>& k) const { return std::hash<i64>()(k.first) * 31u + k.second; }
    };
    using Key = std::pair<i64, u16>;
    std::unordered_map<Key, std::vector<size_t>, KeyHash> children;
    std::unordered_set<Key, KeyHash> folders;
    std::vector<size_t> rootChildren;
    auto parentKey = [&](size_t i) { return Key{nodes[i]->GetParentNodeID(), nodes[i]->GetBelongedPartition()}; };
    auto ownKey = [&](size_t i) { return Key{nodes[i]->GetCurrentNodeID(), nodes[i]->GetBelongedPartition()}; };
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i]->GetParentNodeID() == rootId)
            rootChildren.push_back(i);
        else
            children[parentKey(i)].push_back(i);
        if (nodes[i]->IsDirectory()) folders.insert(ownKey(i));
    }
    std::vector<size_t> order;
    order.reserve(nodes.size());
    std::vector<bool> handed(nodes.size(), false);
    std::unordered_set<Key, KeyHash> opened;
    // Each entry: a list of siblings and how many of them are still to hand (from its end).
    std::vector<std::pair<const std::vector<size_t>*, size_t>> stack;
    auto hand = [&](size_t i) {
        handed[i] = true;
        order.push_back(i);
        if (!nodes[i]->IsDirectory() || !opened.insert(ownKey(i)).second) return;
        if (auto below = children.find(ownKey(i)); below != children.end())
            stack.emplace_back(&below->second, below->second.size());
    };
    auto drain = [&] {
        while (!stack.empty()) {
            auto& [list, left] = stack.back();
            if (left == 0) {
                stack.pop_back();
                continue;
            }
            const size_t next = (*list)[--left];
            if (!handed[next]) hand(next);
        }
    };
    stack.emplace_back(&rootChildren, rootChildren.size());
    drain();
    for (size_t i = nodes.size(); i-- > 0;) {
        if (!handed[i] && nodes[i]->GetParentNodeID() != rootId && !folders.count(parentKey(i))) {
            hand(i);
            drain();
        }
    }
    for (size_t i = nodes.size(); i-- > 0;) {
        if (!handed[i]) {
            hand(i);
            drain();
        }
    }
    return order;
}

}  // namespace

void CRestoreScanSink::ClearMapCell() {
    for (auto& [type, records] : m_partitions) {
        for (CSearchedPartitionInfo* record : records) delete record;
    }
    m_partitions.clear();
}

std::vector<CSearchedPartitionInfo*>& CRestoreScanSink::GetSearchedPartition(int searcherType) {
    return m_partitions[searcherType];
}

u64 CRestoreScanSink::SetDirecotryTreeBuilder(IDirecotryTreeBuilder* builder, IProgress* progress,
                                              IStorageDevice* device) {
    m_device = device;
    m_checkOnly = false;
    if (!m_archive || !builder || !progress) return result::Make(result::kModuleController, 0x103, result::kKindBadArgument);
    builder->PublishWithoutPause();
    if (m_selector) {
        std::optional<Selection> selection = m_selector(device);
        if (!selection) return result::kSuccess;
        m_selection = std::move(*selection);
    }
    return RunReplay(builder, progress);
}

u32 CRestoreScanSink::CheckWholeFile(IProgress* progress) {
    m_device = nullptr;
    m_checkOnly = true;
    if (!m_archive || !progress) {
        m_errorCode = kCodeFormat;
        return m_errorCode;
    }
    RunReplay(nullptr, progress);
    m_checkOnly = false;
    return m_errorCode;
}

u64 CRestoreScanSink::RunReplay(IDirecotryTreeBuilder* builder, IProgress* progress) {
    m_errorCode = 0;
    m_errorField.clear();
    m_errorOffset = -1;
    m_stopped = false;
    try {
        Replay(builder, progress);
    } catch (const CSavedResultError& e) {
        m_errorCode = e.GetErrorcode();
        m_errorField = e.Field();
        m_errorOffset = e.Offset();
    } catch (const CRSException& e) {
        // The archive's own failures while reading (I/O errors) refuse the file as well.
        m_errorCode = kCodeFormat;
        m_errorField = "frame 3 (archive error " + std::to_string(e.GetErrorcode()) + ")";
    } catch (const std::bad_alloc&) {
        m_errorCode = kCodeFormat;
        m_errorField = "frame 3 (out of memory)";
    }
    try {
        m_archive->CloseFrame();
    } catch (const CRSException&) {
    }
    if (m_errorCode != 0) return result::Make(result::kModuleController, 0x104, m_errorCode);
    return result::kSuccess;
}

void CRestoreScanSink::Replay(IDirecotryTreeBuilder* builder, IProgress* progress) {
    // Read before frame 3 is opened (one frame is open at a time); they come in the order of the nodes.
    const std::vector<SavedValidLength> validLengths = ReadValidLengths(*m_archive);
    size_t nextValid = 0;
    const std::vector<SavedNodePlace> held = ReadHeldClusters(*m_archive);
    size_t nextHeld = 0;
    const std::vector<SavedCopyMarks> marked = ReadCopyMarks(*m_archive);
    size_t nextMarked = 0;
    OpenSavedFrame(*m_archive, _frFileSystemNode, kCodeFormat, "frame 3 (nodes)");
    ClearMapCell();
    SavedFrameReader in(*m_archive, kCodeFormat);
    const i64 countAt = in.Position();
    const u64 roots = in.U64("root count");
    if (roots > in.Left() / kMinRootBytes) in.Fail("root count", countAt);
    Step();

    // One replay takes, of the roots named as its volume, the first one not yet taken of each searcher type:
    // a deep scan of a volume gives it a file-system root and a signature root (both taken), while two
    // volumes of one name, each a root of the same type, are replayed one after the other (one root each).
    std::set<int> typesTaken;
    for (u64 r = 0; r < roots; ++r) {
        if (!progress->Continued()) {
            m_stopped = true;
            return;
        }
        const i64 markerAt = in.Position();
        if (in.U32("root marker") != kRootMarker) in.Fail("root marker", markerAt);
        std::unique_ptr<RestoreSystemNode> root(RestoreSystemNode::ReadSystemNode(in));
        const _tagSearcherType type = root->GetSearcheType();
        const std::string volume = root->GetVolumeName();
        bool taken = !m_checkOnly && m_selection.takeAll;
        if (!taken && !m_checkOnly && !typesTaken.count(type) && volume == m_selection.volumeName && !m_takenRoots.count(r)) {
            taken = true;
            typesTaken.insert(type);
            m_takenRoots.insert(r);
        }
        const i64 rootId = root->GetCurrentNodeID();
        // Each root of a searcher type holds that type's partition records, all of them: a replay that
        // takes two roots of one type keeps the first one's.
        const bool recordsTaken = taken && (m_partitions.find(type) == m_partitions.end() || m_partitions[type].empty());
        if (taken) {
            builder->AddSearcherInfo(type, rootId);
            Step();
        }
        // Its place in the tree is taken by the builder's own root.
        root.reset();

        const i64 partitionsAt = in.Position();
        const u32 partitions = in.U32("partition count");
        if (partitions > kMaxPartitions) in.Fail("partition count", partitionsAt);
        for (u32 p = 0; p < partitions; ++p) {
            std::unique_ptr<CSearchedPartitionInfo> record(ReadPartitionRecord(in));
            if (recordsTaken) m_partitions[type].push_back(record.release());
        }

        // A taken root's nodes are all read before the first is handed over, in the order that gives the
        // saved one. What was read before a refusal or a stop is handed over all the same (the builder
        // had it before, when each node was handed over as it was read); a stop while they are handed
        // over ends the handing.
        std::vector<NodePtr> read;
        IFileNode* firstTaken = nullptr;
        auto handOver = [&](bool stoppable) {
            std::vector<RestoreFileNode*> shapes;
            shapes.reserve(read.size());
            for (const NodePtr& node : read) shapes.push_back(static_cast<RestoreFileNode*>(node.get()));
            for (size_t i : SavedOrderHandOver(shapes, rootId)) {
                if (stoppable && !progress->Continued()) {
                    m_stopped = true;
                    break;
                }
                if (builder->AddNode(read[i].get(), type)) {
                    if (!firstTaken) firstTaken = read[i].get();
                    (void)read[i].release();
                }
                Step();
            }
            read.clear();
        };
        try {
            for (u64 nodeIndex = 0;; ++nodeIndex) {
                const i64 nodeAt = in.Position();
                const u32 marker = in.U32("node marker");
                if (marker == kEndMarker) break;
                if (marker != kNodeMarker) in.Fail("node marker", nodeAt);
                if (!progress->Continued()) {
                    m_stopped = true;
                    break;
                }
                RestoreFileNode* file = RestoreFileNode::ReadFileNode(in);
                NodePtr node(file);
                const std::pair<u64, u64> place{r, nodeIndex};
                while (nextValid < validLengths.size() &&
                       std::pair(validLengths[nextValid].root, validLengths[nextValid].node) < place)
                    ++nextValid;
                if (nextValid < validLengths.size() &&
                    std::pair(validLengths[nextValid].root, validLengths[nextValid].node) == place) {
                    // Never more than the size: a larger length in a damaged file reads the size, as before.
                    const u64 size = static_cast<u64>(file->GetFileSize());
                    file->UpdateValidDataSize(static_cast<i64>(std::min(validLengths[nextValid].valid, size)));
                }
                while (nextHeld < held.size() && std::pair(held[nextHeld].root, held[nextHeld].node) < place) ++nextHeld;
                if (nextHeld < held.size() && std::pair(held[nextHeld].root, held[nextHeld].node) == place &&
                    file->IsDeleted() && !file->IsDirectory())
                    file->MarkClustersHeldByOthers();
                while (nextMarked < marked.size() &&
                       std::pair(marked[nextMarked].place.root, marked[nextMarked].place.node) < place)
                    ++nextMarked;
                if (nextMarked < marked.size() &&
                    std::pair(marked[nextMarked].place.root, marked[nextMarked].place.node) == place &&
                    !file->IsDirectory())
                    file->SetCopyMarks(marked[nextMarked].marks);
                if (taken) read.push_back(std::move(node));
                Step();
            }
        } catch (...) {
            if (taken) handOver(false);
            throw;
        }
        if (taken) {
            handOver(!m_stopped);
            builder->FlashBuild(type);
            // Compressed files that read through their volume find it from the tree's root.
            IFileNode* top = TopmostAncestor(firstTaken);
            const FileSystemTraits* row = FindFileSystemTraits(type);
            if (row && row->openLoadedVolume && m_device && top)
                LoadedVolumeCache::Instance().Put(top, row->openLoadedVolume(m_device));
        }
        if (m_stopped) return;
    }
}

}  // namespace SaveRestoreResult
