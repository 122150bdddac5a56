#include "fundix/system/debugger.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Fundix::System {
namespace {

// The "break" failure action of log writers traps only when this says a
// debugger watches: a child traced by its parent sees one, the test itself
// (run without a debugger) does not.
TEST(DebuggerTest, ATracedChildSeesItsTracer) {
   if (IsDebuggerAttached()) {
      GTEST_SKIP() << "running under a debugger";
   }
   pid_t child = fork();
   ASSERT_NE(-1, child);
   if (child == 0) {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
         _exit(2);
      }
      _exit(IsDebuggerAttached() ? 1 : 0);
   }
   int status = 0;
   ASSERT_EQ(child, waitpid(child, &status, 0));
   ASSERT_TRUE(WIFEXITED(status));
   if (WEXITSTATUS(status) == 2) {
      GTEST_SKIP() << "ptrace is not permitted here";
   }
   EXPECT_EQ(1, WEXITSTATUS(status));
}

}  // namespace
}  // namespace Fundix::System
