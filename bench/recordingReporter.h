// The console reporter of the benchmarks, which also keeps the times of the
// runs it prints so that a program can print its ratios against a peer.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace TrevaloBench {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
   // Colours only on a terminal.
   RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

   void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& run : runs) {
         if (run.run_type == Run::RT_Iteration) {
            Times& times = _times[run.benchmark_name()];
            times.cpu.push_back(run.GetAdjustedCPUTime());
            times.real.push_back(run.GetAdjustedRealTime());
         }
      }
      ConsoleReporter::ReportRuns(runs);
   }

   // The CPU time per operation of the last run of a benchmark (with several
   // threads, what one operation costs its thread); 0 when it did not run.
   double Cpu(const std::string& name) const {
      auto found = _times.find(name);
      return found == _times.end() ? 0.0 : found->second.cpu.back();
   }

   // The median real time of the repetitions of a benchmark; 0 when it did
   // not run.
   double MedianReal(const std::string& name) const { return Median(name, &Times::real); }

   // The median CPU time of the repetitions of a benchmark; 0 when it did
   // not run.
   double MedianCpu(const std::string& name) const { return Median(name, &Times::cpu); }

private:
   struct Times {
      std::vector<double> cpu;
      std::vector<double> real;
   };

   double Median(const std::string& name, std::vector<double> Times::*which) const {
      auto found = _times.find(name);
      if (found == _times.end()) {
         return 0.0;
      }
      std::vector<double> times = found->second.*which;
      std::sort(times.begin(), times.end());
      return times[times.size() / 2];
   }

   std::map<std::string, Times> _times;
};

// Parses the benchmark options; false (after the library's message) on an
// option it does not know.
inline bool InitBenchmarks(int& argc, char** argv) {
   benchmark::Initialize(&argc, argv);
   return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

// The same, with the repetitions of the benchmarks run in random turns, so
// a change of the machine's load during the run weighs on all alike.
inline bool InitInterleavedBenchmarks(int& argc, char**& argv) {
   static std::vector<char*> args;
   static char interleave[] = "--benchmark_enable_random_interleaving=true";
   args.assign(argv, argv + argc);
   args.insert(args.begin() + 1, interleave);
   argc = static_cast<int>(args.size());
   argv = args.data();
   return InitBenchmarks(argc, argv);
}

inline void RunBenchmarks(RecordingReporter& reporter) {
   benchmark::RunSpecifiedBenchmarks(&reporter);
   benchmark::Shutdown();
}

// InitInterleavedBenchmarks, then every benchmark through reporter; false
// when an option was refused. What the benchmarks need is set up before.
inline bool RunInterleavedBenchmarks(int argc, char** argv, RecordingReporter& reporter) {
   if (!InitInterleavedBenchmarks(argc, argv)) {
      return false;
   }
   RunBenchmarks(reporter);
   return true;
}

// The main of a program that sets one benchmark against another: runs them
// all interleaved and, when both ran, hands report the median real times of
// first and second. Returns the program's exit status.
inline int CompareMedians(int argc, char** argv, const std::string& first,
                          const std::string& second,
                          const std::function<void(double first, double second)>& report) {
   RecordingReporter reporter;
   if (!RunInterleavedBenchmarks(argc, argv, reporter)) {
      return 1;
   }
   const double firstTime = reporter.MedianReal(first);
   const double secondTime = reporter.MedianReal(second);
   if (firstTime > 0 && secondTime > 0) {
      report(firstTime, secondTime);
   }
   return 0;
}

}  // namespace TrevaloBench
