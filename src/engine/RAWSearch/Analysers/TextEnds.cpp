#include "engine/RAWSearch/Analysers/TextEnds.h"

#include <algorithm>
#include <cstring>

#include "engine/RAWSearch/Analysers/DrawingTypes.h"
#include "engine/RAWSearch/Analysers/TextAnalysers.h"

void TextEndWalk::Finish() {
    // A CR that the end of the data follows is the file's own.
    if (m_state == State::CarriageReturn) ++m_end;
    if (AwaitsLineEnd()) m_state = State::Ended;
}

void TextEndWalk::FeedAt(u64 at, const unsigned char* bytes, size_t n) {
    if (at == m_offset) {
        Feed(bytes, n);
        return;
    }
    Finish();
    if (!Ended()) GiveUp();
}

void TextEndWalk::Closed(u64 last) {
    m_end = last + 1;
    m_state = State::LineEnd;
}

size_t TextEndWalk::ReadLineEnd(const unsigned char* bytes, size_t n) {
    size_t used = 0;
    while (used < n && AwaitsLineEnd()) {
        const unsigned char c = bytes[used];
        if (m_state == State::CarriageReturn) {
            // CR LF; a CR before zeros (the padding after the file) is a line end of its own; a CR before
            // other bytes is taken to be theirs, as writers end their files in LF or CR LF.
            if (c == '\n') {
                m_end += 2;
                ++used;
            } else if (c == 0) {
                ++m_end;
            }
            m_state = State::Ended;
            break;
        }
        if (c == '\n') {
            ++m_end;
            ++used;
            m_state = State::Ended;
        } else if (c == '\r') {
            ++used;
            m_state = State::CarriageReturn;
        } else {
            m_state = State::Ended;
        }
    }
    return used;
}

size_t TextEndWalk::Room(size_t n) const {
    return m_offset >= m_bound ? 0 : static_cast<size_t>(std::min<u64>(n, m_bound - m_offset));
}

void TextEndWalk::Advance(size_t n) {
    m_offset += n;
    if (m_state == State::Walking && m_offset >= m_bound) m_state = State::GivenUp;
}

// RTF ----------------------------------------------------------------------------------------------

namespace {

// "{\rtf" right after a close is the next document (found at its own sector), not a group of this one.
bool StartsDocument(const unsigned char* bytes, size_t n) {
    return n >= 5 && memcmp(bytes, "{\\rtf", 5) == 0;
}

}  // namespace

void RtfGroupWalk::Feed(const unsigned char* bytes, size_t n) {
    if (bytes == nullptr) return;
    const size_t room = Room(n);
    size_t at = 0;
    while (at < n) {
        if (m_state == State::Walking) {
            if (at >= room) break;
            at += Walk(bytes + at, room - at, m_offset + at);
        } else if (m_state == State::LineEnd && bytes[at] == '{' && !StartsDocument(bytes + at, n - at)) {
            // Another group right after the close: the document goes on.
            m_state = State::Walking;
        } else if (AwaitsLineEnd()) {
            at += ReadLineEnd(bytes + at, n - at);
        } else {
            break;
        }
    }
    Advance(n);
}

size_t RtfGroupWalk::Walk(const unsigned char* bytes, size_t n, u64 offset) {
    size_t i = 0;
    while (i < n) {
        const unsigned char c = bytes[i];
        switch (m_token) {
            case Token::BinData: {
                const u64 skip = std::min<u64>(m_count, n - i);
                m_count -= skip;
                i += static_cast<size_t>(skip);
                if (m_count == 0) m_token = Token::Text;
                continue;
            }
            case Token::Backslash:
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                    m_token = Token::Word;
                    m_word[0] = static_cast<char>(c);
                    m_wordLength = 1;
                } else {
                    m_token = Token::Text;  // an escaped symbol: "\{", "\}", "\\" and the like are text
                }
                ++i;
                continue;
            case Token::Word:
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                    if (m_wordLength < sizeof(m_word)) m_word[m_wordLength] = static_cast<char>(c);
                    ++m_wordLength;
                    ++i;
                    continue;
                }
                if (m_wordLength == 3 && memcmp(m_word, "bin", 3) == 0 && c >= '0' && c <= '9') {
                    m_token = Token::BinCount;
                    m_count = 0;
                    continue;
                }
                m_token = Token::Text;  // the delimiter is read as text: a blank, a digit or a brace
                continue;
            case Token::BinCount:
                if (c >= '0' && c <= '9') {
                    m_count = m_count * 10 + (c - '0');
                    // A count past the bound names no run this file can hold: the word is read as text.
                    if (m_count > m_bound) m_token = Token::Text;
                    ++i;
                    continue;
                }
                if (EndBinCount(c)) ++i;
                continue;
            case Token::Text:
                break;
        }
        ++i;
        if (c == '\\') {
            m_token = Token::Backslash;
        } else if (c == '{') {
            ++m_depth;
        } else if (c == '}' && --m_depth <= 0) {
            m_depth = 0;
            Closed(offset + i - 1);
            return i;
        }
    }
    return i;
}

bool RtfGroupWalk::EndBinCount(unsigned char c) {
    m_token = m_count == 0 ? Token::Text : Token::BinData;
    return c == ' ';
}

