// Audio, video and media-library files whose length stands in their first header: RIFF containers
// (WAV, AVI, animated cursors, drawing formats), AIFF, Sun audio, Flash movies, Matroska and the
// media library. None of them follows sectors: the size comes from the first sector, or from the
// device when the search ends.
#pragma once

#include <optional>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/AvTypes.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"

class RawFileBuffer;


// Sizes from the device a file that begins with one chunk holding everything: a 4-byte tag, the 32-bit
// size of what follows (in the given order), then a 4-byte form type. The size is the chunk size + 8
// when the head read again still passes isHead and the chunk can hold its form type; else 0 (false).
bool SizeFromFormChunk(CRawFileInfo& info, IStorageDevice* device, ByteOrder order,
                       bool (*isHead)(const ByteReader& head));

// A file waiting to be sized from the device whose first header claims the bytes up to its end: a RIFF
// file (its chunk), a Matroska file (its Segment) or a Flash movie (its header's length). The walk of its
// parts when it is sized confirms those that the next part's header follows: a RIFF file's chunks up to
// the last one (the media data of a video, which an index chunk follows), a Matroska file whole when its
// elements end where its Segment does, a Flash movie whole when its End tag closes it.
class ClaimingRawFileInfo : public CRawFileInfo {
public:
    explicit ClaimingRawFileInfo(u64 claimed) : m_claimed(claimed) {}
    u64 ClaimedBytes() const override { return m_claimed; }
    void ConfirmedExtents(std::vector<Extent>& out) const override {
        if (m_confirmed != 0) out.push_back({0, m_confirmed});
    }
    // Bytes from the start that the chunk walk confirmed, 0 for none.
    void SetConfirmed(u64 bytes) { m_confirmed = bytes; }

private:
    u64 m_claimed;
    u64 m_confirmed = 0;
};

// RIFF: typed from its form type and first chunk, sized from the device (chunk size + 8 bytes).
class FileRIFFAnalyser : public IRawFileAnalyser {
public:
    // The chunk walk gives up after this many chunks.
    static constexpr u32 kMaxChunks = 4096;

    FileRIFFAnalyser();
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    bool GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) override;
    CRawFileInfo* CreateRawFileInfo() override { return new ClaimingRawFileInfo(m_claimed); }
    // Lists are walked inside to this depth.
    static constexpr u32 kMaxDepth = 3;

    // Walks the chunks after the form type of a RIFF file of `size` bytes: the offset of the last
    // chunk's data when every chunk header stands where the one before it ends and the last chunk ends
    // the file; 0 otherwise.
    static u64 ConfirmedByChunks(RawFileBuffer& file, u64 size);

    // Where a walk of the chunks in [at, end) stopped: `reached` is end when every chunk (and those of
    // the lists in it, but a video's media data) stands where the one before it ends and the last ends
    // there, else the start of the first chunk that does not parse; lastData: the offset of the last
    // whole chunk's data; exhausted when the walk read its budget of chunks before it ended.
    struct ChunkWalk {
        u64 reached;
        u64 lastData;
        bool exhausted;
    };
    static ChunkWalk WalkChunks(RawFileBuffer& file, u64 at, u64 end, u32 depth, u32& budget);

    // The type of a RIFF file from its first 512 bytes (RIFF itself when no form matches).
    static RAW_FILE_TYPE FormType(const unsigned char* head);
    static bool IsWaveFile(const unsigned char* head);
    static bool IsAviFile(const unsigned char* head);
    static bool IsAniFile(const unsigned char* head);
    static bool IsCmxFile(const unsigned char* head);
    static bool IsClkFile(const unsigned char* head);
    static bool IsCslFile(const unsigned char* head);
    static bool IsCdrFile(const unsigned char* head);
    // Compares 4 bytes of data with a 4-character signature, ASCII letters folded to lower case on
    // both sides; a zero byte in the data ends the comparison as a mismatch unless the signature ends too.
    static bool CompareSignString(const unsigned char* data, const char* sign);

private:
    // Sizes an uncompressed movie whose first tag's header does not parse: by its header's length when
    // tags after it parse and lead to the End tag that length puts last.
    static bool DamagedFirstTag(RawFileBuffer& file, const unsigned char* head, u64 first, u64 length,
                                CRawFileInfo& info);

    u64 m_claimed = 0;  // what the last header accepted claims
};

// AIFF and AIFF-C: "FORM" with "AIF" at 8, sized from the device.
class CFileAIFAnalyzer : public IRawFileAnalyser {
public:
    CFileAIFAnalyzer();
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    bool GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) override;
};

