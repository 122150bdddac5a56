#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "fundix/asio/threadControl.h"
#include "fundix/main/logger.h"
#include "fundix/system/reaper.h"
#include "fundix/system/resourceChecker.h"
#include "fundix/system/systemException.h"

namespace Fundix::System {

void ThreadControlPosix::Init(Service::Config::View* config) {
   int32_t maxFds = -1;
   if (config != nullptr) {
      config->Get("MaxFdsPerThread", maxFds);
   }
   if (maxFds > 0) {
      Ref<ResourceChecker> checker;
      CreateHandleChecker(checker);
      checker->SetLimits(0, 0, 0, maxFds);
   }
}

void ThreadControlPosix::OnPoolShutdown() { StopReaperMgr(); }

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
