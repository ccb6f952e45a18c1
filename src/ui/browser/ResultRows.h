// The rows of the result window's file area: the files of the folder or group chosen in a tree (or a
// search's results), which the list, the grid and the cover flow all show. Main thread only.
#pragma once

#include <vector>

#include "bridge/ResultTree/OpNodeData.h"

class IFileNode;

struct ResultRows {
    std::vector<IFileNode*> files;
    // The folder or group chosen in a tree; null before a choice and while a search's results show.
    OpNodeData::Ptr chosen;
};
