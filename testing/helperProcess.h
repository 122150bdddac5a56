// What the helpers that start a process for a test share: the process ends
// with the test, and a test that waits on it learns at once, with its exit
// status, when it has ended.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "testing/execArgs.h"

namespace TrevaloTesting {

// How long a test waits on a helper before it gives up: a guard against a
// helper that hangs, never what a test measures.
constexpr std::chrono::seconds kHelperGiveUp{60};

// In a helper's child right after the fork (async-signal-safe calls only):
// the child is killed when the thread that forked it ends, so a test that
// crashes or is killed leaves no helper running. That thread must outlive
// the helper (the test's own thread does). parent is getpid() from before
// the fork: when the test already ended, the child goes at once.
inline void EndWithParent(pid_t parent) {
   prctl(PR_SET_PDEATHSIG, SIGKILL);
   if (getppid() != parent) {
      _exit(127);
   }
}

// A helper program started with its standard input on a pipe, and its
// standard output (and error) on another or discarded. This side's ends are
// close-on-exec, so a later helper does not inherit them; -1 where there
// is none. pid is -1 when a pipe or the fork failed.
struct PipedHelper {
   pid_t pid = -1;
   int input = -1;
   int output = -1;
};

enum class HelperOutput { kPipe, kPipeWithErrors, kDiscarded };

// Starts program (made before the fork) so that it ends with the calling
// thread (EndWithParent), in a process group of its own with ownGroup.
inline PipedHelper StartPiped(const ExecArgs& program, HelperOutput output,
                              bool ownGroup = false) {
   PipedHelper helper;
   int in[2];
   int out[2] = {-1, -1};
   if (pipe2(in, O_CLOEXEC) != 0) {
      return helper;
   }
   if (output != HelperOutput::kDiscarded && pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return helper;
   }
   const pid_t parent = getpid();
   const pid_t pid = fork();
   if (pid == 0) {
      EndWithParent(parent);
      if (ownGroup) {
         setpgid(0, 0);
      }
      dup2(in[0], STDIN_FILENO);
      const int to = output == HelperOutput::kDiscarded ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                                                         : out[1];
      dup2(to, STDOUT_FILENO);
      if (output == HelperOutput::kPipeWithErrors) {
         dup2(to, STDERR_FILENO);
      }
      program.Exec();
   }
   close(in[0]);
   if (out[1] >= 0) {
      close(out[1]);
   }
   if (pid < 0) {
      close(in[1]);
      if (out[0] >= 0) {
         close(out[0]);
      }
      return helper;
   }
   helper.pid = pid;
   helper.input = in[1];
   helper.output = out[0];
   return helper;
}

// Whether a process with this id runs, a child of this one or not (a
// zombie has ended).
inline bool ProcessRuns(pid_t pid) {
   std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
   std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
   size_t end = text.rfind(") ");
   return end != std::string::npos && text.compare(end + 2, 1, "Z") != 0;
}

// A wait status in words: "exited with status 3", "killed by signal 9
// (Killed)".
inline std::string DescribeEnd(int status) {
   if (WIFEXITED(status)) {
      return "exited with status " + std::to_string(WEXITSTATUS(status));
   }
   if (WIFSIGNALED(status)) {
      return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
             strsignal(WTERMSIG(status)) + ")";
   }
   return "ended with wait status " + std::to_string(status);
}

// A child of this process that a test waits on. It tells when the child has
// ended, and how, and leaves it unreaped until Wait: its process id stays
// the child's, so a signal sent by it never reaches another process. It
// neither kills nor waits for the child when it goes.
class ChildWatch {
public:
   enum class Event { kReadable, kEnded, kTimedOut };

   ChildWatch() = default;
   explicit ChildWatch(pid_t pid) { Watch(pid); }
   ~ChildWatch() {
      if (_pidfd >= 0) close(_pidfd);
   }
   ChildWatch(const ChildWatch&) = delete;
   ChildWatch& operator=(const ChildWatch&) = delete;

   void Watch(pid_t pid) {
      if (_pidfd >= 0) close(_pidfd);
      _pid = pid;
      _ended = _reaped = pid <= 0;
      _status = -1;
      // Readable once the child has ended; without it the waits poll.
      // (The C library's own pidfd_open is not declared for C++ here.)
      _pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
   }

   // The child's process id until Wait reaped it, then -1.
   pid_t Pid() const { return _reaped ? -1 : _pid; }
   // True once the child has ended; Describe() then says how.
   bool Ended() {
      if (!_ended) {
         siginfo_t info = {};
         if (waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == _pid) {
               _ended = true;
               _status = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8
                                                    : info.si_status & 0x7f;
            }
         } else if (errno == ECHILD) {
            _ended = _reaped = true;  // reaped elsewhere (SIGCHLD ignored)
         }
      }
      return _ended;
   }
   std::string Describe() const {
      if (_pid <= 0) return "did not start";
      if (!_ended) return "still runs";
      return _status == -1 ? "ended (its status was taken elsewhere)" : DescribeEnd(_status);
   }

   // Waits up to timeout for fd (when not negative) to become readable or
   // the child to end, whichever comes first.
   Event WaitReadable(int fd, std::chrono::milliseconds timeout) {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      for (;;) {
         if (fd >= 0) {
            struct pollfd now = {fd, POLLIN, 0};
            if (poll(&now, 1, 0) > 0) {
               return Event::kReadable;
            }
         }
         if (Ended()) {
            return Event::kEnded;
         }
         auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now());
         if (left.count() <= 0) {
            return Event::kTimedOut;
         }
         // Without a pidfd, the end is looked for every 20 ms.
         long slice = _pidfd >= 0 ? left.count() : std::min<long>(left.count(), 20);
         struct pollfd fds[2] = {{fd, POLLIN, 0}, {_pidfd, POLLIN, 0}};
         if (poll(fds, 2, static_cast<int>(slice)) < 0 && errno != EINTR) {
            return Event::kTimedOut;
         }
      }
   }

   // Waits for the end and reaps the child; its wait status.
   int Wait() {
      if (!_reaped) {
         int status = 0;
         pid_t got;
         while ((got = waitpid(_pid, &status, 0)) < 0 && errno == EINTR) {
         }
         if (got == _pid) {
            _status = status;
         }
         _ended = _reaped = true;
      }
      return _status;
   }

   // Kills the child (when it still runs) and reaps it.
   void KillAndWait() {
      if (!_reaped && !Ended()) {
         kill(_pid, SIGKILL);
      }
      Wait();
   }

private:
   pid_t _pid = -1;
   int _pidfd = -1;
   bool _ended = true;
   bool _reaped = true;
   int _status = -1;
};

// Calls done until it is true while child runs. Fails at once when the
// child has ended (what names the helper for the message), and gives up
// after kHelperGiveUp. Between two calls it waits a little for the child's
// end.
inline ::testing::AssertionResult WaitWhileRunning(ChildWatch& child, const std::string& what,
                                                   const std::function<bool()>& done) {
   const auto deadline = std::chrono::steady_clock::now() + kHelperGiveUp;
   for (;;) {
      if (child.Ended()) {
         return ::testing::AssertionFailure() << what << " " << child.Describe();
      }
      if (done()) {
         return ::testing::AssertionSuccess();
      }
      if (std::chrono::steady_clock::now() >= deadline) {
         return ::testing::AssertionFailure() << "gave up waiting after " << kHelperGiveUp.count()
                                              << " s while " << what << " " << child.Describe();
      }
      child.WaitReadable(-1, std::chrono::milliseconds(10));
   }
}

}  // namespace TrevaloTesting
