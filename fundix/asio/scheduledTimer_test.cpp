#include "fundix/asio/scheduledTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fundix/asio/poolTesting.h"
#include "fundix/main/exception.h"
#include "fundix/system/clock.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::PoolScope;
using TrevaloTesting::WaitFor;

TEST(ScheduledTimerTest, DelayZeroRunsSoonAsTaskWorkWithTheTimer) {
   PoolScope pool;
   std::atomic<bool> ran{false};
   ScheduledItem* argument = nullptr;
   ThreadPool* runningOn = nullptr;
   Ref<ScheduledItem> item;
   pool->ScheduleWork(
       [&](ScheduledItem* timer) {
          argument = timer;
          runningOn = GetThreadPool();
          ran = true;
       },
       0, item);
   ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
   EXPECT_EQ(item.Get(), argument);
   EXPECT_EQ(pool.Get(), runningOn);
   EXPECT_FALSE(item->Cancel());  // already fired
}

TEST(ScheduledTimerTest, NegativeDelayIsRefusedAndLeavesTheItem) {
   PoolScope pool;
   Ref<ScheduledItem> item(new CancellableItem([] { return false; }));
   ScheduledItem* before = item.Get();
   try {
      pool->ScheduleWork([](ScheduledItem*) {}, -1, item);
      ADD_FAILURE() << "no exception";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument", e.what());
   }
   EXPECT_EQ(before, item.Get());
}

TEST(ScheduledTimerTest, CancelStopsOnlyAPendingWait) {
   PoolScope pool;
   std::atomic<int> runs{0};
   Ref<ScheduledItem> item;
   pool->ScheduleWork([&](ScheduledItem*) { runs++; }, 30000, item);
   EXPECT_TRUE(item->Cancel());
   EXPECT_FALSE(item->Cancel());
   std::this_thread::sleep_for(std::chrono::milliseconds(80));
   EXPECT_EQ(0, runs.load());

   // Never armed: nothing to stop.
   Ref<ScheduledTimer> idle(new ScheduledTimer(pool->GetIoService()));
   EXPECT_FALSE(idle->Cancel());

   // ScheduleWorkItem ignores the item argument.
   std::atomic<bool> plain{false};
   ScheduleWorkItem(
       pool.Get(), [&] { plain = true; }, 1000, item);
   ASSERT_TRUE(WaitFor([&] { return plain.load(); }));
}

// Timers fire in the order of their due times, whatever the order they were
// scheduled in, and never before they are due.
TEST(ScheduledTimerTest, TimersFireInDueOrder) {
   PoolScope pool({{"TaskMin", "1"}, {"TaskMax", "1"}});
   const std::vector<int64_t> delaysMs = {125, 25, 175, 75, 0, 225, 50, 150, 100, 200};
   std::mutex mutex;
   std::vector<size_t> fired;
   std::atomic<int> early{0};
   std::vector<Ref<ScheduledItem>> items(delaysMs.size());
   // A timer is armed somewhere between the clock readings taken before and
   // after its ScheduleWork, so its due time lies in [earliest, latest]. On
   // a loaded machine the loop itself can stall; only a pair whose due
   // ranges do not overlap has an order the pool must keep.
   std::vector<int64_t> earliest(delaysMs.size());
   std::vector<int64_t> latest(delaysMs.size());
   for (size_t i = 0; i < delaysMs.size(); i++) {
      int64_t delayMs = delaysMs[i];
      earliest[i] = GetMonotonicTimeMicros() + delayMs * 1000;
      int64_t due = earliest[i];
      pool->ScheduleWork(
          [&, i, due](ScheduledItem*) {
             if (GetMonotonicTimeMicros() < due) {
                early++;
             }
             std::lock_guard<std::mutex> lock(mutex);
             fired.push_back(i);
          },
          delayMs * 1000, items[i]);
      latest[i] = GetMonotonicTimeMicros() + delayMs * 1000;
   }
   ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return fired.size() == delaysMs.size();
   }));
   std::lock_guard<std::mutex> lock(mutex);
   for (size_t a = 0; a < fired.size(); a++) {
      for (size_t b = a + 1; b < fired.size(); b++) {
         EXPECT_FALSE(latest[fired[b]] < earliest[fired[a]])
             << "timer " << fired[b] << " was due before timer " << fired[a]
             << " but fired after it";
      }
   }
   EXPECT_EQ(0, early.load());
}

// Threads race Cancel against expiry: a true Cancel means the function never
// runs, a false one that it ran exactly once. Two threads cancelling the
// same timer never both win.
TEST(ScheduledTimerTest, CancelRacesAreSafe) {
   PoolScope pool;
   constexpr int kTimers = 2000;
   std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[kTimers]);
   std::vector<Ref<ScheduledItem>> items(kTimers);
   for (int i = 0; i < kTimers; i++) {
      runs[i] = 0;
      std::atomic<int>* run = &runs[i];
      // Due times spread over 0 to 495 ms: the cancellers meet some timers
      // before, some at and some after their expiry.
      pool->ScheduleWork([run](ScheduledItem*) { (*run)++; }, (i % 100) * 5000, items[i]);
   }
   std::unique_ptr<std::atomic<int>[]> wins(new std::atomic<int>[kTimers]);
   for (int i = 0; i < kTimers; i++) {
      wins[i] = 0;
   }
   // The cancellers start once the first timer due at once has run, so that
   // even on a loaded machine some meet timers that already ran.
   ASSERT_TRUE(WaitFor([&] { return runs[0].load() != 0; }));
   std::vector<std::thread> cancellers;
   for (int t = 0; t < 4; t++) {
      cancellers.emplace_back([&, t] {
         // Two threads walk each half, one forwards and one backwards.
         for (int n = 0; n < kTimers / 2; n++) {
            int i = (t % 2 == 0 ? n : kTimers / 2 - 1 - n) + (t / 2) * (kTimers / 2);
            if (items[i]->Cancel()) {
               wins[i]++;
            }
         }
      });
   }
   for (std::thread& canceller : cancellers) {
      canceller.join();
   }
   // Whatever was not cancelled fires.
   ASSERT_TRUE(WaitFor([&] {
      for (int i = 0; i < kTimers; i++) {
         if (wins[i].load() == 0 && runs[i].load() == 0) {
            return false;
         }
      }
      return true;
   }));
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   int wrong = 0;
   int cancelled = 0;
   for (int i = 0; i < kTimers; i++) {
      cancelled += wins[i].load();
      wrong += wins[i].load() + runs[i].load() != 1;
   }
   EXPECT_EQ(0, wrong);
   EXPECT_GT(cancelled, 0);
   EXPECT_LT(cancelled, kTimers);
}

}  // namespace
}  // namespace Fundix::System
