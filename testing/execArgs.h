// A program's argument list, and its environment, in the form exec takes
// them, made before a fork: another thread of the test may hold the
// allocator's lock at the fork, and a child that allocates then waits for
// it forever. The child only calls dup2, close and open before Exec.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace TrevaloTesting {

class ExecArgs {
public:
   // args[0] is the program: a path, or a name looked up on PATH.
   explicit ExecArgs(std::vector<std::string> args) : _args(std::move(args)) {
      for (std::string& arg : _args) {
         _argv.push_back(arg.data());
      }
      _argv.push_back(nullptr);
   }
   ExecArgs(const ExecArgs&) = delete;
   ExecArgs& operator=(const ExecArgs&) = delete;

   // The program gets this process's environment with name set to value.
   void SetVariable(const std::string& name, const std::string& value) {
      const std::string prefix = name + "=";
      std::vector<std::string> variables;
      for (char* const* variable = _envp.empty() ? environ : _envp.data(); *variable != nullptr;
           ++variable) {
         if (std::string_view(*variable).substr(0, prefix.size()) != prefix) {
            variables.emplace_back(*variable);
         }
      }
      variables.push_back(prefix + value);
      _variables = std::move(variables);
      _envp.clear();
      for (std::string& variable : _variables) {
         _envp.push_back(variable.data());
      }
      _envp.push_back(nullptr);
   }

   // Runs the program in place of the calling process; ends with status 127
   // when it cannot be started.
   [[noreturn]] void Exec() const {
      ::execvpe(_argv[0], _argv.data(), _envp.empty() ? environ : _envp.data());
      _exit(127);
   }

private:
   std::vector<std::string> _args;
   std::vector<char*> _argv;
   std::vector<std::string> _variables;
   std::vector<char*> _envp;
};

}  // namespace TrevaloTesting
