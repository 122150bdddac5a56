// The monotonic nanosecond timer behind every time-out of the procedural
// libraries.
#include <atomic>
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sys/time.h>

#include "lib/log/log.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/hostinfoInternal.h"

namespace {

enum TimerMode {
   TIMER_UNDECIDED = 0,
   TIMER_MONOTONIC = 1,
   TIMER_WALL_CLOCK = 2,
};

// Decided by the first call; concurrent first calls decide the same.
std::atomic<int> timerMode{TIMER_UNDECIDED};

pthread_mutex_t fallbackLock = PTHREAD_MUTEX_INITIALIZER;
HostinfoFallbackTimer fallback;  // guarded by fallbackLock

uint64_t Nanoseconds(const struct timespec& ts) {
   return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

}  // namespace

uint64_t HostinfoFallbackTimerStep(HostinfoFallbackTimer* timer, uint64_t wallMicros) {
   if (wallMicros == 0) {
      return 0;
   }
   // offset >= base always holds, so this never wraps.
   uint64_t value = wallMicros + timer->offset - timer->base;
   if (value < timer->last) {
      // The wall clock went back: continue from the last value.
      timer->base = wallMicros;
      value = timer->last + 1;
      timer->offset = value;
   }
   timer->last = value;
   return value * 1000;
}

uint64_t Hostinfo_SystemTimerNS(void) {
   int mode = timerMode.load(std::memory_order_relaxed);
   if (mode == TIMER_MONOTONIC) {
      struct timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      return Nanoseconds(ts);
   }
   if (mode == TIMER_UNDECIDED) {
      struct timespec ts;
      if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) {
         timerMode.store(TIMER_MONOTONIC, std::memory_order_relaxed);
         return Nanoseconds(ts);
      }
      int error = errno;
      timerMode.store(TIMER_WALL_CLOCK, std::memory_order_relaxed);
      if (error != ENOSYS && error != EINVAL) {
         Log("%s: failure, err %d!\n", "HostinfoSystemTimerPosix", error);
      }
   }
   struct timeval tv;
   gettimeofday(&tv, nullptr);
   uint64_t now = (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
   pthread_mutex_lock(&fallbackLock);
   uint64_t value = HostinfoFallbackTimerStep(&fallback, now);
   pthread_mutex_unlock(&fallbackLock);
   return value;
}
