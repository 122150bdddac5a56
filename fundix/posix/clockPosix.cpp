#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "fundix/main/assert.h"
#include "fundix/system/clock.h"
#include "fundix/system/systemException.h"
#include "lib/misc/hostinfo.h"

namespace Fundix::System {

namespace {

// Each flag is cleared once, for the rest of the process, when its clock
// fails. Threads that race on the first failure only repeat the probe.
std::atomic<bool> monotonicClockUsable{true};
std::atomic<bool> realtimeClockUsable{true};

// The clocks are read through the raw system call, as the rest of the layer
// expects of them.
bool RawClockGetTime(clockid_t clock, struct timespec& ts) {
   return ::syscall(SYS_clock_gettime, clock, &ts) == 0;
}

}  // namespace

int64_t GetTimeOfDayMicros() {
   struct timeval tv;
   if (::gettimeofday(&tv, nullptr) != 0) {
      ThrowLastError();
   }
   return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t GetMonotonicTimeMicros() {
   if (monotonicClockUsable.load(std::memory_order_relaxed)) {
      struct timespec ts;
      if (RawClockGetTime(CLOCK_MONOTONIC, ts)) {
         return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
      }
      monotonicClockUsable.store(false, std::memory_order_relaxed);
   }
   return GetTimeOfDayMicros();
}

int64_t GetTime100ns() {
   if (realtimeClockUsable.load(std::memory_order_relaxed)) {
      struct timespec ts;
      if (RawClockGetTime(CLOCK_REALTIME, ts)) {
         return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
      }
      realtimeClockUsable.store(false, std::memory_order_relaxed);
   }
   return GetTimeOfDayMicros() * 10;
}

int64_t GetSystemTimerMicros() {
   return static_cast<int64_t>(Hostinfo_SystemTimerNS() / 1000);
}

void GetProcessCpuTimes(int64_t& userMicros, int64_t& systemMicros) {
   struct rusage usage;
   int err = ::getrusage(RUSAGE_SELF, &usage);
   FUNDIX_ASSERT(err == 0);
   userMicros = static_cast<int64_t>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
   systemMicros = static_cast<int64_t>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
}

}  // namespace Fundix::System
