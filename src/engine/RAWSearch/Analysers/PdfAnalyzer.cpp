#include "engine/RAWSearch/Analysers/PdfAnalyzer.h"

#include <algorithm>
#include <cstring>

#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"
#include "engine/RAWSearch/Util/RawUtility.h"

namespace BruteForce {

namespace {

constexpr int kHeaderLook = 512;
constexpr size_t kAiCopy = 4095;
constexpr int kEndMarkerLength = 5;

// dataEnd when the bytes before it are "%%EOF" and at most two line-end bytes, else -1.
i64 PdfEndMarkerBefore(const StreamWindow& window, i64 dataEnd) {
    for (i64 eol = 0; eol <= 2; ++eol) {
        const auto bytes = window.Bytes(dataEnd - eol - kEndMarkerLength, static_cast<u64>(kEndMarkerLength + eol));
        if (!bytes || !bytes->Equals(0, "%%EOF", kEndMarkerLength)) continue;
        bool lineEnd = true;
        for (i64 k = 0; k < eol; ++k) {
            const u8 c = *bytes->U8(static_cast<size_t>(kEndMarkerLength + k));
            lineEnd = lineEnd && (c == '\r' || c == '\n');
        }
        if (lineEnd) return dataEnd;
    }
    return -1;
}

bool Holds(const unsigned char* bytes, size_t length, const char* text) {
    return Apimemstr(const_cast<unsigned char*>(bytes), static_cast<int>(length),
                     reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text))) != nullptr;
}

// The sector after a "%%EOF" that closed a sector goes on with an incremental update: after blanks, an
// object ("N G obj"), the cross-reference section or a comment, and an object or section keyword in it.
bool ContinuesDocument(const unsigned char* sector, int sectorSize) {
    int at = 0;
    while (at < sectorSize && (sector[at] == '\r' || sector[at] == '\n' || sector[at] == ' ' || sector[at] == '\t')) ++at;
    if (at == sectorSize) return false;
    const unsigned char c = sector[at];
    if (!((c >= '0' && c <= '9') || c == 'x' || c == '%')) return false;
    const size_t n = static_cast<size_t>(sectorSize);
    return Holds(sector, n, "obj") || Holds(sector, n, "xref") || Holds(sector, n, "trailer");
}

// The bytes of the current sector and the few after it that the window holds: a keyword across the
// sector's end counts for it.
size_t HeldAround(const StreamWindow& window) {
    constexpr i64 kAcross = 16;
    return static_cast<size_t>(std::min(window.End(), window.SectorEnd() + kAcross) - window.SectorStart());
}

}  // namespace

bool HoldsPdfSyntax(const unsigned char* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return false;
    static constexpr const char* kKeywords[] = {"obj", "stream", "xref", "trailer", "%%EOF", "<<", ">>"};
    for (const char* keyword : kKeywords) {
        if (Holds(bytes, length, keyword)) return true;
    }
    return std::all_of(bytes, bytes + length, [](unsigned char b) {
        return (b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\t' || b == '\f';
    });
}

PdfAnalyzer::PdfAnalyzer() : IRawFileAnalyser(RAW_TYPE_PDF), m_fallback(std::make_unique<FilePDFAnalyser>()) {}
PdfAnalyzer::~PdfAnalyzer() = default;

int PdfAnalyzer::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr) return 0;
    if (memcmp(sector, "%PDF-", 5) != 0 && !IsIllustratorPostScript(sector, kHeaderLook)) return 0;
    info.m_type = RAW_TYPE_PDF;
    return 1;
}

CRawFileInfo* PdfAnalyzer::CreateRawFileInfo() { return new PdfRawFileInfo(m_fallback.get()); }

void PdfAnalyzer::PdfRawFileInfo::JudgeAI(const unsigned char* bytes, int length) {
    if (bytes == nullptr || length <= 0) return;
    // A terminated copy, so the text after the header can be searched as a string.
    char copy[kAiCopy + 1] = {};
    const size_t n = std::min<size_t>(static_cast<size_t>(length), kAiCopy);
    memcpy(copy, bytes, n);
    for (size_t at = 0; at + 10 <= n; ++at) {
        if (memcmp(copy + at, "%!PS-Adobe", 10) != 0) continue;
        if (strstr(copy + at, "Adobe Illustrator") != nullptr) m_type = RAW_TYPE_AI;
        return;
    }
}

void PdfAnalyzer::PdfRawFileInfo::PdfTagDealwith(FileProperty p) {
    const bool found = !m_informationPending;
    std::string first = GetRawFileName();
    if (found) {
        first = !p.author.empty() ? p.author : !p.creator.empty() ? p.creator : !p.producer.empty() ? p.producer : "unknown";
    }
    const std::string& named = !p.title.empty()    ? p.title
                               : !p.author.empty()  ? p.author
                               : !p.creator.empty() ? p.creator
                                                    : p.producer;
    const std::string name = !named.empty() ? named + p.modified : p.created;
    if (found && (!name.empty() || !p.created.empty())) {
        SetRawFileTagAndValue(m_type == RAW_TYPE_PDF ? RAW_TAG_PDF : RAW_TAG_AI, first);
    }
    if (!p.created.empty()) SetRawFileTime(p.created);
    SetRawFileName(name);
}

void PdfAnalyzer::PdfRawFileInfo::WillBeRemove(unsigned char* sector, long long) {
    m_analyser = m_fallback;
    if (sector != nullptr) return;
    if (m_quietFrom >= 0) {
        End(std::min(m_quietClose, m_quietFrom), false);
    } else if (m_endAtSectorEnd > 0) {
        End(m_endAtSectorEnd, true);
    } else if (m_lastClose > 0) {
        End(m_lastClose, false);
    }
}

