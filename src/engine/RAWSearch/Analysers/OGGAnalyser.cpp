/*
 * Recognises "OggS" at a sector start and sizes the stream by walking pages with OggPage as
 * sectors arrive. The analyser and its infos share state about the file being followed. An info
 * calls Follow on its start sector, and AnalyseBuffer declines any sector while m_followed is not
 * negative. Each end, through Finish or WillBeRemove, calls FileEnded on the owner. A removed info
 * hands its file to the analyser returned by Device().
 */
#include "engine/RAWSearch/Analysers/AvLayout.h"
#include "engine/RAWSearch/Analysers/StreamMedia.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

namespace Brance {

OGGAnalyser::OGGAnalyser() : IRawFileAnalyser(RAW_TYPE_OGG), m_device(std::make_unique<CFileOggAnalyser>()) {}

int OGGAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    // A page of the file being followed is no new file.
    if (sector == nullptr || m_followed >= 0 || !ByteReader(sector, 4).Equals(0, "OggS")) return 0;
    info.m_type = RAW_TYPE_OGG;
    return 1;
}

CRawFileInfo* OGGAnalyser::CreateRawFileInfo() { return new OGGRawFileInfo(this); }

OGGRawFileInfo::OGGRawFileInfo(OGGAnalyser* owner) : m_owner(owner) { m_type = RAW_TYPE_OGG; }

// Every end goes through here, so the owner learns of it before End records the size.
int OGGRawFileInfo::Finish(long long s, u64 size) {
    m_owner->FileEnded(m_startSector);
    return End(s, size);
}

void OGGRawFileInfo::WillBeRemove(unsigned char*, long long) {
    m_owner->FileEnded(m_startSector);
    m_analyser = m_owner->Device();
}

int OGGRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace ogg_layout;
    if (m_ended) return RAW_SIZE_FINISHED;
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    // Only the call for the start sector registers the file as followed.
    if (s == m_startSector) m_owner->Follow(m_startSector);
    const StreamWindow w(sector, n, s, m_startSector, ctx);
    const WindowSource source(w);
    int pages = 0;
    while (m_walked < static_cast<u64>(w.SectorEnd())) {
        // Once 10 × kCap bytes have been walked, the reported size is kCap, not the walked length.
        if (m_walked >= 10 * kCap) return Finish(s, kCap);
        switch (OggPage(source, m_walked)) {
            case WalkStep::Next:
                // More than kPagesPerCall pages in one call ends the file at the offset reached.
                if (++pages > kPagesPerCall) return Finish(s, m_walked);
                break;
            // The page runs past the bytes held, so m_walked is kept and the same page is tried
            // again on the next call.
            case WalkStep::Wait: return RAW_SIZE_CONTINUE;
            case WalkStep::End: return Finish(s, m_walked);
        }
    }
    return RAW_SIZE_CONTINUE;
}

}  // namespace Brance

IRawFileAnalyser* CreateOGGAnalyser() { return new Brance::OGGAnalyser(); }
