/*
 * Follows values from an accumulator or a stats builder through the map into a registry, and reads
 * them back mostly through listings and regex queries, as a consumer would. The first tests handle
 * a single published accumulator, the next ones the map's merging, creation and removal, and the
 * last ones the thread builders and the process-wide map. An accumulator published outside the
 * fixture's map has to be unpublished by its test, because the fixture's cleanup reaches just its
 * own map. Expected log lines are captured and compared by a part of their text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/perfCounter/lwCounter.h"
#include "fundix/perfCounter/lwMeterAccumulator.h"
#include "fundix/perfCounter/publishedAccumulatorMap.h"
#include "fundix/perfCounter/query.h"
#include "fundix/perfCounter/registryImpl.h"
#include "fundix/perfCounter/tlsAccumulatorScope.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"

namespace Fundix::PerfCounter {
namespace {

// Gives each test a registry and a map of its own, so that names such as /A/x can recur from test
// to test.
class PublishedTest : public ::testing::Test {
protected:
   ~PublishedTest() override {
      // Published entries and the registry hold each other until unpublished.
      map->RemoveAll();
   }

   std::vector<std::string> List(const std::string& path) {
      std::vector<std::string> names;
      registry->List(path, names);
      return names;
   }
   // The current values of every registered counter under the prefix.
   std::map<std::string, int64_t> Values(const std::string& prefix) {
      // The prefix enters the pattern unescaped, so it must hold no regex characters; the names
      // used here have none.
      Ref<Query> query;
      registry->CreateRegexQuery("^" + prefix, true, query);
      QueryResultMap results;
      query->Execute(results);
      std::map<std::string, int64_t> values;
      for (const auto& [name, result] : results) {
         // A counter without a valid value fails the calling test, so callers compare plain
         // numbers.
         EXPECT_TRUE(result->GetValue().valid) << name;
         values[name] = result->GetValue().value;
      }
      return values;
   }

   // Declared before the map, which keeps a plain pointer to it: members are destroyed in reverse
   // order, so the registry outlives the map.
   Ref<RegistryImpl> registry{new RegistryImpl()};
   Ref<PublishedAccumulatorMap> map{new PublishedAccumulatorMap(registry.Get())};
};

TEST_F(PublishedTest, PublishAndUnpublishOnce) {
   Ref<LwMeterAccumulator> inner(new LwMeterAccumulator());
   inner->SetName("/P/m");
   // Added before the wrapping, yet it counts in the values below, since the wrapper shares this
   // object.
   inner->Add(4);
   Ref<PublishedAccumulator> published(new PublishedAccumulator(inner.Get()));
   EXPECT_EQ("/P/m", published->GetName());
   EXPECT_THROW(published->Unpublish(), InvalidStateException);

   published->Publish(registry.Get());
   EXPECT_TRUE(published->IsPublished());
   // The listing is sorted by name, unlike the accumulator's own report, which starts with the
   // total.
   EXPECT_EQ((std::vector<std::string>{"/P/m/max", "/P/m/mean", "/P/m/min", "/P/m/numSamples",
                                       "/P/m/total"}),
             List("/P/m/"));
   EXPECT_THROW(published->Publish(registry.Get()), InvalidStateException);

   // Values are read from the inner accumulator when asked.
   published->Add(8);
   EXPECT_EQ(12, inner->GetTotal());
   // The samples 4 and 8 give a total of 12 over 2 samples, hence a mean of 6, with 4 the smallest
   // and 8 the largest.
   EXPECT_EQ((std::map<std::string, int64_t>{{"/P/m/max", 8},
                                             {"/P/m/mean", 6},
                                             {"/P/m/min", 4},
                                             {"/P/m/numSamples", 2},
                                             {"/P/m/total", 12}}),
             Values("/P/"));

   published->Unpublish();
   EXPECT_FALSE(published->IsPublished());
   EXPECT_TRUE(List("/").empty());
   EXPECT_THROW(published->Unpublish(), InvalidStateException);
   EXPECT_EQ(1, published->GetRefCount());  // the registry let go
}

TEST_F(PublishedTest, GroupPublisherAnswersInTheRequestedOrder) {
   Ref<LwMeterAccumulator> inner(new LwMeterAccumulator(10, 2, 3, 7));
   inner->SetName("/P/m");
   Ref<PublishedAccumulator> published(new PublishedAccumulator(inner.Get()));
   CounterDataList data;
   published->GetCounterData(data);
   // The order asked for differs from the report's on purpose: values copied by position would put
   // the total, 10, first.
   MetadataList asked{data[4].first, data[0].first, data[2].first};  // mean, total, min
   CounterValueList values;
   published->Publish(asked, values);
   ASSERT_EQ(3u, values.size());
   // The mean is the total of 10 over 2 samples.
   EXPECT_EQ(5, values[0].value);
   EXPECT_EQ(10, values[1].value);
   EXPECT_EQ(3, values[2].value);
   for (const CounterValue& v : values) {
      EXPECT_TRUE(v.valid);
   }
}

TEST_F(PublishedTest, AFailedPublishLeavesItUnpublished) {
   Ref<LwCounter> taken(new LwCounter());
   taken->SetName("/P/c");
   Ref<PublishedAccumulator> first(new PublishedAccumulator(taken.Get()));
   // From here on the registry has /P/c/total, the name that the second accumulator would need
   // too.
   first->Publish(registry.Get());
   Ref<LwCounter> inner(new LwCounter());
   inner->SetName("/P/c");
   Ref<PublishedAccumulator> second(new PublishedAccumulator(inner.Get()));
   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   EXPECT_THROW(second->Publish(registry.Get()), AlreadyExistsException);
   // The records are dropped; this test looks at the exception and the state alone.
   TrevaloTesting::TakeRecords(capture);
   EXPECT_FALSE(second->IsPublished());
   first->Unpublish();
   // The same object can be published once the name is free, so the failed attempt left nothing
   // behind that blocks it.
   second->Publish(registry.Get());
   second->Unpublish();
}

TEST_F(PublishedTest, MergePublishesNewNamesAndAddsIntoKnownOnes) {
   LwStatsBuilderImpl builder;
   builder.PushScope("A");
   // Scope and name make the key /A/x. Without a factory the builder makes a plain counter, which
   // reports a single total.
   LwAccumulator* collected = builder.Accumulate("x", 2);
   map->Merge(builder);
   EXPECT_EQ((std::vector<std::string>{"/A/x/total"}), List("/A/x/"));
   // The map now holds the builder's own accumulator.
   PublishedAccumulator* published = map->Find("/A/x");
   ASSERT_NE(nullptr, published);
   EXPECT_EQ(2, collected->GetRefCount());  // the builder and the published accumulator

   // Gives up the builder's share of the accumulator. Without it, the next Accumulate would add
   // straight into the object the map now holds.
   builder.Reset();
   builder.PushScope("A");
   builder.Accumulate("x", 3);
   builder.Accumulate("y", 1, Factory<LwMeterAccumulator>());
   map->Merge(builder);
   // Merging into a known key keeps the entry, so a pointer from an earlier Find still names it.
   EXPECT_EQ(published, map->Find("/A/x"));
   // x is 2 from the first merge plus 3 from the second. y has the single sample 1, which makes
   // its total, mean, minimum and maximum equal.
   EXPECT_EQ((std::map<std::string, int64_t>{{"/A/x/total", 5},
                                             {"/A/y/max", 1},
                                             {"/A/y/mean", 1},
                                             {"/A/y/min", 1},
                                             {"/A/y/numSamples", 1},
                                             {"/A/y/total", 1}}),
             Values("/A/"));
}

TEST_F(PublishedTest, MergeLogsAKeyTakenByAnotherGroupAndGoesOn) {
   Ref<LwCounter> other(new LwCounter());
   other->SetName("/A/b");
   Ref<PublishedAccumulator> foreign(new PublishedAccumulator(other.Get()));
   // Takes /A/b/total outside the map, so the map finds no entry for /A/b and fails when it
   // publishes one.
   foreign->Publish(registry.Get());

   LwStatsBuilderImpl builder;
   builder.PushScope("A");
   builder.Accumulate("a", 1);
   builder.Accumulate("b", 2);
   builder.Accumulate("c", 3);
   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   map->Merge(builder);
   std::string log = TrevaloTesting::TakeRecords(capture);
   EXPECT_NE(std::string::npos, log.find("While merging /A/b: Already Exists")) << log;

   // The unpublished entry stays and later merges add into it.
   PublishedAccumulator* kept = map->Find("/A/b");
   ASSERT_NE(nullptr, kept);
   EXPECT_FALSE(kept->IsPublished());
   LwStatsBuilderImpl more;
   more.PushScope("A");
   more.Accumulate("b", 5);
   map->Merge(more);
   CounterDataList data;
   kept->GetCounterData(data);
   ASSERT_EQ(1u, data.size());
   // 2 from the merge that could not publish and 5 from the later one.
   EXPECT_EQ(7, data[0].second.value);
   // /A/b/total is answered by the foreign counter, which nothing was added to, and not by the
   // map's entry with its 7. The counters a and c are there although b failed.
   EXPECT_EQ((std::map<std::string, int64_t>{{"/A/a/total", 1}, {"/A/b/total", 0},
                                             {"/A/c/total", 3}}),
             Values("/A/"));
   foreign->Unpublish();
}

TEST_F(PublishedTest, GetOrCreateFindRemove) {
   PublishedAccumulator* made = map->GetOrCreate("/G/m", Factory<LwMeterAccumulator>());
   ASSERT_NE(nullptr, made);
   EXPECT_EQ("/G/m", made->GetName());
   EXPECT_TRUE(made->IsPublished());
   // The factory is used for a missing name alone: asking for a counter returns the meter made
   // before.
   EXPECT_EQ(made, map->GetOrCreate("/G/m", Factory<LwCounter>()));
   EXPECT_EQ(made, map->Find("/G/m"));
   EXPECT_EQ(nullptr, map->Find("/G/other"));
   made->Add(3);

   // A name the registry refuses: logged, kept unpublished.
   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   // The name lacks the leading slash. The message quotes G/bad/total because the refusal concerns
   // the counter and not the accumulator's own name.
   PublishedAccumulator* bad = map->GetOrCreate("G/bad", Factory<LwCounter>());
   std::string log = TrevaloTesting::TakeRecords(capture);
   EXPECT_NE(std::string::npos,
             log.find("While publishing ctr G/bad: Invalid argument : G/bad/total"))
      << log;
   ASSERT_NE(nullptr, bad);
   EXPECT_FALSE(bad->IsPublished());

   // Removing an unpublished entry fails to unpublish: logged, kept.
   capture = std::make_unique<TrevaloTesting::LogCapture>();
   map->Remove("G/bad");
   log = TrevaloTesting::TakeRecords(capture);
   EXPECT_NE(std::string::npos, log.find("While un-publishing ctr G/bad: Invalid state")) << log;
   EXPECT_EQ(bad, map->Find("G/bad"));

   // A name without an entry is ignored, and nothing is logged.
   map->Remove("/absent");
   map->Remove("/G/m");
   EXPECT_EQ(nullptr, map->Find("/G/m"));
   // G/bad is still in the map but was never registered, so the registry is empty.
   EXPECT_TRUE(List("/").empty());

   capture = std::make_unique<TrevaloTesting::LogCapture>();
   map->RemoveAll();  // the unpublished one is logged and dropped all the same
   log = TrevaloTesting::TakeRecords(capture);
   EXPECT_NE(std::string::npos, log.find("While un-publishing ctr G/bad: Invalid state")) << log;
   EXPECT_EQ(nullptr, map->Find("G/bad"));
   map->RemoveAll();  // empty: nothing happens
}

TEST_F(PublishedTest, ThreadScopesMergeWhenTheOutermostEnds) {
   {
      // Nested scopes share the thread's builder, and values leave it when the outer one closes.
      TlsAccumulatorScope outer;
      map->GetTlsStatsBuilder().Accumulate("outer", 1);
      {
         TlsAccumulatorScope inner;
         LwStatsBuilderImpl& builder = map->GetTlsStatsBuilder();
         builder.PushScope("In");
         builder.Accumulate("x", 2);
         // Returns the shared builder to the root scope; otherwise the next "outer" would be
         // counted as /In/outer.
         builder.PopScope();
      }
      // The inner scope's values wait for the outer one.
      EXPECT_EQ(nullptr, map->Find("/In/x"));
      EXPECT_TRUE(List("/").empty());
      map->GetTlsStatsBuilder().Accumulate("outer", 1);
   }
   // "outer" got 1 before and 1 after the inner scope, in the same builder.
   EXPECT_EQ((std::map<std::string, int64_t>{{"/In/x/total", 2}, {"/outer/total", 2}}),
             Values("/"));

   // A new scope starts with a fresh, empty builder.
   {
      TlsAccumulatorScope again;
      LwStatsBuilderImpl& builder = map->GetTlsStatsBuilder();
      // The first builder was dropped after its merge. If it were used again, its 2 would be
      // merged a second time.
      EXPECT_TRUE(builder.GetAccumulators().empty());
      EXPECT_EQ("/", builder.GetScope());
      builder.Accumulate("outer", 10);
   }
   // The 2 merged before plus the 10 of the second scope.
   EXPECT_EQ(12, Values("/outer")["/outer/total"]);
}

TEST_F(PublishedTest, OneBuilderPerMapAndThread) {
   Ref<RegistryImpl> otherRegistry(new RegistryImpl());
   Ref<PublishedAccumulatorMap> otherMap(new PublishedAccumulatorMap(otherRegistry.Get()));
   {
      // One scope serves both maps: each map gets its own builder on this thread, and both are
      // merged when the scope ends.
      TlsAccumulatorScope scope;
      EXPECT_EQ(&map->GetTlsStatsBuilder(), &map->GetTlsStatsBuilder());
      EXPECT_NE(&map->GetTlsStatsBuilder(), &otherMap->GetTlsStatsBuilder());
      map->GetTlsStatsBuilder().Accumulate("mine", 1);
      otherMap->GetTlsStatsBuilder().Accumulate("theirs", 1);
   }
   // A listing goes one level deep, so /mine/total appears as /mine/.
   EXPECT_EQ((std::vector<std::string>{"/mine/"}), List("/"));
   std::vector<std::string> names;
   otherRegistry->List("/", names);
   EXPECT_EQ((std::vector<std::string>{"/theirs/"}), names);
   // The fixture's cleanup does not know this map, and its entries and registry hold each other
   // until unpublished.
   otherMap->RemoveAll();
}

TEST(PublishedMapInstanceTest, OneMapForTheProcessOverTheProcessRegistry) {
   PublishedAccumulatorMap* map = PublishedAccumulatorMap::GetInstance();
   ASSERT_NE(nullptr, map);
   EXPECT_EQ(map, PublishedAccumulatorMap::GetInstance());
   {
      TlsAccumulatorScope scope;
      map->GetTlsStatsBuilder().Accumulate("InstanceTest", 1);
   }
   std::vector<std::string> names;
   GetRegistry()->List("/InstanceTest/total", names);
   EXPECT_EQ((std::vector<std::string>{"/InstanceTest/total"}), names);
   // The process-wide map outlives the test, so the entry is taken out by hand to keep it from
   // other tests in the process.
   map->Remove("/InstanceTest");
}

// The objects are made inside the statement, which runs in the child process that dies. The
// expected text is the asserted expression itself, so it changes with the variable's name in
// GetTlsStatsBuilder.
TEST(PublishedDeathTest, AThreadBuilderNeedsAnOpenScope) {
   EXPECT_DEATH(
      {
         Ref<RegistryImpl> registry(new RegistryImpl());
         Ref<PublishedAccumulatorMap> map(new PublishedAccumulatorMap(registry.Get()));
         map->GetTlsStatsBuilder();
      },
      TrevaloTesting::Literal("\"tlsMapObj != __null\""));
}

}  // namespace
}  // namespace Fundix::PerfCounter
