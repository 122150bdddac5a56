// The application object's implementation. Its own lock (made through the
// system factory) guards the service and plug-in tables; a second, native
// mutex guards the member references that the getters copy, so a getter on
// another thread never reads a reference while Init or Shutdown replaces it.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "fundix/main/app.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/system/nativeMutex.h"

namespace Fundix::Service {

// Appends name to order after every plug-in it requires ("plugins/<name>/
// requires" under root), depth first. A cycle logs "Cyclic dependency
// detected for plugin: <name>" and throws Exception "Cyclic plugin
// dependency detected."; a required name that is not configured logs
// "Missing dependency [<required>] for plugin [<name>]" and throws
// NotFoundException "Missing required plugin.".
void ResolvePluginOrder(Config::View* root, Logger* logger, const std::string& name,
                        const std::vector<std::string>& configured,
                        std::vector<std::string>& visiting, std::vector<std::string>& order);

class AppImpl : public virtual App, public System::LockableObjectImpl {
public:
   AppImpl();
   ~AppImpl() override;

   // The default text, "Channel Manager:" and the channel manager's text.
   std::string ToString() const override;

   void Init(Config* config) override;
   Ref<Logger> GetLogger() override;
   Ref<LogManager> GetLogManager() override;
   Ref<System::ThreadPool> GetThreadPool() override;
   Ref<Config> GetConfig() override;
   Ref<SessionPool> GetSessionPool() override;
   void LoadPlugins() override;
   void InitPlugins() override;
   void StartPlugins() override;
   void LoadPlugin(const std::string& path, const std::string& entryName,
                   Ref<Plugin>& out) override;
   void GetPlugins(PluginMap& out) override;
   void RegisterService(const std::string& name, Object* service) override;
   bool UnregisterService(const std::string& name) override;
   bool LookupService(const std::string& name, Ref<Object>& out) override;
   void GetServices(ServiceMap& out) override;
   void CreateChannelReader(const std::string& name, const ChannelCallback& callback, bool tree,
                            Ref<ChannelReader>& out) override;
   void CreateChannelWriter(const std::string& name, Ref<ChannelWriter>& out) override;
   void RunWorker() override;
   void SetExitCode(int32_t code) override;
   int32_t GetExitCode() override;
   void ShutdownThreadPool() override;
   void Shutdown() override;
   Ref<AppInfo> GetAppInfo() override;

   // The log set-up of Init: writers from the "log/" keys on the default
   // logger's output, levels, fast path; the log manager configured.
   void SetupLogging();

private:
   // The steps of Init; Init undoes what they did when one throws.
   void InitSteps(Config* config);
   // Leaves the application as before Init: no writers of its log set-up on
   // the default logger's output, no pool, nothing published. Never throws.
   void UndoInit();

private:
   // A copy of a member reference, taken under the member mutex.
   template <class T>
   Ref<T> Read(const Ref<T>& member) const {
      _memberMutex.Lock();
      Ref<T> copy = member;
      _memberMutex.Unlock();
      return copy;
   }
   // Stores value in the member under the member mutex; the old object is
   // released outside it.
   template <class T>
   void Store(Ref<T>& member, Ref<T> value) {
      _memberMutex.Lock();
      member.Swap(value);
      _memberMutex.Unlock();
   }
   // The same for the getters: NotInitializedException "Fundix global app
   // not initialized" when null.
   template <class T>
   Ref<T> ReadInitialized(const Ref<T>& member) const {
      Ref<T> copy = Read(member);
      if (copy.IsNull()) {
         ThrowNotInitialized();
      }
      return copy;
   }
   [[noreturn]] static void ThrowNotInitialized();

   void SetCrashReportLocation();
   void InitRefTracker();
   void InitWorkingDirectory();
   Ref<Config::View> GetRootView();

   mutable System::NativeMutex _memberMutex;

   Ref<System::ThreadPool> _threadPool;
   Ref<Logger> _logger;
   Ref<LogManager> _logManager;
   Ref<Config> _config;
   Ref<Config::View> _rootView;
   Ref<SessionPool> _sessionPool;
   PluginMap _plugins;                  // under the application's lock
   ServiceMap _services;                // under the application's lock
   std::list<Ref<Plugin>> _pluginList;  // start-up thread only
   Ref<ChannelManager> _channelManager;
   bool _exitCodeSet = false;           // under the member mutex
   int32_t _exitCode = 0;               // under the member mutex
   bool _impersonationStarted = false;  // start-up thread only
   std::vector<std::string> _logWriterNames;  // added by SetupLogging; start-up thread only
   Ref<AppInfo> _appInfo;
};

}  // namespace Fundix::Service
