#include "trevalo/hostListFile.h"

#include <string>

#include "fundix/main/assert.h"
#include "fundix/system/descriptorWrite.h"
#include "trevalo/outputFiles.h"

namespace Trevalo {

void WriteHostList(const HostList& hosts, const char* path) {
   FUNDIX_ASSERT(path != nullptr);
   // The list often goes into a shared folder: never through a link, never
   // into another user's file.
   Fundix::System::ScopedHandle file = OpenOwnFileForRewrite(path, 0600);

   // One write per host: the file never holds half a line of a host that was
   // written successfully.
   std::string line;
   for (const Fundix::Ref<HostInfo>& host : hosts) {
      line.clear();
      line.append(host->id).append(", ");
      line.append(host->dnsName).append(", ");
      line.append(host->ipAddress).append(", ");
      line.append(host->name).append("\n");
      Fundix::System::WriteAllToDescriptor(file.GetHandle(), line.data(),
                                           static_cast<int32_t>(line.size()), path);
   }
}

}  // namespace Trevalo
