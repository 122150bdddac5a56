#include "fundix/asio/ioObject.h"

#include <fcntl.h>

#include "fundix/main/printFormatter.h"

namespace Fundix::System {

std::string StreamIoObjectToString(StreamIoObject* object) {
   const std::type_info* kind = nullptr;
   Ref<BindingInfo> local;
   Ref<BindingInfo> remote;
   object->GetBindingInfos(kind, local, remote);
   std::string localText = local.IsNull() ? std::string() : local->ToString();
   std::string remoteText = remote.IsNull() ? std::string() : remote->ToString();
   const char* separator = !localText.empty() && !remoteText.empty() ? ", " : "";
   return Format5("<io_obj p:0x%1, h:%2, %3%4%5>", static_cast<const void*>(object),
                  object->GetNativeHandle(), localText, separator, remoteText);
}

void SetCloseOnExec(int descriptor) {
   int flags = fcntl(descriptor, F_GETFD);
   if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
      fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
   }
}

}  // namespace Fundix::System
