// Queue-and-complete throughput of tiny work items: the runtime's
// asynchronous pool (default limits, admission, statistics scope per item)
// against a plain boost::asio::thread_pool with as many threads as the pool
// starts. Each iteration queues a batch and waits until every item of it
// has run; the ratio printed at the end compares the time per item.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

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
BENCHMARK(BM_FundixPool)->UseRealTime()->Threads(1)->Threads(4);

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
BENCHMARK(BM_AsioThreadPool)->UseRealTime()->Threads(1)->Threads(4);

// Remembers the real time per iteration of every run it prints.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
   RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

   void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& run : runs) {
         if (run.run_type == Run::RT_Iteration) {
            nanos[run.benchmark_name()] = run.GetAdjustedRealTime();
         }
      }
      ConsoleReporter::ReportRuns(runs);
   }
   std::map<std::string, double> nanos;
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

   for (const char* threads : {"real_time/threads:1", "real_time/threads:4"}) {
      auto fundix = reporter.nanos.find(std::string("BM_FundixPool/") + threads);
      auto asio = reporter.nanos.find(std::string("BM_AsioThreadPool/") + threads);
      if (fundix == reporter.nanos.end() || asio == reporter.nanos.end() || asio->second <= 0) {
         continue;
      }
      std::printf("%s: time per item, Fundix pool / asio thread_pool = %.2f (%.1f ns / %.1f ns)\n",
                  threads, fundix->second / asio->second, fundix->second / kBatch,
                  asio->second / kBatch);
   }

   plain->join();
   pool->Shutdown();
   pool->WaitForShutdown(10000000);
   return 0;
}
