// TLS peers for tests: the certificates of testing/tls/makeCerts, the
// openssl command as server (s_server) or client (s_client) on loopback,
// and loopback sockets.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/execArgs.h"
#include "testing/forkedChild.h"
#include "testing/helperProcess.h"
#include "testing/tempDir.h"

namespace TrevaloTesting {

// The folder of the test certificates: the tls_certs fixture's, or one made
// for this process when the test runs outside ctest.
inline const std::string& TlsCertDir() {
   static const std::string dir = [] {
      const char* fixture = getenv("TREVALO_TLS_CERTS");
      if (fixture != nullptr && fixture[0] != '\0') {
         return std::string(fixture);
      }
      static TempDir made;
      std::string path = made / "certs";
      ChildResult result = RunInChild([&path] {
         const char* script = TREVALO_SOURCE_DIR "/testing/tls/makeCerts";
         execl(script, script, path.c_str(), static_cast<char*>(nullptr));
         _exit(127);
      });
      return result.Exited(0) ? path : std::string();
   }();
   return dir;
}

inline std::string TlsCert(const std::string& name) { return TlsCertDir() + "/" + name; }

// A program run with its standard input and output (and error, merged) on
// pipes, in a process group of its own; the group is killed when the object
// goes, and the program when the thread that made the object ends (make it
// on the test's thread).
class PeerProcess {
public:
   explicit PeerProcess(const std::vector<std::string>& args) : _name(args.at(0)) {
      const PipedHelper helper =
          StartPiped(ExecArgs(args), HelperOutput::kPipeWithErrors, /*ownGroup=*/true);
      if (helper.pid < 0) {
         return;
      }
      _stdin = helper.input;
      _stdout = helper.output;
      _watch.Watch(helper.pid);
   }
   ~PeerProcess() {
      CloseInput();
      // What the program started goes with it (the group's id stays taken
      // until the program is reaped).
      if (_watch.Pid() > 0) {
         kill(-_watch.Pid(), SIGKILL);
      }
      _watch.KillAndWait();
      if (_stdout >= 0) close(_stdout);
   }
   PeerProcess(const PeerProcess&) = delete;
   PeerProcess& operator=(const PeerProcess&) = delete;

   bool Started() const { return _watch.Pid() > 0; }
   // The program's process id until Wait; -1 then.
   pid_t Pid() const { return _watch.Pid(); }
   // How the program ended ("exited with status 1"), or "still runs".
   std::string State() {
      _watch.Ended();
      return _watch.Describe();
   }

   void Write(const std::string& text) {
      if (_stdin >= 0 && ::write(_stdin, text.data(), text.size()) < 0) {
         CloseInput();
      }
   }
   void CloseInput() {
      if (_stdin >= 0) close(_stdin);
      _stdin = -1;
   }

   // Reads the output until it holds text (true). A program that ends
   // first, or a minute without text, fails the test at once with how the
   // program ended and what it wrote (false). Everything read stays in
   // Output().
   bool WaitFor(const std::string& text) {
      const auto deadline = std::chrono::steady_clock::now() + kHelperGiveUp;
      bool open = _stdout >= 0;
      while (_output.find(text) == std::string::npos) {
         auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now());
         ChildWatch::Event event =
             open ? _watch.WaitReadable(_stdout, left) : _watch.WaitReadable(-1, left);
         if (event == ChildWatch::Event::kReadable && ReadSome()) {
            continue;
         }
         if (event == ChildWatch::Event::kReadable) {
            open = false;  // the end of the output: the program's end comes next
            continue;
         }
         // What it wrote before it ended, also where something it started
         // keeps the output open.
         while (open &&
                _watch.WaitReadable(_stdout, std::chrono::milliseconds(0)) ==
                    ChildWatch::Event::kReadable &&
                ReadSome()) {
         }
         if (_output.find(text) != std::string::npos) {
            return true;
         }
         ADD_FAILURE() << _name << " "
                       << (event == ChildWatch::Event::kEnded
                               ? _watch.Describe()
                               : "still runs after a minute without it")
                       << " before it wrote \"" << text << "\"; it wrote:\n"
                       << _output;
         return false;
      }
      return true;
   }
   const std::string& Output() const { return _output; }

