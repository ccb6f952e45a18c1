/*
 * Recognises streams that begin with "MAC " and sizes them from one of two header layouts, chosen
 * by the version field. From kDescriptorVersion on, a descriptor lists section sizes that add up
 * to the stream's length. Older versions have a seek table, which is read a few entries per call
 * into m_lastFrame. CalcRawSize keeps its progress in members and parses the header only once.
 * When a sector ends in zeros it hands over to Tail, which ends the file after an APETAGEX footer
 * near the sector's end, or else after the last non-zero byte rounded to the block alignment.
 */
#include <algorithm>

#include "engine/RAWSearch/Analysers/AvLayout.h"
#include "engine/RAWSearch/Analysers/StreamMedia.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

namespace BruteForce {

namespace {
// Flag bits in the tag footer's flags word. tagSize counts a tag header only when both bits are
// set.
constexpr u32 kHeaderPresent = 1u << 31;
constexpr u32 kIsHeader = 1u << 29;

// Both helpers return the value unchanged when alignment is 0, as it is when a descriptor header
// gives fewer than 8 bits per sample. Example: RoundDown(1003, 4) is 1000 and AlignUp(1001, 4) is
// 1004.
u64 RoundDown(u64 value, u64 alignment) { return alignment == 0 ? value : value / alignment * alignment; }
u64 AlignUp(u64 value, u64 alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// A field that cannot be read becomes ~0u and so fails its limit.
bool ValidFooter(const ByteReader& footer) {
    using namespace ape_layout;
    return footer.Equals(0, "APETAGEX") && footer.Le32(kItemCount).value_or(~0u) <= kMaxItems &&
           footer.Le32(kTagSize).value_or(~0u) <= kMaxTagSize;
}
}  // namespace

CAPEAnalyser::CAPEAnalyser() : IRawFileAnalyser(RAW_TYPE_APE) {}

int CAPEAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr || !ByteReader(sector, 4).Equals(0, "MAC ")) return 0;
    info.m_type = RAW_TYPE_APE;
    return 1;
}

CRawFileInfo* CAPEAnalyser::CreateRawFileInfo() { return new CAPERawFileInfo(); }

// Gives 0 for an invalid footer and kFooter alone unless both flag bits are set. Otherwise it
// gives the footer's tag size plus kFooter; for example, flags with bits 31 and 29 set and a tag
// size of 1000 give 1000 + kFooter.
u64 CAPERawFileInfo::tagSize(const ByteReader& footer) {
    using namespace ape_layout;
    if (!ValidFooter(footer)) return 0;
    const u32 flags = footer.Le32(kTagFlags).value_or(0);
    if ((flags & kHeaderPresent) != 0 && (flags & kIsHeader) != 0) return u64{*footer.Le32(kTagSize)} + kFooter;
    return kFooter;
}

// The backward scan starts at the last offset where a whole footer fits. It stops at the window's
// start or 32 bytes before the sector, so a footer that straddles the boundary is still found.
// Without a footer the end is the last non-zero byte, rounded up to the alignment, plus one more
// alignment step: seen 4096, zeroTail 100 and alignment 4 give 3996, already aligned, then 4000.
int CAPERawFileInfo::Tail(const StreamWindow& w, const unsigned char*, int, u32 zeroTail) {
    using namespace ape_layout;
    const u64 seen = static_cast<u64>(w.SectorEnd());
    // The tag's footer, sought backwards from the sector's end.
    for (i64 at = w.SectorEnd() - static_cast<i64>(kFooter); at >= std::max<i64>(w.Begin(), w.SectorStart() - 32); --at) {
        const std::optional<ByteReader> footer = w.Bytes(at, kFooter);
        if (!footer || !ValidFooter(*footer)) continue;
        // Old versions end right after the footer, capped at kLimit.
        if (m_version < kDescriptorVersion) return EndUnnamed(std::min<u64>(static_cast<u64>(at) + kFooter, kLimit));
        const u32 flags = *footer->Le32(kTagFlags);
        // The descriptor sum plus the tag, counting a tag header as one more kFooter, is rounded
        // down to the alignment and one alignment step is added.
        const u64 tag = u64{*footer->Le32(kTagSize)} + ((flags & kHeaderPresent) != 0 ? kFooter : 0);
        return EndUnnamed(std::min<u64>(RoundDown(m_descriptorSize + tag, m_alignment) + m_alignment, kLimit));
    }
    return EndUnnamed(std::min<u64>(AlignUp(seen - std::min<u64>(zeroTail, seen), m_alignment) + m_alignment, kLimit));
}

int CAPERawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace ape_layout;
    if (m_ended) return RAW_SIZE_FINISHED;
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow w(sector, n, s, m_startSector, ctx);
    const WindowSource source(w);
    const u64 seen = static_cast<u64>(w.SectorEnd());
    // m_headRead stays false while header bytes are still to come, so a later call retries the
    // parse.
    if (!m_headRead) {
        const std::optional<ByteReader> head = source.Bytes(0, kDescriptor);
        if (!head) return EndUnnamed(0);
        m_version = *head->Le16(kVersion);
        if (m_version < kMinVersion || m_version > kMaxVersion) return EndUnnamed(0);
        if (m_version >= kDescriptorVersion) {
            // The descriptor: the size once the header after it is held.
            m_descriptorBytes = *head->Le32(kDescriptorBytes);
            const std::optional<ByteReader> header = source.Bytes(m_descriptorBytes, kHeaderRead);
            // If the window will still deliver these bytes the call waits; if they are already
            // gone the candidate is dropped with size 0.
            if (!header) return source.Awaits(m_descriptorBytes) ? RAW_SIZE_CONTINUE : EndUnnamed(0);
            const u16 channels = *header->Le16(kChannels);
            if (channels != 1 && channels != 2) return EndUnnamed(0);
            // Bytes per sample frame: 16 bits in stereo give 2 * 2 = 4.
            m_alignment = u64{*header->Le16(kBitsPerSample)} / 8 * channels;
            // The frame data length is a 64-bit value built from its low and high words.
            m_descriptorSize = m_descriptorBytes + u64{*head->Le32(kHeaderBytes)} + *head->Le32(kSeekTableBytes) +
                               *head->Le32(kHeaderDataBytes) + *head->Le32(kFrameDataBytes) +
                               (u64{*head->Le32(kFrameDataBytes + 4)} << 32) + *head->Le32(kTerminatingBytes);
            m_headRead = true;
            // When the sum already reaches past the data seen, it becomes the size at once and no
            // tail is looked for.
            if (seen < m_descriptorSize) return EndUnnamed(std::min(m_descriptorSize, kLimit));
        } else {
            // The old header: the seek table, whose largest entry is where the last frame begins.
            const u16 flags = *head->Le16(kOldFlags);
            const u16 channels = *head->Le16(kOldChannels);
            if (channels != 1 && channels != 2) return EndUnnamed(0);
            // Bit 0 gives 8, else bit 3 gives 3, else 2, times the channels. Flags 8 in stereo
            // give 6.
            m_alignment = ((flags & 1) != 0 ? 8u : (flags & 8) != 0 ? 3u : 2u) * channels;
            // The table's offset moves by 4 for each of flags 4 and 16, and by kWavHeaderSkip when
            // the header records WAV bytes.
            const u64 table = kOldSeekTable + ((flags & 4) != 0 ? 4 : 0) + ((flags & 16) != 0 ? 4 : 0) +
                              (*head->Le32(kOldWavBytes) != 0 ? kWavHeaderSkip : 0);
            // The word before the first entry is the frame count when flag 16 is set; the second
            // word is the first entry.
            const std::optional<ByteReader> first = source.Bytes(table - 4, 8);
            if (!first) return source.Awaits(table - 4) ? RAW_SIZE_CONTINUE : EndUnnamed(0);
            const u32 entry = *first->Le32(4);
            if (entry == 0 || entry > kMaxSeekEntry) return EndUnnamed(0);
            const u64 count = (flags & 16) != 0 ? *first->Le32(0) : *head->Le32(kOldTotalFrames);
            // From kOldTableVersion on, the first entry's value bounds the table. Before that, the
            // table holds one 4-byte entry per frame.
            m_tableEnd = m_version >= kOldTableVersion ? entry : table + 4 * count;
            m_tableAt = table;
            m_headRead = true;
        }
    }
    if (m_version < kDescriptorVersion) {
        // The walk stops at the table's end or at data not yet seen. A zero or oversized entry
        // ends the table.
        while (!m_tableDone && m_tableAt + 4 <= m_tableEnd && m_tableAt < seen) {
            const std::optional<ByteReader> entry = source.Bytes(m_tableAt, 4);
            // An entry still to come is waited for. One that can no longer be read counts as 0 and
            // so ends the table.
            if (!entry && source.Awaits(m_tableAt)) break;
            const u32 value = entry ? *entry->Le32(0) : 0;
            if (value == 0 || value > kMaxSeekEntry) {
                m_tableDone = true;
                break;
            }
            m_lastFrame = std::max<u64>(m_lastFrame, value);
            m_tableAt += 4;
        }
        if (m_tableAt + 4 > m_tableEnd) m_tableDone = true;
        // The tail is looked for only after three conditions hold: the table is done, the data has
        // reached the largest frame start, and the sector ends in zeros.
        if (!m_tableDone || seen < m_lastFrame || ctx.trailingZeroBytes == 0) {
            // Until the tail shows, the size follows the data seen.
            if (ctx.trailingZeroBytes == 0) m_size = std::min(seen, kLimit);
            return RAW_SIZE_CONTINUE;
        }
    } else if (ctx.trailingZeroBytes == 0) {
        // Newer versions also wait for a sector that ends in zeros before looking for the tail.
        return RAW_SIZE_CONTINUE;
    }
    return Tail(w, sector, n, ctx.trailingZeroBytes);
}

}  // namespace BruteForce

IRawFileAnalyser* CreateCAPEAnalyser() { return new BruteForce::CAPEAnalyser(); }
