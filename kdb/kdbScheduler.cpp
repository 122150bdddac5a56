#include "kdb/kdbScheduler.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/system/systemException.h"
#include "fundix/system/thread.h"
#include "fundix/system/threadPool.h"
#include "fundix/system/timerThread.h"
#include "kdb/kdbLog.h"
#include "kdb/kdbSchedulerTesting.h"

namespace JexKdb {

namespace {

constexpr unsigned kStackSizeKb = 1024;

// Set through the test seam (kdbSchedulerTesting.h).
std::atomic<bool> gThreadStartFails{false};

// The scheduler a test installed, and the mutex that guards it.
struct InstalledScheduler {
   std::mutex mutex;
   KdbScheduler scheduler;
};

InstalledScheduler& Installed() {
   static Fundix::NoDestructor<InstalledScheduler> installed;
   return *installed;
}

void StartRun(const Fundix::Functor<void>& work, int64_t delayMicros);

// A run tests the lock connection and writes the heartbeat that tells a
// newcomer this instance lives: blocking database work, due on time
// whatever the pool's task threads are doing (they may all be checking
// hosts for longer than a newcomer watches the heartbeat). The timer
// thread fires it, and it runs on a thread of its own.
void ArmRun(const Fundix::Functor<void>& work, int64_t delayMicros,
            Fundix::Ref<Fundix::System::ScheduledItem>& scheduled) {
   Fundix::System::TimerThread::Get()->Schedule(
      Fundix::System::ThreadPool::ScheduledFunctor(
         [work, delayMicros](Fundix::System::ScheduledItem*) { StartRun(work, delayMicros); }),
      delayMicros, scheduled);
}

// On the timer thread. A monitor run on a thread of its own; when none can
// start, late rather than never: on the application's pool, or without one
// a delay later. Never here: the timer thread has a small stack, and every
// ping's timer would wait behind the database.
void StartRun(const Fundix::Functor<void>& work, int64_t delayMicros) {
   Fundix::Ref<Fundix::System::Thread> thread;
   try {
      if (gThreadStartFails.load()) {
         Fundix::ThrowSystemException(EAGAIN);
      }
      Fundix::System::StartThread(work, kStackSizeKb, thread);
      return;
   } catch (const Fundix::Exception& e) {
      Fundix::Service::Log1(KdbLogger(), Fundix::Service::Level::Error,
                            "[Kdb] A thread for the lock monitor could not start: %1", e.what());
   }
   Fundix::Ref<Fundix::System::ThreadPool> pool;
   try {
      pool = Fundix::Service::GetApp()->GetThreadPool();
   } catch (const Fundix::NotInitializedException&) {
   }
   if (pool) {
      pool->QueueWork(work);
      return;
   }
   // The run is put off, not dropped: it schedules the next one, and a stop
   // of the monitor waits for a run to see it.
   Fundix::Service::Log1(KdbLogger(), Fundix::Service::Level::Warning,
                         "[Kdb] Lock monitor run skipped, tried again in %1 microseconds: no "
                         "thread could start and there is no application pool",
                         delayMicros);
   Fundix::Ref<Fundix::System::ScheduledItem> again;
   ArmRun(work, delayMicros, again);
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
   Fundix::Ref<Fundix::System::ScheduledItem> scheduled;
   ArmRun(work, delayMicros, scheduled);
   item = scheduled.Get();
}

void SetKdbScheduler(const KdbScheduler& scheduler) {
   InstalledScheduler& installed = Installed();
   std::lock_guard<std::mutex> lock(installed.mutex);
   installed.scheduler = scheduler;
}

void KdbSchedulerTestSeam_SetThreadStartFails(bool fails) { gThreadStartFails = fails; }

}  // namespace JexKdb
