// Whether a source that a copy-out reads still answers: asked after a file whose bytes could not be
// read, to tell a bad sector (the next file may read) from a source gone (a disk unplugged, the server
// of a network or FUSE mount gone: every file after it would fail the same way).
#pragma once

#include <string>

#include "engine/Common/Types.h"

namespace copyout {

// True when path (the image file or the device node the scan read) is there and one of its first,
// middle and last sectors reads, asked through a descriptor of its own (not the scan's, whose reads
// may be held or cached). False with the system's reason when not. totalSectors and sectorSize are
// the source's as the scan saw it (0 sectors: only the first is asked; a sector size of 0 is taken as
// 512).
bool SourceAnswers(const std::string& path, u32 sectorSize, i64 totalSectors, std::string& reason);

}  // namespace copyout
