/*
 * Recognises a RAR archive by its marker at a sector's start and finds its length by walking the
 * chain of blocks. Each block is its header size plus the data size its type adds, as computed by
 * GetBlockSize. FileRARAnalyser::GetRawFileSize walks the chain by reading the device.
 * RARRawFileInfo::CalcRawSize walks it from sectors as the search hands them over, keeping
 * m_nextBlock across calls, and RARAnalyser owns the FileRARAnalyser each info holds as fallback.
 * When no end block follows, a stored file block's CRC, folded sector by sector through
 * TrackMember and FoldSector, can still confirm the last length.
 */
#include "engine/RAWSearch/Analysers/RARAnalyser.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include <zlib.h>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace classRarSearch {

// Refuses types outside 0x73..0x7B, type 0x79, headers under 7 bytes and fields the available
// bytes do not reach. E.g. a 0x74 block with header size 40 and packed size 1000 gives 1040. The
// sum fits in 33 bits, so sizeHigh is 0 or 1.
bool GetBlockSize(const unsigned char* block, int available, unsigned int* sizeLow, unsigned int* sizeHigh) {
    using namespace rar_layout;
    if (block == nullptr || available < 7) return false;
    const ByteReader b(block, static_cast<size_t>(available));
    const u8 type = *b.U8(kType);
    const u16 headerSize = *b.Le16(kHeaderSize);
    if (type < 0x73 || type > 0x7B || type == 0x79 || headerSize < 7) return false;
    u64 size = headerSize;
    switch (type) {
        case 0x73:
            if (headerSize < 10) return false;
            break;
        case 0x74: {
            const auto packed = b.Le32(kAddSize), unpacked = b.Le32(kUnpacked);
            const auto host = b.U8(kHost);
            if (!packed || !unpacked || !host || *packed > *unpacked || *host >= 5) return false;
            size += *packed;
            break;
        }
        case 0x77: {
            const auto added = b.Le32(kAddSize);
            const auto zero = b.U8(kSubZero);
            if (!added || !zero || *zero != 0) return false;
            size += *added;
            break;
        }
        case 0x75: {
            const auto added = b.Le16(kAddSize);
            if (!added) return false;
            size += *added;
            break;
        }
        case 0x76: break;
        default: {  // 0x78, 0x7A, 0x7B: the 7-byte end block is no such block
            const auto added = b.Le32(kAddSize);
            if (headerSize < 10 || !added) return false;
            size += *added;
            break;
        }
    }
    if (sizeLow != nullptr) *sizeLow = static_cast<unsigned int>(size & 0xFFFFFFFFu);
    if (sizeHigh != nullptr) *sizeHigh = static_cast<unsigned int>(size >> 32);
    return true;
}

bool IsEndBlock(const unsigned char* block, u64 available) {
    using namespace rar_layout;
    return block != nullptr && available >= sizeof(kEndBlock) && memcmp(block, kEndBlock, sizeof(kEndBlock)) == 0;
}

}  // namespace classRarSearch

namespace {

bool IsMarker(const unsigned char* sector) {
    using namespace rar_layout;
    return ByteReader(sector, kMarker).Equals(4, "\x1A\x07\x00", 3);
}

// The block's length, 0 when it is refused.
u64 BlockSize(const unsigned char* block, u64 available) {
    unsigned int low = 0, high = 0;
    // Available is capped at 1 MiB so the int cast cannot overflow; an accepted header is at least
    // 7 bytes, so 0 never stands for a real block.
    if (!classRarSearch::GetBlockSize(block, static_cast<int>(std::min<u64>(available, 1 << 20)), &low, &high)) return 0;
    return (u64{high} << 32) | low;
}

}  // namespace

FileRARAnalyser::FileRARAnalyser() : IRawFileAnalyser(RAW_TYPE_RAR) {}

int FileRARAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    assert(nullptr != sector && "NULL != pBuffer");
    if (sector == nullptr || !IsMarker(sector)) return 0;
    info.m_type = RAW_TYPE_RAR;
    return 1;
}

bool FileRARAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace rar_layout;
    assert(nullptr != device && "NULL != pDevice");
    if (device == nullptr) return false;
    RawFileBuffer window(device, static_cast<unsigned long long>(info.m_startSector));
    unsigned char block[512];
    if (!window.CopyOut(0, block, sizeof(block)) || !IsMarker(block)) return false;
    const u64 first = BlockSize(block + kMarker, sizeof(block) - kMarker);
    if (first == 0) return false;
    u64 offset = kMarker + first;
    unsigned char head[32];
    for (;;) {
        if (offset > kDeviceCap) break;
        // Each head read is 32 bytes, so a block whose tested fields lie beyond them is refused.
        if (!window.CopyOut(offset, head, sizeof(head))) {
            // The chain runs past what can be read: the blocks walked so far are kept.
            info.m_size = offset;
            return false;
        }
        const u64 size = BlockSize(head, sizeof(head));
        if (size == 0) {
            // A refused block ends the walk; only a matching end block adds its own length.
            if (classRarSearch::IsEndBlock(head, sizeof(head))) offset += sizeof(kEndBlock);
            break;
        }
        offset += size;
    }
    // Also reached once offset passes kDeviceCap, leaving the size at the last block boundary
    // walked.
    info.m_type = RAW_TYPE_RAR;
    info.m_size = offset;
    return true;
}

namespace RawSpeed {

RARAnalyser::RARAnalyser() : IRawFileAnalyser(RAW_TYPE_RAR), m_fallback(std::make_unique<FileRARAnalyser>()) {}
RARAnalyser::~RARAnalyser() = default;

int RARAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr || !IsMarker(sector)) return 0;
    info.m_type = RAW_TYPE_RAR;
    return 1;
}

