#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/main/noDestructor.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/clock.h"
#include "fundix/system/mutex.h"
#include "fundix/system/nativeMutex.h"
#include "fundix/system/reaper.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

namespace {

enum StartState : int32_t { NotStarted = 0, Starting = 1, Started = 2 };

constexpr int64_t kPollingInterval = 50000;
constexpr int64_t kShortestSleep = 5000;

struct ReaperState {
   // Made by the start; guards the table.
   std::atomic<Mutex*> mutex{nullptr};
   RefMap<int64_t, ReapedCommand> table;
   std::atomic<bool> stopReaper{false};
   std::atomic<pthread_t> reaperThread{0};
   std::atomic<pid_t> reaperProcess{0};
   std::atomic<int32_t> startState{NotStarted};
   std::atomic<int64_t> pollingInterval{kPollingInterval};
   std::atomic<int64_t> shortestSleep{kShortestSleep};
   NativeMutex lastErrorMutex;
   std::string lastError;
   std::atomic<int32_t> waits{0};
   std::atomic<int32_t> reaps{0};
   std::atomic<int32_t> sleeps{0};
   std::atomic<uint16_t> forks{0};
   std::atomic<uint8_t> reapFailed{0};
};

ReaperState& State() {
   static NoDestructor<ReaperState> state;
   return *state;
}

Mutex* TableMutex() {
   Mutex* mutex = State().mutex.load(std::memory_order_acquire);
   FUNDIX_ASSERT(mutex != nullptr);
   return mutex;
}

void LogError(const std::string& text) {
   Service::LogTextIfEnabled(Service::GetDefaultLogger(), Service::Level::Error, text.c_str());
}

void SetLastError(const std::string& text) {
   ReaperState& state = State();
   NativeLocker lock(state.lastErrorMutex);
   state.lastError = text;
}

void SleepMicros(int64_t micros) { ::usleep(static_cast<useconds_t>(micros)); }

void StopLoop() {
   ReaperState& state = State();
   RefMap<int64_t, ReapedCommand> dropped;
   {
      Locker lock(TableMutex());
      state.stopReaper.store(true);
      state.reaperThread.store(0);
      state.reaperProcess.store(0);
      dropped.swap(state.table);
   }
   // The command references go outside the mutex.
}

}  // namespace

bool StartReaperMgr() {
   ReaperState& state = State();
   for (;;) {
      if (state.startState.load() == Started) {
         return !ReaperMgr::WaitForReaperStart();
      }
      state.pollingInterval.store(kPollingInterval);
      state.shortestSleep.store(kShortestSleep);
      int32_t expected = NotStarted;
      if (state.startState.compare_exchange_strong(expected, Starting)) {
         break;
      }
      if (state.startState.load() == Started) {
         return true;
      }
      sched_yield();
   }
   ReaperMgr::SetSigHandler(nullptr);
   try {
      if (state.mutex.load() == nullptr) {
         Ref<Mutex> mutex;
         GetSystemFactory()->CreateMutex(mutex);
         state.mutex.store(mutex.Detach(), std::memory_order_release);  // for good
      }
      GetThreadPool()->QueueWork(Functor<void>(&ReaperMgr::ProcessReaps));
   } catch (...) {
      state.startState.store(NotStarted);
      throw;
   }
   state.startState.store(Started);
   return true;
}

void StopReaperMgr() {
   ReaperState& state = State();
   if (state.stopReaper.exchange(true)) {
      return;
   }
   if (state.startState.load() == Started) {
      SleepMicros(3 * state.pollingInterval.load());
   }
}

bool ReaperMgr::WaitForReaperStart() {
   ReaperState& state = State();
   for (;;) {
      if (state.reaperThread.load() != 0) {
         return state.stopReaper.load();
      }
      if (state.stopReaper.load()) {
         return true;
      }
      sched_yield();
   }
}

void ReaperMgr::Register(ReapedCommand* command) {
   FUNDIX_ASSERT(command != nullptr);
   ReaperState& state = State();
   int64_t pid = command->GetPid();
   Ref<ReapedCommand> discarded;
   {
      Locker lock(TableMutex());
      auto it = state.table.find(pid);
      if (it != state.table.end()) {
         FUNDIX_ASSERT(command != it->second.Get());
         discarded.Swap(it->second);
         state.table.erase(it);
         Service::Logger* logger = Service::GetDefaultLogger();
         Service::Log1(logger, Service::Level::Error,
                       "Reaper had to discard pid %1, process exit code may be wrong/missing",
                       pid);
      }
      FUNDIX_ASSERT(command->GetPid() == pid);
      state.table.emplace(pid, Ref<ReapedCommand>(command));
   }
}

