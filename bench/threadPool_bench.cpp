// Queue-and-complete throughput of tiny work items: the runtime's
// asynchronous pool (default limits, admission, statistics scope per item)
// against a plain boost::asio::thread_pool with as many threads as the pool
// starts. Each iteration queues a batch and waits until every item of it
// has run; the ratio printed at the end compares the time per item.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/recordingReporter.h"
#include "fundix/perfCounter/lwStatsBuilderImpl.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kThreads = 4;  // the pool's default minimum: 2 task + 2 I/O

Fundix::System::ThreadPool* fundixPool = nullptr;
boost::asio::thread_pool* asioPool = nullptr;

void WaitUntil(const std::atomic<int64_t>& counter, int64_t target) {
   while (counter.load(std::memory_order_acquire) < target) {
      std::this_thread::yield();
   }
}

void BM_FundixPool(benchmark::State& state) {
   std::atomic<int64_t> done{0};
   int64_t target = 0;
   for (auto _ : state) {
      for (int i = 0; i < kBatch; i++) {
         fundixPool->QueueWork([&done] { done.fetch_add(1, std::memory_order_release); });
      }
      target += kBatch;
      WaitUntil(done, target);
   }
   state.SetItemsProcessed(state.iterations() * kBatch);
}
// Repeated, in random turns with the peer: the machine is shared and one run
// of a wake-up-bound benchmark says little.
BENCHMARK(BM_FundixPool)->UseRealTime()->Repetitions(9)->Threads(1)->Threads(4);

void BM_AsioThreadPool(benchmark::State& state) {
   std::atomic<int64_t> done{0};
   int64_t target = 0;
   for (auto _ : state) {
      for (int i = 0; i < kBatch; i++) {
         boost::asio::post(*asioPool, [&done] { done.fetch_add(1, std::memory_order_release); });
      }
      target += kBatch;
      WaitUntil(done, target);
   }
   state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AsioThreadPool)->UseRealTime()->Repetitions(9)->Threads(1)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitInterleavedBenchmarks(argc, argv)) {
      return 1;
   }
   Fundix::Ref<Fundix::System::ThreadPool> pool;
   Fundix::System::GetSystemFactory()->CreateThreadPool(nullptr, pool);
   fundixPool = pool.Get();
   auto plain = std::make_unique<boost::asio::thread_pool>(kThreads);
   asioPool = plain.get();

   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);

   for (const char* threads : {"repeats:9/real_time/threads:1", "repeats:9/real_time/threads:4"}) {
      double fundix = reporter.MedianReal(std::string("BM_FundixPool/") + threads);
      double asio = reporter.MedianReal(std::string("BM_AsioThreadPool/") + threads);
      if (fundix <= 0 || asio <= 0) {
         continue;
      }
      std::printf(
          "%s: time per item (median), Fundix pool / asio thread_pool = %.2f "
          "(%.1f ns / %.1f ns)\n",
          threads, fundix / asio, fundix / kBatch, asio / kBatch);
   }

   // The pool starts workers on demand (up to the sum of its maxima) when
   // an item leaves none idle, so under load it may run more than 4.
   Fundix::PerfCounter::LwStatsBuilderImpl stats;
   pool->CollectStats(stats);
   int64_t running = 0;
   stats.GetTotal("/ThreadPool/Fundix/RunningThreads", running);
   std::printf("Fundix pool workers at the end: %lld (asio thread_pool: %d)\n",
               static_cast<long long>(running), kThreads);

   plain->join();
   pool->Shutdown();
   pool->WaitForShutdown(10000000);
   return 0;
}
