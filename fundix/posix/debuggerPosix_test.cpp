#include "fundix/system/debugger.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include "testing/forkedChild.h"

namespace Fundix::System {
namespace {

// The "break" failure action of log writers traps only when this says a
// debugger watches: a child traced by its parent sees one, the test itself
// (run without a debugger) does not.
TEST(DebuggerTest, ATracedChildSeesItsTracer) {
   if (IsDebuggerAttached()) {
      GTEST_SKIP() << "running under a debugger";
   }
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([] {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
         _exit(2);
      }
      _exit(IsDebuggerAttached() ? 1 : 0);
   });
   if (child.Exited(2)) {
      GTEST_SKIP() << "ptrace is not permitted here";
   }
   EXPECT_TRUE(child.Exited(1)) << child.status;
}

}  // namespace
}  // namespace Fundix::System
