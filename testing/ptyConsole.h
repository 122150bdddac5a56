// A pseudo-terminal for tests of console prompts, with a typist: a forked
// process on the terminal's master side that waits for each expected text
// to appear on the screen and then types its answer. The code under test
// runs in another child (RunInChild) with the terminal as its standard
// input and error. Made while the test process has no other threads; the
// typist ends with the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/helperProcess.h"

namespace TrevaloTesting {

struct TypedAnswer {
   std::string waitFor;  // typed once this text has appeared after the last answer
   std::string type;
};

class PtyConsole {
public:
   explicit PtyConsole(std::vector<TypedAnswer> answers) {
      int master = -1;
      if (openpty(&master, &_slave, nullptr, nullptr, nullptr) != 0) {
         return;
      }
      int screen[2];
      if (pipe(screen) != 0) {
         close(master);
         return;
      }
      const pid_t parent = getpid();
      _typist = fork();
      if (_typist == 0) {
         EndWithParent(parent);
         close(_slave);
         close(screen[0]);
         std::string shown = Type(master, answers);
         size_t done = 0;
         while (done < shown.size()) {
            ssize_t n = write(screen[1], shown.data() + done, shown.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
         }
         _exit(0);
      }
      close(master);
      close(screen[1]);
      _screen = screen[0];
   }
   ~PtyConsole() { Finish(); }
   PtyConsole(const PtyConsole&) = delete;
   PtyConsole& operator=(const PtyConsole&) = delete;

   bool Ready() const { return _slave >= 0 && _typist > 0; }

   // In the child under test: the terminal becomes standard input and error.
   void AttachToStandardInputAndError() const {
      dup2(_slave, STDIN_FILENO);
      dup2(_slave, STDERR_FILENO);
      close(_slave);
   }

   // Once the code under test is done: everything the terminal showed (its
   // output, and the echo of what was typed while echo was on).
   std::string Finish() {
      if (_slave >= 0) {
         close(_slave);
         _slave = -1;
      }
      if (_screen >= 0) {
         char buffer[4096];
         ssize_t n;
         while ((n = read(_screen, buffer, sizeof buffer)) > 0) {
            _shown.append(buffer, static_cast<size_t>(n));
         }
         close(_screen);
         _screen = -1;
      }
      if (_typist > 0) {
         waitpid(_typist, nullptr, 0);
         _typist = -1;
      }
      return _shown;
   }

private:
   // Reads the screen until every slave descriptor is closed (or a minute
   // passes without output), typing each answer when its text has shown.
   static std::string Type(int master, const std::vector<TypedAnswer>& answers) {
      std::string shown;
      size_t from = 0;
      size_t next = 0;
      while (true) {
         while (next < answers.size()) {
            size_t at = shown.find(answers[next].waitFor, from);
            if (at == std::string::npos) break;
            from = at + answers[next].waitFor.size();
            const std::string& text = answers[next].type;
            if (write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
               return shown;
            }
            next++;
         }
         struct pollfd fd = {master, POLLIN, 0};
         if (poll(&fd, 1, 60000) <= 0) {
            return shown;
         }
         char buffer[1024];
         ssize_t n = read(master, buffer, sizeof buffer);
         if (n <= 0) {
            return shown;  // EIO: nobody holds the terminal any more
         }
         shown.append(buffer, static_cast<size_t>(n));
      }
   }

   int _slave = -1;
   int _screen = -1;
   pid_t _typist = -1;
   std::string _shown;
};

}  // namespace TrevaloTesting
