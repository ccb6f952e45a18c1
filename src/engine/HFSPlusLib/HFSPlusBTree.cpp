/*
 * Reads HFS+ B-trees (catalog, extents and attributes) node by node from a raw file. It either
 * looks up one key or walks every leaf and hands catalog files and folders to a tree builder. The
 * option base reads the node size and the header node on construction and owns the tree; each
 * subclass supplies key order and record decoding. The tree calls back through IHFSPlusBTreeOption
 * for nodes, keys, children and records, and reads the option's status with GetLastError after a
 * call returns null or zero. Subclass constructors call CreateTree last, so the tree is built only
 * once the header has been read.
 */
#include "engine/HFSPlusLib/HFSPlusBTree.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <unordered_set>
#include <vector>

#include "engine/Common/DebugChannel.h"
#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/HFSPlusLib/FastUnicodeCompare.h"
#include "engine/HFSPlusLib/HFSPlusFileNode.h"
#include "engine/HFSPlusLib/HFSPlusQuickSearchProgress.h"
#include "engine/HFSPlusLib/HFSPlusRawfile.h"
#include "engine/HFSPlusLib/HFSPlusResult.h"
#include "engine/HFSPlusLib/HFSPlusVolume.h"

using namespace hfsplus;

namespace {

// Three-way comparison: -1, 0 or 1 as a is below, equal to or above b.
int Order(u64 a, u64 b) { return a < b ? -1 : (a > b ? 1 : 0); }

// An allocation failure gives a null pointer rather than an exception, and callers turn it into
// kKindNoMemory.
BTKeyPtr NewKey() { return BTKeyPtr(new (std::nothrow) BTKey); }
BTRecordPtr NewRecord() { return BTRecordPtr(new (std::nothrow) BTRecord); }

}  // namespace

// ---- option base -------------------------------------------------------------------------------

CHFSPlusBTreeOptionBase::CHFSPlusBTreeOptionBase(CHFSPlusVolume* volume, CHFSPlusRawfile* file)
    : m_volume(volume), m_file(file), m_status(kNotReady) {
    if (!volume || !file) {
        m_status = HFSPLUS_FAIL(kKindNullArgument);
        return;
    }
    // The node size must be known before any node can be read, since CreateNode uses it to find
    // node 0. When it is zero, m_status keeps what PreGetNodeSize set, or kNotReady.
    m_nodeSize = PreGetNodeSize(file);
    if (m_nodeSize == 0) return;
    m_headerNode = CreateNode(0);
    if (!m_headerNode) return;
    // Record 0 of node 0 is the header record, which among other fields gives the root node.
    const auto record = m_headerNode->GetRecord(0);
    BTHeaderRec headerRec;
    if (!record || !DecodeHeaderRec(*record, headerRec)) {
        m_status = HFSPLUS_FAIL(kKindBadData);
        return;
    }
    m_headerRec = headerRec;
    m_status = 0;
}

CHFSPlusBTreeOptionBase::~CHFSPlusBTreeOptionBase() = default;

// Each subclass constructor calls this. A base that has already failed builds no tree, so its
// Search and Traverse then answer kKindNotReady.
void CHFSPlusBTreeOptionBase::CreateTree() {
    if (result::IsFailure(m_status)) return;
    m_tree.reset(new (std::nothrow) CHFSPlusBTree(m_volume, this));
    if (!m_tree) m_status = HFSPLUS_FAIL(kKindNoMemory);
}

u16 CHFSPlusBTreeOptionBase::PreGetNodeSize(CHFSPlusRawfile* file) {
    u8 first[node::kMinNodeSize];
    if (!file || file->Read(0, first, sizeof first) != sizeof first) {
        m_status = HFSPLUS_FAIL(kKindShortRead);
        return 0;
    }
    // The node size sits in the header record, which follows the node descriptor at the start of
    // node 0.
    return ByteReader(first, sizeof first).Be16(node::kDescriptorSize + header::kNodeSize).value_or(0);
}

