// The helpers of the thread pool interface that both families share.
#include <mutex>
#include <string>

#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fundix/system/coreRuntimeStandIns.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

namespace {

// PLACEHOLDER(Core runtime: application object) stands for the view
// "fundix/threadPool" of Fundix::Service::GetApp()'s configuration (null
// when the section is absent). The stand-in reads the one key the callers
// need from the application's root configuration into a configuration of
// its own (which out reads only while it lives); a process without an
// application answers as a configuration without the section.
void GetAppThreadPoolView(Ref<Service::Config>& config, Ref<Service::Config::View>& out) {
   std::string text;
   try {
      if (!CoreStandIn::ReadAppRootConfigString("fundix/threadPool/useAsio", text)) {
         return;
      }
   } catch (const NotInitializedException&) {
      return;
   }
   Service::CreateScratchConfig(config);
   config->GetRootView(out);
   out->Set("useAsio", text);
}

}  // namespace

bool ReadUseAsio(Service::Config::View* view) {
   bool useAsio = true;
   if (view != nullptr) {
      view->Get("useAsio", useAsio);
   }
   return useAsio;
}

bool IsAsioEnabled() {
   static std::once_flag once;
   static bool enabled = true;
   std::call_once(once, [] {
      Ref<Service::Config> config;
      Ref<Service::Config::View> view;
      GetAppThreadPoolView(config, view);
      enabled = ReadUseAsio(view.Get());
   });
   return enabled;
}

void ScheduleWorkItem(ThreadPool* pool, const Functor<void>& work, int64_t delayMicros,
                      Ref<ScheduledItem>& item) {
   pool->ScheduleWork(ThreadPool::ScheduledFunctor([work](ScheduledItem*) { work.Invoke(); }),
                      delayMicros, item);
}

}  // namespace Fundix::System
