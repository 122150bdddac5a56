/*
 * Keeps running figures over the samples without storing them, so Add and Merge cost the same
 * however many came before. The history variant passes each sample to the plain meter first and
 * then holds the latest few in a queue, which it reports after the meter's own entries.
 */
#include "fundix/perfCounter/lwMeterAccumulator.h"

#include <algorithm>
#include <string>

#include "fundix/main/narrow.h"

namespace Fundix::PerfCounter {

// Integer division drops the fraction: total 7 over 2 samples gives mean 3.
LwMeterAccumulator::LwMeterAccumulator(int64_t total, int64_t numSamples, int64_t min,
                                       int64_t max)
   : _total(total),
     _numSamples(numSamples),
     _min(min),
     _max(max),
     _mean(numSamples != 0 ? total / numSamples : 0) {}

void LwMeterAccumulator::Add(int64_t value) {
   _total += value;
   // The test sees the count before this sample, while the mean below divides by the count that
   // includes it.
   if (_numSamples++ == 0) {
      _min = _max = _mean = value;
   } else {
      _min = std::min(_min, value);
      _max = std::max(_max, value);
      _mean = _total / _numSamples;
   }
}

void LwMeterAccumulator::GetCounterData(CounterDataList& out) const {
   AppendEntry(out, kTotalName, Metadata::CUMULATIVE, _total);
   AppendEntry(out, kNumSamplesName, Metadata::CUMULATIVE, _numSamples);
   AppendEntry(out, kMinName, Metadata::INSTANTANEOUS, _min);
   AppendEntry(out, kMaxName, Metadata::INSTANTANEOUS, _max);
   AppendEntry(out, kMeanName, Metadata::INSTANTANEOUS, _mean);
}

void LwMeterAccumulator::Merge(const LwAccumulator* source) {
   FUNDIX_ASSERT(source != __null);
   // Narrowing comes before the first change, so a source of another class throws and leaves this
   // meter as it was.
   const LwMeterAccumulator* src = Narrow<LwMeterAccumulator>(source);
   _total += src->_total;
   FUNDIX_ASSERT(src->_numSamples >= 0);
   if (_numSamples != 0) {
      _min = std::min(_min, src->_min);
      _max = std::max(_max, src->_max);
   } else {
      _min = src->_min;
      _max = src->_max;
   }
   // Must follow the choice above, which depends on the count before the merge.
   _numSamples += src->_numSamples;
   if (_numSamples > 0) {
      _mean = _total / _numSamples;
   }
}

LwHistoryMeterAccumulator::LwHistoryMeterAccumulator(int64_t total, int64_t numSamples,
                                                     int64_t min, int64_t max,
                                                     uint64_t historyLength)
   : LwMeterAccumulator(total, numSamples, min, max), _historyLength(historyLength) {}

void LwHistoryMeterAccumulator::Add(int64_t value) {
   LwMeterAccumulator::Add(value);
   // With length 4, the fifth sample pushes out the first.
   if (_history.size() >= _historyLength && !_history.empty()) {
      _history.pop_front();
   }
   _history.push_back(value);
}

void LwHistoryMeterAccumulator::GetCounterData(CounterDataList& out) const {
   LwMeterAccumulator::GetCounterData(out);
   std::string subName(kHistoryPrefix);
   size_t index = 0;
   for (int64_t sample : _history) {
      // Cuts off the previous index and keeps the prefix.
      subName.resize(kHistoryPrefix.size());
      subName += std::to_string(index++);
      AppendEntry(out, subName, Metadata::INSTANTANEOUS, sample);
   }
}

void LwHistoryMeterAccumulator::Merge(const LwAccumulator*) { FUNDIX_NOT_IMPLEMENTED(); }

}  // namespace Fundix::PerfCounter
