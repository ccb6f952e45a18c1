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
    // Starts loading what Matches and Add look up first for id (see FlatKeyTable::Prefetch).
    void Prefetch(i64 id) const { m_latest.Prefetch(id); }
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

    FlatKeyTable<i64, u32> m_latest;  // ID -> index + 1 of the file of that ID released last
    std::vector<Block> m_blocks;      // fingerprints in the order they came, kPerBlock to a block
    size_t m_count = 0;
};
