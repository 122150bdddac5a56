// The local listener of the managed-object service: a TCP port on
// "localhost", optionally with TLS, or a local domain socket.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/object.h"
#include "fundix/system/tcpSocket.h"

namespace QorMorvik {

// The port value (all bits set) that selects the domain socket.
constexpr uint32_t kDomainSocketPort = 0xFFFFFFFFu;

// Listens and stores the server socket in out. With kDomainSocketPort the
// listener is a domain socket at path (useSsl is not used); a socket file
// left there by an earlier run of this user is removed first, anything else
// at the path stays and the listen fails. Any other port listens on
// "localhost" at that port, with useSsl wrapped by the server SSL context
// (none made: Fundix::NotInitializedException, and no listener). Exceptions
// of the socket layer pass to the caller (a port in use:
// Fundix::ResourceInUseException).
void CreateServerSocket(bool useSsl, uint32_t port, const std::string& path,
                        Fundix::Ref<Fundix::System::ServerSocket>& out);

}  // namespace QorMorvik
