// For tests and fuzz targets of the OS layer's statistics: the folder the
// /proc files are read from, the clocks and the scheduling of the next cycle
// put under the test's control, the statistics' state looked at and
// forgotten. Change these only while no cycle runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/qorOsLayerCounterData.h"

namespace QordOsLayerStatsTesting {

// The folder that stands for /proc ("" gives "/proc" back).
void SetProcRoot(const std::string& root);

// Wall-clock seconds and monotonic microseconds of the cycles; null gives
// the system's clock back.
using Clock = int64_t (*)();
void SetClocks(Clock wallSeconds, Clock monotonicMicros);

// Called instead of scheduling the next cycle, with its delay; null gives
// the application's pool back.
using Scheduler = void (*)(uint64_t delayMicros);
void SetScheduler(Scheduler scheduler);

// Back to the state of a process that never started the statistics: no
// mutex, an empty store and catalogue, not primed, every total 0.
void Reset();

// As after the first cycle: the readers add samples, percentages over
// clockTicks per second.
void Prime(int64_t clockTicks);
bool IsPrimed();
uint32_t CpuCount();
std::map<std::string, std::string> Catalogue();

struct MeterValues {
   std::string name;
   int64_t total = 0;
   int64_t numSamples = 0;
   int64_t min = 0;
   int64_t max = 0;
   int64_t mean = 0;
};
// The meters of a map, and of the store (under its mutex; empty before the
// start), as values.
std::map<std::string, MeterValues> Snapshot(const QorOsLayer::CounterMap& map);
std::map<std::string, MeterValues> StoreSnapshot();
// Empties the store and drops the statistics mutex.
void ForgetCounterData();

}  // namespace QordOsLayerStatsTesting
