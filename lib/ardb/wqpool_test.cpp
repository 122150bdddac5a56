#include "lib/ardb/wqpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbHeapTesting.h"
#include "lib/lock/rankLock.h"
#include "testing/ardb/pollLoop.h"

namespace {

using ArdbTesting::CountingHeap;
using ArdbTesting::PollLoop;

// A waiter's function: counts its calls and runs an action in each.
struct Counter {
   std::atomic<int> calls{0};
   std::function<void()> during;

   static void Function(void* argument) {
      auto* self = static_cast<Counter*>(argument);
      self->calls++;
      if (self->during) {
         self->during();
      }
   }
};

// A pool over a counting heap, as a database holds one for a handle.
class ArdbWqpoolTest : public ::testing::Test {
protected:
   void SetUp() override {
      view.heap = *counting.Heap();
      view.handleId = 4;
      ASSERT_EQ(ArdbWqpoolInit(&view, nullptr), ARDB_OK);
   }
   void TearDown() override {
      // A removal that met a run (a wake-up may start one more) is finished
      // by that run; every entry is gone once the poll's references are.
      EXPECT_TRUE(loop.WaitFor([&] { return loop.References() == 0; }));
      Settle();
      ArdbWqpoolDestroy(&view);
      EXPECT_EQ(counting.Live(), 0);
   }

   ArdbWqEntry* EntryOf(ArdbWaiter* waiter) {
      return ArdbHeap_At<ArdbWqEntry>(&view.heap, waiter->entry);
   }
   // Waits until the loop has finished the readiness calls it began.
   void Settle() {
      loop.Run([] {});
   }

