// The tool's logger "Trevalo", a child of the default logger.
#pragma once

#include "fundix/main/logger.h"

namespace Trevalo {

// The driver sets it once at start-up, before any other thread exists.
void SetToolLogger(const Fundix::Ref<Fundix::Service::Logger>& logger);
// Null until the driver has set it; logging through a null logger writes
// nothing.
Fundix::Ref<Fundix::Service::Logger> GetToolLogger();

}  // namespace Trevalo
