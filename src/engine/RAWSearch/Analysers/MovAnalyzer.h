// QuickTime and ISO base media files (MOV, MP4, M4A, M4V, 3GP, TREC): the start analysers decide the
// type from the "ftyp" box, and one record walks the top-level boxes as their sectors pass.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"

class StreamWindow;

namespace BruteForce {

class MovAnalyzer : public IRawFileAnalyser {
public:
    MovAnalyzer();
    bool GetRawFileSize(CRawFileInfo&, IStorageDevice*) override { return false; }
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    CRawFileInfo* CreateRawFileInfo() override;
    // The list lookup needs the three high bytes of the size zero and "ftyp" after them.
    int GetRequiredBits(RequiredBits* tests) const override;

    // The type that the major brand of the "ftyp" box at box (at least 512 bytes) gives, 0 when the
    // brand is not in the table.
    static RAW_FILE_TYPE getTypeByMajorBrand(const unsigned char* box);

protected:
    MovAnalyzer(RAW_FILE_TYPE type, IRawFileAnalyser* deviceAnalyser);

    RAW_FILE_TYPE m_type;
    IRawFileAnalyser* m_deviceAnalyser;  // measures abandoned records from the device; not owned
};

class C3GPAnalyser : public MovAnalyzer {
public:
    C3GPAnalyser();
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    CRawFileInfo* CreateRawFileInfo() override;
};

// The record of a box file: walks the top-level boxes while their sectors pass; its size is the
// offset reached when a box of another type (or a second "ftyp") ends the walk.
class MovRawFileInfo : public CRawFileInfo {
public:
    static constexpr u32 kMinBoxes = 2;

    MovRawFileInfo(RAW_FILE_TYPE type, IRawFileAnalyser* deviceAnalyser);
    bool WhetherImplementGuess() override { return true; }
    int CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) override;
    // Finishes the walk where it stands; the device analyser (if any) measures a file left without size.
    void WillBeRemove(unsigned char* sector, long long sectorNumber) override;
    // Inside a box whose header the walk has read (the media data of a motion-JPEG movie holds frames
    // that begin like photos).
    bool Encloses(long long sectorNumber) const override;
    // The walk ended after a "moov" box, on a box that is not the media data: every box's length was
    // confirmed by the header after it. Or, the index first ("moov" before "mdat"), the walk ended on
    // the media data and the index's sample tables confirm it (MediaDataConfirmed).
    bool FoundWhole() const override {
        return m_ended && m_size != 0 && m_moovCount >= 1 && (!m_lastIsData || MediaDataConfirmed());
    }
    // The media data the walk ended on, after the index, is what the index's sample tables describe: the
    // samples lie in it and the last one ends where it ends, and every sample of a track whose first
    // sample is a JPEG frame began with one as its sectors passed (a movie cut inside its media data
    // has other bytes there).
    bool MediaDataConfirmed() const { return m_dataConfirmed; }

    // One sample of the index: its file offset and its track (the tracks counted in the index's order).
    struct Sample {
        u64 offset;
        u32 track;
    };
    // Reads the sample tables of a "moov" box (the whole box): where every sample begins, sorted by
    // offset, and the span [begin, end) the samples cover. False when the tables cannot be read
    // (missing, inconsistent or larger than the limits).
    static bool ReadSampleTables(const ByteReader& moov, std::vector<Sample>& samples, u64& begin, u64& end);
    static constexpr u64 kMaxIndex = 16u << 20;      // a larger "moov" is not read
    static constexpr size_t kMaxSamples = 1u << 20;   // nor are the tables of more samples

    i64 WalkedLength() const { return m_walked; }
    u32 BoxCount() const { return m_boxCount; }
    u32 MoovCount() const { return m_moovCount; }

private:
    void endSearch(const StreamWindow* w);
    // Once the whole "moov" box is held, reads its sample tables; then checks the samples whose first
    // bytes the window holds.
    void FollowIndex(const StreamWindow& w);
    // Make, model and date from an Exif block in the first 1024 bytes of the "moov" box at offset.
    void ReadCameraTags(const StreamWindow& w, i64 offset);
    // A make written as text ("iPhone ", "iPad ") near an "trex" box at the current sector.
    void FindMakeText(const StreamWindow* w);
    void SetMake(const std::string& make);

    IRawFileAnalyser* m_deviceAnalyser;
    i64 m_walked = 0;
    u32 m_moovCount = 0;
    bool m_iso = false;
    u32 m_boxCount = 0;
    bool m_ended = false;
    bool m_lastIsData = false;  // the last box walked is "mdat" (its length confirmed by nothing after it)
    i64 m_lastBoxAt = 0;        // offset of the last box walked, and the length of its header
    i64 m_lastHeader = 0;
    // The first "moov" box and what its sample tables say; cleared once the walk has ended.
    enum class Index { None, Waiting, Read, Refused };
    Index m_index = Index::None;
    i64 m_moovAt = 0;
    i64 m_moovSize = 0;
    std::vector<Sample> m_samples;
    u64 m_samplesBegin = 0;
    u64 m_samplesEnd = 0;
    size_t m_samplesChecked = 0;
    std::vector<u8> m_trackIsJpeg;  // per track: 0 not yet seen, 1 JPEG frames, 2 other data
    bool m_dataConfirmed = false;
    std::string m_cameraMake;
    std::string m_tagName;
    i64 m_sectorSize = 512;
    const unsigned char* m_lastSector = nullptr;  // the sector WillBeRemove was given, for the text search
};

}  // namespace BruteForce

// TREC when "free" follows the "ftyp" box at offset 28, MP4 otherwise.
RAW_FILE_TYPE Mp4OrTrec(const unsigned char* box);
