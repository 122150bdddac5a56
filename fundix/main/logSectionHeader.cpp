#include "fundix/main/logSectionHeader.h"

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fundix/main/printFormatter.h"

namespace Fundix::Service {

void WriteSectionHeader(Writer* writer) {
   if (writer == nullptr) {
      return;
   }
   // PLACEHOLDER(Core runtime: application object) stands for the name,
   // version and build of the application object's AppInfo: until the
   // application exists the line names the program by its short name, with
   // an empty version and build 0.
   std::string name = program_invocation_short_name;
   std::string version;
   uint32_t build = 0;
   Print5(writer, "Section for %1, pid=%2, version=%3, build=%4, option=%5\n", name,
          static_cast<int>(getpid()), version, build, "Release");
}

}  // namespace Fundix::Service
