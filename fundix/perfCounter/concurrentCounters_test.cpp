// Many threads collecting into one published map while queries read it and
// groups come and go: totals must come out exact, and the ThreadSanitizer
// build must stay quiet.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fundix/perfCounter/lwCounter.h"
#include "fundix/perfCounter/lwMeterAccumulator.h"
#include "fundix/perfCounter/publishedAccumulatorMap.h"
#include "fundix/perfCounter/query.h"
#include "fundix/perfCounter/registryImpl.h"
#include "fundix/perfCounter/tlsAccumulatorScope.h"

namespace Fundix::PerfCounter {
namespace {

// The expected totals are computed from these two: 16 threads of 300 rounds make 4800 samples.
constexpr int kThreads = 16;
constexpr int kRounds = 300;

TEST(ConcurrentCountersTest, SixteenThreadsGiveExactTotals) {
   Ref<RegistryImpl> registry(new RegistryImpl());
   Ref<PublishedAccumulatorMap> map(new PublishedAccumulatorMap(registry.Get()));
   std::atomic<bool> done{false};

   // Read every counter while the workers publish and merge, through a
   // standing query and through queries made and dropped on the way.
   std::vector<std::thread> readers;
   for (int r = 0; r < 2; ++r) {
      readers.emplace_back([&] {
         Ref<Query> standing;
         registry->CreateRegexQuery("^/Pool/", true, standing);
         // The body runs at least once, even if the workers finish first. Results are not checked
         // here, since values seen during the run depend on timing.
         do {
            QueryResultMap results;
            standing->Execute(results);
            Ref<Query> passing;
            registry->CreateNamesQuery({"/Pool/items/total", "/Churn/c/total"}, passing);
            passing->Execute(results);
            std::vector<std::string> names;
            registry->List("/Pool/", names);
         } while (!done.load());
      });
   }
   // Registers and unregisters a group, which resets the readers' queries.
   std::thread churn([&] {
      Ref<LwCounter> inner(new LwCounter());
      // A name outside "/Pool/" keeps this group out of the final query, which compares the
      // complete set of counters.
      inner->SetName("/Churn/c");
      Ref<PublishedAccumulator> published(new PublishedAccumulator(inner.Get()));
      // Each turn ends with Unpublish, so the group is not left registered when the loop stops.
      do {
         published->Publish(registry.Get());
         published->Unpublish();
      } while (!done.load());
   });

   std::vector<std::thread> workers;
   for (int t = 0; t < kThreads; ++t) {
      // t is copied: by reference the threads would read the loop variable while it changes, and
      // the latency figures would be wrong.
      workers.emplace_back([&, t] {
         for (int round = 0; round < kRounds; ++round) {
            {
               TlsAccumulatorScope scope;
               LwStatsBuilderImpl& builder = map->GetTlsStatsBuilder();
               builder.PushScope("Pool");
               builder.Accumulate("items", 1);
               {
                  TlsAccumulatorScope nested;
                  // The name is just "latency", yet the counter is expected as "/Pool/latency":
                  // the nested scope still works under the "Pool" pushed by the outer one. Each
                  // thread adds its own index, which gives min 0 and max 15.
                  map->GetTlsStatsBuilder().Accumulate("latency", t,
                                                       Factory<LwMeterAccumulator>());
               }
               builder.PopScope();
            }
            // Goes straight to the published accumulator, outside any scope, so this path competes
            // with the merges; 2 per round gives 9600.
            map->GetOrCreate("/Pool/direct", Factory<LwCounter>())->Add(2);
            // True for rounds 0, 10, up to 290, which is 30 times per thread and 480 in total;
            // (300 + 9) / 10 below is the same 30.
            if (round % 10 == 0) {
               // The way a timed mutex reports: a builder on the stack.
               LwStatsBuilderImpl local;
               local.PushScope("Pool");
               local.Accumulate("merged", 1);
               map->Merge(local);
            }
         }
      });
   }
   for (std::thread& w : workers) {
      w.join();
   }
   // Set only after the workers are joined, so readers and churn stay active for as long as
   // anything is being collected.
   done.store(true);
   for (std::thread& r : readers) {
      r.join();
   }
   churn.join();

   Ref<Query> query;
   // Created once every thread has been joined, so it reads settled values.
   registry->CreateRegexQuery("^/Pool/", true, query);
   QueryResultMap results;
   query->Execute(results);
   std::map<std::string, int64_t> values;
   for (const auto& [name, result] : results) {
      values[name] = result->GetValue().value;
   }
   const int64_t samples = kThreads * kRounds;
   // The indexes 0 to 15 add up to 120, times 300 rounds is 36000. Divided by 4800 samples that is
   // 7.5, and the integer mean is 7.
   const int64_t latencyTotal = kRounds * (kThreads - 1) * kThreads / 2;
   // Comparing whole maps also catches a counter that is missing or should not be there.
   EXPECT_EQ((std::map<std::string, int64_t>{
                {"/Pool/direct/total", 2 * samples},
                {"/Pool/items/total", samples},
                {"/Pool/latency/max", kThreads - 1},
                {"/Pool/latency/mean", latencyTotal / samples},
                {"/Pool/latency/min", 0},
                {"/Pool/latency/numSamples", samples},
                {"/Pool/latency/total", latencyTotal},
                {"/Pool/merged/total", kThreads * ((kRounds + 9) / 10)},
             }),
             values);
   query.Reset();
   map->RemoveAll();
}

}  // namespace
}  // namespace Fundix::PerfCounter
