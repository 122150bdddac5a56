// One step of a loop that waits on an object's condition for a state, with
// a time-out: the loop tests its state, then waits at most what is left.
#pragma once

#include <cstdint>

#include "fundix/main/lockable.h"
#include "fundix/system/clock.h"

namespace Fundix::System {

// Waits at most remaining microseconds (the caller holds the object's lock)
// and takes the time spent off remaining; true when the time has run out.
inline bool TimedWaitStep(WaitableObject* object, int64_t& remaining) {
   int64_t start = GetMonotonicTimeMicros();
   object->TimedWait(remaining);
   int64_t elapsed = GetMonotonicTimeMicros() - start;
   if (elapsed >= remaining) {
      return true;
   }
   remaining -= elapsed;
   return false;
}

}  // namespace Fundix::System
