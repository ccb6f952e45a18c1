// The live files of a quick scan that no listing or tree needs, released as they came. The duplicate test
// still compares later nodes with them (a deleted copy of a live file is refused, as it was while the
// live node was kept): what that test reads of a file is kept in 16 bytes instead of the node (24 where
// the creation time and size are compared too).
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
    // Whether the creation time and size are kept (the default) for Matches of a type whose duplicate rule
    // compares them (DuplicateRule::kFilesByTimeAndSize); a tree of another type never does. Set before
    // the first Add.
    void KeepTimeAndSize(bool keep) {
        if (m_count == 0) m_keepTimeAndSize = keep;
    }
    // Remembers a file (never a folder) that is released.
    void Add(CFileNode& file);
    // True when the file `node` equals a released file of a tree of `type` as the duplicate test
    // (CFileNode::operator==) compares two files: same ID and parent ID, the same name, and the same
    // partition (or, under the rule of time and size, the same creation time and size).
    bool Matches(CFileNode& node, _tagSearcherType type) const;
    size_t size() const { return m_count; }
    // Starts loading id's slot, which Matches and Add look up first: a large table's slot is a cache
    // miss, which the caller's work in between then overlaps.
    void Prefetch(i64 id) const {
        if (!m_slots.empty()) __builtin_prefetch(&m_slots[SlotOf(TagOf(id))]);
    }
    // Forgets them all (when the end of a scan releases the unused nodes, kept ones included).
    void Clear();

private:
    struct File {
        // A hash of the parent ID and the name (a node may have no name at all, which differs from an
        // empty one) in the high 48 bits, the partition in the low 16. The hash stands for the parent ID
        // and name, as two files of one ID whose parent IDs and names differ yet hash alike are not to
        // be met.
        u64 nameAndPartition;
        u32 idHigh;  // the ID's high 32 bits: its low 32 are the tag of its slot
        u32 next;    // index + 1 of the file released before it with the same ID, 0 for none
        u16 Partition() const { return static_cast<u16>(nameAndPartition); }
        u64 ParentAndName() const { return nameAndPartition >> 16; }
    };
    // 16 bytes, not 24 with the whole ID and a 64-bit hash: fresh memory, which costs its clearing,
    // was a tenth of a quick scan's processor time (a million files: peak 70.8 -> 64.7 MiB, processor
    // time 0.93 of the 24-byte fingerprints').
    static_assert(sizeof(File) == 16);
    static u32 IdHighOf(i64 id) { return static_cast<u32>(static_cast<u64>(id) >> 32); }
    // The fingerprint of a file, and the hash of its creation time and size.
    static File Fingerprint(CFileNode& file);
    static u64 TimeAndSizeOf(CFileNode& file);
    // Blocks of one huge page each: a file's fingerprint never moves, and adding one allocates only at
    // a block's start (a block of the general allocator per few files cost more than the rest of Add).
    // The times and sizes, where kept, lie in blocks of their own, by the same index.
    using Block = std::vector<File, hugepages::Allocator<File>>;
    using TimesBlock = std::vector<u64, hugepages::Allocator<u64>>;
    static constexpr size_t kPerBlock = hugepages::kPageBytes / sizeof(File);
    static constexpr size_t kTimesPerBlock = hugepages::kPageBytes / sizeof(u64);
    const File& At(u32 index) const { return m_blocks[index / kPerBlock][index % kPerBlock]; }
    u64 TimeAndSizeAt(u32 index) const { return m_times[index / kTimesPerBlock][index % kTimesPerBlock]; }

    // ID -> index + 1 of the file of that ID released last, by open addressing. A slot holds the ID's low
    // 32 bits as its tag, the high 32 being in the fingerprint: 8 bytes a slot, for the table's memory
    // (fresh memory costs its zeroing, and the table doubles as it grows) was most of what a quick scan
    // of a million files spent in Add. IDs are first clusters, record numbers or catalog IDs, so the tag
    // nearly always tells the ID: the fingerprint is read only to confirm a tag that matches.
    struct Slot {
        u32 tag;
        u32 latest;  // 0: a free slot
    };
    static u32 TagOf(i64 id) { return static_cast<u32>(static_cast<u64>(id)); }
    // The files of one folder often have neighbouring IDs: neighbours in groups of kGroup share a run of
    // slots (a cache line, which the lookup of the next file then finds loaded); the groups are spread by
    // the hash. The slot depends on the tag alone, so growing the table reads no fingerprint.
    static constexpr u32 kGroup = 16;
    size_t SlotOf(u32 tag) const {
        const size_t spread = FlatKeyTable<i64, u32>::Hash(static_cast<i64>(tag / kGroup)) * kGroup + tag % kGroup;
        return spread & (m_slots.size() - 1);
    }
    // id's slot, or the free slot where it would go. The last answer is kept: a file is looked up by
    // Matches and then, when it is released, by Add, and the second walk of the slots is spared.
    size_t Probe(i64 id) const;
    static constexpr size_t kNoProbe = ~size_t{0};
    mutable i64 m_probedId = 0;
    mutable size_t m_probedSlot = kNoProbe;  // kNoProbe: nothing kept (cleared when the slots move)
    std::vector<Slot, hugepages::Allocator<Slot>> m_slots;  // at most half full; size a power of 2
    size_t m_ids = 0;
    std::vector<Block> m_blocks;      // fingerprints in the order they came, kPerBlock to a block
    std::vector<TimesBlock> m_times;  // their times and sizes while m_keepTimeAndSize
    bool m_keepTimeAndSize = true;
    size_t m_count = 0;
};
