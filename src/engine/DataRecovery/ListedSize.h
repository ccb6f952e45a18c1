// The size a list shows for a found file. A damaged record can claim more than any volume holds
// (an HFS+ fork of 2^32 - 1 blocks, an APFS stream of 2^62 bytes, a FAT entry of 4 GiB on a stick of
// a few MiB): that claim is kept by the node, so that a copy that ends where the file's runs end is
// counted cut short (unreadable), while what the windows list, total and tick never exceeds what the
// file's volume (or, when that is not known, the source) can hold.
#pragma once

#include <algorithm>

#include "engine/Common/Types.h"

namespace copyout {

// recorded, but at most holdingBytes (what holds the file; <= 0: not known, recorded as it is), and
// never below 0.
inline i64 ListedFileSize(i64 recorded, i64 holdingBytes) {
    if (recorded <= 0) return 0;
    return holdingBytes > 0 ? std::min(recorded, holdingBytes) : recorded;
}

}  // namespace copyout
