#include "engine/FATLib/FATTable.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "engine/StorageDevice/IStorageDevice.h"

namespace {

u32 SectorSizeOf(IStorageDevice* device) {
    return device != nullptr ? device->GetSectorSize() : 512;
}

// Sector size / 512: the table length bounds below are counted in 512-byte sectors.
u32 Scale(IStorageDevice* device) {
    return SectorSizeOf(device) / 512;
}

// The entries up to the last one in use: the free entries after it (0) pass every check, and on a
// volume that is mostly empty they are most of the table. A FAT32 table read on a little-endian host is
// those entries as they stand, and is looked at where it lies (a copy of a large volume's table, some
// MiB of fresh memory, took a few percent of a quick scan of a million files); other tables are decoded
// into `decoded`.
std::optional<std::span<const u32>> DecodeUsedEntries(std::span<const u8> buffer, u32 count, bool fat32,
                                                      blockstock::Bytes& decoded) {
    const u32 width = fat32 ? 4 : 2;
    u64 bytes = std::min<u64>(buffer.size(), u64{count} * width);
    while (bytes >= 8 && std::memcmp(buffer.data() + bytes - 8, "\0\0\0\0\0\0\0\0", 8) == 0) bytes -= 8;
    while (bytes >= width && std::memcmp(buffer.data() + bytes - width, "\0\0\0\0", width) == 0) bytes -= width;
    const u32 used = static_cast<u32>(bytes / width);
    if (used == 0) return std::span<const u32>();
    if (fat32 && std::endian::native == std::endian::little &&
        reinterpret_cast<std::uintptr_t>(buffer.data()) % alignof(u32) == 0) {
        return std::span<const u32>(reinterpret_cast<const u32*>(buffer.data()), used);
    }
    // From the block stock: a FAT16 table's entries fill up to 256 KiB, fresh pages on every check otherwise.
    decoded = blockstock::TakeBytes(size_t{used} * sizeof(u32));
    if (!decoded) return std::nullopt;
    u32* out = reinterpret_cast<u32*>(decoded.get());
    const ByteReader table(buffer);
    for (u32 i = 0; i < used; ++i) {
        out[i] = fat32 ? table.Le32(u64{i} * 4).value_or(0) : table.Le16(u64{i} * 2).value_or(0);
    }
    return std::span<const u32>(out, used);
}

}  // namespace

IRealFATTable::IRealFATTable(IStorageDevice* device, i64 firstSector, u32 sectors, u32 entryWidth, u32 minSectors,
                             u32 maxSectors)
    : m_device(device), m_firstSector(firstSector), m_sectors(sectors), m_sectorSize(SectorSizeOf(device)) {
    m_entryCount = static_cast<u32>(u64{m_sectorSize} * sectors / entryWidth);
    if (device == nullptr || sectors < minSectors || sectors > maxSectors || minSectors > maxSectors) return;
    if (firstSector < 0 || firstSector + sectors > device->GetTotalSectors()) return;
    const size_t bytes = u64{m_sectorSize} * sectors;
    m_buffer = blockstock::TakeBytes(bytes);
    if (!m_buffer) return;
    if (device->ReadSector(m_buffer.get(), firstSector, sectors) == 0) {
        m_buffer.reset();
        return;
    }
    m_bufferSize = bytes;
}

bool IRealFATTable::HasMediaEntryRead(u32 type) const {
    return m_bufferSize >= 8 && CFATTableAnalyser::HasMediaEntry(m_buffer.get(), type);
}

// ---- FAT12 -----------------------------------------------------------------------------------------

CFAT12Table::CFAT12Table(IStorageDevice* device, i64 firstSector, u32 sectors)
    : IRealFATTable(device, firstSector, sectors, 4, 1, 12) {}

u32 CFAT12Table::GetNextCluster(u32 cluster) {
    // Both bytes of the word must lie inside the table.
    const std::optional<u16> read = ByteReader(Table()).Le16(u64{cluster} * 3 / 2);
    if (!read) return 0;
    const u16 word = *read;
    const u32 value = (cluster & 1) ? (word >> 4) : (word & 0x0FFF);
    if (value == 0xFFF) return 0xFFFFFFFF;
    if (value >= 0xFF8) return fat::kEndOfChain;
    return value;
}

bool CFAT12Table::IsValidFATTable() {
    if (m_bufferSize < 4) return false;
    return (Entry32(0) & 0x00FFFFF0) == 0x00FFFFF0;
}

