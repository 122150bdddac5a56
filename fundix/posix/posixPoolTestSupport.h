// Helpers of the POSIX pool's tests: a pool made through the system factory
// from a few settings ("useAsio" false), shut down and waited for at the end
// of the scope; socket pairs; the names of this process's threads.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fundix/asio/poolTestSupport.h"
#include "fundix/posix/threadPool.h"

namespace TrevaloTesting {

class PosixPoolScope {
public:
   PosixPoolScope(std::initializer_list<Setting> settings = {}) : PosixPoolScope(Settings(settings)) {}
   explicit PosixPoolScope(Settings settings) : _config(WithPosix(std::move(settings))) {
      Fundix::Ref<Fundix::System::ThreadPool> made;
      Fundix::System::GetSystemFactory()->CreateThreadPool(_config.view.Get(), made);
      _pool = dynamic_cast<Fundix::System::ThreadPoolPosix*>(made.Get());
   }
   ~PosixPoolScope() {
      _pool->Shutdown();
      EXPECT_TRUE(_pool->WaitForShutdown(-1));
      // Threads let go of their references as they end.
      EXPECT_TRUE(WaitFor([this] { return _pool->GetRefCount() == 1; }));
   }
   PosixPoolScope(const PosixPoolScope&) = delete;
   PosixPoolScope& operator=(const PosixPoolScope&) = delete;

   Fundix::System::ThreadPoolPosix* operator->() const { return _pool.Get(); }
   Fundix::System::ThreadPoolPosix* Get() const { return _pool.Get(); }

private:
   static Settings WithPosix(Settings settings) {
      settings.emplace_back("useAsio", "false");
      return settings;
   }

   TestConfig _config;  // the pool reads it again while it runs
   Fundix::Ref<Fundix::System::ThreadPoolPosix> _pool;
};

// A connected pair of UNIX stream sockets, closed at the end of the scope.
struct SocketPair {
   SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)); }
   ~SocketPair() {
      Close(0);
      Close(1);
   }
   void Close(int end) {
      if (fds[end] != -1) close(fds[end]);
      fds[end] = -1;
   }
   void Send(int end, const char* text = "x") {
      ASSERT_EQ(static_cast<ssize_t>(strlen(text)), write(fds[end], text, strlen(text)));
   }
   int fds[2] = {-1, -1};
};

// The names of this process's threads (/proc/self/task/*/comm).
inline std::vector<std::string> ThreadNames() {
   std::vector<std::string> names;
   DIR* tasks = opendir("/proc/self/task");
   while (dirent* entry = readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string text;
      if (std::getline(comm, text)) {
         names.push_back(text);
      }
   }
   closedir(tasks);
   return names;
}

inline int ThreadsNamed(const std::string& name) {
   int count = 0;
   for (const std::string& each : ThreadNames()) {
      count += each == name ? 1 : 0;
   }
   return count;
}

}  // namespace TrevaloTesting
