// The PDF analyser of the signature search: accepts PDFs ("%PDF-") and Illustrator PostScript files at
// their first sector, reads their document information while the search reads on, and ends them at
// the "%%EOF" marker and its line end where the zeros that pad the file's last sector begin. Files it cannot
// finish go to its device fallback, FilePDFAnalyser.
#pragma once

#include <memory>

#include "engine/RAWSearch/Analysers/FilePDFAnalyser.h"
#include "engine/RAWSearch/Analysers/FileProperty.h"
#include "engine/RAWSearch/Analysers/PdfStreamWalk.h"
#include "engine/RAWSearch/Analysers/PdfTitleAnalyzer.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace BruteForce {

class PdfAnalyzer : public IRawFileAnalyser {
public:
    class PdfRawFileInfo;

    PdfAnalyzer();
    ~PdfAnalyzer() override;

    bool GetRawFileSize(CRawFileInfo&, IStorageDevice*) override { return false; }
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    CRawFileInfo* CreateRawFileInfo() override;

    FilePDFAnalyser* GetFallback() { return m_fallback.get(); }

private:
    std::unique_ptr<FilePDFAnalyser> m_fallback;
};

class PdfAnalyzer::PdfRawFileInfo : public CRawFileInfo {
public:
    static constexpr i64 kMaximumLength = 200000000;

    explicit PdfRawFileInfo(FilePDFAnalyser* fallback) : m_fallback(fallback) { m_type = RAW_TYPE_PDF; }

    bool WhetherImplementGuess() override { return true; }
    // The device fallback takes the file over; at the end of the search (the device's end) a file cut
    // there keeps what its structure closed.
    void WillBeRemove(unsigned char* sector, long long sectorNumber) override;
    int CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) override;
    // Inside the data of a stream whose dictionary the walk has read (the JPEG of an image stream).
    bool Encloses(long long sectorNumber) const override {
        return sectorNumber > m_startSector && m_streams.Inside((sectorNumber - m_startSector) * m_sectorSize);
    }
    // Ended on its "%%EOF" with every stream closed where its length says.
    bool FoundWhole() const override { return m_endedOnMarker && m_size != 0 && m_streams.Confirmed(); }

    // An Illustrator PostScript header in the bytes types the file AI.
    void JudgeAI(const unsigned char* bytes, int length);
    // Name, tag and time from the document information.
    void PdfTagDealwith(FileProperty properties);

    bool InformationPending() const { return m_informationPending; }
    const FileProperty& Properties() const { return m_properties; }

private:
    bool m_aiCheckPending = true;
    bool m_moreBuffered = false;
    i64 m_maximumLength = kMaximumLength;
    bool m_informationPending = true;
    FileProperty m_properties;
    PdfTitleAnalyzer m_title;
    FilePDFAnalyser* m_fallback;
    ZeroRunEnd m_zeroRun;  // free space after a file cut short ends it
    PdfStreamWalk m_streams;
    i64 m_sectorSize = 512;
    bool m_endedOnMarker = false;
    // Just after the last "endobj", "endstream" or "%%EOF" read, 0 for none: where a file cut short ends.
    i64 m_lastClose = 0;
    // Just after a "%%EOF" and its line end that close a sector: the file ends there unless the next
    // sector goes on with an update; -1 for none.
    i64 m_endAtSectorEnd = -1;

    // The first sector without PDF syntax outside every stream since the last close, -1 for none; the
    // last close before it, and where the file ends at it unless a close comes first.
    i64 m_quietFrom = -1;
    i64 m_quietClose = 0;
    i64 m_quietUntil = 0;
    // A stretch without PDF syntax is read this far for a close before the file is taken as cut at
    // its start; as far as the last stream's stated length, up to kQuietStatedReach.
    static constexpr i64 kQuietReach = 1024 * 1024;
    static constexpr i64 kQuietStatedReach = 64 * 1024 * 1024;

    void NoteCloses(const StreamWindow& window);
    bool InStreamAt(i64 offset) const;
    int End(i64 size, bool onMarker);
};

// True when the bytes hold PDF syntax: a keyword of objects, streams or the cross-reference section, a
// dictionary bracket, or only text (a long array or string of a document spans sectors without keywords).
bool HoldsPdfSyntax(const unsigned char* bytes, size_t length);

}  // namespace BruteForce