// ---- FAT16 -----------------------------------------------------------------------------------------

CFAT16Table::CFAT16Table(IStorageDevice* device, i64 firstSector, u32 sectors)
    : IRealFATTable(device, firstSector, sectors, 2, 12 / Scale(device), 256 / Scale(device)) {}

u32 CFAT16Table::GetNextCluster(u32 cluster) {
    if (m_bufferSize == 0 || cluster >= m_entryCount) return 0;
    const u32 value = Entry16(cluster);
    if (value == 0xFFF7) return fat::kBadCluster;
    if (value > 0xFFF7) return fat::kEndOfChain;
    return value;
}

bool CFAT16Table::IsValidFATTable() {
    if (m_bufferSize < 4) return false;
    // Entry 0 (the media byte) only: entry 1 holds the clean-shutdown and error flags, which say
    // nothing about the chains (the raw-sector test, CheckFATHeader, still asks for them).
    if (!CFATTableAnalyser::HasMediaEntry(m_buffer.get(), FILE_SYSTEM_FAT16)) return false;
    blockstock::Bytes decoded;
    const std::optional<std::span<const u32>> entries = UsedEntries(decoded);
    return entries && !fat::IsGrosslyDamaged(*entries, false, m_entryCount);
}

bool CFAT16Table::IsSound() {
    blockstock::Bytes decoded;
    const std::optional<std::span<const u32>> entries = UsedEntries(decoded);
    return entries && fat::CheckFATBody(*entries, false, m_entryCount) &&
           fat::CheckFATIndex(*entries, false, m_entryCount) &&
           !fat::LinksIntoFreeClusters(*entries, false, m_entryCount);
}

std::optional<std::span<const u32>> CFAT16Table::UsedEntries(blockstock::Bytes& decoded) const {
    if (m_bufferSize == 0) return std::nullopt;
    return DecodeUsedEntries(Table(), m_entryCount, false, decoded);
}

// ---- FAT32 -----------------------------------------------------------------------------------------

CFAT32Table::CFAT32Table(IStorageDevice* device, i64 firstSector, u32 sectors)
    : IRealFATTable(device, firstSector, sectors, 4, 256 / Scale(device), 128000 / Scale(device)) {}

u32 CFAT32Table::GetNextCluster(u32 cluster) {
    if (m_bufferSize == 0 || cluster >= m_entryCount) return 0;
    return Entry32(cluster);
}

bool CFAT32Table::IsValidFATTable() {
    if (m_bufferSize < 8) return false;
    // Entry 0 only, as for FAT16: entry 1 holds flags.
    if (!CFATTableAnalyser::HasMediaEntry(m_buffer.get(), FILE_SYSTEM_FAT32)) return false;
    blockstock::Bytes decoded;
    const std::optional<std::span<const u32>> entries = UsedEntries(decoded);
    return entries && !fat::IsGrosslyDamaged(*entries, true, m_entryCount);
}

bool CFAT32Table::IsSound() {
    blockstock::Bytes decoded;
    const std::optional<std::span<const u32>> entries = UsedEntries(decoded);
    return entries && fat::CheckFATBody(*entries, true, m_entryCount) &&
           fat::CheckFATIndex(*entries, true, m_entryCount) &&
           !fat::LinksIntoFreeClusters(*entries, true, m_entryCount);
}

std::optional<std::span<const u32>> CFAT32Table::UsedEntries(blockstock::Bytes& decoded) const {
    if (m_bufferSize == 0) return std::nullopt;
    return DecodeUsedEntries(Table(), m_entryCount, true, decoded);
}

// ---- checks ----------------------------------------------------------------------------------------

bool fat::CheckFATBody(std::span<const u32> entries, bool fat32, u64 count) {
    const u64 n = std::max<u64>(count, entries.size());
    if (n < 3) return true;
    const u32 bad = fat32 ? 0x0FFFFFF7 : 0xFFF7;
    for (u64 i = 2; i < entries.size(); ++i) {
        const u32 e = entries[i];
        if (e >= n && e < bad) return false;
        if (e == 1 || e == i) return false;
    }
    return true;
}

