/*
 * Keeps one logger slot for the whole layer; a fetch fills it only while empty, so later fetches
 * change nothing.
 */
#include "kdb/kdbLog.h"

#include "fundix/main/loggerSlot.h"

namespace JexKdb {

namespace {

Fundix::Service::LoggerSlot gLogger;

}  // namespace

Fundix::Service::Logger* KdbLogger() {
   return gLogger.Get();
}

void FetchKdbLogger() {
   if (gLogger.Get() == nullptr) {
      gLogger.Set(Fundix::Ref<Fundix::Service::Logger>(Fundix::Service::GetDefaultLogger()));
   }
}

}  // namespace JexKdb