bool ReaperMgr::IsRegistered(int64_t pid) {
   Mutex* mutex = State().mutex.load(std::memory_order_acquire);
   if (mutex == nullptr) {
      return false;
   }
   Locker lock(mutex);
   return State().table.count(pid) != 0;
}

bool ReaperMgr::KillCommand(ReapedCommand* command) {
   FUNDIX_ASSERT(command != nullptr);
   Mutex* mutex = State().mutex.load(std::memory_order_acquire);
   if (mutex == nullptr) {
      return KillProcessGroup(command->GetPid());
   }
   int64_t pid = command->GetPid();
   Locker lock(mutex);
   auto it = State().table.find(pid);
   if (it == State().table.end() || it->second.Get() != command) {
      return false;
   }
   return KillProcessGroup(pid);
}

bool ReaperMgr::KillProcessGroup(int64_t group) {
   pid_t pgrp = static_cast<pid_t>(group);
   bool result = false;
   auto logFailure = [&](const char* format, int error) {
      Service::Logger* logger = Service::GetDefaultLogger();
      Service::Log3(logger, Service::Level::Error, format, group, error,
                    std::strerror(error));
   };
   if (::killpg(pgrp, SIGTERM) != 0) {
      int error = errno;
      if (error == ESRCH) {
         return false;
      }
      logFailure("killpg(%1, SIGTERM) failed, error:%2 detail:%3", error);
   } else {
      result = true;
      if (::killpg(pgrp, SIGCONT) != 0) {
         int error = errno;
         if (error == ESRCH) {
            return true;
         }
         logFailure("killpg(%1, SIGCONT) failed, error:%2 detail:%3", error);
      }
   }
   sched_yield();
   if (::killpg(pgrp, SIGKILL) == 0) {
      sched_yield();
      return true;
   }
   int error = errno;
   if (error == ESRCH) {
      return result;
   }
   logFailure("killpg(%1, SIGKILL) failed, error:%2 detail:%3", error);
   return false;
}

void ReaperMgr::CountFork() { State().forks.fetch_add(1); }

std::string ReaperMgr::GetLastError() {
   ReaperState& state = State();
   NativeLocker lock(state.lastErrorMutex);
   return state.lastError.empty() ? "ReaperMgr: no such error" : state.lastError;
}

bool ReaperMgr::IsReaperProcess() { return State().reaperProcess.load() == ::getpid(); }

bool ReaperMgr::SetSigHandler(void (*handler)(int)) {
   struct sigaction action;
   std::memset(&action, 0, sizeof action);
   action.sa_handler = handler != nullptr ? handler : SIG_DFL;
   action.sa_flags = 0;
   sigemptyset(&action.sa_mask);
   if (::sigaction(SIGCHLD, &action, nullptr) != 0) {
      int error = errno;
      Service::Logger* logger = Service::GetDefaultLogger();
      Service::Log3(logger, Service::Level::Error, "%1: sigaction() failed %2 %3",
                    "SetSigHandler", error, std::strerror(error));
      return false;
   }
   return true;
}

std::string ReaperMgr::ToString() {
   ReaperState& state = State();
   std::string first = Format6(
      "CLASS: ReaperMgr {_stopReaper(%1), waits(%2), reaps(%3), sleeps(%4), forks(%5), "
      "reapFailed(%6)",
      state.stopReaper.load(), state.waits.load(), state.reaps.load(), state.sleeps.load(),
      static_cast<unsigned>(state.forks.load()), static_cast<unsigned>(state.reapFailed.load()));
   return Format4("%1, writeFailures(%2), badValues(%3), readFailures(%4)}", first, 0u, 0u, 0u);
}

void ReaperMgr::DumpStatus() {
   ReaperState& state = State();
   std::string text = "FUNDIX ReaperMgr Status\nLastError: " + GetLastError() + "\n" +
                      ToString() + "\n";
   Mutex* mutex = state.mutex.load(std::memory_order_acquire);
   if (mutex != nullptr) {
      Locker lock(mutex);
      text += "Reaper Table (pids & pointers) count: " + std::to_string(state.table.size()) + "\n";
      for (const auto& entry : state.table) {
         char line[64];
         std::snprintf(line, sizeof line, "pid:%lld obj:%p\n", static_cast<long long>(entry.first),
                       static_cast<const void*>(entry.second.Get()));
         text += line;
      }
   } else {
      text += "Reaper Table (pids & pointers) count: 0\n";
   }
   std::fputs(text.c_str(), stderr);
}

