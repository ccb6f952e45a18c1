/*
 * Sizes FLV files incrementally while a search streams sectors past it. IsFlvHead checks the file
 * header once, then FlvWalk::Step moves tag by tag, so `walked` always points at the next tag's
 * previous-size field. FLVRawFileInfo keeps one FlvWalk across CalcRawSize calls, so each call
 * resumes where the last one stopped. The file ends with End when a tag breaks the chain, a tag
 * cannot be read, or a limit is hit. FLVAnalyser owns a FileFLVAnalyser and gives every
 * FLVRawFileInfo it creates a raw pointer to it.
 */
#include "engine/RAWSearch/Analysers/AvLayout.h"
#include "engine/RAWSearch/Analysers/StreamMedia.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

bool IsFlvHead(const ByteReader& head) {
    using namespace flv_layout;
    // An unreadable version or first-tag field compares unequal, so a short reader fails the
    // check.
    return head.Equals(0, "FLV") && head.U8(kVersion) == 1 && head.Be32(kFirstTag) == 0u;
}

bool FlvWalk::Step(const ByteReader& tag) {
    using namespace flv_layout;
    // The reader starts at the 4-byte previous-tag size, so the tag's own fields follow it; a
    // field that cannot be read counts as 0.
    const u64 previous = tag.Be32(0).value_or(0);
    const u8 type = tag.U8(kTagType).value_or(0);
    const u64 data = tag.BeN(kDataSize, 3).value_or(0);
    // An unrecognised tag type (GetFlvTagType gives 16) also stops the walk, after counting only
    // the 4-byte size field.
    if (previous == lastData || Brance::FLVAnalyser::GetFlvTagType(type) == 16) {
        // The last previous-tag size belongs to the file; what follows it is no tag.
        walked += 4;
        return false;
    }
    // A tag chains when its previous-size field equals the size of the tag before it, taken as
    // data plus kTagBytes. For example, data 100 sets expectedPrevious to 100 + kTagBytes for the
    // next tag. `walked` moves past this tag even when it does not chain.
    const bool chained = previous == expectedPrevious;
    walked += data + kTagStep;
    expectedPrevious = data + kTagBytes;
    lastData = data;
    return chained;
}

namespace Brance {

// m_device lives as long as the analyser, so infos holding its pointer must not outlive it.
FLVAnalyser::FLVAnalyser() : IRawFileAnalyser(RAW_TYPE_FLV), m_device(std::make_unique<FileFLVAnalyser>()) {}

int FLVAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    // Only the 3-byte signature is checked here; CalcRawSize checks the full header on the first
    // window.
    if (sector == nullptr || !ByteReader(sector, 4).Equals(0, "FLV")) return 0;
    info.m_type = RAW_TYPE_FLV;
    return 1;
}

CRawFileInfo* FLVAnalyser::CreateRawFileInfo() { return new FLVRawFileInfo(m_device.get()); }

// Maps a tag type to a single bit: 8 gives 2, 9 gives 4 and 18 gives 8. Any other type gives 16,
// which Step treats as the end of the file.
int FLVAnalyser::GetFlvTagType(u8 type) {
    switch (type) {
        case 8: return 2;
        case 9: return 4;
        case 18: return 8;
        default: return 16;
    }
}

FLVRawFileInfo::FLVRawFileInfo(IRawFileAnalyser* device) : m_device(device) { m_type = RAW_TYPE_FLV; }

// Clears the walk and the header flag so the info can size a new candidate from its start.
void FLVRawFileInfo::initFLVFileInfoMemValue() {
    m_walk = FlvWalk();
    m_headChecked = false;
}

// Returns RAW_SIZE_FINISHED once End has been called, and RAW_SIZE_CONTINUE while more sectors are
// needed. Sectors before m_startSector are ignored.
int FLVRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace flv_layout;
    if (m_ended) return RAW_SIZE_FINISHED;
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow w(sector, n, s, m_startSector, ctx);
    const WindowSource source(w);
    if (!m_headChecked) {
        const std::optional<ByteReader> head = source.Bytes(0, kFirstTag + 4);
        if (!head || !IsFlvHead(*head)) return End(s, 0);
        m_headChecked = true;
    }
    int tags = 0;
    // Walks only while the next tag lies before the end of the current window; the next call picks
    // up at m_walk.walked.
    while (m_walk.walked < static_cast<u64>(w.SectorEnd())) {
        if (m_walk.walked >= 10 * kCap) return End(s, kCap);
        const std::optional<ByteReader> tag = source.Bytes(m_walk.walked, kTagHeader);
        if (!tag) {
            // A tag header that reaches into sectors not yet supplied waits for them; any other
            // unreadable tag ends the file at the tag's start.
            if (source.Awaits(m_walk.walked)) return RAW_SIZE_CONTINUE;
            return End(s, m_walk.walked);
        }
        // More than kTagsPerCall tags in one call ends the file where the walk stands.
        if (!m_walk.Step(*tag) || ++tags > kTagsPerCall) return End(s, m_walk.walked);
    }
    return RAW_SIZE_CONTINUE;
}

}  // namespace Brance

IRawFileAnalyser* CreateFLVAnalyser() { return new Brance::FLVAnalyser(); }