// Sun audio: header size + data size.
class FileAUAnalyser : public IRawFileAnalyser {
public:
    FileAUAnalyser();
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
};

// Flash movies, plain ("FWS") or compressed ("CWS"): accepted when the movie header (frame rectangle,
// rate and count) and the tags in the first sector parse, sized from the device by a walk of every tag
// to the End tag. The header's length claims the bytes until then; a movie whose End tag closes it
// where its length says is found whole, and what starts inside it (the photos of its DefineBits tags)
// is a part of it. A movie cut short ends after its last whole tag; one whose walk confirms no tag is
// not listed.
class FileSWFAnalyser : public IRawFileAnalyser {
public:
    // The walk gives up after this many tags (a movie of two-byte frames would need 2^31 of them).
    static constexpr u64 kMaxTags = u64{1} << 26;

    FileSWFAnalyser();
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    bool GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) override;
    CRawFileInfo* CreateRawFileInfo() override { return new ClaimingRawFileInfo(m_claimed); }

    // Follows the tags of a movie's uncompressed bytes, handed over in order (each byte at most
    // once; bytes the walk does not need may be left out).
    class TagWalk {
    public:
        // first: offset of the first tag (after the movie header); length: the header's length.
        TagWalk(u64 first, u64 length) : m_next(first), m_confirmed(first), m_length(length) {}
        // Takes [offset, offset + n); false once the walk has ended or broken.
        bool Feed(const unsigned char* data, size_t n, u64 offset);
        // The offset the walk needs next.
        u64 Next() const { return m_next + m_have; }
        bool Walking() const { return m_state == State::Walking; }
        bool Ended() const { return m_state == State::Ended; }
        // Offset after the last tag whose header parsed (after the End tag once ended).
        u64 Confirmed() const { return m_confirmed; }
        u64 Tags() const { return m_tags; }

    private:
        enum class State { Walking, Ended, Broken };
        u64 m_next;
        u64 m_confirmed;
        u64 m_length;
        u64 m_tags = 0;
        unsigned char m_head[6] = {};
        size_t m_have = 0;
        State m_state = State::Walking;
    };

    // The offset of the first tag when the uncompressed movie header at `movie` (from the file's first
    // byte: signature, version, length, frame rectangle, rate, count) is sound; 0 otherwise.
    static u64 FirstTag(const ByteReader& movie);

private:
    // Sizes an uncompressed movie whose first tag's header does not parse: by its header's length when
    // tags after it parse and lead to the End tag that length puts last.
    static bool DamagedFirstTag(RawFileBuffer& file, const unsigned char* head, u64 first, u64 length,
                                CRawFileInfo& info);

    u64 m_claimed = 0;  // what the last header accepted claims
};

// Matroska: the Segment's position and size, read again from the device, where the walk of the
// Segment's top-level elements (its clusters among them) confirms the file when they end where the
// Segment ends.
class FileMKVAnalyser : public IRawFileAnalyser {
public:
    // The walk gives up after this many elements.
    static constexpr u32 kMaxElements = 1u << 20;

    FileMKVAnalyser();
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    bool GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) override;
    CRawFileInfo* CreateRawFileInfo() override { return new ClaimingRawFileInfo(m_claimed); }

    struct Segment {
        u64 dataStart;  // the first byte of the Segment's first element
        u64 end;        // the file's end: the Segment's end
    };
    // The Segment that the file's first 512 bytes place: an EBML header, then a Segment of known size
    // whose header lies in them.
    static std::optional<Segment> FindSegment(const ByteReader& head);
    // True when the Segment's top-level elements, walked from its data start, end exactly at its end.
    static bool SegmentWalks(RawFileBuffer& file, const Segment& segment);

    struct Vint {
        u64 value = 0;
        u32 length = 0;  // bytes the number takes
        bool unknown = false;  // every value bit set: "size unknown"
    };
    // The EBML variable-length number at offset: the count of leading zero bits of its first byte
    // (at most 7) gives the bytes that follow, big-endian. Absent past the data or for a first byte of 0.
    static std::optional<Vint> ReadVint(const ByteReader& data, size_t offset);

private:
    // Sizes an uncompressed movie whose first tag's header does not parse: by its header's length when
    // tags after it parse and lead to the End tag that length puts last.
    static bool DamagedFirstTag(RawFileBuffer& file, const unsigned char* head, u64 first, u64 length,
                                CRawFileInfo& info);

    u64 m_claimed = 0;  // what the last header accepted claims
};

// The media library ("hdfm"): its size at 8.
class FileITLAnalyser : public IRawFileAnalyser {
public:
    FileITLAnalyser();
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
};
