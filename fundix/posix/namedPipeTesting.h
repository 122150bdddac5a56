// Helpers of the named-pipe tests of both families: socket paths of an
// exact length, file modes and kinds, and python3 peers on a path (run as
// another user where the test asks).
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "fundix/asio/poolTesting.h"
#include "fundix/posix/namedPipePosix.h"
#include "fundix/system/namedPipe.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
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

inline Fundix::Ref<Fundix::System::NamedPipeServer> NewPipeServer(const std::string& path,
                                                                  int32_t flags = 0) {
   Fundix::Ref<Fundix::System::NamedPipeServer> server;
   Fundix::System::GetSystemFactory()->CreateNamedPipeServer(path, flags, server);
   return server;
}

inline Fundix::Ref<Fundix::System::NamedPipeClientStream> NewPipeClient(const std::string& path) {
   Fundix::Ref<Fundix::System::NamedPipeClientStream> client;
   Fundix::System::GetSystemFactory()->CreateNamedPipeClient(path, 0, client);
   return client;
}

// The error number of the SystemException call throws; 0 for none.
inline int SystemErrorOf(const std::function<void()>& call) {
   try {
      call();
   } catch (const Fundix::SystemException& e) {
      return e.GetErrorCode();
   }
   return 0;
}

// Accepts one connection through the completion, waiting at most the
// usual guard time; null when none came.
inline Fundix::Ref<Fundix::System::Stream> AcceptOne(Fundix::System::NamedPipeServer* server) {
   Fundix::Ref<Fundix::System::Stream> accepted;
   std::atomic<bool> done{false};
   server->AsyncAccept([&](Fundix::System::ServerSocket*, Fundix::Exception*,
                           Fundix::System::Stream* stream) {
      accepted = stream;
      done = true;
   });
   EXPECT_TRUE(WaitFor([&] { return done.load(); }));
   return accepted;
}

// The user the remote end of a pipe stream carries.
inline std::string RemoteUserName(Fundix::System::Stream* stream) {
   Fundix::Ref<Fundix::System::BindingInfo> local;
   Fundix::Ref<Fundix::System::BindingInfo> remote;
   stream->GetBindingInfo(typeid(Fundix::System::NamedPipeBindingInfo), local, remote);
   auto* end = dynamic_cast<Fundix::System::NamedPipeBindingInfo*>(remote.Get());
   return end != nullptr ? end->GetUserName() : "(no pipe end)";
}

// Paths over 107 bytes: no server, nothing made on disk, and clients fail
// with ENAMETOOLONG from Connect and through the completion.
inline void ExpectOverLongPathsRefused(const TempDir& dir) {
   std::string longPath = PathOfLength(dir, 108);
   EXPECT_EQ(ENAMETOOLONG, SystemErrorOf([&] { NewPipeServer(longPath); }));
   EXPECT_EQ(-1, ModeOf(longPath.substr(0, 107)));
   EXPECT_EQ(-1, ModeOf(longPath));
   EXPECT_EQ(ENAMETOOLONG, SystemErrorOf([&] { NewPipeClient(longPath)->Connect(); }));
   std::atomic<int> code{0};
   NewPipeClient(longPath)->AsyncConnect(
      [&](Fundix::System::NamedPipeClientStream* stream, Fundix::Exception* e) {
         auto* system = dynamic_cast<Fundix::SystemException*>(e);
         code = stream != nullptr && system != nullptr ? system->GetErrorCode() : -1;
      });
   ASSERT_TRUE(WaitFor([&] { return code.load() != 0; }));
   EXPECT_EQ(ENAMETOOLONG, code.load());
}

// WorldAccess gives mode 0777 under any umask, which stays as it was;
// without it the mode is what bind gave under the umask.
inline void ExpectWorldAccessWhateverTheUmask(const TempDir& dir) {
   mode_t saved = umask(077);
   auto open = NewPipeServer(dir / "open", Fundix::System::NamedPipeServer::WorldAccess);
   auto plain = NewPipeServer(dir / "plain", 0);
   EXPECT_EQ(077u, umask(saved));
   EXPECT_EQ(0777, ModeOf(dir / "open"));
   EXPECT_EQ(0700, ModeOf(dir / "plain") & 0777);
   open->Close();
   plain->Close();
}

// A link swapped in for the socket file before the mode change is not
// followed: the server fails and the link's target keeps its mode.
inline void ExpectSwappedLinkNotFollowed(const TempDir& dir) {
   std::string target = dir / "target";
   std::ofstream(target) << "secret";
   chmod(target.c_str(), 0600);
   Fundix::System::SetSocketFileModeHookForTesting([&](const std::string& at) {
      unlink(at.c_str());
      EXPECT_EQ(0, symlink(target.c_str(), at.c_str()));
   });
   EXPECT_EQ(ELOOP, SystemErrorOf([&] {
                NewPipeServer(dir / "pipe", Fundix::System::NamedPipeServer::WorldAccess);
             }));
   Fundix::System::SetSocketFileModeHookForTesting(nullptr);
   EXPECT_EQ(0600, ModeOf(target));
}

// A python3 client running as nobody is "nobody" at the server (root
// only: skipped otherwise).
inline void ExpectNobodyClientIsNobody() {
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to start a peer as nobody";
   }
   TempDir dir;
   chmod(dir.Path().c_str(), 0755);
   std::string path = dir / "pipe";
   auto server = NewPipeServer(path, Fundix::System::NamedPipeServer::WorldAccess);
   UnixPeer peer(path, kUnixClient, AsNobody());
   Fundix::Ref<Fundix::System::Stream> accepted = AcceptOne(server.Get());
   ASSERT_FALSE(accepted.IsNull());
   EXPECT_EQ("nobody", RemoteUserName(accepted.Get()));
   accepted->Write("bye", 3);
   EXPECT_EQ("bye", peer.Line());
   server->Close();
}

}  // namespace TrevaloTesting
