/*
 * Holds the single result-window factory and finds the disk path for a chosen row.
 */
#include "ui/shell/ResultWindow.h"

namespace shell {

namespace {

ResultWindowFactory& Factory() {
    static ResultWindowFactory factory;
    return factory;
}

}  // namespace

void SetResultWindowFactory(ResultWindowFactory factory) {
    Factory() = std::move(factory);
}

std::unique_ptr<IResultWindow> MakeResultWindow() {
    // Returns null when no factory has been set.
    return Factory() ? Factory()() : nullptr;
}

std::string ScannedDiskPath(const DiskVolumeNodeData::Rows& rows, const DiskVolumeNodeData* chosen) {
    if (!chosen) return {};
    for (const auto& disk : rows) {
        if (!disk) continue;
        if (disk.get() == chosen) return disk->diskPath();
        // A volume is reported by its disk's path, not its own.
        if (const auto* volumes = disk->children())
            for (const auto& volume : *volumes)
                if (volume.get() == chosen) return disk->diskPath();
    }
    // A row not found among rows falls back to its own path.
    return chosen->diskPath();
}

}  // namespace shell
