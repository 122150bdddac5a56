// A system-log receiver for tests: a python3 process (testing/syslog/
// syslogReceiver.py) bound to a datagram socket at a path the test gives.
// Under withPrivateEntries that socket becomes a program's /dev/log; the
// reference sender `logger --socket` reaches it directly.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace TrevaloTesting {

class SyslogReceiver {
public:
   explicit SyslogReceiver(const std::string& socketPath) : _path(socketPath) {
      int in[2];
      int out[2];
      if (pipe(in) != 0 || pipe(out) != 0) {
         return;
      }
      _pid = fork();
      if (_pid == 0) {
         dup2(in[0], STDIN_FILENO);
         dup2(out[1], STDOUT_FILENO);
         close(in[0]);
         close(in[1]);
         close(out[0]);
         close(out[1]);
         execlp("python3", "python3", TREVALO_SOURCE_DIR "/testing/syslog/syslogReceiver.py",
                _path.c_str(), static_cast<char*>(nullptr));
         _exit(127);
      }
      close(in[0]);
      close(out[1]);
      _input = in[1];
      _output = out[0];
      std::string line;
      _ready = _pid > 0 && ReadLine(line) && line == "ready";
   }

   ~SyslogReceiver() {
      if (_input >= 0) {
         close(_input);  // the receiver ends when its input closes
      }
      if (_pid > 0) {
         waitpid(_pid, nullptr, 0);
      }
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
   // One line of the receiver's output; false at its end or after a minute
   // without output (a receiver that hangs must not hang the test).
   bool ReadLine(std::string& line) {
      line.clear();
      for (;;) {
         size_t end = _pending.find('\n');
         if (end != std::string::npos) {
            line = _pending.substr(0, end);
            _pending.erase(0, end + 1);
            return true;
         }
         struct pollfd ready = {_output, POLLIN, 0};
         if (poll(&ready, 1, 60000) <= 0) {
            return false;
         }
         char buffer[4096];
         ssize_t got = read(_output, buffer, sizeof buffer);
         if (got <= 0) {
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
   pid_t _pid = -1;
   int _input = -1;
   int _output = -1;
   bool _ready = false;
   std::string _pending;
};

}  // namespace TrevaloTesting
