/*
 * Recognises text DXF drawings and sizes them. AnalyseBufferEx accepts a start that is either the
 * CRLF section opener itself or a "999" comment line whose line end picks the LF or CRLF opener,
 * which must then appear before any zero byte in the rest of the block. CalcRawSize then walks the
 * sectors from the start sector, checking each for a zero run and then searching it, and the bytes
 * where it joins the sector before, for the end tag in the file's own line ends. The record ends
 * at the tag, at the zero run, or at kMaxSize.
 */
#include "engine/RAWSearch/Analysers/DXFAnalyser.h"

#include <algorithm>
#include <cstring>

#include "engine/RAWSearch/Analysers/DrawingTypes.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/StreamWindow.h"
#include "engine/RAWSearch/Util/RawUtility.h"

namespace BruteForce {

namespace {

constexpr char kOpenerCrLf[] = "  0\r\nSECTION\r\n  ";  // 16 bytes
constexpr char kOpenerLf[] = "  0\nSECTION\n  ";        // 14 bytes
constexpr char kEndCrLf[] = "  0\r\nEOF\r\n";
constexpr char kEndLf[] = "  0\nEOF\n";
constexpr char kComment[] = "999";

bool Begins(const unsigned char* data, size_t length, const char* text, size_t textLength) {
    return length >= textLength && memcmp(data, text, textLength) == 0;
}

}  // namespace

CDXFAnalyser::CDXFAnalyser() : IRawFileAnalyser(RAW_TYPE_DXF) {}

CRawFileInfo* CDXFAnalyser::CreateRawFileInfo() { return new CDXFRawFileInfo(); }

int CDXFAnalyser::AnalyseBufferEx(unsigned char* sector, CRawFileInfo& info, long long sectorSize,
                                  long long sectorNumber, long long, long long blockEndSector) {
    if (sector == nullptr || sectorSize <= 0 || blockEndSector <= sectorNumber) return 0;
    // The bytes held after the sector start: to the end of the current block.
    const size_t held = static_cast<size_t>((blockEndSector - sectorNumber) * sectorSize);
    info.m_type = RAW_TYPE_DXF;
    // Only the CRLF opener is taken at offset 0; an LF-only file is accepted only behind a "999"
    // comment.
    if (Begins(sector, held, kOpenerCrLf, sizeof(kOpenerCrLf) - 1)) return 1;
    if (!Begins(sector, held, kComment, sizeof(kComment) - 1)) return 0;
    const size_t afterComment = sizeof(kComment) - 1;
    bool lf;
    // The length checks keep the line-end bytes after "999" inside the held bytes.
    if (held > afterComment && sector[afterComment] == '\n') {
        lf = true;
    } else if (held > afterComment + 1 && sector[afterComment] == '\r' && sector[afterComment + 1] == '\n') {
        lf = false;
    } else {
        return 0;
    }
    // The first section opens before any zero byte (a text file has none).
    const void* zero = memchr(sector, 0, held);
    // The text runs to the first zero byte, or over every held byte when there is none.
    const size_t text = zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - sector) : held;
    const char* opener = lf ? kOpenerLf : kOpenerCrLf;
    const size_t openerLength = lf ? sizeof(kOpenerLf) - 1 : sizeof(kOpenerCrLf) - 1;
    return memmem(sector, text, opener, openerLength) != nullptr ? 1 : 0;
}

CDXFRawFileInfo::CDXFRawFileInfo() { m_type = RAW_TYPE_DXF; }

int CDXFRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    if (m_zeroRun.Read(sector, n, s, ctx)) return m_zeroRun.Finish(*this, n);
    // Bytes before this sector: with start sector 10, s = 12 and n = 512 this is 1024.
    const i64 covered = (s - m_startSector) * n;
    if (m_endTagLength == 0) {
        // On the first call the sector is the start sector, and byte 3 follows the three leading
        // characters ("  0" or "999"), so an LF there chooses the LF tag.
        const bool lf = n > 3 && sector[3] == '\n';
        const char* tag = lf ? kEndLf : kEndCrLf;
        m_endTagLength = static_cast<u32>(strlen(tag));
        memcpy(m_endTag, tag, m_endTagLength);
    }
    const int tagLength = static_cast<int>(m_endTagLength);
    int end = RawUtility::FindMagicInBuffer(sector, n, static_cast<int>(ctx.trailingZeroBytes), m_endTag, tagLength);
    if (end == 0 && covered > 0) {
        // The tag may begin in the sector before: look at the bytes that join the two.
        const StreamWindow window(sector, n, s, m_startSector, ctx);
        // The join covers the previous sector's last tagLength-1 bytes and as many of this
        // sector's. For the 10-byte CRLF tag it starts at covered-9 and is 18 bytes long; a tag
        // starting 4 bytes before this sector ends at join position 15, giving end = 6.
        const i64 joinStart = covered - (tagLength - 1);
        // The second bound caps the join at the previous sector's tail plus all of this sector.
        const int joinLength = std::min(2 * (tagLength - 1), n + tagLength - 1);
        if (const auto join = window.Bytes(joinStart, static_cast<u64>(joinLength))) {
            const int hit = RawUtility::FindMagicInBuffer(join->data(), joinLength, 0, m_endTag, tagLength);
            // A hit of tagLength-1 or less ends inside the previous sector and is ignored.
            if (hit > tagLength - 1) end = hit - (tagLength - 1);
        }
    }
    if (end > 0) {
        m_size = static_cast<u64>(std::min<i64>(covered + end, kMaxSize));
        return RAW_SIZE_FINISHED;
    }
    // Without the tag, a record that reaches kMaxSize stops there.
    if (covered + n >= kMaxSize) {
        m_size = static_cast<u64>(kMaxSize);
        return RAW_SIZE_FINISHED;
    }
    return RAW_SIZE_CONTINUE;
}

}  // namespace BruteForce

IRawFileAnalyser* CreateDXFAnalyser() { return new BruteForce::CDXFAnalyser(); }
