/*
 * Pulls a PDF's author, creator, producer, title and creation and modification dates out of raw
 * sector bytes during a search. ObtainPerSecPDFInformation rejects sectors by sampling a few
 * bytes, anchors a span at the first "obj" keyword and hands that span to SeparateInformation.
 * SeparateInformation finds each key by its first occurrence and takes the parenthesised string
 * after it through ObtainPerInfo. It then screens names through JudeLegalInfo, dates through
 * TimeChange, and the title also through RemoveIllegalTitle. The only state kept is m_spanLength,
 * the length of the span last examined.
 */
#include "engine/RAWSearch/Analysers/PdfTitleAnalyzer.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>

#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"
#include "engine/RAWSearch/Util/IconvText.h"

namespace BruteForce {

namespace {

// How many bytes after a key are searched for its value; also caps the UTF-16 bytes converted.
constexpr int kValueWindow = 512;
constexpr size_t kMaxValue = 25;

// Callers take nullptr as an absent key; only the first match counts, so a key repeated later in
// the span is never seen.
const unsigned char* FindKey(const ByteReader& span, const char* text) {
    return Apimemstr(const_cast<unsigned char*>(span.data()), static_cast<int>(span.size()),
                     reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text)));
}

// A letter of any script: ASCII letters, and beyond ASCII what the C.UTF-8 locale calls alphabetic
// (every character beyond ASCII when that locale is missing).
bool IsLetter(u32 c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return true;
    return iswalpha_l(static_cast<wint_t>(c), utf8) != 0;
}

// The next character of UTF-8 text at i (advanced past it); 0xFFFFFFFF for a malformed sequence.
u32 NextCharacter(const std::string& text, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(text[i++]);
    if (c < 0x80) return c;
    // Lead bytes C2..DF take one trailing byte, E0..EF two and F0..F4 three; C0, C1 and 80..BF are
    // refused.
    const int trailing = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    // A sequence that would run past the string's end is malformed, and i is left just after its
    // lead byte.
    if (trailing < 0 || i + static_cast<size_t>(trailing) > text.size()) return 0xFFFFFFFF;
    // The lead byte keeps 5, 4 or 3 payload bits; e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    u32 value = c & (0x3F >> trailing);
    for (int k = 0; k < trailing; ++k) {
        const unsigned char t = static_cast<unsigned char>(text[i++]);
        if ((t & 0xC0) != 0x80) return 0xFFFFFFFF;
        value = (value << 6) | (t & 0x3F);
    }
    return value;
}

}  // namespace

// Samples the byte at 0 and the one just before each quarter mark (for 512 bytes: 0, 127, 255,
// 383). The buffer is admitted when any sample is a digit 1 to 9, an ASCII letter, 0, 254, 255 or
// one of the listed punctuation bytes. Lengths below 4 make every sample offset 0.
bool PdfTitleAnalyzer::RemoveNolessVec(const unsigned char* bytes, int length) {
    if (bytes == nullptr || length <= 0) return false;
    const int quarter = length / 4;
    const int samples[4] = {0, quarter - 1, 2 * quarter - 1, 3 * quarter - 1};
    for (int at : samples) {
        if (at < 0) at = 0;
        const unsigned char c = bytes[at];
        if ((c >= '1' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
        if (c == 0 || c == 254 || c == 255) return true;
        if (c == '\r' || c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '/' || c == ':' ||
            c == '<' || c == '>') {
            return true;
        }
    }
    return false;
}

// The value is the first parenthesised string ahead of the first '/' within 512 bytes of the key;
// e.g. "Title(abc)/..." yields "abc", while a ')' before the '(' or a '/' before the '(' yields an
// empty string.
std::string PdfTitleAnalyzer::ObtainPerInfo(const unsigned char* bytes, int length) {
    if (bytes == nullptr || length <= 0) return {};
    const int window = std::min(length, kValueWindow);
    const auto* slash = static_cast<const unsigned char*>(memchr(bytes, '/', static_cast<size_t>(window)));
    const int limit = slash != nullptr ? static_cast<int>(slash - bytes) : window;
    const auto* open = static_cast<const unsigned char*>(memchr(bytes, '(', static_cast<size_t>(limit)));
    if (open == nullptr) return {};
    const auto* close = static_cast<const unsigned char*>(memchr(bytes, ')', static_cast<size_t>(limit)));
    if (close == nullptr || close <= open) return {};
    const unsigned char* text = open + 1;
    const size_t textLength = static_cast<size_t>(close - text);
    if (textLength >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
        // The byte-order mark of UTF-16 big-endian text.
        const size_t units = std::min<size_t>(textLength - 2, kValueWindow) & ~size_t{1};
        // The byte count is capped at 512 and rounded down to even, so only whole 16-bit units are
        // converted; three output bytes per input byte bounds the UTF-8 result.
        return IconvToUtf8("UTF-16BE", text + 2, units, 3 * units);
    }
    // Other text is copied raw, stopping at the first zero byte.
    return std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), textLength));
}

