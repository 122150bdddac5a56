// Meters: total, sample count, minimum, maximum and mean of the samples, and
// a meter that also keeps its latest samples.
#pragma once

#include <cstdint>
#include <deque>

#include "fundix/perfCounter/lwAccumulator.h"

namespace Fundix::PerfCounter {

class LwMeterAccumulator : public LwAccumulator {
public:
   LwMeterAccumulator() = default;
   // The mean is total / numSamples (0 without samples).
   LwMeterAccumulator(int64_t total, int64_t numSamples, int64_t min, int64_t max);

   int64_t GetTotal() const { return _total; }
   int64_t GetNumSamples() const { return _numSamples; }
   int64_t GetMin() const { return _min; }
   int64_t GetMax() const { return _max; }
   int64_t GetMean() const { return _mean; }

   void Add(int64_t value) override;
   // Five entries: total, numSamples (cumulative), min, max, mean
   // (instantaneous).
   void GetCounterData(CounterDataList& out) const override;
   // The source must be a LwMeterAccumulator. A source without samples
   // still brings its min and max into a meter that has none of its own.
   void Merge(const LwAccumulator* source) override;

protected:
   int64_t _total = 0;
   int64_t _numSamples = 0;
   int64_t _min = 0;
   int64_t _max = 0;
   int64_t _mean = 0;
};

// A meter that also reports its last samples, oldest first, as
// "<name>/HIST_<i>". It cannot be merged, so it is never collected through a
// stats builder's MergeAccumulator nor placed in the published map.
class LwHistoryMeterAccumulator : public LwMeterAccumulator {
public:
   LwHistoryMeterAccumulator() = default;
   // historyLength must be at least 1; the history starts empty.
   LwHistoryMeterAccumulator(int64_t total, int64_t numSamples, int64_t min, int64_t max,
                             uint64_t historyLength);

   void Add(int64_t value) override;
   void GetCounterData(CounterDataList& out) const override;
   // Not implemented: ends the process.
   [[noreturn]] void Merge(const LwAccumulator* source) override;

private:
   std::deque<int64_t> _history;
   uint64_t _historyLength = 4;
};

}  // namespace Fundix::PerfCounter
