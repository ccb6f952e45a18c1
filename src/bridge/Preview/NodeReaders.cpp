/*
 * One process-wide shared mutex: readers share it, a freer takes it alone, and a counter shows
 * freers still blocked.
 */
#include "bridge/Preview/NodeReaders.h"

#include <atomic>

namespace preview {

namespace {

std::shared_mutex& Gate() {
    static std::shared_mutex gate;
    return gate;
}

std::atomic<size_t> g_waiting{0};

}  // namespace

ReadingNodes::ReadingNodes() { Gate().lock_shared(); }
ReadingNodes::~ReadingNodes() { Gate().unlock_shared(); }

FreeingNodes::FreeingNodes() {
    // Counted before the blocking lock, so a test sees the freer waiting.
    g_waiting.fetch_add(1);
    Gate().lock();
    g_waiting.fetch_sub(1);
}

FreeingNodes::~FreeingNodes() { Gate().unlock(); }

size_t FreeingNodesWaiting() { return g_waiting.load(); }

}  // namespace preview
