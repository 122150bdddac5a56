// The POSIX family's stream over one end of an anonymous pipe (the pipes to
// child processes): a generic POSIX stream that is connected from the
// start, prints as "ANONPIPE(<fd>)" and describes both of its ends by the
// descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>

#include "fundix/main/object.h"
#include "fundix/posix/genericSocket.h"
#include "fundix/system/stream.h"

namespace Fundix::System {

// "ANONPIPE:<fd>".
class AnonPipeBindingInfoPosix : public virtual AnonPipeBindingInfo, public ObjectImpl {
public:
   explicit AnonPipeBindingInfoPosix(int32_t fd) : _fd(fd) {}
   int32_t GetFd() override { return _fd; }
   std::string ToString() const override;

private:
   int32_t _fd;
};

class AnonPipeStreamPosix : public GenericStreamPosix {
public:
   // Takes the descriptor over; it is closed with the stream.
   explicit AnonPipeStreamPosix(int32_t fd);

   std::string ToString() const override;
   // For AnonPipeBindingInfo two new objects naming the descriptor; any
   // other type as every stream answers it.
   void GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& remote) override;

private:
   int32_t _fd;
};

}  // namespace Fundix::System
