#include "fundix/posix/conditionPosix.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "fundix/main/assert.h"
#include "fundix/system/clock.h"
#include "fundix/system/systemException.h"
#include "fundix/system/threadId.h"

namespace Fundix::System {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

// a + b without overflow: huge time-outs end at the end of time.
int64_t SaturatingAdd(int64_t a, int64_t b) {
   int64_t sum;
   if (__builtin_add_overflow(a, b, &sum)) {
      return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
   }
   return sum;
}

}  // namespace

ConditionPosix::ConditionPosix() {
   int error = pthread_cond_init(&_condition, nullptr);
   if (error != 0) {
      ThrowSystemException(error);
   }
}

ConditionPosix::~ConditionPosix() {
   int error = pthread_cond_destroy(&_condition);
   FUNDIX_ASSERT(error == 0);
}

void ConditionPosix::Wait(Mutex* mutex) { WaitCore(mutex, -1, false); }

bool ConditionPosix::TimedWait(Mutex* mutex, int64_t microseconds) {
   if (microseconds < 0) {
      return false;
   }
   return WaitCore(mutex, microseconds, true);
}

int ConditionPosix::WaitUnlimited() { return pthread_cond_wait(&_condition, &_nativeMutex._mutex); }

int ConditionPosix::WaitUntil(int64_t deadlineMicros) {
   struct timespec deadline;
   int64_t seconds = deadlineMicros / kMicrosPerSecond;
   int64_t micros = deadlineMicros % kMicrosPerSecond;
   if (micros < 0) {
      seconds -= 1;
      micros += kMicrosPerSecond;
   }
   deadline.tv_sec = static_cast<time_t>(seconds);
   deadline.tv_nsec = static_cast<long>(micros * 1000);
   return pthread_cond_timedwait(&_condition, &_nativeMutex._mutex, &deadline);
}

bool ConditionPosix::WaitCore(Mutex* mutex, int64_t microseconds, bool limited) {
   FUNDIX_ASSERT(mutex->IsLocked());
   _nativeMutex.Lock();
   // _nativeMutex is taken before mutex is let go and held until the wait
   // has begun; a signaller must take it too, so a signal sent once mutex is
   // free always finds this waiter registered.
   mutex->Unlock();
   ++_waitingThreads;
   uint64_t registeredAt = _wakeupSequence;
   FUNDIX_ASSERT(GetCurrentThreadId() == _nativeMutex._owner);
   // The POSIX wait releases the native mutex behind the owner's back.
   _nativeMutex._owner.store(0, std::memory_order_relaxed);

   bool woken = false;
   int error = 0;
   std::exception_ptr clockFailure;
   if (!limited) {
      do {
         error = WaitUnlimited();
      } while (error == 0 && !ConsumeWakeup(registeredAt));
      woken = error == 0;
   } else {
      // Each slice ends at a wall-clock deadline; the time still left is
      // measured on the monotonic clock, so a change of the wall clock moves
      // only the end of the slice during which it happens.
      int64_t start = GetMonotonicTimeMicros();
      int64_t end = SaturatingAdd(start, microseconds);
      int64_t remaining = microseconds;
      try {
         do {
            int64_t deadline = SaturatingAdd(GetTimeOfDayMicros(), remaining);
            error = WaitUntil(deadline);
            if (error != 0 && error != ETIMEDOUT) {
               break;
            }
            error = 0;
            // A wake-up that comes with the time-out still counts.
            if (ConsumeWakeup(registeredAt)) {
               woken = true;
               break;
            }
            remaining = end - GetMonotonicTimeMicros();
         } while (remaining >= 0);
      } catch (...) {
         // The wall clock failed: leave as from a failed wait.
         clockFailure = std::current_exception();
         error = EINVAL;
      }
   }

   FUNDIX_ASSERT(_nativeMutex._owner == 0);
   _nativeMutex._owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
   FUNDIX_ASSERT(_waitingThreads > 0);
   if (error != 0) {
      // A failed wait leaves without consuming a wake-up; keep the wake-ups
      // issued for the remaining waiters within their number.
      _expectedWakeups = std::min(_expectedWakeups, _waitingThreads - 1);
   }
   FUNDIX_ASSERT(_expectedWakeups < _waitingThreads);
   --_waitingThreads;
   _nativeMutex.Unlock();
   mutex->Lock();
   if (clockFailure) {
      std::rethrow_exception(clockFailure);
   }
   if (error != 0) {
      ThrowSystemException(error);
   }
   return woken;
}

// Right after a Signal or Broadcast every registered waiter may take a
// wake-up and there are no more wake-ups than waiters; later arrivals may
// not take these, so the wake-ups never outnumber the waiters that may.
bool ConditionPosix::ConsumeWakeup(uint64_t registeredAt) {
   if (_expectedWakeups > 0 && _wakeupSequence != registeredAt) {
      --_expectedWakeups;
      return true;
   }
   return false;
}

// A signal is sent under the native mutex: sent after it, it could wake a
// waiter that registered meanwhile, which may not take it, instead of the
// one it was counted for.
void ConditionPosix::Signal() {
   _nativeMutex.Lock();
   ++_wakeupSequence;
   _expectedWakeups = std::min(_waitingThreads, _expectedWakeups + 1);
   int error = pthread_cond_signal(&_condition);
   _nativeMutex.Unlock();
   if (error != 0) {
      ThrowSystemException(error);
   }
}

// A broadcast wakes every thread blocked in the wait, and each waiter it was
// counted for is blocked there: registering and starting the wait are one
// step under the native mutex. So it can be sent after that mutex is let
// go, and the woken waiters do not block on it at once.
void ConditionPosix::Broadcast() {
   _nativeMutex.Lock();
   ++_wakeupSequence;
   _expectedWakeups = _waitingThreads;
   _nativeMutex.Unlock();
   int error = pthread_cond_broadcast(&_condition);
   if (error != 0) {
      ThrowSystemException(error);
   }
}

}  // namespace Fundix::System
