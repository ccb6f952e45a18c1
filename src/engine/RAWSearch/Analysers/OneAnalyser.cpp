/*
 * Sizes OneNote files, which are a run of sections, each carrying the identifier and its own
 * length. FileONEAnalyser walks the sections on the device through RawFileBuffer. ONERawFileInfo
 * walks them in streamed sectors, first checking ZeroRunEnd for free space, and on removal hands
 * its file to FileONEAnalyser. Both walks use HasIdentifier and SectionFileLength. OneAnalyser
 * delegates detection to its FileONEAnalyser.
 */
#include "engine/RAWSearch/Analysers/OneAnalyser.h"

#include <cassert>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace {

bool HasIdentifier(const ByteReader& section) {
    using namespace one_layout;
    // The 12 bytes are compared at offset kIdentifier of the section.
    return section.Equals(kIdentifier, kIdentifierBytes, sizeof(kIdentifierBytes));
}

}  // namespace

int FileONEAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    assert(nullptr != sector && "NULL != pBuffer");
    if (!HasIdentifier(ByteReader(sector, 512))) return 0;
    info.m_type = RAW_TYPE_ONE;
    return 1;
}

bool FileONEAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace one_layout;
    assert(nullptr != device && "NULL != pDevice");
    if (device == nullptr) return false;
    RawFileBuffer window(device, static_cast<unsigned long long>(info.m_startSector));
    unsigned char header[kNeeds];
    u64 offset = 0;
    // The walk goes on while a whole header can be read and it carries the identifier.
    while (window.CopyOut(offset, header, sizeof(header)) && HasIdentifier(ByteReader(header, sizeof(header)))) {
        const u64 length = RawSpeed::OneAnalyser::ONERawFileInfo::SectionFileLength(header);
        // A section reaching past kDeviceStop makes kDeviceStop the size.
        if (length > kDeviceStop || offset + length > kDeviceStop) {
            offset = kDeviceStop;
            break;
        }
        if (length == 0) break;  // a section that does not move on ends the walk where it stands
        offset += length;
    }
    // No section was counted, so no file is reported.
    if (offset == 0) return false;
    info.m_type = RAW_TYPE_ONE;
    info.m_size = offset;
    return true;
}

namespace RawSpeed {

OneAnalyser::OneAnalyser() : IRawFileAnalyser(RAW_TYPE_ONE), m_fallback(std::make_unique<FileONEAnalyser>()) {}
OneAnalyser::~OneAnalyser() = default;

int OneAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) { return m_fallback->AnalyseBuffer(sector, info); }

CRawFileInfo* OneAnalyser::CreateRawFileInfo() { return new ONERawFileInfo(m_fallback.get()); }

u64 OneAnalyser::ONERawFileInfo::SectionFileLength(const unsigned char* header) {
    using namespace one_layout;
    const ByteReader h(header, kNeeds);
    // A field that cannot be read counts as 0, which sends the lookup to the alternative offset.
    const u64 length = h.Le64(kLength).value_or(0);
    return length != 0 ? length : h.Le64(kLengthAlternative).value_or(0);
}

// The sections whose headers are held are walked; a section that does not begin with the identifier
// ends the file at its offset.
int OneAnalyser::ONERawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber,
                                             SearchContext& ctx) {
    using namespace one_layout;
    if (sector == nullptr || sectorSize <= 0 || sectorNumber < m_startSector) return RAW_SIZE_CONTINUE;
    // A run of free space is checked before any section is read.
    if (m_zeroRun.Read(sector, sectorSize, sectorNumber, ctx)) return m_zeroRun.Finish(*this, sectorSize);
    const StreamWindow w(sector, sectorSize, sectorNumber, m_startSector, ctx);
    // Past kGuessCap the walk finishes without setting m_size.
    if (w.SectorStart() > static_cast<i64>(kGuessCap)) return RAW_SIZE_FINISHED;
    while (static_cast<i64>(m_nextSection) < w.SectorEnd()) {
        const auto header = w.Bytes(static_cast<i64>(m_nextSection), kNeeds);
        if (!header) {
            // The whole header is not held, so only the identifier's bytes are checked. If those
            // are held and do not match, the file ends here; if they are missing or match, the
            // walk waits.
            const auto identifier = w.Bytes(static_cast<i64>(m_nextSection), kIdentifier + sizeof(kIdentifierBytes));
            if (!identifier || HasIdentifier(*identifier)) return RAW_SIZE_CONTINUE;
        }
        if (!header || !HasIdentifier(*header)) {
            // A mismatch at offset 0 finishes without setting a size.
            if (m_nextSection == 0) return RAW_SIZE_FINISHED;
            m_size = m_nextSection;
            SetRawFileName(SectorSpanName(m_startSector, sectorNumber, "_"));
            return RAW_SIZE_FINISHED;
        }
        const u64 length = SectionFileLength(header->data());
        if (length == 0 || length > kGuessCap || m_nextSection + length > kGuessCap) return RAW_SIZE_CONTINUE;
        // For example, sections of 4096 and 8192 bytes put the next section at 12288.
        m_nextSection += length;
    }
    return RAW_SIZE_CONTINUE;
}

}  // namespace RawSpeed

IRawFileAnalyser* CreateOneAnalyser() { return new RawSpeed::OneAnalyser(); }
