// The numbers a signature search gives out: the IDs of its extension folders, the IDs of its tag
// tree's value folders and tagged files, and each file type's name counter. Every search keeps its
// own, so two searches at once, or one after another, never take each other's numbers; a manager or
// tag tree made without a search shares the process's.
#pragma once

#include <array>

#include "engine/Common/Types.h"
#include "engine/RAWSearch/Core/RawFileTypes.h"

struct RawSearchNumbers {
    u32 nextFolderId = 10;
    i64 nextTagId = 2001;
    std::array<u32, kRawFileTypeRows> nameCounters{};
};

// The numbers of the managers and tag trees made without a search.
RawSearchNumbers& ProcessRawSearchNumbers();
