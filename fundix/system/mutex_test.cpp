/*
 * Exercises the mutex at three levels: the native one, the object the system factory makes, and
 * sets of them held by a MultiLocker. Ordinary tests cover ownership, exclusion and lock order.
 * Misuse is run in death tests, whose patterns tell which layer refused: the runtime's assertion
 * text for the object and the locker, the C library's for the native mutex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "fundix/system/multiLocker.h"
#include "fundix/system/mutexImpl.h"
#include "fundix/system/nativeMutex.h"
#include "fundix/system/systemFactory.h"
#include "testing/deathTest.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::Literal;

Ref<Mutex> NewMutex() {
   Ref<Mutex> mutex;
   GetSystemFactory()->CreateMutex(mutex);
   return mutex;
}

TEST(MutexTest, IsLockedAnswersForTheCallingThreadOnly) {
   NativeMutex native;
   Ref<Mutex> mutex = NewMutex();
   native.Lock();
   mutex->Lock();
   // Both start as true, so the false expected below can only have been written by the other
   // thread.
   bool nativeSeen = true, mutexSeen = true;
   std::thread([&] {
      nativeSeen = native.IsLocked();
      mutexSeen = mutex->IsLocked();
   }).join();
   EXPECT_FALSE(nativeSeen);
   EXPECT_FALSE(mutexSeen);
   EXPECT_TRUE(native.IsLocked());
   EXPECT_TRUE(mutex->IsLocked());
   mutex->Unlock();
   native.Unlock();
   EXPECT_FALSE(mutex->IsLocked());
}

TEST(MutexTest, ExcludesOtherThreads) {
   Ref<Mutex> mutex = NewMutex();
   long counter = 0;
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
         for (int i = 0; i < 20000; ++i) {
            mutex->Lock();
            ++counter;
            mutex->Unlock();
         }
      });
   }
   for (auto& t : threads) t.join();
   // 4 threads times 20000 rounds. The counter is a plain long, so an increment outside the lock
   // could be lost.
   EXPECT_EQ(80000, counter);
}

TEST(MutexDeathTest, OwnerLockingAgainIsRefused) {
   EXPECT_DEATH(
      {
         Ref<Mutex> mutex = NewMutex();
         mutex->Lock();
         mutex->Lock();
      },
      Literal("Assert Failed: \"!_mutex.IsLocked()\" @ ") + ".*mutexImpl\\.cpp");
}

TEST(MutexDeathTest, UnlockByAForeignThreadIsRefused) {
   EXPECT_DEATH(
      {
         Ref<Mutex> mutex = NewMutex();
         mutex->Lock();
         std::thread([&] { mutex->Unlock(); }).join();
      },
      Literal("Assert Failed: \"_mutex.IsLocked()\" @ ") + ".*mutexImpl\\.cpp");
}

// Reset drops the only reference, which runs the destructor while this thread still holds the
// lock.
TEST(MutexDeathTest, DestroyingAHeldMutexIsRefused) {
   EXPECT_DEATH(
      {
         Ref<Mutex> mutex = NewMutex();
         mutex->Lock();
         mutex.Reset();
      },
      Literal("Assert Failed: \"!_mutex.IsLocked()\""));
}

// The native mutex fails the C library's assertion, naming the operation.
TEST(NativeMutexDeathTest, MisuseFailsTheCLibraryAssertion) {
   EXPECT_DEATH(
      {
         NativeMutex mutex;
         mutex.Lock();
         mutex.Lock();
      },
      "Assertion `!IsLocked\\(\\)' failed");
   EXPECT_DEATH(
      {
         NativeMutex mutex;
         mutex.Lock();
         std::thread([&] { mutex.Unlock(); }).join();
      },
      "void Fundix::System::NativeMutex::Unlock\\(\\): Assertion `IsLocked\\(\\)' failed");
   EXPECT_DEATH(
      {
         auto* mutex = new NativeMutex();
         mutex->Lock();
         delete mutex;
      },
      "NativeMutex::~NativeMutex\\(\\): Assertion `0 == _owner' failed");
}

// Records the order in which its objects are locked and unlocked.
class Recorder : public MutexImpl {
public:
   explicit Recorder(std::vector<std::pair<char, const void*>>& log) : _log(log) {}
   void Lock() override {
      _log.emplace_back('L', this);
      MutexImpl::Lock();
   }
   void Unlock() override {
      _log.emplace_back('U', this);
      MutexImpl::Unlock();
   }

private:
   std::vector<std::pair<char, const void*>>& _log;
};

TEST(MultiLockerTest, LocksByAscendingAddressAndUnlocksInReverse) {
   std::vector<std::pair<char, const void*>> log;
   std::vector<Ref<Recorder>> objects;
   for (int i = 0; i < 3; ++i) objects.emplace_back(new Recorder(log));
   std::vector<Recorder*> sorted;
   for (auto& o : objects) sorted.push_back(o.Get());
   // Compares the LockableObject addresses because those are what MultiLocker sorts. With a
   // virtual base, that address can differ from the Recorder's own, which is what the log holds.
   std::sort(sorted.begin(), sorted.end(), [](Recorder* a, Recorder* b) {
      return static_cast<LockableObject*>(a) < static_cast<LockableObject*>(b);
   });

   MultiLocker locker;
   // Added as highest, lowest, middle, so neither insertion order nor its reverse would give the
   // expected log.
   locker.Add(sorted[2]);  // C, A, B
   locker.Add(sorted[0]);
   locker.Add(sorted[1]);
   locker.LockAll();
   for (Recorder* r : sorted) EXPECT_TRUE(r->IsLocked());
   locker.UnlockAll();
   std::vector<std::pair<char, const void*>> expected = {
      {'L', sorted[0]}, {'L', sorted[1]}, {'L', sorted[2]},
      {'U', sorted[2]}, {'U', sorted[1]}, {'U', sorted[0]}};
   EXPECT_EQ(expected, log);

   // Emptied by UnlockAll: it can be filled again, and its destructor
   // releases a held set.
   log.clear();
   {
      MultiLocker again;
      again.Add(sorted[1]);
      again.LockAll();
   }
   EXPECT_FALSE(sorted[1]->IsLocked());
   // One lock and one unlock, the latter from the destructor at the end of the block.
   EXPECT_EQ(2u, log.size());
}

// The two threads add the same three mutexes in opposite orders. Locked as added, one could hold a
// and wait for c while the other holds c and waits for a; sorting removes that cycle. The locker's
// destructor releases the set in each round.
TEST(MultiLockerTest, OverlappingSetsFromTwoThreadsDoNotDeadlock) {
   Ref<Mutex> a = NewMutex(), b = NewMutex(), c = NewMutex();
   auto run = [](std::vector<Mutex*> order) {
      for (int i = 0; i < 5000; ++i) {
         MultiLocker locker;
         for (Mutex* m : order) locker.Add(m);
         locker.LockAll();
      }
   };
   std::thread one(run, std::vector<Mutex*>{a.Get(), b.Get(), c.Get()});
   std::thread two(run, std::vector<Mutex*>{c.Get(), b.Get(), a.Get()});
   one.join();
   two.join();
}

TEST(MultiLockerDeathTest, MisuseOfTheSetIsFatal) {
   EXPECT_DEATH(
      {
         MultiLocker locker;
         locker.UnlockAll();
      },
      Literal("Assert Failed: \"_isLocked\""));
   EXPECT_DEATH(
      {
         Ref<Mutex> m = NewMutex();
         MultiLocker locker;
         locker.Add(m.Get());
         locker.LockAll();
         locker.Add(m.Get());
      },
      Literal("Assert Failed: \"!_isLocked\""));
   // Add accepts the duplicate. LockAll passes its own check, locks the mutex once, then meets the
   // same pointer again, so the refusal comes from the mutex and not from the locker.
   EXPECT_DEATH(
      {
         Ref<Mutex> m = NewMutex();
         MultiLocker locker;
         locker.Add(m.Get());
         locker.Add(m.Get());
         locker.LockAll();
      },
      Literal("Assert Failed: \"!_mutex.IsLocked()\""));
}

}  // namespace
}  // namespace Fundix::System
