// What a log call costs: a record the logger's mask turns away against the
// mask test alone, and against a record that is written (into a writer that
// drops the bytes, so only the logging itself is measured). Then one line
// with two arguments into a log file, the runtime's logger over its rollover
// file writer against spdlog's basic file sink, flushed after every line
// (the same durability: one write per record) and with spdlog's default
// buffering. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/recordingReporter.h"
#include "fundix/main/logOutput.h"
#include "fundix/main/logger.h"
#include "fundix/main/object.h"
#include "fundix/system/systemFactory.h"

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

// A record of about a kilobyte, as the trivia lines of a SOAP exchange are:
// what the scan of the text for line feeds and control characters costs
// when it finds nothing but the line feeds it continues, and when it finds
// one control character to render.
void LongRecord(benchmark::State& state, const std::string& text) {
   Logger* logger = BenchLogger();
   for (auto _ : state) {
      Log1(logger, Level::Info, "Response body: %1", text);
   }
   state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

std::string LongText() {
   std::string text;
   while (text.size() < 1000) {
      text += "<returnval><key>host-17.lab.test</key><value>ok caf\xC3\xA9</value></returnval>\n";
   }
   return text;
}

void BM_LongRecord(benchmark::State& state) { LongRecord(state, LongText()); }
BENCHMARK(BM_LongRecord)->Threads(1)->Threads(4);

void BM_LongRecordWithAControlCharacter(benchmark::State& state) {
   std::string text = LongText();
   text[text.size() / 2] = '\r';
   LongRecord(state, text);
}
BENCHMARK(BM_LongRecordWithAControlCharacter)->Threads(1)->Threads(4);

// Each repetition writes a new file in a folder of its own, removed after it.
class FileBench {
public:
   FileBench() {
      char folder[] = "/tmp/trevaloLogBenchXXXXXX";
      if (mkdtemp(folder) == nullptr) {
         std::perror("mkdtemp");
         std::abort();
      }
      _folder = folder;
   }
   ~FileBench() { std::filesystem::remove_all(_folder); }
   const std::string& Folder() const { return _folder; }

private:
   std::string _folder;
};

constexpr int kFileRepetitions = 7;

// The runtime's file log as the application sets it up: the rollover
// writer (no compression; the file is never full within a run) under a
// log writer of level "trivia", and nothing else.
void BM_FileRecord(benchmark::State& state) {
   static std::unique_ptr<FileBench> folder;
   static Ref<Logger> logger;
   if (state.thread_index() == 0) {
      folder = std::make_unique<FileBench>();
      Ref<Writer> rollover;
      System::GetSystemFactory()->CreateRolloverLogWriter(folder->Folder(), "bench",
                                                          int64_t{1} << 40, 2, "", false, -1,
                                                          rollover);
      Ref<LogWriter> file;
      CreateLogWriter("trivia", rollover.Get(), "continue", file);
      LogWriterMap writers;
      writers["file"] = file;
      CreateRootLogger(writers, "Bench", nullptr, logger);
      logger->SetLevelByName("info");
      logger->SetMemoryLevelByName("none");
   }
   std::string name = "host-17";
   for (auto _ : state) {
      Log2(logger.Get(), Level::Info, "Connecting to %1 port %2", name, 443);
   }
   if (state.thread_index() == 0) {
      logger->Close();
      logger = nullptr;
      folder.reset();
   }
}
BENCHMARK(BM_FileRecord)->UseRealTime()->Repetitions(kFileRepetitions)->Threads(1)->Threads(4);

// spdlog with a line of the same content: date, time and zone, thread,
// level and logger name, then the text.
void SpdlogFile(benchmark::State& state, bool flushEveryLine) {
   static std::unique_ptr<FileBench> folder;
   static std::shared_ptr<spdlog::logger> logger;
   if (state.thread_index() == 0) {
      folder = std::make_unique<FileBench>();
      auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
         folder->Folder() + "/bench.log", true);
      logger = std::make_shared<spdlog::logger>("Bench", sink);
      logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z [%t %l '%n'] %v");
      if (flushEveryLine) {
         logger->flush_on(spdlog::level::trace);
      }
   }
   std::string name = "host-17";
   for (auto _ : state) {
      logger->info("Connecting to {} port {}", name, 443);
   }
   if (state.thread_index() == 0) {
      logger->flush();
      logger = nullptr;
      folder.reset();
   }
}

void BM_SpdlogFileFlushed(benchmark::State& state) { SpdlogFile(state, true); }
BENCHMARK(BM_SpdlogFileFlushed)
   ->UseRealTime()
   ->Repetitions(kFileRepetitions)
   ->Threads(1)
   ->Threads(4);

void BM_SpdlogFileBuffered(benchmark::State& state) { SpdlogFile(state, false); }
BENCHMARK(BM_SpdlogFileBuffered)
   ->UseRealTime()
   ->Repetitions(kFileRepetitions)
   ->Threads(1)
   ->Threads(4);

}  // namespace

int main(int argc, char** argv) {
   TrevaloBench::RecordingReporter reporter;
   if (!TrevaloBench::RunInterleavedBenchmarks(argc, argv, reporter)) {
      return 1;
   }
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
   for (const char* threads : {"threads:1", "threads:4"}) {
      auto median = [&](const char* name) {
         return reporter.MedianReal(std::string(name) + "/repeats:" +
                                    std::to_string(kFileRepetitions) + "/real_time/" + threads);
      };
      double ours = median("BM_FileRecord");
      double flushed = median("BM_SpdlogFileFlushed");
      double buffered = median("BM_SpdlogFileBuffered");
      if (ours <= 0 || flushed <= 0 || buffered <= 0) {
         continue;
      }
      std::printf(
         "%s: file line (median), Fundix / spdlog flushed each line = %.2f (%.0f ns / %.0f ns); "
         "Fundix / spdlog buffered = %.2f (%.0f ns)\n",
         threads, ours / flushed, ours, flushed, ours / buffered, buffered);
   }
   return 0;
}
