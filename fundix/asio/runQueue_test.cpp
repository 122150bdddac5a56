// The pool's run queue: first in, first out across its ring and the list
// behind it, and every item out exactly once under many producers and
// consumers.
#include "fundix/asio/runQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "fundix/asio/poolTesting.h"

namespace Fundix::System {
namespace {

TEST(RunQueueTest, ItemsBeyondTheRingStayInOrderBehindIt) {
   RunQueue<int> queue(4);
   int out = -1;
   EXPECT_FALSE(queue.TryPop(out));
   EXPECT_FALSE(queue.MayHaveItems());
   for (int i = 0; i < 10; i++) {
      queue.Push(int(i));  // 0-3 in the ring, 4-9 in the list
   }
   for (int i = 0; i < 3; i++) {
      ASSERT_TRUE(queue.TryPop(out));
      EXPECT_EQ(i, out);
   }
   // The ring has room again, but the list still holds older items.
   queue.Push(10);
   queue.Push(11);
   for (int i = 3; i < 12; i++) {
      ASSERT_TRUE(queue.TryPop(out));
      EXPECT_EQ(i, out);
   }
   EXPECT_FALSE(queue.TryPop(out));
   EXPECT_FALSE(queue.MayHaveItems());
   // Back to the ring, around its end.
   for (int round = 0; round < 3; round++) {
      queue.Push(100 + round);
      EXPECT_TRUE(queue.MayHaveItems());
      ASSERT_TRUE(queue.TryPop(out));
      EXPECT_EQ(100 + round, out);
   }
}

TEST(RunQueueTest, ClearDestroysWhatIsLeft) {
   RunQueue<std::shared_ptr<int>> queue(2);
   auto held = std::make_shared<int>(1);
   for (int i = 0; i < 5; i++) {
      queue.Push(std::shared_ptr<int>(held));
   }
   std::shared_ptr<int> out;
   ASSERT_TRUE(queue.TryPop(out));
   out.reset();
   EXPECT_EQ(5, held.use_count());
   queue.Clear();
   EXPECT_EQ(1, held.use_count());
   EXPECT_FALSE(queue.MayHaveItems());
}

// A small ring makes the producers spill into the list and come back
// again and again; each consumer must see every producer's items in
// order, and all of them together every item once.
TEST(RunQueueTest, ManyProducersAndConsumersKeepEachProducersOrder) {
   constexpr int kProducers = 4;
   constexpr int kConsumers = 3;
   constexpr int kPerProducer = 50000;
   RunQueue<int> queue(8);
   TrevaloTesting::RunCounts seen(kProducers * kPerProducer);
   std::atomic<int> taken{0};
   std::atomic<int> outOfOrder{0};
   std::vector<std::thread> threads;
   for (int c = 0; c < kConsumers; c++) {
      threads.emplace_back([&] {
         std::vector<int> last(kProducers, -1);
         int item;
         while (taken.load() < kProducers * kPerProducer) {
            if (!queue.TryPop(item)) {
               std::this_thread::yield();
               continue;
            }
            int producer = item / kPerProducer;
            int sequence = item % kPerProducer;
            if (sequence <= last[producer]) {
               outOfOrder++;
            }
            last[producer] = sequence;
            (*seen.At(item))++;
            taken++;
         }
      });
   }
   for (int p = 0; p < kProducers; p++) {
      threads.emplace_back([&, p] {
         for (int i = 0; i < kPerProducer; i++) {
            queue.Push(p * kPerProducer + i);
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(0, outOfOrder.load());
   EXPECT_EQ(0, seen.NotOnce());
   EXPECT_FALSE(queue.MayHaveItems());
}

}  // namespace
}  // namespace Fundix::System
