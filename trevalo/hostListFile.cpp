#include "trevalo/hostListFile.h"

#include <string>

#include "fundix/main/assert.h"
#include "fundix/system/descriptorWrite.h"
#include "trevalo/outputFiles.h"

namespace Trevalo {

namespace {

constexpr size_t kBlockSize = 64 * 1024;

// A text of the database as psql's text output writes it: line feed,
// carriage return, tab and backslash as "\n", "\r", "\t" and "\\", every
// other byte as it is. A name holding a line break would otherwise add a
// line of its own choosing to the list, which an administrator may edit
// into a host-id file; names without those bytes come out unchanged.
void AppendListText(std::string& line, const std::string& text) {
   size_t from = 0;
   for (size_t at = text.find_first_of("\n\r\t\\"); at != std::string::npos;
        at = text.find_first_of("\n\r\t\\", from)) {
      line.append(text, from, at - from);
      switch (text[at]) {
         case '\n':
            line += "\\n";
            break;
         case '\r':
            line += "\\r";
            break;
         case '\t':
            line += "\\t";
            break;
         default:
            line += "\\\\";
            break;
      }
      from = at + 1;
   }
   line.append(text, from, std::string::npos);
}

}  // namespace

void WriteHostList(const HostList& hosts, const char* path) {
   FUNDIX_ASSERT(path != nullptr);
   // The list often goes into a shared folder: never through a link, never
   // into another user's file.
   Fundix::System::ScopedHandle file = OpenOwnFileForRewrite(path, 0600);

   // Whole lines are gathered into blocks of about kBlockSize bytes and each
   // block goes out in one write: the file never holds half a line of a
   // host that was written successfully, and a long list costs a write per
   // block, not per host.
   std::string block;
   block.reserve(kBlockSize);
   auto flush = [&] {
      if (!block.empty()) {
         Fundix::System::WriteAllToDescriptor(file.GetHandle(), block.data(),
                                              static_cast<int32_t>(block.size()), path);
         block.clear();
      }
   };
   std::string line;
   for (const Fundix::Ref<HostInfo>& host : hosts) {
      line.clear();
      AppendListText(line, host->id);
      line += ", ";
      AppendListText(line, host->dnsName);
      line += ", ";
      AppendListText(line, host->ipAddress);
      line += ", ";
      AppendListText(line, host->name);
      line += '\n';
      if (block.size() + line.size() > kBlockSize) {
         flush();
      }
      block += line;
      if (block.size() >= kBlockSize) {
         flush();  // one line longer than a block goes alone
      }
   }
   flush();
}

}  // namespace Trevalo
