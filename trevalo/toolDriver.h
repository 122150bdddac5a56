// The check tool's program: start-up the way the management server's
// programs start, the command line, the crypto set-up and the database
// connection, then list mode (-q) or check mode (-x).
#pragma once

#include <functional>

#include "trevalo/commandLine.h"

namespace Trevalo {

// Runs steps and answers their status. Any exception that leaves them ends
// in an error line on the tool's logger ("Exiting with error." for the
// server's error classes, "Exiting with error: <message>" for the rest) and
// the failure status -1, which the parent sees as 255.
int RunGuarded(const std::function<int()>& steps);

// Never returns: the process ends with status 0 after a completed list or
// check run and 255 after any failure, an exception of any start-up step
// included. The command line is parsed by the program's main before
// anything else (ParseCommandLine blanks -P in the argument vector, which
// the process list shows); its mode is checked after the start-up.
[[noreturn]] void RunTool(CommandLine& line);

}  // namespace Trevalo
