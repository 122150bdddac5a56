// Named pipes: UNIX-domain stream sockets bound to a path of at most 107
// bytes. The client stream connects to the path, the server listens on it
// (its socket file can be opened to every user and is removed by Close),
// and the binding information of an end names the path and the user it
// carries. Both socket families implement them; the system factory picks
// one by "useAsio".
#pragma once

#include <boost/function.hpp>
#include <string>

#include "fundix/system/impersonator.h"
#include "fundix/system/stream.h"
#include "fundix/system/tcpSocket.h"

namespace Fundix::System {

class NamedPipeClientStream : public virtual Stream {
public:
   // The stream and the failure (null on success), valid during the call.
   using ConnectCompletion = boost::function<void(NamedPipeClientStream*, Exception*)>;

   // Returns when connected; throws the failure.
   virtual void Connect() = 0;
   // The completion is called later, once.
   virtual void AsyncConnect(const ConnectCompletion& completion) = 0;
};

class NamedPipeServer : public virtual ServerSocket {
public:
   // The server's creation flag that opens its socket file to every user
   // (mode 0777); the other bits are ignored.
   static constexpr int32_t WorldAccess = 8;
};

class NamedPipeBindingInfo : public virtual BindingInfo {
public:
   virtual std::string GetPipeName() = 0;
   // The login name of the user this end carries; empty for none.
   virtual std::string GetUserName() = 0;
   // That user's password-database entry; null for none.
   virtual void GetAuthTokenHelper(Ref<AuthTokenHelper>& out) = 0;
};

}  // namespace Fundix::System
