// Queue-and-complete throughput of tiny work items: the runtime's
// asynchronous pool (default limits, admission, statistics scope per item)
// against a plain boost::asio::thread_pool with as many threads as the pool
// starts. Each iteration queues a batch and waits until every item of it
// has run; the ratio printed at the end compares the time per item.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
// Repeated: the machine is shared and one run of a wake-up-bound benchmark
// says little.
BENCHMARK(BM_FundixPool)->UseRealTime()->Repetitions(5)->Threads(1)->Threads(4);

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

// Remembers the real time per iteration of every repetition it prints.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
   RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

   void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& run : runs) {
         if (run.run_type == Run::RT_Iteration) {
            nanos[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
         }
      }
      ConsoleReporter::ReportRuns(runs);
   }

   // The median of the repetitions of a benchmark; 0 when it did not run.
   double Median(const std::string& name) const {
      auto found = nanos.find(name);
      if (found == nanos.end() || found->second.empty()) {
         return 0;
      }
      std::vector<double> times = found->second;
      std::sort(times.begin(), times.end());
      return times[times.size() / 2];
   }

private:
   std::map<std::string, std::vector<double>> nanos;
};

}  // namespace

int main(int argc, char** argv) {
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   Fundix::Ref<Fundix::System::ThreadPool> pool;
   Fundix::System::GetSystemFactory()->CreateThreadPool(nullptr, pool);
   fundixPool = pool.Get();
   auto plain = std::make_unique<boost::asio::thread_pool>(kThreads);
   asioPool = plain.get();

   RecordingReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   benchmark::Shutdown();

   for (const char* threads : {"repeats:5/real_time/threads:1", "repeats:5/real_time/threads:4"}) {
      double fundix = reporter.Median(std::string("BM_FundixPool/") + threads);
      double asio = reporter.Median(std::string("BM_AsioThreadPool/") + threads);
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
