#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "lib/misc/hostinfo.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"

namespace {

// Cleared for good once the kernel refuses gettid.
std::atomic<int> useGettid{1};

}  // namespace

pid_t Util_GetCurrentThreadId(void) {
   if (useGettid.load(std::memory_order_relaxed) == 1) {
      long id = syscall(SYS_gettid);
      if (id != -1) {
         return (pid_t)id;
      }
      useGettid.store(0, std::memory_order_relaxed);
   }
   return getpid();
}

char* Util_GetCanonicalPath(const char* path) {
   return Posix_RealPath(path);
}

bool Util_IsAbsolutePath(const char* path) {
   return path != nullptr && path[0] == '/';
}

void* Util_Memcpy(void* destination, const void* source, size_t length) {
   uintptr_t alignment = (uintptr_t)destination | (uintptr_t)source | (uintptr_t)length;
   if ((alignment & 7) == 0) {
      uint64_t* to = (uint64_t*)destination;
      const uint64_t* from = (const uint64_t*)source;
      for (size_t i = 0; i < length / 8; i++) {
         to[i] = from[i];
      }
   } else if ((alignment & 3) == 0) {
      uint32_t* to = (uint32_t*)destination;
      const uint32_t* from = (const uint32_t*)source;
      for (size_t i = 0; i < length / 4; i++) {
         to[i] = from[i];
      }
   } else {
      memcpy(destination, source, length);
   }
   return destination;
}

void Util_Usleep(int64_t microseconds) {
   int64_t target = (int64_t)(Hostinfo_SystemTimerNS() / 1000) + microseconds;
   usleep((useconds_t)(microseconds > 0 ? microseconds : 0));
   for (;;) {
      int64_t now = (int64_t)(Hostinfo_SystemTimerNS() / 1000);
      if (now >= target) {
         break;
      }
      usleep((useconds_t)(target - now));
   }
}

bool StrUtil_StartsWith(const char* text, const char* prefix) {
   while (*prefix != '\0') {
      if (*text != *prefix) {
         return false;
      }
      text++;
      prefix++;
   }
   return true;
}
