// Character-set converters (glibc iconv) lent from one pool that lives as long as the process.
//
// Opening a converter loads a gconv module and closing the last one may unload it again: two scans
// doing that at once race inside the dynamic loader, and a converter per text frame is slow besides.
// The pool opens a converter for a pair of encodings once, under its lock, lends it to one caller at a
// time, takes it back reset to its initial state, and never closes it, so no module is unloaded while
// the process runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace iconv_pool {

struct Result {
    bool opened = false;       // false: no converter from `from` to `to` can be had
    size_t rc = 0;             // what iconv(3) returned (size_t(-1) with errno set on a stop)
};

// Converts as iconv(3) does, with a converter from `from` to `to` lent for this one call: the pointers
// and counts advance over what was converted. The converter starts in its initial shift state.
Result Convert(const char* to, const char* from, char** in, size_t* inLeft, char** out, size_t* outLeft);

// How many converters the pool has opened and how many times it has lent one, since the process
// started (the benchmarks print both).
struct Counts {
    uint64_t opens = 0;
    uint64_t lends = 0;
};
Counts CountsSoFar();

}  // namespace iconv_pool