// Takes two unchecked leading bytes, 14 digits and at least one more byte; e.g.
// "D:12345678901234+" becomes "1234-56-78 90-12-34". Anything shorter, or with a non-digit at
// positions 2 to 15, gives an empty string.
std::string PdfTitleAnalyzer::TimeChange(const std::string& date) {
    if (date.size() < 17) return {};
    for (size_t i = 2; i <= 15; ++i) {
        if (date[i] < '0' || date[i] > '9') return {};
    }
    return date.substr(2, 4) + "-" + date.substr(6, 2) + "-" + date.substr(8, 2) + " " + date.substr(10, 2) + "-" +
           date.substr(12, 2) + "-" + date.substr(14, 2);
}

// Every character must be a letter, a digit, space, '(', '-', '.' or '_', with no malformed UTF-8
// and at least two characters, so an empty string fails.
bool PdfTitleAnalyzer::JudeLegalInfo(const std::string& text) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size();) {
        const u32 c = NextCharacter(text, i);
        ++characters;
        if (c == 0xFFFFFFFF) return false;
        if (IsLetter(c) || (c >= '0' && c <= '9') || c == ' ' || c == '(' || c == '-' || c == '.' || c == '_') continue;
        return false;
    }
    return characters >= 2;
}

bool PdfTitleAnalyzer::RemoveIllegalTitle(std::string& title) {
    // A title holding any digit is cleared; the return value says whether that happened.
    if (std::none_of(title.begin(), title.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    title.clear();
    return true;
}

bool PdfTitleAnalyzer::SeparateInformation(const ByteReader& span, FileProperty& out) {
    const unsigned char* author = FindKey(span, "Author");
    const unsigned char* creator = FindKey(span, "Creator");
    const unsigned char* created = FindKey(span, "CreationDate");
    const unsigned char* modified = FindKey(span, "ModDate");
    const unsigned char* producer = FindKey(span, "Producer");
    const unsigned char* title = FindKey(span, "Title");
    // Goes on only when the span holds Author and Creator, or CreationDate with at least one of
    // Author, Creator or ModDate; Producer and Title never suffice.
    if (!((author && creator) || (created && (author || creator || modified)))) return false;
    const unsigned char* end = span.data() + span.size();
    auto value = [&](const unsigned char* key) -> std::string {
        if (key == nullptr) return {};
        return CutUtf8(ObtainPerInfo(key, static_cast<int>(end - key)), kMaxValue);
    };
    auto person = [&](const unsigned char* key) {
        std::string text = CleanRawFileName(value(key));
        return JudeLegalInfo(text) ? text : std::string();
    };
    FileProperty read;
    read.author = person(author);
    read.creator = person(creator);
    read.created = TimeChange(value(created));
    read.modified = TimeChange(value(modified));
    read.producer = person(producer);
    read.title = person(title);
    RemoveIllegalTitle(read.title);
    // A span whose only surviving values are producer or title is refused, and out is written only
    // on success.
    if (read.author.empty() && read.creator.empty() && read.created.empty() && read.modified.empty()) return false;
    out = read;
    return true;
}

bool PdfTitleAnalyzer::ObtainPerSecPDFInformation(const ByteReader& held, int sectorSize, bool moreBuffered,
                                                  FileProperty& out) {
    if (sectorSize <= 0 || held.size() < static_cast<size_t>(sectorSize)) return false;
    if (!RemoveNolessVec(held.data(), sectorSize)) return false;
    const ByteReader sector(held.data(), static_cast<size_t>(sectorSize));
    const unsigned char* obj = FindKey(sector, "obj");
    if (obj == nullptr) return false;
    const size_t from = static_cast<size_t>(obj - held.data());
    // The span runs from "obj" for two sectors when more bytes are buffered, else for one, cut to
    // what held has.
    m_spanLength = static_cast<u32>(std::min<size_t>(moreBuffered ? 2 * sectorSize : sectorSize, held.size() - from));
    return SeparateInformation(*held.Sub(from, m_spanLength), out);
}

}  // namespace BruteForce
