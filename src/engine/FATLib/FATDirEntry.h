// 32-byte FAT directory entries (8.3 and long-name pieces), the directory-sector test of the deep search
// and the conversion of FAT dates and times.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Common/ByteReader.h"
#include "engine/Common/SearcherTypes.h"
#include "engine/FATLib/FATLayout.h"
#include "engine/FATLib/FATTypes.h"

// A view over one 32-byte entry; the bytes stay the caller's.
class CTempFATDirEntry {
public:
    explicit CTempFATDirEntry(const u8* entry);

    // Points the view at another entry and answers IsValidFATDirEntry(true) for it.
    bool InitFromBuffer(const u8* entry);
    // Whether the entry can be read as one of a folder: a long-name piece, a label, or a name of bytes a
    // short name may hold (a first byte 0x05 stands for 0xE5) with, when checkClusters, a first cluster
    // and a size that agree. Times, dates and the reserved attribute bits 0x40 and 0x80 say nothing
    // about where the bytes lie: they never refuse an entry. highWord: the bytes at 20 belong to the
    // first cluster (FAT32 only).
    bool IsValidFATDirEntry(bool checkClusters, bool highWord = true) const;
    // What the deep search's sector test asks on top of that, to keep raw data from passing for a folder:
    // dates and times that may be and no reserved attribute bit.
    bool IsPlausibleFATDirEntry() const;
    static bool IsValidFileName(const u8* name);
    static bool IsValidLongFileName(const std::string& name);

    std::string GetShortName(bool noDot = false) const;
    // The characters of a long-name piece as UTF-8, cut at the first U+0000; "_" when empty.
    std::string GetLongFileName() const;
    // The same piece as UTF-16 code units (cut at the first U+0000).
    std::u16string GetLongFileNameUnits() const;
    // The same into units (13 at most); answers how many.
    size_t GetLongFileNameUnits(char16_t (&units)[13]) const;

    bool IsErased() const { return Byte(fat_dir_entry_layout::kName) == 0xE5; }
    bool IsNeverUsed() const { return Byte(fat_dir_entry_layout::kName) == 0; }
    bool IsDirectory() const { return (GetAttribute() & 0x10) != 0; }
    bool IsVolumeLabel() const { return (GetAttribute() & 0x08) != 0; }
    bool IsLongFileNameEntry() const { return GetAttribute() == 0x0F; }
    u8 GetAttribute() const { return Byte(fat_dir_entry_layout::kAttribute); }
    u32 GetSize() const { return Bytes().Le32(fat_dir_entry_layout::kFileSize).value_or(0); }
    u16 GetClusterHigh() const { return Word(fat_dir_entry_layout::kClusterHigh); }
    u32 GetFirstClusterNO() const { return (u32{GetClusterHigh()} << 16) | Word(fat_dir_entry_layout::kClusterLow); }
    // The first cluster as the volume's type reads it: the high word at 20 is part of it on FAT32 only.
    u32 GetFirstCluster(bool highWord) const {
        return highWord ? GetFirstClusterNO() : u32{Word(fat_dir_entry_layout::kClusterLow)};
    }
    // DOS dates and times as stored.
    u16 GetCreationDate() const { return Word(fat_dir_entry_layout::kCreationDate); }
    u16 GetCreationTime() const { return Word(fat_dir_entry_layout::kCreationTime); }
    u16 GetAccessDate() const { return Word(fat_dir_entry_layout::kAccessDate); }
    u16 GetModificationDate() const { return Word(fat_dir_entry_layout::kModificationDate); }
    u16 GetModificationTime() const { return Word(fat_dir_entry_layout::kModificationTime); }
    const u8* Data() const { return m_entry; }

private:
    ByteReader Bytes() const { return ByteReader(m_entry, fat_dir_entry_layout::kSize); }
    u8 Byte(size_t at) const { return Bytes().U8(at).value_or(0); }
    u16 Word(size_t at) const { return Bytes().Le16(at).value_or(0); }

    const u8* m_entry;  // the entry under test
};

// Names "." and ".." with blank extensions, as folders.
bool IsCurDirFileName(const u8* entry);
bool IsParentDirFileName(const u8* entry);

