// A system-log receiver for tests: a python3 process (testing/syslog/
// syslogReceiver.py) bound to a datagram socket at a path the test gives.
// Under withPrivateEntries that socket becomes a program's /dev/log; the
// reference sender `logger --socket` reaches it directly.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/execArgs.h"
#include "testing/helperProcess.h"

namespace TrevaloTesting {

class SyslogReceiver {
public:
   explicit SyslogReceiver(const std::string& socketPath) : _path(socketPath) {
      const PipedHelper helper = StartPiped(
          ExecArgs({"python3", TREVALO_SOURCE_DIR "/testing/syslog/syslogReceiver.py", _path}),
          HelperOutput::kPipe);
      if (helper.pid < 0) {
         return;
      }
      _input = helper.input;
      _output = helper.output;
      _watch.Watch(helper.pid);
      std::string line;
      _ready = ReadLine(line) && line == "ready";
   }

   ~SyslogReceiver() {
      if (_input >= 0) {
         close(_input);  // the receiver ends when its input closes
      }
      if (_watch.WaitReadable(-1, kHelperGiveUp) != ChildWatch::Event::kEnded) {
         ADD_FAILURE() << "the system-log receiver did not end when its input closed";
      }
      _watch.KillAndWait();
      if (_output >= 0) {
         close(_output);
      }
   }

   SyslogReceiver(const SyslogReceiver&) = delete;
   SyslogReceiver& operator=(const SyslogReceiver&) = delete;

   bool Ready() const { return _ready; }

   // Every datagram that arrived since the last call, in order. A marker
   // datagram sent now comes after all of them, so reading up to it waits
   // for exactly what was sent before.
   std::vector<std::string> Collect() {
      std::vector<std::string> datagrams;
      const std::string marker = "trevalo-syslog-receiver-marker";
      int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
      struct sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, _path.c_str(), sizeof address.sun_path - 1);
      bool sent = sendto(sender, marker.data(), marker.size(), 0,
                         reinterpret_cast<struct sockaddr*>(&address), sizeof address) ==
                  static_cast<ssize_t>(marker.size());
      close(sender);
      std::string line;
      while (sent && ReadLine(line)) {
         std::string datagram = FromHex(line);
         if (datagram == marker) {
            break;
         }
         datagrams.push_back(datagram);
      }
      return datagrams;
   }

private:
   // One line of the receiver's output. At its end, or after a minute
   // without output (a receiver that hangs must not hang the test), the
   // test fails with how the receiver ended, and the answer is false.
   bool ReadLine(std::string& line) {
      line.clear();
      for (;;) {
         size_t end = _pending.find('\n');
         if (end != std::string::npos) {
            line = _pending.substr(0, end);
            _pending.erase(0, end + 1);
            return true;
         }
         char buffer[4096];
         ssize_t got = -1;
         ChildWatch::Event event = _watch.WaitReadable(_output, kHelperGiveUp);
         if (event == ChildWatch::Event::kReadable) {
            got = read(_output, buffer, sizeof buffer);
         }
         if (got <= 0) {
            if (event == ChildWatch::Event::kReadable) {
               event = _watch.WaitReadable(-1, kHelperGiveUp);
            }
            ADD_FAILURE() << "the system-log receiver "
                          << (event == ChildWatch::Event::kEnded ? _watch.Describe()
                                                                 : "wrote nothing for a minute")
                          << "; unread: " << _pending;
            return false;
         }
         _pending.append(buffer, static_cast<size_t>(got));
      }
   }

   static std::string FromHex(const std::string& hex) {
      std::string bytes;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
         bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      }
      return bytes;
   }

   std::string _path;
   ChildWatch _watch;
   int _input = -1;
   int _output = -1;
   bool _ready = false;
   std::string _pending;
};

}  // namespace TrevaloTesting
