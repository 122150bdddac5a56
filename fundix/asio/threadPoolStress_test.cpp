// Load on the run queue and the admission path of the asynchronous pool:
// every item runs exactly once, none is left in a group queue, and none
// waits for good while workers go to sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "fundix/asio/poolTesting.h"
#include "fundix/asio/threadPoolAsio.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::PoolScope;

using TrevaloTesting::RunCounts;
using TrevaloTesting::WaitFor;

TEST(ThreadPoolStressTest, ItemsQueuedFromSixteenThreadsEachRunOnce) {
   constexpr int kThreads = 16;
   constexpr int kPerThread = 6250;  // 100,000 items in all
   // A small task maximum keeps the group saturated, so most items go
   // through its queue.
   PoolScope pool({{"TaskMin", "2"}, {"TaskMax", "3"}, {"threadCountWarningThreshold", "-100"}});
   RunCounts runs(kThreads * kPerThread);
   std::atomic<int> done{0};
   std::vector<std::thread> producers;
   for (int t = 0; t < kThreads; t++) {
      producers.emplace_back([&, t] {
         for (int i = 0; i < kPerThread; i++) {
            std::atomic<int>* run = runs.At(t * kPerThread + i);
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
   EXPECT_EQ(0, runs.NotOnce());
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

// Producers post short bursts, items and I/O completions, with pauses long
// enough for the workers to stop searching and go to sleep between them:
// every burst has to wake somebody, and an item posted while the last
// searcher gives up must not be left behind.
TEST(ThreadPoolStressTest, BurstsPostedWhileWorkersFallAsleepEachRunOnce) {
   constexpr int kThreads = 8;
   constexpr int kBursts = 150;
   constexpr int kPerBurst = 3;
   constexpr int kPerThread = kBursts * kPerBurst;
   PoolScope pool({{"threadCountWarningThreshold", "-100"}});
   RunCounts runs(kThreads * kPerThread);
   std::atomic<int> done{0};
   std::vector<std::thread> producers;
   for (int t = 0; t < kThreads; t++) {
      producers.emplace_back([&, t] {
         for (int b = 0; b < kBursts; b++) {
            for (int i = 0; i < kPerBurst; i++) {
               std::atomic<int>* run = runs.At((t * kBursts + b) * kPerBurst + i);
               if (i == 1) {
                  pool->QueueIoCompletion(nullptr, 0, [run, &done](Exception*, int) {
                     (*run)++;
                     done++;
                  });
               } else {
                  pool->QueueWork([run, &done] {
                     (*run)++;
                     done++;
                  });
               }
            }
            // Staggered, so that posts also meet workers in every state.
            std::this_thread::sleep_for(std::chrono::microseconds(50 + 40 * ((b + t) % 4)));
         }
      });
   }
   for (std::thread& producer : producers) {
      producer.join();
   }
   ASSERT_TRUE(WaitFor([&] { return done.load() == kThreads * kPerThread; }))
       << done.load() << " of " << kThreads * kPerThread;
   EXPECT_EQ(0, runs.NotOnce());
   // Then quiet: the workers sleep, and one more item still wakes one.
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   std::atomic<bool> last{false};
   pool->QueueWork([&] { last = true; });
   EXPECT_TRUE(WaitFor([&] { return last.load(); }));
}

// One item at a time, each posted a little later after the last one ran
// than the one before: the posts sweep over the moment the searching
// worker gives up and goes to sleep. An item posted just then that wakes
// nobody is never run, for nothing else is posted, and the test hangs.
TEST(ThreadPoolStressTest, AnItemPostedAsTheLastSearcherGivesUpStillRuns) {
   constexpr int kRounds = 10000;
   PoolScope pool;
   std::atomic<int> ran{0};
   for (int round = 1; round <= kRounds; round++) {
      pool->QueueWork([&ran] { ran++; });
      // Spun on, not slept on, so that the next post follows the run
      // closely; an item that woke nobody hangs the test here.
      while (ran.load() != round) {
         std::this_thread::yield();
      }
      auto delay = std::chrono::nanoseconds(100 * (round % 400));  // up to 40 us
      auto until = std::chrono::steady_clock::now() + delay;
      while (std::chrono::steady_clock::now() < until) {
      }
   }
}

// Items that queue themselves again keep the run queue from ever running
// dry, and no third worker starts: the two workers still have to give the
// I/O service's own handlers, a timer here, their turn.
TEST(ThreadPoolStressTest, AStreamOfItemsDoesNotStarveTimers) {
   PoolScope pool({{"TaskMin", "2"},
                   {"TaskMax", "2"},
                   {"IoMin", "0"},
                   {"IoMax", "0"},
                   {"threadCountWarningThreshold", "-100"}});
   std::atomic<bool> stop{false};
   std::atomic<int> links{0};
   std::atomic<int> chains{4};
   ThreadPoolAsio* raw = pool.Get();
   std::function<void()> link = [&, raw] {
      links++;
      if (stop.load()) {
         chains--;
      } else {
         raw->QueueWork([&link] { link(); });
      }
   };
   for (int i = 0; i < 4; i++) {
      pool->QueueWork([&link] { link(); });
   }
   ASSERT_TRUE(WaitFor([&] { return links.load() > 1000; }));
   std::atomic<bool> fired{false};
   Ref<ScheduledItem> timer;
   pool->ScheduleWork([&](ScheduledItem*) { fired = true; }, 1000, timer);
   EXPECT_TRUE(WaitFor([&] { return fired.load(); }));
   stop = true;
   EXPECT_TRUE(WaitFor([&] { return chains.load() == 0; }));
}

// Items that no thread took before Shutdown never run, and go with the pool.
TEST(ThreadPoolStressTest, ItemsLeftQueuedAtShutdownNeverRunAndGoWithThePool) {
   auto held = std::make_shared<int>(0);
   std::atomic<int> ran{0};
   {
      // No worker: everything stays queued.
      PoolScope pool({{"initSingleThreaded", "true"}});
      // More than the run queue's ring holds: some wait in its list.
      constexpr int kItems = static_cast<int>(ThreadPoolAsio::kRunQueueRingSlots) + 1000;
      for (int i = 0; i < kItems; i++) {
         pool->QueueWork([held, &ran] { ran++; });
      }
      pool->Shutdown();
      std::thread lender([&] { EXPECT_FALSE(pool->RunWorker()); });
      lender.join();
      EXPECT_EQ(kItems + 1, held.use_count());
   }
   EXPECT_EQ(0, ran.load());
   EXPECT_EQ(1, held.use_count());
}

}  // namespace
}  // namespace Fundix::System
