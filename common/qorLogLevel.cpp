#include "common/qorLogLevel.h"

#include <vector>

#include "common/qordLog.h"
#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fundix/main/logManager.h"
#include "fundix/main/stringUtil.h"
#include "public/morvik/Primitive.h"

void SetAppLogLevel(const std::string& level) {
   try {
      Fundix::Service::App* app = Fundix::Service::GetApp();
      Fundix::Ref<Fundix::Service::LogManager> manager = app->GetLogManager();
      manager->SetLogLevel("", level, true);

      Fundix::Ref<Fundix::Service::Config::View> root;
      app->GetConfig()->GetRootView(root);
      std::vector<std::string> overrides;
      root->GetChildNames("", "level", overrides);
      for (const std::string& key : overrides) {
         std::string loggerName;
         std::string loggerLevel;
         bool prefix = true;
         if (root->Get(key + "/logName", loggerName) && root->Get(key + "/logLevel", loggerLevel)) {
            root->Get(key + "/prefix", prefix);
            manager->SetLogLevel(loggerName, loggerLevel, prefix);
         }
      }
   } catch (const Fundix::Exception& e) {
      Fundix::Service::Logger* logger = QordLog_Logger(QordLogModule::commonqorCommon);
      Fundix::Service::Log1(logger, Fundix::Service::Level::Error,
                            "[SetAppLogLevel] Could not adjust logging levels: %1", e.what());
   }
}

namespace {

// The logger an option key of the form "<any>.level[<logger>].logLevel"
// names (split at ".", "[" and "]", empty parts dropped); false for a key of
// another form.
bool LoggerOfLevelOption(const std::string& key, std::string& logger) {
   std::vector<std::string> parts;
   Fundix::Tokenize(key, ".[]", parts);
   if (parts.size() != 4 || parts[1] != "level" || parts[3] != "logLevel") {
      return false;
   }
   logger = parts[2];
   return true;
}

}  // namespace

void SetLoggerLevelFromOptionText(const std::string& key, const char* level) {
   std::string logger;
   if (!LoggerOfLevelOption(key, logger) || level == nullptr) {
      return;
   }
   Fundix::Service::GetApp()->GetLogManager()->SetLogLevel(logger, level, false);
}

void SetAppLogLevelFromValue(const std::string&, Morvik::Any* value) {
   if (value == nullptr) {
      return;
   }
   SetAppLogLevel(Morvik::Narrow<Morvik::Primitive<std::string>>(value)->GetValue());
}

void SetLoggerLevelFromOption(const std::string& key, Morvik::Any* value) {
   std::string logger;
   if (!LoggerOfLevelOption(key, logger) || value == nullptr) {
      return;
   }
   const std::string& level = Morvik::Narrow<Morvik::Primitive<std::string>>(value)->GetValue();
   Fundix::Service::GetApp()->GetLogManager()->SetLogLevel(logger, level, false);
}
