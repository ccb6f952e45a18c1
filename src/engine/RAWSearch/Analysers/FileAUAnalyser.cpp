/*
 * Sizes AU sound files from their header alone, as the header size plus the big-endian data size.
 */
#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/AvLayout.h"
#include "engine/RAWSearch/Analysers/HeaderSizedMedia.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

FileAUAnalyser::FileAUAnalyser() : IRawFileAnalyser(RAW_TYPE_AU) {}

int FileAUAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace au_layout;
    if (sector == nullptr) return 0;
    const ByteReader header(sector, 512);
    if (!header.Equals(0, ".snd")) return 0;
    const u32 headerSize = header.Be32(kHeaderSize).value_or(0);
    const u32 dataSize = header.Be32(kDataSize).value_or(kUnknownSize);
    // A header that is too short, or a data size set to the unknown marker, gives no usable size;
    // an unreadable data size counts as unknown.
    if (headerSize < kMinHeader || dataSize == kUnknownSize) return 0;
    info.m_type = RAW_TYPE_AU;
    // The sum is taken in 64 bits so two 32-bit fields cannot wrap; for example, 24 + 1000 gives
    // 1024.
    info.m_size = static_cast<u64>(headerSize) + dataSize;
    return 1;
}

IRawFileAnalyser* CreateFileAUAnalyser() { return new FileAUAnalyser(); }
