// The end of the application's life: lending threads to the pool, the exit
// code, and the orderly shutdown.
#include "fundix/impersonate/impersonate.h"
#include "fundix/main/appImpl.h"

namespace Fundix::Service {

void AppImpl::RunWorker() {
   Ref<System::ThreadPool> pool = GetThreadPool();
   while (pool->RunWorker()) {
   }
}

void AppImpl::ShutdownThreadPool() {
   Ref<System::ThreadPool> pool = Read(_threadPool);
   if (pool) {
      pool->Shutdown();
   }
}

void AppImpl::Shutdown() {
   Ref<System::ThreadPool> pool = Read(_threadPool);
   if (pool.IsNull()) {
      return;
   }
   int32_t waitSeconds = 15;
   GetRootView()->Get("app/shutdownWaitTimeInSecs", waitSeconds);
   PluginMap plugins;
   {
      System::Locker lock(this);
      plugins = _plugins;
   }
   for (const auto& entry : plugins) {
      const Ref<Plugin>& plugin = entry.second.first;
      while (!plugin->Shutdown(1000000)) {
      }
   }
   // Counted in 64 bits: a wait above 2147 seconds is taken as given.
   pool->WaitForShutdown(static_cast<int64_t>(waitSeconds) * 1000000);
   {
      PluginMap released;
      System::Locker lock(this);
      released.swap(_plugins);
   }
   Store(_channelManager, Ref<ChannelManager>());
   Store(_config, Ref<Config>());
   Store(_logger, Ref<Logger>());
   Store(_logManager, Ref<LogManager>());
   pool->DelistThread();
   Store(_threadPool, Ref<System::ThreadPool>());
   pool = nullptr;
   if (_impersonationStarted) {
      Impersonate::ShutdownImpersonation();
      _impersonationStarted = false;
   }
}

}  // namespace Fundix::Service
