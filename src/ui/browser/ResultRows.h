// The rows of the result window's file area: the files of the folder or group chosen in a tree (or a
// search's results), which the list, the grid and the cover flow all show. Main thread only.
#pragma once

#include <unordered_map>
#include <vector>

#include "bridge/ResultTree/OpNodeData.h"

class IFileNode;

struct ResultRows {
    std::vector<IFileNode*> files;
    // The folder or group chosen in a tree; null before a choice and while a search's results show.
    OpNodeData::Ptr chosen;

    // The node object of a row's engine node, made once per fill of the rows: a grid item and its
    // loader name their file by its address, so the objects of the fill before stay alive until the
    // next one (a late delivery for them can never meet a new object at the same address).
    const OpNodeData::Ptr& nodeFor(IFileNode* file) {
        OpNodeData::Ptr& node = m_nodes[file];
        if (!node) node = std::make_shared<OpNodeData>(file);
        return node;
    }
    // Before a new fill: the current node objects become the retired ones.
    void retireNodes() {
        m_retiredNodes = std::move(m_nodes);
        m_nodes.clear();
    }

private:
    std::unordered_map<IFileNode*, OpNodeData::Ptr> m_nodes, m_retiredNodes;
};
