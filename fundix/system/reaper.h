// The child reaper: a table from process id to the command object that
// started the child, polled by one long-running work item on the thread
// pool with a non-blocking waitid that leaves the child in place (WNOWAIT);
// it hands each finished child's wait status to its command and only then
// collects the child. Process-wide state with static operations.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>

#include "public/fundix/common.h"

namespace Fundix::System {

// What the reaper needs of a command whose child it watches (the POSIX
// child-process command).
class ReapedCommand : public virtual Object {
public:
   // The child's pid, also its process group id.
   virtual int64_t GetPid() = 0;
   // The child ended with this wait status; true when the command took it.
   // The child is collected only after the call: its zombie still holds the
   // pid, so the pid, and the process group of that id, are still the
   // child's during the call.
   virtual bool OnReap(int32_t status) = 0;
   // The child's status cannot be had: waitpid failed with this errno
   // (ECHILD: it is not, or no longer, a child of this process). The
   // command ends with an error, never with a made-up status.
   virtual void OnReapFailed(int32_t error) = 0;
};

// Starts the reaper once per process; true when it runs. A reaper that was
// stopped is never restarted: false then.
bool StartReaperMgr();

// Sets the stop flag and sleeps three polling intervals (150 ms; no wait
// when it never started); at once when the flag was already set.
void StopReaperMgr();

class ReaperMgr {
public:
   // True when the reaper does not run; waits until the loop has started.
   static bool WaitForReaperStart();
   // Watches the command's child (just forked).
   static void Register(ReapedCommand* command);
   static bool IsRegistered(int64_t pid);
   // Kills the child's process group when the table holds this command.
   static bool KillCommand(ReapedCommand* command);
   // SIGTERM, SIGCONT, then SIGKILL to the group; false when it is gone.
   static bool KillProcessGroup(int64_t group);
   static void CountFork();
   // "ReaperMgr: no such error" when there is none.
   static std::string GetLastError();
   static bool IsReaperProcess();
   // The SIGCHLD handler (null: the default action); false when sigaction
   // fails (logged).
   static bool SetSigHandler(void (*handler)(int));
   static std::string ToString();
   // The status and the table to standard error.
   static void DumpStatus();
   // The polling loop.
   static void ProcessReaps();
   // One pass over the table; true when a child was reaped with a status.
   static bool UpdateCmdObject();
};

}  // namespace Fundix::System
