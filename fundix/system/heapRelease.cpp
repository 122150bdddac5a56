#include "fundix/system/heapRelease.h"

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
