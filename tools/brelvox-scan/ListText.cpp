/*
 * Escaping of names for the tab-separated lines. Escapes picks the bytes: control bytes, 0x7F and
 * the backslash. Bytes of 0x80 and above pass through as they are. Escaped writes TAB, LF, CR and
 * backslash as two-character escapes and any other picked byte as \x with two hex digits, so 0x1B
 * becomes "\x1b".
 */
#include "ListText.h"

#include <algorithm>

namespace scan {

namespace {

bool Escapes(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

}  // namespace

bool NeedsEscape(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return Escapes(static_cast<unsigned char>(c)); });
}

std::string Escaped(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (!Escapes(byte)) {
            text += c;
            continue;
        }
        text += '\\';
        switch (byte) {
            case '\t': text += 't'; break;
            case '\n': text += 'n'; break;
            case '\r': text += 'r'; break;
            case '\\': text += '\\'; break;
            default:
                text += 'x';
                text += kHex[byte >> 4];
                text += kHex[byte & 15];
        }
    }
    return text;
}

std::string JoinedForText(std::span<const std::string> names) {
    std::string path;
    for (const std::string& name : names) {
        if (!path.empty()) path += '/';
        // Each name is escaped before joining, and a '/' inside a name is left as it is.
        path += Escaped(name);
    }
    return path;
}

}  // namespace scan
