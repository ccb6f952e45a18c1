#include "engine/RecoveryController/SourceFlush.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/Common/IProgress.h"
#include "engine/StorageDevice/PartitionDevice.h"
#include "engine/StorageDevice/RawNodeDevice.h"
#include "engine/StorageDevice/StorageDeviceWithCache.h"
#include "platform/disks/FileSystemFlush.h"

namespace {

using Flush = std::function<int(const std::string&)>;

// How often a flush that runs beside the scan asks whether the scan goes on.
constexpr std::chrono::milliseconds kFlushLook{50};

std::mutex g_flushLock;
Flush g_testFlush;

Flush CurrentFlush() {
    std::lock_guard<std::mutex> hold(g_flushLock);
    if (g_testFlush) return g_testFlush;
    return [](const std::string& node) { return brelvox::disks::FlushFileSystemsOn(node); };
}

}  // namespace

std::string SourceNodeOf(IStorageDevice* device) {
    // Windows and caches wrap one device each; a few steps reach the node.
    for (int depth = 0; device && depth < 8; ++depth) {
        if (auto* node = dynamic_cast<CRawNodeDevice*>(device)) return node->GetDevicePath();
        if (auto* window = dynamic_cast<CPartitionWindowDevice*>(device))
            device = window->GetParent();
        else if (auto* cache = dynamic_cast<CStorageDeviceWithCache*>(device))
            device = cache->GetWrappedDevice();
        else
            return {};
    }
    return {};
}

int FlushMountedFileSystems(IStorageDevice* device, IProgress* progress) {
    const std::string node = SourceNodeOf(device);
    if (node.empty()) return 0;
    const Flush flush = CurrentFlush();
    if (!progress) return flush(node);
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> flushed = done->get_future();
    try {
        std::thread([flush, node, done] { done->set_value(flush(node)); }).detach();
    } catch (const std::system_error&) {
        return flush(node);  // no thread to spare: flushed here, as before a scan that cannot stop
    }
    while (flushed.wait_for(kFlushLook) != std::future_status::ready) {
        if (!progress->Continued()) return kFlushGivenUp;
    }
    return flushed.get();
}

void SetFileSystemFlushForTests(Flush flush) {
    std::lock_guard<std::mutex> hold(g_flushLock);
    g_testFlush = std::move(flush);
}
