#include "engine/RAWSearch/Analysers/BPlistAnalyser.h"

#include <algorithm>
#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace {

bool IsWidth(u8 width) { return width == 1 || width == 2 || width == 4 || width == 8; }

// The offset at index of a table of entries width bytes wide (big-endian).
std::optional<u64> Entry(const ByteReader& table, size_t index, u32 width) {
    const size_t at = index * width;
    switch (width) {
        case 1: return table.U8(at);
        case 2: return table.Be16(at);
        case 4: return table.Be32(at);
        default: return table.Be64(at);
    }
}

// The first file length in [from, to] whose trailer, held in bytes (which hold the file offsets from
// base on), states that length; the held part of its offset table must point into the objects.
std::optional<u64> FindEnd(const ByteReader& bytes, u64 base, u64 from, u64 to) {
    using namespace bplist_layout;
    const u64 held = base + bytes.size();
    from = std::max({from, kMinSize, base + kTrailer});
    to = std::min(to, held);
    for (u64 end = from; end <= to; ++end) {
        const size_t at = static_cast<size_t>(end - kTrailer - base);
        // Cheap refusals first: every trailer begins with zeros and two widths.
        if (!IsWidth(*bytes.U8(at + kOffsetWidth)) || !IsWidth(*bytes.U8(at + kReferenceWidth))) continue;
        const auto trailer = bplist::ReadTrailer(bytes.Sub(at, kTrailer).value_or(ByteReader()));
        if (!trailer || trailer->fileSize != end) continue;
        // The table lies just before the trailer; check the whole entries of it that are held.
        const u64 tableEnd = end - kTrailer;
        u64 first = 0;
        if (trailer->tableOffset < base) first = (base - trailer->tableOffset + trailer->offsetWidth - 1) / trailer->offsetWidth;
        const u64 tableStart = trailer->tableOffset + first * trailer->offsetWidth;
        if (tableStart < tableEnd) {
            const auto table = bytes.Sub(static_cast<size_t>(tableStart - base), static_cast<size_t>(tableEnd - tableStart));
            if (!table || !bplist::OffsetsPointIntoObjects(*table, *trailer)) continue;
        }
        return end;
    }
    return std::nullopt;
}

}  // namespace

namespace bplist {

std::optional<Trailer> ReadTrailer(const ByteReader& trailer) {
    using namespace bplist_layout;
    if (trailer.size() < kTrailer) return std::nullopt;
    for (size_t i = 0; i < kUnused; ++i) {
        if (*trailer.U8(i) != 0) return std::nullopt;
    }
    const u8 offsetWidth = *trailer.U8(kOffsetWidth);
    const u8 referenceWidth = *trailer.U8(kReferenceWidth);
    if (!IsWidth(offsetWidth) || !IsWidth(referenceWidth)) return std::nullopt;
    Trailer t;
    t.offsetWidth = offsetWidth;
    t.objects = *trailer.Be64(kObjects);
    t.tableOffset = *trailer.Be64(kTableOffset);
    const u64 top = *trailer.Be64(kTopObject);
    if (t.objects == 0 || top >= t.objects || t.tableOffset <= kHeader || t.tableOffset > kCap) return std::nullopt;
    // References of referenceWidth bytes must reach every object.
    if (referenceWidth < 8 && t.objects - 1 > (u64{1} << (8 * referenceWidth)) - 1) return std::nullopt;
    if (t.objects > kCap / offsetWidth) return std::nullopt;
    t.fileSize = t.tableOffset + t.objects * offsetWidth + kTrailer;
    if (t.fileSize > kCap) return std::nullopt;
    return t;
}

bool OffsetsPointIntoObjects(const ByteReader& table, const Trailer& trailer) {
    using namespace bplist_layout;
    const size_t entries = table.size() / trailer.offsetWidth;
    for (size_t i = 0; i < entries; ++i) {
        const u64 offset = *Entry(table, i, trailer.offsetWidth);
        if (offset < kHeader || offset >= trailer.tableOffset) return false;
    }
    return true;
}

}  // namespace bplist

namespace RawSpeed {

int BPlistAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace bplist_layout;
    if (sector == nullptr || !ByteReader(sector, kHeader).Equals(0, kMagic, kHeader)) return 0;
    info.m_type = RAW_TYPE_PLIST;
    return 1;
}

CRawFileInfo* BPlistAnalyser::CreateRawFileInfo() { return new BPlistRawFileInfo(); }

bool BPlistAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace bplist_layout;
    if (device == nullptr) return false;
    RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    const u64 unit = std::max<u64>(file.GetSectorSize(), 1);
    // A rolling copy of the file's last bytes: enough for a trailer and a good part of its table.
    constexpr u64 kKeep = 0x10000;
    std::vector<u8> held;
    u64 base = 0;
    for (u64 offset = 0; offset < kCap; offset += unit) {
        const size_t before = held.size();
        held.resize(before + unit);
        if (!file.CopyOut(offset, std::span(held).subspan(before), unit)) return false;
        if (const auto end = FindEnd(ByteReader(held.data(), held.size()), base, offset + 1, offset + unit)) {
            info.m_type = RAW_TYPE_PLIST;
            info.m_size = *end;
            info.SetRawFileName(SectorSpanName(info.m_startSector, info.m_startSector + static_cast<i64>((*end - 1) / unit), "_"));
            return true;
        }
        if (held.size() > 2 * kKeep) {
            const size_t drop = held.size() - kKeep;
            held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop));
            base += drop;
        }
    }
    return false;
}

int BPlistRawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) {
    using namespace bplist_layout;
    if (sector == nullptr || sectorSize <= 0 || sectorNumber < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow w(sector, sectorSize, sectorNumber, m_startSector, ctx);
    // The first call comes at the file's second sector: lengths within the first are looked at too.
    const u64 to = static_cast<u64>(w.SectorEnd());
    const u64 base = static_cast<u64>(w.Begin());
    if (const auto end = FindEnd(w.From(w.Begin()), base, m_nextEnd, to)) {
        m_size = *end;
        SetRawFileName(SectorSpanName(m_startSector, m_startSector + static_cast<i64>((*end - 1) / static_cast<u64>(sectorSize)), "_"));
        return RAW_SIZE_FINISHED;
    }
    m_nextEnd = std::max(m_nextEnd, to + 1);
    if (to >= kCap) {
        // No trailer within the cap: not a list that can be sized; the device would find none either.
        m_analyser = nullptr;
        m_size = 0;
        return RAW_SIZE_FINISHED;
    }
    return RAW_SIZE_CONTINUE;
}

}  // namespace RawSpeed

IRawFileAnalyser* CreateBPlistAnalyser() { return new RawSpeed::BPlistAnalyser(); }
