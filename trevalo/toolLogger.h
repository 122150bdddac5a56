// The tool's logger "Trevalo", a child of the default logger. The driver
// sets it first thing in the process, before any other thread exists; it is
// never reset, so every later reader sees it without a lock.
#pragma once

#include "fundix/main/logger.h"

namespace Trevalo {

// Null until the driver has made it.
const Fundix::Ref<Fundix::Service::Logger>& GetToolLogger();

// Makes the logger (once, at start-up).
void InitToolLogger();

}  // namespace Trevalo
