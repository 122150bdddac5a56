// Helpers of the POSIX pool's tests: a pool made through the system factory
// from a few settings ("useAsio" false), shut down and waited for at the end
// of the scope; socket pairs; the names of this process's threads.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fundix/asio/poolTesting.h"
#include "fundix/main/app.h"
#include "fundix/posix/threadPool.h"
#include "testing/testApp.h"

namespace TrevaloTesting {

// The process's application on the POSIX family ("useAsio" false, set
// before anything reads it); the calling thread is enlisted in its pool.
inline Fundix::System::ThreadPoolPosix* PosixAppPool() {
   try {
      Fundix::Service::GetApp();
   } catch (const Fundix::NotInitializedException&) {
      // A peer that goes away never ends the test with SIGPIPE.
      signal(SIGPIPE, SIG_IGN);
      Fundix::Ref<Fundix::Service::Config> config = QuietAppConfig();
      Fundix::Ref<Fundix::Service::Config::View> root;
      config->GetRootView(root);
      root->Set("fundix/threadPool/useAsio", false);
      Fundix::Service::InitAppFromConfig(config.Get());
   }
   return Fundix::System::ThreadPoolPosix::GetCurrentPool();
}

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

// The number of this process's open descriptors.
inline int OpenDescriptors() {
   int count = 0;
   DIR* dir = opendir("/proc/self/fd");
   while (readdir(dir) != nullptr) count++;
   closedir(dir);
   return count;
}

// The number of this process's open sockets (the pool's own wake-up pipes
// and event descriptors, which come and go with its threads, not counted).
inline int OpenSockets() {
   int count = 0;
   DIR* dir = opendir("/proc/self/fd");
   while (dirent* entry = readdir(dir)) {
      char target[64] = {};
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
          std::string(target).rfind("socket:", 0) == 0) {
         count++;
      }
   }
   closedir(dir);
   return count;
}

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
