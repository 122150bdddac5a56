// The cost of counting on a hot path: one accumulate into the thread's own
// builder inside a statistics scope, against one plain atomic add. Also the
// whole life of a work item's scope (open, one accumulate, merge on close).
// Prints the ratio of the two first at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>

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

// Remembers the CPU time per operation of every run it prints: with
// several threads that is what one operation costs its thread.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
   // Colours only on a terminal.
   RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

   void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& run : runs) {
         if (run.run_type == Run::RT_Iteration) {
            nanos[run.benchmark_name()] = run.GetAdjustedCPUTime();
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
   RecordingReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   benchmark::Shutdown();
   for (const char* threads : {"threads:1", "threads:4"}) {
      auto atomic = reporter.nanos.find(std::string("BM_AtomicAdd/") + threads);
      auto scoped = reporter.nanos.find(std::string("BM_AccumulateInScope/") + threads);
      auto item = reporter.nanos.find(std::string("BM_WorkItemScope/") + threads);
      if (atomic == reporter.nanos.end() || scoped == reporter.nanos.end() ||
          atomic->second <= 0) {
         continue;
      }
      std::printf("%s: accumulate in scope / atomic add = %.1f (%.2f ns / %.2f ns)", threads,
                  scoped->second / atomic->second, scoped->second, atomic->second);
      if (item != reporter.nanos.end()) {
         std::printf("; whole work-item scope / atomic add = %.1f", item->second / atomic->second);
      }
      std::printf("\n");
   }
   return 0;
}
