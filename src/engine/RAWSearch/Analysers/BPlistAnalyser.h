// Binary property lists ("bplist00"). The file ends with a 32-byte trailer that states where its offset
// table lies, how many objects it has and how wide an offset is: the file is exactly the offset table's
// offset + objects x offset width + 32 bytes. The guessing record looks for the trailer that states the
// position it stands at while the search reads on; the device analyser does the same from the device
// for a record the guessing gave up.
#pragma once

#include <optional>

#include "engine/RAWSearch/Analysers/DrawingTypes.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"

class ByteReader;

namespace bplist_layout {
inline constexpr char kMagic[] = "bplist00";  // 8 bytes
inline constexpr u64 kHeader = 8;
inline constexpr u64 kTrailer = 32;
inline constexpr u64 kUnused = 5;              // trailer bytes 0-4 are zero (byte 5 is a sort version)
inline constexpr size_t kOffsetWidth = 6;      // u8: 1, 2, 4 or 8 bytes an offset
inline constexpr size_t kReferenceWidth = 7;   // u8: 1, 2, 4 or 8 bytes an object reference
inline constexpr size_t kObjects = 8;          // u64 big-endian
inline constexpr size_t kTopObject = 16;       // u64 big-endian, below kObjects
inline constexpr size_t kTableOffset = 24;     // u64 big-endian, past the header
// The smallest list: the header, one 1-byte object, a 1-byte offset table and the trailer.
inline constexpr u64 kMinSize = kHeader + 1 + 1 + kTrailer;
inline constexpr u64 kCap = 0x4000000;  // 64 MiB: past it a list with no trailer is dropped
}  // namespace bplist_layout

namespace bplist {

// What the 32 bytes of a trailer state.
struct Trailer {
    u32 offsetWidth = 0;
    u64 objects = 0;
    u64 tableOffset = 0;
    u64 fileSize = 0;  // tableOffset + objects x offsetWidth + 32
};

// The trailer the 32 bytes state when they are a consistent one (widths of 1, 2, 4 or 8, at least one
// object, the top object among them, references wide enough for every object, the offset table past
// the header), else nothing.
std::optional<Trailer> ReadTrailer(const ByteReader& trailer);

// True when every offset in table (a part of the offset table, whole entries of trailer.offsetWidth
// bytes) points into the objects: past the header, before the table.
bool OffsetsPointIntoObjects(const ByteReader& table, const Trailer& trailer);

}  // namespace bplist

namespace RawSpeed {

class BPlistAnalyser : public IRawFileAnalyser {
public:
    BPlistAnalyser() : IRawFileAnalyser(RAW_TYPE_PLIST) {}
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    CRawFileInfo* CreateRawFileInfo() override;
    // Reads from the record's start up to the cap for the trailer that ends the list where it stands.
    bool GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) override;
};

class BPlistRawFileInfo : public CRawFileInfo {
public:
    BPlistRawFileInfo() { m_type = RAW_TYPE_PLIST; }
    bool WhetherImplementGuess() override { return true; }
    int CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) override;

private:
    u64 m_nextEnd = bplist_layout::kMinSize;  // the next file length whose trailer is looked for
};

}  // namespace RawSpeed
