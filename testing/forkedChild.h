// Runs a piece of a test in a forked child and hands back how it ended and
// what it wrote. For tests of code that ends the process (exits, aborts,
// crashes) and must be looked at from outside. Fork only while the test
// process has no other threads. The child ends with the test.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "testing/helperProcess.h"

namespace TrevaloTesting {

struct ChildResult {
   int status = 0;  // as waitpid gives it
   std::string out;
   std::string err;
   // The child's peak resident memory in KiB (the largest of the child and
   // the descendants it waited for; a program that the child became by
   // exec counts as the child).
   long maxRssKb = 0;

   bool Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
   bool KilledBy(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

// No core files from children that are meant to die (the hard limit stays,
// so code under test may still lift the soft one).
inline void DisableCoreFiles() {
   struct rlimit limit;
   if (getrlimit(RLIMIT_CORE, &limit) == 0) {
      limit.rlim_cur = 0;
      setrlimit(RLIMIT_CORE, &limit);
   }
}

// The body runs in the child with standard output and error on pipes; the
// child ends with status 0 when the body returns. The pipes are read until
// every process holding them (grandchildren too) has let go.
inline ChildResult RunInChild(const std::function<void()>& body) {
   ChildResult result;
   int outPipe[2];
   int errPipe[2];
   if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
      result.status = -1;
      return result;
   }
   const pid_t parent = getpid();
   pid_t pid = fork();
   if (pid == 0) {
      EndWithParent(parent);
      DisableCoreFiles();
      dup2(outPipe[1], STDOUT_FILENO);
      dup2(errPipe[1], STDERR_FILENO);
      close(outPipe[0]);
      close(outPipe[1]);
      close(errPipe[0]);
      close(errPipe[1]);
      body();
      _exit(0);
   }
   close(outPipe[1]);
   close(errPipe[1]);
   struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
   std::string* texts[2] = {&result.out, &result.err};
   int open = 2;
   while (open > 0) {
      if (poll(fds, 2, -1) < 0) {
         if (errno == EINTR) continue;
         break;
      }
      for (int i = 0; i < 2; ++i) {
         if (fds[i].fd < 0 || fds[i].revents == 0) continue;
         char buffer[4096];
         ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
         if (got > 0) {
            texts[i]->append(buffer, static_cast<size_t>(got));
         } else {
            close(fds[i].fd);
            fds[i].fd = -1;
            --open;
         }
      }
   }
   struct rusage usage = {};
   wait4(pid, &result.status, 0, &usage);
   result.maxRssKb = usage.ru_maxrss;
   return result;
}

}  // namespace TrevaloTesting
