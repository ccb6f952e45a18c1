/*
 * Sizes documents from header fields alone, using one field when the header starts with kCompound
 * and two others when it does not.
 */
#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/HeaderSizedAnalysers.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

FileLowDocAnalyser::FileLowDocAnalyser() : IRawFileAnalyser(RAW_TYPE_DOC) {}

int FileLowDocAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace store_layout;
    static constexpr unsigned char kCompound[4] = {0xD0, 0xCF, 0x11, 0xE0};
    const ByteReader header(sector, 512);
    // The type is set and 1 returned whatever the header holds, so every sector is accepted.
    info.m_type = RAW_TYPE_DOC;
    if (header.Equals(0, kCompound, sizeof(kCompound))) {
        // For example, 10 sectors give 10 × 512 + 2560 = 7680.
        info.m_size = u64{header.Le32(kLowDocCompoundSectors).value_or(0)} * 512 + 2560;
    } else {
        const u64 end = u64{header.Le32(kLowDocTextEnd).value_or(0)} + header.Le32(kLowDocTail).value_or(0);
        // The end is rounded up to a multiple of 512; for example, 1000 becomes 1024.
        info.m_size = (end + 511) / 512 * 512;
    }
    return 1;
}

IRawFileAnalyser* CreateFileLowDocAnalyser() { return new FileLowDocAnalyser(); }
