// The volumes that compressed files of loaded scan results read through: one per loaded partition root
// whose file system reads them so, keyed by the root node the tree builder made for it, so that two
// volumes of one disk (even with the same name) never share one. All are freed together when the scan's
// data is cleared, before the trees whose roots key them are.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "engine/Common/LoadedVolume.h"

namespace SaveRestoreResult {

class LoadedVolumeCache {
public:
    static LoadedVolumeCache& Instance();

    // Keeps the volume for the given root; a volume already kept for it is freed. The volume kept.
    LoadedVolume* Put(const void* root, std::unique_ptr<LoadedVolume> volume);
    // The volume kept for the root; null when none.
    LoadedVolume* Find(const void* root);
    // Frees every volume (no node of a loaded result may read through them afterwards).
    void Clear();
    size_t Size();

private:
    LoadedVolumeCache() = default;
    ~LoadedVolumeCache() = default;

    std::mutex m_mutex;
    std::map<const void*, std::unique_ptr<LoadedVolume>> m_volumes;
};

}  // namespace SaveRestoreResult