bool fat::CheckFATIndex(std::span<const u32> entries, bool fat32, u64 count) {
    const u64 n = std::max<u64>(count, entries.size());
    if (n < 3) return true;
    const u64 held = entries.size();
    const u32 last = fat32 ? 0x0FFFFFF6 : 0xFFF6;
    // The cluster after c, or 0 where the chain ends (values at or past n were refused by the body
    // check; they end the chain all the same). Entries past those held are free.
    auto next = [&entries, n, held, last](u64 c) -> u64 {
        if (c >= held) return 0;
        const u32 e = entries[c];
        return (e < 2 || e > last || e >= n) ? 0 : e;
    };
    constexpr u8 kReached = 1;  // some cluster leads here
    constexpr u8 kVisited = 2;  // walked from the first cluster of its chain
    // From the block stock and cleared here: a large volume's table makes some MiB of state per check.
    blockstock::Bytes block = blockstock::TakeBytes(n);
    if (!block) return false;
    u8* const state = block.get();
    std::memset(state, 0, n);
    for (u64 c = 2; c < held; ++c) {
        const u64 e = next(c);
        if (e == 0) continue;
        if (state[e] & kReached) return false;  // two clusters lead to e
        state[e] |= kReached;
    }
    // No cluster has two predecessors, so the chains are apart: walked from their first clusters, each
    // cluster is visited once. A cluster never visited lies on a loop (nothing outside it leads in). A
    // free cluster past those held ends its chain, so it lies on no loop.
    for (u64 c = 2; c < held; ++c) {
        if (state[c] & kReached) continue;
        for (u64 cur = c; cur != 0 && !(state[cur] & kVisited); cur = next(cur)) state[cur] |= kVisited;
    }
    for (u64 c = 2; c < held; ++c) {
        if (!(state[c] & kVisited)) return false;
    }
    return true;
}

bool fat::LinksIntoFreeClusters(std::span<const u32> entries, bool fat32, u64 count) {
    const u64 n = std::max<u64>(count, entries.size());
    const u32 last = fat32 ? 0x0FFFFFF6 : 0xFFF6;
    for (u64 c = 2; c < entries.size(); ++c) {
        const u32 e = entries[c];
        if (e < 2 || e > last || e >= n) continue;
        if (e >= entries.size() || entries[e] == 0) return true;
    }
    return false;
}

namespace {

// What an entry's value is to the chain walks. FAT32 entries are read whole: a value with any of the top
// four bits set ends the walk, and is a mark only when its low 28 bits are one.
enum class EntryKind { kFree, kMark, kLink, kWild };

EntryKind KindOf(u32 e, u64 cluster, u64 n, bool fat32) {
    const u32 last = fat32 ? 0x0FFFFFF6 : 0xFFF6;
    const u32 low = fat32 ? (e & 0x0FFFFFFF) : e;
    if (e == 0) return EntryKind::kFree;
    if (low > last) return EntryKind::kMark;
    if (low != e || low == 1 || low == cluster || low >= n || low == 0) return EntryKind::kWild;
    return EntryKind::kLink;
}

}  // namespace

bool fat::IsGrosslyDamaged(std::span<const u32> entries, bool fat32, u64 count) {
    const u64 n = std::max<u64>(count, entries.size());
    u64 used = 0;
    u64 wild = 0;
    for (u64 c = 2; c < entries.size(); ++c) {
        const EntryKind kind = KindOf(entries[c], c, n, fat32);
        if (kind == EntryKind::kFree) continue;
        ++used;
        if (kind == EntryKind::kWild) ++wild;
    }
    return wild * 2 > used;
}

namespace {

// One copy of a table as the entry choice reads it, and what its chains look like.
class CopyFlaws {
public:
    static constexpr u8 kLed = 1;       // some cluster leads here
    static constexpr u8 kLedTwice = 2;  // two or more do
    static constexpr u8 kOnLoop = 4;    // the cluster lies on a loop
    static constexpr u8 kWalking = 8;   // on the walk under way
    static constexpr u8 kWalked = 16;

    CopyFlaws(std::span<const u32> entries, bool fat32, u64 count, u64 size)
        : m_entries(entries),
          m_n(std::max<u64>(count, entries.size())),
          m_last(fat32 ? 0x0FFFFFF6 : 0xFFF6),
          m_fat32(fat32),
          m_size(size) {}

