/*
 * Recognises AIFF and AIFF-C files by their FORM header. Their size is left to SizeFromFormChunk,
 * which reads the big-endian form chunk from the device.
 */
#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/AvLayout.h"
#include "engine/RAWSearch/Analysers/HeaderSizedMedia.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

namespace {
// "FORM" then an AIFF or AIFF-C form type.
bool IsAiffHead(const ByteReader& head) {
    using namespace aiff_layout;
    return head.Equals(0, "FORM") && head.Equals(kFormType, "AIF");
}
}  // namespace

CFileAIFAnalyzer::CFileAIFAnalyzer() : IRawFileAnalyser(RAW_TYPE_AIFF) {}

int CFileAIFAnalyzer::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr || !IsAiffHead(ByteReader(sector, 512))) return 0;
    info.m_type = RAW_TYPE_AIFF;
    info.m_size = 0;  // sized from the device
    return 1;
}

bool CFileAIFAnalyzer::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    // IsAiffHead is passed on so the header is checked again on the bytes read from the device.
    return SizeFromFormChunk(info, device, ByteOrder::Big, IsAiffHead);
}

IRawFileAnalyser* CreateCFileAIFAnalyzer() { return new CFileAIFAnalyzer(); }
