/*
 * Builds the section line from the running application's identity, or from the product record
 * while no application identity is available, and prints it to the given writer as one formatted
 * line.
 */
#include "fundix/main/logSectionHeader.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "lib/productState/productState.h"

namespace Fundix::Service {

void WriteSectionHeader(Writer* writer) {
   if (writer == nullptr) {
      return;
   }
   // The application's identity; before the application has one, the
   // product record it is built from.
   Ref<AppInfo> info;
   try {
      // A NotInitializedException leaves info null, and that selects the product record below; any
      // other exception goes on to the caller, with nothing written.
      info = GetApp()->GetAppInfo();
   } catch (const NotInitializedException&) {
   }
   std::string name;
   std::string version;
   uint32_t build;
   if (info) {
      name = info->name;
      version = info->version;
      build = static_cast<uint32_t>(info->build);
   } else {
      name = ProductState_GetName();
      version = ProductState_GetVersion();
      build = ProductState_GetBuildNumber();
   }
   Print5(writer, "Section for %1, pid=%2, version=%3, build=%4, option=%5\n", name,
          static_cast<int>(getpid()), version, build, "Release");
}

}  // namespace Fundix::Service
