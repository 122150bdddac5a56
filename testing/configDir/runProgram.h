// Runs a program (or a program under withConfigDir) in a child process and
// hands back its wait status and what it wrote.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "testing/forkedChild.h"

namespace TrevaloTesting {

// Status 127 when the program cannot be started.
inline ChildResult RunProgram(const std::vector<std::string>& args) {
   return RunInChild([&args] {
      std::vector<char*> argv;
      for (const std::string& arg : args) {
         argv.push_back(const_cast<char*>(arg.c_str()));
      }
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      _exit(127);
   });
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
