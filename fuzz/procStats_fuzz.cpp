// Fuzzes the /proc readers of the OS layer's statistics. The input is cut at
// its NULs into the files of two cycles (stat, vmstat, meminfo, net/dev,
// diskstats, then the same five again) and uptime and self/status, written
// into a folder that stands for /proc; the first byte is the interval.
//   - The readers never read or write outside their buffers, whatever the
//     lines' lengths, and no arithmetic on the totals overflows.
//   - The CPU count never exceeds the lines of the stat file.
//   - A primed cycle adds at most one sample to each counter.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/qordOsLayerStats.h"
#include "common/qordOsLayerStatsTesting.h"

namespace {

void Check(bool condition) {
   if (!condition) {
      abort();
   }
}

char folderToRemove[4096];

const std::string& Root() {
   static const std::string root = [] {
      // Every run writes twelve files: memory is far quicker than a disk.
      std::filesystem::path parent =
         std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
      std::string pattern = (parent / "procStatsFuzz.XXXXXX").string();
      Check(mkdtemp(pattern.data()) != nullptr);
      // Removed at exit from a plain buffer: the string is gone by then.
      Check(pattern.size() < sizeof folderToRemove);
      pattern.copy(folderToRemove, pattern.size());
      std::atexit([] {
         std::error_code ignored;
         std::filesystem::remove_all(folderToRemove, ignored);
      });
      std::filesystem::create_directories(pattern + "/net");
      std::filesystem::create_directories(pattern + "/self");
      QordOsLayerStatsTesting::SetProcRoot(pattern);
      return pattern;
   }();
   return root;
}

void WriteFile(const std::string& name, const std::string& content) {
   std::ofstream out(Root() + "/" + name, std::ios::binary | std::ios::trunc);
   out << content;
}

const char* const kFiles[] = {"stat", "vmstat", "meminfo", "net/dev", "diskstats"};

void Cycle(const std::vector<std::string>& parts, size_t first, QordOsLayer::CounterMap& map,
           uint64_t interval) {
   for (size_t i = 0; i < 5; ++i) {
      WriteFile(kFiles[i], first + i < parts.size() ? parts[first + i] : std::string());
   }
   QordOsLayer::ReadCpuStats(map, interval);
   QordOsLayer::ReadVmStats(map, interval);
   QordOsLayer::ReadMemInfo(map, interval);
   QordOsLayer::ReadNetworkStats(map, interval);
   QordOsLayer::ReadDiskStats(map, interval);
   size_t lines = 0;
   for (char c : first < parts.size() ? parts[first] : std::string()) lines += c == '\n';
   Check(QordOsLayerStatsTesting::CpuCount() <= lines + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size == 0) {
      return 0;
   }
   Root();
   const uint64_t interval = data[0];
   std::vector<std::string> parts(1);
   for (size_t i = 1; i < size; ++i) {
      if (data[i] == 0) {
         parts.emplace_back();
      } else {
         parts.back().push_back(static_cast<char>(data[i]));
      }
   }
   QordOsLayerStatsTesting::Reset();
   QordOsLayer::CounterMap unprimed;
   Cycle(parts, 0, unprimed, interval);
   Check(unprimed.empty());
   QordOsLayerStatsTesting::Prime(100);
   QordOsLayer::CounterMap map;
   Cycle(parts, 5, map, interval);
   for (const auto& [name, values] : QordOsLayerStatsTesting::Snapshot(map)) {
      Check(values.numSamples == 1);
   }
   WriteFile("uptime", parts.size() > 10 ? parts[10] : std::string());
   WriteFile("self/status", parts.size() > 11 ? parts[11] : std::string());
   QordOsLayer::GetUptimeMillis();
   QordOsLayer::GetResidentMemoryKb();
   QordOsLayer::GetVirtualMemoryKb();
   return 0;
}
