// The tool's command line: the mode (-q list, -x check) and the texts of
// -i, -o, -D, -U and -P.
#pragma once

#include <string>

namespace Trevalo {

struct CommandLine {
   bool modeGiven = false;
   // The last of -q and -x decides.
   bool listMode = false;
   // Null until the option is seen, then the argument of its last
   // occurrence (pointing into the argument vector).
   const char* hostIdFile = nullptr;      // -i
   const char* outputPath = nullptr;      // -o
   const char* dataSourceName = nullptr;  // -D
   const char* dbUserName = nullptr;      // -U
   // -P: a copy, because the argument itself is wiped from the argument
   // vector as soon as it is read, so the process list never shows it.
   bool dbPasswordGiven = false;
   std::string dbPassword;

   ~CommandLine();
   // Overwrites the password copy before its memory is given back.
   void ForgetPassword();
};

// The options "qxf:i:o:D:U:P:" through getopt. -f and its argument are
// accepted and ignored; an unknown option or one missing its argument is
// skipped; operands are ignored.
void ParseCommandLine(int argc, char** argv, CommandLine& out);

// The first mode error in the driver's order, or null when the mode and its
// paths are complete.
const char* CheckModeArguments(const CommandLine& line);

}  // namespace Trevalo