// A key begins with its 16-bit big-endian length, which does not count itself. For example, a
// length of 6 means 8 bytes of key before the record's data.
std::optional<u32> CHFSPlusBTreeOptionBase::GetRealKeyLength(ByteReader record) {
    const auto length = record.Be16(0);
    if (!length) return std::nullopt;
    return u32(*length) + 2;
}

BTNodePtr CHFSPlusBTreeOptionBase::CreateNode(u32 nodeNumber) {
    if (!m_file || m_nodeSize == 0) {
        m_status = HFSPLUS_FAIL(kKindNotReady);
        return nullptr;
    }
    // Read whole or refused: the bytes need no zero fill before the read.
    std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[m_nodeSize]);
    if (!bytes) {
        m_status = HFSPLUS_FAIL(kKindNoMemory);
        return nullptr;
    }
    // Node n starts n node sizes into the file, and the u64 product keeps large node numbers from
    // wrapping.
    if (m_file->Read(u64(nodeNumber) * m_nodeSize, bytes.get(), m_nodeSize) != m_nodeSize) {
        m_status = HFSPLUS_FAIL(kKindShortRead);
        return nullptr;
    }
    BTNodePtr node(new (std::nothrow) CHFSPlusBTNode(std::move(bytes), m_nodeSize));
    if (!node) {
        m_status = HFSPLUS_FAIL(kKindNoMemory);
        return nullptr;
    }
    // A node that fails its own checks passes its status on.
    if (!node->IsValid()) {
        m_status = node->GetStatus();
        return nullptr;
    }
    return node;
}

u32 CHFSPlusBTreeOptionBase::GetChild(CHFSPlusBTNode* node, u16 index) {
    if (!node || !node->IsIndex()) {
        m_status = HFSPLUS_FAIL(kKindBadData);
        return 0;
    }
    const auto record = node->GetRecord(index);
    const auto keyBytes = record ? GetRealKeyLength(*record) : std::nullopt;
    // In an index node each record is a key followed by a 32-bit big-endian child node number. A
    // returned 0 is how callers see failure.
    const auto child = keyBytes ? record->Be32(*keyBytes) : std::nullopt;
    if (!child) {
        m_status = HFSPLUS_FAIL(kKindBadData);
        return 0;
    }
    return *child;
}

// A zero root tells callers to read the status instead.
u32 CHFSPlusBTreeOptionBase::GetRoot() {
    if (!m_headerRec) {
        m_status = HFSPLUS_QUIET(kKindNotReady);
        return 0;
    }
    return m_headerRec->rootNode;
}

std::optional<ByteReader> CHFSPlusBTreeOptionBase::RecordData(CHFSPlusBTNode* node, u16 index) {
    const auto record = node ? node->GetRecord(index) : std::nullopt;
    const auto keyBytes = record ? GetRealKeyLength(*record) : std::nullopt;
    // A key length running past the record means the record is damaged. Otherwise the data starts
    // right after the key.
    if (!keyBytes || *keyBytes > record->size()) {
        m_status = HFSPLUS_QUIET(kKindBadData);
        return std::nullopt;
    }
    return record->From(*keyBytes);
}

BTKeyPtr CHFSPlusBTreeOptionBase::ReadKey(CHFSPlusBTNode* node, u16 index, bool (*decode)(ByteReader, BTKey&)) {
    BTKeyPtr key = NewKey();
    if (!key) {
        m_status = HFSPLUS_FAIL(kKindNoMemory);
        return nullptr;
    }
    return ReadKeyInto(node, index, decode, *key) ? std::move(key) : nullptr;
}

bool CHFSPlusBTreeOptionBase::ReadKeyInto(CHFSPlusBTNode* node, u16 index, bool (*decode)(ByteReader, BTKey&),
                                          BTKey& key) {
    const auto record = node ? node->GetRecord(index) : std::nullopt;
    if (!record || !decode(*record, key)) {
        m_status = HFSPLUS_QUIET(kKindBadData);
        return false;
    }
    return true;
}

BTRecordPtr CHFSPlusBTreeOptionBase::ReadData(CHFSPlusBTNode* node, u16 index, bool (*decode)(ByteReader, BTRecord&),
                                              u64 undecodable) {
    BTRecordPtr record = NewRecord();
    if (!record) {
        m_status = HFSPLUS_FAIL(kKindNoMemory);
        return nullptr;
    }
    return ReadDataInto(node, index, decode, undecodable, *record) ? std::move(record) : nullptr;
}

