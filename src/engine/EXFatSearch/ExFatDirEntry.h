// exFAT directory entries: the tests that decide whether 32 bytes are a plausible entry (for a known
// folder and for any sector of a device alike), the entry-set checksum, and the record of one file
// assembled from a set. Every test reads the entry through a bounded view: a view shorter than 32 bytes
// fails every test.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/Common/ByteReader.h"
#include "engine/Common/Types.h"

// The tests of single entries, given the geometry they are judged against.
class CExFatEntryRules {
public:
    CExFatEntryRules() = default;
    CExFatEntryRules(u32 sectorShift, u32 clusterShift, u64 totalSectors)
        : m_sectorShift(sectorShift), m_clusterShift(clusterShift), m_totalSectors(totalSectors) {}

    // A DOS timestamp (time in the low 16 bits, date in the high 16): day 1.., month 1..12, hour < 24,
    // minute < 60, two-second count < 30. The year is not tested.
    static bool IsValidTimestamp(u32 stamp);
    // Whether a character may stand in a name or label: below 256 the control characters and
    // " * / : < > ? \ | may not; U+00FF ('ÿ') and every character of 256 and above may.
    bool IsNameCharacter(u16 character) const;

    bool IsValidFileEntry(ByteReader entry) const;
    bool IsValidStreamEntry(ByteReader entry) const;
    bool IsValidNameEntry(ByteReader entry) const;
    bool IsValidVolumeLabelEntry(ByteReader entry) const;
    bool IsValidBitmapEntry(ByteReader entry) const;
    bool IsValidUpcaseEntry(ByteReader entry) const;

    u32 SectorShift() const { return m_sectorShift; }
    u32 ClusterShift() const { return m_clusterShift; }
    u64 TotalSectors() const { return m_totalSectors; }

private:
    // The cluster and length tests shared by the bitmap and up-case entries.
    bool IsValidTableEntry(ByteReader entry, size_t firstCluster, size_t dataLength) const;

    u32 m_sectorShift = 9;
    u32 m_clusterShift = 9;
    u64 m_totalSectors = 0;
};

// True when the checksum of the set (its first entry and length bytes) equals stored, or, for a deleted
// set (first byte 0x05), when the checksum of the set with its types restored to their in-use values
// does. A length of 0 matches only a stored checksum of 0.
bool CheckDirEntry(const unsigned char* set, unsigned int length, unsigned short stored);
// The checksum itself (bytes 2 and 3 of the first entry skipped); restoreTypes counts the type bytes as
// 0x85, 0xC0, 0xC1, 0xC1, ...
u16 ExFatSetChecksum(ByteReader set, bool restoreTypes);

// Whether an entry of this type, in the place of a set's name entry and parsing as one, may be taken as
// the name entry with its type byte damaged: any type but a file, stream or end-of-folder one.
bool ExFatMayBeDamagedName(u8 type);

// The fields of one complete entry set but its name.
struct _tagFileBaseFields {
    i64 dataLength = 0;
    // The stream entry's valid data length: the bytes past it were never written and read as zeros.
    // Below 0 (a record made without a stream entry): the whole length is valid.
    i64 validLength = -1;
    u32 firstCluster = 0;
    u8 noFatChain = 0;
    u8 inUse = 0;
    u16 attributes = 0;
    u32 createTime = 0;
    u32 modifiedTime = 0;
    u32 accessedTime = 0;
    u8 nameLength = 0;  // from the stream entry: the name's units (0: unknown, the name ends at a zero unit)
    // The deep scan found the set's checksum off (a set of one sector, or one read on past a sector edge):
    // one of its bytes is damaged, perhaps one telling where the file lies.
    u8 doubtful = 0;
    u16 nameHash = 0;  // from the stream entry: the hash of the up-cased name
    i64 sector = 0;    // where the set was read

    bool IsDirectory() const { return (attributes & 0x10) != 0; }
};

// The stream entry's hash of a name, its units up-cased as ASCII (a name with other lower-case letters
// gives another hash than the volume's up-case table would).
u16 ExFatNameHash(std::u16string_view units);

// A name's UTF-16 units in UTF-8 (unpaired surrogates as U+FFFD), whole: the 255 units a name may hold
// take up to 765 bytes (three a unit outside ASCII). Longer inputs are cut at a character boundary.
std::string ExFatNameToUtf8(std::u16string_view units);
// A name of plain ASCII (most names) is its units, one byte each: written to out (room for units.size()
// bytes), with its length. False for any other name.
bool ExFatAsciiName(std::u16string_view units, char* out, size_t& length);

// The record of one complete entry set.
struct _tagFileBaseInfo : _tagFileBaseFields {
    static constexpr size_t kMaxNameUnits = 255;  // 17 name entries of 15 characters
    static constexpr size_t kMaxNameBytes = 3 * kMaxNameUnits;  // UTF-8, before the terminator

    // The name as gathered from the name entries: UTF-16 units, so that a surrogate pair split over two
    // entries survives; Name() decodes it.
    char16_t nameUnits[kMaxNameUnits] = {};
    u16 nameUnitCount = 0;

    void Clear() { *this = _tagFileBaseInfo(); }
    // Takes the fields of a file entry (type, attributes, times) and the sector it was read at.
    void TakeFileEntry(ByteReader entry, i64 at);
    // Takes the data length, valid data length, first cluster, no-FAT-chain flag and name length of a stream entry.
    void TakeStreamEntry(ByteReader entry);
    // Appends the units of a name entry of the set in hand: up to its first zero unit, or a unit no name
    // may hold past the stream's name length (when that is known); a unit no name may hold within it (a
    // control character or " * / : < > ? \ |) as '_'. The name flags are not read. False, and nothing appended, for an entry
    // whose first unit is zero.
    bool AppendSetNameEntry(ByteReader entry);

    // Whether the name entries in hand hold the whole name: some units, and as many as the stream's name
    // length says (when it is known).
    bool HasWholeName() const { return nameUnitCount > 0 && nameUnitCount >= nameLength; }

    std::u16string_view NameUnits() const {
        return std::u16string_view(nameUnits, std::min<size_t>(nameUnitCount, kMaxNameUnits));
    }
    // The name in UTF-8 (ExFatNameToUtf8).
    std::string Name() const { return ExFatNameToUtf8(NameUnits()); }
    // The name when it is plain ASCII (ExFatAsciiName); out has room for kMaxNameUnits bytes.
    bool AsciiName(char* out, size_t& length) const { return ExFatAsciiName(NameUnits(), out, length); }
};
