// The trevalo program.
#include "idlex/jex/packageList.h"
#include "trevalo/toolDriver.h"

namespace {

// The object model's packages, registered before main; the tool finalizes
// them once during start-up.
const Jex::ToolPackages gPackages;

}  // namespace

int main(int argc, char** argv) {
   // First of all: parsing blanks the -P argument in the argument vector,
   // which the process list shows, before the start-up takes its time.
   Trevalo::CommandLine line;
   Trevalo::ParseCommandLine(argc, argv, line);
   Trevalo::RunTool(line);
}
