// The simplest accumulator: a running total.
#pragma once

#include <cstdint>

#include "fundix/perfCounter/lwAccumulator.h"

namespace Fundix::PerfCounter {

class LwCounter : public LwAccumulator {
public:
   LwCounter() = default;

   int64_t GetTotal() const { return _total; }

   void Add(int64_t value) override { _total += value; }
   // One entry: "<name>/total", cumulative.
   void GetCounterData(CounterDataList& out) const override;
   // The source must be a LwCounter.
   void Merge(const LwAccumulator* source) override;

private:
   int64_t _total = 0;
};

}  // namespace Fundix::PerfCounter
