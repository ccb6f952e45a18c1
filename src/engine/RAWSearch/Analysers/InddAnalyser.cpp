/*
 * Recognises documents that begin with a fixed 16-byte GUID and carry "DOCUMENT" at kDocumentMark,
 * and sizes them as their sectors stream past. The page count in the first sector places the first
 * object at pages × kPageSize. Each object header that begins with the object GUID is skipped by
 * its stored length plus kObjectOverhead. The first position holding no object ends the file,
 * rounded up to a whole page.
 */
#include "engine/RAWSearch/Analysers/InddAnalyser.h"

#include <cstring>

#include "engine/RAWSearch/Analysers/DrawingTypes.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace RawSpeed {

namespace {

constexpr unsigned char kDocumentGuid[16] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                                             0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};
constexpr unsigned char kObjectGuid[16] = {0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C,
                                           0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38};

}  // namespace

InddAnalyser::InddAnalyser() : IRawFileAnalyser(RAW_TYPE_INDD) {}

int InddAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace indd_layout;
    if (sector == nullptr || memcmp(sector, kDocumentGuid, sizeof(kDocumentGuid)) != 0 ||
        memcmp(sector + kDocumentMark, "DOCUMENT", 8) != 0) {
        return 0;
    }
    info.m_type = RAW_TYPE_INDD;
    return 1;
}

bool InddAnalyser::GetRequiredWord(u32& offset, u32& value) const {
    offset = 0;
    // The word reported for offset 0 is the document GUID's first four bytes, read little-endian.
    value = *ByteReader(kDocumentGuid, 4).Le32(0);
    return true;
}

CRawFileInfo* InddAnalyser::CreateRawFileInfo() { return new InddRawFileInfo(); }

InddRawFileInfo::InddRawFileInfo() { m_type = RAW_TYPE_INDD; }

int InddRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace indd_layout;
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow window(sector, n, s, m_startSector, ctx);
    // A window that starts beyond kMaxCovered ends the search with a size of zero.
    if (window.SectorStart() > kMaxCovered) {
        m_size = 0;
        return RAW_SIZE_FINISHED;
    }
    if (m_firstCall) {
        m_firstCall = false;
        const auto pages = window.Sector().Le32(kFilePages);
        if (!pages) {
            m_size = 0;
            return RAW_SIZE_FINISHED;
        }
        // The page count is read once, on the first call. Later calls continue from m_position.
        m_position = static_cast<i64>(*pages * kPageSize);
    }
    // Each object moves the position on by at least 64 bytes.
    while (m_position < window.SectorEnd()) {
        if (m_position < window.SectorStart()) break;  // behind the window: cannot happen in order
        const auto header = window.Bytes(m_position, kObjectHeaderRead);
        if (!header) {
            // When the header is not yet complete in the window but could still arrive, the walk
            // waits for the next sector. Otherwise it stops.
            if (m_position + static_cast<i64>(kObjectHeaderRead) > window.End()) return RAW_SIZE_CONTINUE;
            break;
        }
        if (!header->Equals(0, kObjectGuid, sizeof(kObjectGuid))) break;
        m_position += static_cast<i64>(*header->Le32(kObjectLength) + kObjectOverhead);
    }
    if (m_position >= window.SectorEnd()) return RAW_SIZE_CONTINUE;
    SetRawFileName(SectorSpanName(m_startSector, s, "_"));
    // The size is rounded up past the position to the next page boundary. A position exactly on a
    // boundary gains a whole extra page.
    m_size = static_cast<u64>(m_position) / kPageSize * kPageSize + kPageSize;
    return RAW_SIZE_FINISHED;
}

}  // namespace RawSpeed

IRawFileAnalyser* CreateInddAnalyser() { return new RawSpeed::InddAnalyser(); }
