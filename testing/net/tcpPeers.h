// Loopback TCP peers for the stream tests: the python3 peers of
// testing/net/tcpPeer.py (echo, greet, silent, slow reader, reset) and a
// port that refuses every connection.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/tls/tlsPeers.h"

namespace TrevaloTesting {

class TcpPeer : public ScriptPeer {
public:
   // mode and argument as tcpPeer.py takes them; host "::1" for IPv6.
   explicit TcpPeer(const std::string& mode, const std::string& argument = "",
                    const std::string& host = "127.0.0.1")
      : ScriptPeer(Args(mode, argument, host), true) {}

private:
   static std::vector<std::string> Args(const std::string& mode, const std::string& argument,
                                        const std::string& host) {
      std::vector<std::string> args = {"python3", TREVALO_SOURCE_DIR "/testing/net/tcpPeer.py",
                                       mode};
      if (!argument.empty()) {
         args.push_back(argument);
      }
      args.insert(args.end(), {"--host", host});
      return args;
   }
};

// A loopback port that is bound but never listens: connecting to it is
// refused (ECONNREFUSED), and no other program takes it while it lives.
class RefusingPort : public LoopbackListener {
public:
   RefusingPort() : LoopbackListener(false) {}
};

// Whether this host can use IPv6 loopback (::1).
inline bool HasIPv6Loopback() {
   int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0) {
      return false;
   }
   struct sockaddr_in6 address = {};
   address.sin6_family = AF_INET6;
   address.sin6_addr = in6addr_loopback;
   bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
   close(fd);
   return ok;
}

}  // namespace TrevaloTesting
