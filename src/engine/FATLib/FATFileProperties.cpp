#include "engine/FATLib/FATFileProperties.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "engine/FATLib/FATDirEntry.h"
#include "engine/Utility/IDataRunList.h"

CFATFileProperties::CFATFileProperties(const CFATFileProperties& other) : IFileProperties() {
    *this = other;
    m_metadataSector = other.m_metadataSector;
    if (other.m_dataRuns != nullptr) m_dataRuns = other.m_dataRuns->Clone();
}

CFATFileProperties::~CFATFileProperties() {
    if (m_dataRuns != nullptr) m_dataRuns->Release();
}

CFATFileProperties* CFATFileProperties::Create() {
    return new (std::nothrow) CFATFileProperties();
}

void CFATFileProperties::Destory(CFATFileProperties* properties) {
    delete properties;
}

IFileProperties* CFATFileProperties::Clone() {
    return new (std::nothrow) CFATFileProperties(*this);
}

void CFATFileProperties::SetDataRunList(IDataRunList* list) {
    if (list == m_dataRuns) return;
    if (m_dataRuns != nullptr) m_dataRuns->Release();
    m_dataRuns = list;
}

CFATFileProperties& CFATFileProperties::operator=(const CFATFileProperties& other) {
    if (this == &other) return *this;
    m_name = other.m_name;
    m_size = other.m_size;
    m_attribute = other.m_attribute;
    m_creationTime = other.m_creationTime;
    m_modificationTime = other.m_modificationTime;
    m_lastAccessTime = other.m_lastAccessTime;
    m_state = other.m_state;
    m_firstCluster = other.m_firstCluster;
    m_parentFirstCluster = other.m_parentFirstCluster;
    m_guessed = other.m_guessed;
    return *this;
}

CFATFileProperties* CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntry(std::string name, const u8* entry) {
    CFATFileProperties* p = CFATFileProperties::Create();
    if (p == nullptr) return nullptr;
    CTempFATDirEntry e(entry);
    p->m_name = std::move(name);
    p->m_size = e.GetSize();
    p->m_attribute = e.GetAttribute() & 0x3F;  // bits 0x40 and 0x80 are reserved
    const u16 creationDate = e.GetCreationDate();
    const u16 creationTime = e.GetCreationTime();
    DosDateTimeToFileTime(creationDate, creationTime, &p->m_creationTime);
    // A file written once (a camera's picture) was modified when it was made: one conversion serves both
    // (the conversions' share of a quick scan of a million such files 1.9 % -> 1.2 %).
    if (e.GetModificationDate() == creationDate && e.GetModificationTime() == creationTime) {
        p->m_modificationTime = p->m_creationTime;
    } else {
        DosDateTimeToFileTime(e.GetModificationDate(), e.GetModificationTime(), &p->m_modificationTime);
    }
    DosDateTimeToFileTime(e.GetAccessDate(), 0, &p->m_lastAccessTime);
    p->m_state = e.IsErased() ? 1 : 0;
    p->m_firstCluster = e.GetFirstClusterNO();
    return p;
}

namespace {

// Four 16-bit units side by side in a word: bit i of the answer for unit i.
u32 LaneBits(u64 highBitPerLane) {
    // The lanes' top bits (15, 31, 47, 63) gathered into bits 48-51 by one multiplication.
    return static_cast<u32>((((highBitPerLane >> 15) * 0x0001000200040008ULL) >> 48) & 0xF);
}
// The units that are 0 (exact up to the lowest such unit, which is all that is asked).
u32 ZeroUnits(u64 units) {
    return LaneBits((units - 0x0001000100010001ULL) & ~units & 0x8000800080008000ULL);
}
// The units at or above U+0080.
u32 HighUnits(u64 units) {
    const u64 high = units & 0xFF80FF80FF80FF80ULL;
    return LaneBits((((high & 0x7FFF7FFF7FFF7FFFULL) + 0x7FFF7FFF7FFF7FFFULL) | high) & 0x8000800080008000ULL);
}

// A long-name piece: its units up to the first U+0000 (13 at most), and whether all are ASCII.
struct Piece {
    size_t count;
    bool ascii;
};
// On a little-endian host the units are copied as they lie, and the end and the ASCII test are found a
// word of four units at a time (a unit at a time, the loops' branches took a third of the builder's
// time; its samples in a quick scan of a million files fell by a quarter); a byte at a time elsewhere.
Piece ReadPiece(const u8* entry, char16_t (&units)[13]) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(units, entry + 1, 10);
        std::memcpy(units + 5, entry + 14, 12);
        std::memcpy(units + 11, entry + 28, 4);
        u64 words[4];
        std::memcpy(&words[0], entry + 1, 8);  // units 0-3
        u16 fifth;
        std::memcpy(&fifth, entry + 9, 2);
        words[1] = fifth;                       // unit 4 (the bits of the other three lanes are dropped)
        std::memcpy(&words[2], entry + 14, 8);  // units 5-8
        u32 last[2];
        std::memcpy(last, entry + 22, 4);      // units 9-10
        std::memcpy(last + 1, entry + 28, 4);  // units 11-12
        words[3] = last[0] | (u64{last[1]} << 32);
        const u32 zero = ZeroUnits(words[0]) | (ZeroUnits(words[1]) & 1) << 4 | ZeroUnits(words[2]) << 5 |
                         ZeroUnits(words[3]) << 9 | u32{1} << 13;
        const u32 high =
            HighUnits(words[0]) | (HighUnits(words[1]) & 1) << 4 | HighUnits(words[2]) << 5 | HighUnits(words[3]) << 9;
        const auto count = static_cast<size_t>(__builtin_ctz(zero));
        return {count, (high & ((u32{1} << count) - 1)) == 0};
    } else {
        const size_t count = CTempFATDirEntry(entry).GetLongFileNameUnits(units);
        char16_t high = 0;
        for (size_t i = 0; i < count; ++i) high |= units[i];
        return {count, (high & 0xFF80) == 0};
    }
}

