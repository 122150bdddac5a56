// The trevalo program.
#include "trevalo/toolDriver.h"

int main(int argc, char** argv) { Trevalo::RunTool(argc, argv); }
