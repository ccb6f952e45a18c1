// What a loaded scan result keeps of a scan's doubts about a file's copy, for a node that is no longer
// the file system's own (the file systems' rows ask it where their own marks are not there to read).
#pragma once

#include "engine/Common/Types.h"

// Where the file's bytes lie was a guess: its copy may hold other bytes.
inline constexpr u32 kCopyMarkGuessed = 1;
// The file's own record was found damaged: parts of the file may be missing.
inline constexpr u32 kCopyMarkDamaged = 2;
inline constexpr u32 kKnownCopyMarks = kCopyMarkGuessed | kCopyMarkDamaged;

class ILoadedCopyMarks {
public:
    virtual u32 LoadedCopyMarks() const = 0;

protected:
    ~ILoadedCopyMarks() = default;
};

// The marks a node kept from its saved result; none for a scanned node.
template <typename Node>
u32 LoadedCopyMarksOf(Node* node) {
    const auto* loaded = dynamic_cast<const ILoadedCopyMarks*>(node);
    return loaded ? loaded->LoadedCopyMarks() : 0;
}
