#include "common/qordOsLayerStats.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "common/qorConfig.h"
#include "common/qorMutex.h"
#include "common/qorUtilWorkItem.h"
#include "common/qordLog.h"
#include "common/qordOsLayer.h"
#include "common/qordOsLayerStatsTesting.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/main/noDestructor.h"
#include "fundix/perfCounter/lwMeterAccumulator.h"
#include "fundix/system/clock.h"

using Fundix::Service::Level::Error;

namespace {

Fundix::Service::Logger* Logger() { return QordLog_Logger(QordLogModule::linuxqordOsLayer_linux); }

// What the cycles carry from one to the next. Cycles run one after the
// other (each schedules the next only after its readers), so none of this
// needs a lock.
struct StatsState {
   int64_t clockTicks = 0;
   bool primed = false;
   int64_t lastCycleTime = 0;
   uint32_t cpuCount = 0;
   // /proc/stat: user, nice, system, idle, iowait, irq, softirq, then the
   // context switches and the processes created.
   int64_t cpu[7] = {};
   int64_t contextSwitches = 0;
   int64_t processes = 0;
   // /proc/vmstat: all page faults, major page faults.
   int64_t pageFaults = 0;
   int64_t majorPageFaults = 0;
   // /proc/net/dev: received bytes, packets, errors; sent bytes, packets,
   // errors.
   int64_t network[6] = {};
   // /proc/diskstats: reads, sectors read, ms reading, writes, sectors
   // written, ms writing, ms doing I/O.
   int64_t disk[7] = {};
};

StatsState& State() {
   static Fundix::NoDestructor<StatsState> state;
   return *state;
}

Fundix::NoDestructor<std::map<std::string, std::string>> catalogue;

// Test seams.
std::mutex procRootLock;
Fundix::NoDestructor<std::string> procRoot("/proc");
std::atomic<QordOsLayerStatsTesting::Clock> wallClockSeam{nullptr};
std::atomic<QordOsLayerStatsTesting::Clock> monotonicClockSeam{nullptr};
std::atomic<QordOsLayerStatsTesting::Scheduler> schedulerSeam{nullptr};

std::string ProcPath(const char* name) {
   std::lock_guard<std::mutex> lock(procRootLock);
   return *procRoot + "/" + name;
}

int64_t WallSeconds() {
   QordOsLayerStatsTesting::Clock clock = wallClockSeam.load();
   return clock != nullptr ? clock() : static_cast<int64_t>(time(nullptr));
}

int64_t MonotonicMicros() {
   QordOsLayerStatsTesting::Clock clock = monotonicClockSeam.load();
   return clock != nullptr ? clock() : Fundix::System::GetMonotonicTimeMicros();
}

constexpr const char* kCatalogue[] = {
   "OverallCpuUsage",      "PrivilegedCpuUsage",     "UserCpuUsage",           "ContextSwitchRate",
   "ProcessHandles",       "PageFaultRate",          "DiskReadSectors",        "DiskWriteSectors",
   "DiskReads",            "DiskWrites",             "PhyMemUsage",            "VirMemUsage",
   "MemoryBuffers",        "MemoryCached",           "NetworkRecvBytesRate",   "NetworkSentBytesRate",
   "NetworkPacketsSentRate", "NetworkPacketsRecvRate", "SystemCallRate",
};

// A /proc file read line by line into a 4096-byte buffer. A line that does
// not fit is taken as its first 4095 bytes; the rest of it is skipped, so a
// fragment is never read as a line of its own.
class ProcFile {
public:
   explicit ProcFile(const char* name) : _file(std::fopen(ProcPath(name).c_str(), "r")) {}
   ~ProcFile() {
      if (_file != nullptr) {
         std::fclose(_file);
      }
   }
   ProcFile(const ProcFile&) = delete;
   ProcFile& operator=(const ProcFile&) = delete;

   bool IsOpen() const { return _file != nullptr; }

