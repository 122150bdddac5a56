/*
 * Exercises QorMutex from outside: counter names, order reports, thread-state marks, timed waits,
 * profiling and the per-thread record. Log text is gathered with LogCapture, marks are read
 * through DumpThreadStates, and counters are looked up in the published map. Tolerance, profiled
 * names and counters belong to the process and outlast a test, so what one test configures through
 * QorMutex_Init is still set for those after it.
 */
#include "common/qorMutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/perfCounter/publishedAccumulatorMap.h"
#include "fundix/system/threadState.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"

namespace {

using Fundix::Ref;

Ref<QorMutex> Make(const char* name, int32_t rank) {
   return Ref<QorMutex>(new QorMutex(name, rank, false));
}

std::vector<std::string> MarksOf(pthread_t thread) {
   std::map<pthread_t, std::vector<std::string>> states;
   Fundix::System::DumpThreadStates(states, 10);
   // A thread without an entry gives an empty list, so HasMark answers false for it.
   return states[thread];
}

bool HasMark(pthread_t thread, const std::string& mark) {
   auto marks = MarksOf(thread);
   return std::find(marks.begin(), marks.end(), mark) != marks.end();
}

// A suffix goes if it is a number that fits 32 bits. In "a-b-3" just the last part is cut, and
// 99999999999 is too large, so that name stays whole.
TEST(QorMutex, CounterNamesDropANumberedSuffix) {
   const struct {
      const char* name;
      const char* counter;
   } cases[] = {
       {"Pool-12", "QorMutex/Name='Pool'"},
       {"Pool-x", "QorMutex/Name='Pool-x'"},
       {"Pool", "QorMutex/Name='Pool'"},
       {"Pool-99999999999", "QorMutex/Name='Pool-99999999999'"},
       {"a-b-3", "QorMutex/Name='a-b'"},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(Make(c.name, 0)->GetCounterName(), c.counter);
   }
}

TEST(QorMutex, LockOrderViolationsAreLoggedWithABacktraceAndTheLockIsTaken) {
   const struct {
      std::vector<int32_t> held;
      int32_t taken;
      bool reported;
   } cases[] = {
       {{10}, 5, false},  {{10}, 10, true},
       {{10}, 12, true},  {{10, 5}, 7, true},  // only the most recent mutex counts
       {{0}, -10, false}, {{}, 100, false},
   };
   // The held mutexes are locked in the listed order, each ranking below the one before, so the
   // setup itself breaks no rule. In the case {10, 5} with 7, the 7 would fit under 10 but is
   // compared with 5, the top, and is reported.
   for (const auto& c : cases) {
      std::vector<Ref<QorMutex>> held;
      for (int32_t rank : c.held) {
         held.push_back(Make(("held" + std::to_string(rank)).c_str(), rank));
         held.back()->Lock();
      }
      Ref<QorMutex> taken = Make("taken", c.taken);
      // Opened after the setup locks, so the records are about the lock under test.
      TrevaloTesting::LogCapture capture;
      taken->Lock();
      EXPECT_TRUE(taken->IsLockedByCurrentThread());
      std::string records = capture.Records();
      if (c.reported) {
         std::string expected = "[error] ### Locking taken (" + std::to_string(c.taken) +
                                ") conflicts with held" + std::to_string(c.held.back()) + " (" +
                                std::to_string(c.held.back()) + ")\n[error] Backtrace: ";
         // Compared as a prefix, because the backtrace text that follows differs from run to run.
         EXPECT_EQ(records.rfind(expected, 0), 0u) << records;
      } else {
         EXPECT_EQ(records, "");
      }
      taken->Unlock();
      // Released backwards: ReleaseBookkeeping steps from the thread's top, so another order would
      // unlink the wrong mutex.
      for (auto it = held.rbegin(); it != held.rend(); ++it) {
         (*it)->Unlock();
      }
      EXPECT_TRUE(QorMutex_NoneHeld());
   }
}

TEST(QorMutex, ThreadStateShowsHeldAndWaitingMutexes) {
   Ref<QorMutex> mutex = Make("Gate", 0);
   std::promise<pthread_t> waiting;
   bool done = false;
   std::thread waiter([&] {
      QorMutexLock lock(mutex.Get(), "waiter");
      EXPECT_TRUE(HasMark(pthread_self(), "LOCKED_QOR_MUTEX::Gate"));
      // Sent while the lock is held. The main thread can therefore get the mutex no earlier than
      // when the waiter gives it up inside Wait, which makes the mark checks below free of timing
      // luck.
      waiting.set_value(pthread_self());
      // done is a plain bool because both threads touch it while holding the mutex. The loop also
      // covers a wake-up that comes before it is set.
      while (!done) {
         EXPECT_TRUE(mutex->Wait(0));
      }
      EXPECT_TRUE(HasMark(pthread_self(), "LOCKED_QOR_MUTEX::Gate"));
      EXPECT_FALSE(HasMark(pthread_self(), "WAITING_QOR_MUTEX::Gate"));
   });
   pthread_t id = waiting.get_future().get();
   {
      QorMutexLock lock(mutex.Get(), "main");
      // Holding the lock: the waiter is inside Wait.
      EXPECT_TRUE(HasMark(id, "WAITING_QOR_MUTEX::Gate"));
      // Wait takes the LOCKED mark away before it sets WAITING, so the two don't show together for
      // this mutex.
      EXPECT_FALSE(HasMark(id, "LOCKED_QOR_MUTEX::Gate"));
      EXPECT_TRUE(mutex->IsLockedByCurrentThread());
      done = true;
      // The waiter has to take the mutex again before Wait returns, so it goes on once this block
      // ends and the lock is released.
      mutex->Broadcast();
   }
   waiter.join();
   EXPECT_TRUE(QorMutex_NoneHeld());
}

TEST(QorMutex, TimedWaitRunsOutAndOwnerLockLocksOnce) {
   Ref<QorMutex> mutex = Make("Timed", 0);
   QorMutexLock lock(mutex.Get(), "site");
   // Nothing signals this mutex, so the 5 milliseconds pass and Wait gives false. The lock is held
   // again even then, which the scoped lock's Unlock relies on.
   EXPECT_FALSE(mutex->Wait(5));
   EXPECT_TRUE(mutex->IsLockedByCurrentThread());
   {
      QorMutexOwnerLock again(mutex.Get());  // already owned: no second lock
      EXPECT_TRUE(mutex->IsLockedByCurrentThread());
   }
   // The inner scope has ended without unlocking, because the owner lock found the mutex already
   // owned.
   EXPECT_TRUE(mutex->IsLockedByCurrentThread());
   std::thread([&] { EXPECT_FALSE(mutex->IsLockedByCurrentThread()); }).join();
}

TEST(QorMutex, ProfiledMutexesReportLongHoldsAndCountThem) {
   auto root = TrevaloTesting::TestAppRoot();
   // With a tolerance of 1, a time has to reach 2 whole milliseconds to be reported; the sleeps of
   // 20 below are well beyond that.
   root->Set("trace/mutex/toleranceThresholdMS", "1");
   // The extra blanks check the splitting: two names come out and no empty ones.
   root->Set("trace/mutex/profiledMutexes", "  Slow-3   Other ");
   {
      // The logger "QorMutex" starts with the default logger's mask, which
      // a capture raises to trivia.
      TrevaloTesting::LogCapture capture;
      QorMutex_Init();
      EXPECT_EQ(capture.Records(),
                "[verbose] Profiling mutex: Slow-3\n[verbose] Profiling mutex: Other\n");
   }

   auto hold = [](const char* name) {
      // A new mutex for each call, so its profiling choice is made after QorMutex_Init has filled
      // the set.
      Ref<QorMutex> mutex = Make(name, 0);
      TrevaloTesting::LogCapture capture;
      mutex->Lock();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      mutex->Unlock();
      return capture.Records();
   };
   std::string slow = hold("Slow-3");
   EXPECT_NE(slow.find("[warning] Mutex Slow-3 locked for "), std::string::npos) << slow;
   // Profiling is decided by the full name "Slow-3", but the counter is the shared one without the
   // number.
   EXPECT_NE(slow.find(" milliseconds(counterName: QorMutex/Name='Slow')"), std::string::npos);
   EXPECT_NE(slow.find("[trivia] Backtrace: ***WARNING***"), std::string::npos);
   EXPECT_NE(Fundix::PerfCounter::PublishedAccumulatorMap::GetInstance()->Find(
                 "/QorMutex/Name='Slow'/LockTimeThresholdCrossed"),
             nullptr);
   // Only the listed names are profiled; Slow-4 is another name.
   EXPECT_EQ(hold("Slow-4"), "");
   EXPECT_EQ(hold("Unlisted"), "");

   // A slow acquisition of a profiled mutex.
   Ref<QorMutex> other = Make("Other", 0);
   std::promise<void> locked;
   std::thread holder([&] {
      QorMutexLock lock(other.Get(), "holder");
      locked.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   });
   // Waits until the holder has the mutex; otherwise the Lock below could win and have nothing to
   // wait for.
   locked.get_future().wait();
   std::string records;
   {
      TrevaloTesting::LogCapture capture;
      other->Lock();
      // Read before the Unlock, so this thread's release adds nothing to the text.
      records = capture.Records();
      other->Unlock();
   }
   holder.join();
   EXPECT_NE(records.find("[warning] Mutex acquisition for Other took "), std::string::npos)
       << records;
   EXPECT_NE(Fundix::PerfCounter::PublishedAccumulatorMap::GetInstance()->Find(
                 "/QorMutex/Name='Other'/AcquireTimeThresholdCrossed"),
             nullptr);
}

// The text "soon" is no number. The check is on the warning; the value QorMutex_Init hands over as
// fallback is the tolerance in force at that moment.
TEST(QorMutex, ABadToleranceKeepsTheDefault) {
   auto root = TrevaloTesting::TestAppRoot();
   root->Set("trace/mutex/toleranceThresholdMS", "soon");
   TrevaloTesting::LogCapture capture;
   QorMutex_Init();
   EXPECT_NE(capture.Records().find("[warning] [QorConfig] Invalid specified value property: "
                                    "trace/mutex/toleranceThresholdMS"),
             std::string::npos);
}

TEST(QorMutex, AThreadThatEndsLeavesNoRecord) {
   // A thread of its own gives a fresh record and a real thread end. The scoped lock is destroyed
   // as the lambda returns, so the mutex is already off the record by the time the thread ends.
   std::thread([] {
      Ref<QorMutex> mutex = Make("Brief", 0);
      QorMutexLock lock(mutex.Get(), "site");
      EXPECT_NE(QorMutex_GetThreadState()->top, nullptr);
   }).join();
   // The exit callback freed the record; the leak checker of the sanitizer
   // build would see it otherwise.
}

}  // namespace
