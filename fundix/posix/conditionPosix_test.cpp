#include "fundix/posix/conditionPosix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fundix/system/clock.h"
#include "fundix/system/systemFactory.h"
#include "testing/deathTest.h"

namespace Fundix::System {
namespace {

struct Fixture {
   Fixture() {
      GetSystemFactory()->CreateMutex(mutex);
      GetSystemFactory()->CreateCondition(condition);
   }
   Ref<Mutex> mutex;
   Ref<Condition> condition;
};

// Blocks until count reaches n (a count that never comes is a hang the test
// runner's time-out reports).
void AwaitCount(const std::atomic<int>& count, int n) {
   while (count.load() < n) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
   }
}

TEST(ConditionTest, NegativeTimeReturnsAtOnceWithoutReleasingTheMutex) {
   Fixture f;
   f.mutex->Lock();
   EXPECT_FALSE(f.condition->TimedWait(f.mutex.Get(), -1));
   EXPECT_TRUE(f.mutex->IsLocked());
   f.mutex->Unlock();
}

// Time-outs are measured on the monotonic clock: a wait ends false no
// earlier than its time.
TEST(ConditionTest, TimedWaitWithoutSignalEndsFalseAfterItsTime) {
   Fixture f;
   struct Case {
      int64_t micros;
   } cases[] = {{0}, {1}, {20000}, {120000}};
   for (const Case& c : cases) {
      f.mutex->Lock();
      int64_t start = GetMonotonicTimeMicros();
      EXPECT_FALSE(f.condition->TimedWait(f.mutex.Get(), c.micros)) << c.micros;
      int64_t elapsed = GetMonotonicTimeMicros() - start;
      EXPECT_TRUE(f.mutex->IsLocked());
      f.mutex->Unlock();
      EXPECT_GE(elapsed, c.micros);
   }
}

TEST(ConditionTest, HugeTimeOutStillWakesOnSignal) {
   Fixture f;
   std::atomic<int> waiting{0};
   bool woken = false;
   std::thread waiter([&] {
      f.mutex->Lock();
      ++waiting;
      woken = f.condition->TimedWait(f.mutex.Get(), INT64_MAX);
      f.mutex->Unlock();
   });
   AwaitCount(waiting, 1);
   f.mutex->Lock();  // only once the waiter is inside its wait
   f.condition->Signal();
   f.mutex->Unlock();
   waiter.join();
   EXPECT_TRUE(woken);
}

// A signal with nobody waiting is not remembered: a later waiter returns only
// on the next signal.
TEST(ConditionTest, SignalWithoutWaiterIsNotRemembered) {
   Fixture f;
   f.condition->Signal();
   f.condition->Broadcast();
   f.mutex->Lock();
   EXPECT_FALSE(f.condition->TimedWait(f.mutex.Get(), 30000));
   f.mutex->Unlock();
}

// The waiter gives up the caller's mutex only after it has registered, so a
// signal sent by a thread that takes that mutex next is never lost, however
// the two threads interleave. Every round must wake well inside its
// generous time-out.
TEST(ConditionTest, SignalAfterTheWaiterReleasedTheMutexIsNeverLost) {
   Fixture f;
   constexpr int kRounds = 2000;
   int turn = 0;  // guarded by mutex
   std::atomic<int> missed{0};
   std::thread waiter([&] {
      for (int round = 1; round <= kRounds; ++round) {
         f.mutex->Lock();
         turn = round;  // the signaller may go now, but it needs the mutex
         if (!f.condition->TimedWait(f.mutex.Get(), 5000000)) {
            ++missed;
         }
         f.mutex->Unlock();
      }
   });
   for (int round = 1; round <= kRounds; ++round) {
      for (;;) {
         f.mutex->Lock();
         if (turn == round) break;
         f.mutex->Unlock();
         std::this_thread::yield();
      }
      f.condition->Signal();
      f.mutex->Unlock();
   }
   waiter.join();
   EXPECT_EQ(0, missed.load());
}

// The pattern of the check runner: workers count themselves done under the
// mutex and signal; the waiter tests the count before every wait, so signals
// sent before it started waiting are not lost to it, and it never waits out
// a time-out (a minute each, far beyond any worker's delay).
TEST(ConditionTest, WaiterThatTestsItsStateMissesNoEarlierSignal) {
   Fixture f;
   constexpr int kWorkers = 8;
   int finished = 0;  // guarded by mutex
   std::vector<std::thread> workers;
   for (int i = 0; i < kWorkers; ++i) {
      workers.emplace_back([&, i] {
         if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5 * i));
         f.mutex->Lock();
         ++finished;
         f.condition->Signal();
         f.mutex->Unlock();
      });
   }
   std::this_thread::sleep_for(std::chrono::milliseconds(10));  // some have signalled already
   int timeouts = 0;
   f.mutex->Lock();
   while (finished < kWorkers) {
      if (!f.condition->TimedWait(f.mutex.Get(), 60000000)) ++timeouts;
   }
   f.mutex->Unlock();
   for (auto& w : workers) w.join();
   EXPECT_EQ(0, timeouts);
}

