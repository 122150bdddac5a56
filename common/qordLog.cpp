#include "common/qordLog.h"

#include <atomic>

#include "common/qorConfig.h"
#include "common/qordLogEvent.h"
#include "common/qordOsLayer.h"
#include "fundix/main/loggerSlot.h"
#include "fundix/system/defaultPaths.h"

namespace {

const char* const kModuleNames[] = {
#define QORD_LOG_MODULE_NAME(name) #name,
    QORD_LOG_MODULES(QORD_LOG_MODULE_NAME)
#undef QORD_LOG_MODULE_NAME
};
static_assert(sizeof(kModuleNames) / sizeof(kModuleNames[0]) == kQordLogModuleCount);

std::atomic<bool> gSetUp{false};
// Every logger a slot was given stays alive, those of a set-up that failed
// half way too: a component may still hold the pointer it read.
Fundix::Service::LoggerSlot gModuleLoggers[kQordLogModuleCount];

}  // namespace

const char* QordLog_GetModuleName(QordLogModule module) {
   return kModuleNames[static_cast<int32_t>(module)];
}

bool QordLog_Init(const std::string& programName) {
   if (gSetUp.load(std::memory_order_acquire)) {
      return true;
   }
   if (!programName.empty() && !QordOsLayer::InitLogging(programName)) {
      return false;
   }
   std::string level = QorConfig_GetString("info", "log.level");
   Fundix::Service::Logger* root = Fundix::Service::GetDefaultLogger();
   // A name that is no level leaves the level as it was, silently.
   root->SetLevelByName(level);

   std::string directory = QorConfig_GetString("", "log.directory");
   if (directory.empty()) {
      directory = Fundix::System::GetDefaultLogPath("qor");
   }
   QordLog_SetLogDirectory(directory);

   for (int32_t index = 0; index < kQordLogModuleCount; ++index) {
      Fundix::Ref<Fundix::Service::Logger> logger;
      root->GetLogger(kModuleNames[index], logger);
      gModuleLoggers[index].Set(logger);
   }
   gSetUp.store(true, std::memory_order_release);
   return true;
}

Fundix::Service::Logger* QordLog_GetModuleLogger(QordLogModule module) {
   return gModuleLoggers[static_cast<int32_t>(module)].Get();
}

Fundix::Service::Logger* QordLog_Logger(QordLogModule module) {
   return gModuleLoggers[static_cast<int32_t>(module)].GetOrDefault();
}
