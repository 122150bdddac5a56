// A TLS stream over another stream. After one handshake (client or server,
// synchronous or asynchronous) it reads and writes plain data through the
// ordinary stream operations; until a handshake has succeeded it refuses
// them with InvalidStateException, so no byte passes before the peer was
// checked.
//
// A zero-length read completes only when decrypted data, the end of the
// stream or an error arrives (records without application data, such as
// TLS 1.3 session tickets, do not complete it); a byte it had to read ahead
// is handed to the next read.
#pragma once

#include <string>

#include "fundix/system/stream.h"

namespace Fundix::Ssl {

class SSLStream : public virtual System::Stream {
public:
   // The failure, null on success; valid during the call.
   using HandshakeCompletion = Functor<void, Exception*>;

   // Needs an expected peer name, an expected thumbprint or both
   // (InvalidArgumentException "Invalid argument : SSL client handshake:
   // missing peerName or thumbprint" otherwise, before any traffic).
   virtual void ClientHandshake(const std::string& peerName, const std::string& thumbprint) = 0;
   virtual void ServerHandshake() = 0;
   virtual void AsyncClientHandshake(const std::string& peerName, const std::string& thumbprint,
                                     const HandshakeCompletion& completion) = 0;
   virtual void AsyncServerHandshake(const HandshakeCompletion& completion) = 0;
};

}  // namespace Fundix::Ssl
