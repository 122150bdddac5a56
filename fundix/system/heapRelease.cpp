#include "fundix/system/heapRelease.h"

// Any C library header defines __GLIBC__ (through features.h); without one
// ahead of the test below, the trim was never compiled in.
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Fundix::System {

void ReleaseFreeHeap() {
#if defined(__GLIBC__)
   malloc_trim(0);
#endif
}

}  // namespace Fundix::System
