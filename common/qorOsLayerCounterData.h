// The process-wide counter data store of the OS layer: the performance
// counters that the statistics cycles publish, by name, each an accumulator
// of every sample since the start (or the last clear). The store is guarded
// by the statistics mutex, which the start of the statistics makes.
#pragma once

#include <string>

#include "fundix/perfCounter/lwAccumulator.h"
#include "public/fundix/common.h"

class QorMutex;

namespace QorOsLayer {

// Counter name to accumulator, ordered by name.
using CounterMap = Fundix::RefMap<std::string, Fundix::PerfCounter::LwAccumulator>;

// Merges every accumulator of map into the store's one of the same name; a
// name the store lacks takes map's accumulator itself (shared). An empty map
// empties the store. Before the statistics are started there is no mutex,
// and both operations do nothing.
void SetCounterData(const CounterMap& map);
void ClearCounterData();

// The statistics mutex (null before the start); setting one releases the
// previous one.
void SetCounterDataMutex(const Fundix::Ref<QorMutex>& mutex);
Fundix::Ref<QorMutex> GetCounterDataMutex();

}  // namespace QorOsLayer