void ReaperMgr::ProcessReaps() {
   ReaperState& state = State();
   state.reaperThread.store(pthread_self());
   state.reaperProcess.store(::getpid());
   int oldValue = 0;
   int error = pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &oldValue);
   const char* failed = "pthread_setcanceltype() failed errno:%1 %2";
   if (error == 0) {
      error = pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &oldValue);
      failed = "pthread_setcancelstate() failed errno:%1 %2";
   }
   if (error != 0) {
      std::string text = Format2(failed, error, std::strerror(error));
      SetLastError(text);
      state.stopReaper.store(true);
      LogError(Format2("%1: %2", "ProcessReaps", text));
      StopLoop();
      return;
   }
   for (;;) {
      int64_t start = GetMonotonicTimeMicros();
      int64_t interval = state.pollingInterval.load();
      int64_t wait = interval;
      bool stopped = false;
      for (;;) {
         if (state.stopReaper.load()) {
            stopped = true;
            break;
         }
         state.sleeps.fetch_add(1, std::memory_order_relaxed);
         SleepMicros(wait);
         if (state.stopReaper.load()) {
            stopped = true;
            break;
         }
         wait = start + interval - GetMonotonicTimeMicros();
         if (wait < state.shortestSleep.load()) {
            break;
         }
      }
      if (stopped) {
         break;
      }
      UpdateCmdObject();
   }
   StopLoop();
}

namespace {

// The wait status that waitpid would report for what waitid saw.
int WaitStatusOf(const siginfo_t& info) {
   switch (info.si_code) {
      case CLD_EXITED:
         return (info.si_status & 0xff) << 8;
      case CLD_KILLED:
         return info.si_status & 0x7f;
      case CLD_DUMPED:
         return (info.si_status & 0x7f) | 0x80;
      default:  // stopped
         return ((info.si_status & 0xff) << 8) | 0x7f;
   }
}

// Collects a child whose end was seen (and left in place) by waitid.
void CollectZombie(int64_t pid) {
   int status = 0;
   while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
   }
}

}  // namespace

bool ReaperMgr::UpdateCmdObject() {
   ReaperState& state = State();
   struct Reaped {
      Ref<ReapedCommand> command;
      int status;
      int64_t pid;
   };
   std::vector<Reaped> reaped;
   std::vector<std::pair<Ref<ReapedCommand>, int>> failed;
   std::vector<int64_t> stopped;
   {
      Locker lock(TableMutex());
      for (auto it = state.table.begin(); it != state.table.end();) {
         state.waits.fetch_add(1, std::memory_order_relaxed);
         // The end is looked at, not collected (WNOWAIT): the zombie keeps
         // the pid, and so the process group id, from being reused until
         // the command has killed the child's group.
         siginfo_t info;
         std::memset(&info, 0, sizeof info);
         int result = ::waitid(P_PID, static_cast<id_t>(it->first), &info,
                               WEXITED | WSTOPPED | WNOHANG | WNOWAIT);
         bool ended = info.si_code == CLD_EXITED || info.si_code == CLD_KILLED ||
                      info.si_code == CLD_DUMPED;
         if (result == 0 && info.si_pid != 0 && info.si_code == CLD_STOPPED) {
            stopped.push_back(it->first);
            ++it;
         } else if (result == 0 && info.si_pid != 0 && ended) {
            state.reaps.fetch_add(1, std::memory_order_relaxed);
            reaped.push_back(Reaped{it->second, WaitStatusOf(info), it->first});
            it = state.table.erase(it);
         } else if (result == 0) {
            ++it;  // still running
         } else if (errno == EINTR) {
            ++it;
         } else if (errno == ECHILD) {
            int error = errno;
            state.reapFailed.fetch_add(1, std::memory_order_relaxed);
            Service::Logger* logger = Service::GetDefaultLogger();
            Service::Log4(logger, Service::Level::Error, "%1: waitpid(pid = %2) failed %3 %4",
                          "UpdateCmdObject", it->first, error, std::strerror(error));
            // No status is known: the command is told so instead of being
            // completed as if its child had exited with 0.
            failed.emplace_back(it->second, error);
            it = state.table.erase(it);
         } else {
            FUNDIX_NOT_REACHED();
         }
      }
   }
   // A notification that throws must not end the polling loop.
   for (auto& entry : reaped) {
      try {
         entry.command->OnReap(entry.status);
      } catch (const Exception& e) {
         LogError(Format2("%1: reap notification failed: %2", "UpdateCmdObject", e));
      }
      CollectZombie(entry.pid);
   }
   for (auto& entry : failed) {
      try {
         entry.first->OnReapFailed(entry.second);
      } catch (const Exception& e) {
         LogError(Format2("%1: reap notification failed: %2", "UpdateCmdObject", e));
      }
   }
   for (int64_t pid : stopped) {
      KillProcessGroup(pid);
   }
   return !reaped.empty();
}

}  // namespace Fundix::System
