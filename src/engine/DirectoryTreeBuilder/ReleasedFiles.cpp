/*
 * Keeps a compact fingerprint of each released live file so that later nodes can still be tested
 * as duplicates of it. Add appends the fingerprint to huge-page blocks and chains it, newest
 * first, to earlier fingerprints of the same ID through an open-addressed table keyed by the ID's
 * low 32 bits. Matches finds the ID's slot and walks that chain. Probe keeps its last answer, so
 * Matches followed by Add for one ID walks the slots only once; growing the table drops that kept
 * answer.
 */
#include "engine/DirectoryTreeBuilder/ReleasedFiles.h"

#include <cstring>
#include <functional>
#include <utility>

#include "engine/Common/FileSystemTraits.h"
#include "engine/Utility/FileNode.h"

CReleasedFiles::File CReleasedFiles::Fingerprint(CFileNode& file) {
    const char* name = file.GetFileName();
    File f{};
    f.idHigh = IdHighOf(file.GetCurrentNodeID());
    // A file without a name gets a hash of its own, apart from every name's (the empty one's too).
    const u64 nameHash = name ? std::hash<std::string_view>()(name) : 0x9E3779B97F4A7C15ULL;
    // The parent ID's hash is mixed with the name's hash and hashed again; its low 16 bits are
    // then replaced by the partition.
    const u64 parentAndName = static_cast<u64>(FlatKeyTable<i64, u32>::Hash(
        static_cast<i64>(static_cast<u64>(FlatKeyTable<i64, u32>::Hash(file.GetParentNodeID())) ^ nameHash)));
    f.nameAndPartition = (parentAndName & ~u64{0xFFFF}) | file.GetBelongedPartition();
    return f;
}

u64 CReleasedFiles::TimeAndSizeOf(CFileNode& file) {
    const _FILETIME creation = file.GetCreationTime();
    const i64 size = file.GetFileSize();
    // The creation time's bytes and then the size's are hashed together, so a single 64-bit value
    // stands for both.
    char timeAndSize[sizeof creation + sizeof size];
    std::memcpy(timeAndSize, &creation, sizeof creation);
    std::memcpy(timeAndSize + sizeof creation, &size, sizeof size);
    return std::hash<std::string_view>()(std::string_view(timeAndSize, sizeof timeAndSize));
}

size_t CReleasedFiles::Probe(i64 id) const {
    if (m_probedSlot != kNoProbe && m_probedId == id) return m_probedSlot;
    const u32 tag = TagOf(id);
    // The slot count is a power of two, so the mask wraps the linear probe; the loop ends because
    // Add keeps the table at most half full.
    for (size_t slot = SlotOf(tag);; slot = (slot + 1) & (m_slots.size() - 1)) {
        const Slot& at = m_slots[slot];
        if (at.latest == 0 || (at.tag == tag && At(at.latest - 1).idHigh == IdHighOf(id))) {
            m_probedId = id;
            m_probedSlot = slot;
            return slot;
        }
    }
}

void CReleasedFiles::Add(CFileNode& file) {
    File f = Fingerprint(file);
    const i64 id = file.GetCurrentNodeID();
    // The table grows before a new ID would fill more than half of it: 16 slots take 8 IDs, and at
    // m_ids == 8 the table doubles to 32.
    if ((m_ids + 1) * 2 > m_slots.size()) {
        const size_t count = m_slots.empty() ? 16 : m_slots.size() * 2;
        const auto previous = std::exchange(m_slots, decltype(m_slots)(count, Slot{0, 0}));
        m_probedSlot = kNoProbe;
        // The IDs moved are all different: each takes the first free slot from its tag's.
        for (const Slot& moved : previous) {
            if (moved.latest == 0) continue;
            size_t at = SlotOf(moved.tag);
            while (m_slots[at].latest != 0) at = (at + 1) & (m_slots.size() - 1);
            m_slots[at] = moved;
        }
    }
    Slot& slot = m_slots[Probe(id)];
    if (slot.latest == 0) {
        slot.tag = TagOf(id);
        ++m_ids;
    }
    u32& latest = slot.latest;
    // The new fingerprint links to the ID's previous latest, so a chain runs from newest to
    // oldest.
    f.next = latest;
    // A block is reserved whole when it starts, so it never reallocates and fingerprints stay in
    // place.
    if (m_count % kPerBlock == 0) m_blocks.emplace_back().reserve(kPerBlock);
    m_blocks.back().push_back(f);
    if (m_keepTimeAndSize) {
        if (m_count % kTimesPerBlock == 0) m_times.emplace_back().reserve(kTimesPerBlock);
        m_times.back().push_back(TimeAndSizeOf(file));
    }
    // The slot stores index + 1 so that 0 still marks a free slot.
    latest = static_cast<u32>(++m_count);
}

bool CReleasedFiles::Matches(CFileNode& node, _tagSearcherType type) const {
    if (m_slots.empty()) return false;
    const u32 latest = m_slots[Probe(node.GetCurrentNodeID())].latest;
    if (latest == 0) return false;
    const File n = Fingerprint(node);
    const bool timesCount = m_keepTimeAndSize && DuplicateRuleOf(type) == DuplicateRule::kFilesByTimeAndSize;
    const u64 timeAndSize = timesCount ? TimeAndSizeOf(node) : 0;
    for (u32 at = latest; at != 0;) {
        const File& f = At(at - 1);
        const u32 index = at - 1;
        at = f.next;
        // Files are compared by parent and name first; the partition or the time and size only
        // decide between those.
        if (f.ParentAndName() != n.ParentAndName()) continue;
        if (f.Partition() == n.Partition()) return true;
        // Files of two partitions are one only under the rule of the same creation time and size.
        if (timesCount && TimeAndSizeAt(index) == timeAndSize) return true;
    }
    return false;
}

void CReleasedFiles::Clear() {
    m_slots = {};
    m_probedSlot = kNoProbe;
    m_ids = 0;
    m_blocks = {};
    m_times = {};
    m_count = 0;
}