// The caller chooses the status that a record which does not decode leaves: the catalog passes a
// quiet bad-data code, the attributes pass 0.
bool CHFSPlusBTreeOptionBase::ReadDataInto(CHFSPlusBTNode* node, u16 index, bool (*decode)(ByteReader, BTRecord&),
                                           u64 undecodable, BTRecord& record) {
    const auto data = RecordData(node, index);
    if (!data) return false;
    if (!decode(*data, record)) {
        m_status = undecodable;
        return false;
    }
    return true;
}

u64 CHFSPlusBTreeOptionBase::Search(const BTKey& key, HFSPlusSearchResult& result, BTRecordPtr* record) {
    if (!m_tree) return HFSPLUS_QUIET(kKindNotReady);
    return m_tree->Search(key, result, record);
}

void CHFSPlusBTreeOptionBase::KeepSearchedNodes(bool keep) {
    if (m_tree) m_tree->KeepSearchedNodes(keep);
}

u64 CHFSPlusBTreeOptionBase::Traverse(IDirecotryTreeBuilder* builder, CHFSPlusQuickFileSystemSearchProgress* progress,
                                      std::vector<u32>* listedLeaves) {
    if (!m_tree) return HFSPLUS_QUIET(kKindNotReady);
    return m_tree->Traverse(builder, progress, listedLeaves);
}

// ---- catalog -----------------------------------------------------------------------------------

CHFSPlusCatalog::CHFSPlusCatalog(CHFSPlusVolume* volume, CHFSPlusRawfile* file) : CHFSPlusBTreeOptionBase(volume, file) {
    CreateTree();
}

// Catalog keys order by parent ID, then by name, with names capped at kMaxNameUnits units. The
// volume's key compare type picks case-folding or binary order, and with no volume 0 is passed.
int CHFSPlusCatalog::CompareKey(const BTKey& a, const BTKey& b, u8 keyCompareType) {
    if (a.parentID != b.parentID) return a.parentID < b.parentID ? -1 : 1;
    const u16 la = std::min<u16>(a.nameLength, catkey::kMaxNameUnits);
    const u16 lb = std::min<u16>(b.nameLength, catkey::kMaxNameUnits);
    if (keyCompareType == header::kCaseFolding) return FastUnicodeCompare(a.name.data(), la, b.name.data(), lb);
    return BinaryUnicodeCompare(a.name.data(), la, b.name.data(), lb);
}

int CHFSPlusCatalog::Compare(const BTKey& a, const BTKey& b) {
    return CompareKey(a, b, m_volume ? m_volume->GetKeyCompareType() : 0);
}

BTKeyPtr CHFSPlusCatalog::KeyRead(CHFSPlusBTNode* node, u16 index) { return ReadKey(node, index, DecodeCatalogKey); }

namespace {
bool DecodeCatalogData(ByteReader data, BTRecord& r) { return DecodeCatalogRecord(data, r.catalog); }
}  // namespace

BTRecordPtr CHFSPlusCatalog::DataRead(CHFSPlusBTNode* node, u16 index) {
    if (!node || !node->IsLeaf()) {
        m_status = HFSPLUS_FAIL(kKindBadData);
        return nullptr;
    }
    return ReadData(node, index, DecodeCatalogData, HFSPLUS_QUIET(kKindBadData));
}

bool CHFSPlusCatalog::KeyReadInto(CHFSPlusBTNode* node, u16 index, BTKey& key) {
    return ReadKeyInto(node, index, DecodeCatalogKey, key);
}

bool CHFSPlusCatalog::DataReadInto(CHFSPlusBTNode* node, u16 index, BTRecord& record) {
    if (!node || !node->IsLeaf()) {
        m_status = HFSPLUS_FAIL(kKindBadData);
        return false;
    }
    return ReadDataInto(node, index, DecodeCatalogData, HFSPLUS_QUIET(kKindBadData), record);
}

