// The application's start-up sequence.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <vector>

#include "fundix/impersonate/impersonate.h"
#include "fundix/main/alert.h"
#include "fundix/main/appImpl.h"
#include "fundix/main/baseLogBridge.h"
#include "fundix/main/debugOptions.h"
#include "fundix/main/exception.h"
#include "fundix/main/refTracker.h"
#include "fundix/main/stackTracer.h"
#include "fundix/system/crashReport.h"
#include "fundix/system/defaultPaths.h"
#include "fundix/system/panic.h"
#include "fundix/system/processExit.h"
#include "fundix/system/reaper.h"
#include "fundix/system/socketLayer.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadId.h"
#include "lib/misc/atomicFence.h"
#include "lib/productState/productState.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::Service {

namespace {

std::atomic<bool> g_alertOnMissingQuickExit{false};
std::atomic<bool> g_missingQuickExitRegistered{false};

std::atomic<int32_t> g_outOfMemoryEntries{0};
std::atomic<pthread_t> g_outOfMemoryThread{0};

Logger* DefaultLogger() { return GetDefaultLogger(); }

void LogInfo(const char* text) { LogTextIfEnabled(DefaultLogger(), Level::Info, text); }

// The standard library's new-handler: exactly one thread reports and
// panics; others that run out meanwhile stop for good, and the reporting
// thread aborts if it runs out again while reporting.
void OutOfMemoryHandler() {
   if (g_outOfMemoryEntries.fetch_add(1) != 0) {
      if (g_outOfMemoryThread.load() == System::GetCurrentThreadId()) {
         System::AbortProcess();
      }
      for (;;) {
         ::usleep(999999);
      }
   }
   g_outOfMemoryThread.store(System::GetCurrentThreadId());
   Logger* logger = DefaultLogger();
   Log1(logger, Level::Error, "%1", "Unable to allocate memory");
   Panic("Unable to allocate memory");
}

// Runs when the process ends through exit() or a return from main instead
// of the quick exit. It ends the process at once, with the status exit was
// given: the handler must not turn a failure into success.
void MissingQuickExitHandler(int status, void*) {
   if (g_alertOnMissingQuickExit.load()) {
      if (status == 0) {
         Alert("WARNING: This application is not using QuickExit(). The exit code will be set to 0.",
               __FILE__, __LINE__);
      } else {
         std::string text = "WARNING: This application is not using QuickExit(). The exit code " +
                            std::to_string(status) + " is kept.";
         Alert(text.c_str(), __FILE__, __LINE__);
      }
   }
   System::ExitProcess(status);
}

}  // namespace

void AppImpl::SetCrashReportLocation() {
   Ref<Config::View> root = GetRootView();
   std::string name = "fundixApp";
   std::string directory;
   bool outputToFiles = true;
   bool panicDirectoryGiven = false;
   try {
      root->Get("log/outputToFiles", outputToFiles);
      root->Get("log/directory", directory);
      root->Get("log/name", name);
      panicDirectoryGiven = root->Get("panic/directory", directory);
      root->Get("panic/name", name);
   } catch (const Exception& e) {
      Logger* logger = DefaultLogger();
      Log1(logger, Level::Warning,
           "Encountered errors while reading log/panic parameters:\nException: %1", e);
   }
   if ((outputToFiles || panicDirectoryGiven) && !directory.empty()) {
      System::SetCrashReportLocation(name.c_str(), directory.c_str());
   }
}

void AppImpl::InitRefTracker() {
   Ref<Config::View> root = GetRootView();
   std::vector<std::string> keys;
   if (!root->GetChildNames("refTracker", "e", keys)) {
      return;
   }
   std::set<std::string> classNames;
   for (const std::string& key : keys) {
      std::string className;
      root->Get("refTracker/" + key + "/className", className);
      classNames.insert(className);
   }
   // The tracker is process-wide and made once: an application initialised
   // again over the same process keeps the first.
   if (GetRefTracker() != nullptr) {
      LogTextIfEnabled(DefaultLogger(), Level::Warning,
                       "RefTracker already initialized; the configured classes are ignored");
      return;
   }
   Fundix::InitRefTracker(classNames);
   LogInfo("Initialized RefTracker");
}

void AppImpl::InitWorkingDirectory() {
   Ref<Config::View> root = GetRootView();
   std::string directory;
   if (root->Get("workingDir", directory)) {
      try {
         System::SetCurrentDirectory(directory);
      } catch (const Exception& e) {
         Logger* logger = DefaultLogger();
         Log2(logger, Level::Error, "Failed to set the current working directory: %1, %2",
              directory, e);
      }
   }
   try {
      std::string current = System::GetCurrentDirectory();
      Logger* logger = DefaultLogger();
      Log1(logger, Level::Info, "Current working directory: %1", current);
   } catch (...) {
   }
}

// A step that throws (a bad level name in the log keys, a switch that is not
// a boolean, a service that cannot start) leaves no half-made application
// behind: what the steps did is undone, so a caller can log the error and
// initialise again over other settings.
void AppImpl::Init(Config* config) {
   FUNDIX_ASSERT(config != nullptr);
   try {
      InitSteps(config);
   } catch (...) {
      UndoInit();
      throw;
   }
}

