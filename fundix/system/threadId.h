// The calling thread's identity as an integer.
#pragma once

#include <cstdint>

namespace Fundix::System {

// The kernel's thread id of the calling thread; never 0, cached per thread.
uint64_t GetCurrentThreadId();

}  // namespace Fundix::System
