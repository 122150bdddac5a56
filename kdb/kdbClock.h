// Monotonic readings of the database layer.
#pragma once

#include <cstdint>

#include "fundix/system/clock.h"

namespace JexKdb {

inline int64_t MonotonicMs() {
   return Fundix::System::GetMonotonicTimeMicros() / 1000;
}

inline int64_t MonotonicMinutes() {
   return Fundix::System::GetMonotonicTimeMicros() / 60000000;
}

}  // namespace JexKdb
