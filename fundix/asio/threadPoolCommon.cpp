// The helpers of the thread pool interface that both families share.
#include <mutex>
#include <string>

#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

namespace {

// The view "fundix/threadPool" of the application's configuration; null in
// a process without an initialised application, which answers as a
// configuration without the section.
void GetAppThreadPoolView(Ref<Service::Config::View>& out) {
   Ref<Service::Config> config;
   try {
      config = Service::GetApp()->GetConfig();
   } catch (const NotInitializedException&) {
      // Leaves out untouched, so the caller has to pass an empty Ref to see null here.
      return;
   }
   config->GetView("fundix/threadPool", out);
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
   // The first call settles the answer for the life of the process: a configuration that changes
   // later goes unseen, and threads that arrive meanwhile wait for the result.
   std::call_once(once, [] {
      Ref<Service::Config::View> view;
      GetAppThreadPoolView(view);
      enabled = ReadUseAsio(view.Get());
   });
   return enabled;
}

// Zero selects the default without a warning. Other values outside 32 to 2048 are logged and moved
// to the nearer bound: 4096 gives 2048, while 16 or -1 gives 32. tooSmallFormat is filled with the
// given size, then the minimum.
int64_t ClampThreadStackSizeKb(int64_t sizeKb, Service::Logger* logger,
                               const char* tooSmallFormat) {
   constexpr int64_t kDefault = 256;
   constexpr int64_t kMin = 32;
   constexpr int64_t kMax = 2048;
   if (sizeKb == 0) {
      return kDefault;
   }
   if (sizeKb > kMax) {
      Service::Log2(logger, Service::Level::Warning,
                    "Stack size value %1 bigger than maxStackSize %2, Set to max", sizeKb, kMax);
      return kMax;
   }
   if (sizeKb < kMin) {
      Service::Log2(logger, Service::Level::Warning, tooSmallFormat, sizeKb, kMin);
      return kMin;
   }
   return sizeKb;
}

void ScheduleWorkItem(ThreadPool* pool, const Functor<void>& work, int64_t delayMicros,
                      Ref<ScheduledItem>& item) {
   // The lambda keeps its own copy of work, because the caller's reference may be gone by the time
   // the delay ends.
   pool->ScheduleWork(ThreadPool::ScheduledFunctor([work](ScheduledItem*) { work.Invoke(); }),
                      delayMicros, item);
}

}  // namespace Fundix::System
