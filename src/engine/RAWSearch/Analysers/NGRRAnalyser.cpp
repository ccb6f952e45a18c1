/*
 * Recognises a file by a case-insensitive "-in-" at the start of a sector, then sizes it from the
 * sectors streamed after it. Each chunk named "data" moves the position on by its stored length
 * plus a fixed overhead, and the first chunk with any other name ends the file at its offset. The
 * position is kept in m_position between CalcRawSize calls, so the walk picks up where the last
 * sector left it.
 */
#include "engine/RAWSearch/Analysers/NGRRAnalyser.h"

#include <cassert>
#include <strings.h>

#include "engine/RAWSearch/Analysers/DrawingTypes.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace RawSpeed {

NGRRAnalyser::NGRRAnalyser() : IRawFileAnalyser(RAW_TYPE_NGRR) {}

int NGRRAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    assert(nullptr != sector && "NULL != pBuffer");
    // strncasecmp compares at most four bytes and ignores case, so "-IN-" is accepted as well.
    if (sector == nullptr || strncasecmp(reinterpret_cast<const char*>(sector), "-in-", 4) != 0) return 0;
    info.m_type = RAW_TYPE_NGRR;
    return 1;
}

CRawFileInfo* NGRRAnalyser::CreateRawFileInfo() { return new NGRRRawFileInfo(); }

NGRRRawFileInfo::NGRRRawFileInfo() { m_type = RAW_TYPE_NGRR; }

int NGRRRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace ngrr_layout;
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow window(sector, n, s, m_startSector, ctx);
    const i64 covered = window.SectorStart();
    // Once the sector begins past kMaxSize, the walk stops and the size is that sector's starting
    // offset.
    if (covered > kMaxSize) {
        m_size = static_cast<u64>(covered);
        return RAW_SIZE_FINISHED;
    }
    // Each step moves the position on by at least 24 bytes; positions are checked against the window.
    while (m_position < window.SectorEnd()) {
        const auto chunk = window.Bytes(m_position, kChunkHeaderRead);
        if (!chunk) {
            // A chunk header that runs past the bytes held leaves m_position unchanged, so the
            // next call reads the same header again.
            if (m_position + static_cast<i64>(kChunkHeaderRead) > window.End()) return RAW_SIZE_CONTINUE;
            break;  // behind the window: cannot happen while sectors arrive in order
        }
        if (!chunk->Equals(kChunkName, "data", 4)) break;
        // For example, a stored length of 100 moves the position on by 100 + kChunkOverhead.
        m_position += static_cast<i64>(*chunk->Le32(kChunkLength) + kChunkOverhead);
    }
    // The loop left because the next chunk begins in a later sector, so there is nothing to decide
    // yet.
    if (m_position >= window.SectorEnd()) return RAW_SIZE_CONTINUE;
    // The name spans the start sector up to the sector s that ended the walk.
    SetRawFileName(SectorSpanName(m_startSector, s, "_"));
    m_size = static_cast<u64>(m_position);
    return RAW_SIZE_FINISHED;
}

}  // namespace RawSpeed

IRawFileAnalyser* CreateNGRRAnalyser() { return new RawSpeed::NGRRAnalyser(); }
