#include "fundix/posix/tcpLog.h"

#include "fundix/main/assert.h"
#include "fundix/main/loggerSlot.h"

namespace Fundix::System {

namespace {

// Every logger the slot was given stays alive for the process.
Service::LoggerSlot tcpLog;

}  // namespace

Service::Logger* GetTCPLog() { return tcpLog.Get(); }

void InitTCPLog() {
   FUNDIX_ASSERT(tcpLog.Get() == nullptr);
   Ref<Service::Logger> made;
   Service::GetDefaultLogger()->GetLogger("TCP", 0x10001, made);
   uint32_t mask = made->GetLevelMask();
   uint32_t m = (mask >> 16) | (mask & 0xFFFF);
   // Quiet (1, and 2 alike) keeps no logger: every trace stays silent.
   if (m - m / 2 != 1) {
      tcpLog.Set(made);
   }
}

void ResetTCPLog() { tcpLog.Set(Ref<Service::Logger>()); }

}  // namespace Fundix::System
