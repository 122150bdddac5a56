// What a log call costs: a record the logger's mask turns away against the
// mask test alone, and against a record that is written (into a writer that
// drops the bytes, so only the logging itself is measured). Prints the
// ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/recordingReporter.h"
#include "fundix/main/logger.h"
#include "fundix/main/object.h"

namespace {

using namespace Fundix;
using namespace Fundix::Service;

class DroppingWriter : public Writer, public ObjectImpl {
public:
   void Write(const char*, int32_t) override {}
   void Close() override {}
};

Logger* BenchLogger() {
   static Logger* const logger = [] {
      Ref<Writer> sink = new DroppingWriter();
      Ref<Logger> made;
      CreateLogger(sink.Get(), "drop", "Bench", nullptr, made);
      made->SetLevelByName("info");
      made->SetMemoryLevelByName("none");
      return made.Detach();
   }();
   return logger;
}

void BM_MaskTest(benchmark::State& state) {
   Logger* logger = BenchLogger();
   for (auto _ : state) {
      benchmark::DoNotOptimize(logger->IsEnabled(Level::Trivia));
   }
}
BENCHMARK(BM_MaskTest)->Threads(1)->Threads(4);

// The usual call site: the mask is tested before anything is formatted.
void BM_DisabledRecord(benchmark::State& state) {
   Logger* logger = BenchLogger();
   std::string name = "host-17";
   for (auto _ : state) {
      if (logger->IsEnabled(Level::Trivia)) {
         Log2(logger, Level::Trivia, "Connecting to %1 port %2", name, 443);
      }
   }
}
BENCHMARK(BM_DisabledRecord)->Threads(1)->Threads(4);

void BM_DisabledLogTextIfEnabled(benchmark::State& state) {
   Logger* logger = BenchLogger();
   for (auto _ : state) {
      LogTextIfEnabled(logger, Level::Trivia, "Connecting");
   }
}
BENCHMARK(BM_DisabledLogTextIfEnabled)->Threads(1)->Threads(4);

void BM_EnabledRecord(benchmark::State& state) {
   Logger* logger = BenchLogger();
   std::string name = "host-17";
   for (auto _ : state) {
      if (logger->IsEnabled(Level::Info)) {
         Log2(logger, Level::Info, "Connecting to %1 port %2", name, 443);
      }
   }
}
BENCHMARK(BM_EnabledRecord)->Threads(1)->Threads(4);

void BM_EnabledRecordFastPath(benchmark::State& state) {
   Logger* logger = BenchLogger();
   std::string name = "host-17";
   if (state.thread_index() == 0) SetLogFastPath(true);
   for (auto _ : state) {
      if (logger->IsEnabled(Level::Info)) {
         Log2(logger, Level::Info, "Connecting to %1 port %2", name, 443);
      }
   }
   if (state.thread_index() == 0) SetLogFastPath(false);
}
BENCHMARK(BM_EnabledRecordFastPath)->Threads(1)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitBenchmarks(argc, argv)) {
      return 1;
   }
   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);
   for (const char* threads : {"threads:1", "threads:4"}) {
      auto get = [&](const char* name) { return reporter.Cpu(std::string(name) + "/" + threads); };
      double mask = get("BM_MaskTest");
      double disabled = get("BM_DisabledRecord");
      double enabled = get("BM_EnabledRecord");
      if (mask <= 0 || disabled <= 0 || enabled <= 0) {
         continue;
      }
      std::printf(
         "%s: disabled record / mask test = %.1f (%.2f ns / %.2f ns); "
         "written record / disabled record = %.0f (%.1f ns)\n",
         threads, disabled / mask, disabled, mask, enabled / disabled, enabled);
   }
   return 0;
}
