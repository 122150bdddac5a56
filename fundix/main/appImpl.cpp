#include "fundix/main/appImpl.h"

#include <atomic>

#include "fundix/main/exception.h"
#include "lib/productState/productState.h"

namespace Fundix::Service {

namespace {

// Set once from null and never cleared; it holds the process's reference.
std::atomic<App*> g_app{nullptr};

}  // namespace

App* GetApp() {
   App* app = g_app.load(std::memory_order_acquire);
   if (app == nullptr) {
      throw NotInitializedException("App", "Fundix global app not created");
   }
   return app;
}

void CreateApp() {
   Ref<App> app = new AppImpl();
   App* expected = nullptr;
   if (!g_app.compare_exchange_strong(expected, app.Get(), std::memory_order_acq_rel)) {
      throw AlreadyInitializedException();
   }
   (void)app.Detach();  // the process's reference
}

void SetProductState(const AppInfo* info) {
   FUNDIX_ASSERT(info != nullptr);
   ProductState_Set(0, info->name.c_str(), info->version.c_str(),
                    static_cast<uint32_t>(info->build), 0);
}

void AppImpl::ThrowNotInitialized() {
   throw NotInitializedException("App", "Fundix global app not initialized");
}

AppImpl::AppImpl() = default;

AppImpl::~AppImpl() {
   _appInfo = nullptr;
   _channelManager = nullptr;
   _pluginList.clear();
   _services.clear();
   _plugins.clear();
   _sessionPool = nullptr;
   _rootView = nullptr;
   _config = nullptr;
   _logManager = nullptr;
   _logger = nullptr;
   _threadPool = nullptr;
}

std::string AppImpl::ToString() const {
   Ref<ChannelManager> channels = Read(_channelManager);
   return ObjectImpl::ToString() + "\nChannel Manager:\n" +
          (channels ? channels->ToString() : std::string("(null)"));
}

Ref<Logger> AppImpl::GetLogger() { return ReadInitialized(_logger); }
Ref<LogManager> AppImpl::GetLogManager() { return ReadInitialized(_logManager); }
Ref<System::ThreadPool> AppImpl::GetThreadPool() { return ReadInitialized(_threadPool); }
Ref<Config> AppImpl::GetConfig() { return ReadInitialized(_config); }
Ref<SessionPool> AppImpl::GetSessionPool() { return ReadInitialized(_sessionPool); }
Ref<AppInfo> AppImpl::GetAppInfo() { return Read(_appInfo); }

Ref<Config::View> AppImpl::GetRootView() { return Read(_rootView); }

void AppImpl::CreateChannelReader(const std::string& name, const ChannelCallback& callback,
                                  bool tree, Ref<ChannelReader>& out) {
   ReadInitialized(_channelManager)->CreateReader(name, callback, tree, out);
}

void AppImpl::CreateChannelWriter(const std::string& name, Ref<ChannelWriter>& out) {
   ReadInitialized(_channelManager)->CreateWriter(name, out);
}

void AppImpl::SetExitCode(int32_t code) {
   _memberMutex.Lock();
   _exitCode = code;
   _exitCodeSet = true;
   _memberMutex.Unlock();
}

int32_t AppImpl::GetExitCode() {
   _memberMutex.Lock();
   int32_t code = _exitCodeSet ? _exitCode : 0;
   _memberMutex.Unlock();
   return code;
}

}  // namespace Fundix::Service