void AppImpl::UndoInit() {
   // One guard per release, declared in the order the steps were done: the
   // guards run in reverse, and a release that fails keeps none of the
   // others from running.
   ScopeGuard config([this] { Store(_config, Ref<Config>()); });
   ScopeGuard rootView([this] { Store(_rootView, Ref<Config::View>()); });
   ScopeGuard appInfo([this] { Store(_appInfo, Ref<AppInfo>()); });
   ScopeGuard logManager([this] { Store(_logManager, Ref<LogManager>()); });
   ScopeGuard logger([this] { Store(_logger, Ref<Logger>()); });
   ScopeGuard logWriters([this] {
      LogOutput* output = GetDefaultLogger()->GetOutput();
      std::vector<std::string> names;
      names.swap(_logWriterNames);
      for (const std::string& name : names) {
         ScopeGuard remove([output, &name] {
            Ref<LogWriter> writer;
            if (output->RemoveWriter(name, writer)) {
               writer->Close();
            }
         });
      }
   });
   ScopeGuard channelManager([this] { Store(_channelManager, Ref<ChannelManager>()); });
   ScopeGuard sessionPool([this] { Store(_sessionPool, Ref<SessionPool>()); });
   ScopeGuard threadPool([this] {
      Ref<System::ThreadPool> pool = Read(_threadPool);
      if (pool) {
         ScopeGuard forget([this] { Store(_threadPool, Ref<System::ThreadPool>()); });
         ScopeGuard delist([&pool] { pool->DelistThread(); });
         ScopeGuard wait([&pool] { pool->WaitForShutdown(1000000); });
         pool->Shutdown();
      }
   });
   ScopeGuard impersonation([this] {
      if (_impersonationStarted) {
         _impersonationStarted = false;
         Impersonate::ShutdownImpersonation();
      }
   });
}

void AppImpl::InitSteps(Config* config) {
   // The configuration and its root view.
   Store(_config, Ref<Config>(config));
   Ref<Config::View> root;
   config->GetRootView(root);
   Store(_rootView, root);

   // The program's identity from the product record.
   Ref<AppInfo> info = new AppInfo();
   info->name = ProductState_GetName();
   info->version = ProductState_GetVersion();
   info->build = static_cast<int32_t>(ProductState_GetBuildNumber());
   Store(_appInfo, info);

   // Debug options, then the log writers.
   ReadDebugOptions(config);
   SetupLogging();

   // The procedural libraries' log and panic.
   RouteProceduralPanic();
   bool handleSarnLogging = true;
   try {
      root->Get("fundix/handleSarnLogging", handleSarnLogging);
   } catch (const Exception&) {
      handleSarnLogging = true;
   }
   if (handleSarnLogging) {
      RouteProceduralLog();
      LogInfo("Handling sarn/lib logs with Fundix facilities");
   } else {
      LogInfo("sarn/lib logs will NOT be handled by Fundix");
   }

   // Crash reports, channels, reference tracker, alerts.
   SetCrashReportLocation();
   Store(_channelManager, Ref<ChannelManager>(new ChannelManager()));
   LogInfo("Initialized channel manager");
   InitRefTracker();
   InitializeAlerts(root.Get(), Read(_logManager).Get());

   // Working directory, core-dump prefetch.
   InitWorkingDirectory();
   if (GetDebugOptions().prefetchCoreDumpLibs.load()) {
      LogTextIfEnabled(DefaultLogger(), Level::Warning,
                       "Prefetching core dump libs. A core dump may be created in the process.");
      System::GenerateCoreDump();
   }

   // The out-of-memory handler.
   bool panicOnNewFailure = true;
   try {
      root->Get("panicOnNewFailure", panicOnNewFailure);
   } catch (const Exception& e) {
      panicOnNewFailure = true;
      Logger* logger = DefaultLogger();
      Log2(logger, Level::Warning,
           "Encountered errors while reading panicOnNewFailure parameter: %1\n assuming "
           "default value (%2)",
           e, true);
   }
   if (panicOnNewFailure) {
      std::set_new_handler(&OutOfMemoryHandler);
   }

   // The base library's fence decision.
   if (atomicFenceInitialized.load(std::memory_order_acquire) == 0) {
      AtomicInitFence();
   }

   // The thread pool, with this thread in it, and the socket layer.
   Ref<Config::View> poolView;
   config->GetView("fundix/threadPool", poolView);
   Ref<System::ThreadPool> pool;
   System::GetSystemFactory()->CreateThreadPool(poolView.Get(), pool);
   Store(_threadPool, pool);
   pool->EnlistThread();
   System::InitSocketLayer(root.Get());

   // The session pool.
   Ref<SessionPool> sessionPool;
   CreateSessionPool(sessionPool);
   Store(_sessionPool, sessionPool);

   // Stack tracer, impersonation, child reaper.
   bool useStackTracer = false;
   root->Get("fundix/useStackTracer", useStackTracer);
   if (useStackTracer) {
      InitStackTracer();
   }
   bool impersonate = false;
   root->Get("fundix/impersonate", impersonate);
   if (impersonate) {
      Impersonate::InitImpersonation();
      _impersonationStarted = true;
   }
   bool sysCommand = true;
   root->Get("fundix/sysCommand/enable", sysCommand);
   if (sysCommand) {
      bool initReaper = System::StartReaperMgr();
      FUNDIX_ASSERT(initReaper == true);
   }

   // The handler for an end without the quick exit.
   bool alertOnMissingQuickExit = true;
   root->Get("fundix/alertOnMissingQuickExit", alertOnMissingQuickExit);
   g_alertOnMissingQuickExit.store(alertOnMissingQuickExit);
   if (!g_missingQuickExitRegistered.exchange(true)) {
      // on_exit, not atexit: the handler learns the status exit was given.
      on_exit(&MissingQuickExitHandler, nullptr);
   }
}

}  // namespace Fundix::Service
