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
    return *this;
}

CFATFileProperties* CFATFilePropertiesBuilder::BuildFATFilePropertyFromDirEntry(std::string name, const u8* entry) {
    CFATFileProperties* p = CFATFileProperties::Create();
    if (p == nullptr) return nullptr;
    CTempFATDirEntry e(entry);
    p->m_name = std::move(name);
    p->m_size = e.GetSize();
    p->m_attribute = e.GetAttribute();
    DosDateTimeToFileTime(e.GetCreationDate(), e.GetCreationTime(), &p->m_creationTime);
    DosDateTimeToFileTime(e.GetModificationDate(), e.GetModificationTime(), &p->m_modificationTime);
    DosDateTimeToFileTime(e.GetAccessDate(), 0, &p->m_lastAccessTime);
    p->m_state = e.IsErased() ? 1 : 0;
    p->m_firstCluster = e.GetFirstClusterNO();
    return p;
}

namespace {

// The units of a long-name piece, cut at the first U+0000, into units (13 at most); answers how many. On
// a little-endian host the three runs of units are copied as they lie; a byte at a time elsewhere.
size_t ReadPieceUnits(const u8* entry, char16_t (&units)[13]) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(units, entry + 1, 10);
        std::memcpy(units + 5, entry + 14, 12);
        std::memcpy(units + 11, entry + 28, 4);
        size_t count = 0;
        while (count < 13 && units[count] != 0) ++count;
        return count;
    } else {
        return CTempFATDirEntry(entry).GetLongFileNameUnits(units);
    }
}

// Bits set in any unit of units[0, count) at or above U+0080: 0 for an ASCII piece.
char16_t HighBits(const char16_t* units, size_t count) {
    char16_t high = 0;
    for (size_t i = 0; i < count; ++i) high |= units[i];
    return static_cast<char16_t>(high & 0xFF80);
}

// Writes the ASCII units[0, count) as bytes to out; answers whether one of them is reserved in a name.
// Eight units at a time: the loop a unit at a time, its look-up on the critical path, took a third of
// the builder's time.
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
    // ASCII names: processor time of a quick scan of a million files 0.85 of three passes'.
    constexpr size_t kMostUnits = 2048;
    char16_t units[kMostUnits];
    size_t first = kMostUnits;  // units[first, kMostUnits) is the name so far
    size_t utf8Length = 0;
    bool ascii = true;  // no unit of the name so far is at or above U+0080
    for (u32 off = 0; off + fat_dir_entry_layout::kSize <= length; off += fat_dir_entry_layout::kSize) {
        const u8* const at = entries + off;
        if (at[fat_dir_entry_layout::kAttribute] == fat::kLongNameAttribute) {
            char16_t piece[13];
            size_t count = ReadPieceUnits(at, piece);
            if (count == 0) piece[count++] = u'_';
            // A short piece starts a new name (it is the last piece of one): drop what came before.
            if (count < 13 && first < kMostUnits) {
                first = kMostUnits;
                utf8Length = 0;
                ascii = true;
            }
            if (HighBits(piece, count) == 0) {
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
