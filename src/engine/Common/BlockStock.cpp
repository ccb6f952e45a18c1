#include "engine/Common/BlockStock.h"

#include <pthread.h>

#include <mutex>
#include <new>

#include "engine/Common/Sanitizers.h"

namespace blockstock {
namespace {

constexpr bool kKeeping = !sanitizers::kPoolsStepAside;
constexpr std::size_t kRound = 4096;
constexpr std::size_t kSlots = 64;

bool Kept(std::size_t bytes) {
    return kKeeping && bytes >= kFromBytes && bytes <= kUpToBytes;
}

// Blocks are kept by their size rounded up to whole pages: a block serves every request that rounds
// to its size.
std::size_t Rounded(std::size_t bytes) {
    return (bytes + kRound - 1) / kRound * kRound;
}

struct Slot {
    unsigned char* block;
    std::size_t bytes;  // rounded
};

// The blocks held, oldest first. Made once and never destroyed: a thread may give a block back while
// the process exits.
struct Stock {
    std::mutex lock;
    Slot slots[kSlots] = {};
    std::size_t count = 0;
    std::size_t held = 0;
};

Stock& TheStock() {
    static Stock* stock = [] {
        auto* made = new Stock;
        // A child of fork gets the lock free, whichever thread held it in the parent.
        pthread_atfork([] { TheStock().lock.lock(); }, [] { TheStock().lock.unlock(); },
                       [] { TheStock().lock.unlock(); });
        return made;
    }();
    return *stock;
}

// The stock is made when the program loads, before any thread can fork: a fork while another thread
// was making it would leave the child waiting for good on the making (and without the fork handlers).
[[maybe_unused]] const bool kStockMade = (TheStock(), true);

void Free(unsigned char* block, std::size_t bytes) {
    sanitizers::Unpoison(block, bytes);
    delete[] block;
}

}  // namespace

unsigned char* Take(std::size_t bytes) noexcept {
    if (bytes == 0) bytes = 1;
    if (!Kept(bytes)) return new (std::nothrow) unsigned char[bytes];
    const std::size_t rounded = Rounded(bytes);
    unsigned char* block = nullptr;
    {
        Stock& stock = TheStock();
        std::lock_guard<std::mutex> hold(stock.lock);
        // The newest of the size: the likeliest to be in the processor's caches.
        for (std::size_t i = stock.count; i-- > 0;) {
            if (stock.slots[i].bytes != rounded) continue;
            block = stock.slots[i].block;
            for (std::size_t k = i + 1; k < stock.count; ++k) stock.slots[k - 1] = stock.slots[k];
            --stock.count;
            stock.held -= rounded;
            break;
        }
    }
    if (block != nullptr) {
        sanitizers::Unpoison(block, bytes);
        return block;
    }
    block = new (std::nothrow) unsigned char[rounded];
    if (block != nullptr && rounded > bytes) sanitizers::Poison(block + bytes, rounded - bytes);
    return block;
}

void Give(unsigned char* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes == 0) bytes = 1;
    if (!Kept(bytes)) {
        Free(block, bytes);  // a Buffer may have poisoned its end
        return;
    }
    const std::size_t rounded = Rounded(bytes);
    sanitizers::Poison(block, rounded);
    // The oldest blocks make room for this one; they are freed outside the lock.
    Slot evicted[kSlots];
    std::size_t evictedCount = 0;
    {
        Stock& stock = TheStock();
        std::lock_guard<std::mutex> hold(stock.lock);
        std::size_t drop = 0;
        std::size_t held = stock.held;
        while (drop < stock.count && (stock.count - drop == kSlots || held + rounded > kHeldBytes)) {
            held -= stock.slots[drop].bytes;
            evicted[evictedCount++] = stock.slots[drop++];
        }
        for (std::size_t k = drop; k < stock.count; ++k) stock.slots[k - drop] = stock.slots[k];
        stock.count -= drop;
        stock.slots[stock.count++] = {block, rounded};
        stock.held = held + rounded;
    }
    for (std::size_t i = 0; i < evictedCount; ++i) Free(evicted[i].block, evicted[i].bytes);
}

std::size_t HeldBlocks() noexcept {
    Stock& stock = TheStock();
    std::lock_guard<std::mutex> hold(stock.lock);
    return stock.count;
}

std::size_t HeldBytes() noexcept {
    Stock& stock = TheStock();
    std::lock_guard<std::mutex> hold(stock.lock);
    return stock.held;
}

unsigned char* Buffer::Reserve(std::size_t bytes) noexcept {
    if (bytes == 0) bytes = 1;
    const std::size_t capacity = m_block.get_deleter().bytes;
    if (!m_block || capacity < bytes) {
        m_block.reset();
        m_size = 0;
        m_block = TakeBytes(bytes);
        if (m_block) m_size = bytes;
        return m_block.get();
    }
    sanitizers::Unpoison(m_block.get(), bytes);
    if (capacity > bytes) sanitizers::Poison(m_block.get() + bytes, capacity - bytes);
    m_size = bytes;
    return m_block.get();
}

void Buffer::Release() noexcept {
    m_block.reset();
    m_size = 0;
}

}  // namespace blockstock
