/*
 * Recognises a sector whose bytes at kMnyMagic read "MSISAM Database", and types it MNY with the
 * fixed size kMnySize; nothing is measured from the device.
 */
#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/HeaderSizedAnalysers.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

FileMNYAnalyser::FileMNYAnalyser() : IRawFileAnalyser(RAW_TYPE_MNY) {}

int FileMNYAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace store_layout;
    if (!ByteReader(sector, 512).Equals(kMnyMagic, "MSISAM Database")) return 0;
    info.m_type = RAW_TYPE_MNY;
    info.m_size = kMnySize;
    return 1;
}

IRawFileAnalyser* CreateFileMNYAnalyser() { return new FileMNYAnalyser(); }
