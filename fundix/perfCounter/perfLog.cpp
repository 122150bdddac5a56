/*
 * Sends text records to one of two loggers, and drops a record when its logger is null or does not
 * have the level enabled. Both public functions end in WriteRecord and differ only in how they
 * find the logger.
 */
#include "fundix/perfCounter/perfLog.h"

#include "fundix/main/logger.h"
#include "fundix/main/noDestructor.h"

namespace Fundix::PerfCounter {

namespace {

uint32_t LevelOf(LogLevel level) {
   return level == LogLevel::Error ? Service::Level::Error : Service::Level::Warning;
}

void WriteRecord(Service::Logger* logger, LogLevel level, const std::string& text) {
   if (logger != nullptr && logger->IsEnabled(LevelOf(level))) {
      // The text is passed as an argument, not as the format itself.
      Service::Log1(logger, LevelOf(level), "%1", text);
   }
}

Service::Logger* DefaultLogger() {
   // A failed lookup becomes null, which WriteRecord takes as nothing to write to.
   try {
      return Service::GetDefaultLogger();
   } catch (...) {
      return nullptr;
   }
}

Service::Logger* RegistryLogger() {
   // Looked up on first use and kept for all later calls.
   static NoDestructor<Ref<Service::Logger>> logger([] {
      Ref<Service::Logger> child;
      try {
         DefaultLogger()->GetLogger("PerfCounter::Registry", child);
      } catch (...) {
      }
      return child;
   }());
   return logger->Get();
}

}  // namespace

void LogDefault(LogLevel level, const std::string& text) {
   WriteRecord(DefaultLogger(), level, text);
}

void LogRegistry(LogLevel level, const std::string& text) {
   WriteRecord(RegistryLogger(), level, text);
}

}  // namespace Fundix::PerfCounter