// The info gets a non-owning pointer to the analyser's FileRARAnalyser, so the analyser must
// outlive it.
CRawFileInfo* RARAnalyser::CreateRawFileInfo() { return new RARRawFileInfo(m_fallback.get()); }

RARRawFileInfo::RARRawFileInfo(IRawFileAnalyser* fallback) : m_fallback(fallback) { m_type = RAW_TYPE_RAR; }

// Follows the chain as far as the bytes held reach; a block whose rules need bytes not yet held waits
// for the next sector.
int RARRawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) {
    using namespace rar_layout;
    if (sector == nullptr || sectorSize <= 0 || sectorNumber < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow w(sector, sectorSize, sectorNumber, m_startSector, ctx);
    m_sectorSize = static_cast<u64>(sectorSize);
    // Past kGuessCap the walk stops and takes the last block boundary reached as the size.
    if (w.SectorStart() > static_cast<i64>(kGuessCap)) {
        SetRawFileName(SectorSpanName(m_startSector, sectorNumber, "_"));
        m_size = m_nextBlock;
        m_ended = true;
        return RAW_SIZE_FINISHED;
    }
    const u64 sectorStart = static_cast<u64>(w.SectorStart());
    FoldSector(sector, sectorStart, m_sectorSize);
    while (m_blocksValid && static_cast<i64>(m_nextBlock) < w.SectorEnd()) {
        const ByteReader held = w.From(static_cast<i64>(m_nextBlock));
        // Waits for the next sector when fewer than kBlockNeeds bytes are held at m_nextBlock and
        // the window ends inside those bytes.
        if (held.size() < kBlockNeeds && static_cast<i64>(m_nextBlock + kBlockNeeds) > w.End()) {
            return RAW_SIZE_CONTINUE;
        }
        if (held.empty()) return RAW_SIZE_CONTINUE;  // behind the window: the device sizes it once dropped
        const u64 size = BlockSize(held.data(), held.size());
        if (size == 0) {
            m_blocksValid = false;
            break;
        }
        TrackMember(held, m_nextBlock + *held.Le16(kHeaderSize), m_nextBlock + size);
        // Folds this sector's share of the member just tracked; a repeat call on the same sector
        // adds nothing because m_crcAt has already moved past it.
        FoldSector(sector, sectorStart, m_sectorSize);
        m_nextBlock += size;
    }
    // The chain still holds: the next block starts in a later sector.
    if (m_blocksValid) return RAW_SIZE_CONTINUE;
    m_ended = true;
    const ByteReader end = w.From(static_cast<i64>(m_nextBlock));
    if (!classRarSearch::IsEndBlock(end.data(), end.size())) {
        if (LastMemberConfirmed()) {
            // Written without its end block: the stored data's CRC confirms the last block's length.
            m_size = m_nextBlock;
            m_endFound = true;
            SetRawFileName(SectorSpanName(m_startSector, sectorNumber, "_"));
            return RAW_SIZE_FINISHED;
        }
        // The chain breaks where no end block stands: the device fallback keeps the blocks walked, now
        // rather than after reading on to the cap.
        m_size = 0;
        return RAW_SIZE_FINISHED;
    }
    m_size = m_nextBlock + sizeof(kEndBlock);
    m_endFound = true;
    SetRawFileName(SectorSpanName(m_startSector, sectorNumber, "_"));
    return RAW_SIZE_FINISHED;
}

void RARRawFileInfo::TrackMember(const ByteReader& header, u64 dataStart, u64 end) {
    using namespace rar_layout;
    // Any block other than a whole stored file block drops tracking, so only the last block walked
    // can be confirmed.
    m_tracking = false;
    const auto type = header.U8(kType);
    const auto flags = header.Le16(kFlags);
    const auto crc = header.Le32(kFileCrc);
    const auto method = header.U8(kMethod);
    if (!type || *type != 0x74 || !flags || (*flags & kNotWholeData) != 0 || !crc || !method || *method != kStored ||
        dataStart > end) {
        return;
    }
    m_tracking = true;
    m_crcAt = dataStart;
    m_crcEnd = end;
    // crc32 with Z_NULL gives zlib's starting value; sectors are folded into it up to m_crcEnd.
    m_crc = static_cast<u32>(crc32(0L, Z_NULL, 0));
    m_crcWanted = *crc;
}

void RARRawFileInfo::FoldSector(const unsigned char* sector, u64 sectorStart, u64 sectorSize) {
    if (!m_tracking || m_crcAt >= m_crcEnd) return;
    const u64 sectorEnd = sectorStart + sectorSize;
    if (m_crcAt >= sectorEnd) return;  // its data starts in a later sector
    if (m_crcAt < sectorStart) {
        // A sector of its data was not read (skipped by the search): its CRC cannot be told.
        m_tracking = false;
        return;
    }
    // E.g. a 512-byte sector at 1024 with m_crcAt 1100 and m_crcEnd 3000 folds 436 bytes and moves
    // m_crcAt to 1536.
    const u64 to = std::min(m_crcEnd, sectorEnd);
    m_crc = static_cast<u32>(crc32(m_crc, sector + (m_crcAt - sectorStart), static_cast<uInt>(to - m_crcAt)));
    m_crcAt = to;
}

}  // namespace RawSpeed

// The caller owns the returned analyser.
IRawFileAnalyser* CreateRARAnalyser() { return new RawSpeed::RARAnalyser(); }
