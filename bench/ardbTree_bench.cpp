// Inserting and then finding 100,000 paths that share long prefixes, as the
// tuple store holds them, in the Ardb offset tree and in a
// std::multimap<std::string, uint64_t>. Each iteration builds the container,
// finds every path once and frees the container. Prints the ratio of the
// map's time to the tree's at the end (above 1: the tree is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/recordingReporter.h"
#include "lib/ardb/ardbTree.h"

namespace {

constexpr int kPaths = 100000;

const std::vector<std::string>& Paths() {
   static const std::vector<std::string> paths = [] {
      std::vector<std::string> made;
      made.reserve(kPaths);
      char text[160];
      for (int i = 0; i < kPaths; i++) {
         snprintf(text, sizeof text, "/db/connection/#%x/type/sub/mountState/remote/#%x/value/",
                  i % 2000, i / 2000);
         made.emplace_back(text);
      }
      std::shuffle(made.begin(), made.end(), std::mt19937(42));
      return made;
   }();
   return paths;
}

void BM_ArdbOffsetTree(benchmark::State& state) {
   const std::vector<std::string>& paths = Paths();
   ArdbHeap heap;
   ArdbHeap_InitDefault(&heap);
   for (auto _ : state) {
      ArdbTreeView view;
      ArdbTreeView_Init(&view, &heap, 0);
      ArdbTree_Init(&view, nullptr);
      uint64_t value = 0;
      for (const std::string& path : paths) {
         ArdbTree_Insert(&view, nullptr, path.c_str(), ++value);
      }
      uint64_t sum = 0;
      for (const std::string& path : paths) {
         sum += ArdbTree_Find(&view, path.c_str())->value;
      }
      benchmark::DoNotOptimize(sum);
      ArdbTree_Destroy(&view);
   }
   state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_ArdbOffsetTree)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_StdMultimap(benchmark::State& state) {
   const std::vector<std::string>& paths = Paths();
   for (auto _ : state) {
      std::multimap<std::string, uint64_t> map;
      uint64_t value = 0;
      for (const std::string& path : paths) {
         map.emplace(path, ++value);
      }
      uint64_t sum = 0;
      for (const std::string& path : paths) {
         sum += map.find(path)->second;
      }
      benchmark::DoNotOptimize(sum);
   }
   state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_StdMultimap)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
   return TrevaloBench::CompareMedians(
      argc, argv, "BM_StdMultimap/repeats:5", "BM_ArdbOffsetTree/repeats:5",
      [](double map, double tree) {
         std::printf("std::multimap time / offset tree time = %.2f (%.1f ms / %.1f ms)\n",
                     map / tree, map, tree);
      });
}
