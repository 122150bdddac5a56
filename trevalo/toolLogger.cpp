#include "trevalo/toolLogger.h"

#include "fundix/main/loggerSlot.h"

namespace Trevalo {

namespace {

Fundix::Service::LoggerSlot gToolLogger;

}  // namespace

void SetToolLogger(const Fundix::Ref<Fundix::Service::Logger>& logger) {
   gToolLogger.Set(logger);
}

Fundix::Ref<Fundix::Service::Logger> GetToolLogger() {
   return Fundix::Ref<Fundix::Service::Logger>(gToolLogger.Get());
}

}  // namespace Trevalo
