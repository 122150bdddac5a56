// Whole files and the output of outside programs (xmllint, openssl,
// python3 ...) for tests that compare with them.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace TrevaloTesting {

inline std::string ReadWholeFile(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::ostringstream text;
   text << in.rdbuf();
   return text.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& content) {
   std::ofstream out(path, std::ios::binary | std::ios::trunc);
   out << content;
}

// The command's standard output; status gets its exit status (-1 when it
// could not run or did not exit).
inline std::string CommandOutput(const std::string& command, int& status) {
   std::string output;
   status = -1;
   FILE* pipe = popen(command.c_str(), "r");
   if (pipe == nullptr) return output;
   char buffer[4096];
   size_t n;
   while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
   int raw = pclose(pipe);
   status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
   return output;
}

}  // namespace TrevaloTesting