// The walk uses this when it has a builder. Thread records are only checked to decode and given
// their type, since the walk skips them; other records are decoded fully.
bool CHFSPlusCatalog::ListedDataReadInto(CHFSPlusBTNode* node, u16 index, BTRecord& record) {
    if (!node || !node->IsLeaf()) return DataReadInto(node, index, record);
    // A record whose bytes are not there fails here as DataReadInto fails (same status).
    const auto data = RecordData(node, index);
    if (!data) return false;
    const auto type = data->Be16(catrec::kRecordType);
    if (!type || (*type != catrec::kFolderThread && *type != catrec::kFileThread)) {
        // Decoded from the bytes at hand, as DataReadInto would decode them.
        if (DecodeCatalogData(*data, record)) return true;
        m_status = HFSPLUS_QUIET(kKindBadData);
        return false;
    }
    if (!CatalogThreadDecodes(*data)) {
        m_status = HFSPLUS_QUIET(kKindBadData);
        return false;
    }
    // Only the type is filled in, and the rest of record keeps whatever it held before.
    record.catalog.recordType = *type;
    return true;
}

// ---- extents -----------------------------------------------------------------------------------

CHFSPlusExtents::CHFSPlusExtents(CHFSPlusVolume* volume, CHFSPlusRawfile* file) : CHFSPlusBTreeOptionBase(volume, file) {
    CreateTree();
}

// Extent keys order by file ID, then fork type, then start block.
int CHFSPlusExtents::CompareKey(const BTKey& a, const BTKey& b) {
    if (int o = Order(a.fileID, b.fileID)) return o;
    if (int o = Order(a.forkType, b.forkType)) return o;
    return Order(a.startBlock, b.startBlock);
}

BTKeyPtr CHFSPlusExtents::KeyRead(CHFSPlusBTNode* node, u16 index) { return ReadKey(node, index, DecodeExtentKey); }

BTRecordPtr CHFSPlusExtents::DataRead(CHFSPlusBTNode* node, u16 index) {
    if (!node || !node->IsLeaf()) {
        m_status = HFSPLUS_FAIL(kKindReadFailed);
        return nullptr;
    }
    const auto record = node->GetRecord(index);
    BTRecordPtr out = NewRecord();
    if (!out) {
        m_status = HFSPLUS_FAIL(kKindNoMemory);
        return nullptr;
    }
    if (!record || !DecodeExtentRecord(*record, extkey::kSize, out->extents)) {
        m_status = HFSPLUS_QUIET(kKindBadData);
        return nullptr;
    }
    return out;
}

// ---- attributes --------------------------------------------------------------------------------

CHFSPlusAttribute::CHFSPlusAttribute(CHFSPlusVolume* volume, CHFSPlusRawfile* file) : CHFSPlusBTreeOptionBase(volume, file) {
    CreateTree();
}

// Attribute keys order by file ID, then by name unit by unit, and a name that is a prefix of the
// other comes first ("ab" before "abc"). The start block is not compared.
int CHFSPlusAttribute::CompareKey(const BTKey& a, const BTKey& b) {
    if (int o = Order(a.fileID, b.fileID)) return o;
    const u16 common = std::min(a.nameLength, b.nameLength);
    for (u16 i = 0; i < common; ++i) {
        if (a.name[i] != b.name[i]) return a.name[i] < b.name[i] ? -1 : 1;
    }
    return Order(a.nameLength, b.nameLength);
}

BTKeyPtr CHFSPlusAttribute::KeyRead(CHFSPlusBTNode* node, u16 index) { return ReadKey(node, index, DecodeAttributeKey); }

BTRecordPtr CHFSPlusAttribute::DataRead(CHFSPlusBTNode* node, u16 index) {
    if (!node || !node->IsLeaf()) {
        m_status = HFSPLUS_FAIL(kKindBadData);
        return nullptr;
    }
    // Another record type gives no record, and no failure.
    return ReadData(node, index, [](ByteReader data, BTRecord& r) { return DecodeAttributeRecord(data, r.attribute); },
                    0);
}

