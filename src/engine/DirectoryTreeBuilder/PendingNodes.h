// The nodes added to one result tree and not yet published, in the order they came. Each keeps its
// arrival number for good (numbers are never reused, not even after Clear), so a number held
// elsewhere never names another node. Which number a node has is the tree builder's to remember.
// Nodes mostly leave in the order they came: once the slots of those gone before the first pending
// node are half the array, the rest move to its front, so a scan that publishes as it goes keeps room
// for the nodes pending at once, not one slot per node it ever added.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/Common/HugePages.h"
#include "engine/Common/ReserveAtLeast.h"
#include "engine/Common/Types.h"

class CFileNode;

class CPendingNodes {
public:
    u64 Add(CFileNode* node) {
        if (m_head >= kCompactFrom && m_head * 2 >= m_slots.size()) Compact();
        const u64 seq = m_base + m_slots.size();
        m_slots.push_back(node);
        ++m_live;
        return seq;
    }
    // Takes out the node of an arrival number (the caller keeps each node's number).
    bool Erase(u64 seq) {
        if (!At(seq)) return false;
        m_slots[seq - m_base] = nullptr;
        --m_live;
        while (m_head < m_slots.size() && !m_slots[m_head]) ++m_head;
        return true;
    }
    // The node of an arrival number, null once it left.
    CFileNode* At(u64 seq) const {
        return seq >= m_base && seq - m_base < m_slots.size() ? m_slots[seq - m_base] : nullptr;
    }
    // Room for `more` nodes beyond those added so far (geometric, so repeated calls stay linear).
    void Reserve(size_t more) {
        ReserveAtLeast(m_slots, m_slots.size() + more);
    }
    void Clear() {
        m_base += m_slots.size();
        m_slots.clear();
        m_live = 0;
        m_head = 0;
    }
    size_t Size() const { return m_live; }
    bool Empty() const { return m_live == 0; }
    // f(seq, node) for each node in arrival order. f may not add or erase.
    template <class F>
    void ForEach(F f) const {
        for (size_t i = m_head; i < m_slots.size(); ++i) {
            if (m_slots[i]) f(m_base + i, m_slots[i]);
        }
    }

private:
    static constexpr size_t kCompactFrom = 4096;
    // Drops the slots before the first pending node (their numbers name no node any more).
    void Compact() {
        m_slots.erase(m_slots.begin(), m_slots.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_base += m_head;
        m_head = 0;
    }

    std::vector<CFileNode*, hugepages::Allocator<CFileNode*>> m_slots;  // a large scan's: a large array
    u64 m_base = 0;
    size_t m_live = 0;
    size_t m_head = 0;  // no node is pending in the slots before this one
};
