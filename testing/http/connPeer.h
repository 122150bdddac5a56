// The raw peer of the connection pool's tests (httpPeer.py conn): an echo
// server or a CONNECT proxy on a loopback port that reports its accepts,
// what it read and the client's closes, and closes a connection on command.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/http/pythonPeer.h"
#include "testing/tls/tlsPeers.h"

namespace TrevaloTesting {

class ConnPeer {
public:
   // Extra options of "conn": {"--proxy", hex-reply}, {"--split", "1"} ...
   explicit ConnPeer(const std::vector<std::string>& options = {}) {
      std::vector<std::string> args = {"python3", HttpPeerScript(), "conn"};
      args.insert(args.end(), options.begin(), options.end());
      _process = std::make_unique<PeerProcess>(args);
      if (_process->WaitFor("\n") && _process->Output().compare(0, 5, "PORT ") == 0) {
         _port = atoi(_process->Output().c_str() + 5);
      }
   }
   ~ConnPeer() { _process->Write("stop\n"); }

   int Port() const { return _port; }
   // Waits until the peer has printed text (a whole line: "ACCEPT 2\n").
   bool WaitFor(const std::string& text) { return _process->WaitFor(text); }
   bool Saw(const std::string& text) const {
      return _process->Output().find(text) != std::string::npos;
   }
   // Closes the peer's end of connection number (from 1).
   void Close(int number) { _process->Write("close " + std::to_string(number) + "\n"); }
   // The bytes of the CONNECT request of connection number, once printed.
   std::string ConnectRequest(int number) {
      if (!WaitFor("REQUEST-END " + std::to_string(number) + "\n")) {
         return std::string();
      }
      std::string tag = "CONNECT " + std::to_string(number) + " ";
      size_t at = _process->Output().find(tag) + tag.size();
      size_t end = _process->Output().find('\n', at);
      return FromHex(_process->Output().substr(at, end - at));
   }

private:
   std::unique_ptr<PeerProcess> _process;
   int _port = 0;
};

}  // namespace TrevaloTesting
