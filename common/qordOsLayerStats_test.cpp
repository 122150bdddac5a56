#include "common/qordOsLayerStats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/qorMutex.h"
#include "common/qorOsLayerCounterData.h"
#include "common/qordOsLayerStatsTesting.h"
#include "fundix/perfCounter/lwMeterAccumulator.h"
#include "testing/logCapture.h"
#include "testing/outsideCommand.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"

namespace {

namespace Seam = QordOsLayerStatsTesting;
using QordOsLayer::CounterMap;

const std::string kFixtures = std::string(TREVALO_SOURCE_DIR) + "/testing/procStats";

// The clocks the cycles see, set by each test.
std::atomic<int64_t> wallNow{0};
std::atomic<int64_t> monotonicNow{0};
int64_t WallNow() { return wallNow.load(); }
int64_t MonotonicNow() { return monotonicNow.load(); }

// The delays of the cycles scheduled, instead of scheduling them.
std::vector<uint64_t> scheduled;
void RecordSchedule(uint64_t delayMicros) { scheduled.push_back(delayMicros); }

// Fixture trees, the test's clocks and scheduler, a fresh statistics state
// and the defaults of the settings.
class ProcessStats : public testing::Test {
protected:
   void SetUp() override {
      _root = TrevaloTesting::TestAppRoot();
      _root->Remove("qord");
      Seam::Reset();
      Seam::SetClocks(&WallNow, &MonotonicNow);
      Seam::SetScheduler(&RecordSchedule);
      scheduled.clear();
      wallNow = 1766000000;
      monotonicNow = 0;
   }
   void TearDown() override {
      Seam::Reset();
      Seam::SetProcRoot("");
      Seam::SetClocks(nullptr, nullptr);
      Seam::SetScheduler(nullptr);
      _root->Remove("qord");
   }

   static std::string Write(const TrevaloTesting::TempDir& dir, const std::string& name,
                            const std::string& content) {
      std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
      TrevaloTesting::WriteWholeFile(dir / name, content);
      return dir / name;
   }

