// Loading an XML configuration of many sibling keys, in ascending,
// descending and shuffled order, at 20k and 200k keys: each order should
// cost about the same, and ten times the keys a little more than ten times
// the time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fundix/main/config.h"
#include "fundix/main/fileConfig.h"

namespace {

using namespace Fundix;

enum Order { kAscending, kDescending, kShuffled };

std::string SiblingKeys(int count, Order order) {
   std::vector<int> numbers(static_cast<size_t>(count));
   for (int i = 0; i < count; i++) numbers[static_cast<size_t>(i)] = i;
   if (order == kDescending) std::reverse(numbers.begin(), numbers.end());
   if (order == kShuffled) std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
   std::string text = "<ConfigRoot>";
   for (int n : numbers) {
      char key[32];
      std::snprintf(key, sizeof key, "k%07d", n);
      text += std::string("<") + key + ">1</" + key + ">";
   }
   return text + "</ConfigRoot>";
}

void BM_LoadSiblingKeys(benchmark::State& state) {
   const std::string text =
       SiblingKeys(static_cast<int>(state.range(0)), static_cast<Order>(state.range(1)));
   for (auto _ : state) {
      std::string copy = text;
      Ref<Service::Config> config;
      Service::CreateXmlConfigFromString(&copy, config);
      config->Load();
   }
   state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadSiblingKeys)
    ->ArgsProduct({{20000, 200000}, {kAscending, kDescending, kShuffled}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
