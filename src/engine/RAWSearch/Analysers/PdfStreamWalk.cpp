#include "engine/RAWSearch/Analysers/PdfStreamWalk.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/RAWSearch/Core/StreamWindow.h"

namespace {

constexpr std::string_view kStreamWord = "stream";
constexpr std::string_view kEndStreamWord = "endstream";
constexpr std::string_view kObjWord = "obj";
constexpr std::string_view kLengthKey = "/Length";
// Bytes past the sector's end a keyword and what follows it may need.
constexpr i64 kKeywordSlack = 32;
// A stream's dictionary is looked for this far before its keyword.
constexpr i64 kDictionaryReach = 4096;
constexpr int kMaxDigits = 18;

bool PdfWhite(u8 c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }
bool PdfDigit(u8 c) { return c >= '0' && c <= '9'; }
bool PdfLineEnd(u8 c) { return c == '\r' || c == '\n'; }

// The byte at a file offset, absent when the window does not hold it.
std::optional<u8> ByteAt(const StreamWindow& w, i64 offset) {
    const auto b = w.Bytes(offset, 1);
    if (!b) return std::nullopt;
    return b->U8(0);
}

bool WordAt(const StreamWindow& w, i64 offset, std::string_view word) {
    const auto b = w.Bytes(offset, word.size());
    return b && b->Equals(0, word.data(), word.size());
}

// The first `word` starting in [from, before) that the window holds whole; -1 for none.
i64 FindWord(const StreamWindow& w, i64 from, i64 before, std::string_view word) {
    from = std::max(from, w.Begin());
    const i64 to = std::min(w.End(), before + static_cast<i64>(word.size()) - 1);
    if (to - from < static_cast<i64>(word.size())) return -1;
    const auto bytes = w.Bytes(from, static_cast<u64>(to - from));
    if (!bytes) return -1;
    const void* hit = memmem(bytes->data(), bytes->size(), word.data(), word.size());
    if (hit == nullptr) return -1;
    return from + (static_cast<const unsigned char*>(hit) - bytes->data());
}

// A run of digits from offset: its value and the offset after it; absent when none or too long.
std::optional<std::pair<i64, i64>> NumberAt(const StreamWindow& w, i64 offset) {
    i64 value = 0;
    int digits = 0;
    for (std::optional<u8> c; (c = ByteAt(w, offset)) && PdfDigit(*c); ++offset) {
        if (++digits > kMaxDigits) return std::nullopt;
        value = value * 10 + (*c - '0');
    }
    if (digits == 0) return std::nullopt;
    return std::make_pair(value, offset);
}

i64 SkipWhite(const StreamWindow& w, i64 offset) {
    for (std::optional<u8> c; (c = ByteAt(w, offset)) && PdfWhite(*c);) ++offset;
    return offset;
}

}  // namespace

void PdfStreamWalk::Read(const StreamWindow& w) {
    if (!m_ahead.empty()) {
        std::erase_if(m_ahead, [&](const auto& data) { return data.second <= w.SectorEnd(); });
    }
    // Each step either moves on or waits for the next sector; a guard keeps a hostile sector bounded.
    for (int steps = 0; steps < 4096 && !m_broken; ++steps) {
        const i64 before = m_pos;
        const State state = m_state;
        switch (m_state) {
            case State::Between: ScanBetween(w); break;
            case State::DirectLength: CloseDirect(w); break;
            case State::ReferencedLength: FindEndOfReferenced(w); break;
        }
        if (m_pos == before && m_state == state) return;
        if (m_pos >= w.SectorEnd() && m_state == State::Between) return;
    }
}

bool PdfStreamWalk::Inside(i64 offset) const {
    if (m_broken) return false;
    for (const auto& [begin, end] : m_ahead) {
        if (offset >= begin && offset < end) return true;
    }
    if (m_state == State::Between || offset < m_dataStart) return false;
    return m_state == State::ReferencedLength || offset < m_dataEnd;
}

bool PdfStreamWalk::Confirmed() const {
    if (m_broken || m_state != State::Between) return false;
    for (const ReferencedLength& r : m_referenced) {
        const auto it = m_integers.find(r.object);
        if (it == m_integers.end() || it->second > r.measured || it->second < r.measured - r.lineEnd) return false;
    }
    return true;
}

void PdfStreamWalk::ScanBetween(const StreamWindow& w) {
    const i64 end = w.SectorEnd();
    if (m_pos >= end) return;  // a stream closed ahead: nothing of this sector is left to look at
    if (m_pos < w.Begin()) m_pos = w.Begin();  // never happens in order; a gap is not searched
    const i64 stream = FindWord(w, m_pos, end, kStreamWord);
    // Objects before the stream keyword (or to the sector's end).
    const i64 objectsBefore = stream >= 0 ? stream : end;
    for (i64 at = m_pos; (at = FindWord(w, at, objectsBefore, kObjWord)) >= 0; at += kObjWord.size()) {
        NoteObject(w, at);
    }
    if (stream < 0) {
        // A keyword cut by the end of the bytes held is looked for again with the next sector.
        m_pos = w.End() >= end + kKeywordSlack ? end : std::max(m_pos, end - kKeywordSlack);
        return;
    }
    if (!OpenStream(w, stream)) m_pos = stream + static_cast<i64>(kStreamWord.size());
}

