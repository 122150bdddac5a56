#include "fundix/posix/anonPipeStream.h"

#include "fundix/main/printFormatter.h"

namespace Fundix::System {

std::string AnonPipeBindingInfoPosix::ToString() const { return Format1("ANONPIPE:%1", _fd); }

AnonPipeStreamPosix::AnonPipeStreamPosix(int32_t fd)
    : GenericStreamPosix(GenericSocketPosix::KIND_PIPE), _fd(fd) {
   // A pipe needs no connect: the stream is usable as soon as it holds
   // the descriptor.
   SetFd(KIND_PIPE, fd);
   _isConnected = true;
}

std::string AnonPipeStreamPosix::ToString() const { return Format1("ANONPIPE(%1)", _fd); }

void AnonPipeStreamPosix::GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                                         Ref<BindingInfo>& remote) {
   if (type != typeid(AnonPipeBindingInfo)) {
      GenericStreamPosix::GetBindingInfo(type, local, remote);
      return;
   }
   local = Ref<BindingInfo>(new AnonPipeBindingInfoPosix(_fd));
   remote = Ref<BindingInfo>(new AnonPipeBindingInfoPosix(_fd));
}

}  // namespace Fundix::System