// Debug dump for a walk with no builder. It prints the low byte of each name unit, with carriage
// returns dropped.
void CHFSPlusAttribute::KeyPrint(const BTKey& key) {
    std::string name;
    for (u16 i = 0; i < key.nameLength && i < key.name.size(); ++i) {
        const char c = static_cast<char>(key.name[i] & 0xFF);
        if (c != '\r') name += c;
    }
    EngineDebug("keyLength:%u\tfileID:%u\tstartBlock:%u\tName:%s", key.keyLength, key.fileID, key.startBlock,
                name.c_str());
}

void CHFSPlusAttribute::DataPrint(const BTRecord&) {}

// ---- tree --------------------------------------------------------------------------------------

CHFSPlusBTree::CHFSPlusBTree(CHFSPlusVolume* volume, IHFSPlusBTreeOption* option)
    : m_volume(volume), m_option(option), m_status(kNotReady) {
    m_status = (!volume || !option) ? HFSPLUS_FAIL(kKindNullArgument) : 0;
}

// Descends from the root toward key. In each node it finds the first record whose key is not below
// key; in an index node it goes down the child before it. In the leaf it reports the node and
// record index, and sets found only on an exact match. A node comes either from the keep cache,
// searched by its decoded keys, or freshly read and decoded key by key.
u64 CHFSPlusBTree::Search(const BTKey& key, HFSPlusSearchResult& result, BTRecordPtr* record) {
    if (!m_option) return HFSPLUS_FAIL(kKindNotReady);
    if (record) record->reset();
    u32 n = m_option->GetRoot();
    if (n == 0) return m_option->GetLastError();
    // The result is cleared only after the root is known, so a failure before that leaves the
    // caller's result untouched.
    result = HFSPlusSearchResult{};
    std::vector<u32> path;
    for (;;) {
        // A child that is itself or one of the nodes above it would loop for ever.
        if (path.size() >= kMaxDepth || std::find(path.begin(), path.end(), n) != path.end())
            return m_status = HFSPLUS_FAIL(kKindBadData);
        path.push_back(n);
        BTNodePtr read;
        const KeptNode* kept = nullptr;
        // Kept answers null in two cases. When the node cannot be read, m_keep stays set and its
        // status is returned. When memory runs out, Kept has turned keeping off and the node is
        // read below.
        if (m_keep) {
            kept = Kept(n);
            // Without memory to keep it, the node is read as by the plain search.
            if (!kept && m_keep) return m_option->GetLastError();
        }
        if (!kept) {
            read = m_option->CreateNode(n);
            if (!read) return m_option->GetLastError();
        }
        CHFSPlusBTNode* node = kept ? kept->node.get() : read.get();
        const u16 count = node->GetRecordCount();
        u16 first = count;  // first record whose key is not below the search key
        int order = 1;
        if (kept) {
            const auto& keys = kept->keys;
            size_t at = keys.size();
            // Sorted keys allow a binary search. Keys out of order fall back to a linear scan,
            // which gives the same first record as the plain loop.
            if (kept->ascending) {
                at = size_t(std::lower_bound(keys.begin(), keys.end(), key,
                                             [this](const BTKey& a, const BTKey& b) {
                                                 return m_option->Compare(a, b) < 0;
                                             }) -
                            keys.begin());
                if (at < keys.size()) order = m_option->Compare(keys[at], key);
            } else {
                for (at = 0; at < keys.size(); ++at) {
                    order = m_option->Compare(keys[at], key);
                    if (order >= 0) break;
                }
            }
            // When at equals keys.size() and every record decoded, every key is below the search
            // key and first stays count.
            if (at < keys.size()) {
                first = u16(at);
            } else if (keys.size() < count) {
                // The plain search reads on to the key that does not decode, and fails there.
                if (!m_option->KeyRead(node, u16(keys.size()))) return m_option->GetLastError();
                return m_status = HFSPLUS_QUIET(kKindBadData);
            }
        } else {
            for (u16 i = 0; i < count; ++i) {
                BTKeyPtr recordKey = m_option->KeyRead(node, i);
                if (!recordKey) return m_option->GetLastError();
                order = m_option->Compare(*recordKey, key);
                if (order >= 0) {
                    first = i;
                    break;
                }
            }
        }
        if (node->IsIndex()) {
            // Worked example with keys 10, 20, 30. Key 20 gives first 1, order 0, j 2, child 1.
            // Key 25 gives first 2, j 2, child 1. Key 5 gives j 0 and child 0. Key 35 gives first
            // 3 and child 2.
            u32 j = first == count ? count : (order == 0 ? u32(first) + 1 : first);
            // A key below every key of the node goes down the first child.
            const u16 child = u16(std::max<u32>(j, 1) - 1);
            // An index node with no records has no child to follow.
            if (count == 0) return m_status = HFSPLUS_FAIL(kKindBadData);
            n = m_option->GetChild(node, child);
            if (n == 0) return m_option->GetLastError();
            continue;
        }
        if (!node->IsLeaf()) return m_status = HFSPLUS_FAIL(kKindBadData);
        // Every leaf key is below the search key, so nothing is found and nodeNumber and
        // recordIndex stay cleared.
        if (first == count) return m_status = 0;
        result.nodeNumber = n;
        result.recordIndex = first;
        // Not an exact match: the result points at the first greater record and found stays 0.
        if (order != 0) return m_status = 0;
        result.found = 1;
        if (record) {
            *record = m_option->DataRead(node, first);
            if (!*record) {
                result.found = 0;
                // A decode failure that recorded no status, as the attributes' does, is still
                // reported as quiet bad data.
                return m_option->GetLastError() ? m_option->GetLastError() : HFSPLUS_QUIET(kKindBadData);
            }
        }
        return m_status = 0;
    }
}

