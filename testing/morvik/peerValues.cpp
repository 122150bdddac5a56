#include "testing/morvik/peerValues.h"

#include <cstdio>
#include <sstream>

namespace TrevaloTesting {

namespace {

std::string Output(const std::string& command) {
   std::string out;
   FILE* pipe = popen(command.c_str(), "r");
   if (pipe == nullptr) return out;
   char buffer[512];
   size_t n;
   while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
   pclose(pipe);
   return out;
}

}  // namespace

std::string Demangle(const std::string& name) {
   std::string out = Output("c++filt -t " + name);
   while (!out.empty() && out.back() == '\n') out.pop_back();
   return out;
}

std::vector<Fundix::System::DateTime> OneInstantAtSeveralOffsets() {
   const char* script =
      "import datetime as d\n"
      "t = d.datetime(2024, 2, 29, 23, 45, 12, 345678, tzinfo=d.timezone.utc)\n"
      "for m in (0, 330, -480, 840):\n"
      "    z = t.astimezone(d.timezone(d.timedelta(minutes=m)))\n"
      "    print(z.year, z.month, z.day, z.hour, z.minute, z.second, z.microsecond, m)\n";
   std::string text = Output("python3 -c '" + std::string(script) + "'");
   std::vector<Fundix::System::DateTime> out;
   std::istringstream in(text);
   int year, month, day, hour, minute, second, micros, east;
   while (in >> year >> month >> day >> hour >> minute >> second >> micros >> east) {
      // The record's offset is what to add to reach UTC: minus the east offset.
      Fundix::System::DateTime record(year, month, day, hour, minute, second, -east);
      record.millisecond = micros / 1000;
      record.microsecond = micros % 1000;
      out.push_back(record);
   }
   return out;
}

}  // namespace TrevaloTesting
