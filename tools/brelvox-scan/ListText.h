// Names as fields of the driver's tab-separated lines. A name found on disk may hold a TAB, a line
// feed or any other control byte, which would split its line or forge new ones: such bytes, and the
// backslash itself, are written as escapes ("\t", "\n", "\r", "\\", any other as "\xNN" with two
// lower-case hexadecimal digits); every other byte as it is. bash's `printf '%b'` reads a field back.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace scan {

// Whether name holds a byte that is written as an escape.
bool NeedsEscape(std::string_view name);
// name with its control bytes and backslashes escaped.
std::string Escaped(std::string_view name);
// The names joined by "/", each escaped: a path for a message line.
std::string JoinedForText(std::span<const std::string> names);

}  // namespace scan
