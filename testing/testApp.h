// The application object for tests that need one in their own process: made
// once per process from a quiet configuration (no console or file log, no
// child reaper, no alert at the end), with this thread enlisted in its
// thread pool. A process that has made it ends through the quick exit, with
// the status main returned.
#pragma once

#include "fundix/main/app.h"
#include "fundix/main/exception.h"

namespace TrevaloTesting {

// The quiet settings on a configuration view. Loggers made during the
// start-up (the thread pool's) only pass warnings and errors, so records
// of threads starting never reach a test's capture.
inline void SetQuietAppSettings(Fundix::Service::Config::View* root) {
   root->Set("log/level", "warning");
   root->Set("log/outputToConsole", false);
   root->Set("log/outputToFiles", false);
   root->Set("fundix/sysCommand/enable", false);
   root->Set("fundix/alertOnMissingQuickExit", false);
}

// A new scratch configuration with the quiet settings.
inline Fundix::Ref<Fundix::Service::Config> QuietAppConfig() {
   Fundix::Ref<Fundix::Service::Config> config;
   Fundix::Service::CreateScratchConfig(config);
   Fundix::Ref<Fundix::Service::Config::View> root;
   config->GetRootView(root);
   SetQuietAppSettings(root.Get());
   return config;
}

// The root view of the process's test application, made on the first call.
inline Fundix::Ref<Fundix::Service::Config::View> TestAppRoot() {
   try {
      Fundix::Service::GetApp();
   } catch (const Fundix::NotInitializedException&) {
      Fundix::Service::InitAppFromConfig(QuietAppConfig().Get());
   }
   Fundix::Ref<Fundix::Service::Config::View> root;
   Fundix::Service::GetApp()->GetConfig()->GetRootView(root);
   return root;
}

// Removes a key of the test application's configuration; nothing in a
// process without an application.
inline void RemoveTestAppKey(const std::string& key) {
   try {
      Fundix::Ref<Fundix::Service::Config::View> root;
      Fundix::Service::GetApp()->GetConfig()->GetRootView(root);
      root->Remove(key);
   } catch (const Fundix::NotInitializedException&) {
   }
}

}  // namespace TrevaloTesting
