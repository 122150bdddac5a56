#include "fundix/asio/threadControl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fundix/asio/poolTesting.h"

namespace Fundix::System {
namespace {

struct Pipe {
   Pipe() { EXPECT_EQ(0, pipe2(fds, O_CLOEXEC | O_NONBLOCK)); }
   ~Pipe() {
      close(fds[0]);
      close(fds[1]);
   }
   int fds[2];
};

void Fill(int fd) {
   char block[4096] = {};
   while (write(fd, block, sizeof block) > 0) {
   }
}

TEST(ThreadControlTest, PollReportsTheReadyHandlesInOrder) {
   Ref<ThreadControl> control;
   CreateThreadControl(control);
   Pipe empty;
   Pipe full;
   Pipe ready;
   Fill(full.fds[1]);
   ASSERT_EQ(1, write(ready.fds[1], "x", 1));
   std::vector<int32_t> out;
   // Read end with nothing in it, write end of a full pipe, read end with data.
   control->Poll({{empty.fds[0], 0}, {full.fds[1], 2}, {ready.fds[0], 1}}, out);
   EXPECT_EQ(std::vector<int32_t>{2}, out);
   control->Poll({{full.fds[0], 0}, {empty.fds[1], 2}, {ready.fds[0], 0}}, out);
   EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), out);
   EXPECT_EQ(8192, control->GetMaxPollables());
   EXPECT_FALSE(control->IsIdleCheckDisabled());
}

TEST(ThreadControlTest, WakeupPairNeverBlocks) {
   Ref<ThreadControl> control;
   CreateThreadControl(control);
   int32_t readEnd = -1;
   int32_t writeEnd = -1;
   control->CreateWakeupPair(readEnd, writeEnd);
   EXPECT_NE(0, fcntl(readEnd, F_GETFL) & O_NONBLOCK);
   EXPECT_NE(0, fcntl(writeEnd, F_GETFL) & O_NONBLOCK);
   control->DrainWakeup(readEnd);  // empty: returns at once
   Fill(writeEnd);
   control->Wakeup(writeEnd);  // full: a wake-up is pending already
   control->DrainWakeup(readEnd);
   char byte;
   EXPECT_EQ(-1, read(readEnd, &byte, 1));
   control->Wakeup(writeEnd);
   ASSERT_EQ(1, read(readEnd, &byte, 1));
   EXPECT_EQ('a', byte);
   close(readEnd);
   close(writeEnd);
}

rlim_t DescriptorLimit() {
   rlimit limit;
   getrlimit(RLIMIT_NOFILE, &limit);
   return limit.rlim_cur;
}

TEST(ThreadControlDeathTest, InitSetsTheDescriptorLimitOnlyWhenPositive) {
   rlim_t before = DescriptorLimit();
   for (const char* value : {"0", "-3"}) {
      TrevaloTesting::TestConfig config({{"MaxFdsPerThread", value}});
      Ref<ThreadControl> control;
      CreateThreadControl(control);
      control->Init(config.view.Get());
      EXPECT_EQ(before, DescriptorLimit());
   }
   Ref<ThreadControl> control;
   CreateThreadControl(control);
   control->Init(nullptr);
   EXPECT_EQ(before, DescriptorLimit());
   // Lowering the hard limit cannot be undone: in a child of its own.
   EXPECT_EXIT(
       {
          TrevaloTesting::TestConfig config({{"MaxFdsPerThread", "1024"}});
          control->Init(config.view.Get());
          rlimit limit;
          getrlimit(RLIMIT_NOFILE, &limit);
          _exit(limit.rlim_cur == 1024 && limit.rlim_max == 1024 ? 0 : 1);
       },
       testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Fundix::System
