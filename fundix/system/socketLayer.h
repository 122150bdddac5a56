// The per-platform start of the socket layer.
#pragma once

#include "fundix/main/config.h"

namespace Fundix::System {

// Run once by the application right after its thread pool is made.
void InitSocketLayer(Service::Config::View* root);

}  // namespace Fundix::System
