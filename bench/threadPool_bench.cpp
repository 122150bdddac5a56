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

#include "bench/poolBatches.h"
#include "bench/recordingReporter.h"
#include "fundix/perfCounter/lwStatsBuilderImpl.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace {

constexpr int kThreads = 4;  // the pool's default minimum: 2 task + 2 I/O

Fundix::System::ThreadPool* fundixPool = nullptr;
boost::asio::thread_pool* asioPool = nullptr;

void BM_FundixPool(benchmark::State& state) {
   TrevaloBench::RunPoolBatches(state, [](auto item) { fundixPool->QueueWork(item); });
}
// Repeated, in random turns with the peer: the machine is shared and one run
// of a wake-up-bound benchmark says little.
BENCHMARK(BM_FundixPool)->UseRealTime()->Repetitions(9)->Threads(1)->Threads(4);

void BM_AsioThreadPool(benchmark::State& state) {
   TrevaloBench::RunPoolBatches(state, [](auto item) { boost::asio::post(*asioPool, item); });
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
          threads, fundix / asio, fundix / TrevaloBench::kPoolBatch,
          asio / TrevaloBench::kPoolBatch);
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
