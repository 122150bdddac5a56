// Parses its command line as the trevalo program does, then prints what it
// took and what the kernel shows as the process's command line:
//
//   mode=<none|list|check> i=<text> o=<text> D=<text> U=<text> P=<the password copy, or (absent)>
//   cmdline=<the arguments of /proc/self/cmdline joined by blanks>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "trevalo/commandLine.h"

namespace {

const char* Text(const char* value) { return value == nullptr ? "(null)" : value; }

}  // namespace

int main(int argc, char** argv) {
   Trevalo::CommandLine line;
   Trevalo::ParseCommandLine(argc, argv, line);
   const char* mode = !line.modeGiven ? "none" : line.listMode ? "list" : "check";
   std::printf("mode=%s i=%s o=%s D=%s U=%s P=%s\n", mode, Text(line.hostIdFile),
               Text(line.outputPath), Text(line.dataSourceName), Text(line.dbUserName),
               line.dbPasswordGiven ? line.dbPassword.c_str() : "(absent)");

   std::ifstream file("/proc/self/cmdline", std::ios::binary);
   std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
   for (char& c : cmdline) {
      if (c == '\0') c = ' ';
   }
   std::printf("cmdline=%s\n", cmdline.c_str());
   return 0;
}
