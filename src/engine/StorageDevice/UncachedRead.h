// Reads past the system's cache (O_DIRECT), in the one read path with its time-out, for the devices'
// uncached reads: a cached read of a disk takes whole blocks of pages, so one failing sector fails
// its neighbours too, which a read of that sector alone past the cache still gets.
#pragma once

#include <string>

#include "engine/Common/Types.h"

namespace uncached {

// Opens path again with O_DIRECT, for the file open at fd, and reads probeLength bytes at probeOffset
// through it (a file system may take O_DIRECT at the open and refuse its reads). The new descriptor,
// or -1 when the file cannot be read so.
int Open(const std::string& path, int fd, i64 probeOffset, i64 probeLength);
// Whether the two descriptors are open on the same file.
bool SameFile(int a, int b);
// Reads [offset, offset + length) of an O_DIRECT descriptor through aligned memory of its own into out;
// false when the read fails or times out (out is then left as it was).
bool Read(int fd, void* out, i64 offset, i64 length);

}  // namespace uncached