   bool NextLine() {
      size_t length = 0;
      bool read = false;
      int c;
      while ((c = std::getc(_file)) != EOF) {
         read = true;
         if (length < sizeof _line - 1) {
            _line[length++] = static_cast<char>(c);
         }
         if (c == '\n') {
            break;
         }
      }
      _line[length] = '\0';
      return read;
   }
   const char* Line() const { return _line; }

private:
   std::FILE* _file;
   char _line[4096];
};

// Totals from outside may be anything: differences and sums wrap instead of
// overflowing, and quotients beyond the 64-bit range end at its limits.
int64_t Minus(int64_t a, int64_t b) {
   return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

int64_t Plus(int64_t a, int64_t b) {
   return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

template <size_t N>
void AddTo(int64_t (&sums)[N], const int64_t (&values)[N]) {
   for (size_t i = 0; i < N; ++i) {
      sums[i] = Plus(sums[i], values[i]);
   }
}

// differences := totals - previous; previous := totals.
template <size_t N>
void TakeDifferences(const int64_t (&totals)[N], int64_t (&previous)[N], int64_t (&differences)[N]) {
   for (size_t i = 0; i < N; ++i) {
      differences[i] = Minus(totals[i], previous[i]);
      previous[i] = totals[i];
   }
}

int64_t Truncate(double value) {
   if (std::isnan(value)) {
      return 0;
   }
   if (value >= 9223372036854775807.0) {
      return std::numeric_limits<int64_t>::max();
   }
   if (value <= -9223372036854775808.0) {
      return std::numeric_limits<int64_t>::min();
   }
   return static_cast<int64_t>(value);
}

int64_t Rate(int64_t difference, uint64_t intervalSeconds) {
   return Truncate(static_cast<double>(difference) / static_cast<double>(intervalSeconds));
}

void ScheduleNextCycle() {
   int64_t seconds = QorConfig_GetInt(60, "qord.samplingInterval");
   if (seconds <= 0) {
      Fundix::Service::Log1(Logger(), Fundix::Service::Level::Warning,
                            "[QordOsLayer] Sampling interval %1 is not above 0; using 60 seconds",
                            static_cast<long long>(seconds));
      seconds = 60;
   }
   constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000;
   const int64_t period = std::min(seconds, kMaxSeconds) * 1000000;
   int64_t phase = MonotonicMicros() % period;
   if (phase < 0) {
      phase += period;
   }
   const uint64_t delay = phase == 0 ? 0 : static_cast<uint64_t>(period - phase);
   QordOsLayerStatsTesting::Scheduler scheduler = schedulerSeam.load();
   if (scheduler != nullptr) {
      scheduler(delay);
      return;
   }
   // The handle is dropped at once: that does not cancel the next cycle.
   Fundix::Ref<Fundix::System::ScheduledItem> item;
   QorUtil_ScheduleWorkItem(Fundix::Functor<void>(&QordOsLayer::CollectRawStats), delay, item, true);
}

}  // namespace

namespace QordOsLayer {

bool StartProcessStats() {
   if (!QorConfig_GetBool(true, "qord.processStats.enable")) {
      return false;
   }
   QorOsLayer::SetCounterDataMutex(Fundix::Ref<QorMutex>(new QorMutex("QordProcessStats", 0, false)));
   for (const char* name : kCatalogue) {
      (*catalogue)[name] = "";
   }
   errno = 0;
   long ticks = sysconf(_SC_CLK_TCK);
   if (ticks <= 0) {
      Fundix::Service::Log1(Logger(), Error, "[QordOsLayer] ERROR - getting clock ticks %1",
                            QordOsLayer::GetLastErrorText());
      ticks = 100;
   }
   State().clockTicks = ticks;
   try {
      CollectRawStats();
   } catch (const Fundix::Exception& e) {
      Fundix::Service::Log1(Logger(), Error,
                            "[QordOsLayer] Exception %1 in while setting up raw stats collection", e.what());
   }
   return true;
}

void CollectRawStats() {
   StatsState& state = State();
   const int64_t now = WallSeconds();
   const int64_t elapsed = state.lastCycleTime == 0 ? 1 : now - state.lastCycleTime;
   state.lastCycleTime = now;
   // Two cycles within one second, or a clock set back, give no rates.
   const uint64_t interval = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
   try {
      CounterMap map;
      ReadCpuStats(map, interval);
      ReadVmStats(map, interval);
      ReadMemInfo(map, interval);
      ReadNetworkStats(map, interval);
      ReadDiskStats(map, interval);
      struct rusage usage;
      if (getrusage(RUSAGE_SELF, &usage) == 0) {
         AddCounterSample(map, "QordUserModeCPUTime", usage.ru_utime.tv_sec);
         AddCounterSample(map, "QordSysModeCPUTime", usage.ru_stime.tv_sec);
         AddCounterSample(map, "QordPageFaults", usage.ru_majflt);
         AddCounterSample(map, "QordContextSwitches", usage.ru_nvcsw + usage.ru_nivcsw);
      }
      state.primed = true;
      ScheduleNextCycle();
      QorOsLayer::SetCounterData(map);
   } catch (const Fundix::Exception& e) {
      Fundix::Service::Log1(Logger(), Error, "[QordOsLayer] Exception %1 in raw stats collection", e.what());
   }
}

void AddCounterSample(CounterMap& map, const std::string& name, int64_t value) {
   Fundix::Ref<Fundix::PerfCounter::LwAccumulator>& slot = map[name];
   if (slot.IsNull()) {
      slot = new Fundix::PerfCounter::LwMeterAccumulator();
      slot->SetName(name);
   }
   slot->Add(value);
}

void ReadCpuStats(CounterMap& map, uint64_t intervalSeconds) {
   StatsState& state = State();
   state.cpuCount = 0;
   int64_t differences[7] = {};
   int64_t contextSwitchDifference = 0;
   int64_t processDifference = 0;
   ProcFile file("stat");
   if (!file.IsOpen()) {
      return;
   }
   while (file.NextLine()) {
      const char* line = file.Line();
      if (std::strncmp(line, "cpu ", 4) == 0) {
         int64_t values[7];
         if (std::sscanf(line, "cpu %ld %ld %ld %ld %ld %ld %ld %*u", &values[0], &values[1], &values[2],
                         &values[3], &values[4], &values[5], &values[6]) == 7) {
            TakeDifferences(values, state.cpu, differences);
            continue;
         }
      } else if (std::strncmp(line, "cpu", 3) == 0) {
         ++state.cpuCount;
      }
      if (state.cpuCount == 0) {
         state.cpuCount = 1;
      }
      int64_t value;
      if (std::sscanf(line, "ctxt %ld", &value) == 1) {
         contextSwitchDifference = Minus(value, state.contextSwitches);
         state.contextSwitches = value;
      } else if (std::sscanf(line, "processes %ld", &value) == 1) {
         processDifference = Minus(value, state.processes);
         state.processes = value;
      }
      // "procs_running" and "procs_blocked" are read by no counter.
   }
   if (!state.primed || intervalSeconds == 0) {
      return;
   }
   enum { kUser, kNice, kSystem, kIdle, kIowait, kIrq, kSoftirq };
   const uint64_t ticks = static_cast<uint64_t>(state.cpuCount) * static_cast<uint64_t>(state.clockTicks) *
                          intervalSeconds;
   if (ticks != 0) {
      auto percent = [ticks](double busy) { return Truncate(busy / static_cast<double>(ticks) * 100); };
      const double user = static_cast<double>(differences[kUser]) + static_cast<double>(differences[kNice]);
      const double privileged = static_cast<double>(differences[kSystem]) +
                                static_cast<double>(differences[kIrq]) +
                                static_cast<double>(differences[kSoftirq]);
      AddCounterSample(map, "OverallCpuUsage", percent(privileged + user));
      AddCounterSample(map, "UserCpuUsage", percent(user));
      AddCounterSample(map, "PrivilegedCpuUsage", percent(privileged));
   }
   AddCounterSample(map, "ContextSwitchRate", Rate(contextSwitchDifference, intervalSeconds));
   AddCounterSample(map, "ProcessHandles", Rate(processDifference, intervalSeconds));
}

void ReadVmStats(CounterMap& map, uint64_t intervalSeconds) {
   StatsState& state = State();
   ProcFile file("vmstat");
   if (!file.IsOpen()) {
      return;
   }
   int64_t faultDifference = 0;
   int64_t majorFaultDifference = 0;
   while (file.NextLine()) {
      int64_t value;
      if (std::sscanf(file.Line(), "pgfault %ld", &value) == 1) {
         faultDifference = Minus(value, state.pageFaults);
         state.pageFaults = value;
      } else if (std::sscanf(file.Line(), "pgmajfault %ld", &value) == 1) {
         majorFaultDifference = Minus(value, state.majorPageFaults);
         state.majorPageFaults = value;
      }
   }
   if (state.primed && intervalSeconds != 0) {
      AddCounterSample(map, "PageFaultRate", Rate(Plus(faultDifference, majorFaultDifference), intervalSeconds));
   }
}

void ReadMemInfo(CounterMap& map, uint64_t /*intervalSeconds*/) {
   ProcFile file("meminfo");
   if (!file.IsOpen()) {
      return;
   }
   int64_t total = 0, free = 0, buffers = 0, cached = 0, vmallocUsed = 0;
   struct {
      const char* format;
      int64_t* value;
   } const fields[] = {{"MemTotal: %ld kB", &total},
                       {"MemFree: %ld kB", &free},
                       {"Buffers: %ld kB", &buffers},
                       {"Cached: %ld kB", &cached},
                       {"VmallocUsed: %ld kB", &vmallocUsed}};
   while (file.NextLine()) {
      for (const auto& field : fields) {
         if (std::sscanf(file.Line(), field.format, field.value) == 1) {
            break;
         }
      }
   }
   if (State().primed) {
      AddCounterSample(map, "PhyMemUsage", Minus(total, free));
      AddCounterSample(map, "VirMemUsage", vmallocUsed);
      AddCounterSample(map, "MemoryBuffers", buffers);
      AddCounterSample(map, "MemoryCached", cached);
   }
}

void ReadNetworkStats(CounterMap& map, uint64_t intervalSeconds) {
   StatsState& state = State();
   ProcFile file("net/dev");
   if (!file.IsOpen()) {
      return;
   }
   int64_t sums[6] = {};
   while (file.NextLine()) {
      char name[64];
      int64_t v[6];
      if (std::sscanf(file.Line(), "%63s%ld %ld %ld %*u %*u %*u %*u %*u %ld %ld %ld %*u %*u %*u %*u %*u", name,
                      &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) < 7 ||
          std::strncmp(name, "lo", 2) == 0) {
         continue;
      }
      AddTo(sums, v);
   }
   int64_t differences[6];
   TakeDifferences(sums, state.network, differences);
   if (state.primed && intervalSeconds != 0) {
      enum { kRecvBytes, kRecvPackets, kRecvErrors, kSentBytes, kSentPackets, kSentErrors };
      AddCounterSample(map, "NetworkSentBytesRate", Rate(differences[kSentBytes], intervalSeconds));
      AddCounterSample(map, "NetworkPacketsSentRate", Rate(differences[kSentPackets], intervalSeconds));
      AddCounterSample(map, "NetworkRecvBytesRate", Rate(differences[kRecvBytes], intervalSeconds));
      AddCounterSample(map, "NetworkPacketsRecvRate", Rate(differences[kRecvPackets], intervalSeconds));
   }
}

void ReadDiskStats(CounterMap& map, uint64_t intervalSeconds) {
   StatsState& state = State();
   ProcFile file("diskstats");
   if (!file.IsOpen()) {
      return;
   }
   int64_t sums[7] = {};
   while (file.NextLine()) {
      char name[64];
      int64_t v[7];
      if (std::sscanf(file.Line(), "%*d %*d %63s %ld %*u %ld %ld %ld %*u %ld %ld %*u %ld %*u", name, &v[0], &v[1],
                      &v[2], &v[3], &v[4], &v[5], &v[6]) < 8) {
         continue;
      }
      // Whole disks sda..sdp and hda..hdp; partitions and other devices not.
      if (std::strlen(name) != 3 || (std::strncmp(name, "sd", 2) != 0 && std::strncmp(name, "hd", 2) != 0) ||
          name[2] < 'a' || name[2] > 'p') {
         continue;
      }
      AddTo(sums, v);
   }
   int64_t differences[7];
   TakeDifferences(sums, state.disk, differences);
   if (state.primed && intervalSeconds != 0) {
      enum { kReads, kSectorsRead, kMsReading, kWrites, kSectorsWritten };
      AddCounterSample(map, "DiskReads", Rate(differences[kReads], intervalSeconds));
      AddCounterSample(map, "DiskReadSectors", Rate(differences[kSectorsRead], intervalSeconds));
      AddCounterSample(map, "DiskWrites", Rate(differences[kWrites], intervalSeconds));
      AddCounterSample(map, "DiskWriteSectors", Rate(differences[kSectorsWritten], intervalSeconds));
   }
}

int64_t GetUptimeMillis() {
   ProcFile file("uptime");
   long seconds;
   int hundredths;
   if (!file.IsOpen() || !file.NextLine() || std::sscanf(file.Line(), "%ld.%d", &seconds, &hundredths) != 2) {
      return 0;
   }
   return Plus(static_cast<int64_t>(static_cast<uint64_t>(seconds) * 1000), static_cast<int64_t>(hundredths) * 10);
}

namespace {

// Read as 64 bits: a process with sanitizer shadow memory, or simply a
// large one, passes the 2 TiB that 32 bits of kB can hold.
int64_t ReadStatusKb(const char* format) {
   ProcFile file("self/status");
   if (!file.IsOpen()) {
      return 0;
   }
   while (file.NextLine()) {
      int64_t kb;
      if (std::sscanf(file.Line(), format, &kb) == 1) {
         return kb;
      }
   }
   return 0;
}

}  // namespace

int64_t GetResidentMemoryKb() { return ReadStatusKb("VmRSS: %ld"); }

int64_t GetVirtualMemoryKb() { return ReadStatusKb("VmSize: %ld"); }

}  // namespace QordOsLayer

namespace QordOsLayerStatsTesting {

void SetProcRoot(const std::string& root) {
   std::lock_guard<std::mutex> lock(procRootLock);
   *procRoot = root.empty() ? "/proc" : root;
}

void SetClocks(Clock wallSeconds, Clock monotonicMicros) {
   wallClockSeam.store(wallSeconds);
   monotonicClockSeam.store(monotonicMicros);
}

void SetScheduler(Scheduler scheduler) { schedulerSeam.store(scheduler); }

void Reset() {
   State() = StatsState();
   catalogue->clear();
   ForgetCounterData();
}

void Prime(int64_t clockTicks) {
   State().primed = true;
   State().clockTicks = clockTicks;
}

bool IsPrimed() { return State().primed; }

uint32_t CpuCount() { return State().cpuCount; }

std::map<std::string, std::string> Catalogue() { return *catalogue; }

}  // namespace QordOsLayerStatsTesting
