#include "trevalo/toolLogger.h"

namespace Trevalo {

namespace {

Fundix::Ref<Fundix::Service::Logger> g_toolLogger;

}  // namespace

const Fundix::Ref<Fundix::Service::Logger>& GetToolLogger() { return g_toolLogger; }

void InitToolLogger() {
   // Mask 0: the child starts with its parent's levels.
   Fundix::Service::GetDefaultLogger()->GetLogger("Trevalo", 0, g_toolLogger);
}

}  // namespace Trevalo
