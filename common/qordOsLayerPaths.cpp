// The configuration directory and the paths under it, and the server log
// directory.
#include <mutex>

#include "common/qorConfig.h"
#include "common/qordOsLayer.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/system/defaultPaths.h"

namespace QordOsLayer {

namespace {

const char kSystemConfigDir[] = "/etc/tamsic/";

// Set during start-up and read afterwards; the lock keeps a late setter safe.
std::mutex& ConfigDirLock() {
   static std::mutex lock;
   return lock;
}

std::string& ConfigDir() {
   static std::string dir = kSystemConfigDir;
   return dir;
}

}  // namespace

void SetConfigDir(const std::string& dir) {
   std::lock_guard<std::mutex> guard(ConfigDirLock());
   ConfigDir() = dir;
   if (!dir.empty() && dir.back() != '/') {
      ConfigDir() += '/';
   }
}

std::string GetConfigDir() {
   std::lock_guard<std::mutex> guard(ConfigDirLock());
   return ConfigDir();
}

std::string GetConfigPath(const std::string& name) { return GetConfigDir() + name; }

std::string GetSystemConfigPath(const std::string& name) { return kSystemConfigDir + name; }

std::string GetSystemConfigFile() { return GetSystemConfigPath("config"); }

std::string GetAgentDirectory() { return "/opt/tamsic/qora/qor/"; }

}  // namespace QordOsLayer

std::string Qor_GetLogDirectory() {
   bool haveConfig = false;
   try {
      haveConfig = Fundix::Service::GetApp()->GetConfig().Get() != nullptr;
   } catch (const Fundix::NotInitializedException&) {
   }
   if (haveConfig) {
      std::string directory = QorConfig_GetString("", "log.directory");
      if (!directory.empty()) {
         return directory;
      }
   }
   return Fundix::System::GetDefaultLogPath("qor");
}
