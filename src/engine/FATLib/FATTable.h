// File allocation tables held whole in memory: one class per FAT width, a pair of copies behind one
// interface, and the factory that picks, entry by entry, the copy to believe.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/Common/BlockStock.h"
#include "engine/Common/ByteReader.h"
#include "engine/FATLib/FATTypes.h"

class IStorageDevice;

class IFATTable {
public:
    virtual ~IFATTable() = default;
    // The cluster after `cluster`; 0x0FFFFFF7 bad, 0x0FFFFFF8 end of chain, 0 no answer.
    virtual u32 GetNextCluster(u32 cluster) = 0;
    // False when the table holds no entries at all (no copy of it could be used): every answer is 0.
    virtual bool HasEntries() const { return true; }
    // Whether two or more clusters lead to `cluster` (a cross-link: at most one of them owns it).
    virtual bool IsLedTwice(u32 /*cluster*/) { return false; }
    // Whether any cluster leads to `cluster`; true when that is not known.
    virtual bool IsLed(u32 /*cluster*/) { return true; }
    // Whether `cluster` is free and no cluster leads to it: part of no chain.
    virtual bool IsFreeOfChains(u32 cluster) { return GetNextCluster(cluster) == 0; }
    // Called when a live file shows that the table lost entries (its chain ends before its size, or its
    // first cluster is free): a table that can still read its other copy does so and takes from it the
    // entries that mend chains. True when some answer changed.
    virtual bool MendFromOtherCopy() { return false; }
    // True when the answers come from copies that are grossly damaged (most of their entries in use
    // point nowhere): a chain of such a table is believed only where it is whole (it ends where the
    // file's size does, through clusters no other chain claims).
    virtual bool ChainsNeedProof() const { return false; }
};

class IRealFATTable : public IFATTable {
public:
    // The media entry (entry 0; entry 1's flags do not decide), and no gross damage (most entries in use pointing nowhere): a table whose
    // chains are worth following. A loop or a cross-link here and there does not refuse it: the chain
    // walks cut the chains they spoil.
    virtual bool IsValidFATTable() = 0;
    // Free of every flaw the body and chain checks find (self pointers, pointers out of range, two
    // clusters leading to one, loops, a chain running into a free cluster). FAT12 tables are not checked.
    virtual bool IsSound() { return true; }
    // The entries up to the last one in use, as 32-bit values; none for FAT12 or a table not read.
    virtual std::optional<std::span<const u32>> UsedEntries(blockstock::Bytes& decoded) const { return std::nullopt; }

    u32 GetEntryCount() const { return m_entryCount; }
    bool HasBuffer() const { return m_bufferSize != 0; }
    // Kept although grossly damaged (CreateRealFATTable with keepDamaged): its chains need proof.
    bool IsDamaged() const { return m_damaged; }
    void MarkDamaged() { m_damaged = true; }
    // Whether the table was read and its first entry is the media entry of a table of type.
    bool HasMediaEntryRead(u32 type) const;

protected:
    // Reads `sectors` sectors at `firstSector` when the length is within [minSectors, maxSectors].
    IRealFATTable(IStorageDevice* device, i64 firstSector, u32 sectors, u32 entryWidth, u32 minSectors, u32 maxSectors);
    // Entries past the table read as 0 (free).
    u32 Entry32(u32 index) const { return ByteReader(Table()).Le32(u64{index} * 4).value_or(0); }
    u32 Entry16(u32 index) const { return ByteReader(Table()).Le16(u64{index} * 2).value_or(0); }
    std::span<const u8> Table() const { return {m_buffer.get(), m_bufferSize}; }

    IStorageDevice* m_device;
    i64 m_firstSector;
    u32 m_sectors;
    u32 m_entryCount = 0;
    // The table as read (not cleared before the read: a FAT32 table may be hundreds of megabytes). A
    // small table's block is kept for the next table of its size (the other copy, the next volume).
    blockstock::Bytes m_buffer;
    size_t m_bufferSize = 0;
    u32 m_sectorSize;
    bool m_damaged = false;
};

class CFAT12Table : public IRealFATTable {
public:
    CFAT12Table(IStorageDevice* device, i64 firstSector, u32 sectors);
    u32 GetNextCluster(u32 cluster) override;
    bool IsValidFATTable() override;
};

class CFAT16Table : public IRealFATTable {
public:
    CFAT16Table(IStorageDevice* device, i64 firstSector, u32 sectors);
    u32 GetNextCluster(u32 cluster) override;
    bool IsValidFATTable() override;
    bool IsSound() override;
    std::optional<std::span<const u32>> UsedEntries(blockstock::Bytes& decoded) const override;
};

class CFAT32Table : public IRealFATTable {
public:
    CFAT32Table(IStorageDevice* device, i64 firstSector, u32 sectors);
    u32 GetNextCluster(u32 cluster) override;
    bool IsValidFATTable() override;
    bool IsSound() override;
    std::optional<std::span<const u32>> UsedEntries(blockstock::Bytes& decoded) const override;
};

