/*
 * Sizes StuffIt archives in three ways. Classic archives give their length in the header. StuffIt
 * X archives end a few bytes after an end marker. Archives with the zero-end header end where the
 * data turns to zeros. The device analyser reads the header, then scans sector by sector for the
 * marker. The guessing record judges the kind from its first 512 bytes, then finishes at once for
 * classic, or waits for a sector ending in zeros and looks for the marker just before them.
 */
#include "engine/RAWSearch/Analysers/SITAnalyser.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"
#include "engine/RAWSearch/Util/RawUtility.h"

namespace sit_rules {

// memchr jumps to the next copy of the marker's first byte; the byte at at+3, the marker's kind,
// is not compared. After a miss the loop goes on from the byte after the candidate.
i64 FindEndMarker(const ByteReader& bytes, u64 from) {
    using namespace sit_layout;
    for (u64 at = from; at + kMarkerLength <= bytes.size(); ++at) {
        const void* head = memchr(bytes.data() + at, kMarkerHead[0], bytes.size() - at);
        if (head == nullptr) return -1;
        at = static_cast<u64>(static_cast<const unsigned char*>(head) - bytes.data());
        if (bytes.Equals(at, kMarkerHead, sizeof(kMarkerHead)) && bytes.Equals(at + 4, kMarkerTail, sizeof(kMarkerTail))) {
            return static_cast<i64>(at);
        }
    }
    return -1;
}

// Example: kind 0x19 puts the end 12 bytes past the marker's start, ";" 13, any other value 14.
u64 EndAfterMarker(u8 markerKind) {
    using namespace sit_layout;
    if (markerKind == 0x19) return kMarkerLength + 4;
    if (markerKind == ';') return kMarkerLength + 5;
    return kMarkerLength + 6;
}

}  // namespace sit_rules

namespace {

// Bytes 4 to 6 only; byte 7 then tells classic from StuffIt X.
bool IsStuffIt(const ByteReader& h) { return h.Equals(4, "fIt", 3); }

}  // namespace

int FileSITAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo&) {
    assert(nullptr != sector && "NULL != pBuffer");
    return sector != nullptr && IsStuffIt(ByteReader(sector, 512)) ? 1 : 0;
}

bool FileSITAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace sit_layout;
    assert(nullptr != device && "NULL != pDevice");
    if (device == nullptr) return false;
    // The window takes the sector size from this call's device.
    RawFileBuffer window(device, static_cast<unsigned long long>(info.m_startSector));
    // 88 bytes: the header up to and including the 4-byte length at 84.
    unsigned char header[kClassicLength + 4];
    info.m_size = 0;
    if (!window.CopyOut(0, header, sizeof(header))) return false;
    const ByteReader h(header, sizeof(header));
    if (header[kKind] == ' ') {
        info.m_type = RAW_TYPE_SIT;
        info.m_analyserType = RAW_TYPE_SIT;
        const u32 length = *h.Be32(kClassicLength);
        // A length with its top bit set is replaced by the device cap.
        info.m_size = length >= 0x80000000u ? kDeviceCap : length;
        return true;
    }
    // A kind byte other than a space or "!" is rejected with size 0.
    if (header[kKind] != '!') return false;
    info.m_type = RAW_TYPE_SITX;
    info.m_analyserType = RAW_TYPE_SITX;
    // Sector by sector, each searched together with the 16 bytes before it (a marker across the
    // boundary), for the first complete end marker.
    const u64 sectorSize = window.GetSectorSize();
    // The held buffer keeps 16 bytes from the previous sector in front of the current one, so a
    // marker cut by a sector boundary is still found whole.
    std::vector<unsigned char> held(16 + sectorSize);
    u64 at = 0;
    for (; at < kDeviceCap; at += sectorSize) {
        // The first sector has nothing before it. Example: with 512-byte sectors, at 512 copies
        // 528 bytes from 496.
        const u64 before = std::min<u64>(at, 16);
        if (!window.CopyOut(at - before, held, before + sectorSize)) break;
        const ByteReader bytes(held.data(), before + sectorSize);
        const i64 marker = sit_rules::FindEndMarker(bytes, 0);
        if (marker >= 0) {
            // Example from the case above: a marker at index 14 of kind ";" gives 496 + 14 + 13 =
            // 523.
            info.m_size = at - before + static_cast<u64>(marker) + sit_rules::EndAfterMarker(held[marker + 3]);
            return true;
        }
    }
    // A failed copy leaves the bytes covered so far. A cap that is not a whole number of sectors
    // is overshot by the loop, and min brings it back.
    info.m_size = std::min(at, kDeviceCap);
    return true;
}

