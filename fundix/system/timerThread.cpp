/*
 * Keeps pending timers in a map sorted by due time and runs their functions one by one on a single
 * thread. Schedule adds a timer and wakes the thread if that timer is now the first. Run takes the
 * first due timer under the lock and invokes its function after releasing it. Cancel goes through
 * Withdraw, and whichever of Withdraw and TakeDue clears armed first decides whether the function
 * runs.
 */
#include "fundix/system/timerThread.h"

#include <exception>
#include <limits>

#include "fundix/asio/escapedException.h"
#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/system/clock.h"
#include "fundix/system/thread.h"

namespace Fundix::System {

namespace {

// The thread runs short functions only.
constexpr unsigned kStackSizeKb = 256;

}  // namespace

class TimerThread::Timer : public ScheduledItemMixin, public ObjectImpl {
public:
   Timer(TimerThread* owner, const ThreadPool::ScheduledFunctor& work)
       : owner(owner), work(work) {}

   bool Cancel() override { return owner->Withdraw(this); }

   TimerThread* const owner;
   // Under the owner's lock: the key while armed, the function until it is
   // taken to run or the timer is cancelled.
   Key key;
   bool armed = false;
   ThreadPool::ScheduledFunctor work;
};

TimerThread* TimerThread::Get() {
   static NoDestructor<Ref<TimerThread>> timers(new TimerThread());
   return timers->Get();
}

void TimerThread::Schedule(const ThreadPool::ScheduledFunctor& work, int64_t delayMicros,
                           Ref<ScheduledItem>& item) {
   if (delayMicros < 0) {
      throw InvalidArgumentException();
   }
   Ref<Timer> timer(new Timer(this, work));
   {
      Locker lock(this);
      if (!_threadStarted) {
         // The object is never destroyed: the thread needs no reference.
         TimerThread* self = this;
         Ref<Thread> thread;
         StartThread(Functor<void>([self] { self->Run(); }), kStackSizeKb, thread);
         // Set only after the start succeeded, so when StartThread throws, the next call tries
         // again.
         _threadStarted = true;
      }
      const int64_t now = GetMonotonicTimeMicros();
      // A sum past the int64_t range is capped: at now = 100, the largest delay gives the largest
      // due time, not a negative one.
      const int64_t due = delayMicros > std::numeric_limits<int64_t>::max() - now
                              ? std::numeric_limits<int64_t>::max()
                              : now + delayMicros;
      // The count makes each key unique, so timers with equal due times all get a place and run in
      // scheduling order.
      timer->key = Key(due, _scheduled++);
      timer->armed = true;
      auto placed = _due.emplace(timer->key, timer).first;
      if (placed == _due.begin()) {
         Signal();
      }
   }
   // With a short delay the function may already have run by now, so it must use the item passed
   // to it, not the caller's variable.
   item = timer.Get();
}

bool TimerThread::Withdraw(Timer* timer) {
   ThreadPool::ScheduledFunctor work;
   {
      Locker lock(this);
      if (!timer->armed) {
         return false;
      }
      timer->armed = false;
      work = std::move(timer->work);
      _due.erase(timer->key);
   }
   // The function's references (often its owner's, which holds the timer)
   // go here, outside the lock.
   return true;
}

void TimerThread::TakeDue(Ref<Timer>& timer, ThreadPool::ScheduledFunctor& work) {
   for (;;) {
      if (_due.empty()) {
         Wait();
         continue;
      }
      // Looked up afresh after each wake: the first timer may have been cancelled or overtaken
      // during the wait.
      auto first = _due.begin();
      const int64_t left = first->first.first - GetMonotonicTimeMicros();
      if (left > 0) {
         TimedWait(left);
         continue;
      }
      timer = std::move(first->second);
      _due.erase(first);
      timer->armed = false;
      work = std::move(timer->work);
      return;
   }
}

void TimerThread::Run() {
   try {
      for (;;) {
         // Declared inside the loop so that the function's references go before the next wait, and
         // outside the lock.
         Ref<Timer> timer;
         ThreadPool::ScheduledFunctor work;
         {
            Locker lock(this);
            TakeDue(timer, work);
         }
         work.Invoke(timer.Get());
      }
   } catch (...) {
      EndOnEscapedException("Timer thread", std::current_exception());
   }
}

}  // namespace Fundix::System
