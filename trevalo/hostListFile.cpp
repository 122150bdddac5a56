#include "trevalo/hostListFile.h"

#include <string>

#include "fundix/main/assert.h"
#include "fundix/system/descriptorWrite.h"
#include "trevalo/outputFiles.h"

namespace Trevalo {

namespace {

constexpr size_t kBlockSize = 64 * 1024;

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
   for (const Fundix::Ref<HostInfo>& host : hosts) {
      size_t length = host->id.size() + host->dnsName.size() + host->ipAddress.size() +
                      host->name.size() + 7;
      if (block.size() + length > kBlockSize) {
         flush();
      }
      block.append(host->id).append(", ");
      block.append(host->dnsName).append(", ");
      block.append(host->ipAddress).append(", ");
      block.append(host->name).append("\n");
      if (block.size() >= kBlockSize) {
         flush();  // one line longer than a block goes alone
      }
   }
   flush();
}

}  // namespace Trevalo
