// The names the copies of listed files get: files of one name in one folder (a live file and a deleted
// one, two volumes' files under one folder) are copied as NAME, NAME_0001, ... in the copy's order, so
// the listing shows each under the name of its copy.
#pragma once

#include <deque>
#include <span>
#include <string>

#include "ListOrder.h"

namespace scan {

// Renames the files among lines (isFile[k] for lines[k]) whose folder and name an earlier file in the
// copy's order (byte order of names, then line order) holds, as the copy names them; the new names are
// kept in owned.
void GiveCopyNames(std::span<ListLine> lines, std::span<const bool> isFile, std::deque<std::string>& owned);

}  // namespace scan
