#include "fundix/system/resourceChecker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fundix/main/exception.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"
#include "testing/deathTest.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"

namespace Fundix::System {
namespace {

class FixedValueChecker : public ResourceChecker {
public:
   explicit FixedValueChecker(int32_t value) : ResourceChecker("Fixed checker"), _value(value) {}
   void SetSystemLimit(int32_t) override {}
   int32_t GetCurrentValue() override { return _value; }

private:
   int32_t _value;
};

TEST(ResourceCheckerTest, OnlyValuesAboveALimitCount) {
   struct Case {
      int32_t current, soft, hard;
      const char* record;
   };
   const Case cases[] = {
      {5, 10, 20, "[trivia] Current usage is 5. Hardlimit 20\n"},
      {10, 10, 20, "[trivia] Current usage is 10. Hardlimit 20\n"},
      {11, 10, 20, "[warning] Current value 11 exceeds soft limit 10.\n"},
      {20, 10, 20, "[warning] Current value 20 exceeds soft limit 10.\n"},
      {20, 0, 20, "[trivia] Current usage is 20. Hardlimit 20\n"},
      {99, -1, 0, "[trivia] Current usage is 99. Hardlimit 0\n"},
   };
   for (const Case& c : cases) {
      TrevaloTesting::LogCapture capture;
      Ref<FixedValueChecker> checker = new FixedValueChecker(c.current);
      checker->SetLimits(0, c.soft, c.hard, 0);
      EXPECT_EQ(c.hard, checker->GetHardLimit());
      EXPECT_EQ(c.soft, checker->GetSoftLimit());
      checker->DoCheck();
      EXPECT_EQ(c.record, capture.Records()) << c.current;
   }
}

TEST(ResourceCheckerDeathTest, AValueAboveTheHardLimitPanics) {
   EXPECT_DEATH(
      {
         TrevaloTesting::LogToStandardError();
         Ref<FixedValueChecker> checker = new FixedValueChecker(21);
         checker->SetLimits(0, 10, 20, 0);
         checker->DoCheck();
      },
      TrevaloTesting::Literal("Current value 21 exceeds hard limit 20. Shutting down process.") +
         "(.|\n)*" + TrevaloTesting::Literal("Panic: Memory exceeds hard limit. Panic"));
}

void StartsOnlyWithAPeriodAndALimit() {
   TrevaloTesting::LogCapture capture;
   Ref<FixedValueChecker> checker = new FixedValueChecker(1);
   checker->SetLimits(0, 5, 10, 0);
   checker->Start();
   checker->Stop();  // nothing scheduled: nothing to stop
   checker->SetLimits(30, 0, 0, 0);
   checker->Start();
   EXPECT_EQ(
      "[info] Check resources every 0 secs, soft limit 5, hard limit 10.\n"
      "[info] Check resources every 30 secs, soft limit 0, hard limit 0.\n",
      capture.Records());
   // Checks run on the process thread pool; this thread belongs to none.
   checker->SetLimits(30, 5, 0, 0);
   EXPECT_THROW(checker->Start(), WrongThreadException);
}

void ChecksRunOnThePoolUntilStoppedInThisProcess() {
   Ref<ThreadPool> pool;
   GetSystemFactory()->CreateThreadPool(nullptr, pool);
   pool->EnlistThread();
   {
      TrevaloTesting::LogCapture capture;
      Ref<FixedValueChecker> checker = new FixedValueChecker(11);
      checker->SetLimits(1, 10, 0, 0);
      checker->Start();
      const std::string warning = "[warning] Current value 11 exceeds soft limit 10.\n";
      for (int i = 0; i < 300 && capture.Records().find(warning) == std::string::npos; ++i) {
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      checker->Stop();
      EXPECT_EQ("[info] Check resources every 1 secs, soft limit 10, hard limit 0.\n" + warning +
                   "[info] Resource checker stopped.\n",
                capture.Records());
   }
   pool->DelistThread();
   pool->Shutdown();
   pool->WaitForShutdown(5000000);
}

// Both of these need this thread in no pool, or in one of their own: a
// process of their own, whatever ran before (an application enlists it).
TEST(ResourceCheckerTest, StartSchedulesOnlyWithAPeriodAndALimit) {
   TrevaloTesting::InFreshProcess([] { StartsOnlyWithAPeriodAndALimit(); });
}

TEST(ResourceCheckerTest, ChecksRunOnThePoolUntilStopped) {
   TrevaloTesting::InFreshProcess([] { ChecksRunOnThePoolUntilStoppedInThisProcess(); });
}

TEST(HandleCheckerTest, SetsTheDescriptorLimitOrLogsWhyNot) {
   int32_t tooMany = 0;
   std::ifstream("/proc/sys/fs/nr_open") >> tooMany;
   ++tooMany;
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([tooMany] {
      TrevaloTesting::LogToStandardError();
      Ref<ResourceChecker> checker;
      CreateHandleChecker(checker);
      checker->SetLimits(0, 0, 0, 0);
      checker->SetLimits(0, 0, 0, 4096);
      struct rlimit limit;
      getrlimit(RLIMIT_NOFILE, &limit);
      std::printf("%lu %lu\n", static_cast<unsigned long>(limit.rlim_cur),
                  static_cast<unsigned long>(limit.rlim_max));
      std::fflush(stdout);
      checker->SetLimits(0, 0, 0, tooMany);
      checker->DoCheck();
   });
   ASSERT_TRUE(child.Exited(0)) << child.err;
   EXPECT_EQ("4096 4096\n", child.out);
   std::string records = TrevaloTesting::LogCapture::StripHeaders(child.err);
   std::string n = std::to_string(tooMany);
   EXPECT_EQ("[info] Setting system limit of 4096\n"
             "[info] Set system limit to 4096\n"
             "[info] Setting system limit of " + n + "\n"
             "[error] Failed to set system limit to " + n + ", reason: Operation not permitted\n"
             "[trivia] Current usage is 0. Hardlimit 0\n",
             records);
}

}  // namespace
}  // namespace Fundix::System
