/*
 * Finds LZH archives by the "-lh?-" method tag at kMethod and sizes them by stepping from header
 * to header. LzhEntry reads one header and answers entry, end or need-more. FileLZHAnalyser drives
 * it over bytes copied from the device; Brance::LZHRawFileInfo drives it over sectors as they
 * stream past, keeping the next header's offset in m_nextHeader between calls. Both add one byte
 * for the closing zero when a later header does not parse.
 */
#include "engine/RAWSearch/Analysers/LZHAnalyser.h"

#include <cassert>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace {

// The letter between "-lh" and "-" must be '0', '5' or 'd', or also '7' when withLh7 is set. The
// caller must hold all five bytes.
bool KnownMethod(const unsigned char* method, bool withLh7) {
    if (method[0] != '-' || method[1] != 'l' || method[2] != 'h' || method[4] != '-') return false;
    const unsigned char m = method[3];
    return m == '0' || m == '5' || m == 'd' || (withLh7 && m == '7');
}

}  // namespace

// The length is the header's own size plus the packed size, so adding it to a header's offset
// gives the next header's offset. Example: a level-0 size byte of 32 and a packed size of 1000
// give 34 + 1000 = 1034.
LzhStep LzhEntry(const ByteReader& bytes, bool withLh7) {
    using namespace lzh_layout;
    if (!bytes.Has(0, kNeeds)) {
        // Enough to see that no header starts here is enough to end the walk.
        if (bytes.Has(0, kMethod + 5) && !KnownMethod(bytes.data() + kMethod, withLh7)) return {LzhStep::kEnd, 0};
        return {LzhStep::kMore, 0};
    }
    if (!KnownMethod(bytes.data() + kMethod, withLh7)) return {LzhStep::kEnd, 0};
    const u64 packed = *bytes.Le32(kPacked);
    const u8 level = *bytes.U8(kLevel);
    u64 header = 0;
    // Only levels 0, 1 and 2 are read; any other level byte ends the walk.
    if (level == 2) {
        header = *bytes.Le16(kHeaderSize);
        if (header < kLevel2Minimum) return {LzhStep::kEnd, 0};
    } else if (level <= 1) {
        header = 2 + u64{*bytes.U8(kHeaderSize)};
    } else {
        return {LzhStep::kEnd, 0};
    }
    return {LzhStep::kEntry, header + packed};
}

FileLZHAnalyser::FileLZHAnalyser() : IRawFileAnalyser(RAW_TYPE_LZH) {}

int FileLZHAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace lzh_layout;
    assert(nullptr != sector && "NULL != pBuffer");
    if (sector == nullptr || !KnownMethod(sector + kMethod, false)) return 0;
    info.m_type = RAW_TYPE_LZH;
    return 1;
}

bool FileLZHAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace lzh_layout;
    assert(nullptr != device && "NULL != pDevice");
    if (device == nullptr) return false;
    RawFileBuffer window(device, static_cast<unsigned long long>(info.m_startSector));
    u64 offset = 0;
    unsigned char head[kNeeds];
    // A failed copy also stops the walk, leaving the offset last reached as the size.
    for (int step = 0; step < kDeviceSteps && offset <= kDeviceCap; ++step) {
        if (!window.CopyOut(offset, head, sizeof(head))) break;
        const LzhStep entry = LzhEntry(ByteReader(head, sizeof(head)), true);
        if (entry.kind != LzhStep::kEntry) {
            if (offset == 0) return false;
            ++offset;  // the zero byte that closes the archive
            break;
        }
        offset += entry.length;
    }
    if (offset == 0) return false;
    const u64 sectorSize = window.GetSectorSize();
    info.m_type = RAW_TYPE_LZH;
    // Rounded up to whole sectors: 1035 bytes with 512-byte sectors give 1536.
    info.m_size = (offset + sectorSize - 1) / sectorSize * sectorSize;
    return true;
}

namespace Brance {

// The analyser owns the FileLZHAnalyser; each info it creates gets only a raw pointer to it.
LZHAnalyser::LZHAnalyser() : IRawFileAnalyser(RAW_TYPE_LZH), m_fallback(std::make_unique<FileLZHAnalyser>()) {}
LZHAnalyser::~LZHAnalyser() = default;

// The list asks this of every sector: the first test is one byte.
int LZHAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace lzh_layout;
    if (sector == nullptr || sector[kMethod] != '-' || !KnownMethod(sector + kMethod, true)) return 0;
    info.m_type = RAW_TYPE_LZH;
    return 1;
}

// "-lh" at the method: the three bytes every accepted method begins with.
int LZHAnalyser::GetRequiredBits(RequiredBits* tests) const {
    using namespace lzh_layout;
    // Masking with 0xFFFFFF leaves the word's fourth byte, the method letter, free.
    tests[0] = {static_cast<u32>(kMethod), 0xFFFFFF, ByteReader("-lh\0", 4).Le32(0).value_or(0)};
    return 1;
}

CRawFileInfo* LZHAnalyser::CreateRawFileInfo() { return new LZHRawFileInfo(m_fallback.get()); }

LZHRawFileInfo::LZHRawFileInfo(IRawFileAnalyser* fallback) : m_fallback(fallback) { m_type = RAW_TYPE_LZH; }

// Example: entries of 1034 and 500 bytes put m_nextHeader at 1534; if no header parses there, the
// size is 1535.
int LZHRawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) {
    using namespace lzh_layout;
    if (sector == nullptr || sectorSize <= 0 || sectorNumber < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow w(sector, sectorSize, sectorNumber, m_startSector, ctx);
    // Past ten times kGuessCap into the archive, the size is set to kGuessCap.
    if (w.SectorStart() > static_cast<i64>(10 * kGuessCap)) {
        m_size = kGuessCap;
        return RAW_SIZE_FINISHED;
    }
    for (int step = 0; step < kStepsPerSector && static_cast<i64>(m_nextHeader) < w.SectorEnd(); ++step) {
        const ByteReader held = w.From(static_cast<i64>(m_nextHeader));
        if (held.empty()) return RAW_SIZE_CONTINUE;  // behind the window: the device sizes it once dropped
        const LzhStep entry = LzhEntry(held, true);
        // The header runs past the bytes held, so the next sector is awaited with m_nextHeader
        // unchanged.
        if (entry.kind == LzhStep::kMore) return RAW_SIZE_CONTINUE;
        if (entry.kind == LzhStep::kEnd) {
            if (m_nextHeader == 0) {
                m_size = 0;
                return RAW_SIZE_FINISHED;
            }
            m_size = m_nextHeader + 1;
            SetRawFileName(SectorSpanName(m_startSector, sectorNumber, "_"));
            return RAW_SIZE_FINISHED;
        }
        m_nextHeader += entry.length;
    }
    return RAW_SIZE_CONTINUE;
}

}  // namespace Brance

IRawFileAnalyser* CreateLZHAnalyser() { return new Brance::LZHAnalyser(); }
IRawFileAnalyser* CreateFileLZHAnalyser() { return new FileLZHAnalyser(); }
