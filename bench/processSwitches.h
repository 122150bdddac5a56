// Thread switches of the whole benchmark process, for the benches that
// print them beside their rates.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace TrevaloBench {

// The thread switches of the whole process so far: every thread's
// voluntary ones (a wait), the in-process server's included; those a
// loaded machine forces are left out.
inline int64_t ProcessSwitches() {
   int64_t total = 0;
   DIR* tasks = opendir("/proc/self/task");
   if (tasks == nullptr) {
      return 0;
   }
   while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') {
         continue;
      }
      std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
      for (std::string line; std::getline(status, line);) {
         if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            total += std::stoll(line.substr(line.find(':') + 1));
         }
      }
   }
   closedir(tasks);
   return total;
}

}  // namespace TrevaloBench