   CountingHeap counting;
   ArdbWqpoolView view{};
   PollLoop loop;
};

TEST_F(ArdbWqpoolTest, WaitersOfOneHandleAndPollShareAnEntry) {
   Counter first;
   Counter second;
   ArdbWaiter* a = nullptr;
   ArdbWaiter* b = nullptr;
   ASSERT_EQ(ArdbWqpoolAdd(&view, loop.Poll(), Counter::Function, &first, &a), ARDB_OK);
   ASSERT_EQ(ArdbWqpoolAdd(&view, loop.Poll(), Counter::Function, &second, &b), ARDB_OK);
   EXPECT_EQ(EntryOf(a), EntryOf(b));
   EXPECT_EQ(loop.Registrations(), 1u);
   EXPECT_EQ(loop.References(), 1);
   int descriptor = EntryOf(a)->descriptor;
   EXPECT_GE(descriptor, 0);

   // Waking one runs only that one.
   ASSERT_EQ(ArdbWaiterWake(&view, a), ARDB_OK);
   ASSERT_TRUE(loop.WaitFor([&] { return first.calls.load() == 1; }));
   Settle();
   EXPECT_EQ(second.calls.load(), 0);
   ASSERT_EQ(ArdbWaiterWake(&view, b), ARDB_OK);
   ASSERT_TRUE(loop.WaitFor([&] { return second.calls.load() == 1; }));
   Settle();
   EXPECT_EQ(second.calls.load(), 1);
   EXPECT_EQ(first.calls.load(), 1);

   // Another handle id gets an entry of its own, and may not touch these.
   ArdbWqpoolView other = view;
   other.handleId = 5;
   Counter third;
   ArdbWaiter* c = nullptr;
   ASSERT_EQ(ArdbWqpoolAdd(&other, loop.Poll(), Counter::Function, &third, &c), ARDB_OK);
   EXPECT_NE(EntryOf(c), EntryOf(a));
   EXPECT_EQ(loop.Registrations(), 2u);
   EXPECT_EQ(ArdbWqpoolRemove(&other, a, nullptr), ARDB_E_WRONG_PROCESS);
   IArdbPoll* poll = nullptr;
   EXPECT_EQ(ArdbWaiterGetPoll(&other, ArdbHeap_Offset(&view.heap, a), &poll),
             ARDB_E_WRONG_PROCESS);
   EXPECT_EQ(ArdbWaiterGetPoll(&view, ArdbHeap_Offset(&view.heap, a), &poll), ARDB_OK);
   EXPECT_EQ(poll, loop.Poll());
   EXPECT_EQ(loop.References(), 3);
   poll->Release(poll);

   uint8_t removed = 9;
   EXPECT_EQ(ArdbWqpoolRemove(&other, c, &removed), ARDB_OK);
   EXPECT_EQ(removed, 1);
   EXPECT_EQ(ArdbWqpoolRemove(&view, a, &removed), ARDB_OK);
   EXPECT_EQ(removed, 1);
   EXPECT_EQ(loop.Registrations(), 1u);
   EXPECT_EQ(ArdbWqpoolRemove(&view, b, &removed), ARDB_OK);
   EXPECT_EQ(loop.Registrations(), 0u);
   EXPECT_EQ(loop.References(), 0);
   EXPECT_EQ(view.pool->firstEntry, 0u);
}

TEST_F(ArdbWqpoolTest, RefusesMissingPointers) {
   Counter counter;
   ArdbWaiter* waiter = nullptr;
   EXPECT_EQ(ArdbWqpoolAdd(&view, nullptr, Counter::Function, &counter, &waiter),
             ARDB_E_INVALID_POINTER);
   EXPECT_EQ(ArdbWqpoolAdd(&view, loop.Poll(), nullptr, &counter, &waiter), ARDB_E_INVALID_POINTER);
   EXPECT_EQ(ArdbWqpoolAdd(nullptr, loop.Poll(), Counter::Function, &counter, &waiter),
             ARDB_E_INVALID_POINTER);
   EXPECT_EQ(waiter, nullptr);
   EXPECT_EQ(loop.Registrations(), 0u);
}

TEST_F(ArdbWqpoolTest, AWaiterRemovingItselfGoesWhenTheRunEnds) {
   Counter self;
   Counter later;
   ArdbWaiter* first = nullptr;
   ArdbWaiter* second = nullptr;
   ASSERT_EQ(ArdbWqpoolAdd(&view, loop.Poll(), Counter::Function, &later, &second), ARDB_OK);
   ASSERT_EQ(ArdbWqpoolAdd(&view, loop.Poll(), Counter::Function, &self, &first), ARDB_OK);
   ArdbWqEntry* entry = EntryOf(first);
   uint8_t removed = 9;
   bool listedDuringRun = false;
   self.during = [&] {
      EXPECT_EQ(ArdbWqpoolRemove(&view, first, &removed), ARDB_OK);
      listedDuringRun = entry->waiters == first;
   };
   ASSERT_EQ(ArdbWaiterWake(&view, first), ARDB_OK);
   ASSERT_EQ(ArdbWaiterWake(&view, second), ARDB_OK);
   ASSERT_TRUE(loop.WaitFor([&] { return later.calls.load() == 1; }));
   Settle();
   EXPECT_EQ(removed, 0);
   EXPECT_TRUE(listedDuringRun);
   EXPECT_EQ(self.calls.load(), 1);
   EXPECT_EQ(entry->waiters, second);
   EXPECT_EQ(second->next, nullptr);
   EXPECT_EQ(second->prev, nullptr);

   // The last waiter removing itself takes the entry with it.
   later.during = [&] { EXPECT_EQ(ArdbWqpoolRemove(&view, second, nullptr), ARDB_OK); };
   ASSERT_EQ(ArdbWaiterWake(&view, second), ARDB_OK);
   ASSERT_TRUE(loop.WaitFor([&] { return loop.Registrations() == 0; }));
   Settle();
   EXPECT_EQ(later.calls.load(), 2);
   EXPECT_EQ(loop.References(), 0);
   EXPECT_EQ(view.pool->firstEntry, 0u);
}

TEST_F(ArdbWqpoolTest, ARemovedWaiterWithASignalIsServedBeforeItGoes) {
   // The run has passed the first waiter when the second one signals and
   // removes it; the signal is still served before the waiter goes, since
   // its owner counts on that call.
   Counter first;
   Counter second;
   ArdbWaiter* a = nullptr;
   ArdbWaiter* b = nullptr;
   ASSERT_EQ(ArdbWqpoolAdd(&view, loop.Poll(), Counter::Function, &second, &b), ARDB_OK);
   ASSERT_EQ(ArdbWqpoolAdd(&view, loop.Poll(), Counter::Function, &first, &a), ARDB_OK);
   second.during = [&] {
      if (second.calls.load() == 1) {
         ArdbWaiterWake(&view, a);
         ArdbWqpoolRemove(&view, a, nullptr);
      }
   };
   ASSERT_EQ(ArdbWaiterWake(&view, a), ARDB_OK);
   ASSERT_EQ(ArdbWaiterWake(&view, b), ARDB_OK);
   ASSERT_TRUE(loop.WaitFor([&] { return first.calls.load() == 2; }));
   Settle();
   EXPECT_EQ(second.calls.load(), 1);
   EXPECT_EQ(EntryOf(b)->waiters, b);
   EXPECT_EQ(ArdbWqpoolRemove(&view, b, nullptr), ARDB_OK);
}

TEST_F(ArdbWqpoolTest, ADestroyWaitsForTheLastEntry) {
   Counter counter;
   ArdbWaiter* waiter = nullptr;
   int locks = RankLock_CountByName("ardbWqpoolLock");
   ASSERT_EQ(ArdbWqpoolAdd(&view, loop.Poll(), Counter::Function, &counter, &waiter), ARDB_OK);
   ArdbWqpoolView kept = view;
   ArdbWqpoolDestroy(&view);  // the database went; the entry still lives
   EXPECT_EQ(view.pool, nullptr);
   EXPECT_EQ(kept.pool->destroyPending, 1);
   EXPECT_EQ(RankLock_CountByName("ardbWqpoolLock"), locks);
   // Its last run after the removal frees the pool.
   counter.during = [&] { ArdbWqpoolRemove(&kept, waiter, nullptr); };
   ASSERT_EQ(ArdbWaiterWake(&kept, waiter), ARDB_OK);
   ASSERT_TRUE(loop.WaitFor([&] { return loop.References() == 0; }));
   Settle();
   EXPECT_EQ(RankLock_CountByName("ardbWqpoolLock"), locks - 1);
   EXPECT_EQ(counting.Live(), 0);
}

TEST_F(ArdbWqpoolTest, NamedPoolsUseNamedQueues) {
   ArdbWqpoolView named{};
   named.heap = *counting.Heap();
   named.handleId = 2;
   char directory[] = "/tmp/wqpoolXXXXXX";
   ASSERT_NE(mkdtemp(directory), nullptr);
   ASSERT_EQ(ArdbWqpoolInit(&named, directory), ARDB_OK);
   Counter counter;
   ArdbWaiter* waiter = nullptr;
   ASSERT_EQ(ArdbWqpoolAdd(&named, loop.Poll(), Counter::Function, &counter, &waiter), ARDB_OK);
   ArdbWqEntry* entry = EntryOf(waiter);
   ASSERT_NE(entry->waitQueue.path, nullptr);
   // The directory, the handle id and the queue's address.
   std::string prefix = std::string(directory) + "/wqppollWQ2.";
   std::string path = entry->waitQueue.path;
   EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
   EXPECT_EQ(strtoull(path.c_str() + prefix.size(), nullptr, 16),
             reinterpret_cast<uintptr_t>(&entry->waitQueue))
       << path;
   ASSERT_EQ(ArdbWaiterWake(&named, waiter), ARDB_OK);
   ASSERT_TRUE(loop.WaitFor([&] { return counter.calls.load() == 1; }));
   Settle();
   EXPECT_EQ(ArdbWqpoolRemove(&named, waiter, nullptr), ARDB_OK);
   ArdbWqpoolDestroy(&named);
   EXPECT_EQ(rmdir(directory), 0);  // nothing left behind
}

}  // namespace