   Fundix::Ref<Fundix::Service::Config::View> _root;
};

// What python3 works out from the same two trees.
std::map<std::string, int64_t> ExpectedByPython(const std::string& before, const std::string& after,
                                                int64_t interval) {
   int status;
   std::string out = TrevaloTesting::CommandOutput(
      "python3 " + kFixtures + "/expectedCounters.py " + before + " " + after + " " + std::to_string(interval) +
         " " + std::to_string(sysconf(_SC_CLK_TCK)),
      status);
   EXPECT_EQ(0, status) << out;
   std::map<std::string, int64_t> expected;
   std::istringstream in(out);
   std::string name;
   int64_t value;
   while (in >> name >> value) expected[name] = value;
   return expected;
}

const char* const kProcessCounters[] = {"QordUserModeCPUTime", "QordSysModeCPUTime", "QordPageFaults",
                                        "QordContextSwitches"};

TEST_F(ProcessStats, TwoCyclesOverFixtureTreesPublishWhatPythonComputes) {
   Seam::SetProcRoot(kFixtures + "/cycle1");
   ASSERT_TRUE(QordOsLayer::StartProcessStats());
   EXPECT_EQ(19u, Seam::Catalogue().size());
   EXPECT_EQ(1u, Seam::Catalogue().count("SystemCallRate"));
   EXPECT_TRUE(Seam::IsPrimed());
   // The first cycle only records totals: the store holds the process
   // counters, one sample each.
   auto store = Seam::StoreSnapshot();
   ASSERT_EQ(4u, store.size());
   for (const char* name : kProcessCounters) {
      EXPECT_EQ(1, store[name].numSamples) << name;
      EXPECT_EQ(name, store[name].name);
   }
   ASSERT_EQ(1u, scheduled.size());

   Seam::SetProcRoot(kFixtures + "/cycle2");
   wallNow += 60;
   QordOsLayer::CollectRawStats();
   EXPECT_EQ(4u, Seam::CpuCount());
   store = Seam::StoreSnapshot();
   EXPECT_EQ(22u, store.size());
   auto expected = ExpectedByPython(kFixtures + "/cycle1", kFixtures + "/cycle2", 60);
   ASSERT_EQ(19u, expected.size());
   EXPECT_EQ(4, expected["CpuCount"]);
   expected.erase("CpuCount");
   for (const auto& [name, value] : expected) {
      EXPECT_EQ(1, store[name].numSamples) << name;
      EXPECT_EQ(value, store[name].total) << name;
   }
   for (const char* name : kProcessCounters) EXPECT_EQ(2, store[name].numSamples) << name;
   // 12000 user and nice ticks on 4 CPUs at 100 Hz over 60 s; lo, the
   // partitions, dm-0 and sdq are left out.
   if (sysconf(_SC_CLK_TCK) == 100) {
      EXPECT_EQ(50, store["UserCpuUsage"].total);
   }
   EXPECT_EQ((290000 + 490000 - 200000 - 400000) / 60, store["NetworkSentBytesRate"].total);
   EXPECT_EQ((600 + 60 + 60) / 60, store["DiskReads"].total);
}

TEST_F(ProcessStats, CpuCountComesFromThePerCpuLines) {
   TrevaloTesting::TempDir dir;
   const std::string longLine = std::string(4095, '7') + "cpu9 1 2 3 4 5 6 7\n";
   const struct {
      const char* what;
      std::string stat;
      uint32_t count;
   } cases[] = {
      {"four", "cpu  1 2 3 4 5 6 7 0\ncpu0 1\ncpu1 1\ncpu2 1\ncpu3 1\nctxt 5\n", 4},
      {"no per-CPU lines", "cpu  1 2 3 4 5 6 7 0\nctxt 5\nprocesses 6\n", 1},
      {"short all-CPU line alone", "cpu  1 2 3\nctxt 5\n", 1},
      // The tail of a line longer than the buffer is no line of its own.
      {"tail of a long line", "cpu  1 2 3 4 5 6 7 0\ncpu0 1\n" + longLine + "cpu1 1\n", 2},
      {"empty file", "", 0},
   };
   Seam::SetProcRoot(dir.Path());
   for (const auto& c : cases) {
      Write(dir, "stat", c.stat);
      CounterMap map;
      QordOsLayer::ReadCpuStats(map, 60);
      EXPECT_EQ(c.count, Seam::CpuCount()) << c.what;
   }
}

TEST_F(ProcessStats, ReadersAddRatesOnlyOncePrimedAndForANonZeroInterval) {
   Seam::SetProcRoot(kFixtures + "/cycle1");
   ASSERT_TRUE(QordOsLayer::StartProcessStats());
   Seam::SetProcRoot(kFixtures + "/cycle2");
   // Two cycles within one wall-clock second: totals move on, no rate, the
   // memory figures still come.
   QordOsLayer::CollectRawStats();
   auto store = Seam::StoreSnapshot();
   EXPECT_EQ(0u, store.count("UserCpuUsage"));
   EXPECT_EQ(0u, store.count("DiskReads"));
   EXPECT_EQ(0u, store.count("PageFaultRate"));
   EXPECT_EQ(12000000, store["PhyMemUsage"].total);
   // The next cycle measures from the totals the skipped one read.
   wallNow += 30;
   QordOsLayer::CollectRawStats();
   store = Seam::StoreSnapshot();
   EXPECT_EQ(0, store["UserCpuUsage"].total);
   EXPECT_EQ(1, store["UserCpuUsage"].numSamples);
}

TEST_F(ProcessStats, MissingFilesAddNothingAndKeepThePreviousTotals) {
   TrevaloTesting::TempDir empty;
   Seam::SetProcRoot(kFixtures + "/cycle1");
   ASSERT_TRUE(QordOsLayer::StartProcessStats());
   Seam::SetProcRoot(empty.Path());
   wallNow += 60;
   QordOsLayer::CollectRawStats();
   auto store = Seam::StoreSnapshot();
   EXPECT_EQ(4u, store.size());  // the process counters alone
   // The difference then spans the missed cycle, divided by one interval.
   Seam::SetProcRoot(kFixtures + "/cycle2");
   wallNow += 60;
   QordOsLayer::CollectRawStats();
   store = Seam::StoreSnapshot();
   EXPECT_EQ(22u, store.size());
   EXPECT_EQ(1000, store["ContextSwitchRate"].total);
}

TEST_F(ProcessStats, HostileLinesAreReadWithinTheirBuffers) {
   TrevaloTesting::TempDir dir;
   const std::string longName(5000, 'e');
   Write(dir, "net/dev",
         "Inter-| header\n face | header\n"
         "  eth0: 100 10 0 0 0 0 0 0 200 20 0 0 0 0 0 0\n  " +
            longName + ": 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n  eth" + std::string(200, '1') +
            ": 7 7 0 0 0 0 0 0 7 7 0 0 0 0 0 0\n");
   Write(dir, "diskstats",
         "8 0 sda 10 0 80 0 20 0 160 0 0 0 0\n8 1 " + longName + " 5 0 5 0 5 0 5 0 0 0 0\n8 2 sd" +
            std::string(100, 'b') + " 5 0 5 0 5 0 5 0 0 0 0\n");
   Write(dir, "stat", "cpu  1 2 3 4 5 6 7 0\n" + std::string(10000, '9') + "\nctxt 100\n");
   Seam::SetProcRoot(dir.Path());
   ASSERT_TRUE(QordOsLayer::StartProcessStats());
   // Every total doubles, so each rate is the first cycle's total over 10 s.
   Write(dir, "net/dev",
         "Inter-| header\n face | header\n"
         "  eth0: 200 20 0 0 0 0 0 0 400 40 0 0 0 0 0 0\n");
   Write(dir, "diskstats", "8 0 sda 20 0 160 0 40 0 320 0 0 0 0\n");
   Write(dir, "stat", "cpu  1 2 3 4 5 6 7 0\nctxt 200\n");
   wallNow += 10;
   QordOsLayer::CollectRawStats();
   auto store = Seam::StoreSnapshot();
   EXPECT_EQ(10, store["NetworkRecvBytesRate"].total);
   EXPECT_EQ(2, store["NetworkPacketsSentRate"].total);
   EXPECT_EQ(1, store["DiskReads"].total);
   EXPECT_EQ(16, store["DiskWriteSectors"].total);
   EXPECT_EQ(10, store["ContextSwitchRate"].total);
}

TEST_F(ProcessStats, CountersThatGoBackwardsGiveNegativeRates) {
   TrevaloTesting::TempDir dir;
   Seam::SetProcRoot(dir.Path());
   Write(dir, "vmstat", "pgfault 6000\npgmajfault 60\n");
   ASSERT_TRUE(QordOsLayer::StartProcessStats());
   Write(dir, "vmstat", "pgfault 0\n");
   wallNow += 60;
   QordOsLayer::CollectRawStats();
   // The fault total fell by 6000; the absent major-fault line adds 0 and
   // keeps its total.
   EXPECT_EQ(-100, Seam::StoreSnapshot()["PageFaultRate"].total);
   Write(dir, "vmstat", "pgfault 0\npgmajfault 120\n");
   wallNow += 60;
   QordOsLayer::CollectRawStats();
   EXPECT_EQ(-99, Seam::StoreSnapshot()["PageFaultRate"].total);
}

TEST_F(ProcessStats, TheNextCycleFallsOnTheNextMultipleOfThePeriod) {
   const struct {
      std::optional<int64_t> samplingInterval;  // unset: the default 60
      int64_t monotonicMicros;
      uint64_t delayMicros;
      bool warned;
   } cases[] = {
      {60, 7 * 60000000LL + 15000000, 45000000, false},
      {std::nullopt, 7 * 60000000LL + 15000000, 45000000, false},
      {60, 3 * 60000000LL, 0, false},
      {1, 5250000, 750000, false},
      {0, 15000000, 45000000, true},  // taken as 60
      {-5, 15000000, 45000000, true},
      {-1, 59000000, 1000000, true},
   };
   Seam::SetProcRoot("/nonexistent");
   for (const auto& c : cases) {
      if (c.samplingInterval) {
         _root->Set("qord/samplingInterval", *c.samplingInterval);
      } else {
         _root->Remove("qord/samplingInterval");
      }
      monotonicNow = c.monotonicMicros;
      scheduled.clear();
      TrevaloTesting::LogCapture capture;
      QordOsLayer::CollectRawStats();
      ASSERT_EQ(1u, scheduled.size());
      EXPECT_EQ(c.delayMicros, scheduled[0]) << c.samplingInterval.value_or(-999) << " at " << c.monotonicMicros;
      EXPECT_EQ(c.warned, capture.Records().find("[warning] [QordOsLayer] Sampling interval") !=
                             std::string::npos)
         << capture.Records();
   }
}

TEST_F(ProcessStats, DisabledStatisticsMakeNoMutexAndRunNoCycle) {
   _root->Set("qord/processStats/enable", false);
   Seam::SetProcRoot(kFixtures + "/cycle1");
   EXPECT_FALSE(QordOsLayer::StartProcessStats());
   EXPECT_TRUE(QorOsLayer::GetCounterDataMutex().IsNull());
   EXPECT_TRUE(scheduled.empty());
   EXPECT_FALSE(Seam::IsPrimed());
   EXPECT_TRUE(Seam::Catalogue().empty());
}

TEST_F(ProcessStats, CounterDataBeforeTheStartIsIgnored) {
   CounterMap map;
   QordOsLayer::AddCounterSample(map, "X", 1);
   QorOsLayer::SetCounterData(map);
   QorOsLayer::ClearCounterData();
   EXPECT_TRUE(Seam::StoreSnapshot().empty());
   EXPECT_TRUE(QorOsLayer::GetCounterDataMutex().IsNull());
}

TEST_F(ProcessStats, CounterDataMergesByNameAndAnEmptyMapEmptiesTheStore) {
   Seam::SetProcRoot("/nonexistent");
   ASSERT_TRUE(QordOsLayer::StartProcessStats());
   QorOsLayer::ClearCounterData();
   CounterMap first;
   QordOsLayer::AddCounterSample(first, "A", 5);
   QordOsLayer::AddCounterSample(first, "A", 9);
   QorOsLayer::SetCounterData(first);
   CounterMap second;
   QordOsLayer::AddCounterSample(second, "A", 1);
   QordOsLayer::AddCounterSample(second, "B", -3);
   QorOsLayer::SetCounterData(second);
   // The first map's accumulator became the store's own.
   auto* firstA = dynamic_cast<Fundix::PerfCounter::LwMeterAccumulator*>(first["A"].Get());
   EXPECT_EQ(3, firstA->GetNumSamples());
   auto store = Seam::StoreSnapshot();
   ASSERT_EQ(2u, store.size());
   EXPECT_EQ(15, store["A"].total);
   EXPECT_EQ(1, store["A"].min);
   EXPECT_EQ(9, store["A"].max);
   EXPECT_EQ(5, store["A"].mean);
   EXPECT_EQ(-3, store["B"].total);
   QorOsLayer::SetCounterData(CounterMap());
   EXPECT_TRUE(Seam::StoreSnapshot().empty());
   QorOsLayer::SetCounterData(second);
   QorOsLayer::ClearCounterData();
   EXPECT_TRUE(Seam::StoreSnapshot().empty());
}

TEST_F(ProcessStats, OneShotReadersOverFixtures) {
   TrevaloTesting::TempDir dir;
   Seam::SetProcRoot(kFixtures + "/cycle1");
   EXPECT_EQ(3600050, QordOsLayer::GetUptimeMillis());  // ".05" is 50 ms
   EXPECT_EQ(65432, QordOsLayer::GetResidentMemoryKb());
   EXPECT_EQ(123456, QordOsLayer::GetVirtualMemoryKb());
   Seam::SetProcRoot(dir.Path());
   EXPECT_EQ(0, QordOsLayer::GetUptimeMillis());
   EXPECT_EQ(0, QordOsLayer::GetResidentMemoryKb());
   Write(dir, "uptime", "12\n");
   Write(dir, "self/status", "Name: x\nVmSize: 10 kB\n");
   EXPECT_EQ(0, QordOsLayer::GetUptimeMillis());
   EXPECT_EQ(0, QordOsLayer::GetResidentMemoryKb());
   EXPECT_EQ(10, QordOsLayer::GetVirtualMemoryKb());
   // Beyond 32 bits of kB, as a process with sanitizer shadow memory has.
   Write(dir, "self/status", "VmSize:\t21474836481 kB\nVmRSS:\t4294967296 kB\n");
   EXPECT_EQ(21474836481, QordOsLayer::GetVirtualMemoryKb());
   EXPECT_EQ(4294967296, QordOsLayer::GetResidentMemoryKb());
}

// This process's memory as ps reports it, between two readings of ours.
TEST(ProcessStatsLive, MemoryReadersAgreeWithPs) {
   int64_t rssBefore = QordOsLayer::GetResidentMemoryKb();
   int64_t vszBefore = QordOsLayer::GetVirtualMemoryKb();
   int status;
   std::string out = TrevaloTesting::CommandOutput("ps -o rss=,vsz= -p " + std::to_string(getpid()), status);
   int64_t rssAfter = QordOsLayer::GetResidentMemoryKb();
   int64_t vszAfter = QordOsLayer::GetVirtualMemoryKb();
   ASSERT_EQ(0, status) << out;
   std::istringstream in(out);
   int64_t rss = 0, vsz = 0;
   in >> rss >> vsz;
   ASSERT_GT(rssBefore, 0);
   ASSERT_GT(vszBefore, 0);
   // The pages touched between the readings (popen's buffers) are the slack.
   const int64_t slack = 1024;
   EXPECT_GE(rss, std::min(rssBefore, rssAfter) - slack);
   EXPECT_LE(rss, std::max(rssBefore, rssAfter) + slack);
   EXPECT_GE(vsz, std::min(vszBefore, vszAfter) - slack);
   EXPECT_LE(vsz, std::max(vszBefore, vszAfter) + slack);
}

TEST(ProcessStatsLive, UptimeAgreesWithPython) {
   int64_t before = QordOsLayer::GetUptimeMillis();
   int status;
   std::string out = TrevaloTesting::CommandOutput(
      "python3 -c \"s, f = open('/proc/uptime').read().split()[0].split('.'); print(int(s) * 1000 + int(f) * 10)\"",
      status);
   int64_t after = QordOsLayer::GetUptimeMillis();
   ASSERT_EQ(0, status);
   int64_t python = std::stoll(out);
   EXPECT_GT(before, 0);
   EXPECT_LE(before, python);
   EXPECT_LE(python, after);
}

// Starts cycles every second and waits until two more than the first have
// published: exit status 0 when the store has grown as it should.
int RunLiveCycles() {
   auto root = TrevaloTesting::TestAppRoot();
   root->Set("qord/samplingInterval", int64_t{1});
   if (!QordOsLayer::StartProcessStats()) return 2;
   auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   std::map<std::string, Seam::MeterValues> store;
   do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      store = Seam::StoreSnapshot();
   } while (store["QordContextSwitches"].numSamples < 3 && std::chrono::steady_clock::now() < deadline);
   // Every counter this machine gives is there by then; the memory figures
   // always come.
   bool grown = store["QordContextSwitches"].numSamples >= 3 && store["PhyMemUsage"].numSamples >= 1 &&
                store["PhyMemUsage"].total > 0 && store.size() >= 14;
   return grown ? 0 : 1;
}

// In a process of its own: the collection never stops.
TEST(ProcessStatsLive, CyclesGrowTheStoreOnThePool) {
   EXPECT_EXIT(std::_Exit(RunLiveCycles()), testing::ExitedWithCode(0), "");
}

}  // namespace
