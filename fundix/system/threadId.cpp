/*
 * Asks the kernel for the thread's id once and caches it per thread.
 */
#include "fundix/system/threadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Fundix::System {

uint64_t GetCurrentThreadId() {
   thread_local uint64_t id = static_cast<uint64_t>(::syscall(SYS_gettid));
   return id;
}

}  // namespace Fundix::System
