#include "trevalo/hostSelection.h"

#include <set>
#include <string>
#include <vector>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/reader.h"
#include "fundix/system/systemFactory.h"
#include "trevalo/lineBreaks.h"

namespace Trevalo {

namespace {

// Reads the ids of the file's lines (lineBreaks.h; the last one needs no
// terminator) into ids.
void ReadIds(const char* path, std::set<std::string>& ids) {
   Fundix::Ref<Fundix::Reader> file;
   Fundix::System::GetSystemFactory()->CreateFileReader(path, file);

   std::vector<char> block(64 * 1024);
   std::string line;
   LineBreaks breaks;
   uint64_t total = 0;
   auto endLine = [&] {
      size_t comma = line.find(',');
      if (comma != std::string::npos) {
         line.resize(comma);
      }
      ids.insert(line);
      line.clear();
   };
   for (;;) {
      int32_t n = file->Read(block.data(), static_cast<int32_t>(block.size()));
      if (n < 0) {
         break;
      }
      total += static_cast<uint64_t>(n);
      if (total > kMaxHostIdFileBytes) {
         throw Fundix::Exception(Fundix::Format2("The host-id file %1 is larger than %2 bytes.",
                                                 path, kMaxHostIdFileBytes));
      }
      for (int32_t i = 0; i < n; i++) {
         char c = block[static_cast<size_t>(i)];
         LineBreaks::Byte kind = breaks.Take(c);
         if (kind == LineBreaks::Byte::Skipped) {
            continue;
         }
         if (kind == LineBreaks::Byte::LineEnd) {
            endLine();
            continue;
         }
         if (line.size() == kMaxHostIdLineBytes) {
            throw Fundix::Exception(
                Fundix::Format2("The host-id file %1 has a line longer than %2 bytes.", path,
                                static_cast<uint64_t>(kMaxHostIdLineBytes)));
         }
         line += c;
      }
   }
   // The last line, when it has no terminator.
   if (!line.empty()) {
      endLine();
   }
}

}  // namespace

void SelectHostsFromFile(const char* path, const HostList& allHosts, HostList& selectedHosts) {
   FUNDIX_ASSERT(path != nullptr);
   std::set<std::string> ids;
   ReadIds(path, ids);
   for (const Fundix::Ref<HostInfo>& host : allHosts) {
      if (ids.count(host->id) != 0) {
         selectedHosts.push_back(host);
      }
   }
}

}  // namespace Trevalo
