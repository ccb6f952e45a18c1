#include "engine/RAWSearch/Analysers/EPSAnalyser.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

namespace BruteForce {

namespace {
constexpr u64 kTextEpsMaxSize = 0x514000000ULL;
// A count of binary bytes beyond this is no picture's: the line is read as text.
constexpr u64 kMostBinaryBytes = u64{1} << 32;

// The header of a binary EPS: the magic, then offset and length (u32 LE each) of the PostScript, the
// metafile preview and the TIFF preview.
namespace binary_eps_layout {
constexpr size_t kSections = 4;
constexpr size_t kSectionCount = 3;
constexpr size_t kSectionSize = 8;
constexpr size_t kOffset = 0;
constexpr size_t kLength = 4;
constexpr size_t kHeaderSize = kSections + kSectionCount * kSectionSize;
}  // namespace binary_eps_layout

// The byte count of a comment line that announces binary data: "%%BeginBinary: N" or "%%BeginData: N"
// (with an optional type and "Bytes"; a count of "Lines" is no byte count); 0 for another line.
u64 AnnouncedBytes(std::string_view line) {
    std::string_view rest;
    bool data = false;
    if (line.starts_with("%%BeginBinary:")) {
        rest = line.substr(14);
    } else if (line.starts_with("%%BeginData:")) {
        rest = line.substr(12);
        data = true;
    } else {
        return 0;
    }
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    u64 count = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
    if (error != std::errc() || end == rest.data() || count > kMostBinaryBytes) return 0;
    if (data && std::string_view(end, static_cast<size_t>(rest.data() + rest.size() - end)).find("Lines") !=
                    std::string_view::npos) {
        return 0;
    }
    return count;
}

// Whether the bytes end with "%%EOF" and at most two line-end bytes, none of them before `from`.
bool EndsOnEofMarker(const unsigned char* bytes, size_t from, size_t length) {
    static constexpr std::string_view kMarker = "%%EOF";
    size_t end = length;
    for (int eol = 0; eol < 2 && end > from && (bytes[end - 1] == '\r' || bytes[end - 1] == '\n'); ++eol) --end;
    return end >= from + kMarker.size() &&
           std::string_view(reinterpret_cast<const char*>(bytes) + end - kMarker.size(), kMarker.size()) == kMarker;
}

// Whether a sector goes on with PostScript text: it starts with text bytes, all of its first bytes up to
// a zero byte.
bool StartsWithText(const unsigned char* sector, size_t length) {
    constexpr size_t kLook = 64;
    if (length == 0 || sector[0] == 0) return false;
    for (size_t i = 0; i < std::min(length, kLook) && sector[i] != 0; ++i) {
        const unsigned char c = sector[i];
        if (!((c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t' || c == '\f')) return false;
    }
    return true;
}
}  // namespace

void EpsTextRawFileInfo::EndLine(u64 next) {
    const u64 count = AnnouncedBytes(std::string_view(m_line, m_lineLength));
    m_lineLength = 0;
    if (count != 0) m_binaryEnd = std::max(m_binaryEnd, next + count);
}

void EpsTextRawFileInfo::ReadText(const unsigned char* sector, size_t from, size_t to, u64 base) {
    for (size_t i = from; i < to; ++i) {
        const unsigned char c = sector[i];
        if (m_afterCr) {
            m_afterCr = false;
            if (c == '\n') {
                // CR LF: the data begins after the LF.
                const bool announced = m_announced;
                m_announced = false;
                if (announced) {
                    m_binaryEnd = std::max(m_binaryEnd, base + i + 1 + m_count);
                    return;
                }
                continue;
            }
            if (m_announced) m_binaryEnd = std::max(m_binaryEnd, base + i + m_count);
            m_announced = false;
            if (base + i < m_binaryEnd) return;  // the data begins here
        }
        if (c == '\r') {
            m_count = AnnouncedBytes(std::string_view(m_line, m_lineLength));
            m_announced = m_count != 0;
            m_lineLength = 0;
            m_afterCr = true;
            continue;
        }
        if (c == '\n') {
            EndLine(base + i + 1);
            if (base + i + 1 < m_binaryEnd) return;  // the data begins after this line
            continue;
        }
        if (m_lineLength < kLineKept) m_line[m_lineLength++] = static_cast<char>(c);
    }
}

int EpsTextRawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long, SearchContext& ctx) {
    const u64 base = m_size;
    const u64 length = static_cast<u64>(sectorSize);
    // The sector before closed on "%%EOF": the file ended there unless its text goes on here.
    if (m_endedOnEof) {
        m_endedOnEof = false;
        if (ctx.newFileHere != nullptr || !StartsWithText(sector, static_cast<size_t>(length))) return RAW_SIZE_FINISHED;
    }
    // Text from the end of the binary data read so far (the whole sector when it holds none).
    size_t from = m_binaryEnd > base ? static_cast<size_t>(std::min(m_binaryEnd - base, length)) : 0;
    while (from < length) {
        ReadText(sector, from, static_cast<size_t>(length), base);
        // The data announced by a line of this sector starts here: read on after it.
        if (m_binaryEnd <= base + from || m_binaryEnd - base >= length) break;
        const size_t next = static_cast<size_t>(m_binaryEnd - base);
        if (next <= from) break;
        from = next;
    }
    // The search tells zero tails in whole words: a text that ends one to three bytes before the sector's
    // end has a tail of zeros too.
    size_t trailing = ctx.trailingZeroBytes;
    if (trailing == 0) {
        while (trailing < 4 && trailing < length && sector[length - 1 - trailing] == 0) ++trailing;
    }
    // The text ends at its first zero byte after the binary data (text holds none).
    const size_t textFrom = m_binaryEnd > base ? static_cast<size_t>(m_binaryEnd - base) : 0;
    if (m_binaryEnd >= base + length || trailing == 0) {
        // A file that fills its last sector has no zeros to end on: its "%%EOF" closing the sector
        // ends it unless the next sector goes on with text.
        m_endedOnEof = m_binaryEnd < base + length && EndsOnEofMarker(sector, textFrom, static_cast<size_t>(length));
        m_size += length;
        return RAW_SIZE_CONTINUE;
    }
    const size_t last = static_cast<size_t>(length) - std::min<size_t>(trailing, static_cast<size_t>(length));
    size_t end = textFrom;
    while (end < last && sector[end] != 0) ++end;
    m_size += end;
    if (m_size > m_maxSize) m_size = m_maxSize;
    return RAW_SIZE_FINISHED;
}

int CEPSAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    static constexpr unsigned char kBinary[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    if (memcmp(sector, "%!PS", 4) == 0) {
        if (memcmp(sector, "%!PS-Adobe-", 11) != 0) return 0;
        m_lastWasText = true;
        info.m_type = RAW_TYPE_EPS;
        return 1;
    }
    if (memcmp(sector, kBinary, 4) != 0) return 0;
    m_lastWasText = false;
    using namespace binary_eps_layout;
    const ByteReader header(sector, kHeaderSize);
    u64 size = 0;
    for (size_t section = 0; section < kSectionCount; ++section) {
        const size_t at = kSections + section * kSectionSize;
        size = std::max<u64>(size, u64{header.Le32(at + kOffset).value_or(0)} + header.Le32(at + kLength).value_or(0));
    }
    info.m_type = RAW_TYPE_EPS;
    info.m_size = size;
    return 1;
}

CRawFileInfo* CEPSAnalyser::CreateRawFileInfo() {
    if (!m_lastWasText) return new CRawFileInfo();
    auto* record = new EpsTextRawFileInfo(kTextEpsMaxSize);
    record->m_type = RAW_TYPE_EPS;
    return record;
}

}  // namespace BruteForce

IRawFileAnalyser* CreateEPSAnalyser() { return new BruteForce::CEPSAnalyser(); }
