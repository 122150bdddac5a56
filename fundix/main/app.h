// The application object: the one root of a process's class layers. It holds
// the process configuration, the thread pool, the process logger and log
// manager, the session pool, the channel manager, the named services and the
// loaded plug-ins, the identity of the running program and the exit code.
// Start-up code creates it once through a creation entry point; any code
// reaches it through GetApp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fundix/main/channelManager.h"
#include "fundix/main/config.h"
#include "fundix/main/logManager.h"
#include "fundix/main/logger.h"
#include "fundix/main/object.h"
#include "fundix/main/session.h"
#include "fundix/system/sharedLibrary.h"
#include "fundix/system/threadPool.h"

namespace Fundix::Service {

// The program's identity: name, version text and build number.
class AppInfo : public virtual ObjectImpl {
public:
   std::string name;
   std::string version;
   int32_t build = 0;
};

// What a plug-in implements. Its library exports an entry function (see
// PluginEntry) that makes the plug-in object.
class Plugin : public virtual Object {
public:
   virtual std::string GetName() = 0;
   // First start-up phase, over all plug-ins in load order.
   virtual void Init() = 0;
   // Second start-up phase.
   virtual void Start() = 0;
   // Asked again every timeoutMicros until it answers true (stopped).
   virtual bool Shutdown(int64_t timeoutMicros) = 0;
};

// The exported entry function of a plug-in, declared extern "C". The
// application passes two nulls and an empty reference for the new plug-in.
using PluginEntry = void (*)(void* reserved1, void* reserved2, Ref<Plugin>* out);

using PluginMap = std::map<std::string, std::pair<Ref<Plugin>, Ref<System::SharedLibrary>>>;
using ServiceMap = std::map<std::string, Ref<Object>>;

class App : public virtual Object {
public:
   // The process's start-up sequence over the configuration. It enlists
   // the calling thread in the thread pool, routes the procedural panic and
   // (unless "fundix/handleSarnLogging" is false) the procedural log into
   // the runtime (baseLogBridge.h), and makes a process that leaves main or
   // calls exit end through the quick exit with the same status, raising an
   // alert first unless "fundix/alertOnMissingQuickExit" is false.
   virtual void Init(Config* config) = 0;
   // These five throw NotInitializedException "Fundix global app not
   // initialized" while the application has no such member (before Init,
   // after Shutdown).
   virtual Ref<Logger> GetLogger() = 0;
   virtual Ref<LogManager> GetLogManager() = 0;
   virtual Ref<System::ThreadPool> GetThreadPool() = 0;
   virtual Ref<Config> GetConfig() = 0;
   virtual Ref<SessionPool> GetSessionPool() = 0;

   // Plug-ins: the configured ones in dependency order, then their two
   // start-up phases.
   virtual void LoadPlugins() = 0;
   virtual void InitPlugins() = 0;
   virtual void StartPlugins() = 0;
   // One plug-in from a library (empty path: the program itself).
   virtual void LoadPlugin(const std::string& path, const std::string& entryName,
                           Ref<Plugin>& out) = 0;
   virtual void GetPlugins(PluginMap& out) = 0;

   // Named services. AlreadyExistsException "Already Exists" for a taken
   // name.
   virtual void RegisterService(const std::string& name, Object* service) = 0;
   virtual bool UnregisterService(const std::string& name) = 0;
   // A miss clears out.
   virtual bool LookupService(const std::string& name, Ref<Object>& out) = 0;
   virtual void GetServices(ServiceMap& out) = 0;

   // Forwarded to the channel manager.
   virtual void CreateChannelReader(const std::string& name, const ChannelCallback& callback,
                                    bool tree, Ref<ChannelReader>& out) = 0;
   virtual void CreateChannelWriter(const std::string& name, Ref<ChannelWriter>& out) = 0;

   // Lends the calling thread to the thread pool until it shuts down.
   virtual void RunWorker() = 0;
   virtual void SetExitCode(int32_t code) = 0;
   // 0 until SetExitCode.
   virtual int32_t GetExitCode() = 0;
   virtual void ShutdownThreadPool() = 0;
   // Stops the plug-ins, waits for the pool and releases what Init set up.
   virtual void Shutdown() = 0;
   // Null before Init.
   virtual Ref<AppInfo> GetAppInfo() = 0;
};

// The process's application (no reference added). NotInitializedException
// "Fundix global app not created" before CreateApp.
App* GetApp();

// Makes and publishes the application; AlreadyInitializedException
// "Already initialized" when one exists.
void CreateApp();

// Hands the program's identity to the base library's product record; call
// it before LoadConfigFile.
void SetProductState(const AppInfo* info);

// The creation entry points. Each reads its configuration file completely
// before it creates the application. When the file cannot be read or parsed
// the application is still created and initialised, over the configuration
// it would have had without the file (the defaults, or nothing), and then
// the read error is thrown: the caller logs it and goes on with a working
// application. After Init, the plug-ins are loaded, initialised and started
// (not by InitDefaultApp). An exception of Init or of the plug-ins leaves
// the caller; the application stays published.
//
// The XML file over a copy of the defaults: a key in the file wins.
void LoadConfigFile(Config* defaults, const std::string& path);
// The XML file alone.
void InitAppFromFile(const std::string& path);
// The XML file over "log/name" and "log/directory" defaults.
void InitAppWithLogDefaults(const std::string& path, const std::string& logDirectory,
                            const std::string& logName);
void InitAppFromConfig(Config* config);
// An empty scratch configuration; no plug-ins.
void InitDefaultApp();

}  // namespace Fundix::Service
