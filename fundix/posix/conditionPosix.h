// Condition variables over a private native mutex. The caller's mutex is not
// handed to the POSIX condition: the condition counts its waiters and the
// wake-ups issued for them, so a waiter returns as woken only when a signal
// or broadcast was really sent while it waited.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "fundix/main/object.h"
#include "fundix/system/condition.h"
#include "fundix/system/nativeMutex.h"

namespace Fundix::System {

class ConditionPosix : public Condition, public ObjectImpl {
public:
   ConditionPosix();
   ~ConditionPosix() override;

   void Wait(Mutex* mutex) override;
   bool TimedWait(Mutex* mutex, int64_t microseconds) override;
   void Signal() override;
   void Broadcast() override;

private:
   bool WaitCore(Mutex* mutex, int64_t microseconds, bool limited);
   // Under _nativeMutex: takes a wake-up issued since the waiter registered.
   bool ConsumeWakeup(uint64_t registeredAt);
   // One pthread wait; hands _nativeMutex's owner to the wait and back.
   int WaitUnlimited();
   int WaitUntil(int64_t deadlineMicros);

   NativeMutex _nativeMutex;  // guards the counters and the POSIX condition
   pthread_cond_t _condition;
   int64_t _waitingThreads = 0;
   int64_t _expectedWakeups = 0;  // issued and not yet consumed, <= _waitingThreads
   // Counts Signal and Broadcast calls. A waiter notes it when it registers
   // and takes a wake-up only once it has moved: wake-ups belong to the
   // threads that were waiting when they were issued.
   uint64_t _wakeupSequence = 0;
};

}  // namespace Fundix::System
