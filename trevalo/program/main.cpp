// The trevalo program.
#include "idlex/jex/packageList.h"
#include "trevalo/toolDriver.h"

namespace {

// The object model's packages, registered before main; the tool finalizes
// them once during start-up.
const Jex::ToolPackages gPackages;

}  // namespace

int main(int argc, char** argv) { Trevalo::RunTool(argc, argv); }
