#include "kdb/kdbScheduler.h"

#include <gtest/gtest.h>

#include <atomic>

#include "fundix/asio/poolTesting.h"
#include "fundix/system/threadPool.h"
#include "testing/testApp.h"

namespace JexKdb {
namespace {

// The monitor's runs come on time whatever the application's pool is doing:
// with every task thread held (as when each checks a host) a run still
// comes, on a thread of its own, and its handle is a timer that a cancel
// stops. (As pool work, it waited until a task thread was free.)
TEST(KdbScheduler, RunsComeWhileEveryTaskThreadIsHeld) {
   TrevaloTesting::TestAppRoot();
   TrevaloTesting::TaskThreadsHeld held;
   ASSERT_TRUE(held.Holding());
   auto ran = std::make_shared<std::atomic<bool>>(false);
   Fundix::Ref<Fundix::Object> item;
   ScheduleKdbWorkItem(Fundix::Functor<void>([ran] { *ran = true; }), 1000, item);
   auto* timer = dynamic_cast<Fundix::System::ScheduledItem*>(item.Get());
   ASSERT_NE(nullptr, timer);
   EXPECT_TRUE(TrevaloTesting::WaitFor([&] { return ran->load(); }));
   EXPECT_EQ(held.Count(), held.Held());
   EXPECT_FALSE(timer->Cancel());

   auto never = std::make_shared<std::atomic<bool>>(false);
   ScheduleKdbWorkItem(Fundix::Functor<void>([never] { *never = true; }), 3600'000'000LL, item);
   EXPECT_TRUE(dynamic_cast<Fundix::System::ScheduledItem*>(item.Get())->Cancel());
   EXPECT_FALSE(never->load());
}

}  // namespace
}  // namespace JexKdb
