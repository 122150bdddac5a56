#include "fundix/system/coreRuntimeStandIns.h"

#include <memory>

#include "fundix/main/exception.h"
#include "fundix/system/nativeMutex.h"

namespace Fundix::System::CoreStandIn {

namespace {

struct AppConfig {
   NativeMutex mutex;
   std::unique_ptr<std::map<std::string, std::string>> values;
};

AppConfig& GetAppConfig() {
   static AppConfig* config = new AppConfig();  // lives to the end of the process
   return *config;
}

}  // namespace

bool ReadAppRootConfigString(const std::string& key, std::string& value) {
   AppConfig& config = GetAppConfig();
   config.mutex.Lock();
   if (!config.values) {
      config.mutex.Unlock();
      throw NotInitializedException("App", "Fundix global app not initialized");
   }
   auto it = config.values->find(key);
   bool found = it != config.values->end();
   if (found) {
      value = it->second;
   }
   config.mutex.Unlock();
   return found;
}

void SetAppRootConfigForTest(const std::map<std::string, std::string>* values) {
   AppConfig& config = GetAppConfig();
   std::unique_ptr<std::map<std::string, std::string>> copy;
   if (values != nullptr) {
      copy = std::make_unique<std::map<std::string, std::string>>(*values);
   }
   config.mutex.Lock();
   config.values.swap(copy);
   config.mutex.Unlock();
}

}  // namespace Fundix::System::CoreStandIn
