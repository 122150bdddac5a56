// Queue-and-complete batches of tiny work items, the measure the pool
// benchmarks share: each iteration queues a batch of items that only count
// themselves, then waits until every item of the batch has run.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace TrevaloBench {

constexpr int kPoolBatch = 1000;

// queue(item) hands one callable item to the pool under test.
template <class Queue>
void RunPoolBatches(benchmark::State& state, Queue queue) {
   std::atomic<int64_t> done{0};
   int64_t target = 0;
   for (auto _ : state) {
      for (int i = 0; i < kPoolBatch; i++) {
         queue([&done] { done.fetch_add(1, std::memory_order_release); });
      }
      target += kPoolBatch;
      while (done.load(std::memory_order_acquire) < target) {
         std::this_thread::yield();
      }
   }
   state.SetItemsProcessed(state.iterations() * kPoolBatch);
}

}  // namespace TrevaloBench
