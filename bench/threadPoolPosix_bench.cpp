// Queue-and-complete throughput of tiny work items on the POSIX pool
// (default limits, label rule, statistics scope per item) against a plain
// boost::asio::thread_pool with as many threads as the pool keeps alive,
// with one and with four producers. Each iteration queues a batch and waits
// until every item of it has run; the ratio printed at the end compares the
// peer's time per item with the pool's (above 1: the pool is faster).
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bench/recordingReporter.h"
#include "fundix/main/config.h"
#include "fundix/perfCounter/lwStatsBuilderImpl.h"
#include "fundix/posix/threadPool.h"
#include "fundix/system/systemFactory.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kThreads = 4;  // the pool's keep-alive count: 2 task + 2 I/O

Fundix::System::ThreadPool* posixPool = nullptr;
boost::asio::thread_pool* asioPool = nullptr;

void WaitUntil(const std::atomic<int64_t>& counter, int64_t target) {
   while (counter.load(std::memory_order_acquire) < target) {
      std::this_thread::yield();
   }
}

void BM_PosixPool(benchmark::State& state) {
   std::atomic<int64_t> done{0};
   int64_t target = 0;
   for (auto _ : state) {
      for (int i = 0; i < kBatch; i++) {
         posixPool->QueueWork([&done] { done.fetch_add(1, std::memory_order_release); });
      }
      target += kBatch;
      WaitUntil(done, target);
   }
   state.SetItemsProcessed(state.iterations() * kBatch);
}
// Repeated: the machine is shared and one run of a wake-up-bound benchmark
// says little.
BENCHMARK(BM_PosixPool)->UseRealTime()->Repetitions(5)->Threads(1)->Threads(4);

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
BENCHMARK(BM_AsioThreadPool)->UseRealTime()->Repetitions(5)->Threads(1)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitBenchmarks(argc, argv)) {
      return 1;
   }
   Fundix::Ref<Fundix::Service::Config> config;
   Fundix::Service::CreateScratchConfig(config);
   Fundix::Ref<Fundix::Service::Config::View> view;
   config->GetRootView(view);
   view->Set("useAsio", false);
   Fundix::Ref<Fundix::System::ThreadPool> pool;
   Fundix::System::GetSystemFactory()->CreateThreadPool(view.Get(), pool);
   posixPool = pool.Get();
   auto plain = std::make_unique<boost::asio::thread_pool>(kThreads);
   asioPool = plain.get();

   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);

   for (const char* threads : {"repeats:5/real_time/threads:1", "repeats:5/real_time/threads:4"}) {
      double posix = reporter.MedianReal(std::string("BM_PosixPool/") + threads);
      double asio = reporter.MedianReal(std::string("BM_AsioThreadPool/") + threads);
      if (posix <= 0 || asio <= 0) {
         continue;
      }
      std::printf(
         "tiny items, %s: items/s (median), POSIX pool / asio thread_pool = %.2f "
         "(%.1f ns / %.1f ns per item; goal >= 0.8)\n",
         threads, asio / posix, posix / kBatch, asio / kBatch);
   }

   // Workers start on demand (up to the sum of the maxima) when an item is
   // taken by the last idle one, so under load the pool runs more than 4.
   Fundix::PerfCounter::LwStatsBuilderImpl stats;
   pool->CollectStats(stats);
   int64_t running = 0;
   stats.GetTotal("/ThreadPool/Fundix/RunningThreads", running);
   std::printf("POSIX pool workers at the end: %lld (asio thread_pool: %d)\n",
               static_cast<long long>(running), kThreads);

   plain->join();
   pool->Shutdown();
   pool->WaitForShutdown(10000000);
   return 0;
}
