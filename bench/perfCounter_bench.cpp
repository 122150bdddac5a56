// The cost of counting on a hot path: one accumulate into the thread's own
// builder inside a statistics scope, against one plain atomic add. Also the
// whole life of a work item's scope (open, one accumulate, merge on close).
// Prints the ratio of the two first at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "bench/recordingReporter.h"
#include "fundix/perfCounter/publishedAccumulatorMap.h"
#include "fundix/perfCounter/tlsAccumulatorScope.h"

namespace {

using namespace Fundix::PerfCounter;

std::atomic<int64_t> plainCounter{0};

void BM_AtomicAdd(benchmark::State& state) {
   for (auto _ : state) {
      plainCounter.fetch_add(1);
   }
}
BENCHMARK(BM_AtomicAdd)->Threads(1)->Threads(4);

void BM_AccumulateInScope(benchmark::State& state) {
   PublishedAccumulatorMap* map = PublishedAccumulatorMap::GetInstance();
   TlsAccumulatorScope scope;
   map->GetTlsStatsBuilder().PushScope("ThreadPool/Fundix");
   for (auto _ : state) {
      benchmark::DoNotOptimize(map->GetTlsStatsBuilder().Accumulate("WorkItems", 1));
   }
   map->GetTlsStatsBuilder().PopScope();
}
BENCHMARK(BM_AccumulateInScope)->Threads(1)->Threads(4);

void BM_WorkItemScope(benchmark::State& state) {
   PublishedAccumulatorMap* map = PublishedAccumulatorMap::GetInstance();
   for (auto _ : state) {
      TlsAccumulatorScope scope;
      LwStatsBuilderImpl& builder = map->GetTlsStatsBuilder();
      builder.PushScope("ThreadPool/Fundix");
      builder.Accumulate("WorkItemsRun", 1);
      builder.PopScope();
   }
}
BENCHMARK(BM_WorkItemScope)->Threads(1)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitBenchmarks(argc, argv)) {
      return 1;
   }
   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);
   for (const char* threads : {"threads:1", "threads:4"}) {
      double atomic = reporter.Cpu(std::string("BM_AtomicAdd/") + threads);
      double scoped = reporter.Cpu(std::string("BM_AccumulateInScope/") + threads);
      double item = reporter.Cpu(std::string("BM_WorkItemScope/") + threads);
      if (atomic <= 0 || scoped <= 0) {
         continue;
      }
      std::printf("%s: accumulate in scope / atomic add = %.1f (%.2f ns / %.2f ns)", threads,
                  scoped / atomic, scoped, atomic);
      if (item > 0) {
         std::printf("; whole work-item scope / atomic add = %.1f", item / atomic);
      }
      std::printf("\n");
   }
   return 0;
}
