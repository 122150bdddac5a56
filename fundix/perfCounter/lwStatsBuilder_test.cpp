/*
 * Checks the builder through its public methods, together with the counters and meters it makes.
 * Most tests push scopes, accumulate a few small values and compare the resulting keys, totals or
 * written text with literals worked out by hand. Two are tables: one runs its steps in sequence on
 * a single builder, so each step depends on those before it, while the other checks its texts
 * independently.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/perfCounter/lwCounter.h"
#include "fundix/perfCounter/lwMeterAccumulator.h"
#include "fundix/perfCounter/lwStatsBuilderImpl.h"
#include "testing/logCapture.h"

namespace Fundix::PerfCounter {
namespace {

// Keeps what is written.
class StringSink : public Writer, public ObjectImpl {
public:
   void Write(const char* data, int32_t length) override { text.append(data, length); }
   void Close() override {}
   std::string text;
};

// Returns the keys in map order and checks on the way that each accumulator was given its key as
// its name.
std::vector<std::string> Keys(const LwStatsBuilderImpl& builder) {
   std::vector<std::string> keys;
   for (const auto& [key, accumulator] : builder.GetAccumulators()) {
      EXPECT_EQ(key, accumulator->GetName());
      keys.push_back(key);
   }
   return keys;
}

TEST(LwStatsBuilderTest, ScopeTable) {
   // Each step changes the builder; the scope after it is checked.
   enum Op { Push, PushKeyValue, Pop, PushFrame, PopFrame };
   // The scope column holds the whole expected scope after the step. PopFrame comes while two
   // components are still pushed and must drop both, uncovering "/A/" of the outer frame. The last
   // push reuses the string that held "A", so "/C/" also shows that popping emptied it.
   struct Step {
      Op op;
      const char* a;
      const char* b;
      const char* scope;
   } steps[] = {
      {Push, "A", nullptr, "/A/"},
      {Push, "B", nullptr, "/A/B/"},
      {Pop, nullptr, nullptr, "/A/"},
      {PushFrame, nullptr, nullptr, "/"},  // a frame starts a fresh scope
      {PushKeyValue, "Name", "m1", "/Name='m1'/"},
      {Push, "ThreadPool/Fundix", nullptr, "/Name='m1'/ThreadPool/Fundix/"},
      {PopFrame, nullptr, nullptr, "/A/"},
      {Pop, nullptr, nullptr, "/"},
      {Push, "C", nullptr, "/C/"},
   };
   LwStatsBuilderImpl builder;
   EXPECT_EQ("/", builder.GetScope());
   EXPECT_EQ(1u, builder.GetDepth());
   for (const Step& s : steps) {
      switch (s.op) {
         case Push: builder.PushScope(s.a); break;
         case PushKeyValue: builder.PushScope(s.a, s.b); break;
         case Pop: builder.PopScope(); break;
         case PushFrame: builder.PushFrame(); break;
         case PopFrame: builder.PopFrame(); break;
      }
      EXPECT_EQ(s.scope, builder.GetScope()) << "after step with " << (s.a ? s.a : "-");
   }
}

// Six components and seven frames exceed the four of each that a builder starts with, so both
// vectors have to grow. The first frame's scope must survive that growth, which the comparison
// after the loop of pops shows.
TEST(LwStatsBuilderTest, DeepNestingBeyondThePreparedStorage) {
   LwStatsBuilderImpl builder;
   std::string expected = "/";
   for (const char* c : {"A", "B", "C", "D", "E", "F"}) {
      builder.PushScope(c);
      expected += std::string(c) + "/";
   }
   EXPECT_EQ(expected, builder.GetScope());
   for (int i = 0; i < 6; ++i) {
      builder.PushFrame();
      builder.PushScope("F" + std::to_string(i));
   }
   EXPECT_EQ(7u, builder.GetDepth());
   EXPECT_EQ("/F5/", builder.GetScope());
   // Made in the innermost frame, so the key is "/F5/x" without any of the outer components.
   builder.Accumulate("x", 1);
   for (int i = 0; i < 6; ++i) {
      builder.PopScope();
      builder.PopFrame();
   }
   EXPECT_EQ(expected, builder.GetScope());
   builder.Accumulate("y", 2);
   // Keys come in byte order, not in order of creation: "y" was added last but its key starts with
   // "/A".
   EXPECT_EQ((std::vector<std::string>{"/A/B/C/D/E/F/y", "/F5/x"}), Keys(builder));
}

TEST(LwStatsBuilderTest, AccumulateMakesOneAccumulatorPerKey) {
   LwStatsBuilderImpl builder;
   LwAccumulator* x = builder.Accumulate("x", 1);
   EXPECT_EQ("/x", x->GetName());

   builder.PushScope("ThreadPool/Fundix");
   LwAccumulator* running = builder.Accumulate("RunningThreads", 3);
   // The same key must return the same accumulator, now holding 3 + 4 = 7.
   EXPECT_EQ(running, builder.Accumulate("RunningThreads", 4));
   builder.PushScope("Name", "m1");
   builder.Accumulate("c", 2);
   builder.Accumulate("c", 5);
   LwAccumulator* meter = builder.Accumulate("m", 2, Factory<LwMeterAccumulator>());
   builder.Accumulate("m", 5, Factory<LwMeterAccumulator>());

   // Capitals sort before small letters, which puts "/x" last although it was made first.
   EXPECT_EQ((std::vector<std::string>{"/ThreadPool/Fundix/Name='m1'/c",
                                       "/ThreadPool/Fundix/Name='m1'/m",
                                       "/ThreadPool/Fundix/RunningThreads", "/x"}),
             Keys(builder));
   EXPECT_EQ(7, dynamic_cast<LwCounter*>(running)->GetTotal());
   auto* m = dynamic_cast<LwMeterAccumulator*>(meter);
   ASSERT_NE(nullptr, m);
   EXPECT_EQ(2, m->GetNumSamples());
   EXPECT_EQ(2, m->GetMin());
   EXPECT_EQ(5, m->GetMax());
   // The samples 2 and 5 add up to 7, and 7 / 2 is cut to 3.
   EXPECT_EQ(3, m->GetMean());

   // Starts at a value no check expects, so a total that was never written would show.
   int64_t total = -1;
   EXPECT_TRUE(builder.GetTotal("/ThreadPool/Fundix/Name='m1'/c", total));
   EXPECT_EQ(7, total);
   // A meter's total adds all five of its values: 7 + 2 + 2 + 5 + 3.
   EXPECT_TRUE(builder.GetTotal("/ThreadPool/Fundix/Name='m1'/m", total));
   EXPECT_EQ(19, total);
   EXPECT_FALSE(builder.GetTotal("/absent", total));
   // The 19 from the previous call must not remain after a failed lookup.
   EXPECT_EQ(0, total);
   // No scope is applied to the key.
   EXPECT_FALSE(builder.GetTotal("c", total));
}

TEST(LwStatsBuilderTest, MergeAccumulatorAddsIntoTheKeysAccumulator) {
   LwStatsBuilderImpl builder;
   builder.PushScope("Lock");
   // Total 10 over 2 samples, with minimum 4 and maximum 6.
   Ref<LwMeterAccumulator> sample(new LwMeterAccumulator(10, 2, 4, 6));
   LwAccumulator* merged = builder.MergeAccumulator("held", sample.Get(),
                                                    Factory<LwMeterAccumulator>());
   EXPECT_NE(sample.Get(), merged);  // a new accumulator, not the source
   builder.MergeAccumulator("held", sample.Get(), Factory<LwMeterAccumulator>());
   auto* meter = dynamic_cast<LwMeterAccumulator*>(merged);
   ASSERT_NE(nullptr, meter);
   EXPECT_EQ("/Lock/held", meter->GetName());
   // The same source went in twice: the first merge filled a new, empty meter with 10 and the
   // second added 10 more.
   EXPECT_EQ(20, meter->GetTotal());
   EXPECT_EQ(4, meter->GetNumSamples());

   // A source of another class than the key's accumulator.
   Ref<LwCounter> counter(new LwCounter());
   EXPECT_THROW(builder.MergeAccumulator("held", counter.Get(), Factory<LwMeterAccumulator>()),
                TypeMismatchException);
   // The refused merge must leave the meter unchanged.
   EXPECT_EQ(20, meter->GetTotal());
}

TEST(LwStatsBuilderTest, ResetSwapAndCopy) {
   LwStatsBuilderImpl a;
   a.PushScope("A");
   a.PushFrame();
   // The fresh frame hides "A", so the key is "/x" and not "/A/x".
   a.Accumulate("x", 1);
   LwStatsBuilderImpl b;
   b.Accumulate("y", 2);

   a.Swap(b);
   EXPECT_EQ((std::vector<std::string>{"/y"}), Keys(a));
   EXPECT_EQ(1u, a.GetDepth());
   EXPECT_EQ((std::vector<std::string>{"/x"}), Keys(b));
   // The depth travels with the frames; popping b's upper frame then uncovers the "A" that was
   // pushed on a.
   EXPECT_EQ(2u, b.GetDepth());
   b.PopFrame();
   EXPECT_EQ("/A/", b.GetScope());

   LwStatsBuilderImpl copy(b);
   EXPECT_EQ("/A/", copy.GetScope());
   EXPECT_EQ(Keys(b), Keys(copy));

   b.Reset();
   EXPECT_TRUE(b.GetAccumulators().empty());
   EXPECT_EQ(1u, b.GetDepth());
   EXPECT_EQ("/", b.GetScope());
   // The first frame's string once held "A"; had Reset not emptied it, the scope would read
   // "/AB/".
   b.PushScope("B");
   EXPECT_EQ("/B/", b.GetScope());
}

// The values go in as b, a, c and must come out sorted by key, with the meter's five entries kept
// together in their own order. INT64_MIN is the longest number that can be written.
TEST(LwStatsBuilderTest, WriteListsEveryCounterInKeyOrder) {
   LwStatsBuilderImpl builder;
   builder.PushScope("S");
   builder.Accumulate("b", -5);
   builder.Accumulate("a", 1, Factory<LwMeterAccumulator>());
   builder.Accumulate("c", INT64_MIN);
   Ref<StringSink> sink(new StringSink());
   builder.Write(sink.Get());
   EXPECT_EQ(
      "/S/a/total 1\n/S/a/numSamples 1\n/S/a/min 1\n/S/a/max 1\n/S/a/mean 1\n/S/b/total -5\n"
      "/S/c/total -9223372036854775808\n",
      sink->text);
}

TEST(LwStatsBuilderTest, ValidateStatsScopeTable) {
   // The slash in "Lock/Name='m1/Held" counts as a level separator even after an open quote, and
   // the text passes because a capital follows it. "/A" fails on its first character.
   struct Case {
      const char* text;
      bool valid;
   } cases[] = {
      {"ThreadPool/Fundix", true},
      {"Name='m1'", true},
      {"A", true},
      {"Lock/Name='m1/Held", true},  // quotes need not be closed
      {"A='x'/B='y'", true},
      {"", false},
      {"threadPool", false},
      {"A/", false},
      {"A=", false},
      {"A//B", false},
      {"A/b", false},
      {"A=b", false},
      {"A='x'='y'", false},
      {"/A", false},
   };
   for (const Case& c : cases) {
      // A new capture for each case keeps the records of one text from being counted for the next.
      auto capture = std::make_unique<TrevaloTesting::LogCapture>();
      EXPECT_EQ(c.valid, LwStatsBuilderImpl::ValidateStatsScope(c.text)) << c.text;
      std::string log = TrevaloTesting::TakeRecords(capture);
      if (c.valid) {
         EXPECT_EQ("", log) << c.text;
      } else {
         // The newline after the text shows that the record ends with the whole key.
         EXPECT_NE(std::string::npos,
                   log.find(std::string("[ValidateStatsScope] Found an invalid key: ") + c.text +
                            "\n"))
            << log;
      }
   }
}

}  // namespace
}  // namespace Fundix::PerfCounter
