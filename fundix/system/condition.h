// Condition variables: a thread that holds a Mutex releases it, waits until
// another thread signals, and takes it back. Made by the system factory
// (CreateCondition).
#pragma once

#include <cstdint>

#include "fundix/system/mutex.h"
#include "public/fundix/common.h"

namespace Fundix::System {

class Condition : public virtual Object {
public:
   // The caller holds mutex. Returns only after a Signal or Broadcast issued
   // while it waited, never on a spurious wake-up.
   virtual void Wait(Mutex* mutex) = 0;
   // As Wait with a limit in microseconds; true when woken, false when the
   // time ran out. A negative time returns false at once without touching
   // mutex.
   virtual bool TimedWait(Mutex* mutex, int64_t microseconds) = 0;
   // Wakes at most one waiter; a signal with no waiter is not remembered.
   virtual void Signal() = 0;
   // Wakes every thread waiting at that moment.
   virtual void Broadcast() = 0;
};

}  // namespace Fundix::System
