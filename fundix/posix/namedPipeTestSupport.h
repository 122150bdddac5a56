// Helpers of the named-pipe tests of both families: socket paths of an
// exact length, file modes and kinds, and python3 peers on a path (run as
// another user where the test asks).
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testing/tempDir.h"

namespace TrevaloTesting {

// A path of exactly length bytes inside dir.
inline std::string PathOfLength(const TempDir& dir, size_t length) {
   std::string path = dir.Path() + "/";
   path += std::string(length - path.size(), 'p');
   return path;
}

// The mode bits of the file at path itself, -1 when there is none.
inline int ModeOf(const std::string& path) {
   struct stat status;
   return lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

inline bool IsSocketFile(const std::string& path) {
   struct stat status;
   return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// A python3 peer on a UNIX-domain path (PATH_ in its environment), started
// with prefix (setpriv, say) in front; Line reads what it prints.
class UnixPeer {
public:
   UnixPeer(const std::string& path, const std::string& script, const std::string& prefix = "") {
      std::string command = "PATH_='" + path + "' " + prefix + " python3 -c '" + script + "'";
      _pipe = popen(command.c_str(), "r");
   }
   ~UnixPeer() {
      if (_pipe != nullptr) pclose(_pipe);
   }
   UnixPeer(const UnixPeer&) = delete;
   UnixPeer& operator=(const UnixPeer&) = delete;

   std::string Line() {
      char buffer[256] = {};
      if (fgets(buffer, sizeof buffer, _pipe) == nullptr) return "";
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      return line;
   }
   int Finish() {
      int status = pclose(_pipe);
      _pipe = nullptr;
      return status;
   }

private:
   FILE* _pipe;
};

// Connects, sends "hello", prints what comes back.
inline const char kUnixClient[] =
   "import os, socket\n"
   "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
   "s.connect(os.environ[\"PATH_\"])\n"
   "s.sendall(b\"hello\")\n"
   "print(s.recv(100).decode(), flush=True)\n";

// Listens, prints "ready", echoes one connection.
inline const char kUnixEchoServer[] =
   "import os, socket\n"
   "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
   "s.bind(os.environ[\"PATH_\"])\n"
   "s.listen(1)\n"
   "print(\"ready\", flush=True)\n"
   "c, _ = s.accept()\n"
   "while True:\n"
   "   d = c.recv(100)\n"
   "   if not d: break\n"
   "   c.sendall(d)\n";

// A socket file at path that nobody listens on: connects are refused.
inline void LeaveStaleSocketFile(const std::string& path) {
   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
   EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
   close(fd);
}

// Runs a peer as the user nobody (root only).
// The system's python3, which nobody can run.
inline std::string AsNobody() {
   return "setpriv --reuid nobody --regid nogroup --clear-groups env PATH=/usr/bin:/bin";
}

}  // namespace TrevaloTesting