    // Fills the flags of the clusters below `size`; false when there is no memory for them.
    bool Analyse() {
        m_block = blockstock::TakeBytes(m_size);
        if (!m_block) return false;
        m_state = m_block.get();
        std::memset(m_state, 0, m_size);
        for (u64 c = 2; c < m_entries.size(); ++c) {
            const u64 e = Next(c);
            if (e == 0 || e >= m_size) continue;
            m_state[e] |= (m_state[e] & kLed) ? kLedTwice : kLed;
        }
        // Each chain is walked once: a walk that meets its own clusters again has found a loop.
        for (u64 s = 2; s < m_size; ++s) {
            if (m_state[s] & (kWalking | kWalked)) continue;
            u64 c = s;
            while (c != 0 && c < m_size && !(m_state[c] & (kWalking | kWalked))) {
                m_state[c] |= kWalking;
                c = Next(c);
            }
            if (c != 0 && c < m_size && (m_state[c] & kWalking)) {
                u64 x = c;
                do {
                    m_state[x] |= kOnLoop;
                    x = Next(x);
                } while (x != c);
            }
            for (u64 x = s; x != 0 && x < m_size && (m_state[x] & kWalking); x = Next(x)) {
                m_state[x] = static_cast<u8>((m_state[x] & ~kWalking) | kWalked);
            }
        }
        return true;
    }

    u32 At(u64 c) const { return c < m_entries.size() ? m_entries[c] : 0; }
    u64 Count() const { return m_n; }

    // Whether this copy's entry of c (below size) gives a valid chain.
    bool GivesValidChain(u64 c) const {
        const u32 v = At(c);
        switch (KindOf(v, c, m_n, m_fat32)) {
            case EntryKind::kFree:
                return (m_state[c] & kLed) == 0;
            case EntryKind::kMark:
                return true;
            case EntryKind::kWild:
                return false;
            case EntryKind::kLink:
                break;
        }
        if (m_state[c] & kOnLoop) return false;
        return At(v) != 0 && (m_state[v] & kLedTwice) == 0;
    }

private:
    // The cluster after c, or 0 where the chain ends.
    u64 Next(u64 c) const {
        const u32 e = At(c);
        return (e < 2 || e > m_last || e >= m_n) ? 0 : e;
    }

    std::span<const u32> m_entries;
    u64 m_n;
    u32 m_last;
    bool m_fat32;
    u64 m_size;
    blockstock::Bytes m_block;
    u8* m_state = nullptr;
};

}  // namespace

std::vector<u32> fat::EntriesFromSecondCopy(std::span<const u32> first, std::span<const u32> second, bool fat32,
                                            u64 count) {
    const u64 size = std::max<u64>(first.size(), second.size());
    std::vector<u32> out;
    if (size < 3) return out;
    // Most copies are equal, or differ in a few entries: the flaws are looked at only where they differ.
    u64 firstDiff = 2;
    while (firstDiff < size &&
           (firstDiff < first.size() ? first[firstDiff] : 0) == (firstDiff < second.size() ? second[firstDiff] : 0))
        ++firstDiff;
    if (firstDiff == size) return out;
    CopyFlaws a(first, fat32, count, size);
    CopyFlaws b(second, fat32, count, size);
    if (!a.Analyse() || !b.Analyse()) return out;
    for (u64 c = firstDiff; c < size; ++c) {
        const u32 va = a.At(c);
        const u32 vb = b.At(c);
        if (va == vb) continue;
        const bool validA = a.GivesValidChain(c);
        const bool validB = b.GivesValidChain(c);
        // Both valid: the copy whose chain goes on, where the other's is free or ends early (a copy that
        // lost entries); a value past the table's end mark is never a link.
        const bool firstStops = va == 0 || (KindOf(va, c, a.Count(), fat32) == EntryKind::kMark &&
                                            (fat32 ? (va & 0x0FFFFFFF) : va) >= (fat32 ? 0x0FFFFFF8u : 0xFFF8u));
        const bool secondGoesOn = KindOf(vb, c, b.Count(), fat32) == EntryKind::kLink;
        const bool takeSecond = validA != validB ? validB : (validA && (va == 0 || (firstStops && secondGoesOn)));
        if (takeSecond) out.push_back(static_cast<u32>(c));
    }
    return out;
}

// ---- pair and factory -------------------------------------------------------------------------------

u32 CDoubleFATTable::GetNextCluster(u32 cluster) {
    u32 next = 0;
    const IRealFATTable* copy = nullptr;
    if (m_first) {
        const bool fromSecond = !m_fromSecond.empty() && m_second &&
                                std::binary_search(m_fromSecond.begin(), m_fromSecond.end(), cluster);
        copy = fromSecond ? m_second.get() : m_first.get();
        next = fromSecond ? m_second->GetNextCluster(cluster) : m_first->GetNextCluster(cluster);
    } else if (m_second) {
        copy = m_second.get();
        next = m_second->GetNextCluster(cluster);
    }
    // A damaged copy's link past its entries (or to cluster 1) leads nowhere: the chain ends there.
    if (m_damaged && copy != nullptr && (next == 1 || (next >= 2 && next < fat::kBadCluster && next >= copy->GetEntryCount())))
        return fat::kEndOfChain;
    return next;
}

