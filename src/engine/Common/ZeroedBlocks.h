// Zeroed working buffers of a deep scan (the search's ring of recent blocks, a read or copy buffer).
// A large one is mapped on huge pages (HugePages.h): fresh mapped memory is zero already and each of its
// 2 MiB pages faults in once, where clearing the same bytes from the general allocator faults every
// 4 KiB page, dear under a hypervisor (92 MiB took about 0.35 s of processor time here against 0.02 s).
// Where the system gives no huge pages the mapping is served in small pages, as any memory. Smaller
// blocks, and every block where the pools step aside for a sanitizer, come from the block stock
// (BlockStock.h) and are cleared there.
#pragma once

#include <cstddef>
#include <memory>

namespace zeroedblocks {

// Blocks above this size are mapped (the block stock keeps none so large for the next user anyway).
inline constexpr std::size_t kMappedAbove = std::size_t(8) << 20;

struct Giver {
    std::size_t bytes = 0;
    bool mapped = false;
    void operator()(unsigned char* block) const noexcept;
};
using Bytes = std::unique_ptr<unsigned char[], Giver>;

// At least `bytes` usable bytes, all zero; empty when the system refuses.
Bytes Take(std::size_t bytes) noexcept;

}  // namespace zeroedblocks