bool PdfStreamWalk::OpenStream(const StreamWindow& w, i64 keyword) {
    // "endstream" closes a stream; "stream" as part of a longer word is text.
    if (keyword >= 3 && WordAt(w, keyword - 3, "end")) return false;
    const i64 after = keyword + static_cast<i64>(kStreamWord.size());
    const std::optional<u8> first = ByteAt(w, after);
    if (!first) {
        m_pos = keyword;  // wait for the bytes after it
        return true;
    }
    i64 data = 0;
    if (*first == '\n') {
        data = after + 1;
    } else if (*first == '\r') {
        const std::optional<u8> second = ByteAt(w, after + 1);
        if (!second) {
            m_pos = keyword;
            return true;
        }
        data = after + (*second == '\n' ? 2 : 1);
    } else {
        return false;
    }
    // The last /Length of the dictionary before the keyword (not /Length1, /Length2 ... of fonts).
    const i64 from = std::max({w.Begin(), keyword - kDictionaryReach, m_objectAt});
    i64 key = -1;
    for (i64 at = from; (at = FindWord(w, at, keyword, kLengthKey)) >= 0; at += kLengthKey.size()) {
        const std::optional<u8> next = ByteAt(w, at + static_cast<i64>(kLengthKey.size()));
        if (next && PdfWhite(*next)) key = at;
    }
    if (key < 0) {
        Break();  // no length this walk can read: the document is not vouched for
        return true;
    }
    const auto number = NumberAt(w, SkipWhite(w, key + static_cast<i64>(kLengthKey.size())));
    if (!number) {
        Break();
        return true;
    }
    m_dataStart = data;
    const i64 afterNumber = SkipWhite(w, number->second);
    const auto generation = NumberAt(w, afterNumber);
    if (generation && ByteAt(w, SkipWhite(w, generation->second)) == u8{'R'}) {
        if (number->first <= 0 || number->first > 0xFFFFFFFFLL) {
            Break();
            return true;
        }
        m_lengthObject = static_cast<u32>(number->first);
        m_state = State::ReferencedLength;
        m_pos = data;
        return true;
    }
    if (__builtin_add_overflow(data, number->first, &m_dataEnd)) {
        Break();
        return true;
    }
    m_statedEnd = m_dataEnd;
    m_state = State::DirectLength;
    m_pos = data;
    return true;
}

void PdfStreamWalk::CloseDirect(const StreamWindow& w) {
    // "endstream" after at most two line-end bytes, where the length ends the data.
    constexpr i64 kNeeded = 2 + 9;
    if (m_dataEnd + kNeeded > w.End()) return;  // not yet read
    i64 at = m_dataEnd;
    for (int k = 0; k < 2; ++k) {
        const std::optional<u8> c = ByteAt(w, at);
        if (!c || !PdfLineEnd(*c)) break;
        ++at;
    }
    if (!WordAt(w, at, kEndStreamWord)) {
        Break();  // the data is not where the length says: cut, or overwritten
        m_cutShort = true;
        return;
    }
    // Closed with bytes read ahead: a start found later in the data is still a part of the document.
    if (m_dataEnd > w.SectorEnd() && m_ahead.size() < kMaxAhead) m_ahead.emplace_back(m_dataStart, m_dataEnd);
    m_state = State::Between;
    m_pos = at + static_cast<i64>(kEndStreamWord.size());
}

void PdfStreamWalk::FindEndOfReferenced(const StreamWindow& w) {
    const i64 end = w.SectorEnd();
    const i64 hit = FindWord(w, std::max(m_pos, m_dataStart), end, kEndStreamWord);
    if (hit < 0) {
        m_pos = std::max(m_dataStart, w.End() >= end + kKeywordSlack ? end : end - kKeywordSlack);
        return;
    }
    i64 lineEnd = 0;
    while (lineEnd < 2 && hit - lineEnd - 1 >= m_dataStart) {
        const std::optional<u8> c = ByteAt(w, hit - lineEnd - 1);
        if (!c || !PdfLineEnd(*c)) break;
        ++lineEnd;
    }
    if (m_referenced.size() >= kMaxReferencedLengths) {
        Break();
        return;
    }
    m_referenced.push_back({m_lengthObject, hit - m_dataStart, lineEnd});
    m_state = State::Between;
    m_pos = hit + static_cast<i64>(kEndStreamWord.size());
}

void PdfStreamWalk::NoteObject(const StreamWindow& w, i64 keyword) {
    if (keyword >= 3 && WordAt(w, keyword - 3, "end")) return;
    // "N G obj": digits, blank, digits, blank before the keyword.
    i64 at = keyword - 1;
    auto blanks = [&] {
        const i64 start = at;
        for (std::optional<u8> c; (c = ByteAt(w, at)) && PdfWhite(*c);) --at;
        return at < start;
    };
    auto digits = [&](i64& value) {
        i64 scale = 1;
        value = 0;
        int n = 0;
        for (std::optional<u8> c; (c = ByteAt(w, at)) && PdfDigit(*c); --at) {
            if (++n > kMaxDigits) return false;
            value += (*c - '0') * scale;
            scale *= 10;
        }
        return n > 0;
    };
    i64 generation = 0, number = 0;
    if (!blanks() || !digits(generation) || !blanks() || !digits(number)) return;
    m_objectAt = keyword + static_cast<i64>(kObjWord.size());
    if (number <= 0 || number > 0xFFFFFFFFLL) return;
    // An object that holds one integer: "N G obj <integer> endobj".
    const auto value = NumberAt(w, SkipWhite(w, m_objectAt));
    if (!value || !WordAt(w, SkipWhite(w, value->second), "endobj")) return;
    if (m_integers.size() >= kMaxIntegerObjects && m_integers.count(static_cast<u32>(number)) == 0) return;
    m_integers[static_cast<u32>(number)] = value->first;
}
