// The trevalo program.
#include "fundix/system/heapRelease.h"
#include "idlex/jex/packageList.h"
#include "trevalo/toolDriver.h"

namespace {

// The allocator's arenas: what the task and I/O threads need of them at
// once, not one per thread (each reserves 64 MiB of address space, and an
// administrator may run the tool under a limit of it).
constexpr int kHeapArenas = 8;

// The object model's packages, registered before main; the tool finalizes
// them once during start-up.
const Jex::ToolPackages gPackages;

}  // namespace

int main(int argc, char** argv) {
   // First of all: parsing blanks the -P argument in the argument vector,
   // which the process list shows, before the start-up takes its time.
   Trevalo::CommandLine line;
   Trevalo::ParseCommandLine(argc, argv, line);
   Fundix::System::BoundHeapArenas(kHeapArenas);
   Trevalo::RunTool(line);
}
