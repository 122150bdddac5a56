// An instance of the code under test in a forked child, for tests of what
// holds between processes on one database (the repository lock): the child
// reads the test's commands and answers, a line each, and has its own
// connections; the test process only forks, sends and reads. Fork only while
// the test process has no other threads (Trevalo::Testing::OwnClusterTest
// sees to it). The child ends with the thread that forked it, and a test
// that waits for its answer fails at once, with its exit status, when it has
// ended.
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
#include "testing/helperProcess.h"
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
      const pid_t parent = getpid();
      pid_t pid = fork();
      if (pid == 0) {
         EndWithParent(parent);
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
      _watch.Watch(pid);
   }
   // A child not waited for is killed.
   ~ForkedInstance() {
      CloseCommands();
      _watch.KillAndWait();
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

   // The next line of the instance without its end. An instance that ends
   // first, or gives no answer within 30 seconds, fails the test at once
   // (with its exit status); then what came of the line.
   std::string Reply() {
      std::string line;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (;;) {
         auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now());
         ChildWatch::Event event = _watch.WaitReadable(_replies, left);
         char c;
         if (event == ChildWatch::Event::kReadable && read(_replies, &c, 1) == 1) {
            if (c == '\n') {
               return line;
            }
            line += c;
            continue;
         }
         if (event == ChildWatch::Event::kReadable) {
            // The end of its output: the instance's own end comes next.
            event = _watch.WaitReadable(-1, left);
         }
         ADD_FAILURE() << "the forked instance "
                       << (event == ChildWatch::Event::kEnded ? _watch.Describe()
                                                              : "gave no answer within 30 s")
                       << " before a whole line came: \"" << line << "\"";
         return line;
      }
   }

   // Closes the instance's input and waits for its end: the exit status, or
   // 128 and the signal that ended it.
   int Wait() {
      CloseCommands();
      int status = _watch.Wait();
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
   }

private:
   void CloseCommands() {
      if (_commands >= 0) {
         close(_commands);
         _commands = -1;
      }
   }

   ChildWatch _watch;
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