void CDoubleFATTable::CountPredecessors() {
    m_ledCounted = true;
    m_led.clear();
    if (m_sound) return;
    const IRealFATTable* copy = m_first ? m_first.get() : m_second.get();
    if (copy == nullptr) return;
    // Entries past the last one in use in both copies are free and lead nowhere.
    u64 used = 0;
    for (const IRealFATTable* t : {m_first.get(), m_second.get()}) {
        blockstock::Bytes decoded;
        const auto entries = t != nullptr ? t->UsedEntries(decoded) : std::nullopt;
        used = std::max<u64>(used, entries ? entries->size() : u64{t != nullptr ? t->GetEntryCount() : 0});
    }
    const u64 n = copy->GetEntryCount();
    used = std::min(used, n);
    try {
        m_led.assign(n, 0);
    } catch (const std::bad_alloc&) {
        m_led.clear();
        return;
    }
    for (u64 c = 2; c < used; ++c) {
        const u32 e = GetNextCluster(static_cast<u32>(c));
        if (e < 2 || e >= fat::kBadCluster || e >= n || e == c) continue;
        if (m_led[e] < 2) ++m_led[e];
    }
}

bool CDoubleFATTable::IsLedTwice(u32 cluster) {
    if (!m_ledCounted) CountPredecessors();
    return cluster < m_led.size() && m_led[cluster] >= 2;
}

bool CDoubleFATTable::IsLed(u32 cluster) {
    // A sound table skips the count (it asks only for free clusters): counted here once when asked.
    if (!m_ledCounted || (m_sound && m_led.empty())) {
        const bool sound = m_sound;
        m_sound = false;
        CountPredecessors();
        m_sound = sound;
    }
    return cluster >= m_led.size() || m_led[cluster] != 0;
}

bool CDoubleFATTable::IsFreeOfChains(u32 cluster) {
    if (GetNextCluster(cluster) != 0) return false;
    if (!m_ledCounted) CountPredecessors();
    // A sound table's free clusters are led to by nothing.
    return cluster >= m_led.size() || m_led[cluster] == 0;
}

void CDoubleFATTable::SecondCopyAt(IStorageDevice* device, i64 start, u32 type, u32 sectors) {
    m_secondDevice = device;
    m_secondStart = start;
    m_secondType = type;
    m_secondSectors = sectors;
}

namespace {

// The entries of `second` to take over those of `first` (both read).
std::vector<u32> ChooseEntries(IRealFATTable* first, IRealFATTable* second, u32 type) {
    blockstock::Bytes decodedFirst;
    blockstock::Bytes decodedSecond;
    const auto a = first->UsedEntries(decodedFirst);
    const auto b = second->UsedEntries(decodedSecond);
    if (!a || !b) return {};
    return fat::EntriesFromSecondCopy(*a, *b, type == FILE_SYSTEM_FAT32, first->GetEntryCount());
}

}  // namespace

bool CDoubleFATTable::MendFromOtherCopy() {
    // Once: a second copy read (now or with the first) has had its say.
    IStorageDevice* device = m_secondDevice;
    m_secondDevice = nullptr;
    if (device == nullptr || m_first == nullptr || m_second != nullptr) return false;
    IRealFATTable* second = IFATTableFactory::CreateRealFATTable(device, m_secondType, m_secondStart, m_secondSectors);
    if (second == nullptr) return false;
    std::vector<u32> fromSecond = ChooseEntries(m_first.get(), second, m_secondType);
    if (fromSecond.empty()) {
        delete second;
        return false;
    }
    m_second.reset(second);
    m_fromSecond = std::move(fromSecond);
    m_sound = false;
    m_ledCounted = false;
    return true;
}

