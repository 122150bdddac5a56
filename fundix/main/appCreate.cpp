// The creation entry points of the application.
#include <memory>

#include "fundix/main/appImpl.h"
#include "fundix/main/exception.h"

namespace Fundix::Service {

namespace {

// The XML configuration of the file, read completely.
Ref<Config> ReadXmlConfig(const std::string& path) {
   Ref<Config> config;
   CreateXmlConfig(path, -1, 0, config);
   config->Load();
   return config;
}

void LoadAndStartPlugins() {
   App* app = GetApp();
   app->LoadPlugins();
   app->InitPlugins();
   app->StartPlugins();
}

void InitApp(Config* config) {
   CreateApp();
   Ref<App> app(GetApp());
   app->Init(config);
   LoadAndStartPlugins();
}

// A file that cannot be read or parsed, or whose settings make the start-up
// fail, leaves no half-made application: the application runs on fallback
// (what it would have had without the file) and the error goes to the
// caller.
void InitAppFromFileOver(const std::string& path, const Ref<Config>& fallback,
                         Config::View* defaults) {
   Ref<Config> config;
   try {
      config = ReadXmlConfig(path);
   } catch (const Exception& e) {
      std::unique_ptr<Exception> failure(e.Clone());
      InitApp(fallback.Get());
      failure->Throw();
   }
   if (defaults != nullptr) {
      SetConfigDefaults(config.Get(), defaults);
   }
   CreateApp();
   Ref<App> app(GetApp());
   try {
      app->Init(config.Get());
   } catch (const Exception& e) {
      // Init has undone its steps.
      std::unique_ptr<Exception> failure(e.Clone());
      app->Init(fallback.Get());
      LoadAndStartPlugins();
      failure->Throw();
   }
   LoadAndStartPlugins();
}

Ref<Config> NewScratchConfig() {
   Ref<Config> config;
   CreateScratchConfig(config);
   return config;
}

}  // namespace

void LoadConfigFile(Config* defaults, const std::string& path) {
   FUNDIX_ASSERT(defaults != nullptr);
   Ref<Config::View> defaultsRoot;
   defaults->GetRootView(defaultsRoot);
   // Without the file the application runs on a copy of the defaults.
   Ref<Config> fallback = NewScratchConfig();
   SetConfigDefaults(fallback.Get(), defaultsRoot.Get());
   InitAppFromFileOver(path, fallback, defaultsRoot.Get());
}

void InitAppFromFile(const std::string& path) {
   InitAppFromFileOver(path, NewScratchConfig(), nullptr);
}

void InitAppWithLogDefaults(const std::string& path, const std::string& logDirectory,
                            const std::string& logName) {
   Ref<Config> logDefaults = NewScratchConfig();
   Ref<Config::View> logDefaultsRoot;
   logDefaults->GetRootView(logDefaultsRoot);
   logDefaultsRoot->Set("log/name", logName);
   logDefaultsRoot->Set("log/directory", logDirectory);
   Ref<Config> fallback = NewScratchConfig();
   SetConfigDefaults(fallback.Get(), logDefaultsRoot.Get());
   InitAppFromFileOver(path, fallback, logDefaultsRoot.Get());
}

void InitAppFromConfig(Config* config) { InitApp(config); }

void InitDefaultApp() {
   CreateApp();
   Ref<App> app(GetApp());
   app->Init(NewScratchConfig().Get());
}

}  // namespace Fundix::Service
