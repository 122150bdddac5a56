// System and process statistics of the OS layer. Once started, a collection
// cycle runs on the application's thread pool at every multiple of the
// sampling period ("qord.samplingInterval" seconds, default 60): it reads
// CPU time, virtual-memory events, memory use, network and disk traffic
// from /proc and the process's resource usage, turns growing totals into
// per-second rates or percentages against the previous cycle, and publishes
// one sample per counter into the counter data store. Also one-shot readers
// of the uptime and the process's memory.
#pragma once

#include <cstdint>
#include <string>

#include "common/qorOsLayerCounterData.h"

namespace QordOsLayer {

using CounterMap = QorOsLayer::CounterMap;

// With "qord.processStats.enable" (default true): makes the statistics
// mutex, fills the counter catalogue, reads the clock-tick rate and runs the
// first cycle on the calling thread, which only records totals and the
// process counters. False, with nothing done, when disabled.
bool StartProcessStats();
// One collection cycle; schedules the next at the following multiple of the
// sampling period of the monotonic clock and publishes this one's samples.
void CollectRawStats();
// Adds value as one sample to map's meter of that name, made when absent.
void AddCounterSample(CounterMap& map, const std::string& name, int64_t value);

// The readers of a cycle, each over one /proc file. They keep the totals of
// the previous call and add samples only once the first cycle has ended. A
// rate is the growth of a total divided by intervalSeconds; an interval of
// 0 adds no rate or percentage samples.
void ReadCpuStats(CounterMap& map, uint64_t intervalSeconds);
void ReadVmStats(CounterMap& map, uint64_t intervalSeconds);
void ReadMemInfo(CounterMap& map, uint64_t intervalSeconds);
void ReadNetworkStats(CounterMap& map, uint64_t intervalSeconds);
void ReadDiskStats(CounterMap& map, uint64_t intervalSeconds);

// Milliseconds since boot from /proc/uptime; 0 when unreadable.
int64_t GetUptimeMillis();
// "VmRSS" and "VmSize" of /proc/self/status in kB; 0 when absent.
int64_t GetResidentMemoryKb();
int64_t GetVirtualMemoryKb();

}  // namespace QordOsLayer
