#include "ui/app/e2e/ReadHold.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/StorageDevice/KXReadAsyncData.h"
#include "platform/disks/TimedReader.h"

namespace app::e2e {

namespace {

// Longer than any run: a held read waits, it never times out.
constexpr std::chrono::hours kNoTimeOut{24};

struct Hold {
    std::mutex lock;
    std::condition_variable released;
    bool held = false;
    bool installed = false;
};

Hold& TheHold() {
    // Never destroyed: a reader thread may still wait on it while the program ends.
    static Hold* hold = new Hold;
    return *hold;
}

ssize_t HeldRead(int fd, void* buffer, size_t length, std::int64_t offset) {
    Hold& hold = TheHold();
    {
        std::unique_lock<std::mutex> lock(hold.lock);
        hold.released.wait(lock, [&] { return !hold.held; });
    }
    return platform::disks::ReadOnce(fd, buffer, length, offset);
}

}  // namespace

void HoldReads() {
    Hold& hold = TheHold();
    bool install = false;
    {
        std::lock_guard<std::mutex> lock(hold.lock);
        hold.held = true;
        install = !hold.installed;
        hold.installed = true;
    }
    if (!install) return;
    // Both wait for a read under way to end (the reads share one lock): none is held yet.
    kxread::SetChunkTimeout(kNoTimeOut);
    kxread::SetChunkReader(HeldRead);
}

void ReleaseReads() {
    Hold& hold = TheHold();
    {
        std::lock_guard<std::mutex> lock(hold.lock);
        hold.held = false;
    }
    hold.released.notify_all();
}

}  // namespace app::e2e
