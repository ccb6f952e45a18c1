/*
 * Recognises Paint Shop Pro files by their signature and sizes them by walking their blocks as
 * sectors stream past. Each block starts with a header that holds the "~BK\0" marker and a
 * little-endian length. PspBlockLength turns that header into the block's full size, and
 * CalcRawSize keeps m_position at the next block's header across calls. The first position without
 * a block marker is the file's end.
 */
#include "engine/RAWSearch/Analysers/PSPAnalyser.h"

#include <algorithm>
#include <cstring>

#include "engine/RAWSearch/Analysers/PictureLayout.h"
#include "engine/RAWSearch/Analysers/PictureTypes.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

// Absent when the marker is missing or the length field can't be read; otherwise the data length
// plus the header, so a length of 50 gives 50 + kBlockHeader. A u32 length cannot overflow the
// i64.
std::optional<i64> PspBlockLength(const ByteReader& header) {
    using namespace psp_layout;
    if (!header.Equals(0, "~BK\0", 4)) return std::nullopt;
    const std::optional<u32> length = header.Le32(kBlockLength);
    if (!length) return std::nullopt;
    return i64{*length} + static_cast<i64>(kBlockHeader);
}

namespace RawSpeed {

PSPAnalyser::PSPAnalyser() : IRawFileAnalyser(RAW_TYPE_PSP), m_fallback(std::make_unique<FilePSPAnalyser>()) {}
PSPAnalyser::~PSPAnalyser() = default;

int PSPAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace psp_layout;
    if (sector == nullptr || memcmp(sector, kSignature, kSignatureSize) != 0) return 0;
    info.m_type = RAW_TYPE_PSP;
    return 1;
}

CRawFileInfo* PSPAnalyser::CreateRawFileInfo() { return new PSPRawFileInfo(m_fallback.get()); }

// The walk begins at the first block, past the file header.
PSPRawFileInfo::PSPRawFileInfo(IRawFileAnalyser* fallback) : m_fallback(fallback), m_position(psp_layout::kFirstBlock) {
    m_type = RAW_TYPE_PSP;
}

int PSPRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace psp_layout;
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow w(sector, n, s, m_startSector, ctx);
    if (w.SectorStart() > kMaxCovered) {
        // The position reached, within the device fallback's cap.
        m_size = static_cast<u64>(std::min(m_position, FilePSPAnalyser::kMaxPosition));
        return RAW_SIZE_FINISHED;
    }
    // Block headers that start in this sector; one running past the bytes held is read at the next call.
    while (m_position <= w.SectorEnd()) {
        const auto header = w.Bytes(m_position, kBlockHeader);
        // Waits for the sector that completes the header; m_position stays where it is.
        if (!header) return RAW_SIZE_CONTINUE;
        const std::optional<i64> length = PspBlockLength(*header);
        // No marker where the next block should start: the file ends where the previous block
        // ended.
        if (!length) {
            SetRawFileName(SectorSpanName(m_startSector, s, "."));
            m_size = static_cast<u64>(m_position);
            return RAW_SIZE_FINISHED;
        }
        m_position += *length;
    }
    return RAW_SIZE_CONTINUE;
}

}  // namespace RawSpeed

IRawFileAnalyser* CreatePSPAnalyser() { return new RawSpeed::PSPAnalyser(); }
