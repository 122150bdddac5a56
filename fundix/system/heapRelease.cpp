#include "fundix/system/heapRelease.h"

#include <atomic>

#include "fundix/system/heapReleaseTesting.h"

// Any C library header defines __GLIBC__ (through features.h); without one
// ahead of the test below, the trim was never compiled in.
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Fundix::System {

namespace {

std::atomic<uint64_t> gReleases{0};

}  // namespace

void ReleaseFreeHeap() {
   gReleases.fetch_add(1, std::memory_order_relaxed);
#if defined(__GLIBC__)
   malloc_trim(0);
#endif
}

uint64_t HeapReleaseTestSeam_Calls() { return gReleases.load(std::memory_order_relaxed); }

}  // namespace Fundix::System
