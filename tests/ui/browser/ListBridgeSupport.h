// The result window on a FAT fixture's stick, its quick scan run to its end through the real operations
// layer, and what its list shows.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "FatStick.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "ui/browser/CommOutlineView.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ResultTreesPane.h"

namespace browsertest {

using namespace std::chrono_literals;

// The window on the stick's only volume, its quick scan started as the wizard does and run to its end.
inline void RunScan(Stick& t, KXDeletailWindowController& window) {
    IUIController& controller = t.side.Controller();
    controller.initFileType();
    controller.SetRecoveryType(127);
    window.startScan({t.rows[0]->children()->front(), t.rows[0]->diskPath(), 1, 0});
    t.side.Advance(300ms);
    ASSERT_TRUE(t.side.RunUntilScanEnds());
    t.side.RunUntil([&] { return !window.trees().roots(ResultTreesPane::kPathTree).empty() && window.rows().chosen; });
}

// Every folder of the path tree with its path below the volume ("" the root).
inline void Folders(const OpNodeData* folder, const std::string& path, std::vector<std::pair<OpNodeData::Ptr, std::string>>& out) {
    out.emplace_back(std::const_pointer_cast<OpNodeData>(folder->shared_from_this()), path);
    for (const OpNodeData* sub : CommOutlineView::rowChildren(folder)) Folders(sub, path + sub->name() + "/", out);
}

inline std::string Shown(KXNSTableView* table, int row, const char* column) {
    return table->model()->index(row, table->columnWithIdentifier(column)).data().toString().toStdString();
}

}  // namespace browsertest
