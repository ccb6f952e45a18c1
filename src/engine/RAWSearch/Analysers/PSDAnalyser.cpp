/*
 * Recognises Photoshop documents by their header and sizes them as the search streams sectors
 * past. PsdSections takes the three section length fields in order, each one when CalcRawSize
 * holds its sector, which leaves position at the image data's start. FindImageEnd then reads the
 * header and the compression field from the window and sets the image end, reading a packed
 * image's row-count table across calls. Once that end is known, the file ends there; otherwise it
 * ends where the image data runs into zeros.
 */
#include "engine/RAWSearch/Analysers/PSDAnalyser.h"

#include "engine/RAWSearch/Analysers/PictureTypes.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/StreamWindow.h"
#include "engine/RAWSearch/Util/RawUtility.h"

// Each length moves position past its section to the next length field, and after the third also
// past the compression field, so position becomes the image data's start. For example, a resources
// length of 100 read at P puts the layer length field at P + 100 + kLengthField. Later calls
// change nothing, so read stays at 3.
void PsdSections::Take(u32 length) {
    using namespace psd_layout;
    switch (read) {
        case 0: position = kColourModeData + length; break;
        case 1:
            resourcesLength = length;
            position += i64{length} + static_cast<i64>(kLengthField);
            break;
        case 2:
            layerLength = length;
            position += i64{length} + static_cast<i64>(kLengthField + kCompressionField);
            break;
        default: return;
    }
    ++read;
}

namespace RawSpeed {

PSDAnalyser::PSDAnalyser() : IRawFileAnalyser(RAW_TYPE_PSD), m_fallback(std::make_unique<FilePSDAnalyser>()) {}
PSDAnalyser::~PSDAnalyser() = default;

int PSDAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace psd_layout;
    // Besides the signature, the version must be 1 and all six reserved bytes must be zero.
    static constexpr unsigned char kReservedZero[6] = {};
    const ByteReader header(sector, kColourModeLength);
    if (!header.Equals(0, "8BPS", 4) || !header.Equals(kVersion, "\x00\x01", 2) ||
        !header.Equals(kReserved, kReservedZero, sizeof(kReservedZero))) {
        return 0;
    }
    info.m_type = RAW_TYPE_PSD;
    return 1;
}

CRawFileInfo* PSDAnalyser::CreateRawFileInfo() { return new PSDRawFileInfo(m_fallback.get()); }

PSDRawFileInfo::PSDRawFileInfo(IRawFileAnalyser* fallback) : m_fallback(fallback) { m_type = RAW_TYPE_PSD; }

void PSDRawFileInfo::FindImageEnd(const StreamWindow& w) {
    using namespace psd_layout;
    // Runs only once the image data's start is known, and stops once an end is set (raw size,
    // packed total or 0).
    if (!m_sections.Done() || m_imageEnd >= 0) return;
    if (m_rows == 0) {
        // m_rows is 0 until the header is read; the compression field is the two bytes just before
        // the image data.
        const auto header = w.Bytes(0, kColourModeLength);
        const auto compression = w.Bytes(m_sections.position - static_cast<i64>(kCompressionField), kCompressionField);
        if (!header || !compression) {
            if (w.Begin() > 0) m_imageEnd = 0;  // the header left the buffer: the zero run decides
            return;
        }
        const u64 channels = *header->Be16(kChannels);
        const u64 height = *header->Be32(kHeight);
        const u64 width = *header->Be32(kWidth);
        const u64 depth = *header->Be16(kDepth);
        // At most 56 channels and 300,000 pixels a side; 1, 8, 16 or 32 bits a channel.
        if (channels == 0 || channels > 56 || height == 0 || height > 300000 || width == 0 || width > 300000 ||
            (depth != 1 && depth != 8 && depth != 16 && depth != 32)) {
            m_imageEnd = 0;
            return;
        }
        // Example: 3 channels of 100 rows, 100 pixels wide at 16 bits, give 300 rows of (1600 + 7)
        // / 8 = 200 bytes; stored raw, the data ends 60,000 bytes past its start.
        m_rows = channels * height;
        m_rowBytes = (width * depth + 7) / 8;
        const u16 kind = *compression->Be16(0);
        if (kind == kRaw) {
            m_imageEnd = m_sections.position + static_cast<i64>(m_rows * m_rowBytes);
            return;
        }
        if (kind != kPackBits) {
            m_imageEnd = 0;
            return;
        }
        // Packed: the table of two-byte counts, one per row, starts at the image data's start and
        // the rows follow it; m_rows stays nonzero, so later calls resume the loop below.
        m_countsLeft = m_rows;
        m_countAt = m_sections.position;
    }
    // The table of packed rows' byte counts, read as its sectors pass.
    while (m_countsLeft > 0) {
        const auto count = w.Bytes(m_countAt, 2);
        if (!count) {
            // A count that has already left the buffer can never be read; one that has not yet
            // arrived waits for the next sector.
            if (m_countAt < w.Begin()) m_imageEnd = 0;
            return;
        }
        // A packed row holds at most its raw bytes and one count byte in every 128.
        const u64 bytes = *count->Be16(0);
        // With 200-byte rows, the limit is 200 + 1 + 2 = 203.
        if (bytes > m_rowBytes + m_rowBytes / 128 + 2) {
            m_imageEnd = 0;
            return;
        }
        m_countAt += 2;
        m_packed += bytes;
        --m_countsLeft;
    }
    // The rows start after the table, so the end is the table's end plus the sum of the counts.
    m_imageEnd = m_countAt + static_cast<i64>(m_packed);
}

int PSDRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace psd_layout;
    // Sectors before the file's start are ignored.
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow w(sector, n, s, m_startSector, ctx);
    // Past kMaxCovered, the file is given up with size 0.
    if (w.SectorStart() > kMaxCovered) {
        m_size = 0;
        return RAW_SIZE_FINISHED;
    }
    // A length field in a later sector is taken up when that sector arrives; one running past the bytes
    // held, at the next call.
    while (!m_sections.Done() && m_sections.NextField() < w.SectorEnd()) {
        const auto field = w.Bytes(m_sections.NextField(), kLengthField);
        if (!field) break;
        m_sections.Take(*field->Be32(0));
    }
    FindImageEnd(w);
    // m_imageEnd is a file offset, so it becomes the size once the sector holding it arrives.
    if (m_imageEnd > 0 && w.SectorEnd() >= m_imageEnd) {
        SetRawFileName(SectorSpanName(m_startSector, s, ""));
        m_size = static_cast<u64>(m_imageEnd);
        return RAW_SIZE_FINISHED;
    }
    if (m_imageEnd > 0) return RAW_SIZE_CONTINUE;
    // The file ends in the first sector past the image data's start whose data runs into zeros.
    if (!m_sections.Done() || w.SectorEnd() <= m_sections.position || ctx.trailingZeroBytes < 8) {
        return RAW_SIZE_CONTINUE;
    }
    SetRawFileName(SectorSpanName(m_startSector, s, ""));
    // Also taken while the image end is still -1 (a count table being read) or 0; it needs at
    // least 8 trailing zero bytes, and the size is the sector's start plus Binary_Compare's result
    // for its bytes.
    m_size = static_cast<u64>(w.SectorStart() + BruteForce::RawUtility::Binary_Compare(sector, n));
    return RAW_SIZE_FINISHED;
}

}  // namespace RawSpeed

// Returns a new streaming PSD analyser, which builds its own device fallback.
IRawFileAnalyser* CreatePSDAnalyser() { return new RawSpeed::PSDAnalyser(); }