// A thread that starts waiting after a signal was sent must not take the
// wake-up issued for the thread that was already waiting.
TEST(ConditionTest, LaterWaiterDoesNotTakeAnEarlierWaitersWakeUp) {
   Fixture f;
   int missed = 0;
   for (int round = 0; round < 300; ++round) {
      bool go = false;  // guarded by mutex
      std::atomic<int> waiting{0};
      bool woken = false;
      std::thread first([&] {
         f.mutex->Lock();
         ++waiting;
         woken = f.condition->TimedWait(f.mutex.Get(), 2000000);
         f.mutex->Unlock();
      });
      AwaitCount(waiting, 1);
      f.mutex->Lock();
      go = true;
      f.condition->Signal();
      // The newcomer queues for the mutex now and enters its wait as soon as
      // it gets the mutex, racing the woken thread.
      std::thread newcomer([&] {
         f.mutex->Lock();
         if (!go) ADD_FAILURE();
         f.condition->TimedWait(f.mutex.Get(), 2000);
         f.mutex->Unlock();
      });
      f.mutex->Unlock();
      newcomer.join();
      first.join();
      missed += !woken;
   }
   EXPECT_EQ(0, missed);
}

TEST(ConditionTest, TwoSignalsReleaseTwoOfThreeWaitersAndBroadcastTheLast) {
   Fixture f;
   std::atomic<int> waiting{0};
   std::atomic<int> woken{0};
   std::vector<std::thread> threads;
   for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&] {
         f.mutex->Lock();
         ++waiting;
         f.condition->Wait(f.mutex.Get());
         ++woken;
         f.mutex->Unlock();
      });
   }
   AwaitCount(waiting, 3);
   // Taking the mutex after all three counted means all three are waiting.
   f.mutex->Lock();
   f.condition->Signal();
   f.condition->Signal();
   f.mutex->Unlock();
   AwaitCount(woken, 2);
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   EXPECT_EQ(2, woken.load());
   f.mutex->Lock();
   f.condition->Broadcast();
   f.mutex->Unlock();
   for (auto& t : threads) t.join();
   EXPECT_EQ(3, woken.load());
}

// A broadcast wakes only the threads waiting when it was sent.
TEST(ConditionTest, BroadcastDoesNotCarryOverToLaterWaiters) {
   Fixture f;
   std::atomic<int> waiting{0};
   std::thread first([&] {
      f.mutex->Lock();
      ++waiting;
      f.condition->Wait(f.mutex.Get());
      f.mutex->Unlock();
   });
   AwaitCount(waiting, 1);
   f.mutex->Lock();
   f.condition->Broadcast();
   f.mutex->Unlock();
   first.join();
   f.mutex->Lock();
   EXPECT_FALSE(f.condition->TimedWait(f.mutex.Get(), 20000));
   f.mutex->Unlock();
}

TEST(ConditionDeathTest, WaitingWithoutHoldingTheMutexIsFatal) {
   EXPECT_DEATH(
      {
         Fixture f;
         f.condition->Wait(f.mutex.Get());
      },
      TrevaloTesting::Literal("Assert Failed: \"mutex->IsLocked()\""));
}

}  // namespace
}  // namespace Fundix::System
