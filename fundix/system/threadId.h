// The calling thread's identity as an integer.
#pragma once

#include <pthread.h>

namespace Fundix::System {

// The calling thread's pthread_t; never 0 for a live thread. One register
// read, so the mutexes can check their owner on every lock and unlock.
inline pthread_t GetCurrentThreadId() { return pthread_self(); }

}  // namespace Fundix::System
