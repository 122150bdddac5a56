/*
 * Tests the reader-writer lock for re-entry, both policies, upgrade, downgrade, fatal misuse and
 * ordered locking of several locks. Since holds belong to threads, the step-by-step tests give
 * each role an Actor, a thread that runs posted tasks one after another. InspectableLock puts
 * counting conditions into the lock, so a test can wait until a thread is really blocked before it
 * takes the next step, instead of guessing with a sleep. The mixed-use test and the last part of
 * the multi-locker test run plain threads freely against each other.
 */
#include "fundix/system/rwLockImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fundix/system/multiLocker.h"
#include "fundix/system/systemFactory.h"
#include "testing/deathTest.h"

namespace Fundix::System {
namespace {

using namespace std::chrono_literals;
using TrevaloTesting::Literal;

// Counts the threads inside a wait. A thread counts itself while it still
// holds the lock's mutex, so once the count shows it, any later operation on
// the lock happens after it is registered with the condition.
class CountingCondition : public Condition, public ObjectImpl {
public:
   explicit CountingCondition(const Ref<Condition>& inner) : _inner(inner) {}
   void Wait(Mutex* mutex) override {
      ++waiting;
      _inner->Wait(mutex);
      --waiting;
   }
   bool TimedWait(Mutex* mutex, int64_t micros) override {
      ++waiting;
      bool woken = _inner->TimedWait(mutex, micros);
      --waiting;
      return woken;
   }
   void Signal() override { _inner->Signal(); }
   void Broadcast() override { _inner->Broadcast(); }

   // Atomic because the test thread reads it without holding the lock's mutex.
   std::atomic<int> waiting{0};

private:
   Ref<Condition> _inner;
};

class InspectableLock : public RWLockImpl {
public:
   // The base constructor has already made the real conditions, and no other thread knows the lock
   // yet, so they can be replaced without the mutex. From then on the lock's own code waits and
   // signals through the wrappers.
   explicit InspectableLock(int32_t policy) : RWLockImpl(policy) {
      _readers = new CountingCondition(readCondition);
      _writers = new CountingCondition(writeCondition);
      readCondition = _readers.Get();
      writeCondition = _writers.Get();
   }
   // Takes the lock's mutex, so it reads the status between operations and not in the middle of
   // one.
   int32_t Status() {
      mutex->Lock();
      int32_t status = _status;
      mutex->Unlock();
      return status;
   }
   int32_t Policy() const { return policy; }
   int ReadersWaiting() const { return _readers->waiting.load(); }
   int WritersWaiting() const { return _writers->waiting.load(); }

private:
   // The same objects as the base's two conditions, kept under their own type to reach the
   // counters.
   Ref<CountingCondition> _readers;
   Ref<CountingCondition> _writers;
};

// A thread that runs posted tasks in order; the locks are held per thread.
class Actor {
public:
   Actor() : _thread([this] { Loop(); }) {}
   ~Actor() {
      {
         std::lock_guard<std::mutex> lock(_mutex);
         _stop = true;
      }
      // Notified after the mutex is released, so the woken thread need not wait for it. The join
      // then lasts until the tasks still queued have run.
      _wake.notify_one();
      _thread.join();
   }

   template <class F>
   auto Post(F f) -> std::future<decltype(f())> {
      // A packaged_task can only be moved, but std::function needs something it can copy, hence
      // the shared pointer. An exception thrown by f reaches the caller through the future.
      auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
      auto result = task->get_future();
      {
         std::lock_guard<std::mutex> lock(_mutex);
         _tasks.emplace_back([task] { (*task)(); });
      }
      _wake.notify_one();
      return result;
   }

   // Runs f on the actor and returns its result.
   template <class F>
   auto Do(F f) {
      return Post(std::move(f)).get();
   }

private:
   void Loop() {
      for (;;) {
         std::function<void()> task;
         {
            std::unique_lock<std::mutex> lock(_mutex);
            _wake.wait(lock, [this] { return _stop || !_tasks.empty(); });
            // The wait ends with an empty queue only when a stop was asked for, so tasks posted
            // before destruction are still run.
            if (_tasks.empty()) return;
            task = std::move(_tasks.front());
            _tasks.pop_front();
         }
         // Runs with the queue's mutex released; otherwise a task blocked on a lock would also
         // block every Post to this actor.
         task();
      }
   }

