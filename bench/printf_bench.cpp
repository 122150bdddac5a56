// The procedural libraries' printf engine (Str_Snprintf into a caller
// buffer) against the C library's snprintf on the same formats and values:
// one conversion at a time (%d %s %x %f %g) and a line that mixes them.
// Both go through a variadic wrapper of the same shape, so neither call can
// be folded by the compiler. Before timing, every case is formatted by both
// and compared; the ratios (ours / C library, median CPU time) come last.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/recordingReporter.h"
#include "lib/string/str.h"

namespace {

constexpr int kValues = 64;  // a power of two, indexed with a mask

struct Values {
   int ints[kValues];
   unsigned hexes[kValues];
   double doubles[kValues];
   const char* strings[kValues];
};

const Values& GetValues() {
   static const Values values = [] {
      static const char* const texts[] = {"esx-17.lab.example.com", "host", "",
                                          "a rather longer text of forty characters",
                                          "10.20.30.40", "Plenarch"};
      Values v{};
      unsigned seed = 12345;
      for (int i = 0; i < kValues; i++) {
         seed = seed * 1103515245u + 12345u;
         int magnitude = static_cast<int>(seed >> 8) % 9;
         int n = static_cast<int>(seed >> 4);
         for (int k = 9; k > magnitude; k--) {
            n /= 10;
         }
         v.ints[i] = (i & 1) ? -n : n;
         v.hexes[i] = seed;
         // Values of every size: small fractions, whole numbers, large ones.
         double scale = 1.0;
         for (int k = 0; k < static_cast<int>(seed >> 28); k++) {
            scale *= (i & 2) ? 10.0 : 0.1;
         }
         v.doubles[i] = (static_cast<double>(seed % 1000003) / 997.0) * scale;
         v.strings[i] = texts[i % (sizeof texts / sizeof texts[0])];
      }
      return v;
   }();
   return values;
}

__attribute__((noinline)) int Ours(char* buffer, size_t size, const char* format, ...) {
   va_list args;
   va_start(args, format);
   int n = Str_Vsnprintf(buffer, size, format, args);
   va_end(args);
   return n;
}

__attribute__((noinline)) int Theirs(char* buffer, size_t size, const char* format, ...) {
   va_list args;
   va_start(args, format);
   int n = vsnprintf(buffer, size, format, args);
   va_end(args);
   return n;
}

using Formatter = int (*)(char*, size_t, const char*, ...);

// One case: formats value i of the table with the formatter.
struct Case {
   const char* name;
   int (*run)(Formatter, char*, size_t, int);
};

const Case kCases[] = {
   {"d", [](Formatter f, char* b, size_t n, int i) { return f(b, n, "%d", GetValues().ints[i]); }},
   {"s", [](Formatter f, char* b, size_t n, int i) { return f(b, n, "%s", GetValues().strings[i]); }},
   {"x", [](Formatter f, char* b, size_t n, int i) { return f(b, n, "%x", GetValues().hexes[i]); }},
   {"f", [](Formatter f, char* b, size_t n, int i) { return f(b, n, "%f", GetValues().doubles[i]); }},
   {"g", [](Formatter f, char* b, size_t n, int i) { return f(b, n, "%g", GetValues().doubles[i]); }},
   {"mix",
    [](Formatter f, char* b, size_t n, int i) {
       const Values& v = GetValues();
       return f(b, n, "host %s id %d flags 0x%08x load %.2f ratio %g (%5d|%-8s)", v.strings[i],
                v.ints[i], v.hexes[i], v.doubles[i], v.doubles[(i + 7) & (kValues - 1)],
                v.ints[(i + 3) & (kValues - 1)], v.strings[(i + 1) & (kValues - 1)]);
    }},
};

void Run(benchmark::State& state, const Case& c, Formatter formatter) {
   char buffer[256];
   int i = 0;
   for (auto _ : state) {
      benchmark::DoNotOptimize(c.run(formatter, buffer, sizeof buffer, i));
      benchmark::ClobberMemory();
      i = (i + 1) & (kValues - 1);
   }
}

// Every case gives the same bytes from both; false (after a message) when
// one does not.
bool SameOutput() {
   bool same = true;
   for (const Case& c : kCases) {
      for (int i = 0; i < kValues; i++) {
         char ours[256];
         char theirs[256];
         int n = c.run(Ours, ours, sizeof ours, i);
         int m = c.run(Theirs, theirs, sizeof theirs, i);
         if (n != m || std::strcmp(ours, theirs) != 0) {
            std::fprintf(stderr, "%%%s, value %d: ours \"%s\" (%d), C library \"%s\" (%d)\n",
                         c.name, i, ours, n, theirs, m);
            same = false;
         }
      }
   }
   return same;
}

constexpr int kRepetitions = 9;

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitInterleavedBenchmarks(argc, argv)) {
      return 1;
   }
   if (!SameOutput()) {
      return 1;
   }
   for (const Case& c : kCases) {
      benchmark::RegisterBenchmark((std::string("BM_Ours/") + c.name).c_str(),
                                   [&c](benchmark::State& s) { Run(s, c, Ours); })
         ->Repetitions(kRepetitions);
      benchmark::RegisterBenchmark((std::string("BM_CLibrary/") + c.name).c_str(),
                                   [&c](benchmark::State& s) { Run(s, c, Theirs); })
         ->Repetitions(kRepetitions);
   }
   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);
   std::string suffix = "/repeats:" + std::to_string(kRepetitions);
   for (const Case& c : kCases) {
      double ours = reporter.MedianCpu(std::string("BM_Ours/") + c.name + suffix);
      double theirs = reporter.MedianCpu(std::string("BM_CLibrary/") + c.name + suffix);
      if (ours <= 0 || theirs <= 0) {
         continue;
      }
      std::printf("%%%-4s Str_Snprintf / snprintf = %.2f (%.1f ns / %.1f ns)\n", c.name,
                  ours / theirs, ours, theirs);
   }
   return 0;
}