bool PdfAnalyzer::PdfRawFileInfo::InStreamAt(i64 offset) const {
    // "stream" is followed by CR LF or LF before its data.
    return m_streams.Inside(offset) || m_streams.Inside(offset + 1) || m_streams.Inside(offset + 2);
}

int PdfAnalyzer::PdfRawFileInfo::End(i64 size, bool onMarker) {
    PdfTagDealwith(m_properties);
    m_size = static_cast<u64>(size);
    m_endedOnMarker = onMarker;
    return RAW_SIZE_FINISHED;
}

void PdfAnalyzer::PdfRawFileInfo::NoteCloses(const StreamWindow& window) {
    // From a few bytes before the sector, so a keyword across the boundary is seen.
    const i64 from = std::max(window.Begin(), window.SectorStart() - 8);
    const auto bytes = window.Bytes(from, static_cast<u64>(window.SectorEnd() - from));
    if (!bytes) return;
    static constexpr const char* kCloses[] = {"endobj", "endstream", "%%EOF"};
    for (const char* close : kCloses) {
        const int length = static_cast<int>(strlen(close));
        const unsigned char* at = bytes->data();
        const unsigned char* end = at + bytes->size();
        while (const unsigned char* hit = Apimemstr(const_cast<unsigned char*>(at), static_cast<int>(end - at),
                                                    reinterpret_cast<const unsigned char*>(close), length)) {
            m_lastClose = std::max<i64>(m_lastClose, from + (hit - bytes->data()) + length);
            at = hit + length;
        }
    }
}

int PdfAnalyzer::PdfRawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber,
                                              SearchContext& ctx) {
    if (sector == nullptr || sectorSize <= 0 || sectorNumber < m_startSector) return RAW_SIZE_CONTINUE;
    if (m_zeroRun.Read(sector, sectorSize, sectorNumber, ctx)) {
        // Free space after a stretch without PDF syntax: the file was cut before that stretch.
        if (m_quietFrom >= 0) return End(std::min(m_quietClose, m_quietFrom), false);
        PdfTagDealwith(m_properties);
        return m_zeroRun.Finish(*this, sectorSize);
    }
    const StreamWindow window(sector, sectorSize, sectorNumber, m_startSector, ctx);
    m_sectorSize = sectorSize;
    // Inside a stream's data at the sector's first bytes (before this sector's bytes close it): the
    // line end of a "stream" keyword that closed the sector before may come first.
    const bool inStream = InStreamAt(window.SectorStart());
    m_streams.Read(window);
    m_moreBuffered = ctx.blockEndSector > sectorNumber + 1;
    if (m_informationPending) {
        if (m_title.ObtainPerSecPDFInformation(window.From(window.SectorStart()), sectorSize, m_moreBuffered,
                                                m_properties)) {
            if (m_properties.creator.find("Illustrator") != std::string::npos) m_type = RAW_TYPE_AI;
            m_informationPending = false;
        }
    }
    if (m_aiCheckPending && window.SectorStart() == 0) {
        m_aiCheckPending = false;
        JudgeAI(sector, m_moreBuffered ? 2 * sectorSize : sectorSize);
    }
    const i64 covered = window.SectorStart();
    if (covered > m_maximumLength) {
        m_size = 0;
        return RAW_SIZE_FINISHED;
    }
    // "%%EOF" closed the sector before: the file ended there unless an update follows it.
    if (m_endAtSectorEnd > 0) {
        if (ctx.newFileHere != nullptr || !ContinuesDocument(sector, sectorSize)) return End(m_endAtSectorEnd, true);
        m_endAtSectorEnd = -1;
    }
    // The file ends where "%%EOF" and its line end run into the zeros that pad its last sector (or end
    // the sector before an all-zero one), however short the file.
    if (sector[sectorSize - 1] == 0) {
        const i64 data = RawUtility::Binary_Compare(sector, sectorSize);
        const i64 end = PdfEndMarkerBefore(window, covered + data);
        if (end >= 0) return End(end, true);
    }
    NoteCloses(window);
    // A close read after a stretch without PDF syntax: that stretch was the data of a stream the walk
    // could not follow (its keyword, length or end damaged), and the document goes on.
    if (m_quietFrom >= 0 && m_lastClose > m_quietFrom) m_quietFrom = -1;
    // A sector outside every stream that holds no PDF syntax: the file was cut short before it, and
    // ends after the last object, stream or section that closed; unless a close follows within the
    // length the last stream states, or within kQuietReach (a stream the walk could not follow).
    if (covered > 0 && m_lastClose > 0 && (!m_streams.Broken() || m_streams.CutShort()) && !inStream &&
        !InStreamAt(covered) && !HoldsPdfSyntax(window.From(covered).data(), HeldAround(window))) {
        if (m_quietFrom < 0) {
            m_quietFrom = covered;
            m_quietClose = m_lastClose;
            const i64 stated = std::min(m_streams.StatedEnd(), covered + kQuietStatedReach);
            m_quietUntil = std::max(covered + kQuietReach, stated);
        }
        // Another file begins, or no close came within reach: the cut came before the stretch.
        if (ctx.newFileHere != nullptr || covered >= m_quietUntil) return End(std::min(m_quietClose, m_quietFrom), false);
    }
    if (sector[sectorSize - 1] != 0 && PdfEndMarkerBefore(window, covered + sectorSize) >= 0) {
        m_endAtSectorEnd = covered + sectorSize;
    }
    return RAW_SIZE_CONTINUE;
}

}  // namespace BruteForce

IRawFileAnalyser* CreatePdfAnalyzer() { return new BruteForce::PdfAnalyzer(); }