namespace RawSpeed {

SITAnalyser::SITAnalyser() : IRawFileAnalyser(RAW_TYPE_SIT), m_fallback(std::make_unique<FileSITAnalyser>()) {}
SITAnalyser::~SITAnalyser() = default;

int SITAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace sit_layout;
    if (sector == nullptr) return 0;
    const ByteReader h(sector, 512);
    // Also accepts a first sector starting with the zero-end header, which has no "fIt".
    if (!IsStuffIt(h) && !h.Equals(0, kZeroEndHeader, sizeof(kZeroEndHeader))) return 0;
    // Any byte other than "!" is recorded as SIT until JudgeSIT looks again.
    info.m_type = sector[kKind] == '!' ? RAW_TYPE_SITX : RAW_TYPE_SIT;
    return 1;
}

CRawFileInfo* SITAnalyser::CreateRawFileInfo() { return new SITRawFileInfo(m_fallback.get()); }

// The zero-end header takes precedence over the kind byte. A kind byte other than " " or "!"
// leaves the type and m_classic as they were, so the record is treated as classic.
void SITRawFileInfo::JudgeSIT(const unsigned char* header) {
    using namespace sit_layout;
    m_judgePending = false;
    const ByteReader h(header, 512);
    if (h.Equals(0, kZeroEndHeader, sizeof(kZeroEndHeader))) {
        m_zeroEnd = true;
        return;
    }
    if (header[kKind] == '!') {
        m_type = RAW_TYPE_SITX;
        m_classic = false;
    } else if (header[kKind] == ' ') {
        m_type = RAW_TYPE_SIT;
    }
}

int SITRawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) {
    using namespace sit_layout;
    // Buffers under 512 bytes are skipped, since the header reads take 512.
    if (sector == nullptr || sectorSize < 512 || sectorNumber < m_startSector) return RAW_SIZE_CONTINUE;
    // Once the zero-run tracker reports an end, the record is finished through it.
    if (m_zeroRun.Read(sector, sectorSize, sectorNumber, ctx)) return m_zeroRun.Finish(*this, sectorSize);
    const StreamWindow w(sector, sectorSize, sectorNumber, m_startSector, ctx);
    const i64 p = w.SectorStart();
    if (m_judgePending) {
        // Judging waits until the first 512 bytes are in the window.
        const auto header = w.Bytes(0, 512);
        if (!header) return RAW_SIZE_CONTINUE;
        JudgeSIT(header->data());
    }
    if (m_zeroEnd) {
        // Waits for a sector ending in at least 9 zero bytes. The size is the sector's file offset
        // plus the start of its final zero run.
        if (ctx.trailingZeroBytes < 9) return RAW_SIZE_CONTINUE;
        m_size = static_cast<u64>(p + BruteForce::RawUtility::Binary_Compare(sector, sectorSize));
        SetRawFileName(SectorSpanName(m_startSector, sectorNumber, ""));
        return RAW_SIZE_FINISHED;
    }
    // Classic records finish on the first sector judged. If the header bytes are missing, the
    // length reads as 0, and a length of 0 or one above the guess cap becomes the cap.
    if (m_classic) {
        // The stated length, even past the data held, up to the cap.
        const auto header = w.Bytes(0, kClassicLength + 4);
        const u32 length = header ? *header->Be32(kClassicLength) : 0;
        m_size = length >= 1 && length <= kGuessCap ? length : static_cast<u64>(kGuessCap);
        return RAW_SIZE_FINISHED;
    }
    if (ctx.trailingZeroBytes < 4) return RAW_SIZE_CONTINUE;
    if (p > kGuessCap) {
        m_size = static_cast<u64>(kGuessCap);
        SetRawFileName(SectorSpanName(m_startSector, sectorNumber, ""));
        return RAW_SIZE_FINISHED;
    }
    // The end marker starts in the 20 bytes before the sector's final zero run (found by bisection),
    // which may lie in the sector before.
    const i64 d = BruteForce::RawUtility::Binary_Compare(sector, sectorSize);
    // Example: p 4096 and d 300 put the zero run at 4396, so the search starts at 4377.
    const i64 from = p + d - (kMarkerPositions - 1);
    const ByteReader held = w.From(std::max(from, w.Begin()));
    const i64 heldFrom = std::max(from, w.Begin());
    // The span runs to 8 bytes past the zero run's start, clipped to the window end; a held view
    // shorter than the span skips the search.
    const u64 span = static_cast<u64>(std::min<i64>(p + d + static_cast<i64>(kMarkerLength), w.End()) - heldFrom);
    const i64 marker = span <= held.size() ? sit_rules::FindEndMarker(ByteReader(held.data(), span), 0) : -1;
    // A marker starting after the zero run's start is not accepted.
    if (marker < 0 || marker > p + d - heldFrom) return RAW_SIZE_CONTINUE;
    // The size is the zero run's start, not the marker's computed end.
    m_size = static_cast<u64>(p + d);
    SetRawFileName(SectorSpanName(m_startSector, sectorNumber, ""));
    return RAW_SIZE_FINISHED;
}

}  // namespace RawSpeed

IRawFileAnalyser* CreateSITAnalyser() { return new RawSpeed::SITAnalyser(); }
