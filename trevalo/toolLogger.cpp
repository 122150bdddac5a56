#include "trevalo/toolLogger.h"

#include "fundix/system/lockStripe.h"

namespace Trevalo {

namespace {

Fundix::Ref<Fundix::Service::Logger>& ToolLoggerSlot() {
   // Never destroyed: the process ends without static destructors, and a
   // late log line must not meet a destroyed slot.
   static auto* slot = new Fundix::Ref<Fundix::Service::Logger>();
   return *slot;
}

}  // namespace

void SetToolLogger(const Fundix::Ref<Fundix::Service::Logger>& logger) {
   Fundix::System::LockStripe::ReplaceSlot(ToolLoggerSlot(), logger);
}

Fundix::Ref<Fundix::Service::Logger> GetToolLogger() {
   return Fundix::System::LockStripe::ReadSlot(ToolLoggerSlot());
}

}  // namespace Trevalo
