/*
 * Publishes a logger pointer that other threads load without a lock. A counted reference goes into
 * a process-wide list first, and nothing is ever taken out of that list.
 */
#include "fundix/main/loggerSlot.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "fundix/main/noDestructor.h"

namespace Fundix::Service {

namespace {

// The loggers any slot was ever given, kept for the process.
struct KeptLoggers {
   std::mutex lock;
   std::vector<Ref<Logger>> loggers;
};

KeptLoggers& Kept() {
   static NoDestructor<KeptLoggers> kept;
   return *kept;
}

}  // namespace

void LoggerSlot::Set(const Ref<Logger>& logger) {
   if (logger) {
      KeptLoggers& kept = Kept();
      std::lock_guard<std::mutex> guard(kept.lock);
      // Setting the same logger again adds no second reference, so the list grows only with
      // distinct loggers.
      if (std::find(kept.loggers.begin(), kept.loggers.end(), logger) == kept.loggers.end()) {
         kept.loggers.push_back(logger);
      }
   }
   _logger.store(logger.Get(), std::memory_order_release);
}

Logger* LoggerSlot::GetOrDefault() const {
   Logger* logger = Get();
   return logger != nullptr ? logger : GetDefaultLogger();
}

}  // namespace Fundix::Service
