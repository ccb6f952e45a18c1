/*
 * Turns a name found on disk into one path component. SafePathComponent swaps "/" and NUL for "_",
 * replaces empty, "." and ".." with placeholders, and cuts an over-long name through FitName and
 * CutAtUtf8Boundary so that its extension survives. IsSafeComponent checks the same rules without
 * changing the name.
 */
#include "engine/Common/SafeName.h"

namespace safename {

namespace {

// Extensions longer than this are treated as part of the name when cutting.
constexpr size_t kMaxExtensionBytes = 32;

}  // namespace

std::string SafePathComponent(const std::string& name) {
    std::string safe;
    safe.reserve(name.size());
    for (char c : name) safe.push_back((c == '/' || c == '\0') ? '_' : c);
    if (safe.empty()) return "_";
    if (safe == ".") return "_.";
    if (safe == "..") return "_..";
    // Example: a 300-byte "aaa…a.jpg" has extension "jpg", so its 296-byte stem is cut to 255 - 4
    // = 251 bytes and ".jpg" is put back, giving 255 bytes.
    if (safe.size() <= kMaxComponentBytes) return safe;
    const std::string extension = ExtensionOf(safe);
    // With no extension, or one over 32 bytes, the whole name is cut and nothing is kept at its
    // end.
    if (extension.empty() || extension.size() > kMaxExtensionBytes) return CutAtUtf8Boundary(safe, kMaxComponentBytes);
    return FitName(safe.substr(0, safe.size() - extension.size() - 1), "", extension);
}

bool IsSafeComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= kMaxComponentBytes &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string ExtensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A leading dot (".bashrc") or a trailing dot ("name.") gives no extension.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

std::string FitName(const std::string& stem, const std::string& suffix, const std::string& extension, size_t maxBytes) {
    const std::string tail = suffix + (extension.empty() ? std::string() : "." + extension);
    const size_t room = maxBytes > tail.size() ? maxBytes - tail.size() : 0;
    std::string cut = CutAtUtf8Boundary(stem, room);
    // When the tail leaves no room, the stem becomes "_" rather than disappearing.
    if (cut.empty()) cut = "_";
    return cut + tail;
}

std::string CutAtUtf8Boundary(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t cut = maxBytes;
    // Step back over continuation bytes so a sequence is never split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace safename
