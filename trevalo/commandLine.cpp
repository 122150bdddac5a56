#include "trevalo/commandLine.h"

#include <getopt.h>
#include <string.h>

#include "lib/misc/wipe.h"

namespace Trevalo {

CommandLine::~CommandLine() { ForgetPassword(); }

void CommandLine::ForgetPassword() { Wipe_String(&dbPassword); }

void ParseCommandLine(int argc, char** argv, CommandLine& out) {
   int option;
   while ((option = getopt(argc, argv, "qxf:i:o:D:U:P:")) != -1) {
      switch (option) {
         case 'q':
         case 'x':
            out.modeGiven = true;
            out.listMode = option == 'q';
            break;
         case 'i':
            out.hostIdFile = optarg;
            break;
         case 'o':
            out.outputPath = optarg;
            break;
         case 'D':
            out.dataSourceName = optarg;
            break;
         case 'U':
            out.dbUserName = optarg;
            break;
         case 'P':
            out.ForgetPassword();
            out.dbPasswordGiven = true;
            out.dbPassword = optarg;
            // The kernel shows the argument vector's memory as the process's
            // command line: blank the password there.
            Wipe_Bytes(optarg, strlen(optarg));
            break;
         default:  // -f, unknown options, missing arguments
            break;
      }
   }
}

const char* CheckModeArguments(const CommandLine& line) {
   if (!line.modeGiven) {
      return "Program mode not set. -x or -q required.";
   }
   if (line.listMode) {
      return line.outputPath == nullptr ? "-o required." : nullptr;
   }
   if (line.hostIdFile == nullptr || line.outputPath == nullptr) {
      return "-i and -o required.";
   }
   return nullptr;
}

}  // namespace Trevalo