// XML ----------------------------------------------------------------------------------------------

namespace {

bool IsTagBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>';
}

}  // namespace

XmlRootWalk::XmlRootWalk(const char* name, u64 bound)
    : TextEndWalk(bound), m_name(name), m_nameLength(name == nullptr ? 0 : strnlen(name, kMaxName + 1)) {
    if (m_nameLength == 0 || m_nameLength > kMaxName) GiveUp();
}

int XmlRootWalk::TagAt(const unsigned char* p, size_t available, size_t& length) const {
    if (available < 2 || p[0] != '<') return 0;
    if (p[1] == '/') {
        length = m_nameLength + 3;
        if (available < length || !EqualsNoCase(p + 2, m_name, m_nameLength) || p[length - 1] != '>') return 0;
        return -1;
    }
    length = m_nameLength + 2;
    if (available < length || !EqualsNoCase(p + 1, m_name, m_nameLength) || !IsTagBlank(p[length - 1])) return 0;
    return 1;
}

bool XmlRootWalk::Count(int tag) {
    if (tag > 0) {
        ++m_depth;
        return false;
    }
    if (tag < 0 && m_depth > 0) return --m_depth == 0;
    return false;
}

size_t XmlRootWalk::TagsAcross(const unsigned char* bytes, size_t n) {
    unsigned char joined[2 * (kMaxName + 3)];
    const size_t head = std::min(n, sizeof(joined) - m_tailLength);
    memcpy(joined, m_tail, m_tailLength);
    memcpy(joined + m_tailLength, bytes, head);
    const size_t total = m_tailLength + head;
    for (size_t i = 0; i < m_tailLength; ++i) {
        size_t length = 0;
        const int tag = TagAt(joined + i, total - i, length);
        // Only a tag that ends in this piece: one wholly in earlier pieces was counted there.
        if (tag == 0 || i + length <= m_tailLength) continue;
        if (!Count(tag)) continue;
        const size_t used = i + length - m_tailLength;
        Closed(m_offset + used - 1);
        return used;
    }
    return 0;
}

size_t XmlRootWalk::Walk(const unsigned char* bytes, size_t n, size_t from) {
    size_t i = from;
    while (i < n) {
        const void* next = memchr(bytes + i, '<', n - i);
        if (next == nullptr) return n;
        i = static_cast<size_t>(static_cast<const unsigned char*>(next) - bytes);
        size_t length = 0;
        const int tag = TagAt(bytes + i, n - i, length);
        if (tag != 0 && Count(tag)) {
            Closed(m_offset + i + length - 1);
            return i + length;
        }
        ++i;
    }
    return n;
}

void XmlRootWalk::KeepTail(const unsigned char* bytes, size_t n) {
    // The bytes a tag begun here may still need: a whole tag less one.
    const size_t keep = m_nameLength + 2;
    if (n >= keep) {
        memcpy(m_tail, bytes + n - keep, keep);
        m_tailLength = keep;
        return;
    }
    const size_t old = std::min(m_tailLength, keep - n);
    memmove(m_tail, m_tail + m_tailLength - old, old);
    memcpy(m_tail + old, bytes, n);
    m_tailLength = old + n;
}

void TextEndWalk::FeedSectorAt(u64 at, const unsigned char* bytes, size_t n) {
    if (at != m_offset || !AwaitsLineEnd()) {
        FeedAt(at, bytes, n);
        return;
    }
    // Closed at the end of the last sector. A file's last sector is padded with zeros after it: a line
    // end in this one is the file's only when zeros (or the end of the data) follow it; other bytes here
    // are another file's. A CR read at the end of the last sector is the file's own.
    if (m_state == State::CarriageReturn) ++m_end;
    const auto endsAt = [&](size_t length) { return n == length || (n > length && bytes[length] == 0); };
    if (m_state == State::CarriageReturn) {
        if (n >= 1 && bytes[0] == '\n' && endsAt(1)) ++m_end;
    } else if (n >= 1 && bytes[0] == '\n' && endsAt(1)) {
        ++m_end;
    } else if (n >= 2 && bytes[0] == '\r' && bytes[1] == '\n' && endsAt(2)) {
        m_end += 2;
    } else if (n >= 1 && bytes[0] == '\r' && endsAt(1)) {
        ++m_end;
    }
    m_state = State::Ended;
    Advance(n);
}

void XmlRootWalk::Feed(const unsigned char* bytes, size_t n) {
    if (bytes == nullptr) return;
    size_t at = 0;
    if (m_state == State::Walking) {
        const size_t room = Room(n);
        at = TagsAcross(bytes, room);
        if (m_state == State::Walking) at = Walk(bytes, room, 0);
        KeepTail(bytes, room);
    }
    if (AwaitsLineEnd()) ReadLineEnd(bytes + at, n - at);
    Advance(n);
}

const char* XmlRootName(u32 type) {
    switch (type) {
        case RAW_TYPE_SVG:
            return "svg";
        case RAW_TYPE_GPX:
            return "gpx";
        case RAW_TYPE_PLIST:
            return "plist";
        case RAW_TYPE_CSL:
            return "style";
        case RAW_TYPE_ENEX:
            return "en-export";
        default:
            return nullptr;
    }
}
