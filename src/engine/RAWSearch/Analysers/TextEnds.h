// Where a text file's own structure ends it: the brace that closes an RTF document's outermost group,
// or the closing tag of an XML file's root element, then the line end its writer put after it (LF or
// CR LF; a lone CR only before zeros or the end of the data). The walks read the file's bytes in order,
// one piece (a sector) at a time, with a flat cost per byte, and stop at a bound; a file whose
// structure never closes within it is left to the caller's other rule.
#pragma once

#include <cstddef>

#include "engine/Common/Types.h"

// The common part: the offset read so far, and the line end looked for after the close.
class TextEndWalk {
public:
    enum class State : u8 {
        Walking,         // the structure is still open
        LineEnd,         // closed; the line end after it may still come
        CarriageReturn,  // closed and a CR read (not yet counted); an LF or zeros may still come
        Ended,           // End() is the file's size
        GivenUp,         // the structure did not close within the bound, or the pieces came out of order
    };

    virtual ~TextEndWalk() = default;
    TextEndWalk(const TextEndWalk&) = default;
    TextEndWalk& operator=(const TextEndWalk&) = default;

    // Reads the next piece of the file (the first begins at the file's first byte).
    virtual void Feed(const unsigned char* bytes, size_t n) = 0;
    // Reads the piece that begins at offset `at` of the file; a piece out of order ends the walk (a
    // close already read keeps its end).
    void FeedAt(u64 at, const unsigned char* bytes, size_t n);
    // The same for a sector of the file: after a close that ended the previous sector, the line end at
    // this one's start is the file's only when zeros (or the end of the data) follow it.
    void FeedSectorAt(u64 at, const unsigned char* bytes, size_t n);

    State GetState() const { return m_state; }
    bool Ended() const { return m_state == State::Ended; }
    bool Open() const { return m_state == State::Walking; }
    // Closed at the end of the last piece: the line end after it may lie in the next.
    bool AwaitsLineEnd() const { return m_state == State::LineEnd || m_state == State::CarriageReturn; }
    u64 End() const { return m_end; }
    // Bytes read so far: where the next piece must begin.
    u64 Offset() const { return m_offset; }
    // No more bytes come (the device or the search ended): a close whose line end was awaited ends there.
    void Finish();
    void GiveUp() { m_state = State::GivenUp; }

protected:
    explicit TextEndWalk(u64 bound) : m_bound(bound) {}
    // The close's last byte lies at offset `last`: from here on the line end is looked for.
    void Closed(u64 last);
    // Reads the bytes after the close; returns how many it used.
    size_t ReadLineEnd(const unsigned char* bytes, size_t n);
    // The bytes of a piece of n that lie within the bound.
    size_t Room(size_t n) const;
    // Advances the offset by a piece's length; a walk that reached the bound gives up.
    void Advance(size_t n);

    State m_state = State::Walking;
    u64 m_bound;
    u64 m_offset = 0;
    u64 m_end = 0;
};

// An RTF document: "{" and "}" open and close groups; "\{", "\}" and "\\" are text, and the N bytes of a
// "\binN" run are data. The document ends after the brace that brings the depth back to 0, unless
// another group (not another document's "{\rtf") follows at once.
class RtfGroupWalk : public TextEndWalk {
public:
    explicit RtfGroupWalk(u64 bound) : TextEndWalk(bound) {}
    void Feed(const unsigned char* bytes, size_t n) override;

private:
    enum class Token : u8 { Text, Backslash, Word, BinCount, BinData };
    // offset: the first byte's offset in the file.
    size_t Walk(const unsigned char* bytes, size_t n, u64 offset);
    // Ends a "\bin" count at a byte that is not a digit: returns whether that byte was used (the blank
    // that delimits the count).
    bool EndBinCount(unsigned char c);

    Token m_token = Token::Text;
    i64 m_depth = 0;
    u32 m_wordLength = 0;
    char m_word[4] = {};  // the control word's first letters
    u64 m_count = 0;      // of a "\bin" run: its digits, then the data bytes left
};

// An XML file with a known root element: its start tags ("<name" and a blank or ">") and end tags
// ("</name>", in any case) are counted, and the file ends after the end tag that closes the first.
// A start tag closed by "/>" counts as open, so a file whose root nests such tags is given up to the
// caller's rule at its bound rather than ended early.
class XmlRootWalk : public TextEndWalk {
public:
    // name: the root element's name (at most kMaxName bytes), kept by pointer.
    XmlRootWalk(const char* name, u64 bound);
    void Feed(const unsigned char* bytes, size_t n) override;

    static constexpr size_t kMaxName = 16;

private:
    // +1 for a start tag, -1 for an end tag, 0 for neither or not yet whole; length: the tag's bytes.
    int TagAt(const unsigned char* p, size_t available, size_t& length) const;
    // Counts a tag; true when it closed the root.
    bool Count(int tag);
    // The tags that began in earlier pieces and end in this one; returns where walking this piece resumes.
    size_t TagsAcross(const unsigned char* bytes, size_t n);
    size_t Walk(const unsigned char* bytes, size_t n, size_t from);
    void KeepTail(const unsigned char* bytes, size_t n);

    const char* m_name;
    size_t m_nameLength;
    i64 m_depth = 0;
    unsigned char m_tail[kMaxName + 3] = {};  // the last bytes of earlier pieces, a tag's length less one
    size_t m_tailLength = 0;
};

// The root element's name of an XML type of the SVG family; nullptr for none.
const char* XmlRootName(u32 type);
