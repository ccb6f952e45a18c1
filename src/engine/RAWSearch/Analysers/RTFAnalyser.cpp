/*
 * Finds RTF documents by the "f" at offset 4 and sizes them by brace depth. The device analyser
 * feeds an RtfGroupWalk from the start sector until it reports an end or the cap is reached. The
 * guessing record keeps its own walk in m_walk and passes each sector to CalcRawSizeByWalk.
 */
#include <cassert>

#include "engine/RAWSearch/Analysers/TextAnalysers.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

// ASCII-only case folding: "RTF" and "rtf" match, while bytes outside A to Z must be equal
// exactly. Exactly length bytes are compared.
bool EqualsNoCase(const unsigned char* bytes, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char a = bytes[i], b = static_cast<unsigned char>(text[i]);
        const unsigned char la = a >= 'A' && a <= 'Z' ? a + 32 : a;
        const unsigned char lb = b >= 'A' && b <= 'Z' ? b + 32 : b;
        if (la != lb) return false;
    }
    return true;
}

namespace {
constexpr size_t kRtfKind = 4;  // "f" of "{\rtf"
}  // namespace

int FileRTFAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    assert(nullptr != sector && "NULL != pBuffer");
    // Only the fifth byte is checked here.
    if (sector == nullptr || sector[kRtfKind] != 'f') return 0;
    info.m_type = RAW_TYPE_RTF;
    return 1;
}

// The file ends after the brace that closes its outermost group (and the line end after it); a
// document that never closes runs to the cap.
bool FileRTFAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    assert(nullptr != device && "NULL != pDevice");
    if (device == nullptr) return false;
    RawFileBuffer window(device, static_cast<unsigned long long>(info.m_startSector));
    RtfGroupWalk walk(text_rules::kRtfDeviceCap);
    u64 offset = 0;
    while (offset < text_rules::kRtfDeviceCap) {
        unsigned char* p = window.GetRawFileBuffer(offset);
        // No more data: Finish lets the walk close what it holds; without an end the size is the
        // bytes read, and false is returned.
        if (p == nullptr) {
            walk.Finish();
            info.m_size = walk.Ended() ? walk.End() : offset;
            return walk.Ended();
        }
        // Each feed is clamped so the walk never sees bytes past the cap: at cap minus 100 with
        // 512 bytes available, only 100 are fed.
        const u64 n = std::min<u64>(window.Available(offset), text_rules::kRtfDeviceCap - offset);
        walk.Feed(p, static_cast<size_t>(n));
        if (walk.Ended()) {
            info.m_size = walk.End();
            return true;
        }
        offset += n;
    }
    // The clamp makes offset equal to the cap here, so an unclosed document is sized at the cap
    // and still returns true.
    walk.Finish();
    info.m_size = walk.Ended() ? walk.End() : offset;
    return true;
}

namespace RawSpeed {

int RTFAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    // The same fifth-byte test as the device analyser.
    if (sector == nullptr || sector[kRtfKind] != 'f') return 0;
    info.m_type = RAW_TYPE_RTF;
    return 1;
}

CRawFileInfo* RTFAnalyser::CreateRawFileInfo() { return new RTFRawFileInfo(GetFallback()); }

int RTFRawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) {
    // m_walk keeps the brace state between sectors.
    return CalcRawSizeByWalk(m_walk, sector, sectorSize, sectorNumber, ctx);
}

}  // namespace RawSpeed

IRawFileAnalyser* CreateRTFAnalyser() { return new RawSpeed::RTFAnalyser(); }