namespace fat {
// Which of a folder's own two entries, the first ("." naming the folder's cluster) or the second (".."
// naming its parent's).
enum class DotEntry { kSelf, kParent };
// Whether the entry at the folder's first (kSelf) or second (kParent) place is that entry, though one of
// its bytes may be damaged: its name may differ from "." or ".." by one byte, its attribute may lack the
// folder bit, its cluster may be wrong, but not two of these. cluster: the cluster it should name, when
// known (the low word only unless highWord); unknown, the name must be exact or the folder bit set.
bool IsDotEntry(const u8* entry, DotEntry which, std::optional<u32> cluster, bool highWord);
// Whether a "." entry's cluster `named` fits the cluster where its folder lies: equal, differing in one
// byte of the four (a damaged byte), or no cluster at all (below 2).
inline bool SameClusterButAByte(u32 named, u32 location) {
    if (named < 2) return true;
    const u32 x = named ^ location;
    u32 bytes = 0;
    for (u32 k = 0; k < 4; ++k) bytes += ((x >> (8 * k)) & 0xFF) != 0 ? 1 : 0;
    return bytes <= 1;
}
}  // namespace fat

using CFatFolderAnalyzeCB = void (*)(const u8* entry, int index, bool dotsSeen, void* context);

// Decides whether a sector looks like part of a directory (used by the deep search).
class CFATFolderAnalyser {
public:
    enum State { kNotDirectory = 0, kEntries = 1, kDirectoryStart = 2 };
    explicit CFATFolderAnalyser(u32 sectorSize) : m_sectorSize(sectorSize) {}

    static bool IsBlankFATDirEntry(const u8* entry);
    int AnalyseSector(const u8* sector, CFatFolderAnalyzeCB callback = nullptr, void* context = nullptr);

    int State() const { return m_state; }
    u32 Count() const { return m_count; }
    u32 CurrentDirCluster() const { return m_dotCluster; }
    u32 ParentDirCluster() const { return m_dotDotCluster; }
    u32 MaxCluster() const { return m_maxCluster; }

private:
    void Reset();
    int Finish(bool dot, bool dotDot, bool failed);

    int m_state = kNotDirectory;
    u32 m_count = 0;
    u32 m_dotCluster = 0;
    u32 m_dotDotCluster = 0;
    u32 m_maxCluster = 0;
    u32 m_damaged = 0;
    u32 m_sectorSize;
};

inline constexpr i64 kFileTimeOf1970 = 116444736000000000LL;

// Local time (mktime) to 100-ns ticks since 1601. Always succeeds.
void DosDateTimeToFileTime(u16 date, u16 time, _FILETIME* out);
void SecondsSince1970ToFileTime(i64 seconds, _FILETIME* out);

namespace fat {
// Bytes below this never appear in a short name.
inline constexpr u8 kLowestNameByte = 26;
// A short name whose first character is 0xE5 stores 0x05 there (0xE5 marks a deleted entry).
inline constexpr u8 kStoredE5 = 0x05;
// The characters no name may hold, short or long, one look per byte: the scans ask this of every
// entry they meet.
inline constexpr auto kReservedNameBytes = [] {
    std::array<bool, 256> reserved{};
    for (const char c : std::string_view("\"*/:<>?\\|")) reserved[static_cast<u8>(c)] = true;
    return reserved;
}();
inline bool IsReservedNameByte(u8 c) {
    return kReservedNameBytes[c];
}
// The attribute byte of a long-name piece.
inline constexpr u8 kLongNameAttribute = 0x0F;
// A DOS date or time a valid entry may hold: 0 (none), or a month 1-12 and a day 1-31; hours below 24,
// minutes below 60, two-second units below 30.
inline bool IsPlausibleDosDate(u16 date) {
    if (date == 0) return true;
    const u32 month = (date >> 5) & 15;
    return month >= 1 && month <= 12 && (date & 31) != 0;
}
inline bool IsPlausibleDosTime(u16 time) {
    return (time & 31) < 30 && ((time >> 5) & 63) < 60 && (time >> 11) < 24;
}
// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& units);
std::string Utf16ToUtf8(const char16_t* units, size_t count);
// The length in bytes of Utf16ToUtf8(units, count), without making it.
size_t Utf8Length(const char16_t* units, size_t count);
// The checksum that the long-name pieces of an 8.3 entry carry: over its 11 name bytes, the first
// replaced by firstByte (a deleted entry has lost its own).
u8 ShortNameChecksum(const u8* entry, u8 firstByte);
}  // namespace fat
