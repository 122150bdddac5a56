#include "kdb/kdbScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fundix/asio/poolTesting.h"
#include "fundix/system/threadPool.h"
#include "fundix/system/timerThread.h"
#include "kdb/kdbLog.h"
#include "kdb/kdbSchedulerTesting.h"
#include "public/fundix/scopeGuard.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"

namespace JexKdb {
namespace {

using TrevaloTesting::WaitFor;

// The thread a function ran on, once it has.
class SeenOn {
public:
   void Record() {
      std::lock_guard<std::mutex> lock(_mutex);
      _thread = std::this_thread::get_id();
      _ran = true;
   }
   bool Ran() {
      std::lock_guard<std::mutex> lock(_mutex);
      return _ran;
   }
   std::thread::id Thread() {
      std::lock_guard<std::mutex> lock(_mutex);
      return _thread;
   }

private:
   std::mutex _mutex;
   std::thread::id _thread;
   bool _ran = false;
};

// The timer thread's id, as a timer's function records it once it fires.
std::thread::id TimerThreadId() {
   auto seen = std::make_shared<SeenOn>();
   Fundix::Ref<Fundix::System::ScheduledItem> timer;
   Fundix::System::TimerThread::Get()->Schedule(
      Fundix::System::ThreadPool::ScheduledFunctor(
         [seen](Fundix::System::ScheduledItem*) { seen->Record(); }),
      0, timer);
   EXPECT_TRUE(WaitFor([&] { return seen->Ran(); }));
   return seen->Thread();
}

// The monitor's runs come on time whatever the application's pool is doing:
// with every task thread held (as when each checks a host) a run still
// comes, on a thread of its own, and its handle is the timer that fired it.
// The run blocks, as its database work may, and the timer thread goes on
// firing timers meanwhile (a ping's would wait behind it). (As pool work,
// the run waited until a task thread was free; on the timer thread, every
// other timer waited for it.)
TEST(KdbScheduler, RunsComeWhileEveryTaskThreadIsHeld) {
   TrevaloTesting::TestAppRoot();
   const std::thread::id timerThread = TimerThreadId();
   TrevaloTesting::TaskThreadsHeld held;
   ASSERT_TRUE(held.Holding());
   auto run = std::make_shared<SeenOn>();
   auto gate = std::make_shared<TrevaloTesting::Gate>();
   Fundix::ScopeGuard release([gate] { gate->Open(); });
   Fundix::Ref<Fundix::Object> item;
   ScheduleKdbWorkItem(Fundix::Functor<void>([run, gate] {
                          run->Record();
                          gate->Pass();
                       }),
                       1000, item);
   auto* timer = dynamic_cast<Fundix::System::ScheduledItem*>(item.Get());
   ASSERT_NE(nullptr, timer);
   ASSERT_TRUE(WaitFor([&] { return run->Ran(); }));
   EXPECT_NE(timerThread, run->Thread());
   EXPECT_EQ(timerThread, TimerThreadId());
   gate->Open();
   EXPECT_EQ(held.Count(), held.Held());
   EXPECT_FALSE(timer->Cancel());
}

// With no thread to start and no application pool, a run is not made on
// the timer thread: it is skipped with a warning and tried again a delay
// later, and comes on a thread of its own once one can start.
void SkippedRunsComeLaterOnAThreadOfTheirOwn() {
   FetchKdbLogger();
   TrevaloTesting::LogCapture capture("warning");
   KdbSchedulerTestSeam_SetThreadStartFails(true);
   Fundix::ScopeGuard restore([] { KdbSchedulerTestSeam_SetThreadStartFails(false); });
   auto run = std::make_shared<SeenOn>();
   Fundix::Ref<Fundix::Object> item;
   ScheduleKdbWorkItem(Fundix::Functor<void>([run] { run->Record(); }), 1000, item);
   const std::string skipped =
      "[warning] [Kdb] Lock monitor run skipped, tried again in 1000 microseconds: no thread "
      "could start and there is no application pool\n";
   EXPECT_TRUE(WaitFor([&] { return capture.Records().find(skipped) != std::string::npos; }));
   EXPECT_FALSE(run->Ran());
   KdbSchedulerTestSeam_SetThreadStartFails(false);
   ASSERT_TRUE(WaitFor([&] { return run->Ran(); }));
   EXPECT_NE(TimerThreadId(), run->Thread());
}

TEST(KdbScheduler, WithoutAThreadOrAPoolARunIsSkippedNotMadeOnTheTimerThread) {
   // No application, whatever ran before.
   TrevaloTesting::InFreshProcess([] { SkippedRunsComeLaterOnAThreadOfTheirOwn(); });
}

}  // namespace
}  // namespace JexKdb
