/*
 * Hands out zeroed blocks: mapped huge pages above kMappedAbove, else block-stock memory cleared
 * here. The Giver records which, so each block goes back the way it came.
 */
#include "engine/Common/ZeroedBlocks.h"

#include <cstring>

#include "engine/Common/BlockStock.h"
#include "engine/Common/HugePages.h"

namespace zeroedblocks {

void Giver::operator()(unsigned char* block) const noexcept {
    if (block == nullptr) return;
    if (mapped) {
        hugepages::UnpoisonMapped(block, bytes);
        hugepages::Unmap(block, bytes);
    } else {
        blockstock::Give(block, bytes);
    }
}

Bytes Take(std::size_t bytes) noexcept {
    // A zero-byte request still takes a real block.
    if (bytes == 0) bytes = 1;
    if (bytes > kMappedAbove && hugepages::Mapping()) {
        if (void* memory = hugepages::Map(bytes)) {
            // Mapped memory is already zero, so there is no memset; only the tail past `bytes` is
            // poisoned.
            hugepages::PoisonTail(memory, bytes);
            return Bytes(static_cast<unsigned char*>(memory), Giver{bytes, true});
        }
        // Refused as a mapping: the general allocator may still have the memory.
    }
    unsigned char* block = blockstock::Take(bytes);
    if (block == nullptr) return Bytes(nullptr, Giver{bytes, false});
    memset(block, 0, bytes);
    return Bytes(block, Giver{bytes, false});
}

}  // namespace zeroedblocks
