#include "fundix/system/heapRelease.h"

#include <atomic>

#include "fundix/system/heapReleaseTesting.h"

// Any C library header defines __GLIBC__ (through features.h); without one
// ahead of the test below, the trim was never compiled in.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Fundix::System {

namespace {

std::atomic<uint64_t> gReleases{0};

// A block past glibc's consolidation threshold (64 KiB) and below its
// smallest threshold of mapped blocks (128 KiB): it comes from an arena,
// and freeing it trims that arena's top.
constexpr size_t kTrimmingBlock = 96 * 1024;

}  // namespace

void ReleaseFreeHeap() {
   gReleases.fetch_add(1, std::memory_order_relaxed);
#if defined(__GLIBC__)
   malloc_trim(0);
   // malloc_trim gives back the free pages within every arena, but the top
   // of a thread's own arena (where the trim's consolidation of small freed
   // blocks ends) only shrinks when a large block is freed into it: without
   // thread caches, what an answer left there would stay resident.
   void* volatile block = std::malloc(kTrimmingBlock);
   std::free(block);
#endif
}

bool BoundHeapArenas(int most) {
#if defined(__GLIBC__)
   const char* tunables = std::getenv("GLIBC_TUNABLES");
   if (std::getenv("MALLOC_ARENA_MAX") != nullptr ||
       (tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max") != nullptr)) {
      return true;
   }
   return mallopt(M_ARENA_MAX, most) == 1;
#else
   (void)most;
   return false;
#endif
}

uint64_t HeapReleaseTestSeam_Calls() { return gReleases.load(std::memory_order_relaxed); }

}  // namespace Fundix::System