   std::mutex _mutex;
   std::condition_variable _wake;
   std::deque<std::function<void()>> _tasks;
   bool _stop = false;
   // Declared last because members are initialised in this order: the thread starts Loop at once
   // and needs the mutex, condition, queue and flag to exist.
   std::thread _thread;
};

// Blocks until pred holds (a state that never comes is a hang the test
// runner's time-out reports).
template <class Pred>
void AwaitTrue(Pred pred) {
   while (!pred()) {
      std::this_thread::sleep_for(200us);
   }
}

// A zero time-out asks without blocking. False means only that the task has not finished yet, so
// the tests first wait for the blocked state where they expect one.
template <class T>
bool IsReady(const std::future<T>& f) {
   return f.wait_for(0s) == std::future_status::ready;
}

TEST(RWLockTest, SharedReentryCountsEachHold) {
   Ref<InspectableLock> lock(new InspectableLock(1));
   EXPECT_TRUE(lock->IsUnlocked());
   lock->LockShared();
   EXPECT_EQ(1, lock->Status());
   lock->LockShared();
   EXPECT_EQ(2, lock->Status());
   lock->Unlock();
   EXPECT_EQ(1, lock->Status());
   EXPECT_TRUE(lock->IsLockedShared());  // the entry goes only with the last hold
   lock->Unlock();
   EXPECT_EQ(0, lock->Status());
   EXPECT_TRUE(lock->IsUnlocked());
   EXPECT_FALSE(lock->IsLockedShared());
}

// While a writer waits for two readers: under policy 1 (and 2) a new reader
// waits too, but a holder re-entering does not; under policy 0 the new reader
// gets in at once.
TEST(RWLockTest, WaitingWriterHoldsBackNewReadersOnlyUnderPolicyOne) {
   struct Case {
      int32_t policy;
      bool newReaderWaits;
   } cases[] = {{0, false}, {1, true}, {2, true}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.policy);
      Ref<InspectableLock> lock(new InspectableLock(c.policy));
      // Policy 2 must have been stored as 1.
      EXPECT_EQ(c.policy == 0 ? 0 : 1, lock->Policy());
      // Declared after the lock, so the actors are joined before the lock's reference goes.
      Actor reader1, reader2, writer, newcomer;
      reader1.Do([&] { lock->LockShared(); });
      reader2.Do([&] { lock->LockShared(); });
      auto written = writer.Post([&] {
         lock->LockExclusive();
         bool exclusive = lock->IsLockedExclusive();
         lock->Unlock();
         return exclusive;
      });
      // The writer must be blocked before the next steps, or they would not test a waiting writer
      // at all.
      AwaitTrue([&] { return lock->WritersWaiting() == 1; });

      reader1.Do([&] { lock->LockShared(); });  // re-entry never waits
      // Two first holds and the re-entry make 3; the unlock that follows brings it back to 2.
      EXPECT_EQ(3, lock->Status());
      reader1.Do([&] { lock->Unlock(); });

      auto joined = newcomer.Post([&] { lock->LockShared(); });
      if (c.newReaderWaits) {
         AwaitTrue([&] { return lock->ReadersWaiting() == 1; });
         EXPECT_FALSE(IsReady(joined));
      } else {
         joined.get();
         // Under policy 0 the newcomer is the third hold beside those of the two readers.
         EXPECT_EQ(3, lock->Status());
         newcomer.Do([&] { lock->Unlock(); });
      }
      EXPECT_FALSE(IsReady(written));
      // The status goes from 2 to 1 to 0, and only at 0 is the writer signalled.
      reader1.Do([&] { lock->Unlock(); });
      reader2.Do([&] { lock->Unlock(); });
      EXPECT_TRUE(written.get());
      if (c.newReaderWaits) {
         joined.get();  // let in once the writer is done
         newcomer.Do([&] { lock->Unlock(); });
      }
      EXPECT_EQ(0, lock->Status());
   }
}

// Two readers try to upgrade: the first waits until the other has released
// its shared hold; the second is refused at once and keeps its hold.
TEST(RWLockTest, TryUpgradeFromTwoReaders) {
   for (int32_t policy : {0, 1}) {
      SCOPED_TRACE(policy);
      Ref<InspectableLock> lock(new InspectableLock(policy));
      Actor first, second;
      first.Do([&] { lock->LockShared(); });
      second.Do([&] { lock->LockShared(); });
      auto upgraded = first.Post([&] { return lock->TryUpgrade(); });
      AwaitTrue([&] { return lock->WritersWaiting() == 1; });

      // Refused because the first upgrader is still waiting. If it waited as well, neither shared
      // hold would ever go and the test would hang.
      EXPECT_FALSE(second.Do([&] { return lock->TryUpgrade(); }));
      EXPECT_TRUE(second.Do([&] { return lock->IsLockedShared(); }));
      EXPECT_FALSE(IsReady(upgraded));
      // Brings the status from 2 to 1, the upgrader's own hold, which lets it go on to -1.
      second.Do([&] { lock->Unlock(); });

      EXPECT_TRUE(upgraded.get());
      EXPECT_TRUE(first.Do([&] { return lock->IsLockedExclusive(); }));
      EXPECT_EQ(-1, lock->Status());
      first.Do([&] { lock->Unlock(); });
      EXPECT_EQ(0, lock->Status());
   }
}

TEST(RWLockTest, DowngradeLetsBlockedReadersInAndKeepsASharedHold) {
   Ref<InspectableLock> lock(new InspectableLock(1));
   Actor owner, reader1, reader2;
   owner.Do([&] { lock->LockExclusive(); });
   auto r1 = reader1.Post([&] { lock->LockShared(); });
   auto r2 = reader2.Post([&] { lock->LockShared(); });
   AwaitTrue([&] { return lock->ReadersWaiting() == 2; });
   owner.Do([&] { lock->Downgrade(); });
   r1.get();
   r2.get();
   // One hold kept by the owner and one for each reader let in.
   EXPECT_EQ(3, lock->Status());
   EXPECT_TRUE(owner.Do([&] { return lock->IsLockedShared(); }));
   EXPECT_FALSE(owner.Do([&] { return lock->IsLockedExclusive(); }));
   for (Actor* a : {&owner, &reader1, &reader2}) a->Do([&] { lock->Unlock(); });
   EXPECT_EQ(0, lock->Status());
}

// Mixed use from several threads: writers change two values together under
// the exclusive hold (directly, by upgrade, or and then downgrade), readers
// must always see them equal.
TEST(RWLockTest, MixedUseFromSeveralThreadsKeepsWritesWhole) {
   for (int32_t policy : {0, 1}) {
      Ref<RWLock> lock;
      GetSystemFactory()->CreateRWLock(policy, lock);
      // Plain variables on purpose: only the lock keeps the threads' accesses apart.
      long a = 0, b = 0;
      std::atomic<int> torn{0};
      std::atomic<int> upgrades{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 6; ++t) {
         threads.emplace_back([&, t] {
            for (int i = 0; i < 1500; ++i) {
               // Remainders 2 and 3 share the default branch, so each thread spends 375 of its
               // 1500 rounds on exclusive locking, 375 on upgrading and 750 on shared re-entry.
               switch ((t + i) % 4) {
                  case 0:
                     lock->LockExclusive();
                     ++a;
                     ++b;
                     lock->Unlock();
                     break;
                  case 1:
                     lock->LockShared();
                     if (lock->TryUpgrade()) {
                        ++a;
                        ++b;
                        ++upgrades;
                        lock->Downgrade();
                     }
                     // Reached with a shared hold either way: a refused upgrade leaves it in place
                     // and Downgrade returns to it. One Unlock is therefore right for both.
                     if (a != b) ++torn;
                     lock->Unlock();
                     break;
                  default:
                     lock->LockShared();
                     lock->LockShared();
                     if (a != b) ++torn;
                     lock->Unlock();
                     lock->Unlock();
                     break;
               }
            }
            EXPECT_TRUE(lock->IsUnlocked());
         });
      }
      for (auto& t : threads) t.join();
      EXPECT_EQ(0, torn.load());
      EXPECT_EQ(a, b);
      // Cannot fail by chance: the first thread to ask finds no other upgrader and gets its turn
      // once the other holds are gone.
      EXPECT_GT(upgrades.load(), 0);
   }
}

TEST(RWLockTest, MultiLockerTakesLocksInAddressOrder) {
   std::vector<Ref<InspectableLock>> locks;
   for (int i = 0; i < 3; ++i) locks.emplace_back(new InspectableLock(1));
   {
      RWMultiLocker shared;
      // Added from last to first, so the order of adding differs from the order in the vector.
      for (int i = 2; i >= 0; --i) shared.Add(locks[i].Get());
      shared.LockAllShared();
      for (auto& l : locks) EXPECT_TRUE(l->IsLockedShared());
      shared.UnlockAll();
      for (auto& l : locks) EXPECT_TRUE(l->IsUnlocked());
      shared.Add(locks[0].Get());
      shared.LockAllExclusive();
      EXPECT_TRUE(locks[0]->IsLockedExclusive());
   }  // the destructor releases a held set
   EXPECT_TRUE(locks[0]->IsUnlocked());

   // Overlapping sets in opposite orders from two threads.
   auto run = [&](std::vector<int> order) {
      // Each round builds a new locker, whose destructor releases the three locks. If locks were
      // taken in the order added, one thread could hold lock 0 and the other lock 2, each waiting
      // for the other, and the joins would hang.
      for (int i = 0; i < 2000; ++i) {
         RWMultiLocker locker;
         for (int k : order) locker.Add(locks[k].Get());
         locker.LockAllExclusive();
      }
   };
   std::thread one(run, std::vector<int>{0, 1, 2});
   std::thread two(run, std::vector<int>{2, 1, 0});
   one.join();
   two.join();
}

TEST(RWLockDeathTest, MisuseIsFatal) {
   auto make = [] {
      Ref<RWLock> lock;
      GetSystemFactory()->CreateRWLock(1, lock);
      return lock;
   };
   // The statement runs in a child process, so the fatal assertion ends that process and the test
   // goes on. The shared hold has left a table entry, which LockExclusive refuses.
   EXPECT_DEATH(
      {
         Ref<RWLock> lock = make();
         lock->LockShared();
         lock->LockExclusive();
      },
      Literal("Assert Failed: \"locks.find(this) == locks.end()\""));
   // The entry exists, so LockShared takes the re-entry path and finds the status at -1.
   EXPECT_DEATH(
      {
         Ref<RWLock> lock = make();
         lock->LockExclusive();
         lock->LockShared();
      },
      Literal("Assert Failed: \"_status > 0\""));
   EXPECT_DEATH(make()->Unlock(), Literal("Assert Failed: \"it != locks.end()\""));
   // Two shared holds make the entry 2, and the upgrade accepts exactly 1.
   EXPECT_DEATH(
      {
         Ref<RWLock> lock = make();
         lock->LockShared();
         lock->LockShared();
         lock->TryUpgrade();
      },
      Literal("Assert Failed: \"it != locks.end() && it->second == 1\""));
   EXPECT_DEATH(
      {
         Ref<RWLock> lock = make();
         lock->LockShared();
         lock->Downgrade();
      },
      Literal("Assert Failed: \"it != locks.end() && it->second == -1\""));
   EXPECT_DEATH(
      {
         RWMultiLocker locker;
         locker.UnlockAll();
      },
      Literal("Assert Failed: \"_isLocked\""));
}

}  // namespace
}  // namespace Fundix::System