// Turning keeping on or off always drops the cache, so kept nodes never outlive a change of mode.
void CHFSPlusBTree::KeepSearchedNodes(bool keep) {
    m_keep = keep;
    m_kept.clear();
    m_keptKeys = 0;
}

// Reads a node once and keeps it with its decoded keys, by node number. If adding the node would
// pass kMaxKeptKeys keys in all, the whole cache is dropped first, and the new node is then kept
// anyway. Keys are decoded up to the first that fails, so keys may hold fewer entries than the
// node has records.
const CHFSPlusBTree::KeptNode* CHFSPlusBTree::Kept(u32 n) {
    if (auto it = m_kept.find(n); it != m_kept.end()) return &it->second;
    KeptNode kept;
    kept.node = m_option->CreateNode(n);
    if (!kept.node) return nullptr;
    const u16 count = kept.node->GetRecordCount();
    if (m_keptKeys + count > kMaxKeptKeys) {
        m_kept.clear();
        m_keptKeys = 0;
    }
    try {
        kept.keys.reserve(count);
        for (u16 i = 0; i < count; ++i) {
            kept.keys.emplace_back();
            if (!m_option->KeyReadInto(kept.node.get(), i, kept.keys.back())) {
                kept.keys.pop_back();
                break;
            }
        }
        kept.ascending = true;
        // ascending tells Search whether a binary search gives the same answer as a linear scan.
        for (size_t i = 1; i < kept.keys.size() && kept.ascending; ++i)
            kept.ascending = m_option->Compare(kept.keys[i - 1], kept.keys[i]) <= 0;
        m_keptKeys += kept.keys.size();
        return &m_kept.emplace(n, std::move(kept)).first->second;
    } catch (const std::bad_alloc&) {
        KeepSearchedNodes(false);
        return nullptr;
    }
}

struct CHFSPlusBTree::WalkState {
    IDirecotryTreeBuilder* builder;
    CHFSPlusQuickFileSystemSearchProgress* progress;
    // Node numbers already walked, shared by the whole walk, so a node reached a second time is
    // rejected.
    std::unordered_set<u32> visited;
    std::vector<u32>* listedLeaves;
    u64 records = 0;  // records read
    u32 damaged = 0;  // nodes that could not be read, and leaves a record of which could not be
};

