#include "trevalo/hostListFile.h"

#include <string>

#include "fundix/main/assert.h"
#include "fundix/system/fileHandle.h"
#include "fundix/system/systemFactory.h"

namespace Trevalo {

void WriteHostList(const HostList& hosts, const char* path) {
   FUNDIX_ASSERT(path != nullptr);
   Fundix::Ref<Fundix::System::FileHandle> file;
   Fundix::System::GetSystemFactory()->CreateFileHandle(path, file);
   file->Open(Fundix::System::FileHandle::CreateOrTruncate,
              Fundix::System::FileHandle::OpenAccessWrite);

   // One write per host: the file never holds half a line of a host that was
   // written successfully.
   std::string line;
   for (const Fundix::Ref<HostInfo>& host : hosts) {
      line.clear();
      line.append(host->id).append(", ");
      line.append(host->dnsName).append(", ");
      line.append(host->ipAddress).append(", ");
      line.append(host->name).append("\n");
      file->Write(line.data(), static_cast<int64_t>(line.size()));
   }
}

}  // namespace Trevalo
