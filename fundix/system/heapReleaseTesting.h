// For tests only: how often the heap was given back to the system.
#pragma once

#include <cstdint>

namespace Fundix::System {

// The calls of ReleaseFreeHeap in this process so far.
uint64_t HeapReleaseTestSeam_Calls();

}  // namespace Fundix::System
