// Runs a program (or a program under withConfigDir) in a child process and
// hands back its wait status and what it wrote.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "testing/execArgs.h"
#include "testing/forkedChild.h"

namespace TrevaloTesting {

// Status 127 when the program cannot be started.
inline ChildResult RunProgram(const std::vector<std::string>& args) {
   const ExecArgs program(args);
   return RunInChild([&program] { program.Exec(); });
}

// The same with input (at most a pipe's buffer, 64 KiB) on the program's
// standard input, which then ends.
inline ChildResult RunProgramWithInput(const std::vector<std::string>& args,
                                       const std::string& input) {
   int in[2];
   if (pipe(in) != 0) {
      return ChildResult{-1, "", "pipe failed"};
   }
   bool written = write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
   close(in[1]);
   if (!written) {
      close(in[0]);
      return ChildResult{-1, "", "input too large"};
   }
   const ExecArgs program(args);
   ChildResult result = RunInChild([&] {
      dup2(in[0], STDIN_FILENO);
      close(in[0]);
      program.Exec();
   });
   close(in[0]);
   return result;
}

// The program with configDir as its /etc/tamsic-qor. Exit status 77 means
// that no private mount namespace could be made here.
inline ChildResult RunWithConfigDir(const std::string& configDir,
                                    const std::vector<std::string>& program) {
   std::vector<std::string> args = {
       "/bin/sh", TREVALO_SOURCE_DIR "/testing/configDir/withConfigDir", configDir};
   args.insert(args.end(), program.begin(), program.end());
   return RunProgram(args);
}

}  // namespace TrevaloTesting
