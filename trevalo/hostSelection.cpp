#include "trevalo/hostSelection.h"

#include <set>
#include <string>

#include "fundix/main/assert.h"
#include "fundix/main/reader.h"
#include "fundix/system/systemFactory.h"

namespace Trevalo {

void SelectHostsFromFile(const char* path, const HostList& allHosts, HostList& selectedHosts) {
   FUNDIX_ASSERT(path != nullptr);
   Fundix::Ref<Fundix::Reader> file;
   Fundix::System::GetSystemFactory()->CreateFileReader(path, file);
   Fundix::Ref<Fundix::BufferedReader> reader;
   Fundix::CreateBufferedReader(file.Get(), 0, reader);

   std::set<std::string> ids;
   std::string line;
   while (reader->ReadLine(line)) {
      size_t comma = line.find(',');
      if (comma != std::string::npos) {
         line.resize(comma);
      }
      ids.insert(line);
   }

   for (const Fundix::Ref<HostInfo>& host : allHosts) {
      if (ids.count(host->id) != 0) {
         selectedHosts.push_back(host);
      }
   }
}

}  // namespace Trevalo
