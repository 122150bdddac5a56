// Load on the admission path of the asynchronous pool: every item runs
// exactly once, and none is left in a group queue.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "fundix/asio/poolTestSupport.h"
#include "fundix/asio/threadPoolAsio.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::PoolScope;
using TrevaloTesting::WaitFor;

TEST(ThreadPoolStressTest, ItemsQueuedFromSixteenThreadsEachRunOnce) {
   constexpr int kThreads = 16;
   constexpr int kPerThread = 6250;  // 100,000 items in all
   // A small task maximum keeps the group saturated, so most items go
   // through its queue.
   PoolScope pool({{"TaskMin", "2"}, {"TaskMax", "3"}, {"threadCountWarningThreshold", "-100"}});
   std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[kThreads * kPerThread]);
   for (int i = 0; i < kThreads * kPerThread; i++) {
      runs[i] = 0;
   }
   std::atomic<int> done{0};
   std::vector<std::thread> producers;
   for (int t = 0; t < kThreads; t++) {
      producers.emplace_back([&, t] {
         for (int i = 0; i < kPerThread; i++) {
            std::atomic<int>* run = &runs[t * kPerThread + i];
            pool->QueueWork([run, &done] {
               (*run)++;
               done++;
            });
         }
      });
   }
   for (std::thread& producer : producers) {
      producer.join();
   }
   ASSERT_TRUE(WaitFor([&] { return done.load() == kThreads * kPerThread; }));
   int wrong = 0;
   for (int i = 0; i < kThreads * kPerThread; i++) {
      wrong += runs[i].load() != 1;
   }
   EXPECT_EQ(0, wrong);
   // The worker that ran the last item is still counted until it returns.
   EXPECT_TRUE(WaitFor([&] { return pool.Stat("WorkerThreads") == 0; }));
}

// A running item queues the next one and returns at once, so the next one
// reaches the group while the only slot is still held and is queued while
// that slot's holder drains: the race where the queue's last item could be
// stranded. Four chains of 2,500 links give 10,000 rounds; a stranded link
// stops its chain for good.
TEST(ThreadPoolStressTest, ItemsQueuedByFinishingItemsAreNeverStranded) {
   constexpr int kChains = 4;
   constexpr int kLinks = 2500;
   PoolScope pool({{"TaskMin", "1"}, {"TaskMax", "1"}, {"threadCountWarningThreshold", "-100"}});
   struct Chain {
      std::atomic<int> links{0};
   };
   std::vector<Chain> chains(kChains);
   ThreadPoolAsio* raw = pool.Get();
   std::function<void(Chain*)> link = [&, raw](Chain* chain) {
      if (++chain->links < kLinks) {
         raw->QueueWork([&link, chain] { link(chain); });
      }
   };
   for (Chain& chain : chains) {
      Chain* c = &chain;
      pool->QueueWork([&link, c] { link(c); });
   }
   ASSERT_TRUE(WaitFor([&] {
      for (Chain& chain : chains) {
         if (chain.links.load() != kLinks) {
            return false;
         }
      }
      return true;
   })) << chains[0].links
       << " " << chains[1].links << " " << chains[2].links << " " << chains[3].links;
   EXPECT_TRUE(WaitFor([&] { return pool.Stat("WorkerThreads") == 0; }));
}

}  // namespace
}  // namespace Fundix::System