// The two copies of a volume's table; asks the first when present, else the second, except for the
// entries handed to the second (where only its value gives a valid chain). Owns both.
class CDoubleFATTable : public IFATTable {
public:
    CDoubleFATTable(IRealFATTable* first, IRealFATTable* second) : m_first(first), m_second(second) {}
    u32 GetNextCluster(u32 cluster) override;
    bool HasEntries() const override { return m_first != nullptr || m_second != nullptr; }
    bool IsLedTwice(u32 cluster) override;
    bool IsLed(u32 cluster) override;
    bool IsFreeOfChains(u32 cluster) override;
    bool MendFromOtherCopy() override;
    bool ChainsNeedProof() const override { return m_damaged; }
    void MarkDamaged() { m_damaged = true; }
    // Where the second copy lies, for a first copy believed whole that a file later shows to have lost
    // entries (MendFromOtherCopy).
    void SecondCopyAt(IStorageDevice* device, i64 start, u32 type, u32 sectors);
    // Set when the answers are known to be free of cross-links and loops (a sound copy, nothing mended).
    void KnownSound() { m_sound = true; }
    IRealFATTable* First() const { return m_first.get(); }
    IRealFATTable* Second() const { return m_second.get(); }
    // The clusters (ascending) whose entries the second copy answers while the first is present.
    void TakeFromSecond(std::vector<u32> clusters) { m_fromSecond = std::move(clusters); }
    const std::vector<u32>& FromSecond() const { return m_fromSecond; }

private:
    // Fills m_led from the answers (kept until they change).
    void CountPredecessors();

    std::unique_ptr<IRealFATTable> m_first;
    std::unique_ptr<IRealFATTable> m_second;
    std::vector<u32> m_fromSecond;
    bool m_sound = false;
    // A copy kept is grossly damaged: links past the table answer as chain ends.
    bool m_damaged = false;
    // Per cluster: 0 nothing leads there, 1 one cluster does, 2 more; empty until asked.
    std::vector<u8> m_led;
    bool m_ledCounted = false;
    // The second copy, when it was not read with the first.
    IStorageDevice* m_secondDevice = nullptr;
    i64 m_secondStart = 0;
    u32 m_secondType = 0;
    u32 m_secondSectors = 0;
};

class IFATTableFactory {
public:
    // Always a table pair (possibly without copies); the caller destroys it with DestroyFATTable. The
    // second copy is read when it is wanted and the first is missing, grossly damaged or not sound;
    // where both are read and differ, each entry is taken from the copy whose value gives a valid chain.
    // A grossly damaged copy gives way to one that is not; when no copy is free of gross damage the
    // damaged ones are kept and the pair's chains need proof (ChainsNeedProof).
    // With headsLost the copies' first sectors are known lost (the tables were found by their other
    // sectors): a copy without its media entry is kept, marked damaged, and the chains need proof.
    static CDoubleFATTable* CreateFATTable(IStorageDevice* device, i64 tableStart, u32 type, u32 sectorsPerTable,
                                           bool wantFirst, bool wantSecond, bool headsLost = false);
    // A valid table of the type (0 FAT12, 1 FAT16, 2 FAT32; IsValidFATTable), or none. With keepDamaged a
    // FAT16 or FAT32 copy that has its media entry but is grossly damaged is kept too, marked damaged: the
    // chains it still gives whole are the files' only record.
    static IRealFATTable* CreateRealFATTable(IStorageDevice* device, u32 type, i64 start, u32 sectors,
                                             bool keepDamaged = false, bool headLost = false);
    static void DestroyFATTable(IFATTable* table) { delete table; }
};

class CFATTableAnalyser {
public:
    // The header test of the first sector of a table: FAT32 first (type 2), then FAT16 (type 1).
    static bool IsValidFATTableFirstSector(const u8* sector, u32 sectorSize, u32& type);
    static bool IsUsedCluster(u64 cluster) { return cluster >= 2 && cluster <= fat::kLastUsedCluster; }
    static bool CheckFATHeader(const u8* firstSector, u32 type);
    // Entry 0 alone of the header test (the media byte and its filler); FAT16 and FAT32.
    static bool HasMediaEntry(const u8* firstSector, u32 type);
};

// Body and chain checks over a table's entries (exposed for tests). count: the table's entries, of which
// those past entries.size() are free (0); at least entries.size().
namespace fat {
bool CheckFATBody(std::span<const u32> entries, bool fat32, u64 count = 0);
bool CheckFATIndex(std::span<const u32> entries, bool fat32, u64 count = 0);
// Some entry leads to a free cluster (a chain whose rest was freed or never written).
bool LinksIntoFreeClusters(std::span<const u32> entries, bool fat32, u64 count = 0);
// More than half of the entries in use point at cluster 1, at their own cluster or past the table.
bool IsGrosslyDamaged(std::span<const u32> entries, bool fat32, u64 count = 0);
// Where two copies of a table differ, the clusters (ascending) whose entry to take from the second:
// those where only the second's value gives a valid chain, and those where both do and the second's
// goes on where the first's is free or ends the chain. A value gives a valid chain when it is an end or bad-cluster mark, when it is
// free and no cluster leads to its cluster, or when it leads to a cluster in use that nothing else
// leads to, off any loop.
std::vector<u32> EntriesFromSecondCopy(std::span<const u32> first, std::span<const u32> second, bool fat32,
                                       u64 count = 0);
}  // namespace fat