   // Waits for the program to end; its wait status.
   int Wait() {
      CloseInput();
      return _watch.Wait();
   }

private:
   // Appends what the output has now; false at its end.
   bool ReadSome() {
      char buffer[4096];
      ssize_t got = read(_stdout, buffer, sizeof buffer);
      if (got <= 0) {
         return false;
      }
      _output.append(buffer, static_cast<size_t>(got));
      return true;
   }

   std::string _name;
   ChildWatch _watch;
   int _stdin = -1;
   int _stdout = -1;
   std::string _output;
};

// A peer program run with PeerProcess that, when it listens, first prints
// "PORT <n>" with its loopback port.
class ScriptPeer {
public:
   // listens: wait for the port line.
   ScriptPeer(const std::vector<std::string>& args, bool listens)
      : _process(std::make_unique<PeerProcess>(args)) {
      if (listens && _process->WaitFor("\n") && _process->Output().compare(0, 5, "PORT ") == 0) {
         _port = atoi(_process->Output().c_str() + 5);
      }
   }

   // 0 when the peer did not start listening.
   int Port() const { return _port; }
   // Waits until the peer has printed text.
   bool WaitFor(const std::string& text) { return _process->WaitFor(text); }
   const std::string& Output() const { return _process->Output(); }

private:
   std::unique_ptr<PeerProcess> _process;
   int _port = 0;
};

// openssl s_server on a free loopback port, serving one connection.
class OpensslServer {
public:
   // extra: further s_server options (certificate, key, versions ...).
   explicit OpensslServer(const std::vector<std::string>& extra) {
      std::vector<std::string> args = {"openssl",     "s_server", "-accept",
                                       "127.0.0.1:0", "-naccept", "1"};
      args.insert(args.end(), extra.begin(), extra.end());
      _process = std::make_unique<PeerProcess>(args);
      if (_process->WaitFor("ACCEPT 127.0.0.1:")) {
         size_t at = _process->Output().find("ACCEPT 127.0.0.1:") + 17;
         _port = atoi(_process->Output().c_str() + at);
      }
   }
   int Port() const { return _port; }
   PeerProcess& Process() { return *_process; }

private:
   std::unique_ptr<PeerProcess> _process;
   int _port = 0;
};

// A TCP connection to a loopback port, or -1.
inline int ConnectLoopback(int port) {
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   struct sockaddr_in address = {};
   address.sin_family = AF_INET;
   address.sin_port = htons(static_cast<uint16_t>(port));
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      fd = -1;
   }
   return fd;
}

// A listening loopback socket on a free port; with listening false, a port
// that is only bound, so connecting to it is refused.
class LoopbackListener {
public:
   explicit LoopbackListener(bool listening = true) {
      _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          (!listening || listen(_fd, 16) == 0) &&
          getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
         _port = ntohs(address.sin_port);
      }
   }
   ~LoopbackListener() { close(_fd); }
   LoopbackListener(const LoopbackListener&) = delete;
   LoopbackListener& operator=(const LoopbackListener&) = delete;

   int Port() const { return _port; }
   int Accept() { return accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
   int _fd = -1;
   int _port = 0;
};

// What `openssl x509 -fingerprint -sha1` says of a PEM certificate: the
// hexadecimal pairs after "=".
inline std::string OpensslSha1Fingerprint(const std::string& certificate) {
   PeerProcess process({"openssl", "x509", "-in", certificate, "-noout", "-fingerprint", "-sha1"});
   process.CloseInput();
   process.WaitFor("\n");
   const std::string& output = process.Output();
   size_t equals = output.find('=');
   size_t end = output.find('\n');
   if (equals == std::string::npos || end == std::string::npos || end < equals) {
      return std::string();
   }
   return output.substr(equals + 1, end - equals - 1);
}

}  // namespace TrevaloTesting
