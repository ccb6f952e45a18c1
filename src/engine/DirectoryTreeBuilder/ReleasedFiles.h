// The live files of a quick scan that no listing or tree needs, released as they came. The duplicate test
// still compares later nodes with them (a deleted copy of a live file is refused, as it was while the
// live node was kept): what that test reads of a file is kept in 40 bytes instead of the node.
#pragma once

#include <string_view>
#include <vector>

#include "engine/Common/FlatKeyTable.h"
#include "engine/Common/HugePages.h"
#include "engine/Common/SearcherTypes.h"
#include "engine/Common/Types.h"

class CFileNode;

class CReleasedFiles {
public:
    // Remembers a file (never a folder) that is released.
    void Add(CFileNode& file);
    // True when the file `node` equals a released file of a tree of `type` as the duplicate test
    // (CFileNode::operator==) compares two files: same ID and parent ID, the same name, and the same
    // partition (for HFS+, or the same creation time and size).
    bool Matches(CFileNode& node, _tagSearcherType type) const;
    size_t size() const { return m_count; }
    // Starts loading id's slot, which Matches and Add look up first: a large table's slot is a cache
    // miss, which the caller's work in between then overlaps.
    void Prefetch(i64 id) const {
        if (!m_slots.empty()) __builtin_prefetch(&m_slots[SlotOf(id)]);
    }
    // Forgets them all (when the end of a scan releases the unused nodes, kept ones included).
    void Clear();

private:
    struct File {
        i64 parentId;
        u64 nameHash;  // of the name; a 64-bit hash stands for the name (two names of one ID and
                       // parent that differ yet hash alike are not to be met)
        _FILETIME creation;
        i64 size;
        u32 next;  // index + 1 of the file released before it with the same ID, 0 for none
        u16 partition;
        bool named;  // a node may have no name at all, which differs from an empty one
    };
    static File Fingerprint(CFileNode& file);
    // Blocks of one huge page each: a file's fingerprint never moves, and adding one allocates only at
    // a block's start (a block of the general allocator per few files cost more than the rest of Add).
    using Block = std::vector<File, hugepages::Allocator<File>>;
    static constexpr size_t kPerBlock = hugepages::kPageBytes / sizeof(File);
    const File& At(u32 index) const { return m_blocks[index / kPerBlock][index % kPerBlock]; }

    // ID -> index + 1 of the file of that ID released last, by open addressing, the ID in its slot: a
    // lookup is one cache miss (a FlatKeyTable's slot and then its entry were two).
    struct Slot {
        i64 id;
        u32 latest;  // 0: a free slot
    };
    // IDs are first clusters or record numbers: the files of one folder often have neighbouring ones.
    // Neighbours in groups of kGroup share a run of slots (a cache line or two, which the lookup of the
    // next file then finds loaded); the groups are spread by the hash.
    static constexpr u64 kGroup = 16;
    size_t SlotOf(i64 id) const {
        const u64 key = static_cast<u64>(id);
        const size_t spread = FlatKeyTable<i64, u32>::Hash(static_cast<i64>(key / kGroup)) * kGroup + key % kGroup;
        return spread & (m_slots.size() - 1);
    }
    // id's slot, or the free slot where it would go.
    size_t Probe(i64 id) const;
    std::vector<Slot, hugepages::Allocator<Slot>> m_slots;  // at most half full; size a power of 2
    size_t m_ids = 0;
    std::vector<Block> m_blocks;      // fingerprints in the order they came, kPerBlock to a block
    size_t m_count = 0;
};
