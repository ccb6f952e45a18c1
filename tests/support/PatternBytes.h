// Bytes that no two places of a test's device share by chance: a linear congruential sequence from
// seed, one byte (its high one) per step. The same seed gives the same bytes.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/Common/Types.h"

namespace testsupport {

inline std::vector<u8> PatternBytes(size_t n, u32 seed) {
    std::vector<u8> bytes(n);
    u32 x = seed;
    for (u8& byte : bytes) {
        x = x * 1664525u + 1013904223u;
        byte = u8(x >> 24);
    }
    return bytes;
}

}  // namespace testsupport