IRealFATTable* IFATTableFactory::CreateRealFATTable(IStorageDevice* device, u32 type, i64 start, u32 sectors,
                                                   bool keepDamaged, bool headLost) {
    IRealFATTable* table = nullptr;
    switch (type) {
        case FILE_SYSTEM_FAT32:
            table = new CFAT32Table(device, start, sectors);
            break;
        case FILE_SYSTEM_FAT16:
            table = new CFAT16Table(device, start, sectors);
            break;
        case FILE_SYSTEM_FAT12:
            table = new CFAT12Table(device, start, sectors);
            break;
        default:
            return nullptr;
    }
    if (!table->IsValidFATTable()) {
        const bool keep = keepDamaged && type != FILE_SYSTEM_FAT12 &&
                          (table->HasMediaEntryRead(type) || (headLost && table->HasBuffer()));
        if (!keep) {
            delete table;
            return nullptr;
        }
        table->MarkDamaged();
    }
    return table;
}

CDoubleFATTable* IFATTableFactory::CreateFATTable(IStorageDevice* device, i64 tableStart, u32 type, u32 sectorsPerTable,
                                                  bool wantFirst, bool wantSecond, bool headsLost) {
    IRealFATTable* first = nullptr;
    IRealFATTable* second = nullptr;
    if (wantFirst || !wantSecond)
        first = CreateRealFATTable(device, type, tableStart, sectorsPerTable, true, headsLost);
    // A sound first copy is believed until a file shows it lost entries (MendFromOtherCopy); a damaged
    // one is mended entry by entry from the second where that gives a valid chain.
    const bool firstSound = first != nullptr && !first->IsDamaged() && wantSecond && first->IsSound();
    const i64 secondStart = tableStart + i64{sectorsPerTable};
    if (wantSecond && !firstSound)
        second = CreateRealFATTable(device, type, secondStart, sectorsPerTable, true, headsLost);
    // A grossly damaged copy gives way to one that is not.
    if (first != nullptr && second != nullptr && first->IsDamaged() != second->IsDamaged()) {
        IRealFATTable*& damaged = first->IsDamaged() ? first : second;
        delete damaged;
        damaged = nullptr;
    }
    const bool damaged = (first != nullptr && first->IsDamaged()) || (second != nullptr && second->IsDamaged());
    std::vector<u32> fromSecond;
    if (first != nullptr && second != nullptr) {
        fromSecond = ChooseEntries(first, second, type);
        // A second copy that mends nothing is not kept (a FAT32 table may be hundreds of megabytes).
        if (fromSecond.empty()) {
            delete second;
            second = nullptr;
        }
    }
    auto* pair = new CDoubleFATTable(first, second);
    pair->TakeFromSecond(std::move(fromSecond));
    if (damaged) pair->MarkDamaged();
    if (firstSound) {
        pair->KnownSound();
        pair->SecondCopyAt(device, secondStart, type, sectorsPerTable);
    }
    return pair;
}

// ---- header tests ------------------------------------------------------------------------------------

bool CFATTableAnalyser::CheckFATHeader(const u8* s, u32 type) {
    // The first two entries of a FAT32 table, and the first 32-bit word of a FAT12/16 one.
    const ByteReader head(s, 8);
    const u32 word0 = head.Le32(0).value_or(0);
    const u32 word1 = head.Le32(4).value_or(0);
    switch (type) {
        case FILE_SYSTEM_FAT32:
            return (word0 & 0x0FFFFFF0) == 0x0FFFFFF0 && (word1 & 0x07FFFFF8) == 0x07FFFFF8;
        case FILE_SYSTEM_FAT16:
            return (word0 & 0x7FFFFFF8) == 0x7FFFFFF8;
        case FILE_SYSTEM_FAT12:
            return (word0 & 0x00FFFFF0) == 0x00FFFFF0;
        default:
            return false;
    }
}

bool CFATTableAnalyser::HasMediaEntry(const u8* s, u32 type) {
    const ByteReader head(s, 4);
    const u32 word0 = head.Le32(0).value_or(0);
    if (type == FILE_SYSTEM_FAT32) return (word0 & 0x0FFFFFF0) == 0x0FFFFFF0;
    if (type == FILE_SYSTEM_FAT16) return (word0 & 0xFFF8) == 0xFFF8;
    return false;
}

bool CFATTableAnalyser::IsValidFATTableFirstSector(const u8* sector, u32 sectorSize, u32& type) {
    if (sector == nullptr || sectorSize < 8) return false;
    if (CheckFATHeader(sector, FILE_SYSTEM_FAT32)) {
        type = FILE_SYSTEM_FAT32;
        return true;
    }
    if (CheckFATHeader(sector, FILE_SYSTEM_FAT16)) {
        type = FILE_SYSTEM_FAT16;
        return true;
    }
    return false;
}
