#include "kdb/kdbScheduler.h"

#include <mutex>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/system/thread.h"
#include "fundix/system/threadPool.h"

namespace JexKdb {

namespace {

constexpr unsigned kStackSizeKb = 1024;

// The scheduler a test installed, and the mutex that guards it.
struct InstalledScheduler {
   std::mutex mutex;
   KdbScheduler scheduler;
};

InstalledScheduler& Installed() {
   static Fundix::NoDestructor<InstalledScheduler> installed;
   return *installed;
}

}  // namespace

void ScheduleKdbWorkItem(const Fundix::Functor<void>& work, int64_t delayMicros,
                         Fundix::Ref<Fundix::Object>& item) {
   KdbScheduler scheduler;
   {
      InstalledScheduler& installed = Installed();
      std::lock_guard<std::mutex> lock(installed.mutex);
      scheduler = installed.scheduler;
   }
   if (!scheduler.IsNull()) {
      scheduler.Invoke(work, delayMicros, item);
      return;
   }
   Fundix::Ref<Fundix::System::ThreadPool> pool;
   try {
      pool = Fundix::Service::GetApp()->GetThreadPool();
   } catch (const Fundix::NotInitializedException&) {
      // A process without an application: a thread of its own.
   }
   if (pool) {
      Fundix::Ref<Fundix::System::ScheduledItem> scheduled;
      Fundix::System::ScheduleWorkItem(pool.Get(), work, delayMicros, scheduled);
      item = scheduled.Get();
      return;
   }
   Fundix::Ref<Fundix::System::Thread> thread;
   Fundix::System::StartThread(
      [work, delayMicros]() {
         Fundix::System::CurrentThread()->Sleep(delayMicros);
         work.Invoke();
      },
      kStackSizeKb, thread);
   item = thread.Get();
}

void SetKdbScheduler(const KdbScheduler& scheduler) {
   InstalledScheduler& installed = Installed();
   std::lock_guard<std::mutex> lock(installed.mutex);
   installed.scheduler = scheduler;
}

}  // namespace JexKdb
