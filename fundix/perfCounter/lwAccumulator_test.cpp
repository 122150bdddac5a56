/*
 * Checks the arithmetic and the reports of the counter, the meter and the history meter. Samples
 * go in through Add, Merge or a value constructor, and the state is read back either through the
 * meter's getters or as the list of named counters. Both forms are copied into plain structs, so
 * that one comparison covers every field and a failure prints readable values. Merging
 * accumulators of different classes must throw, while a negative sample count or a merge into a
 * history meter must end the process, which the death tests check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/perfCounter/lwCounter.h"
#include "fundix/perfCounter/lwMeterAccumulator.h"
#include "testing/deathTest.h"

namespace Fundix::PerfCounter {
namespace {

// A report entry by value: each report makes new Metadata objects, so the entries' pointers could
// not be compared.
struct Reported {
   std::string name;
   int32_t type;
   int64_t value;
   bool operator==(const Reported&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reported& r) {
   return out << r.name << " type " << r.type << " = " << r.value;
}

// Keeps the order of the entries, so the tests also fix the order in which counters are reported.
std::vector<Reported> Report(const LwAccumulator& accumulator) {
   CounterDataList data;
   accumulator.GetCounterData(data);
   std::vector<Reported> out;
   for (const CounterData& entry : data) {
      EXPECT_TRUE(entry.second.valid);
      out.push_back({entry.first->GetName(), entry.first->GetType(), entry.second.value});
   }
   return out;
}

struct MeterState {
   int64_t total, numSamples, min, max, mean;
   bool operator==(const MeterState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MeterState& s) {
   return out << "{total " << s.total << ", n " << s.numSamples << ", min " << s.min << ", max "
              << s.max << ", mean " << s.mean << "}";
}

MeterState StateOf(const LwMeterAccumulator& m) {
   return {m.GetTotal(), m.GetNumSamples(), m.GetMin(), m.GetMax(), m.GetMean()};
}

// The first sample sets min and max instead of being compared with the initial 0: {5} gives min 5,
// and {-1, -2} gives max -1. The mean is an integer division, so -7 / 2 is -3 and 10 / 3 is 3.
TEST(LwMeterTest, AddTable) {
   struct Case {
      std::vector<int64_t> samples;
      MeterState expected;
   } cases[] = {
      {{}, {0, 0, 0, 0, 0}},
      {{5}, {5, 1, 5, 5, 5}},
      {{-7, 0}, {-7, 2, -7, 0, -3}},  // the mean rounds toward zero
      {{2, 5}, {7, 2, 2, 5, 3}},
      {{9, -3, 4}, {10, 3, -3, 9, 3}},
      {{-1, -2}, {-3, 2, -2, -1, -1}},
      {{0, 0, 0}, {0, 3, 0, 0, 0}},
   };
   for (const Case& c : cases) {
      Ref<LwMeterAccumulator> meter(new LwMeterAccumulator());
      for (int64_t s : c.samples) {
         meter->Add(s);
      }
      EXPECT_EQ(c.expected, StateOf(*meter)) << ::testing::PrintToString(c.samples);
   }
}

TEST(LwMeterTest, ConstructorFromValuesComputesTheMean) {
   EXPECT_EQ((MeterState{14, 3, 1, 9, 4}), StateOf(LwMeterAccumulator(14, 3, 1, 9)));
   // Without samples the mean is 0 instead of a division by zero, while total, min and max stay as
   // given.
   EXPECT_EQ((MeterState{14, 0, 1, 9, 0}), StateOf(LwMeterAccumulator(14, 0, 1, 9)));
}

// A target without samples takes the source's min and max as they are: min becomes 5, not the 0 it
// held. A target with samples compares them, even with the 0 of an empty source, so its min falls
// from 5 to 0. With samples on both sides, 10 - 9 = 1 over 2 + 3 = 5 samples gives the mean 0.
TEST(LwMeterTest, MergeTable) {
   struct Case {
      const char* what;
      MeterState target;  // built with the value constructor
      MeterState source;
      MeterState expected;
   } cases[] = {
      {"into an empty meter", {0, 0, 0, 0, 0}, {14, 2, 5, 9, 7}, {14, 2, 5, 9, 7}},
      {"a source without samples brings its min 0",
       {5, 1, 5, 5, 5}, {0, 0, 0, 0, 0}, {5, 1, 0, 5, 5}},
      {"both with samples", {10, 2, 4, 6, 5}, {-9, 3, -8, 1, -3}, {1, 5, -8, 6, 0}},
      {"neither has samples: the mean stays", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"min and max copied as they are into a meter without samples",
       {0, 0, 0, 0, 0}, {0, 0, 3, 8, 0}, {0, 0, 3, 8, 0}},
   };
   for (const Case& c : cases) {
      // The table's mean is not passed on for target or source; the constructor works it out from
      // total and count.
      Ref<LwMeterAccumulator> target(new LwMeterAccumulator(
         c.target.total, c.target.numSamples, c.target.min, c.target.max));
      Ref<LwMeterAccumulator> source(new LwMeterAccumulator(
         c.source.total, c.source.numSamples, c.source.min, c.source.max));
      target->Merge(source.Get());
      EXPECT_EQ(c.expected, StateOf(*target)) << c.what;
   }
}

TEST(LwMeterTest, ReportsFiveNamedEntries) {
   Ref<LwMeterAccumulator> meter(new LwMeterAccumulator());
   meter->SetName("/A/x");
   meter->Add(-7);
   meter->Add(0);
   // The order matters here, and so do the types: total and numSamples report 0, the other three
   // 1.
   std::vector<Reported> expected = {{"/A/x/total", 0, -7},
                                     {"/A/x/numSamples", 0, 2},
                                     {"/A/x/min", 1, -7},
                                     {"/A/x/max", 1, 0},
                                     {"/A/x/mean", 1, -3}};
   EXPECT_EQ(expected, Report(*meter));
}

TEST(LwMeterTest, EachReportMakesNewMetadata) {
   Ref<LwCounter> counter(new LwCounter());
   counter->SetName("/c");
   CounterDataList first, second;
   counter->GetCounterData(first);
   counter->GetCounterData(second);
   ASSERT_EQ(1u, first.size());
   ASSERT_EQ(1u, second.size());
   // Compares the pointers: names and types are equal, but the objects must be distinct.
   EXPECT_NE(first[0].first.Get(), second[0].first.Get());
   EXPECT_EQ(first[0].first->GetName(), second[0].first->GetName());
   EXPECT_EQ(first[0].first->GetType(), second[0].first->GetType());
   // The report appends: nothing already in the list is removed.
   counter->GetCounterData(first);
   EXPECT_EQ(2u, first.size());
}

TEST(LwCounterTest, AddMergeAndReport) {
   Ref<LwCounter> counter(new LwCounter());
   counter->SetName("/n");
   counter->Add(3);
   counter->Add(-1);
   Ref<LwCounter> other(new LwCounter());
   other->Add(40);
   counter->Merge(other.Get());
   // 3 - 1 + 40 = 42. The source has no name, and the target keeps its own.
   EXPECT_EQ((std::vector<Reported>{{"/n/total", 0, 42}}), Report(*counter));
}

TEST(LwCounterTest, MergeOfAnotherClassThrowsAndChangesNothing) {
   Ref<LwCounter> counter(new LwCounter());
   counter->Add(4);
   Ref<LwMeterAccumulator> meter(new LwMeterAccumulator());
   meter->Add(100);
   try {
      counter->Merge(meter.Get());
      FAIL() << "no exception";
   } catch (const TypeMismatchException& e) {
      // The message names the static pointer types, so "found" is the base class LwAccumulator and
      // not the meter that was passed.
      EXPECT_EQ(std::string("Type Mismatch: expected: ") +
                   typeid(const LwCounter*).name() + ", found: " +
                   typeid(const LwAccumulator*).name(),
                e.what());
   }
   EXPECT_EQ(4, counter->GetTotal());
   Ref<LwMeterAccumulator> target(new LwMeterAccumulator());
   // The check works in the other direction too, and the count below shows that nothing was added.
   EXPECT_THROW(target->Merge(counter.Get()), TypeMismatchException);
   EXPECT_EQ(0, target->GetNumSamples());
}

TEST(LwAccumulatorTest, SwapNameExchangesWithTheCaller) {
   Ref<LwCounter> counter(new LwCounter());
   counter->SetName("old");
   std::string name = "new";
   counter->SwapName(name);
   EXPECT_EQ("new", counter->GetName());
   EXPECT_EQ("old", name);
}

TEST(LwHistoryMeterTest, KeepsTheLatestSamplesOldestFirst) {
   Ref<LwHistoryMeterAccumulator> meter(new LwHistoryMeterAccumulator());
   meter->SetName("/h");
   for (int64_t v = 1; v <= 6; ++v) {
      meter->Add(v);
   }
   // The history holds four samples here, so 1 and 2 have dropped out and HIST_0 is the oldest one
   // left, 3. The other figures still cover all six: total 21, mean 21 / 6 = 3.
   std::vector<Reported> expected = {
      {"/h/total", 0, 21}, {"/h/numSamples", 0, 6}, {"/h/min", 1, 1},   {"/h/max", 1, 6},
      {"/h/mean", 1, 3},   {"/h/HIST_0", 1, 3},     {"/h/HIST_1", 1, 4}, {"/h/HIST_2", 1, 5},
      {"/h/HIST_3", 1, 6}};
   EXPECT_EQ(expected, Report(*meter));
}

TEST(LwHistoryMeterTest, ValueConstructorStartsWithAnEmptyHistory) {
   // The last argument is the history length: after three samples only 2 and 8 remain. The first
   // four count towards the totals but leave no history, so total is 10 + 11 = 21 and min drops
   // from 3 to 1.
   Ref<LwHistoryMeterAccumulator> meter(new LwHistoryMeterAccumulator(10, 2, 3, 7, 2));
   meter->SetName("/h");
   meter->Add(1);
   meter->Add(2);
   meter->Add(8);
   std::vector<Reported> report = Report(*meter);
   // Five meter entries plus two of history, which therefore start at index 5.
   ASSERT_EQ(7u, report.size());
   EXPECT_EQ((Reported{"/h/total", 0, 21}), report[0]);
   EXPECT_EQ((Reported{"/h/min", 1, 1}), report[2]);
   EXPECT_EQ((Reported{"/h/HIST_0", 1, 2}), report[5]);
   EXPECT_EQ((Reported{"/h/HIST_1", 1, 8}), report[6]);
}

TEST(LwAccumulatorDeathTest, MergeOfANegativeSampleCountIsFatal) {
   Ref<LwMeterAccumulator> target(new LwMeterAccumulator());
   // The constructor accepts the count -1; it is Merge that refuses it.
   Ref<LwMeterAccumulator> source(new LwMeterAccumulator(1, -1, 0, 0));
   // EXPECT_DEATH runs the statement in a child process and matches the text against what that
   // process wrote to stderr.
   EXPECT_DEATH(target->Merge(source.Get()),
                TrevaloTesting::Literal("\"src->_numSamples >= 0\""));
}

TEST(LwAccumulatorDeathTest, MergeIntoAHistoryMeterIsNotImplemented) {
   Ref<LwHistoryMeterAccumulator> target(new LwHistoryMeterAccumulator());
   Ref<LwHistoryMeterAccumulator> source(new LwHistoryMeterAccumulator());
   // Both sides are of the same class, so this is not the type mismatch, and the process ends
   // instead of throwing.
   EXPECT_DEATH(target->Merge(source.Get()), "Not Implemented:");
}

}  // namespace
}  // namespace Fundix::PerfCounter
