/*
 * Recognises CHM files by their signature, a fixed header length, two 16-byte values, a fixed
 * section field and two zero fields. The size comes from the header's 64-bit field.
 */
#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/HeaderSizedAnalysers.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

FileCHMAnalyser::FileCHMAnalyser() : IRawFileAnalyser(RAW_TYPE_CHM) {}

int FileCHMAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace store_layout;
    // The two 16-byte values differ only in their first byte.
    static constexpr unsigned char kClass1[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                                  0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
    static constexpr unsigned char kClass2[16] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                                  0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
    const ByteReader header(sector, 512);
    // Any field that fails to match returns 0 before info is touched.
    if (!header.Equals(0, "ITSF") || header.Le32(kChmHeaderLength) != 96u ||
        !header.Equals(kChmClass1, kClass1, sizeof(kClass1)) || !header.Equals(kChmClass2, kClass2, sizeof(kClass2)) ||
        header.Le32(kChmSection0) != 0x1FEu || header.Le32(kChmZero1) != 0u || header.Le32(kChmZero2) != 0u) {
        return 0;
    }
    info.m_type = RAW_TYPE_CHM;
    // An unreadable size field still accepts the file, with size 0.
    info.m_size = header.Le64(kChmFileSize).value_or(0);
    return 1;
}

IRawFileAnalyser* CreateFileCHMAnalyser() { return new FileCHMAnalyser(); }
