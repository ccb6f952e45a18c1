// Byte blocks of a scan's working buffers (a FAT table, a log window, a copy buffer) kept for the next
// one of the same size instead of going back to the system. A block of more than about 128 KiB is
// mapped fresh by some allocators (the sanitizers' always) on every request, and each first touch of
// one of its pages faults: a search or a copy that makes such a buffer per volume, per file or per
// window paid that every time. The stock is shared by every thread (one lock); it holds at most
// kHeldBytes, of blocks from kFromBytes to kUpToBytes, and gives a block back to the system when full.
// Under AddressSanitizer a block it holds is poisoned, and the room of a block past the size asked for,
// so a touch after its return or past its end is still reported. Where the pools step aside for a
// sanitizer (Sanitizers.h), every block is the general allocator's.
#pragma once

#include <cstddef>
#include <memory>

namespace blockstock {

inline constexpr std::size_t kFromBytes = std::size_t(64) << 10;
inline constexpr std::size_t kUpToBytes = std::size_t(8) << 20;
inline constexpr std::size_t kHeldBytes = std::size_t(32) << 20;

// At least `bytes` usable bytes, their contents unspecified (a kept block holds what its last user left:
// clear what a reader may leave unwritten); null when the system refuses.
unsigned char* Take(std::size_t bytes) noexcept;
// Gives back a block of Take for the same `bytes` (null: nothing).
void Give(unsigned char* block, std::size_t bytes) noexcept;
// The blocks and bytes held now, for tests.
std::size_t HeldBlocks() noexcept;
std::size_t HeldBytes() noexcept;

struct Giver {
    std::size_t bytes = 0;
    void operator()(unsigned char* block) const noexcept { Give(block, bytes); }
};
using Bytes = std::unique_ptr<unsigned char[], Giver>;

// Take in an owner that gives the block back; empty when the system refuses.
inline Bytes TakeBytes(std::size_t bytes) noexcept {
    return Bytes(Take(bytes), Giver{bytes});
}

// A working buffer reused for a run of reads of varying size (the blocks of a volume, the chunks of a
// file): its block grows to the largest size asked for and is taken from and given back to the stock.
// Under AddressSanitizer only the bytes of the last request are open.
class Buffer {
public:
    // At least `bytes` usable bytes, their contents unspecified; null when the system refuses (the
    // buffer is then empty).
    unsigned char* Reserve(std::size_t bytes) noexcept;
    unsigned char* data() const noexcept { return m_block.get(); }
    // The bytes of the last Reserve.
    std::size_t size() const noexcept { return m_size; }
    void Release() noexcept;

private:
    Bytes m_block;
    std::size_t m_size = 0;
};

}  // namespace blockstock
