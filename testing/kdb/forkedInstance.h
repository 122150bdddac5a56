// An instance of the code under test in a forked child, for tests of what
// holds between processes on one database (the repository lock): the child
// reads the test's commands and answers, a line each, and has its own
// connections; the test process only forks, sends and reads. Fork only while
// the test process has no other threads (Trevalo::Testing::OwnClusterTest
// sees to it).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "kdb/kdbError.h"
#include "testing/pg/pgEnv.h"

namespace TrevaloTesting {

class ForkedInstance {
public:
   // body(in, out) runs in the child, with the cluster's data source in its
   // environment and out line-buffered; what it returns is the child's exit
   // status. A KdbError it throws is answered "error <code> <message>", any
   // other exception "error <text>", and the child then ends with 1.
   using Body = std::function<int(FILE* in, FILE* out)>;

   ForkedInstance(const Trevalo::Testing::PgEnv& env, const Body& body) {
      int commands[2];
      int replies[2];
      if (pipe(commands) != 0 || pipe(replies) != 0) {
         return;
      }
      _pid = fork();
      if (_pid == 0) {
         close(commands[1]);
         close(replies[0]);
         // Only now does this process load the data source.
         setenv("ODBCSYSINI", env.odbcSysIni.c_str(), 1);
         setenv("ODBCINI", env.odbcIni.c_str(), 1);
         FILE* in = fdopen(commands[0], "r");
         FILE* out = fdopen(replies[1], "w");
         setvbuf(out, nullptr, _IOLBF, 0);
         int status = 1;
         try {
            status = body(in, out);
         } catch (const JexKdb::KdbError& e) {
            fprintf(out, "error %d %s\n", e.GetCode(), e.GetMessage().c_str());
         } catch (const std::exception& e) {
            fprintf(out, "error %s\n", e.what());
         }
         fflush(out);
         _exit(status);
      }
      close(commands[0]);
      close(replies[1]);
      _commands = commands[1];
      _replies = replies[0];
   }
   // A child not waited for is killed.
   ~ForkedInstance() {
      CloseCommands();
      if (_pid > 0) {
         kill(_pid, SIGKILL);
         waitpid(_pid, nullptr, 0);
      }
      if (_replies >= 0) {
         close(_replies);
      }
   }
   ForkedInstance(const ForkedInstance&) = delete;
   ForkedInstance& operator=(const ForkedInstance&) = delete;

   void Send(const std::string& command) {
      std::string line = command + "\n";
      ASSERT_EQ(write(_commands, line.data(), line.size()), static_cast<ssize_t>(line.size()));
   }

   // The next line of the instance without its end; "" when it ended or did
   // not answer within 30 seconds.
   std::string Reply() {
      std::string line;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
         struct pollfd fd = {_replies, POLLIN, 0};
         if (poll(&fd, 1, 100) <= 0) {
            continue;
         }
         char c;
         if (read(_replies, &c, 1) != 1) {
            break;
         }
         if (c == '\n') {
            return line;
         }
         line += c;
      }
      return line;
   }

   // Closes the instance's input and waits for its end: the exit status, or
   // 128 and the signal that ended it.
   int Wait() {
      CloseCommands();
      int status = 0;
      waitpid(_pid, &status, 0);
      _pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
   }

private:
   void CloseCommands() {
      if (_commands >= 0) {
         close(_commands);
         _commands = -1;
      }
   }

   pid_t _pid = -1;
   int _commands = -1;
   int _replies = -1;
};

// In the child: the next command without its line end, "" at the end of the
// input.
inline std::string ReadCommand(FILE* in) {
   char line[128];
   if (fgets(line, sizeof line, in) == nullptr) {
      return "";
   }
   std::string command(line);
   if (!command.empty() && command.back() == '\n') {
      command.pop_back();
   }
   return command;
}

}  // namespace TrevaloTesting
