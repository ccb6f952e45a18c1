#include "engine/RAWSearch/Analysers/TextAnalysers.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace {

namespace jks_layout {
inline constexpr i64 kVersion = 4;  // u32 big-endian: 1 or 2
inline constexpr i64 kEntries = 8;  // u32 big-endian
inline constexpr i64 kHeader = 12;
inline constexpr u32 kPrivateKey = 1;
inline constexpr u32 kTrustedCertificate = 2;
inline constexpr i64 kDigest = 20;  // SHA-1 after the last entry
inline constexpr u64 kChainMax = 64;  // certificates of a key's chain: more is not a store's
}  // namespace jks_layout

// The length of the entry at offset, read through the window: 0 when the bytes are not a key store
// entry (or run past the cap), -1 when part of it is not held yet.
i64 EntryLength(const StreamWindow& w, i64 offset, u32 version, i64 cap) {
    using namespace jks_layout;
    i64 at = offset;
    bool held = true;
    const auto u16At = [&](i64 o) -> u64 {
        const auto b = w.Bytes(o, 2);
        held = held && b.has_value();
        return b ? *b->Be16(0) : 0;
    };
    const auto u32At = [&](i64 o) -> u64 {
        const auto b = w.Bytes(o, 4);
        held = held && b.has_value();
        return b ? *b->Be32(0) : 0;
    };
    bool empty = false;  // a key or certificate of no bytes: not a store's entry
    // A certificate: its type's name (version 2) and its encoded bytes.
    const auto certificate = [&] {
        if (version == 2) at += 2 + static_cast<i64>(u16At(at));
        if (!held || at > cap) return;
        const u64 length = u32At(at);
        empty = empty || (held && length == 0);
        at += 4 + static_cast<i64>(length);
    };
    const u64 tag = u32At(at);
    if (!held) return -1;
    if (tag != kPrivateKey && tag != kTrustedCertificate) return 0;
    at += 4;
    at += 2 + static_cast<i64>(u16At(at)) + 8;  // the alias and the time it was made
    if (!held) return -1;
    if (tag == kPrivateKey) {
        const u64 key = u32At(at);  // the protected key
        at += 4 + static_cast<i64>(key);
        if (!held) return -1;
        if (at > cap || key == 0) return 0;
        const u64 chain = u32At(at);
        if (!held) return -1;
        if (chain > kChainMax) return 0;
        at += 4;
        for (u64 i = 0; i < chain && held && at <= cap && !empty; ++i) certificate();
    } else {
        certificate();
    }
    if (at > cap || empty) return 0;
    if (!held) return -1;
    return at - offset;
}

}  // namespace

namespace RawSpeed {

int JKSAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr || sector[0] != 0xFE || sector[1] != 0xED || sector[2] != 0xFE || sector[3] != 0xED) return 0;
    info.m_type = RAW_TYPE_JKS;
    return 1;
}

CRawFileInfo* JKSAnalyser::CreateRawFileInfo() { return new JKSRawFileInfo(); }

int JKSRawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) {
    using namespace jks_layout;
    if (sector == nullptr || sectorSize <= 0 || sectorNumber < m_startSector) return RAW_SIZE_CONTINUE;
    if (m_walk == Walk::ZeroRun) return ZeroRunRawFileInfo::CalcRawSize(sector, sectorSize, sectorNumber, ctx);
    const StreamWindow w(sector, sectorSize, sectorNumber, m_startSector, ctx);
    const i64 cap = text_rules::kJks.cap;
    if (m_walk == Walk::Header) {
        const auto header = w.Bytes(0, kHeader);
        if (!header) {
            // The start is no longer held (cannot happen while sectors arrive in order): the zero run.
            m_walk = Walk::ZeroRun;
            return ZeroRunRawFileInfo::CalcRawSize(sector, sectorSize, sectorNumber, ctx);
        }
        m_version = *header->Be32(kVersion);
        m_entriesLeft = *header->Be32(kEntries);
        m_position = kHeader;
        m_walk = (m_version == 1 || m_version == 2) ? Walk::Entries : Walk::ZeroRun;
    }
    while (m_walk == Walk::Entries && m_entriesLeft > 0) {
        const i64 length = EntryLength(w, m_position, m_version, cap);
        if (length < 0) {
            // Read on while the entry may still come into the window; an entry that cannot is not walked.
            if (m_position < w.Begin() || w.End() - m_position >= cap) m_walk = Walk::ZeroRun;
            break;
        }
        if (length == 0) {
            m_walk = Walk::ZeroRun;
            break;
        }
        m_position += length;
        --m_entriesLeft;
    }
    if (m_walk == Walk::ZeroRun) return ZeroRunRawFileInfo::CalcRawSize(sector, sectorSize, sectorNumber, ctx);
    if (m_entriesLeft > 0) return RAW_SIZE_CONTINUE;
    // The digest follows the last entry: the store ends with it, once the search has read that far.
    const i64 end = m_position + kDigest;
    if (end > cap) {
        m_walk = Walk::ZeroRun;
        return ZeroRunRawFileInfo::CalcRawSize(sector, sectorSize, sectorNumber, ctx);
    }
    if (end > w.SectorEnd()) return RAW_SIZE_CONTINUE;
    m_size = static_cast<u64>(end);
    SetRawFileName(SectorSpanName(m_startSector, m_startSector + (end - 1) / sectorSize, "_"));
    return RAW_SIZE_FINISHED;
}

}  // namespace RawSpeed

IRawFileAnalyser* CreateJKSAnalyser() { return new RawSpeed::JKSAnalyser(); }
