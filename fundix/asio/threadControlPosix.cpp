#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "fundix/asio/threadControl.h"
#include "fundix/main/logger.h"
#include "fundix/system/systemException.h"

namespace Fundix::System {

namespace {

// PLACEHOLDER(System layer: resource checker) stands for the handle checker
// of CreateHandleChecker and its SetLimits(0, 0, 0, limit): it logs, sets the
// soft and hard limit of open descriptors and reports a failure without
// throwing.
void SetSystemHandleLimit(int32_t limit) {
   Service::Logger* logger = Service::GetDefaultLogger();
   Service::Log1(logger, Service::Level::Info, "Setting system limit of %1", limit);
   struct rlimit value;
   value.rlim_cur = static_cast<rlim_t>(limit);
   value.rlim_max = static_cast<rlim_t>(limit);
   if (setrlimit(RLIMIT_NOFILE, &value) == 0) {
      Service::Log1(logger, Service::Level::Info, "Set system limit to %1", limit);
   } else {
      int error = errno;
      Service::Log2(logger, Service::Level::Error, "Failed to set system limit to %1, reason: %2",
                    limit, ErrorText(error));
   }
}

// PLACEHOLDER(System layer: child-process reaper) stands for
// ReaperMgrInitialDelay: its first call sleeps three polling intervals of
// the reaper so that children it started are collected before the pool
// goes. There is no reaper yet, so there is nothing to wait for.
void ReaperMgrInitialDelay() {}

}  // namespace

void ThreadControlPosix::Init(Service::Config::View* config) {
   int32_t maxFds = -1;
   if (config != nullptr) {
      config->Get("MaxFdsPerThread", maxFds);
   }
   if (maxFds > 0) {
      SetSystemHandleLimit(maxFds);
   }
}

void ThreadControlPosix::OnPoolShutdown() { ReaperMgrInitialDelay(); }

void ThreadControlPosix::StartThread(const Functor<void>& function, int64_t stackSizeKb,
                                     Ref<Thread>& thread) {
   System::StartThread(function, static_cast<unsigned>(stackSizeKb), thread);
}

void ThreadControlPosix::SetThreadName(const std::string& name) {
   if (prctl(PR_SET_NAME, name.c_str(), 0, 0, 0) != 0) {
      int error = errno;
      Service::Logger* logger = Service::GetDefaultLogger();
      if (logger->IsEnabled(Service::Level::Error)) {
         Service::Log3(logger, Service::Level::Error,
                       "prctl(PR_SET_NAME, '%1') failed; errno: %2(%3)", name, error,
                       ErrorText(error));
      }
   }
}

void ThreadControlPosix::CreateWakeupPair(int32_t& readEnd, int32_t& writeEnd) {
   int ends[2];
   if (pipe(ends) != 0) {
      ThrowLastError();
   }
   for (int fd : ends) {
      int flags = fcntl(fd, F_GETFL);
      if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
         int error = errno;
         close(ends[0]);
         close(ends[1]);
         ThrowSystemException(error);
      }
   }
   readEnd = ends[0];
   writeEnd = ends[1];
}

void ThreadControlPosix::Wakeup(int32_t writeEnd) {
   const char byte = 'a';
   for (;;) {
      if (write(writeEnd, &byte, 1) >= 1) {
         return;
      }
      if (errno == EINTR) {
         continue;
      }
      if (errno == EAGAIN) {
         return;  // full: a wake-up is pending already
      }
      ThrowLastError();
   }
}

void ThreadControlPosix::DrainWakeup(int32_t readEnd) {
   char byte;
   for (;;) {
      ssize_t got = read(readEnd, &byte, 1);
      if (got > 0) {
         continue;
      }
      if (got == 0 || errno == EAGAIN) {
         return;
      }
      if (errno != EINTR) {
         ThrowLastError();
      }
   }
}

void ThreadControlPosix::Poll(const std::vector<PollHandle>& handles, std::vector<int32_t>& ready) {
   std::vector<pollfd> fds(handles.size());
   for (size_t i = 0; i < handles.size(); i++) {
      fds[i].fd = handles[i].fd;
      fds[i].events = handles[i].kind == 2 ? POLLOUT : POLLIN;
      fds[i].revents = 0;
   }
   int count;
   for (;;) {
      count = poll(fds.data(), fds.size(), -1);
      if (count >= 0) {
         break;
      }
      if (errno != EINTR) {
         ThrowLastError();
      }
   }
   ready.clear();
   for (size_t i = 0; i < fds.size() && static_cast<int>(ready.size()) < count; i++) {
      if (fds[i].revents != 0) {
         ready.push_back(static_cast<int32_t>(i));
      }
   }
}

void CreateThreadControl(Ref<ThreadControl>& out) { out = new ThreadControlPosix(); }

}  // namespace Fundix::System
