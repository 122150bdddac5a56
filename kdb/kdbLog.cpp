#include "kdb/kdbLog.h"

#include <atomic>

namespace JexKdb {

namespace {

std::atomic<Fundix::Service::Logger*> gLogger{nullptr};

}  // namespace

Fundix::Service::Logger* KdbLogger() {
   return gLogger.load(std::memory_order_acquire);
}

void FetchKdbLogger() {
   if (gLogger.load(std::memory_order_acquire) == nullptr) {
      gLogger.store(Fundix::Service::GetDefaultLogger(), std::memory_order_release);
   }
}

}  // namespace JexKdb
