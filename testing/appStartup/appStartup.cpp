// A small program that starts the application the way the check tool does
// (program identity, defaults, "qord.cfg" read over them, a read failure
// logged and the run goes on), writes log lines, runs one work item on the
// application's thread pool and ends.
//
//   appStartup <config file> <log lines> <end>
//
// <end> is "quick:<status>" (the quick exit with the application's exit
// code) or "return:<status>" (a return from main, which the application's
// handler for a missing quick exit catches).
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <string>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/system/processExit.h"
#include "fundix/system/systemFactory.h"
#include "lib/log/log.h"

using namespace Fundix;

int main(int argc, char** argv) {
   if (argc != 4) {
      std::fprintf(stderr, "usage: appStartup <config file> <log lines> <end>\n");
      return 2;
   }
   std::string path = argv[1];
   int lines = std::atoi(argv[2]);
   std::string end = argv[3];

   Ref<Service::AppInfo> info = new Service::AppInfo();
   info->name = "appStartup";
   info->version = "1.2.3";
   info->build = 4711;
   Service::SetProductState(info.Get());

   Ref<Service::Config> defaults;
   Service::CreateScratchConfig(defaults);
   Ref<Service::Config::View> root;
   defaults->GetRootView(root);
   root->Set("log/level", "verbose");
   try {
      Service::LoadConfigFile(defaults.Get(), path);
   } catch (const Exception& e) {
      Service::Logger* logger = Service::GetDefaultLogger();
      if (logger->IsEnabled(Service::Level::Error)) {
         Service::Log2(logger, Service::Level::Error, "Failed reading %1: %2", path, e);
      }
   }

   Service::App* app = Service::GetApp();
   Ref<Service::Logger> logger = app->GetLogger();
   // A line of the procedural libraries reaches the loggers too.
   Log("appStartup: procedural line\n");
   for (int i = 0; i < lines; ++i) {
      Service::Log1(logger.Get(), Service::Level::Info,
                    "appStartup line %1 ........................................", i);
   }

   // One work item on the application's pool, waited for.
   {
      std::mutex mutex;
      std::condition_variable changed;
      bool ran = false;
      app->GetThreadPool()->QueueWork(Functor<void>([&] {
         // The pool that the calling thread belongs to, as the factory finds it.
         Service::Log1(logger.Get(), Service::Level::Info, "appStartup: work item ran on %1",
                       static_cast<const Object*>(System::GetThreadPool()));
         std::lock_guard<std::mutex> lock(mutex);
         ran = true;
         changed.notify_all();
      }));
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return ran; });
   }

   size_t colon = end.find(':');
   int status = colon == std::string::npos ? 0 : std::atoi(end.c_str() + colon + 1);
   if (end.compare(0, colon, "return") == 0) {
      return status;
   }
   app->SetExitCode(status);
   System::ExitProcess(app->GetExitCode());
}
