// SVG drawings and the XML files recognised with them: GPX tracks, XML property lists, citation styles
// (CSL) and note exports (ENEX), each by its XML. A text file ends
// after the end tag of its root element and the line end after it; one whose root does not close ends,
// as a GPX or property list, at the data of its first zero-padded sector, or, as the other text types,
// at the data of the first zero-padded sector holding a closing "</". A record given up is measured
// from the device by FileSVGAnalyser.
#pragma once

#include "engine/RAWSearch/Analysers/TextEnds.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"

class StreamWindow;

class FileSVGAnalyser : public IRawFileAnalyser {
public:
    FileSVGAnalyser();
    // Reads up to 2048 bytes from the sector pointer (the search's buffer holds them).
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    // Walks the device's sectors from the record's start to its root element's end tag, or else to the
    // first that ends in two zero bytes; the sector size is the given device's, whatever device an
    // earlier call had.
    bool GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) override;
};

namespace Brance {

class SVGAnalyser : public IRawFileAnalyser {
public:
    SVGAnalyser();
    bool GetRawFileSize(CRawFileInfo&, IStorageDevice*) override { return false; }
    // Reads up to 512 bytes from the sector pointer.
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    CRawFileInfo* CreateRawFileInfo() override;
    FileSVGAnalyser* GetFallback() { return &m_fallback; }

private:
    FileSVGAnalyser m_fallback;
};

class SVGRawFileInfo : public CRawFileInfo {
public:
    explicit SVGRawFileInfo(FileSVGAnalyser* fallback);
    bool WhetherImplementGuess() override { return true; }
    void WillBeRemove(unsigned char*, long long) override { m_analyser = m_fallback; }
    int CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) override;

private:
    int ListSize(const unsigned char* sector, int n, i64 covered, const SearchContext& ctx);
    int TextSize(const unsigned char* sector, int n, long long sectorNumber, const StreamWindow& window);
    // RAW_SIZE_FINISHED at the root's end, RAW_SIZE_CONTINUE while its line end may follow, 0 for the
    // other rules.
    int RootEnd(const unsigned char* sector, int n, long long sectorNumber, const StreamWindow& window);

    FileSVGAnalyser* m_fallback;
    XmlRootWalk m_walk{nullptr, 0};
    bool m_firstCall = true;
};

}  // namespace Brance
