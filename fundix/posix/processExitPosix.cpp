#include "fundix/system/processExit.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "lib/misc/hostinfo.h"

namespace Fundix::System {

namespace {

// Set once and never cleared; the handler lives to the end of the process.
std::atomic<Functor<void>*> g_exitHandler{nullptr};

void RunExitHandlerQuietly() {
   try {
      RunExitHandler();
   } catch (...) {
   }
}

}  // namespace

void ExitProcess(int status) {
   RunExitHandlerQuietly();
   std::fflush(nullptr);
   _exit(status);
}

void AbortProcess() {
   RunExitHandlerQuietly();
   std::abort();
}

void Abort() { std::abort(); }

void SetExitHandler(const Functor<void>& handler) {
   if (g_exitHandler.load(std::memory_order_acquire) != nullptr) {
      throw AlreadyExistsException("SetExitHandler called more than once");
   }
   if (handler.IsNull()) {
      return;
   }
   auto* copy = new Functor<void>(handler);
   Functor<void>* expected = nullptr;
   if (!g_exitHandler.compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) {
      delete copy;
      throw AlreadyExistsException("SetExitHandler called more than once");
   }
}

void RunExitHandler() {
   Functor<void>* handler = g_exitHandler.load(std::memory_order_acquire);
   if (handler != nullptr) {
      handler->Invoke();
   }
}

long RawFork() { return ::syscall(SYS_fork); }

void GenerateCoreDump() {
   if (HostType_OSIsPureKelvo()) {
      std::raise(SIGABRT);
      _exit(-1);
   }
   long pid = RawFork();
   if (pid < 0) {
      std::raise(SIGABRT);
      _exit(-1);
   }
   if (pid == 0) {
      ::syscall(SYS_kill, ::syscall(SYS_getpid), SIGABRT);
      _exit(-1);
   }
   int result;
   do {
      result = ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
   } while (result < 0 && errno == EINTR);
   if (result >= 0) {
      return;
   }
   int error = errno;
   Ref<Service::Logger> logger = Service::GetApp()->GetLogger();
   Service::Log1(logger.Get(), Service::Level::Error, "Failed to wait: %1", error);
}

}  // namespace Fundix::System
