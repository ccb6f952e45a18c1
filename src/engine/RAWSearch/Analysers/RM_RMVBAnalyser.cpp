/*
 * Sizes a RealMedia file found while sectors stream past: detection goes to a FileRM_RMVBAnalyser
 * owned by the analyser, whose pointer each record also keeps. The record reads the file's kind
 * from its head once, then walks chunks from m_walked across calls. It returns CONTINUE while
 * chunk data is still to come and ends through End once the walk stops, overruns its per-call
 * budget or passes twenty times the cap.
 */
#include "engine/RAWSearch/Analysers/AvLayout.h"
#include "engine/RAWSearch/Analysers/StreamMedia.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

namespace Brance {

RM_RMVBAnalyser::RM_RMVBAnalyser() : IRawFileAnalyser(RAW_TYPE_RM), m_device(std::make_unique<FileRM_RMVBAnalyser>()) {}

int RM_RMVBAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) { return m_device->AnalyseBuffer(sector, info); }

CRawFileInfo* RM_RMVBAnalyser::CreateRawFileInfo() { return new RM_RMVBRawFileInfo(m_device.get()); }

RM_RMVBRawFileInfo::RM_RMVBRawFileInfo(IRawFileAnalyser* device) : m_device(device) { m_type = RAW_TYPE_RM; }

int RM_RMVBRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace rm_layout;
    // Once the record has ended, every later sector is answered with FINISHED.
    if (m_ended) return RAW_SIZE_FINISHED;
    // Empty buffers and sectors before the file's start are skipped, not treated as an end.
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow w(sector, n, s, m_startSector, ctx);
    const WindowSource source(w);
    if (!m_kindKnown) {
        // The kind is decided once; if the head bytes are not in the window, End is given a size
        // of 0.
        const std::optional<ByteReader> head = source.Bytes(0, kHead);
        if (!head) return End(s, 0);
        m_type = RealMediaKind(*head);
        m_kindKnown = true;
    }
    // A window reaching twenty times the cap stops the search at the cap before any chunk is
    // walked.
    if (static_cast<u64>(w.SectorEnd()) >= 20 * kCap) return End(s, kCap);
    // Both kinds end where their chunks do (a stream written without an index ends after its data).
    for (int chunks = 0; m_walked < static_cast<u64>(w.SectorEnd());) {
        if (m_walked >= 20 * kCap) return End(s, kCap);
        switch (RmChunk(source, m_walked, m_data)) {
            case WalkStep::Next:
                // More than kChunksPerCall chunks in one call ends the file where the walk stands.
                if (++chunks > kChunksPerCall) return End(s, m_walked);
                break;
            // Wait leaves m_walked as it is, so the next sector retries the same chunk.
            case WalkStep::Wait: return RAW_SIZE_CONTINUE;
            // A file that spans twenty times the cap is cut to the cap.
            case WalkStep::End: return End(s, m_walked >= 20 * kCap ? kCap : m_walked);
        }
    }
    return RAW_SIZE_CONTINUE;
}

}  // namespace Brance

IRawFileAnalyser* CreateRM_RMVBAnalyser() { return new Brance::RM_RMVBAnalyser(); }
