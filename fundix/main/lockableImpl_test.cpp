/*
 * Exercises the lock-carrying bases through small concrete classes: scope guards, waiting and
 * waking across threads, the reader-writer transitions, and use beneath the weak-link template.
 * The threaded tests step forward on atomic counters instead of sleeping, so they do not depend on
 * timing.
 */
#include "fundix/main/lockableImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "public/fundix/weak.h"

namespace Fundix::System {
namespace {

class Guarded : public LockableObjectImpl {};

class Queue : public WaitableObjectImpl {
public:
   int value = 0;  // guarded by the object's own lock
};

TEST(LockableObjectTest, LockerHoldsForItsScopeOnTheLockingThreadOnly) {
   Ref<Guarded> object(new Guarded());
   {
      Locker lock(object.Get());
      EXPECT_TRUE(object->IsLocked());
      // Starts true so that the check passes only if the other thread really stored false.
      bool seenFromOther = true;
      std::thread([&] { seenFromOther = object->IsLocked(); }).join();
      EXPECT_FALSE(seenFromOther);
   }
   EXPECT_FALSE(object->IsLocked());
}

TEST(LockableObjectTest, LockerUnlocksWhenAnExceptionLeavesItsScope) {
   Ref<Guarded> object(new Guarded());
   EXPECT_THROW(
      {
         Locker lock(object.Get());
         throw std::runtime_error("out");
      },
      std::runtime_error);
   EXPECT_FALSE(object->IsLocked());
   // Locking again on this thread would be a fatal assertion if the guard had left the mutex held.
   object->Lock();  // not still held
   object->Unlock();
}

TEST(WaitableObjectTest, NegativeTimeOutReturnsAtOnceStillHoldingTheLock) {
   Ref<Queue> queue(new Queue());
   Locker lock(queue.Get());
   EXPECT_FALSE(queue->TimedWait(-1));
   EXPECT_TRUE(queue->IsLocked());
}

// Waiters wait in a loop on the state they need; Signal lets one through per
// value, Broadcast lets the rest go at once.
TEST(WaitableObjectTest, SignalWakesOneAndBroadcastWakesAll) {
   Ref<Queue> queue(new Queue());
   constexpr int kWaiters = 4;
   std::atomic<int> waiting{0};
   std::atomic<int> done{0};
   std::vector<std::thread> threads;
   for (int i = 0; i < kWaiters; ++i) {
      threads.emplace_back([&] {
         // The count rises while the lock is held, and the lock is let go only inside Wait. Once
         // the main thread has seen all four and taken the lock, each waiter is therefore already
         // waiting and no wake-up is lost.
         Locker lock(queue.Get());
         ++waiting;
         while (queue->value == 0) {
            queue->Wait();
         }
         // Uses up one unit, so a thread that wakes later and finds 0 goes back to waiting.
         --queue->value;
         ++done;
      });
   }
   while (waiting.load() < kWaiters) std::this_thread::yield();
   {
      Locker lock(queue.Get());
      queue->value = 1;
      queue->Signal();
   }
   while (done.load() < 1) std::this_thread::yield();
   {
      Locker lock(queue.Get());
      // The first waiter has taken its unit, so value is 0 again. Three units now serve the three
      // remaining waiters, and a count left over would fail the last check.
      queue->value = kWaiters - 1;
      queue->Broadcast();
   }
   for (auto& t : threads) t.join();
   EXPECT_EQ(kWaiters, done.load());
   EXPECT_EQ(0, queue->value);
}

TEST(RWLockableObjectTest, ForwardsToItsReaderWriterLock) {
   class Table : public RWLockableObjectImpl {
   public:
      Table() : RWLockableObjectImpl(1) {}
   };
   Ref<Table> table(new Table());
   EXPECT_TRUE(table->IsUnlocked());
   table->LockShared();
   EXPECT_TRUE(table->IsLockedShared());
   // The upgrade requires exactly one shared hold, which the single LockShared above provides.
   EXPECT_TRUE(table->TryUpgrade());
   EXPECT_TRUE(table->IsLockedExclusive());
   // Leaves one shared level, so a single Unlock frees the lock entirely.
   table->Downgrade();
   EXPECT_TRUE(table->IsLockedShared());
   table->Unlock();
   EXPECT_TRUE(table->IsUnlocked());
   table->LockExclusive();
   EXPECT_TRUE(table->IsLockedExclusive());
   table->Unlock();
}

TEST(LockableObjectTest, WeakLinkableOverLockableAndWaitable) {
   class Node : public WeakLinkableImpl<WaitableObjectImpl> {};
   Ref<Node> node(new Node());
   WeakLinkableImpl<LockableObjectImpl>* plain = new WeakLinkableImpl<LockableObjectImpl>();
   Ref<Object> keep(static_cast<LockableObject*>(plain));
   Ref<WeakLink> link;
   node->GetWeakLink(link);
   node->Lock();
   EXPECT_TRUE(node->IsLocked());
   node->Unlock();
   // Drops the node's reference while the link is still held; the link outlives the node and
   // reports it dead.
   node.Reset();
   EXPECT_TRUE(link->IsDead());
}

}  // namespace
}  // namespace Fundix::System
