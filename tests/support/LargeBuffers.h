// A base for suites whose cases build whole disks in memory (a few hundred MiB each): while the suite
// runs, freed large buffers stay in the process's heap and the next case's disk reuses them. By
// default the C library maps each such buffer afresh and unmaps it when freed, so every case paid one
// page fault per 4 KiB again (most of those suites' processor time, in the kernel). The cases see the
// same bytes either way. The default is restored when the suite ends.
#pragma once

#include <gtest/gtest.h>

namespace testsupport {

// Large allocations from the heap and no trimming of it (on), or the C library's default (off).
// Does nothing under a sanitizer, whose allocator is its own.
void KeepLargeBuffersInHeap(bool on);

class LargeBufferSuite : public ::testing::Test {
public:
    static void SetUpTestSuite() { KeepLargeBuffersInHeap(true); }
    static void TearDownTestSuite() { KeepLargeBuffersInHeap(false); }
};

}  // namespace testsupport