// Writes the ASCII units[0, count) as bytes to out; answers whether one of them is reserved in a name.
// Eight units at a time: the loop a unit at a time, its look-up on the critical path, took a third of
// the builder's time (a quick scan of a million files: processor time 0.92 of the loop's).
bool NarrowAscii(const char16_t* units, size_t count, char* out) {
    using Units = u16 __attribute__((vector_size(16)));
    using Bytes = u8 __attribute__((vector_size(8)));
    using Mask = i16 __attribute__((vector_size(16)));
    Mask hit{};
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        Units v;
        std::memcpy(&v, units + i, sizeof v);
        hit |= (v == '"') | (v == '*') | (v == '/') | (v == ':') | (v == '<') | (v == '>') | (v == '?') | (v == '\\') |
               (v == '|');
        const Bytes b = __builtin_convertvector(v, Bytes);
        std::memcpy(out + i, &b, sizeof b);
    }
    bool reserved = false;
    for (size_t k = 0; k < 8; ++k) reserved |= hit[k] != 0;
    for (; i < count; ++i) {
        const u8 c = static_cast<u8>(units[i]);
        reserved |= fat::IsReservedNameByte(c);
        out[i] = static_cast<char>(c);
    }
    return reserved;
}

}  // namespace

CFATFileProperties* CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntryBuffer(const u8* entries, u32 length) {
    if (entries == nullptr) return nullptr;
    // The name is gathered as UTF-16 units so that a surrogate pair split over two pieces survives. The
    // pieces come last one first, so they fill the array from its end. Every unit makes at least one byte
    // of UTF-8, so a name under the 2047-byte bound fits; on the stack, as a quick scan reads a million
    // names and a growing string cost an allocation or two each. Nearly every name is ASCII: its pieces
    // are measured by their count, and it is narrowed and checked for reserved characters in one pass
    // (a UTF-8 name holds a reserved byte exactly where its units hold that ASCII unit). One pass for
    // ASCII names: a quick scan of a million files took 0.90 of three passes' processor time.
    constexpr size_t kMostUnits = 2048;
    char16_t units[kMostUnits];
    size_t first = kMostUnits;  // units[first, kMostUnits) is the name so far
    size_t utf8Length = 0;
    bool ascii = true;  // no unit of the name so far is at or above U+0080
    for (u32 off = 0; off + fat_dir_entry_layout::kSize <= length; off += fat_dir_entry_layout::kSize) {
        const u8* const at = entries + off;
        if (at[fat_dir_entry_layout::kAttribute] == fat::kLongNameAttribute) {
            char16_t piece[13];
            auto [count, asciiPiece] = ReadPiece(at, piece);
            if (count == 0) {
                piece[count++] = u'_';
                asciiPiece = true;
            }
            // A short piece starts a new name (it is the last piece of one): drop what came before.
            if (count < 13 && first < kMostUnits) {
                first = kMostUnits;
                utf8Length = 0;
                ascii = true;
            }
            if (asciiPiece) {
                utf8Length += count;
            } else {
                ascii = false;
                utf8Length += fat::Utf8Length(piece, count);
            }
            if (utf8Length >= 2047 || count > first) return nullptr;
            first -= count;
            std::copy(piece, piece + count, units + first);
            continue;
        }
        std::string name;
        if (first < kMostUnits) {
            if (ascii) {
                char narrow[kMostUnits];
                const size_t count = kMostUnits - first;
                if (!NarrowAscii(units + first, count, narrow)) name.assign(narrow, count);
            } else {
                name = fat::Utf16ToUtf8(units + first, kMostUnits - first);
                if (!CTempFATDirEntry::IsValidLongFileName(name)) name.clear();
            }
        }
        if (name.empty()) name = CTempFATDirEntry(at).GetShortName(false);
        return BuildFATFilePropertyFromDirEntry(std::move(name), at);
    }
    return nullptr;
}
