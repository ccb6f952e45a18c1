/*
 * Finds tar archives by the "ustar" magic in their first record and sizes them with TarWalk.
 * FileTARAnalyser sizes an archive by reading its records from the device. RawSpeed::TARAnalyser
 * passes detection to that fallback, and its TARRawFileInfo feeds the walk from sectors as the
 * search passes them. That info also marks entry headers it expects as members of the archive it
 * is walking, so they are not reported as archives of their own.
 */
#include "engine/RAWSearch/Analysers/TARAnalyser.h"

#include <cassert>
#include <cstring>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

u64 OctStringToint(const char* field) {
    using namespace tar_layout;
    u64 value = 0;
    for (u64 i = 0; i < kSizeDigits; ++i) {
        const char c = field[i];
        // Example: the field "00000001750" gives octal 1750, that is 1000.
        value = value * 8 + (c >= '0' && c <= '9' ? static_cast<u64>(c - '0') : 0);
    }
    return value;
}

namespace {

bool IsHeader(const unsigned char* record) {
    using namespace tar_layout;
    return ByteReader(record, kRecord).Equals(kMagic, "ustar");
}

bool IsZeroRecord(const unsigned char* record) {
    using namespace tar_layout;
    static constexpr unsigned char kZero[kRecord] = {};
    return memcmp(record, kZero, kRecord) == 0;
}

}  // namespace

bool TarWalk::Take(const unsigned char* record) {
    using namespace tar_layout;
    if (m_done) return true;
    // Headers are accepted only until the first zero record. A header with size 1000 moves m_next
    // on by 512 + 1024 = 1536, its own record plus the data rounded up to whole records.
    if (m_zeroStart == 0 && IsHeader(record)) {
        // Entries of size 0 (folders, empty files, links) are followed by the next header at once.
        const u64 size = OctStringToint(reinterpret_cast<const char*>(record + kSize));
        m_next += kRecord + (size + kRecord - 1) / kRecord * kRecord;
        return true;
    }
    // The very first record is no header, so the data is not a tar at all.
    if (m_next == 0) {
        m_done = true;
        return false;
    }
    // Any other record after the entries ends the archive at its offset.
    if (!IsZeroRecord(record)) {
        m_size = m_next;
        m_done = true;
        return true;
    }
    if (m_zeroStart == 0) m_zeroStart = m_next;
    m_next += kRecord;
    // Two zero records end the archive; tar's padding to its blocking is taken in while it is zero.
    if (m_next >= m_zeroStart + 2 * kRecord && m_next % kBlocking == 0) {
        m_size = m_next;
        m_done = true;
    }
    return true;
}

FileTARAnalyser::FileTARAnalyser() : IRawFileAnalyser(RAW_TYPE_TAR) {}

int FileTARAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    assert(nullptr != sector && "NULL != pBuffer");
    if (sector == nullptr || !IsHeader(sector)) return 0;
    info.m_type = RAW_TYPE_TAR;
    return 1;
}

bool FileTARAnalyser::GetRequiredWord(u32& offset, u32& value) const {
    using namespace tar_layout;
    offset = static_cast<u32>(kMagic);
    // The bytes "usta" read as a little-endian word, expected at the magic's offset.
    value = ByteReader("usta", 4).Le32(0).value_or(0);
    return true;
}

bool FileTARAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace tar_layout;
    assert(nullptr != device && "NULL != pDevice");
    if (device == nullptr) return false;
    RawFileBuffer window(device, static_cast<unsigned long long>(info.m_startSector));
    TarWalk walk;
    unsigned char record[kRecord];
    while (!walk.Done()) {
        // The walk ends at the cap or where the device can give no more bytes. Only when nothing
        // has been read yet does that mean failure.
        if (walk.NextRecord() >= kDeviceCap || !window.CopyOut(walk.NextRecord(), record, kRecord)) {
            if (walk.NextRecord() == 0) return false;
            walk.Stop();
            break;
        }
        if (!walk.Take(record)) return false;
    }
    info.m_type = RAW_TYPE_TAR;
    // A walk stopped at the cap reports at most the cap.
    info.m_size = std::min<u64>(walk.Size(), kDeviceCap);
    return info.m_size != 0;
}

namespace RawSpeed {

TARAnalyser::TARAnalyser() : IRawFileAnalyser(RAW_TYPE_TAR), m_fallback(std::make_unique<FileTARAnalyser>()) {}
TARAnalyser::~TARAnalyser() = default;

int TARAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) { return m_fallback->AnalyseBuffer(sector, info); }

bool TARAnalyser::GetRequiredWord(u32& offset, u32& value) const { return m_fallback->GetRequiredWord(offset, value); }

CRawFileInfo* TARAnalyser::CreateRawFileInfo() { return new TARRawFileInfo(m_fallback.get()); }

TARRawFileInfo::TARRawFileInfo(IRawFileAnalyser* fallback) : m_fallback(fallback) { m_type = RAW_TYPE_TAR; }

int TARRawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) {
    using namespace tar_layout;
    // Sectors before the archive's start carry nothing for it.
    if (sector == nullptr || sectorSize <= 0 || sectorNumber < m_startSector) return RAW_SIZE_CONTINUE;
    // A member header is ended at once with size 0, since the archive that holds it covers it.
    if (m_member) {
        m_size = 0;
        m_analyser = nullptr;
        return RAW_SIZE_FINISHED;
    }
    m_sectorSize = static_cast<u64>(sectorSize);
    const StreamWindow w(sector, sectorSize, sectorNumber, m_startSector, ctx);
    // Each entry header starts a sector and reads as a tar of its own: the one this walk expects is
    // taken as this archive's, so an archive of n entries is not found n times.
    if (ctx.newFileHere != nullptr && ctx.newFileHere->m_startSector == sectorNumber && m_walk.WantsHeader() &&
        static_cast<i64>(m_walk.NextRecord()) == w.SectorStart()) {
        if (auto* member = dynamic_cast<TARRawFileInfo*>(ctx.newFileHere)) member->m_member = true;
    }
    // The records of this sector (and any held before it that the walk still wants).
    while (!m_walk.Done() && static_cast<i64>(m_walk.NextRecord() + kRecord) <= w.SectorEnd()) {
        const auto record = w.Bytes(static_cast<i64>(m_walk.NextRecord()), kRecord);
        if (!record) return RAW_SIZE_CONTINUE;  // behind the window: the device sizes it once dropped
        // The first record was not a header, so no archive is recorded.
        if (!m_walk.Take(record->data())) {
            m_size = 0;
            return RAW_SIZE_FINISHED;
        }
    }
    if (!m_walk.Done()) return RAW_SIZE_CONTINUE;
    m_size = m_walk.Size();
    // The name joins the start sector and the sector where the walk ended.
    SetRawFileName(SectorSpanName(m_startSector, sectorNumber, "_"));
    return RAW_SIZE_FINISHED;
}

}  // namespace RawSpeed

IRawFileAnalyser* CreateTARAnalyser() { return new RawSpeed::TARAnalyser(); }
