/*
 * Recognises a RIFX container by its tag and a three-byte form type, then sizes it as sectors
 * reach CalcRawSize. The first call reads the big-endian length and keeps it as the end of the
 * body. Later calls wait until the bytes after that end are held. If no XMP packet follows, the
 * file ends there, chunk header added. If one does, sizing waits for a zero tail and ends within
 * that sector; past kMaxCovered the record is dropped with size zero.
 */
#include "engine/RAWSearch/Analysers/AEPAnalyser.h"

#include <cstring>

#include "engine/RAWSearch/Analysers/DrawingLayout.h"
#include "engine/RAWSearch/Analysers/DrawingTypes.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/StreamWindow.h"
#include "engine/RAWSearch/Util/RawUtility.h"

namespace RawSpeed {

namespace {
constexpr char kXmpPacket[] = "<?xpacket";
}

AEPAnalyser::AEPAnalyser() : IRawFileAnalyser(RAW_TYPE_AEP) {}

int AEPAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace aep_layout;
    static constexpr unsigned char kForm[3] = {0x45, 0x67, 0x67};
    // A null sector or either mismatch leaves the record unclaimed (0).
    if (sector == nullptr || memcmp(sector, "RIFX", 4) != 0 || memcmp(sector + kFormType, kForm, 3) != 0) return 0;
    info.m_type = RAW_TYPE_AEP;
    return 1;
}

CRawFileInfo* AEPAnalyser::CreateRawFileInfo() { return new AEPRawFileInfo(); }

AEPRawFileInfo::AEPRawFileInfo() { m_type = RAW_TYPE_AEP; }

int AEPRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace aep_layout;
    // Empty sectors and those before the start are skipped without touching state.
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow window(sector, n, s, m_startSector, ctx);
    if (m_firstCall) {
        m_firstCall = false;
        const auto length = window.Sector().Be32(kRifxLength);
        // A negative length can never be reached: no file.
        if (!length || static_cast<i32>(*length) < 0) {
            m_size = 0;
            return RAW_SIZE_FINISHED;
        }
        m_position = static_cast<i32>(*length);
    }
    if (window.SectorStart() > kMaxCovered) {
        m_size = 0;
        return RAW_SIZE_FINISHED;
    }
    if (!m_xmp) {
        // The chunk's end is looked at once the bytes after it are held (they may lie in the next
        // block: a position in a block's last sector waits for it rather than being passed by).
        if (m_position >= window.SectorEnd()) return RAW_SIZE_CONTINUE;
        // For example, a length of 1000 gives 1000 + kChunkHeader, the size when no packet
        // follows.
        const i64 after = m_position + kChunkHeader;
        const u64 packetLength = sizeof(kXmpPacket) - 1;
        const auto packet = window.Bytes(after, packetLength);
        // The packet's bytes are not held yet, but later sectors may bring them, so this waits
        // rather than deciding.
        if (!packet && after + static_cast<i64>(packetLength) > window.End()) return RAW_SIZE_CONTINUE;
        if (!packet || !packet->Equals(0, kXmpPacket, packetLength)) {
            SetRawFileName(SectorSpanName(m_startSector, s, "_"));
            m_size = static_cast<u64>(after);
            return RAW_SIZE_FINISHED;
        }
        // Set once, so later calls go straight to waiting for the zero tail.
        m_xmp = true;
    }
    if (ctx.trailingZeroBytes < kXmpZeroTail) return RAW_SIZE_CONTINUE;
    SetRawFileName(SectorSpanName(m_startSector, s, "_"));
    // Counts from this sector's start to the offset Binary_Compare gives within it, plus the chunk
    // header.
    m_size = static_cast<u64>(window.SectorStart() + BruteForce::RawUtility::Binary_Compare(sector, n) + kChunkHeader);
    return RAW_SIZE_FINISHED;
}

}  // namespace RawSpeed

IRawFileAnalyser* CreateAEPAnalyser() { return new RawSpeed::AEPAnalyser(); }
