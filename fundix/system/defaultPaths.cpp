/*
 * Builds paths by plain concatenation of a directory and a name. The four movable directories go
 * through GetConfiguredPath, which asks the application's configuration on each call and keeps no
 * copy.
 */
#include "fundix/system/defaultPaths.h"

#include "fundix/main/exception.h"
#include "fundix/main/app.h"

namespace Fundix::System {

std::string GetConfiguredPath(const std::string& key, const std::string& defaultPath) {
   std::string path = defaultPath;
   Ref<Service::Config> config;
   try {
      config = Service::GetApp()->GetConfig();
   } catch (const NotInitializedException&) {
      // Without an application the default is returned as given; no "/" is added, so callers pass
      // one that ends in it.
      return defaultPath;
   }
   Ref<Service::Config::View> root;
   config->GetRootView(root);
   root->Get(key, path);
   // "/data/logs" becomes "/data/logs/"; an empty value becomes "/".
   if (!path.ends_with("/")) {
      path += '/';
   }
   return path;
}

std::string GetDefaultConfigPath(const std::string& name) {
   return GetConfiguredPath("defaultConfigPath", "/etc/tamsic/") + name;
}

std::string GetDefaultDataPath(const std::string& name) {
   return GetConfiguredPath("defaultDataPath", "/var/lib/tamsic/") + name;
}

std::string GetDefaultLogPath(const std::string& name) {
   return GetConfiguredPath("defaultLogPath", "/var/log/tamsic/") + name;
}

std::string GetDefaultInstallPath(const std::string& name) {
   return GetConfiguredPath("defaultInstallPath", "/usr/lib/tamsic/") + name;
}

std::string GetFixedConfigPath(const std::string& name) { return "/etc/tamsic/" + name; }

}  // namespace Fundix::System
