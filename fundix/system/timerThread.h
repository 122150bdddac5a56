// One-shot timers that fire on a thread of their own rather than as work of
// the pool. The timers of a host's check (the keep-alive ping's interval and
// its time-out) must fire while every task thread is busy checking hosts,
// the normal state of a fleet larger than TaskMax, in which a pool timer
// waits in the task queue behind the very checks it is there to watch. A
// timer's function runs on this thread at its due time, one after the
// other, so it must be short and never block: take a lock, start or end
// asynchronous work, and leave anything longer to the pool.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "fundix/main/lockableImpl.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

class TimerThread : public WaitableObjectImpl {
public:
   // The process's timer thread, made on first use and never destroyed.
   static TimerThread* Get();

   // As the pool's ScheduleWork: after delayMicros work runs once on this
   // thread with the item, unless the item's Cancel stopped it first (Cancel
   // is true exactly then; a function that is running or has run is not
   // waited for). InvalidArgumentException "Invalid argument" for a negative
   // delay. The first call starts the thread; SystemException when it cannot
   // start. Either failure leaves item untouched.
   void Schedule(const ThreadPool::ScheduledFunctor& work, int64_t delayMicros,
                 Ref<ScheduledItem>& item);

private:
   class Timer;
   // Due time on the monotonic clock, then the order of scheduling.
   using Key = std::pair<int64_t, uint64_t>;

   TimerThread() = default;

   void Run();
   // The lock is held: the first timer once it is due, with its function.
   void TakeDue(Ref<Timer>& timer, ThreadPool::ScheduledFunctor& work);
   bool Withdraw(Timer* timer);

   // Lock order: this lock is the last one taken; no function runs under
   // it. The map holds each armed timer, and the timer its function.
   std::map<Key, Ref<Timer>> _due;
   uint64_t _scheduled = 0;
   bool _threadStarted = false;
};

}  // namespace Fundix::System
