// Follows the streams of a PDF while the search reads it in order: where each stream's data begins
// (the keyword "stream" and its line end), where the /Length of its dictionary says the data ends, and
// that "endstream" stands there. A length given by reference ("/Length 6 0 R") is checked against that
// integer object once the walk has read both. A file found to start inside a stream's data is a part of
// the document (the JPEG of a DCTDecode image begins its stream's data); the walk vouches for the
// document only when every stream closed where its length says.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "engine/Common/Types.h"

class StreamWindow;

class PdfStreamWalk {
public:
    // Integer objects and streams whose length is a reference are remembered up to these counts; a
    // document with more is not vouched for.
    static constexpr size_t kMaxIntegerObjects = 4096;
    static constexpr size_t kMaxReferencedLengths = 4096;
    // Streams closed ahead of the sector being read (their data is in hand), remembered up to this count.
    static constexpr size_t kMaxAhead = 64;

    // Takes the current sector of the file (sectors come in order, each once).
    void Read(const StreamWindow& w);
    // True when the file offset lies inside the data of the stream being read, or of one closed ahead
    // of the sector last read.
    bool Inside(i64 offset) const;
    // Every stream read closed where its length says, none is open, and each length given by
    // reference matched its object.
    bool Confirmed() const;
    bool Broken() const { return m_broken; }
    // Broken because a stream's data did not end where its length says (the file cut, or overwritten
    // there), not because a length could not be read.
    bool CutShort() const { return m_cutShort; }
    // Where the length of the last stream opened with a direct length says its data ends (also when it
    // did not close there); 0 for none.
    i64 StatedEnd() const { return m_statedEnd; }

private:
    enum class State { Between, DirectLength, ReferencedLength };
    struct ReferencedLength {
        u32 object;
        i64 measured;  // bytes from the data's start to "endstream"
        i64 lineEnd;   // line-end bytes just before "endstream" (the length may leave them out)
    };

    // Looks for objects and the next stream from m_pos up to the sector's end; false to wait for more.
    void ScanBetween(const StreamWindow& w);
    // The stream keyword at `keyword`: opens its data, or leaves m_pos on it to wait for more bytes.
    // False when it is no stream keyword.
    bool OpenStream(const StreamWindow& w, i64 keyword);
    void CloseDirect(const StreamWindow& w);
    void FindEndOfReferenced(const StreamWindow& w);
    // "N G obj" at `keyword` (the "obj"): notes where the object's dictionary may begin, and an object
    // that is a lone integer.
    void NoteObject(const StreamWindow& w, i64 keyword);
    void Break() { m_broken = true; }

    State m_state = State::Between;
    i64 m_pos = 0;        // file offset from which keywords are looked for
    i64 m_objectAt = 0;   // just after the last "obj" keyword: a stream's dictionary lies after it
    i64 m_dataStart = 0;  // the open stream's first data byte
    i64 m_dataEnd = 0;    // where its direct length ends it
    i64 m_statedEnd = 0;  // m_dataEnd of the last stream opened with a direct length
    u32 m_lengthObject = 0;
    bool m_broken = false;
    bool m_cutShort = false;
    // Data [begin, end) of streams closed past the start of the sector last read.
    std::vector<std::pair<i64, i64>> m_ahead;
    std::vector<ReferencedLength> m_referenced;
    std::map<u32, i64> m_integers;  // object number -> the integer it holds
};
