// Encapsulated PostScript: text files ("%!PS-Adobe-") end where their text runs into zeros; the binary
// data their comments announce ("%%BeginData: N ... Bytes", "%%BeginBinary: N") is read over whole,
// zero bytes and all. Binary files (C5 D0 D3 C6) carry their sections' offsets and lengths in the header.
#pragma once

#include "engine/RAWSearch/Core/RawFileInfo.h"
#include "engine/RAWSearch/Core/ZeroEndRawFileInfo.h"

namespace BruteForce {

// The record of a text EPS: sized sector by sector; the file ends at the first zero byte of its text
// in a sector that ends with zeros, never inside the binary data its comments announce; or at the end
// of a sector its "%%EOF" closes when the next sector holds no text or starts another file.
class EpsTextRawFileInfo : public CZeroEndRawFileInfo {
public:
    explicit EpsTextRawFileInfo(u64 maxSize) : CZeroEndRawFileInfo(maxSize, 1) {}
    int CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) override;

    // Reads text bytes [from, to) of a sector that begins at file offset `base`: a comment line that
    // announces binary data moves the end of the binary data to its count past the line's end.
    void ReadText(const unsigned char* sector, size_t from, size_t to, u64 base);
    // The offset just past the binary data announced so far (0 for none).
    u64 BinaryEnd() const { return m_binaryEnd; }

    static constexpr size_t kLineKept = 64;

private:
    // A whole line has been read; its end (line end included) is at file offset `next`.
    void EndLine(u64 next);

    char m_line[kLineKept] = {};
    size_t m_lineLength = 0;
    bool m_afterCr = false;     // the last byte read was a CR (an LF may follow it)
    bool m_announced = false;   // the line just ended by that CR announced binary data
    u64 m_count = 0;            // its byte count
    u64 m_binaryEnd = 0;
    bool m_endedOnEof = false;  // the last sector read closed on "%%EOF" in the text
};

class CEPSAnalyser : public IRawFileAnalyser {
public:
    CEPSAnalyser() : IRawFileAnalyser(-1) {}
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    CRawFileInfo* CreateRawFileInfo() override;

private:
    bool m_lastWasText = false;
};

}  // namespace BruteForce
