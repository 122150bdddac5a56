#include "fundix/system/timerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "fundix/asio/poolTesting.h"
#include "fundix/main/exception.h"
#include "public/fundix/scopeGuard.h"
#include "testing/testApp.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::WaitFor;

// What the timers' functions saw, in the order they ran.
struct Fired {
   std::mutex mutex;
   std::vector<int> order;
   std::vector<ScheduledItem*> items;

   std::vector<int> Order() {
      std::lock_guard<std::mutex> lock(mutex);
      return order;
   }
};

ThreadPool::ScheduledFunctor Record(std::shared_ptr<Fired> fired, int id) {
   return ThreadPool::ScheduledFunctor([fired, id](ScheduledItem* item) {
      std::lock_guard<std::mutex> lock(fired->mutex);
      fired->order.push_back(id);
      fired->items.push_back(item);
   });
}

// Timers fire in the order of their due times, each once with its own
// item; a cancel before the due time stops its timer (true), one after it
// changes nothing (false); a negative delay is refused.
TEST(TimerThreadTest, TimersFireOnceInTheOrderOfTheirDueTimesUnlessCancelled) {
   TimerThread* timers = TimerThread::Get();
   auto fired = std::make_shared<Fired>();
   Ref<ScheduledItem> late, early, cancelled, soon;
   timers->Schedule(Record(fired, 3), 300'000, late);
   timers->Schedule(Record(fired, 2), 150'000, early);
   timers->Schedule(Record(fired, 9), 3600'000'000LL, cancelled);
   timers->Schedule(Record(fired, 1), 0, soon);
   EXPECT_TRUE(cancelled->Cancel());
   EXPECT_FALSE(cancelled->Cancel());
   ASSERT_TRUE(WaitFor([&] { return fired->Order().size() == 3; }));
   EXPECT_EQ((std::vector<int>{1, 2, 3}), fired->Order());
   EXPECT_EQ((std::vector<ScheduledItem*>{soon.Get(), early.Get(), late.Get()}), fired->items);
   EXPECT_FALSE(late->Cancel());

   Ref<ScheduledItem> refused;
   EXPECT_THROW(timers->Schedule(Record(fired, 4), -1, refused), InvalidArgumentException);
   EXPECT_TRUE(refused.IsNull());
}

// A cancelled timer leaves the queue at once and never runs, also once its
// due time has passed. The first timer holds the thread until the short
// one is cancelled, so the cancel never races its firing: the cancel
// itself lets go of the timer's function (what it holds), not the thread.
// The timer due after it then shows the thread went past it.
TEST(TimerThreadTest, ACancelledTimerLeavesTheQueueAndNeverRuns) {
   TimerThread* timers = TimerThread::Get();
   auto fired = std::make_shared<Fired>();
   auto gate = std::make_shared<TrevaloTesting::Gate>();
   auto holding = std::make_shared<std::atomic<bool>>(false);
   Ref<ScheduledItem> holder, cancelled, later;
   timers->Schedule(ThreadPool::ScheduledFunctor([gate, holding](ScheduledItem*) {
                       *holding = true;
                       gate->Pass();
                    }),
                    0, holder);
   ScopeGuard release([gate] { gate->Open(); });
   auto held = std::make_shared<int>(0);
   const std::weak_ptr<int> watch = held;
   const ThreadPool::ScheduledFunctor record = Record(fired, 1);
   timers->Schedule(
       ThreadPool::ScheduledFunctor([held, record](ScheduledItem* item) { record.Invoke(item); }),
       20'000, cancelled);
   held.reset();
   timers->Schedule(Record(fired, 2), 40'000, later);
   ASSERT_TRUE(WaitFor([&] { return holding->load(); }));
   EXPECT_FALSE(watch.expired());
   EXPECT_TRUE(cancelled->Cancel());
   EXPECT_TRUE(watch.expired());
   gate->Open();
   ASSERT_TRUE(WaitFor([&] { return !fired->Order().empty(); }));
   EXPECT_EQ((std::vector<int>{2}), fired->Order());
}

// A timer due before every queued one wakes the thread, which would
// otherwise sleep until the earliest timer it knew of: a soon timer
// scheduled after one an hour away fires. By then the thread sleeps until
// the hour timer: a marker due at once, queued after it, has fired.
TEST(TimerThreadTest, ASoonTimerScheduledAfterALateOneFires) {
   TimerThread* timers = TimerThread::Get();
   auto fired = std::make_shared<Fired>();
   Ref<ScheduledItem> late, marker, soon;
   timers->Schedule(Record(fired, 9), 3600'000'000LL, late);
   timers->Schedule(Record(fired, 1), 0, marker);
   ASSERT_TRUE(WaitFor([&] { return fired->Order().size() == 1; }));
   timers->Schedule(Record(fired, 2), 10'000, soon);
   EXPECT_TRUE(WaitFor([&] { return fired->Order().size() == 2; }));
   EXPECT_EQ((std::vector<int>{1, 2}), fired->Order());
   EXPECT_TRUE(late->Cancel());
}

// A timer's function often holds its owner, which holds the timer: the
// function goes once the timer has fired or been cancelled, so neither
// keeps the other alive.
TEST(TimerThreadTest, AFunctionIsLetGoOnceItsTimerFiredOrWasCancelled) {
   class Owner : public ObjectImpl {};
   for (bool cancel : {false, true}) {
      SCOPED_TRACE(cancel ? "cancelled" : "fired");
      Ref<Owner> owner(new Owner());
      auto ran = std::make_shared<std::atomic<bool>>(false);
      Ref<ScheduledItem> timer;
      TimerThread::Get()->Schedule(
          ThreadPool::ScheduledFunctor([owner, ran](ScheduledItem*) { *ran = true; }),
          cancel ? 3600'000'000LL : 0, timer);
      if (cancel) {
         EXPECT_EQ(2, owner->GetRefCount());
         EXPECT_TRUE(timer->Cancel());
      }
      EXPECT_TRUE(WaitFor([&] { return owner->GetRefCount() == 1; }));
      EXPECT_EQ(!cancel, ran->load());
   }
}

}  // namespace
}  // namespace Fundix::System
