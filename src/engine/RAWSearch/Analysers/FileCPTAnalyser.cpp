/*
 * Recognises CPT files by a mark and a fixed table offset, then sizes them from the device by
 * chaining offsets. It goes from the header to the table, from the table's last entry to a block,
 * and from the block to a trailer. When the trailer's two fields are both set, the two u32 values
 * just before the trailer's target are added to give the size; otherwise the block offset is the
 * size.
 */
#include "engine/RAWSearch/Analysers/FileCPTAnalyser.h"

#include <optional>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/DrawingLayout.h"
#include "engine/RAWSearch/Analysers/DrawingTypes.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"

namespace {

// The u32 at a file offset, absent when it cannot be read (past the device, a read failure, a stop).
std::optional<u64> ReadU32(RawFileBuffer& buffer, u64 offset) {
    unsigned char bytes[4];
    if (!buffer.CopyOut(offset, bytes, sizeof(bytes))) return std::nullopt;
    // The dereference relies on CopyOut having filled all four bytes.
    return *ByteReader(bytes, sizeof(bytes)).Le32(0);
}

}  // namespace

FileCPTAnalyser::FileCPTAnalyser() : IRawFileAnalyser(RAW_TYPE_CPT) {}

int FileCPTAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace cpt_layout;
    if (sector == nullptr) return 0;
    const ByteReader head(sector, 512);
    // Size is left at 0 here and found later by GetRawFileSize.
    if (!head.Equals(kFileMark, "FILE", 4) || head.Le32(kTableOffset) != kTableOffsetValue) return 0;
    info.m_type = RAW_TYPE_CPT;
    info.m_size = 0;
    return 1;
}

bool FileCPTAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace cpt_layout;
    if (device == nullptr) return false;
    RawFileBuffer buffer(device, static_cast<unsigned long long>(info.m_startSector));
    // Offsets from disk are 32-bit values added in 64 bits: nothing wraps, and what lies past the
    // device is simply unreadable.
    const auto table = ReadU32(buffer, kTableOffset);
    const auto entries = ReadU32(buffer, kEntryCount);
    // A sum below kEntrySize is rejected so that subtracting kEntrySize below cannot wrap. For
    // example, table 0 with 0 entries gives 0 and fails.
    if (!table || !entries || *table + kEntrySize * *entries < kEntrySize) return false;
    // The last entry's u32 is taken as the offset of the block.
    const auto block = ReadU32(buffer, *table + kEntrySize * *entries - kEntrySize);
    if (!block) return false;
    const auto checkA = ReadU32(buffer, *block + kBlockCheckA);
    const auto checkB = ReadU32(buffer, *block + kBlockCheckB);
    if (!checkA || !checkB) return false;
    // When both check fields are equal and nonzero, the trailer sits that many bytes past
    // kBlockCheckB. For example, block 1000 with both checks 16 reads the trailer at 1000 +
    // kBlockCheckB + 16; otherwise it is read at 1000 + kBlockCheckB.
    const u64 position = *block + kBlockCheckB + (*checkA != 0 && *checkA == *checkB ? *checkA : 0);
    const auto trailer = ReadU32(buffer, position);
    const auto trailerNext = ReadU32(buffer, position + 4);
    if (!trailer || !trailerNext) return false;
    u64 size = *block;
    if (*trailer != 0 && *trailerNext != 0) {
        // A trailer below 8 would wrap when 8 is subtracted, so it fails instead.
        if (*trailer < 8) return false;
        const auto a = ReadU32(buffer, *trailer - 8);
        const auto b = ReadU32(buffer, *trailer - 4);
        if (!a || !b) return false;
        // For example, a = 4000 and b = 96 give a size of 4096.
        size = *a + *b;
    }
    info.m_type = RAW_TYPE_CPT;
    info.m_size = size;
    return true;
}

IRawFileAnalyser* CreateFileCPTAnalyser() { return new FileCPTAnalyser(); }
