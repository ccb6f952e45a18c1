#include "support/LargeBuffers.h"

#include <malloc.h>

namespace testsupport {

void KeepLargeBuffersInHeap(bool on) {
#if defined(__GLIBC__)
    // glibc's defaults: up to 65536 mapped chunks, the heap's top trimmed past 128 KiB.
    constexpr int kDefaultMmapMax = 65536;
    constexpr int kDefaultTrim = 128 * 1024;
    mallopt(M_MMAP_MAX, on ? 0 : kDefaultMmapMax);
    mallopt(M_TRIM_THRESHOLD, on ? 0x7FFFFFFF : kDefaultTrim);
    if (!on) malloc_trim(0);
#else
    (void)on;
#endif
}

}  // namespace testsupport
