#include "kdb/kdbScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fundix/system/threadPool.h"
#include "testing/testApp.h"

namespace JexKdb {
namespace {

// With an application the monitor's runs go to its thread pool, and the
// handle is the pool's scheduled item.
TEST(KdbScheduler, RunsOnTheApplicationsPool) {
   TrevaloTesting::TestAppRoot();
   std::atomic<bool> ran{false};
   Fundix::Ref<Fundix::Object> item;
   ScheduleKdbWorkItem(Fundix::Functor<void>([&ran] { ran = true; }), 1000, item);
   ASSERT_NE(nullptr, dynamic_cast<Fundix::System::ScheduledItem*>(item.Get()));
   for (int i = 0; i < 2000 && !ran; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace JexKdb