// Walks the tree depth first from the root, taking index children in record order. Damaged nodes
// and leaves are counted and skipped. Only a stop, a loop, an unreadable child pointer or too deep
// a tree end the walk with a failure.
u64 CHFSPlusBTree::Traverse(IDirecotryTreeBuilder* builder, CHFSPlusQuickFileSystemSearchProgress* progress,
                            std::vector<u32>* listedLeaves) {
    if (!m_option) return HFSPLUS_FAIL(kKindNotReady);
    const u32 root = m_option->GetRoot();
    if (root == 0) return m_option->GetLastError();
    WalkState state{builder, progress, {}, listedLeaves};
    m_status = Walk(state, root, 0);
    // A tree none of whose records could be read lists nothing: that is the tree's failure, not an empty tree.
    if (!result::IsFailure(m_status) && state.damaged > 0 && state.records == 0)
        m_status = HFSPLUS_QUIET(kKindNoLeafRead);
    return m_status;
}

u64 CHFSPlusBTree::Walk(WalkState& state, u32 nodeNumber, u32 depth) {
    if (state.progress && !state.progress->Continued()) return HFSPLUS_FAIL(kKindStopped);
    // Each node is walked once and the depth is bounded: a child pointing to itself, to a node above it
    // or to a node already walked is damage, not more files.
    if (depth >= kMaxDepth || !state.visited.insert(nodeNumber).second) return HFSPLUS_FAIL(kKindBadData);
    BTNodePtr node = m_option->CreateNode(nodeNumber);
    // A node that cannot be read or is damaged (its record offsets, its kind) is left out, and the walk
    // goes on with its siblings: the other leaves' files are listed.
    if (!node) {
        ++state.damaged;
        return 0;
    }
    const u16 count = node->GetRecordCount();
    // With no progress object, or an empty node, no records are read below this node.
    if (!state.progress || count == 0) return 0;
    if (node->IsIndex()) {
        // Each child asks the sink before it is walked.
        for (u16 i = 0; i < count; ++i) {
            // A child pointer that cannot be read ends the whole walk, unlike a node that cannot
            // be read.
            const u32 child = m_option->GetChild(node.get(), i);
            if (child == 0) return m_option->GetLastError();
            const u64 code = Walk(state, child, depth + 1);
            // A failure from any child, such as a stop or a loop, ends the walk.
            if (result::IsFailure(code)) return code;
        }
        return 0;
    }
    if (!node->IsLeaf()) {
        ++state.damaged;
        return 0;
    }
    bool everyRecord = true;
    // One key and one record for all records of the leaf (the file node copies what it takes).
    BTKey key;
    BTRecord record;
    for (u16 i = 0; i < count; ++i) {
        // Stopping in the middle of a leaf returns without a failure. The next node's Walk then
        // reports kKindStopped.
        if (!state.progress->Continued()) return 0;
        // A record that cannot be read ends its leaf, not the walk: the other leaves' files are listed.
        if (!m_option->KeyReadInto(node.get(), i, key) ||
            !(state.builder ? m_option->ListedDataReadInto(node.get(), i, record)
                            : m_option->DataReadInto(node.get(), i, record))) {
            ++state.damaged;
            return 0;
        }
        ++state.records;
        // With no builder, the walk only dumps each key and record to the debug channel.
        if (!state.builder) {
            m_option->KeyPrint(key);
            m_option->DataPrint(record);
            continue;
        }
        // Threads (half the records) make no node: not built only to be dropped.
        if (record.catalog.recordType != catrec::kFile && record.catalog.recordType != catrec::kFolder) continue;
        // With no memory, the record is skipped and the leaf is kept out of listedLeaves.
        auto* file = new (std::nothrow) CHFSPlusFileNode(m_volume, &key, &record.catalog, 0);
        if (!file) {
            everyRecord = false;
            continue;
        }
        // A node ID of -1 marks a record the file node could not take. It is dropped without
        // failing the leaf.
        if (file->GetCurrentNodeID() == -1) {
            delete file;
            continue;
        }
        state.progress->UpdateProgress();
        // The builder keeps a node only when AddNode returns true; otherwise it is freed here.
        if (!state.builder->AddNode(file, SEARCHER_HFSPLUS)) delete file;
    }
    // A leaf is listed only when all its records were read and every file or folder node was
    // built.
    if (state.listedLeaves && state.builder && everyRecord) state.listedLeaves->push_back(nodeNumber);
    return 0;
}
