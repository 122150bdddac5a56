// The process's default logger and log manager, both made on first use
// (during static initialisation) and kept until the process ends.
#include "fundix/main/baseLogBridge.h"
#include "fundix/main/exception.h"
#include "fundix/main/logManagerImpl.h"
#include "fundix/main/logger.h"
#include "fundix/main/noDestructor.h"
#include "fundix/main/ringBufferWriterImpl.h"

namespace Fundix::Service {

namespace {

constexpr int32_t kMemoryLogSize = 65536;

Ref<Logger> MakeDefaultLogger() {
   Ref<RingStringWriter> ring;
   CreateRingStringWriter(kMemoryLogSize, ring);
   Ref<LogWriter> memory;
   CreateMemoryLogWriter("trivia", ring.Get(), "continue", memory);
   LogWriterMap writers;
   writers["memory"] = memory;
   Ref<Logger> logger;
   CreateRootLogger(writers, "Default", GetDefaultLogManager(), logger);
   logger->SetLevelMask(0x3F << 16);  // nothing logged, verbose kept in memory
   return logger;
}

Ref<LogManager> MakeDefaultLogManager() {
   return Ref<LogManager>(new LogManagerImpl());
}

// The default logger exists before main runs, and the procedural
// libraries' Panic ends in the runtime's panic from then on.
[[maybe_unused]] const bool g_defaultLoggerMade = [] {
   try {
      GetDefaultLogger();
   } catch (...) {
   }
   RouteProceduralPanic();
   return true;
}();

}  // namespace

Logger* GetDefaultLogger() {
   static NoDestructor<Ref<Logger>> logger(MakeDefaultLogger());
   if (!*logger) {
      throw Exception("Failed to initialize the default logger");
   }
   return logger->Get();
}

LogManager* GetDefaultLogManager() {
   static NoDestructor<Ref<LogManager>> manager(MakeDefaultLogManager());
   if (!*manager) {
      throw Exception("Failed to initialize the default log manager");
   }
   return manager->Get();
}

}  // namespace Fundix::Service
