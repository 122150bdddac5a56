// The runtime's clocks. Times are int64 microseconds: time stamps count from
// 1970-01-01T00:00:00Z, monotonic readings from an arbitrary origin.
#pragma once

#include <cstdint>

namespace Fundix::System {

// A time-out that means no limit, where a time-out is taken.
constexpr int64_t InfiniteTimeDuration = -1;

// Wall-clock time; throws SystemException when gettimeofday fails.
int64_t GetTimeOfDayMicros();

// The monotonic clock. Falls back to the wall clock for the rest of the
// process once the monotonic clock fails; never throws for the clock itself.
int64_t GetMonotonicTimeMicros();

// Wall-clock time in 100-nanosecond units.
int64_t GetTime100ns();

// The base library's monotonic timer in microseconds.
int64_t GetSystemTimerMicros();

// The process's user and system CPU time.
void GetProcessCpuTimes(int64_t& userMicros, int64_t& systemMicros);

}  // namespace Fundix::System
