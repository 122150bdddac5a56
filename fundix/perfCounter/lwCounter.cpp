/*
 * Keeps one running sum that Add and Merge both feed, so merging a source equals adding the
 * source's samples one by one.
 */
#include "fundix/perfCounter/lwCounter.h"

#include "fundix/main/narrow.h"

namespace Fundix::PerfCounter {

void LwCounter::GetCounterData(CounterDataList& out) const {
   AppendEntry(out, kTotalName, Metadata::CUMULATIVE, _total);
}

void LwCounter::Merge(const LwAccumulator* source) {
   FUNDIX_ASSERT(source != __null);
   _total += Narrow<LwCounter>(source)->_total;
}

}  // namespace Fundix::PerfCounter
