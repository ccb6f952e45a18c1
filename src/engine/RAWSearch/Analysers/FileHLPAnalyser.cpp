/*
 * Sizes HLP files from a header size field, accepting it when it is at least 512 and not below the
 * directory offset.
 */
#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/HeaderSizedAnalysers.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

FileHLPAnalyser::FileHLPAnalyser() : IRawFileAnalyser(RAW_TYPE_HLP) {}

int FileHLPAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace store_layout;
    const ByteReader header(sector, 512);
    const u32 directory = header.Le32(kHlpDirectory).value_or(0);
    const u32 size = header.Le32(kHlpFileSize).value_or(0);
    // No signature is checked; unreadable fields count as 0, which fails the 512 test.
    if (size < 512 || size < directory) return 0;
    info.m_type = RAW_TYPE_HLP;
    info.m_size = size;
    return 1;
}

IRawFileAnalyser* CreateFileHLPAnalyser() { return new FileHLPAnalyser(); }
