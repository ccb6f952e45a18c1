#include "bridge/SaveRestore/LoadedVolumeCache.h"

namespace SaveRestoreResult {

LoadedVolumeCache& LoadedVolumeCache::Instance() {
    // Never destroyed: no static destructor may free a volume under a thread still reading through it.
    static LoadedVolumeCache* cache = new LoadedVolumeCache();
    return *cache;
}

LoadedVolume* LoadedVolumeCache::Put(const void* root, std::unique_ptr<LoadedVolume> volume) {
    std::lock_guard lock(m_mutex);
    auto& slot = m_volumes[root];
    slot = std::move(volume);
    return slot.get();
}

LoadedVolume* LoadedVolumeCache::Find(const void* root) {
    std::lock_guard lock(m_mutex);
    auto it = m_volumes.find(root);
    return it == m_volumes.end() ? nullptr : it->second.get();
}

void LoadedVolumeCache::Clear() {
    std::lock_guard lock(m_mutex);
    m_volumes.clear();
}

size_t LoadedVolumeCache::Size() {
    std::lock_guard lock(m_mutex);
    return m_volumes.size();
}

}  // namespace SaveRestoreResult
